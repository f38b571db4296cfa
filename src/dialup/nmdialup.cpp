/*
 * Dials stored connections through NetworkManager's D-Bus interface and turns its signals into
 * OnAsyncEvent states and errors. Dial finds the entry by name, requests activation and returns;
 * activationFinished passes the resulting active connection to follow, which subscribes to it.
 * From then on the signal handlers feed activeState and progress until the attempt ends as
 * Connected or through fail, and finished_ mutes whatever arrives later. HangUp ends an attempt
 * without emitting an outcome, and generation_ makes timers left over from an earlier attempt do
 * nothing. Lookups and updates block the caller up to a time limit, while activation is
 * asynchronous.
 */
#include "pharm/dialup/nmdialup.h"

#include <QCollator>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace pharm::dialup {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kSettings = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnection = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Queries are quick; a NetworkManager that does not answer must not freeze the window for long.
constexpr int kCallTimeoutMs = 5000;
// How long a deactivation seen without its reason waits for the signal that carries it.
constexpr int kReasonGraceMs = 250;

// NMActiveConnectionState
constexpr uint kActivating = 1;
constexpr uint kActivated = 2;
constexpr uint kDeactivating = 3;
constexpr uint kDeactivated = 4;

// NMDeviceState
constexpr uint kDeviceConfig = 50;
constexpr uint kDeviceNeedAuth = 60;
constexpr uint kDeviceIpConfig = 70;
constexpr uint kDeviceIpCheck = 80;
constexpr uint kDeviceSecondaries = 90;
constexpr uint kDeviceFailed = 120;

// NMDeviceType
constexpr uint kDeviceEthernet = 1;
constexpr uint kDeviceWifi = 2;

// QtDBus delivers an array of object paths as an undecoded QDBusArgument, while a variant that
// already holds the list converts directly. Anything else yields an empty list, so a failed
// property read looks the same as no paths.
QList<QDBusObjectPath> objectPaths(const QVariant& v) {
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>());
    return v.value<QList<QDBusObjectPath>>();
}

// A map inside a signal arrives undecoded in the same way as the lists in objectPaths.
QVariantMap variantMap(const QVariant& v) {
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

// The result maps section to key to value, for instance "connection" to "id" to the visible name.
// An error reply, or one without arguments, gives an empty map, so lookups in it return empty
// values.
NmConnectionSettings settingsOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<NmConnectionSettings>(reply.arguments().first().value<QDBusArgument>());
}

// "gsm", "cdma" and "bluetooth" all become "modem"; a type without a rule here, such as
// "802-11-wireless", is passed through unchanged.
QString deviceTypeOf(const QString& connectionType) {
    if (connectionType == QLatin1String("gsm") || connectionType == QLatin1String("cdma") ||
        connectionType == QLatin1String("bluetooth"))
        return QStringLiteral("modem");
    if (connectionType == QLatin1String("pppoe"))
        return QStringLiteral("PPPoE");
    if (connectionType == QLatin1String("vpn") || connectionType == QLatin1String("wireguard"))
        return QStringLiteral("vpn");
    return connectionType;
}

// Where a connection of each kind keeps the user name and the password it dials with.
QString credentialSection(const NmConnectionSettings& settings) {
    // The first section present wins. An empty result means there is no place for credentials, and
    // storeInEntry then returns false without changing the connection.
    for (const char* section : {"gsm", "cdma", "pppoe"})
        if (settings.contains(QLatin1String(section)))
            return QLatin1String(section);
    return {};
}

} // namespace

NetworkManagerDialUp::NetworkManagerDialUp(const QDBusConnection& bus, QObject* parent)
    : TDialUp(parent)
    , bus_(bus) {
    // Without the registration QtDBus could not marshal the nested settings map that storeInEntry
    // sends with Update.
    qDBusRegisterMetaType<NmConnectionSettings>();
    // Any device: the reason a device failed arrives before its active connection goes down,
    // and the device of a connection being dialed is not known until NetworkManager answers.
    bus_.connect(kService, QString(), kDevice, QStringLiteral("StateChanged"), this,
                 SLOT(deviceStateChanged(QDBusMessage)));
    // The manager's list of active connections gives a second sign that the dialed line is gone,
    // besides the signals of the line itself.
    bus_.connect(kService, kManagerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(managerPropertiesChanged(QDBusMessage)));
}

// Only subscriptions are dropped. No deactivation is sent from here, so a line that is up stays
// up.
NetworkManagerDialUp::~NetworkManagerDialUp() {
    unfollow();
    bus_.disconnect(kService, QString(), kDevice, QStringLiteral("StateChanged"), this,
                    SLOT(deviceStateChanged(QDBusMessage)));
    bus_.disconnect(kService, kManagerPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(managerPropertiesChanged(QDBusMessage)));
}

// Get wraps its result in a D-Bus variant, which is unwrapped here. On failure the result is an
// invalid QVariant that reads as 0, an empty string or an empty list; a caller that must tell
// failure from such a value passes ok. Each call blocks for up to kCallTimeoutMs.
QVariant NetworkManagerDialUp::property(const QString& path, const QString& interface,
                                        const QString& name, bool* ok) const {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    const bool good = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    if (ok)
        *ok = good;
    return good ? reply.arguments().first().value<QDBusVariant>().variant() : QVariant();
}

// Compares name, case included, with the "id" of each stored connection, at the cost of one
// blocking call per connection; with duplicate names the first one listed wins. path is written
// only for Found. Unreachable and Missing are kept apart because Dial returns a different error
// for each.
NetworkManagerDialUp::Lookup NetworkManagerDialUp::findConnection(const QString& name,
                                                                  QString* path) const {
    const QDBusMessage reply =
        bus_.call(QDBusMessage::createMethodCall(kService, kSettingsPath, kSettings,
                                                 QStringLiteral("ListConnections")),
                  QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Lookup::Unreachable;
    for (const QDBusObjectPath& p : objectPaths(reply.arguments().first())) {
        const NmConnectionSettings s =
            settingsOf(bus_.call(QDBusMessage::createMethodCall(kService, p.path(), kConnection,
                                                                QStringLiteral("GetSettings")),
                                 QDBus::Block, kCallTimeoutMs));
        if (s.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString() == name) {
            *path = p.path();
            return Lookup::Found;
        }
    }
    return Lookup::Missing;
}

// The list is cleared first, so it ends up empty when NetworkManager does not answer. A name is
// entered once even if several connections bear it, because findConnection can reach only the
// first of them anyway.
void NetworkManagerDialUp::ListEntries() {
    entries_.clear();
    const QDBusMessage reply =
        bus_.call(QDBusMessage::createMethodCall(kService, kSettingsPath, kSettings,
                                                 QStringLiteral("ListConnections")),
                  QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    for (const QDBusObjectPath& p : objectPaths(reply.arguments().first())) {
        const NmConnectionSettings s =
            settingsOf(bus_.call(QDBusMessage::createMethodCall(kService, p.path(), kConnection,
                                                                QStringLiteral("GetSettings")),
                                 QDBus::Block, kCallTimeoutMs));
        const QVariantMap c = s.value(QStringLiteral("connection"));
        const QString id = c.value(QStringLiteral("id")).toString();
        // The loopback connection is no way to the wholesaler.
        if (!id.isEmpty() &&
            c.value(QStringLiteral("type")).toString() != QLatin1String("loopback") &&
            !entries_.contains(id))
            entries_.append(id);
    }
    // The collator serves as the comparison itself and orders names by the locale's rules,
    // ignoring case, instead of by character code.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(entries_.begin(), entries_.end(), collator);
}

// Update replaces the whole connection, so the complete settings are read, one key is changed and
// everything is sent back; sending the changed key alone would lose the rest. Returns true only if
// NetworkManager accepted the update, and false if the entry is not found or has no credential
// section.
bool NetworkManagerDialUp::storeInEntry(bool password, const QString& value) {
    QString path;
    if (findConnection(entry_, &path) != Lookup::Found)
        return false;
    NmConnectionSettings settings = settingsOf(bus_.call(
        QDBusMessage::createMethodCall(kService, path, kConnection, QStringLiteral("GetSettings")),
        QDBus::Block, kCallTimeoutMs));
    const QString section = credentialSection(settings);
    if (section.isEmpty())
        return false;
    // GetSettings leaves secrets out of its reply, so they have to be fetched separately. A new
    // user name carries no secret and needs no such merge.
    if (password) {
        // An update that carries one secret replaces them all: keep the section's others (a
        // SIM PIN, say). A connection whose secrets cannot be read gets the password alone.
        QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kConnection,
                                                           QStringLiteral("GetSecrets"));
        call << section;
        const NmConnectionSettings secrets =
            settingsOf(bus_.call(call, QDBus::Block, kCallTimeoutMs));
        const QVariantMap own = secrets.value(section);
        for (auto it = own.begin(); it != own.end(); ++it)
            settings[section].insert(it.key(), it.value());
    }
    // Comes after the merge, because the old password is among the fetched secrets and would
    // otherwise overwrite the new one.
    settings[section].insert(password ? QStringLiteral("password") : QStringLiteral("username"),
                             value);
    QDBusMessage update =
        QDBusMessage::createMethodCall(kService, path, kConnection, QStringLiteral("Update"));
    update << QVariant::fromValue(settings);
    const QDBusMessage reply = bus_.call(update, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool NetworkManagerDialUp::SetEntryUser(const QString& user) {
    return storeInEntry(false, user);
}

bool NetworkManagerDialUp::SetEntryPassword(const QString& password) {
    return storeInEntry(true, password);
}

// Emits one OnActiveConnection for each line that is up or coming up, whoever started it, before
// returning. The D-Bus path of the active connection serves as its handle, which StartStatistics
// accepts later. If the list cannot be read, nothing is emitted.
void NetworkManagerDialUp::FindActiveConnections() {
    bool ok = false;
    const QVariant list =
        property(kManagerPath, kManager, QStringLiteral("ActiveConnections"), &ok);
    if (!ok)
        return;
    for (const QDBusObjectPath& p : objectPaths(list)) {
        const QString path = p.path();
        const uint state = property(path, kActive, QStringLiteral("State")).toUInt();
        // A connection that vanished after the list was read gives state 0 and is skipped here
        // along with those going down.
        if (state != kActivating && state != kActivated)
            continue;
        ConnectionStatus status;
        status.state = state == kActivated ? dialstate::Connected : dialstate::OpenPort;
        status.deviceType =
            deviceTypeOf(property(path, kActive, QStringLiteral("Type")).toString());
        const QList<QDBusObjectPath> devices =
            objectPaths(property(path, kActive, QStringLiteral("Devices")));
        // Only the first device is named; a connection that has no device yet is reported with an
        // empty device name.
        if (!devices.isEmpty())
            status.deviceName =
                property(devices.first().path(), kDevice, QStringLiteral("Interface")).toString();
        const QString name = property(path, kActive, QStringLiteral("Id")).toString();
        emit OnActiveConnection(path, status,
                                state == kActivated ? QStringLiteral("Connected")
                                                    : QStringLiteral("Connecting"),
                                name, status.deviceType, status.deviceName);
    }
}

// Returns 0 once the request is on its way, and the outcome follows through OnAsyncEvent. A
// nonzero code means the request was refused before it was sent: no event follows, and errorText
// explains the code. Any earlier line is taken down first, which also leaves finished_ set, so a
// refused call stays silent.
int NetworkManagerDialUp::Dial() {
    HangUp();
    lastErrorText_.clear();
    QString path;
    switch (findConnection(entry_, &path)) {
    case Lookup::Unreachable:
        lastErrorText_ = bus_.isConnected() ? bus_.lastError().message() : QString();
        return dialerror::ServiceUnavailable;
    case Lookup::Missing:
        return dialerror::EntryNotFound;
    case Lookup::Found:
        break;
    }
    // Reset only after the lookup succeeded and before the request goes out. Device failures left
    // from an earlier attempt would otherwise be blamed for this one, and a grace timer still
    // running would act on it unless generation_ had moved on.
    failures_.clear();
    devices_.clear();
    ++generation_;
    deactivationPending_ = false;
    // Any stage numbered 0 or higher passes the comparison in progress, so the first one is
    // reported.
    reportedState_ = -1;
    finished_ = false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager,
                                                       QStringLiteral("ActivateConnection"));
    // The first path is the stored connection. "/" for the device lets NetworkManager choose one,
    // and "/" for the specific object means there is none.
    call << QVariant::fromValue(QDBusObjectPath(path))
         << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))
         << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")));
    // Activation may wait for an authorization prompt: no time limit of our own.
    pending_ = new QDBusPendingCallWatcher(bus_.asyncCall(call, -1), this);
    connect(pending_, &QDBusPendingCallWatcher::finished, this,
            &NetworkManagerDialUp::activationFinished);
    return 0;
}

// Receives the answer to ActivateConnection. Success means only that activation has begun and that
// the active connection has a path; whether the line comes up is learned through follow. The
// watcher is released with deleteLater because this slot runs inside its own signal.
void NetworkManagerDialUp::activationFinished(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    // HangUp empties pending_, and a later Dial puts a new watcher there, so a mismatch marks the
    // answer to an abandoned attempt. It must not touch the state of the current one.
    if (watcher != pending_) {
        // Hung up while NetworkManager was still answering: the line it brings up is ours.
        if (reply.isValid())
            deactivate(reply.value().path(), false);
        return;
    }
    pending_ = nullptr;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        const QString name = error.name();
        // A missing connection and an unreachable service get their own codes; any other refusal
        // counts as a device error. The D-Bus error name stands in when the error has no message.
        int code = dialerror::DeviceError;
        if (name == QLatin1String("org.freedesktop.NetworkManager.UnknownConnection"))
            code = dialerror::EntryNotFound;
        else if (error.type() == QDBusError::ServiceUnknown ||
                 error.type() == QDBusError::NoReply || error.type() == QDBusError::Disconnected)
            code = dialerror::ServiceUnavailable;
        fail(code, error.message().isEmpty() ? name : error.message());
        return;
    }
    follow(reply.value().path());
}

// StateChanged carries the reason for a change, while PropertiesChanged carries the device list
// and a state without a reason. Both are needed, and activeState copes with hearing of the same
// change twice.
void NetworkManagerDialUp::follow(const QString& activePath) {
    dialed_ = activePath;
    bus_.connect(kService, dialed_, kActive, QStringLiteral("StateChanged"), this,
                 SLOT(activeStateChanged(QDBusMessage)));
    bus_.connect(kService, dialed_, kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(activePropertiesChanged(QDBusMessage)));
    // Subscribed first, read second: a change in between is seen either way.
    for (const QDBusObjectPath& d :
         objectPaths(property(dialed_, kActive, QStringLiteral("Devices"))))
        devices_.append(d.path());
    bool ok = false;
    const uint state = property(dialed_, kActive, QStringLiteral("State"), &ok).toUInt();
    // Activation may have ended before the subscription existed, and then no signal would come. A
    // line already gone is passed on as deactivated without a reason, so it gets the grace period;
    // one already up is reported as connected straight away.
    if (!ok || isGone(dialed_))
        activeState(kDeactivated, 0, false);
    else
        activeState(state, 0, false);
}

// Reads dialed_ to find the subscriptions but leaves it set, so callers clear it afterwards, not
// before. After a successful dial both stay in place until HangUp.
void NetworkManagerDialUp::unfollow() {
    if (dialed_.isEmpty())
        return;
    bus_.disconnect(kService, dialed_, kActive, QStringLiteral("StateChanged"), this,
                    SLOT(activeStateChanged(QDBusMessage)));
    bus_.disconnect(kService, dialed_, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(activePropertiesChanged(QDBusMessage)));
}

// The arguments are the new state and its reason. The path check drops signals of a previous line
// that were still queued.
void NetworkManagerDialUp::activeStateChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (message.path() != dialed_ || args.size() < 2)
        return;
    activeState(args[0].toUInt(), args[1].toUInt(), true);
}

// The arguments start with the interface name and the map of changed values. The interface is
// compared because one path can report changes for several interfaces.
void NetworkManagerDialUp::activePropertiesChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (message.path() != dialed_ || args.size() < 2 || args[0].toString() != kActive)
        return;
    const QVariantMap changed = variantMap(args[1]);
    // Devices is handled before State, so that a signal carrying both has its failure looked up in
    // the current device list.
    if (changed.contains(QStringLiteral("Devices"))) {
        devices_.clear();
        for (const QDBusObjectPath& d : objectPaths(changed.value(QStringLiteral("Devices"))))
            devices_.append(d.path());
    }
    if (changed.contains(QStringLiteral("State")))
        activeState(changed.value(QStringLiteral("State")).toUInt(), 0, false);
}

// The signal carries the entire new list, so a dialed path that is absent from it is no longer
// active. This may be the first notice of the end, and it has no reason, hence the false.
void NetworkManagerDialUp::managerPropertiesChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (dialed_.isEmpty() || args.size() < 2 || args[0].toString() != kManager)
        return;
    const QVariantMap changed = variantMap(args[1]);
    if (!changed.contains(QStringLiteral("ActiveConnections")))
        return;
    const QList<QDBusObjectPath> active =
        objectPaths(changed.value(QStringLiteral("ActiveConnections")));
    if (!active.contains(QDBusObjectPath(dialed_)))
        activeState(kDeactivated, 0, false);
}

// The arguments are the new state, the old state and the reason.
void NetworkManagerDialUp::deviceStateChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() < 3)
        return;
    const uint state = args[0].toUInt();
    // Recorded before the checks below, because devices_ can still be empty while the activation
    // answer is pending. The reason is kept until activeState needs it; a device failure alone
    // does not end the attempt.
    if (state == kDeviceFailed)
        failures_.insert(message.path(), args[2].toUInt());
    if (finished_ || !devices_.contains(message.path()))
        return;
    // Device states are translated into dial-up stages. IP configuration starts after the
    // link-level login, so reaching it counts as Authenticated.
    if (state == kDeviceConfig)
        progress(dialstate::ConnectDevice);
    else if (state == kDeviceNeedAuth)
        progress(dialstate::Authenticate);
    else if (state == kDeviceIpConfig)
        progress(dialstate::Authenticated);
    else if (state == kDeviceIpCheck || state == kDeviceSecondaries)
        progress(dialstate::Projected);
}

// Signals, the first read in follow and the grace timer all meet here, and the first final state
// decides the attempt. reasonGiven is true when the reason came with the signal or the wait for it
// is over. Say a property change reports state 4: the wait starts. If StateChanged then brings 4
// with reason 10, the attempt fails at once with "The login failed", and the timer later finds
// nothing pending. If it does not come, the timer ends the attempt with reason 0.
void NetworkManagerDialUp::activeState(uint state, uint reason, bool reasonGiven) {
    // Once the outcome is known the line is not watched: a drop during a transfer shows up as
    // a failed transfer.
    if (finished_ || dialed_.isEmpty())
        return;
    if (state == kActivating) {
        progress(dialstate::OpenPort);
    } else if (state == kActivated) {
        // Set before emitting, as the receiver may start the whole job from inside the signal.
        // dialed_ stays set, so HangUp can still take the line down and StartStatistics can query
        // it.
        finished_ = true;
        reportedState_ = dialstate::Connected;
        emit OnAsyncEvent(dialstate::Connected, 0, QString());
    } else if (state == kDeactivated) {
        if (!reasonGiven) {
            // The state signal that carries the reason may still be on its way.
            if (!deactivationPending_) {
                deactivationPending_ = true;
                // The captured number ties the timer to its attempt: Dial and HangUp both raise
                // generation_, so a timer from before either of them does nothing. With this as
                // context, the timer is also dropped if the object is destroyed.
                QTimer::singleShot(kReasonGraceMs, this, [this, generation = generation_] {
                    if (generation == generation_ && deactivationPending_)
                        activeState(kDeactivated, 0, true);
                });
            }
            return;
        }
        deactivationPending_ = false;
        // A device's reason is more exact than the connection's and takes precedence. With a
        // device failure of 23 and a connection reason of 3, the result is LineBusy rather than a
        // plain DeviceError.
        uint deviceReason = 0;
        for (const QString& d : devices_)
            if (failures_.contains(d))
                deviceReason = failures_.value(d);
        // With no device known, a single failure recorded since Dial is taken to be this line's.
        // With two or more there is no telling which one applies, so the connection's own reason
        // is used.
        if (deviceReason == 0 && devices_.isEmpty() && failures_.size() == 1)
            deviceReason = failures_.begin().value();
        // unfollow needs dialed_, so the path is cleared after it, and both come before fail: a
        // receiver that calls HangUp from the signal, as DialPolicy does, then finds no line left
        // to take down.
        unfollow();
        dialed_.clear();
        if (deviceReason != 0)
            fail(deviceReasonError(deviceReason), deviceReasonText(deviceReason));
        else
            fail(activeReasonError(reason), activeReasonText(reason));
    }
    // kDeactivating: the reason comes with kDeactivated.
}

// Stages are reported in rising order and once each, which relies on the dialstate numbers growing
// as dialing advances. A device that falls back to an earlier stage, or a state heard from two
// signals, emits nothing.
void NetworkManagerDialUp::progress(int state) {
    if (finished_ || state <= reportedState_)
        return;
    reportedState_ = state;
    emit OnAsyncEvent(state, 0, QString());
}

// The state is settled before the signal goes out, because the receiver may call back into this
// object; changing it afterwards could mark a newly started attempt as finished.
void NetworkManagerDialUp::fail(int error, const QString& text) {
    finished_ = true;
    reportedState_ = dialstate::Disconnected;
    emit OnAsyncEvent(dialstate::Disconnected, error, text);
}

// Absence from the manager's list is enough. Otherwise the object itself is asked, since it can
// still be listed while already deactivated. A state that cannot be read counts as gone, which
// also ends the wait in deactivate when NetworkManager has quit.
bool NetworkManagerDialUp::isGone(const QString& activePath) const {
    bool ok = false;
    const QVariant list =
        property(kManagerPath, kManager, QStringLiteral("ActiveConnections"), &ok);
    if (ok && !objectPaths(list).contains(QDBusObjectPath(activePath)))
        return true;
    const QVariant state = property(activePath, kActive, QStringLiteral("State"), &ok);
    return !ok || state.toUInt() == kDeactivated;
}

// Without wait the request is sent and its answer ignored, which suits activationFinished, where a
// new attempt may already be running. With wait the call returns once the line is gone or the time
// limit has passed, whichever comes first.
void NetworkManagerDialUp::deactivate(const QString& activePath, bool wait) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManager,
                                                       QStringLiteral("DeactivateConnection"));
    call << QVariant::fromValue(QDBusObjectPath(activePath));
    if (!wait) {
        bus_.asyncCall(call, kCallTimeoutMs);
        return;
    }
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return; // not active any more, or NetworkManager is gone: nothing to wait for
    // The reply only confirms that deactivation has begun, so the line is polled about every 100
    // ms. The local event loop keeps the window alive meanwhile, which means other slots can run
    // before this function returns.
    const QDeadlineTimer deadline(hangUpTimeoutMs_);
    while (!isGone(activePath) && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Takes down the line being dialed or already up and emits no outcome for it. finished_ is set
// first so that signals arriving during the waits below are ignored, and raising generation_
// disarms a running grace timer. With nothing pending and nothing dialed it returns without
// contacting NetworkManager.
void NetworkManagerDialUp::HangUp() {
    finished_ = true;
    ++generation_;
    if (QDBusPendingCallWatcher* watcher = std::exchange(pending_, nullptr)) {
        // NetworkManager has not yet said which active connection it made; wait for the answer
        // so that the line can be taken down before HangUp returns.
        QEventLoop loop;
        connect(watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(hangUpTimeoutMs_, &loop, &QEventLoop::quit);
        // If the answer is already here, there is nothing to wait for.
        if (!watcher->isFinished())
            loop.exec();
        if (watcher->isFinished()) {
            // Keeps an answer that is dealt with here from reaching activationFinished afterwards.
            watcher->disconnect(this);
            watcher->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            if (reply.isValid())
                dialed_ = reply.value().path();
        }
        // Otherwise activationFinished sees a stale answer and takes that line down then.
    }
    if (dialed_.isEmpty())
        return;
    unfollow();
    // Emptied before the wait in deactivate, whose event loop can deliver signals of the dying
    // line; the handlers then no longer recognise it as the dialed one.
    const QString path = std::exchange(dialed_, QString());
    devices_.clear();
    deactivate(path, true);
}

// Explains the codes that Dial returns. The unreachable case adds the bus message saved by Dial in
// lastErrorText_ when there was one. Failures reported through OnAsyncEvent bring their own text.
QString NetworkManagerDialUp::errorText(int error) const {
    switch (error) {
    case dialerror::EntryNotFound:
        return QStringLiteral("NetworkManager has no connection named \"%1\"").arg(entry_);
    case dialerror::ServiceUnavailable:
        return lastErrorText_.isEmpty()
                   ? QStringLiteral("NetworkManager cannot be reached on the system bus")
                   : QStringLiteral("NetworkManager cannot be reached: %1").arg(lastErrorText_);
    default:
        return QStringLiteral("Dial-up error %1").arg(error);
    }
}

// Reads the link speed once, in bits per second, from the first device of the given line, or of
// the dialed one if handle is empty. Zeroing the speed first means an early return, a modem or an
// unreadable property reports 0 instead of the previous line's speed.
void NetworkManagerDialUp::StartStatistics(bool, bool, const QString&, const QString& handle) {
    connectionSpeed_ = 0;
    const QString active = handle.isEmpty() ? dialed_ : handle;
    if (active.isEmpty())
        return;
    const QList<QDBusObjectPath> devices =
        objectPaths(property(active, kActive, QStringLiteral("Devices")));
    if (devices.isEmpty())
        return;
    const QString device = devices.first().path();
    // Modems report no speed to NetworkManager; wired links give Mb/s, wireless ones kb/s.
    switch (property(device, kDevice, QStringLiteral("DeviceType")).toUInt()) {
    case kDeviceEthernet:
        // 100 Mb/s becomes 100000000. The factor is applied in 64 bits because 10000 Mb/s gives
        // 10000000000, more than 32 bits can hold.
        connectionSpeed_ =
            quint64(property(device, kDevice + QStringLiteral(".Wired"), QStringLiteral("Speed"))
                        .toUInt()) *
            1000000;
        break;
    case kDeviceWifi:
        // A Bitrate of 54000 becomes 54000000.
        connectionSpeed_ = quint64(property(device, kDevice + QStringLiteral(".Wireless"),
                                            QStringLiteral("Bitrate"))
                                       .toUInt()) *
                           1000;
        break;
    default:
        break;
    }
}

// Reduces NetworkManager's device reasons to the few codes callers tell apart. LineBusy and
// NoDialTone matter most, since DialPolicy shows a message of its own for them; reasons without a
// case become DeviceError and differ only in the text from deviceReasonText.
int NetworkManagerDialUp::deviceReasonError(uint reason) {
    switch (reason) {
    case 23:
        return dialerror::LineBusy;
    case 24:
        return dialerror::NoDialTone;
    case 25:
        return dialerror::NoCarrier;
    case 26:
        return dialerror::NoAnswer;
    case 7: // secrets needed but not given
        return dialerror::AuthenticationFailure;
    default:
        return dialerror::DeviceError;
    }
}

// A reason missing from the table still yields a message with its number: 99 gives "The connection
// failed (NetworkManager device reason 99)".
QString NetworkManagerDialUp::deviceReasonText(uint reason) {
    // NMDeviceStateReason
    static const QHash<uint, const char*> texts = {
        {3, "The device is no longer managed"},
        {4, "The device could not be made ready for configuration"},
        {5, "No IP configuration could be obtained"},
        {6, "The IP configuration is no longer valid"},
        {7, "Secrets were required but not provided"},
        {8, "The 802.1X supplicant disconnected"},
        {9, "The 802.1X supplicant could not be configured"},
        {10, "The 802.1X supplicant failed"},
        {11, "The 802.1X supplicant took too long to authenticate"},
        {12, "The PPP service failed to start"},
        {13, "The PPP service disconnected"},
        {14, "The PPP service failed"},
        {15, "The DHCP client failed to start"},
        {16, "The DHCP client reported an error"},
        {17, "The DHCP client failed"},
        {23, "The line is busy"},
        {24, "There is no dial tone"},
        {25, "No carrier could be established"},
        {26, "The dialing request timed out"},
        {27, "The dialing attempt failed"},
        {28, "The modem could not be initialized"},
        {29, "The APN could not be selected"},
        {30, "The modem is not searching for networks"},
        {31, "The network registration was denied"},
        {32, "The network registration timed out"},
        {33, "Registering with the network failed"},
        {34, "The PIN check failed"},
        {35, "Firmware the device needs may be missing"},
        {36, "The device was removed"},
        {37, "NetworkManager went to sleep"},
        {38, "The connection was removed"},
        {39, "A user or client asked for the disconnection"},
        {40, "The carrier or link changed"},
        {43, "The modem could not be found"},
        {44, "The Bluetooth connection failed or timed out"},
        {45, "The SIM card is not inserted"},
        {46, "The SIM PIN is required"},
        {47, "The SIM PUK is required"},
        {48, "The SIM card is wrong"},
        {50, "A connection this one depends on failed"},
        {52, "ModemManager is not running"},
        {54, "A secondary connection of the base connection failed"},
        {57, "The modem failed or is no longer available"},
        {59, "The SIM PIN was incorrect"},
    };
    const char* text = texts.value(reason, nullptr);
    return text ? QString::fromLatin1(text)
                : QStringLiteral("The connection failed (NetworkManager device reason %1)")
                      .arg(reason);
}

// These numbers are a different set from the device reasons: 6 is a timeout here but an invalid IP
// configuration there, so the two pairs of functions must not be mixed. Both timeouts, 6 and 7,
// become NoAnswer; missing secrets and a failed login, 9 and 10, become AuthenticationFailure.
int NetworkManagerDialUp::activeReasonError(uint reason) {
    switch (reason) {
    case 6:
    case 7:
        return dialerror::NoAnswer;
    case 9:
    case 10:
        return dialerror::AuthenticationFailure;
    default:
        return dialerror::DeviceError;
    }
}

// Reason 0, which activeState passes when the grace period ends without an explanation, is not in
// the table and gives the general message with the number 0.
QString NetworkManagerDialUp::activeReasonText(uint reason) {
    // NMActiveConnectionStateReason
    static const QHash<uint, const char*> texts = {
        {2, "The connection was disconnected by the user"},
        {3, "The device the connection was using was disconnected"},
        {4, "The service providing the connection was stopped"},
        {5, "The IP configuration of the connection was invalid"},
        {6, "The connection attempt timed out"},
        {7, "The service providing the connection did not start in time"},
        {8, "The service providing the connection failed to start"},
        {9, "The secrets needed to connect were not provided"},
        {10, "The login failed"},
        {11, "The connection was removed"},
        {12, "A connection this one depends on failed"},
        {13, "The device could not be created"},
        {14, "The device was removed"},
    };
    const char* text = texts.value(reason, nullptr);
    return text ? QString::fromLatin1(text)
                : QStringLiteral("The connection failed (NetworkManager reason %1)").arg(reason);
}

} // namespace pharm::dialup
