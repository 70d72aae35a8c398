/*
 * Tests DesktopNotifications against a fake notification service on a private D-Bus daemon, so
 * calls and signals cross a real bus. One daemon serves the suite, while each test opens its own
 * service and client connections. The service object and the client live in the same thread, so a
 * test has to let the event loop run before their calls and signals arrive; runTask, waitFor and
 * settle are there for that. Checks compare what the fake recorded with shown() and the routes in
 * `opened`. The last test needs no daemon.
 */
#include "shell/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "fronts/front_snapshot.h"
#include "shell/settings_actions.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using tambrel::testing::runTask;

// A session bus of the test's own (dbus-daemon on a socket in a temporary folder), so nothing
// reaches the desktop the tests run on.
class PrivateBus {
public:
    // Returns an empty text on success and otherwise the reason, which SetUp gives when it skips a
    // test.
    QString start() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return QStringLiteral("dbus-daemon is not installed");
        if (!m_dir.isValid()) return QStringLiteral("no temporary folder");
        m_process.setProgram(daemon);
        // The daemon prints its address on standard output (descriptor 1), from where it is read
        // below. With --nofork it stays the direct child process, which stop() can end.
        m_process.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
             QStringLiteral("--address=unix:path=") + m_dir.path() + QStringLiteral("/bus"),
             QStringLiteral("--print-address=1")});
        m_process.start();
        if (!m_process.waitForStarted(10000)) return QStringLiteral("dbus-daemon did not start");
        QByteArray address;
        // The address may arrive in pieces, so reading goes on until the line break. A wait that
        // fails or times out ends the loop with what there is.
        while (!address.contains('\n') && m_process.waitForReadyRead(10000)) {
            address += m_process.readAllStandardOutput();
        }
        m_address = QString::fromUtf8(address.trimmed());
        return m_address.isEmpty() ? QStringLiteral("dbus-daemon printed no address") : QString();
    }
    // Asks the daemon to end and kills it if it is still running after 5 seconds, so no daemon is
    // left behind by the tests.
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Each name gives a separate connection with its own identity on the bus, so one process can
    // play service, client and stranger.
    [[nodiscard]] QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
};

// The desktop's notification service as the freedesktop notification standard has it,
// recording what it was asked; refuses every call while `refusing`.
class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One accepted Notify call: `replaces` is the id the client sent, `id` the one it got back.
    // They are equal for a replacement, and `replaces` is 0 for a new notification.
    struct Notified {
        uint id;
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Notified> notified;
    std::vector<uint> closed;
    bool refusing = false;

public slots:
    uint Notify(const QString& /*app*/, uint replaces, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        // refuse() has already sent the error reply, so the 0 returned here does not reach the
        // client as an id.
        if (refuse()) return 0;
        // A replacement keeps its id, as the standard requires. New notifications count up from
        // 41, so two in a row get 41 and 42.
        const uint id = replaces != 0 ? replaces : m_next++;
        notified.push_back({id, replaces, summary, body, actions, hints, timeout});
        return id;
    }
    void CloseNotification(uint id) {
        if (refuse()) return;
        closed.push_back(id);
        // Reason 3 stands for a closing by CloseNotification. The client therefore hears of its
        // own closings too, as it would from a real service.
        emit NotificationClosed(id, 3);
    }
    // Qt sends the reference parameters as further reply values after the returned name, which
    // gives the four texts the standard asks for.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    // Tells the calling slot whether to stop. sendErrorReply works just while a D-Bus call is
    // being handled, so this is for use inside the slots.
    bool refuse() {
        if (refusing) sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused"));
        return refusing;
    }
    uint m_next = 41;
};

// Sends a signal as if from the notification service's path, over `connection`.
void sendSignal(QDBusConnection connection, const char* name, const QList<QVariant>& arguments) {
    QDBusMessage message =
        QDBusMessage::createSignal(QLatin1String(kNotificationsPath),
                                   QLatin1String(kNotificationsInterface), QLatin1String(name));
    // The arguments must have the D-Bus types of the real signal, which is why callers wrap ids as
    // uint.
    message.setArguments(arguments);
    ASSERT_TRUE(connection.send(message));
}

// Runs the event loop until `done` holds or the time is up. It asks `done` once more at the end,
// so a result from the last round still counts.
template <typename F>
bool waitFor(F done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Lets every pending delivery on the buses through: a round trip to the daemon on each of them
// guarantees the messages sent before it were handled.
void settle(std::initializer_list<QDBusConnection*> connections) {
    for (QDBusConnection* c : connections) {
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        (void)c->call(ping, QDBus::Block, 5000);
    }
    // The pings bring the messages into this process; delivery to the objects happens through the
    // event loop. Several rounds are run because handling one event can post another.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Built through FrontSnapshot::toJson instead of hand-written keys, so the tests follow its field
// names and its route. An empty status is left unset.
Json front(const std::string& id, std::vector<std::string> names, const std::string& status = "",
           bool available = true) {
    fronts::FrontSnapshot s;
    s.systemId = id;
    s.systemName = "System " + id;
    s.names = std::move(names);
    if (!status.empty()) s.status = status;
    s.available = available;
    return s.toJson();
}

class DesktopNotificationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_bus = new PrivateBus();
        // A failed start is kept as text instead of failing here; SetUp then skips each test with
        // that reason.
        s_startError = s_bus->start();
    }
    static void TearDownTestSuite() {
        s_bus->stop();
        delete s_bus;
        s_bus = nullptr;
    }

    void SetUp() override {
        if (!s_startError.isEmpty()) GTEST_SKIP() << s_startError.toStdString();
        // Qt keeps connections under their names for the whole process, so a running number gives
        // each test new ones.
        const QString suffix = QString::number(++s_round);
        m_serviceName = QStringLiteral("fake-service-") + suffix;
        m_clientName = QStringLiteral("client-") + suffix;
        m_strangerName = QStringLiteral("stranger-") + suffix;
        serviceBus = std::make_unique<QDBusConnection>(s_bus->connect(m_serviceName));
        clientBus = std::make_unique<QDBusConnection>(s_bus->connect(m_clientName));
        ASSERT_TRUE(serviceBus->isConnected());
        ASSERT_TRUE(clientBus->isConnected());
        // The object is registered before the service name is taken, so whoever finds the name
        // also finds an object that answers.
        ASSERT_TRUE(serviceBus->registerObject(
            QLatin1String(kNotificationsPath), &service,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(serviceBus->registerService(QLatin1String(kNotificationsService)));
        notifications = std::make_shared<DesktopNotifications>(*clientBus);
        notifications->setRouteOpener([this](const std::string& r) { opened.push_back(r); });
    }

    void TearDown() override {
        // Goes first, because its destructor disconnects from the signals over a connection that
        // is closed further down.
        notifications.reset();
        // TearDown also runs after a skipped SetUp, in which case no connection was made.
        if (serviceBus) {
            serviceBus->unregisterService(QLatin1String(kNotificationsService));
            serviceBus->unregisterObject(QLatin1String(kNotificationsPath));
        }
        serviceBus.reset();
        clientBus.reset();
        // Dropping the handles above does not close a named connection; Qt holds it until it is
        // disconnected by name.
        QDBusConnection::disconnectFromBus(m_serviceName);
        QDBusConnection::disconnectFromBus(m_clientName);
        QDBusConnection::disconnectFromBus(m_strangerName);
    }

    void sync(Json fronts) { runTask(notifications->syncFronts(std::move(fronts))); }

    static inline PrivateBus* s_bus = nullptr;
    static inline QString s_startError;
    static inline int s_round = 0;

    QString m_serviceName, m_clientName, m_strangerName;
    FakeNotificationService service;
    std::unique_ptr<QDBusConnection> serviceBus;
    std::unique_ptr<QDBusConnection> clientBus;
    std::shared_ptr<DesktopNotifications> notifications;
    std::vector<std::string> opened;
};

TEST_F(DesktopNotificationsTest, OneNotificationPerSystemReplacedInPlaceAndClosedWhenGone) {
    sync(Json::array({front("a", {"Ann", "Bo", "Cy"}, "resting"), front("b", {})}));
    ASSERT_EQ(service.notified.size(), 2u);
    const auto& first = service.notified[0];
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, "System a");
    // Three names show as the first two and a count of the rest, with the status on a line of its
    // own.
    EXPECT_EQ(first.body, "Ann · Bo · +1\nresting");
    EXPECT_EQ(first.actions.value(0), "default");
    EXPECT_EQ(first.timeout, 0);
    EXPECT_EQ(service.notified[1].body, "Nobody fronting");
    const uint idA = first.id;
    const uint idB = service.notified[1].id;
    EXPECT_NE(idA, idB);

    // The next list replaces a's notification and closes b's.
    sync(Json::array({front("a", {"Ann"})}));
    ASSERT_EQ(service.notified.size(), 3u);
    EXPECT_EQ(service.notified[2].replaces, idA);
    EXPECT_EQ(service.notified[2].body, "Ann");
    EXPECT_EQ(service.closed, (std::vector<uint>{idB}));
    // System a keeps its id because the fake answers a replacement with the id it was given.
    EXPECT_EQ(notifications->shown(), (std::map<std::string, uint32_t>{{"a", idA}}));

    // An empty list closes everything.
    sync(Json::array());
    // The record runs over the whole test: idB from the second list, then idA from the empty one.
    EXPECT_EQ(service.closed, (std::vector<uint>{idB, idA}));
    EXPECT_TRUE(notifications->shown().empty());
}

TEST_F(DesktopNotificationsTest, BodyShowsNamesAsTypedAndUnloadedSystemsSaySo) {
    sync(Json::array({front("a", {"<b>Ann</b> & co"}), front("u", {}, "", false)}));
    ASSERT_EQ(service.notified.size(), 2u);
    EXPECT_EQ(service.notified[0].body, "&lt;b&gt;Ann&lt;/b&gt; &amp; co");
    // An unavailable system gets its own sentence, unlike the available system without names in
    // the test above.
    EXPECT_EQ(service.notified[1].body, "Open this system to refresh its front");
}

TEST_F(DesktopNotificationsTest, DefaultActionOfOurNotificationOpensItsRoute) {
    sync(Json::array({front("a", {"Ann"}), front("b", {"Bo"})}));
    ASSERT_EQ(service.notified.size(), 2u);
    const uint idB = service.notified[1].id;
    emit service.ActionInvoked(idB, QStringLiteral("other"));    // not the default action
    // The fake counts up from 41, so 999 was never handed out here.
    emit service.ActionInvoked(999, QStringLiteral("default"));  // not ours
    emit service.ActionInvoked(idB, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    // Lets a surplus opening arrive before the comparison, which expects exactly one route.
    settle({serviceBus.get(), clientBus.get()});
    EXPECT_EQ(opened, (std::vector<std::string>{"/notifications/front?sys=b"}));
}

TEST_F(DesktopNotificationsTest, AClickBeforeTheWindowCouldOpenItIsTakenOnce) {
    // An empty function counts as no opener, the state before a window is ready.
    notifications->setRouteOpener({});
    sync(Json::array({front("a", {"Ann"})}));
    ASSERT_EQ(service.notified.size(), 1u);
    emit service.ActionInvoked(service.notified[0].id, QStringLiteral("default"));
    DesktopPermissionChannel channel(notifications);
    Json taken;
    // The signal may still be on its way, so the channel is asked until it has a route. Asking
    // stops once `taken` is set, because a further "takeRoute" would overwrite it with null.
    ASSERT_TRUE(waitFor([&] {
        if (taken.is_null()) taken = runTask(channel.invoke("takeRoute", Json::object()));
        return !taken.is_null();
    }));
    EXPECT_EQ(taken, Json("/notifications/front?sys=a"));
    EXPECT_EQ(runTask(channel.invoke("takeRoute", Json::object())), Json(nullptr));
    EXPECT_TRUE(opened.empty());
}

TEST_F(DesktopNotificationsTest, SignalsFromAnotherPeerAreIgnored) {
    sync(Json::array({front("a", {"Ann"})}));
    ASSERT_EQ(service.notified.size(), 1u);
    const uint id = service.notified[0].id;
    // This peer does not own the service name. Its signals carry the right path, interface, member
    // and id, so the sender is the sole difference.
    QDBusConnection stranger = s_bus->connect(m_strangerName);
    ASSERT_TRUE(stranger.isConnected());
    sendSignal(stranger, "ActionInvoked", {QVariant::fromValue(id), QStringLiteral("default")});
    sendSignal(stranger, "NotificationClosed", {QVariant::fromValue(id), QVariant::fromValue(1u)});
    // Nothing is expected to happen, so there is no condition to wait for. The order matters: the
    // stranger's ping shows that the daemon has taken the signals, and the client's ping then
    // follows whatever was passed on to it.
    settle({&stranger, clientBus.get()});
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(notifications->shown().size(), 1u);
}

TEST_F(DesktopNotificationsTest, ClosedByTheUserIsShownAnewNotReplaced) {
    sync(Json::array({front("a", {"Ann"})}));
    ASSERT_EQ(service.notified.size(), 1u);
    // Reason 2 stands for a dismissal by the user.
    emit service.NotificationClosed(service.notified[0].id, 2);
    // The record has to be gone before the next list is sent; otherwise that list would still name
    // the old id as the one to replace.
    ASSERT_TRUE(waitFor([&] { return notifications->shown().empty(); }));
    sync(Json::array({front("a", {"Ann"})}));
    ASSERT_EQ(service.notified.size(), 2u);
    EXPECT_EQ(service.notified[1].replaces, 0u);
}

TEST_F(DesktopNotificationsTest, RefusalFailsTheSendAndThePublisherSaysSo) {
    // The publisher sits on the real channel here, so the D-Bus error travels the whole way up to
    // its error text.
    fronts::FrontSnapshotPublisher publisher(
        std::make_shared<DesktopFrontDisplayChannel>(notifications));
    service.refusing = true;
    fronts::FrontSnapshot s;
    s.systemId = "a";
    s.available = true;
    runTask(publisher.publish({s}));
    EXPECT_EQ(publisher.errorText(), std::string(fronts::kFrontDisplayUpdateFailed));
    // Refused list: not remembered as sent, so the same list goes out again once accepted.
    service.refusing = false;
    runTask(publisher.publish({s}));
    EXPECT_EQ(publisher.errorText(), std::nullopt);
    // The fake refuses before it records, so just the second, accepted call is counted.
    EXPECT_EQ(service.notified.size(), 1u);
}

TEST_F(DesktopNotificationsTest, PermissionIsGrantedWhileTheServiceAnswers) {
    DesktopPermissionChannel channel(notifications);
    EXPECT_EQ(runTask(channel.invoke("requestPermission", Json{{"front", true}})), Json(true));
    // With the name given up, the bus itself answers the call with an error, which serviceAnswers
    // turns into false.
    serviceBus->unregisterService(QLatin1String(kNotificationsService));
    EXPECT_EQ(runTask(channel.invoke("requestPermission", Json{{"front", true}})), Json(false));
    // The page's action turns that into the refusal sentence.
    EXPECT_THROW(runTask(channel.invoke("clearFriends", Json::object())), PlatformCallError);
}

TEST_F(DesktopNotificationsTest, ASwitchOnWithoutServiceIsRefusedAndStoresNothing) {
    serviceBus->unregisterService(QLatin1String(kNotificationsService));
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    // The permission channel is the real adapter over the client connection, while preferences
    // live in memory, so the test can look at what was stored.
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                notificationPermissionChannelProvider.overrideWithValue(
                                    std::make_shared<DesktopPermissionChannel>(notifications))});
    EXPECT_EQ(tambrel::testing::errorOf(setFrontDisplayEnabled(container, true)),
              std::string("Bad state: ") + kFrontPermissionBlocked);
    EXPECT_FALSE(container.read(frontActivityEnabledProvider));
    // Checks that the key is absent, which is stricter than reading false: a stored false would
    // fail here.
    EXPECT_FALSE(prefs->getBool("front_activity_enabled").has_value());
    prefs.flush();
}

// Uses no fixture, so it also runs where dbus-daemon is not installed. A connection object made
// from an unknown name is simply not connected.
TEST(DesktopNotificationsWithoutBus, EverySendFailsAndNothingIsGranted) {
    auto notifications =
        std::make_shared<DesktopNotifications>(QDBusConnection(QStringLiteral("no-such-bus")));
    // Clearing what was never shown succeeds; showing anything fails.
    EXPECT_NO_THROW(runTask(notifications->syncFronts(Json::array())));
    EXPECT_THROW(runTask(notifications->syncFronts(Json::array({front("a", {})}))),
                 PlatformCallError);
    // Asking for the service gives a plain false here, where sending throws.
    EXPECT_FALSE(runTask(notifications->serviceAnswers()));
}

}  // namespace
}  // namespace tambrel::shell

#include "desktop_notifications_test.moc"
