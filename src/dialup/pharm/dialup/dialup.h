#pragma once
// TDialUp: what the transfer tool and the settings dialog need of the system's dial-up service.
//
// A phonebook entry is a connection known to the system by its name. The tool finds an active
// connection of its entry, or dials the entry in the background and learns the outcome through
// OnAsyncEvent; it hangs up only what it dialed itself. Every call and every event happens on
// the user-interface thread.
//
// State and error numbers are those of the dial-up service the tool was first written for, so
// that what the policy tests ("connected", "line busy", "no dial tone") keeps one meaning
// whatever backend runs underneath.

#include <QObject>
#include <QString>
#include <QStringList>

namespace pharm::dialup {

namespace dialstate {
inline constexpr int OpenPort = 0;
inline constexpr int ConnectDevice = 2;
inline constexpr int Authenticate = 5;
inline constexpr int Authenticated = 14;
inline constexpr int Projected = 18;
inline constexpr int Connected = 8192;
inline constexpr int Disconnected = 8193;
} // namespace dialstate

namespace dialerror {
inline constexpr int EntryNotFound = 623;
inline constexpr int DeviceError = 651; // every failure without a more specific number
inline constexpr int LineBusy = 676;
inline constexpr int NoAnswer = 678;
inline constexpr int NoCarrier = 679;
inline constexpr int NoDialTone = 680;
inline constexpr int AuthenticationFailure = 691;
inline constexpr int ServiceUnavailable = 711;
} // namespace dialerror

// An active connection as the search reports it. The handle identifies it to StartStatistics.
struct ConnectionStatus {
    int state = dialstate::Connected;
    int error = 0;
    QString deviceType;
    QString deviceName;
};

class TDialUp : public QObject {
    Q_OBJECT

public:
    explicit TDialUp(QObject* parent = nullptr)
        : QObject(parent) {}
    ~TDialUp() override = default;

    const QString& Entry() const { return entry_; }
    void SetEntry(const QString& entry) { entry_ = entry; }

    // Store the user name or password in the entry's saved parameters, where they stay after
    // the run. False when the entry does not exist or cannot take them.
    virtual bool SetEntryUser(const QString& user) = 0;
    virtual bool SetEntryPassword(const QString& password) = 0;

    // Raises OnActiveConnection once for every active connection before it returns.
    virtual void FindActiveConnections() = 0;

    // Hangs up what the previous Dial made, then starts dialing Entry in the background and
    // returns 0; progress and the outcome follow through OnAsyncEvent. A request refused at once
    // returns its error number and no event follows.
    virtual int Dial() = 0;

    // Hangs up the connection that Dial made and returns when it is gone, handling events in the
    // meantime. A connection the tool did not dial is left alone.
    virtual void HangUp() = 0;

    // The error text for a number that Dial returned.
    virtual QString errorText(int error) const = 0;

    // Reads the speed of the connection given by the search (device name and handle), or of the
    // one Dial made when they are empty; ConnectionSpeed then holds it in bits per second, 0
    // when unknown.
    virtual void StartStatistics(bool start, bool refresh, const QString& deviceName,
                                 const QString& handle) = 0;
    quint64 ConnectionSpeed() const { return connectionSpeed_; }

    // Fills Entries with the names of all phonebook entries; empty when the service cannot be
    // reached.
    virtual void ListEntries() = 0;
    const QStringList& Entries() const { return entries_; }

signals:
    void OnActiveConnection(const QString& Handle, const pharm::dialup::ConnectionStatus& Status,
                            const QString& StatusString, const QString& EntryName,
                            const QString& DeviceType, const QString& DeviceName);
    // Error is 0 except on failure, when MessageText is the service's text for it.
    void OnAsyncEvent(int State, int Error, const QString& MessageText);

protected:
    QString entry_;
    QStringList entries_;
    quint64 connectionSpeed_ = 0;
};

} // namespace pharm::dialup

Q_DECLARE_METATYPE(pharm::dialup::ConnectionStatus)
