#pragma once
// One running client per application title. The first start listens on a local socket whose
// name is derived from the exact title (letter case counts) and the user; a second start with
// the same title connects, asks the first to come to the front and ends. An empty title never
// matches, so any number of clients with an empty title run side by side.

#include <QObject>
#include <QString>

class QLocalServer;

namespace pharm::ui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket name for `title`; empty for an empty title.
    static QString serverName(const QString& title);
    // A client with `title` runs: it was asked to come to the front. False for an empty title.
    static bool raiseRunning(const QString& title);
    // Starts answering later starts with `title` (nothing for an empty title). A socket left
    // behind by a client that crashed is taken over.
    bool listen(const QString& title);

signals:
    // A second start asked this client to come to the front.
    void raiseRequested();

private:
    QLocalServer* server_ = nullptr;
};

} // namespace pharm::ui
