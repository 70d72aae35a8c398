/*
 * Checks the wearable's directory and the status reports around its push, using a real registry
 * and container with a fake clock. The listing test fills the registry with loaded and unloaded
 * systems and reads the resulting JSON. The push test runs pushWatchDirectory once for each answer
 * of a fake wearable, which samples the status mid-push so that pending can be checked as well as
 * the final outcome.
 */
#include "sharing/watch_bridge.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "online/sync_status.h"
#include "sharing/watch_platform.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

// The fake's three outcomes: pushDirectory returns true, returns false or throws.
enum class Answer { taken, notTaken, throws };

// A wearable that takes, refuses or fails the directory, and sees the status while it pushes.
class DirectoryWatch final : public WatchPlatform {
public:
    QCoro::Task<std::vector<WatchQueueItem>> readQueue() override {
        co_return std::vector<WatchQueueItem>{};
    }
    void acknowledge(std::vector<int64_t>) override {}
    void setPublishing(bool, int64_t) override {}
    QCoro::Task<void> storeCredentials(std::optional<Json>) override { co_return; }
    QCoro::Task<bool> pushDirectory(Json directory) override {
        // Sampled before the answer is given, since pushWatchDirectory overwrites pending as soon
        // as the push ends. Without a status function there is nothing to sample.
        duringPush = status ? std::optional(status()) : std::nullopt;
        pushed.push_back(std::move(directory));
        // Thrown after the directory was recorded, so a failing push still counts as one in
        // pushed. The task carries the exception to the caller's co_await.
        if (answer == Answer::throws) throw StateError(QStringLiteral("bridge gone"));
        co_return answer == Answer::taken;
    }

    Answer answer = Answer::taken;
    std::function<online::SyncProviderStatus()> status;
    std::optional<online::SyncProviderStatus> duringPush;
    std::vector<Json> pushed;
};

// The wearable lists every system of the user's own on the device, its store loaded or not, and
// no other kind.
TEST(WatchDirectory, ListsTheUsersOwnSystemsLoadedOrNot) {
    // Declared before the registry and the container, which are both given this clock, so that it
    // is destroyed after them.
    tambrel::testing::FakeClock clock{7'000};
    auto registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    state::Container container({systems::clockProvider.overrideWithValue(&clock),
                                systems::systemRegistryProvider.overrideWithValue(registry)});
    // Different fill bytes give the three addresses different namespaces.
    willow::WillowAddress open, stored, generated;
    open.namespaceId.fill(1);
    stored.namespaceId.fill(2);
    generated.namespaceId.fill(3);
    registry->load(open, std::make_shared<graph::InMemoryGraphStore>(),
                   systems::SystemRegistryEntry{.address = open, .name = "Open"});
    // The two summaries differ in kind: "Stored" names none and is expected in the list, while
    // "Gen" names one that is not the user's own and must be left out.
    registry->addUnloaded(
        {systems::entryFromStoredSummary(stored, Json::parse(R"({"name":"Stored"})")),
         systems::entryFromStoredSummary(generated,
                                         Json::parse(R"({"name":"Gen","kind":"touhouGen"})"))});

    const Json directory = watchDirectory(container);
    EXPECT_EQ(directory["activeAddress"], open.key());
    // An assertion that ends the test, because the lines below index both rows.
    ASSERT_EQ(directory["systems"].size(), 2u);
    EXPECT_EQ(directory["systems"][0]["systemAddress"], open.key());
    EXPECT_EQ(directory["systems"][0]["name"], "Open");
    EXPECT_EQ(directory["systems"][1]["systemAddress"], stored.key());
    EXPECT_EQ(directory["systems"][1]["name"], "Stored");
    EXPECT_FALSE(registry->hasStore(stored)) << "listing loads nothing";
}

TEST(WatchDirectoryPush, EachOutcomeIsReportedUnderTheWearablesProvider) {
    // The message is spelled out rather than taken from kWatchDirectoryPushFailed, so a change of
    // that text shows up here. Only the taken case expects a time.
    const struct {
        Answer answer;
        online::SyncProviderHealth health;
        std::optional<std::string> message;
        bool timed;
    } cases[] = {
        {Answer::taken, online::SyncProviderHealth::idle, std::nullopt, true},
        {Answer::notTaken, online::SyncProviderHealth::offline, std::nullopt, false},
        {Answer::throws, online::SyncProviderHealth::error, "Watch CloudKit push failed", false},
    };
    for (const auto& c : cases) {
        // Prints the answer's number on a failure: 0 for taken, 1 for notTaken, 2 for throws.
        SCOPED_TRACE(int(c.answer));
        // A new clock, registry and container for each case keep one outcome's status from
        // reaching the next.
        tambrel::testing::FakeClock clock{7'000};
        auto registry =
            std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
        auto watch = std::make_shared<DirectoryWatch>();
        watch->answer = c.answer;
        state::Container container({systems::clockProvider.overrideWithValue(&clock),
                                    systems::systemRegistryProvider.overrideWithValue(registry),
                                    watchPlatformProvider.overrideWithValue(watch)});
        const auto statusNow = [&container] {
            return container.read(online::syncStatusRegistryProvider)
                .statusOf(online::SyncProviderId::cloudkit);
        };
        // Set only now because the function refers to the container, which itself needed the
        // wearable for its override.
        watch->status = statusNow;
        if (c.answer == Answer::throws) {
            // The exception must reach the caller even though the failure was already reported as
            // a status.
            EXPECT_THROW(runTask(pushWatchDirectory(container)), StateError);
        } else {
            runTask(pushWatchDirectory(container));
        }
        ASSERT_EQ(watch->pushed.size(), 1u);
        ASSERT_TRUE(watch->duringPush);
        EXPECT_EQ(watch->duringPush->health, online::SyncProviderHealth::pending);
        const online::SyncProviderStatus after = statusNow();
        EXPECT_EQ(after.health, c.health);
        EXPECT_EQ(after.message, c.message);
        // A taken push is stamped with the fake clock's 7'000; the other two leave the time empty.
        EXPECT_EQ(after.lastMs, c.timed ? std::optional<int64_t>(7'000) : std::nullopt);
    }
}

}  // namespace
}  // namespace tambrel::sharing
