#include "services/discord/discord_presence.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>

#include <functional>

#include "core/async/pending_work.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/testing/fake_discord_client.h"
#include "fronts/front_queries.h"
#include "graph/system_profile.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::services {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::FakeDiscordClient;

const state::NotifierProvider<state::SimpleValueNotifier<std::vector<graph::Member>>>
    testFrontersProvider{"testFrontersProvider", [] {
        return std::make_unique<state::SimpleValueNotifier<std::vector<graph::Member>>>(
            std::vector<graph::Member>{});
    }};

bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

graph::Member fronter(const std::string& name) {
    graph::Member m;
    m.id = "member_" + name;
    m.name = name;
    m.showOnlyDisplayName = false;
    return m;
}

class DiscordPresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previousSink = setConsoleSink([this](const std::string& l) { m_lines.push_back(l); });
        m_fake = std::make_unique<FakeDiscordClient>(socketPath());
    }
    void TearDown() override {
        m_container.reset();
        // A request to the fake still waiting ends once the fake goes; its time limit is on this
        // test's clock, so it must end before the clock does.
        m_fake.reset();
        tambrel::settlePendingWork();
        setConsoleSink(std::move(m_previousSink));
    }

    [[nodiscard]] std::string socketPath() const {
        return m_dir.path().toStdString() + "/discord-ipc-0";
    }

    void open(bool enabled, std::vector<state::Override> extra = {}) {
        m_prefs.open(enabled ? R"({"discord_presence_enabled":true})" : "{}");
        const std::string path = socketPath();
        FakeClock* clock = &m_clock;
        graph::SystemProfile system;
        system.name = "Mossy";
        system.avatarUrl = "https://a.test/sys.png";
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(m_prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&m_clock)),
            systems::systemProvider.overrideWithValue(std::optional<graph::SystemProfile>(system)),
            fronts::currentFrontersProvider.overrideWith(
                [](state::Ref ref) -> QCoro::Task<std::vector<graph::Member>> {
                    co_return ref.watch(testFrontersProvider);
                }),
            fronts::liveCustomFrontsProvider.overrideWithValue(std::vector<graph::CustomFront>{}),
            fronts::liveFrontStartedAtProvider.overrideWithValue(
                std::optional<graph::Instant>(graph::instantFromEpochMs(1'700'000'000'000))),
            discordPresenceSettingsProvider.overrideWithValue(
                DiscordPresenceSettings{"app-1", "https://cdn.test/busts.png"}),
            discordConnectorProvider.overrideWithValue(DiscordConnector([path, clock] {
                return connectDiscordSocket({{path, true}}, *clock);
            }))};
        for (auto& o : extra) overrides.push_back(std::move(o));
        m_container = std::make_unique<state::Container>(std::move(overrides));
        startDiscordPresence(*m_container);
        tambrel::testing::drainEvents();
    }

    void front(std::vector<graph::Member> members) {
        m_container->notifier(testFrontersProvider).set(std::move(members));
        tambrel::testing::drainEvents();
    }

    [[nodiscard]] std::optional<DiscordPresenceReport> status() const {
        return m_container->read(discordPresenceStatusProvider);
    }
    [[nodiscard]] bool statusIs(DiscordPresenceStatus s) const {
        const auto report = status();
        return report && report->outcome.status == s;
    }
    [[nodiscard]] int linesWith(const std::string& text) const {
        int n = 0;
        for (const auto& l : m_lines) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    QTemporaryDir m_dir;
    FakeClock m_clock;
    tambrel::testing::MemoryPreferences m_prefs;
    std::unique_ptr<FakeDiscordClient> m_fake;
    std::unique_ptr<state::Container> m_container;
    std::vector<std::string> m_lines;
    ConsoleSink m_previousSink;
};

TEST_F(DiscordPresenceTest, SwitchesWithinFiveSecondsGiveOnePassWithTheLastFront) {
    ASSERT_TRUE(m_fake->start());
    open(true);
    front({fronter("Ash")});
    m_clock.advance(3000);
    front({fronter("Ash"), fronter("Bo")});
    m_clock.advance(4999);
    tambrel::testing::drainEvents();
    EXPECT_EQ(m_fake->connections(), 0);
    m_clock.advance(1);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(DiscordPresenceStatus::Published); }));
    ASSERT_EQ(m_fake->commands().size(), 1u);
    const Json& activity = m_fake->commands()[0].payload["args"]["activity"];
    EXPECT_EQ(activity["details"], "Ash +1");
    EXPECT_EQ(activity["state"], "Bo");
    EXPECT_EQ(activity["timestamps"]["start"], 1'700'000'000'000);
    EXPECT_EQ(activity["assets"]["small_text"], "Mossy");
    EXPECT_EQ(linesWith("[DiscordPresence] DiscordPresenceReport(Ash +1 (Bo), rich: published)"), 1);
    // The connection is kept for the next pass.
    front({fronter("Cy")});
    m_clock.advance(5000);
    ASSERT_TRUE(pumpUntil([&] { return m_fake->commands().size() == 2; }));
    EXPECT_EQ(m_fake->connections(), 1);
}

TEST_F(DiscordPresenceTest, WithoutDiscordThePassSaysUnavailableAndTryAgainReachesItLater) {
    open(true);
    front({fronter("Ash")});
    m_clock.advance(5000);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(DiscordPresenceStatus::Unavailable); }));
    EXPECT_EQ(*status()->outcome.error,
              "DiscordIpcUnavailable: no Discord client answered on 1 candidate endpoints");
    // Discord starts: nothing happens by itself (no reconnect timer) ...
    ASSERT_TRUE(m_fake->start());
    m_clock.advance(60000);
    tambrel::testing::drainEvents();
    EXPECT_EQ(m_fake->connections(), 0);
    // ... until "Try again".
    const auto run = flushDiscordPresence(*m_container);
    ASSERT_TRUE(run);
    tambrel::testing::runTask(run->wait());
    EXPECT_TRUE(statusIs(DiscordPresenceStatus::Published));
    EXPECT_EQ(m_fake->commands().size(), 1u);
}

TEST_F(DiscordPresenceTest, TwoErrorRepliesFailAfterOneRetryOnANewConnection) {
    ASSERT_TRUE(m_fake->start());
    m_fake->queueErrors(2, 4000, "Invalid payload");
    open(true);
    front({fronter("Ash")});
    tambrel::testing::runTask(flushDiscordPresence(*m_container)->wait());
    EXPECT_TRUE(statusIs(DiscordPresenceStatus::Failed));
    EXPECT_EQ(m_fake->connections(), 2);
    EXPECT_EQ(linesWith("[DiscordPresence] publish failed after retry: "
                        "DiscordRpcException: Invalid payload (code 4000)"),
              1);
    // One error only: the retry publishes.
    m_fake->queueErrors(1, 4000, "Invalid payload");
    tambrel::testing::runTask(flushDiscordPresence(*m_container)->wait());
    EXPECT_TRUE(statusIs(DiscordPresenceStatus::Published));
}

TEST_F(DiscordPresenceTest, ARestartedDiscordTimesOutOnceAndTheRetryReconnects) {
    ASSERT_TRUE(m_fake->start());
    open(true);
    front({fronter("Ash")});
    tambrel::testing::runTask(flushDiscordPresence(*m_container)->wait());
    ASSERT_TRUE(statusIs(DiscordPresenceStatus::Published));
    m_fake->stop();
    ASSERT_TRUE(m_fake->start());
    tambrel::testing::drainEvents();
    const auto run = flushDiscordPresence(*m_container);
    tambrel::testing::drainEvents();
    m_clock.advance(10000);  // the old connection's command gets no answer
    tambrel::testing::runTask(run->wait());
    EXPECT_TRUE(statusIs(DiscordPresenceStatus::Published));
    EXPECT_EQ(m_fake->connections(), 2);
}

TEST_F(DiscordPresenceTest, ImageLinksAreRefreshedBeforeSendingAndAFailedRefreshKeepsTheLink) {
    ASSERT_TRUE(m_fake->start());
    open(true, {discordImageRefresherProvider.overrideWithValue(DiscordImageRefresher(
                   [](std::string url) -> QCoro::Task<std::string> {
                       if (url.find("expired") != std::string::npos) co_return url + "?fresh=1";
                       throw StateError(QStringLiteral("refresh service down"));
                   }))});
    graph::Member ash = fronter("Ash");
    ash.avatarUrl = "https://cdn.test/expired/ash.png";
    front({ash});
    tambrel::testing::runTask(flushDiscordPresence(*m_container)->wait());
    ASSERT_EQ(m_fake->commands().size(), 1u);
    const Json& assets = m_fake->commands()[0].payload["args"]["activity"]["assets"];
    EXPECT_EQ(assets["large_image"], "https://cdn.test/expired/ash.png?fresh=1");
    // The system's link could not be refreshed: sent as it was, and the failure logged.
    EXPECT_EQ(assets["small_image"], "https://a.test/sys.png");
    EXPECT_EQ(linesWith("[DiscordPresence] image refresh failed: Bad state: refresh service down"),
              1);
    EXPECT_TRUE(statusIs(DiscordPresenceStatus::Published));
}

TEST_F(DiscordPresenceTest, NobodyFrontingClearsTheActivity) {
    ASSERT_TRUE(m_fake->start());
    open(true);
    tambrel::testing::runTask(flushDiscordPresence(*m_container)->wait());
    EXPECT_TRUE(statusIs(DiscordPresenceStatus::Cleared));
    ASSERT_EQ(m_fake->commands().size(), 1u);
    EXPECT_TRUE(m_fake->commands()[0].payload["args"]["activity"].is_null());
}

TEST_F(DiscordPresenceTest, TurningItOffDropsTheStatusAndClearsDiscord) {
    ASSERT_TRUE(m_fake->start());
    open(true);
    front({fronter("Ash")});
    tambrel::testing::runTask(flushDiscordPresence(*m_container)->wait());
    ASSERT_TRUE(statusIs(DiscordPresenceStatus::Published));
    tambrel::testing::runTask(setDiscordPresenceEnabled(*m_container, false));
    EXPECT_FALSE(status());
    ASSERT_TRUE(pumpUntil([&] { return m_fake->commands().size() == 2; }));
    EXPECT_TRUE(m_fake->commands()[1].payload["args"]["activity"].is_null());
    EXPECT_EQ(m_prefs->getBool("discord_presence_enabled"), false);
    // Off: a pass contacts nobody and reports nothing.
    tambrel::testing::runTask(flushDiscordPresence(*m_container)->wait());
    EXPECT_FALSE(status());
    EXPECT_EQ(m_fake->commands().size(), 2u);
}

TEST_F(DiscordPresenceTest, OffAtStartTheFirstPassDoesNothing) {
    ASSERT_TRUE(m_fake->start());
    open(false);
    front({fronter("Ash")});
    m_clock.advance(5000);
    tambrel::testing::drainEvents();
    EXPECT_EQ(m_fake->connections(), 0);
    EXPECT_FALSE(status());
    // Turning it on schedules a pass 5 s later; the status waits until then.
    tambrel::testing::runTask(setDiscordPresenceEnabled(*m_container, true));
    EXPECT_FALSE(status());
    m_clock.advance(5000);
    ASSERT_TRUE(pumpUntil([&] { return statusIs(DiscordPresenceStatus::Published); }));
}

TEST_F(DiscordPresenceTest, StartingTwiceKeepsOneSchedulerAndTryAgainBeforeStartDoesNothing) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    state::Container bare(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get())});
    EXPECT_FALSE(flushDiscordPresence(bare));
    ASSERT_TRUE(m_fake->start());
    open(true);
    const auto runtime = m_container->read(discordPresenceRuntimeProvider);
    startDiscordPresence(*m_container);
    EXPECT_EQ(m_container->read(discordPresenceRuntimeProvider), runtime);
}

TEST_F(DiscordPresenceTest, AContainerGoneDuringAPassLeavesNothingBehind) {
    ASSERT_TRUE(m_fake->start());
    m_fake->setReply(false);
    open(true);
    front({fronter("Ash")});
    const auto run = flushDiscordPresence(*m_container);
    ASSERT_TRUE(pumpUntil([&] { return m_fake->commands().size() == 1; }));
    m_container.reset();
    m_clock.advance(30000);
    tambrel::testing::runTask(run->wait());
    EXPECT_TRUE(run->done());
}

}  // namespace
}  // namespace tambrel::services
