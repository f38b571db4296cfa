#pragma once
// The demo wholesaler (tools/wholesaler) started by a test on free ports of 127.0.0.1, and a
// pharmacy's program folder pointed at it the way scripts/run points run/ at it: by the tool's
// own configure-client, with the real transfer tool beside the client's engine.

#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/fixture/scripteddialogs.h"
#include "pharm/inifile.h"
#include "testsupport.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace pharm::test {

// The wholesaler script, run with /usr/bin/python3's libraries.
QString wholesalerTool();
QString configureTool();

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};
// Runs `program` with `args` to its end (at most a minute).
ToolRun runTool(const QString& program, const QStringList& args);

class DemoWholesaler {
public:
    struct Options {
        int rows = 2000;
        // A code and password that need the Windows-1251 percent-encoding on the way.
        QString code = QStringLiteral("0457");
        QString password = QStringLiteral("пароль&1");
        QString ftpUser = QStringLiteral("orders");
        QString ftpPassword = QStringLiteral("ftp секрет");
        QString name = QStringLiteral("Аптека №5");
        // The client published as version 1.
        QByteArray client = "#!client 1";
        qint64 parentPid = 0;
        QStringList extra; // more arguments of `start`
    };
    DemoWholesaler();
    explicit DemoWholesaler(const Options& options);
    ~DemoWholesaler();

    bool isRunning() const { return !settings_.isEmpty(); }
    QString error() const { return error_; }
    QString dir() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.file(name); }
    // A value of wholesaler.json ("HTTP_PORT", "PRICE_URL", ...).
    QString setting(const QString& key) const { return settings_.value(key).toString(); }
    qint64 pid() const { return process_.processId(); }
    // Waits for the server process to end by itself.
    bool waitForEnd(int ms) { return process_.waitForFinished(ms); }
    // Stops the servers (SIGTERM), and starts them again on the same folder and ports.
    bool stop();
    bool restart();

    // A subcommand of the tool on this wholesaler's folder ("received", "stop", "release").
    ToolRun command(const QString& name, const QStringList& args = {}) const;
    // The files that arrived in the order folder, by name.
    QStringList received() const;
    QString orderFile(const QString& name) const;
    // What the server logged so far.
    QString log() const;

    const Options options;

private:
    bool start(const QStringList& more);

    TempDir dir_;
    QProcess process_;
    QJsonObject settings_;
    QString error_;
};

// A pharmacy's program folder (its path holds Cyrillic and a blank) configured for `w`, with
// Shuttle and the updater's stand-in, and the client's data module started in it.
class DemoPharmacy {
public:
    explicit DemoPharmacy(const DemoWholesaler& w);
    ~DemoPharmacy();

    QString exe(const QString& name = {}) const;
    QString data(const QString& name) const { return exe("Data/" + name); }
    QString download(const QString& name) const { return exe("Data/Download/" + name); }
    QStringList downloadFiles() const;
    // The installed list, its indexes and groups, and Options.ini.
    std::vector<QByteArray> installed() const;

    engine::TDM& dm() const { return *dm_; }
    IniFile& ini() const { return *ini_; }
    bool ready() const { return ready_; }
    // Whether the updater was started (it reports within a few seconds).
    bool updaterRan(int ms) const;

    TempDir tmp;
    engine::Folders folders;
    fixture::ScriptedDialogs ui;

private:
    bool ready_ = false;
    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<engine::TDM> dm_;
};

// python3-dbfread's view of a table: "NAME=value" joined by tabs, one line per record.
QStringList dbfRecords(const QString& file);

} // namespace pharm::test
