// The NetworkManager backend against NetworkManager as python3-dbusmock serves it, on a private
// bus that each test starts as its system bus.
#include "pharm/dialup/nmdialup.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace pharm::dialup;

// Stays in the global namespace beside QString, because googletest finds PrintTo by
// argument-dependent lookup; the anonymous namespace below would hide it.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QString kNM = "org.freedesktop.NetworkManager";
const QString kManagerPath = "/org/freedesktop/NetworkManager";
const QString kMockPath = "/org/freedesktop";
const QString kMock = "org.freedesktop.DBus.Mock";
const QString kActive = "org.freedesktop.NetworkManager.Connection.Active";
const QString kDevice = "org.freedesktop.NetworkManager.Device";

// Gives each test a bus daemon and a mock of its own, so connections and devices do not leak
// between tests. The helpers talk to the mock directly over bus_, which lets a test check what
// dialUp_ did without asking dialUp_.
class NetworkManagerMock : public ::testing::Test {
protected:
    // Each step needs the one before: the daemon prints its address, the mock and the test connect
    // to it, and the backend is created once the service name is present. A failed ASSERT leaves
    // SetUp and skips the test body, but TearDown still runs.
    void SetUp() override {
        // QtDBus can marshal a nested container held in a QVariant only after its type is
        // registered. Doing it again for each test is harmless.
        qDBusRegisterMetaType<NmConnectionSettings>();
        qDBusRegisterMetaType<QList<uint>>();
        qDBusRegisterMetaType<QList<QVariantMap>>();

        daemon_.setProgram("dbus-daemon");
        // The address goes to standard output, where QProcess can read it, and --nofork keeps the
        // daemon in the process that TearDown terminates.
        daemon_.setArguments({"--session", "--nofork", "--print-address=1"});
        daemon_.start();
        ASSERT_TRUE(daemon_.waitForStarted(10000)) << "dbus-daemon does not start";
        // One limit of 20 seconds covers both waits, for the address here and for the service name
        // further down.
        QDeadlineTimer deadline(20000);
        while (!daemon_.canReadLine() && !deadline.hasExpired())
            daemon_.waitForReadyRead(200);
        address_ = QString::fromLatin1(daemon_.readLine().trimmed());
        ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon gave no address";

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The mock is started with --system and would otherwise look for the machine's own system
        // bus; this variable sends it to the private one.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
        mock_.setProcessEnvironment(env);
        // Python errors reach the test output, while the mock's log of calls is dropped.
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.setStandardOutputFile(QProcess::nullDevice());
        mock_.start("/usr/bin/python3",
                    {"-m", "dbusmock", "--system", "--template", "networkmanager"});
        ASSERT_TRUE(mock_.waitForStarted(10000)) << "python3-dbusmock does not start";

        // Qt keeps connections by name and returns an existing one for a known name, so TearDown
        // has to disconnect "nm" before the next test connects to a new address.
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "nm"));
        ASSERT_TRUE(bus_->isConnected());
        while (!bus_->interface()->isServiceRegistered(kNM).value() && !deadline.hasExpired())
            QTest::qWait(50);
        ASSERT_TRUE(bus_->interface()->isServiceRegistered(kNM).value())
            << "the NetworkManager mock did not come up";
        dialUp_ = std::make_unique<NetworkManagerDialUp>(*bus_);
    }

    // The users of the connection go before the connection itself, and the mock is stopped before
    // the daemon whose bus it uses. After a failed SetUp the pointers may be null and a process
    // may never have started, which these calls accept.
    void TearDown() override {
        dialUp_.reset();
        bus_.reset();
        QDBusConnection::disconnectFromBus("nm");
        for (QProcess* p : {&mock_, &daemon_}) {
            p->terminate();
            // A process that ignores terminate for five seconds is killed; the wait after that
            // collects it before the QProcess is destroyed.
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }

    // Blocks until the reply. An error reply fails the test but is still returned, so the callers'
    // value(0) then yields an empty result and no crash.
    QDBusMessage call(const QString& path, const QString& iface, const QString& method,
                      const QVariantList& args = {}) {
        QDBusMessage m = QDBusMessage::createMethodCall(kNM, path, iface, method);
        m.setArguments(args);
        const QDBusMessage reply = bus_->call(m);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply;
    }
    // Wraps the text as a D-Bus object path, since a plain QString would be sent with the string
    // type and not match the method's signature.
    static QVariant path(const QString& p) { return QVariant::fromValue(QDBusObjectPath(p)); }

    // Serves for the modem too: the tests add ttyUSB0 through the same Ethernet call. Returns the
    // object path of the new device.
    QString addDevice(const QString& name, const QString& iface) {
        return call(kMockPath, kMock, "AddEthernetDevice", {name, iface, 30})
            .arguments()
            .value(0)
            .toString();
    }
    // Overwrites a "connection" group in extra, so callers pass just the other groups. Returns the
    // path of the stored settings, which differs from the path of an active connection that
    // activate returns.
    QString addConnection(const QString& id, const QString& type, NmConnectionSettings extra = {}) {
        extra["connection"] = QVariantMap{{"id", id}, {"type", type}};
        return call(kManagerPath + "/Settings", kNM + ".Settings", "AddConnection",
                    {QVariant::fromValue(extra)})
            .arguments()
            .value(0)
            .value<QDBusObjectPath>()
            .path();
    }
    QString activate(const QString& connection, const QString& device) {
        return call(kManagerPath, kNM, "ActivateConnection",
                    {path(connection), path(device), path("/")})
            .arguments()
            .value(0)
            .value<QDBusObjectPath>()
            .path();
    }
    // The property arrives as a variant around a list that is still marshalled, hence the two
    // steps of unwrapping before the paths can be read in the mock's order.
    QStringList activeConnections() {
        const QDBusMessage r = call(kManagerPath, "org.freedesktop.DBus.Properties", "Get",
                                    {kNM, "ActiveConnections"});
        QStringList out;
        const auto list = qdbus_cast<QList<QDBusObjectPath>>(
            r.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>());
        for (const QDBusObjectPath& p : list)
            out << p.path();
        return out;
    }
    // Reads the settings back from the mock. Containers inside the groups stay marshalled as
    // QDBusArgument, so a test has to cast values such as dns once more.
    NmConnectionSettings settingsOf(const QString& connection) {
        return qdbus_cast<NmConnectionSettings>(
            call(connection, kNM + ".Settings.Connection", "GetSettings")
                .arguments()
                .value(0)
                .value<QDBusArgument>());
    }
    // Activations stop half-way, as a modem does while it dials.
    void activationsStayActivating() {
        // Replaces the mock's method with Python that calls the usual activation and then sets the
        // State of the new object back to 1. The attempt then stays open until a test ends it by
        // hand.
        call(kManagerPath, kMock, "AddMethod",
             {kNM, "ActivateConnection", "ooo", "o",
              "ret = self.activate_connection(self, args[0], args[1], args[2])\n"
              "get_object(ret).Set('" +
                  kActive + "', 'State', dbus.UInt32(1))"});
    }
    // EmitSignal is called on the object that is to send the signal, unlike SetProperty, which the
    // tests call on kMockPath. The signature fixes the argument types: "uuu" stands for three
    // unsigned integers.
    void emitSignal(const QString& objectPath, const QString& iface, const QString& name,
                    const QString& signature, const QVariantList& args) {
        call(objectPath, kMock, "EmitSignal", {iface, name, signature, args});
    }

    QProcess daemon_;
    QProcess mock_;
    QString address_;
    std::unique_ptr<QDBusConnection> bus_;
    std::unique_ptr<NetworkManagerDialUp> dialUp_;
};

// One OnActiveConnection report, copied so that it can be compared after the search has returned.
struct ActiveSeen {
    QString handle, name, deviceType, deviceName;
    int state;
};

} // namespace

// The gsm entry carries nested ipv4 values because storing a user name sends the whole settings
// back: a backend that handled just simple values would lose them.
TEST_F(NetworkManagerMock, ListsEntriesAndStoresTheDialParameters) {
    const QString gsm = addConnection(
        "Билайн GPRS", "gsm",
        {{"gsm", QVariantMap{{"apn", "internet.beeline.ru"}, {"number", "*99#"}}},
         {"ipv4",
          QVariantMap{{"method", "auto"},
                      {"dns", QVariant::fromValue(QList<uint>{134744072u})},
                      {"address-data", QVariant::fromValue(QList<QVariantMap>{
                                           {{"address", "10.0.0.2"}, {"prefix", 24u}}})}}}});
    addConnection("Домашний PPPoE", "pppoe", {{"pppoe", QVariantMap{{"username", "old"}}}});
    addConnection("Wired connection 1", "802-3-ethernet");
    addConnection("lo", "loopback");

    dialUp_->ListEntries();
    QStringList entries = dialUp_->Entries();
    entries.sort();
    // The loopback connection is left out, while the wired one is listed although it takes no user
    // name. The list is sorted first, so its order is not tested.
    EXPECT_EQ(entries, QStringList({"Wired connection 1", "Билайн GPRS", "Домашний PPPoE"}));

    dialUp_->SetEntry("Билайн GPRS");
    EXPECT_TRUE(dialUp_->SetEntryUser("apteka"));
    EXPECT_TRUE(dialUp_->SetEntryPassword("секрет"));
    // Read after both calls, so this also shows that storing the password keeps the user name
    // stored before it.
    const NmConnectionSettings s = settingsOf(gsm);
    EXPECT_EQ(s["gsm"]["username"].toString(), "apteka");
    EXPECT_EQ(s["gsm"]["password"].toString(), "секрет");
    EXPECT_EQ(s["gsm"]["apn"].toString(), "internet.beeline.ru");
    EXPECT_EQ(s["connection"]["id"].toString(), "Билайн GPRS");
    // Settings of other kinds travel through the update untouched.
    EXPECT_EQ(qdbus_cast<QList<uint>>(s["ipv4"]["dns"].value<QDBusArgument>()),
              QList<uint>{134744072u});
    const auto addresses =
        qdbus_cast<QList<QVariantMap>>(s["ipv4"]["address-data"].value<QDBusArgument>());
    ASSERT_EQ(addresses.size(), 1);
    EXPECT_EQ(addresses[0]["address"].toString(), "10.0.0.2");

    // Entries that cannot take a user name, or do not exist, refuse.
    for (const char* entry : {"Wired connection 1", "Нет такой", ""}) {
        dialUp_->SetEntry(entry);
        EXPECT_FALSE(dialUp_->SetEntryUser("apteka")) << entry;
        EXPECT_FALSE(dialUp_->SetEntryPassword("x")) << entry;
    }

    // Without NetworkManager on the bus: no entries, and a dial refused at once.
    mock_.terminate();
    // Once the process is gone its service name leaves the bus, but the bus itself stays up, so
    // the backend meets a missing service and not a lost connection.
    mock_.waitForFinished(5000);
    dialUp_->ListEntries();
    EXPECT_TRUE(dialUp_->Entries().isEmpty());
    dialUp_->SetEntry("Билайн GPRS");
    EXPECT_FALSE(dialUp_->SetEntryUser("apteka"));
    EXPECT_EQ(dialUp_->Dial(), dialerror::ServiceUnavailable);
    EXPECT_FALSE(dialUp_->errorText(dialerror::ServiceUnavailable).isEmpty());
}

TEST_F(NetworkManagerMock, FindsActiveConnectionsAndLeavesThemUp) {
    const QString modem = addDevice("modem0", "ttyUSB0");
    const QString wired = addDevice("eth0", "eth0");
    const QString gsm = addConnection("Билайн", "gsm");
    const QString eth = addConnection("Офис", "802-3-ethernet");
    addConnection("Запасной", "gsm");
    const QString gsmActive = activate(gsm, modem);
    const QString ethActive = activate(eth, wired);

    std::vector<ActiveSeen> seen;
    QObject::connect(dialUp_.get(), &TDialUp::OnActiveConnection,
                     [&](const QString& handle, const ConnectionStatus& status, const QString&,
                         const QString& name, const QString& type, const QString& device) {
                         seen.push_back({handle, name, type, device, status.state});
                     });
    dialUp_->FindActiveConnections();
    // Checked straight after the call: the reports arrive before FindActiveConnections returns.
    // The spare gsm entry was never activated and must not appear.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].handle, gsmActive);
    EXPECT_EQ(seen[0].name, "Билайн");
    EXPECT_EQ(seen[0].deviceType, "modem");
    EXPECT_EQ(seen[0].deviceName, "ttyUSB0");
    EXPECT_EQ(seen[0].state, dialstate::Connected);
    EXPECT_EQ(seen[1].handle, ethActive);
    EXPECT_EQ(seen[1].name, "Офис");
    EXPECT_EQ(seen[1].deviceName, "eth0");

    // The speed comes from the device of the connection the search found.
    call(kMockPath, kMock, "SetProperty",
         {wired, kDevice + ".Wired", "Speed", QVariant::fromValue(QDBusVariant(100u))});
    // The device's Speed of 100 comes out as 100000000, so the backend multiplies by 1,000,000 to
    // get bits per second.
    dialUp_->StartStatistics(true, true, "eth0", ethActive);
    EXPECT_EQ(dialUp_->ConnectionSpeed(), 100000000u);
    dialUp_->StartStatistics(true, true, "ttyUSB0", gsmActive);
    EXPECT_EQ(dialUp_->ConnectionSpeed(), 0u) << "a modem reports no speed";

    // Found, not dialed: hanging up after the run leaves it up.
    dialUp_->SetEntry("Билайн");
    // The chosen entry is the one that is up, yet it stays: HangUp goes by what this object
    // dialed, not by the entry's name.
    dialUp_->HangUp();
    EXPECT_EQ(activeConnections(), QStringList({gsmActive, ethActive}));
}

TEST_F(NetworkManagerMock, DialsAndHangsUpOnlyWhatItDialed) {
    const QString modem = addDevice("modem0", "ttyUSB0");
    const QString wired = addDevice("eth0", "eth0");
    const QString gsm = addConnection("Билайн", "gsm");
    const QString eth = addConnection("Офис", "802-3-ethernet");
    // This connection is up before the first dial and has to survive each HangUp below.
    const QString other = activate(eth, wired);

    dialUp_->SetEntry("Билайн");
    QSignalSpy events(dialUp_.get(), &TDialUp::OnAsyncEvent);
    ASSERT_EQ(dialUp_->Dial(), 0);
    EXPECT_EQ(events.size(), 0) << "the outcome arrives after Dial returns";
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() > 0; }, 10000));
    EXPECT_EQ(events.last().value(0).toInt(), dialstate::Connected);
    EXPECT_EQ(events.last().value(1).toInt(), 0);
    const QString dialed = dialUp_->dialedConnection();
    ASSERT_FALSE(dialed.isEmpty());
    EXPECT_TRUE(activeConnections().contains(dialed));
    // The active object points back to its settings, which proves that the chosen entry was dialed
    // and not some other.
    EXPECT_EQ(call(dialed, "org.freedesktop.DBus.Properties", "Get", {kActive, "Connection"})
                  .arguments()
                  .value(0)
                  .value<QDBusVariant>()
                  .variant()
                  .value<QDBusObjectPath>()
                  .path(),
              gsm);

    dialUp_->StartStatistics(true, true, "", "");
    EXPECT_EQ(dialUp_->ConnectionSpeed(), 0u);

    dialUp_->HangUp();
    EXPECT_EQ(activeConnections(), QStringList{other});
    EXPECT_TRUE(dialUp_->dialedConnection().isEmpty());

    // A second Dial first drops the line of the first.
    ASSERT_EQ(dialUp_->Dial(), 0);
    // The path becomes known only when NetworkManager's answer is handled, so the event loop has
    // to run before the next Dial.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialUp_->dialedConnection().isEmpty(); }, 10000));
    ASSERT_EQ(dialUp_->Dial(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialUp_->dialedConnection().isEmpty(); }, 10000));
    // The other connection and the new line; a count of three would mean that the first line was
    // left up.
    EXPECT_EQ(activeConnections().size(), 2);
    dialUp_->HangUp();
    EXPECT_EQ(activeConnections(), QStringList{other});

    // Hanging up before NetworkManager has answered still takes the line down, quietly.
    events.clear();
    ASSERT_EQ(dialUp_->Dial(), 0);
    // There is no wait after Dial, so its answer is still outstanding. The list is read at once,
    // so HangUp has to deal with the pending activation before it returns.
    dialUp_->HangUp();
    EXPECT_EQ(activeConnections(), QStringList{other});
    // Runs the event loop long enough for a late answer or signal to show up as an event or as a
    // line that came back.
    QTest::qWait(300);
    EXPECT_EQ(events.size(), 0);
    EXPECT_EQ(activeConnections(), QStringList{other});

    // An entry NetworkManager does not know is refused at once.
    dialUp_->SetEntry("Нет такой");
    EXPECT_EQ(dialUp_->Dial(), dialerror::EntryNotFound);
    EXPECT_TRUE(dialUp_->errorText(dialerror::EntryNotFound).contains("Нет такой"));
    Q_UNUSED(modem);
}

// Ends a half-open activation in the ways NetworkManager may report it and checks the error and
// its text. A reason from the device wins over the one from the active connection: 23 with 3 gives
// LineBusy. Without a device reason the other one decides, so 0 with 10 gives
// AuthenticationFailure.
TEST_F(NetworkManagerMock, FailedActivationsMapToDialErrors) {
    const QString modem = addDevice("modem0", "ttyUSB0");
    addConnection("Билайн", "gsm");
    activationsStayActivating();
    dialUp_->SetEntry("Билайн");

    struct Case {
        uint deviceReason; // 0: the device gives none
        uint activeReason; // 99: no state signal at all, as from an older NetworkManager
        int error;
        const char* text;
    };
    const std::vector<Case> cases = {
        {23, 3, dialerror::LineBusy, "The line is busy"},
        {24, 3, dialerror::NoDialTone, "There is no dial tone"},
        {27, 3, dialerror::DeviceError, "The dialing attempt failed"},
        {0, 10, dialerror::AuthenticationFailure, "The login failed"},
        {0, 0, dialerror::DeviceError, "The connection failed (NetworkManager reason 0)"},
        {26, 99, dialerror::NoAnswer, "The dialing request timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new spy for each case, so failures are counted per attempt although dialUp_ is reused.
        QSignalSpy events(dialUp_.get(), &TDialUp::OnAsyncEvent);
        ASSERT_EQ(dialUp_->Dial(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() > 0; }, 10000));
        EXPECT_EQ(events.last().value(0).toInt(), dialstate::OpenPort);
        const QString active = dialUp_->dialedConnection();
        ASSERT_FALSE(active.isEmpty());

        if (c.deviceReason)
            emitSignal(modem, kDevice, "StateChanged", "uuu", {120u, 40u, c.deviceReason});
        // The property may change before or after the signal with the reason arrives.
        call(kMockPath, kMock, "SetProperty",
             {active, kActive, "State", QVariant::fromValue(QDBusVariant(4u))});
        // Left out for 99, so that case has to be settled by the device's reason and the changed
        // State property alone.
        if (c.activeReason != 99)
            emitSignal(active, kActive, "StateChanged", "uu", {4u, c.activeReason});
        call(kMockPath, kMock, "RemoveActiveConnection", {modem, active});

        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return events.last().value(0).toInt() == dialstate::Disconnected; }, 10000));
        // The signals, the property change and the removal can each look like the end of the
        // attempt. The extra wait lets a second report arrive, so that the count below would catch
        // it.
        QTest::qWait(100);
        int failures = 0;
        for (const QList<QVariant>& e : events)
            failures += e.value(1).toInt() != 0;
        EXPECT_EQ(failures, 1) << "one outcome per attempt";
        EXPECT_EQ(events.last().value(1).toInt(), c.error);
        EXPECT_EQ(events.last().value(2).toString(), c.text);
        EXPECT_TRUE(dialUp_->dialedConnection().isEmpty());
        dialUp_->HangUp();
    }
}
