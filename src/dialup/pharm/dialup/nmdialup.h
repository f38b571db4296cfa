#pragma once
// TDialUp over NetworkManager on the system bus. A phonebook entry is a NetworkManager
// connection (modem, mobile broadband, PPPoE, ...) found by its name, its "connection.id".
//
// Dial activates that connection and follows the activation through the state signals of the
// active connection and of its device; a failure takes its number and text from the device's
// reason (modem busy, no dial tone, ...) or, failing that, from the active connection's. HangUp
// deactivates only the active connection this object's own Dial created.

#include "pharm/dialup/dialup.h"

#include <QDBusConnection>
#include <QHash>
#include <QVariantMap>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace pharm::dialup {

// The settings of a NetworkManager connection as the bus carries them, a{sa{sv}}.
using NmConnectionSettings = QMap<QString, QVariantMap>;

class NetworkManagerDialUp final : public TDialUp {
    Q_OBJECT

public:
    explicit NetworkManagerDialUp(const QDBusConnection& bus = QDBusConnection::systemBus(),
                                  QObject* parent = nullptr);
    ~NetworkManagerDialUp() override;

    bool SetEntryUser(const QString& user) override;
    bool SetEntryPassword(const QString& password) override;
    void FindActiveConnections() override;
    int Dial() override;
    void HangUp() override;
    QString errorText(int error) const override;
    void StartStatistics(bool start, bool refresh, const QString& deviceName,
                         const QString& handle) override;
    void ListEntries() override;

    // How long HangUp waits for NetworkManager to take the line down.
    void setHangUpTimeout(int ms) { hangUpTimeoutMs_ = ms; }

    // The active connection the current Dial created, empty when none.
    const QString& dialedConnection() const { return dialed_; }

    // Number and text of a NetworkManager device state reason, and of an active-connection
    // state reason, as a failed Dial reports them.
    static int deviceReasonError(uint reason);
    static QString deviceReasonText(uint reason);
    static int activeReasonError(uint reason);
    static QString activeReasonText(uint reason);

private slots:
    void activeStateChanged(const QDBusMessage& message);
    void activePropertiesChanged(const QDBusMessage& message);
    void managerPropertiesChanged(const QDBusMessage& message);
    void deviceStateChanged(const QDBusMessage& message);

private:
    enum class Lookup { Found, Missing, Unreachable };
    Lookup findConnection(const QString& name, QString* path) const;
    bool storeInEntry(bool password, const QString& value);
    void activationFinished(QDBusPendingCallWatcher* watcher);
    void follow(const QString& activePath);
    void unfollow();
    void activeState(uint state, uint reason, bool reasonGiven);
    void progress(int state);
    void fail(int error, const QString& text);
    void deactivate(const QString& activePath, bool wait);
    bool isGone(const QString& activePath) const;
    QVariant property(const QString& path, const QString& interface, const QString& name,
                      bool* ok = nullptr) const;

    QDBusConnection bus_;
    QString dialed_;
    QDBusPendingCallWatcher* pending_ = nullptr;
    QStringList devices_;              // of the dialed connection
    QHash<QString, uint> failures_;    // device path -> reason of its last failure
    int reportedState_ = -1;           // last state reported for the current Dial
    bool finished_ = false;            // outcome of the current Dial reported
    bool deactivationPending_ = false; // gone, but the reason not yet known
    quint64 generation_ = 0;           // of the current Dial
    int hangUpTimeoutMs_ = 20000;
    QString lastErrorText_;
};

} // namespace pharm::dialup

Q_DECLARE_METATYPE(pharm::dialup::NmConnectionSettings)
