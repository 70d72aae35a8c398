/*
 * Tests the front display's steps with the platform channels replaced by fakes. The first test
 * drives a container holding in-memory preferences and a recording channel, and reads back the
 * names sent after changes to the switch and the store. The second runs the NotificationChannel
 * step alone against a channel that keeps a route, has none, or throws. Refreshes run detached, so
 * the first test turns the event loop before it checks: waitFor for a send that must come,
 * drainEvents where none may.
 */
#include "shell/front_display_steps.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "fronts/front_queries_test_support.h"
#include "fronts/front_snapshot.h"
#include "shell/desktop_notifications.h"
#include "shell/settings_actions.h"
#include "shell/shell_hooks.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell {
namespace {

using fronts::testing::addEvent;
using fronts::testing::addMember;
using fronts::testing::newStore;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Each call adds one entry, so the size of `sent` counts the refreshes that reached the channel
// and back() is the newest list. Calling without a "fronts" argument makes at() throw.
class RecordingChannel final : public fronts::FrontDisplayChannel {
public:
    QCoro::Task<void> invoke(std::string /*method*/, Json arguments) override {
        sent.push_back(arguments.at("fronts"));
        co_return;
    }
    std::vector<Json> sent;
};

// Flattens the names of all fronts in order, so the expected list is the same whether two members
// share a front or have one each.
std::vector<std::string> namesOf(const Json& fronts) {
    std::vector<std::string> out;
    for (const Json& front : fronts) {
        for (const Json& name : front.at("names")) out.push_back(name.get<std::string>());
    }
    return out;
}

// Turns the event loop in rounds of about 5 ms and returns as soon as the condition holds; the 10
// seconds are only a ceiling. The condition is asked once more at the end, so one met in the last
// round still counts.
template <typename F>
bool waitFor(F done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Gives a distinct address for a small number. For 2, the namespace bytes are 0x02 except the
// last, 2 | 1 = 0x03, and the subspace bytes are 0xC0 + 2 = 0xC2.
willow::WillowAddress address(uint8_t n) {
    willow::WillowAddress a;
    a.namespaceId.fill(n);
    a.namespaceId[31] = static_cast<uint8_t>(n | 1);
    a.subspaceId.fill(static_cast<uint8_t>(0xC0 + n));
    return a;
}

TEST(FrontDisplayFollowing, FollowsTheSwitchAndTheSnapshotsOnlyWhileOn) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    auto channel = std::make_shared<RecordingChannel>();
    {
        // The container has a scope of its own, so it and its follower are gone before prefs and
        // clock, which it uses; the drain after the scope gives detached work a chance to end
        // before the flush.
        state::Container container(
            {preferenceStoreProvider.overrideWithValue(prefs.get()),
             systems::clockProvider.overrideWithValue(&clock),
             fronts::frontSnapshotPublisherProvider.overrideWithValue(
                 std::make_shared<fronts::FrontSnapshotPublisher>(channel))});
        systems::SystemRegistry& registry = *container.read(systems::systemRegistryProvider);
        auto store = newStore();
        addMember(*store, "m1", R"({"name":"Ann"})");
        addMember(*store, "m2", R"({"name":"Bo"})");
        addEvent(*store, "e1", {"m1"}, 1000, std::nullopt);
        systems::SystemRegistryEntry entry;
        entry.address = address(2);
        entry.name = "S2";
        ASSERT_TRUE(registry.load(address(2), store, entry));
        registry.setActive(address(2));
        // The saved switch is loaded before following begins, so the load itself cannot be taken
        // for a change of the switch.
        runTask(container.notifier(frontActivityEnabledProvider).waitLoaded());
        drainEvents();

        followFrontDisplay(container);
        followFrontDisplay(container);  // a second call adds no second follower
        drainEvents();
        EXPECT_TRUE(channel->sent.empty());

        runTask(storeFrontActivityEnabled(container, true));
        // Must be an ASSERT: the next line calls back(), which is undefined on an empty vector.
        ASSERT_TRUE(waitFor([&] { return !channel->sent.empty(); }));
        EXPECT_EQ(namesOf(channel->sent.back()), (std::vector<std::string>{"Ann"}));

        // A saved switch reaches the display once.
        addEvent(*store, "e2", {"m2"}, 2000, std::nullopt);
        container.notifier(systems::graphVersionProvider).bump();
        // Waits for the content, not for one more send, because turning the switch on may bring
        // more than one refresh.
        ASSERT_TRUE(waitFor([&] { return namesOf(channel->sent.back()).size() == 2; }));
        drainEvents();
        // Taken after a drain, so a larger count below comes from switching off and not from a
        // refresh still under way.
        const size_t afterSwitch = channel->sent.size();
        EXPECT_EQ(namesOf(channel->sent.back()), (std::vector<std::string>{"Ann", "Bo"}));

        // Off clears the display, and later changes are not followed.
        runTask(storeFrontActivityEnabled(container, false));
        ASSERT_TRUE(waitFor([&] { return channel->sent.size() > afterSwitch; }));
        EXPECT_EQ(channel->sent.back(), Json::array());
        const size_t afterOff = channel->sent.size();
        addEvent(*store, "e3", {"m1"}, 3000, std::nullopt);
        container.notifier(systems::graphVersionProvider).bump();
        drainEvents();
        EXPECT_EQ(channel->sent.size(), afterOff);
    }
    drainEvents();
    prefs.flush();
}

// The platform's notification channel as the start-up step meets it: a kept route, none, or
// no platform side at all.
class KeptRouteChannel final : public NotificationPermissionChannel {
public:
    QCoro::Task<Json> invoke(std::string method, Json) override {
        // Recorded before the throw, so the failing case also shows that the step asked. The
        // exchange below hands the route out once and leaves null behind.
        asked.push_back(method);
        if (fails) throw PlatformCallError(QStringLiteral("no handler"));
        co_return std::exchange(route, Json(nullptr));
    }
    Json route;
    bool fails = false;
    std::vector<std::string> asked;
};

// Each case expects exactly one "takeRoute" call. In the failing case the step must swallow the
// exception itself, or it would come out of runTask and fail the test.
TEST(NotificationChannelStep, OpensTheRouteThePlatformKeptAtStart) {
    const struct {
        const char* name;
        Json route;
        bool fails;
        std::vector<std::string> opened;
    } cases[] = {
        {"kept", Json("/notifications/front?sys=a"), false, {"/notifications/front?sys=a"}},
        {"none", Json(nullptr), false, {}},
        {"no platform side", Json(nullptr), true, {}},
    };
    ShellHooks hooks;
    addFrontDisplaySteps(hooks);
    const RootStepBody* step = hooks.rootStep(RootStep::NotificationChannel);
    ASSERT_NE(step, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = std::make_shared<KeptRouteChannel>();
        channel->route = c.route;
        channel->fails = c.fails;
        // A QDBusConnection built from a name that was never connected is a disconnected one, so
        // the test needs no session bus.
        state::Container container(
            {notificationPermissionChannelProvider.overrideWithValue(
                 std::shared_ptr<NotificationPermissionChannel>(channel)),
             desktopNotificationsProvider.overrideWithValue(std::make_shared<DesktopNotifications>(
                 QDBusConnection(QStringLiteral("no-bus"))))});
        std::vector<std::string> opened;
        RootContext ctx;
        ctx.container = &container;
        ctx.openNotificationRoute = [&opened](const std::string& r) { opened.push_back(r); };
        runTask((*step)(ctx));
        EXPECT_EQ(channel->asked, std::vector<std::string>{"takeRoute"});
        EXPECT_EQ(opened, c.opened);
    }
}

}  // namespace
}  // namespace tambrel::shell
