/*
 * Checks when held switch requests are delivered, kept or dropped, how publishing stamps grow, and
 * which requests carry graph ids. Delivery goes through a timer, so the tests call drainEvents
 * before they look for delivered requests. The stream tests use WatchRequests directly, and the
 * stamp test goes through a container with a recording platform.
 */
#include "sharing/watch_requests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sharing/watch_platform.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::drainEvents;

// Sets one member id and leaves the rest at the defaults, as delivery does not look at the
// content.
WatchSwitchRequest switchTo(const std::string& member) {
    WatchSwitchRequest r;
    r.memberIds = {member};
    return r;
}

// Records what the wearable was told.
class RecordingWatchPlatform final : public WatchPlatform {
public:
    QCoro::Task<std::vector<WatchQueueItem>> readQueue() override {
        co_return std::vector<WatchQueueItem>(queue);
    }
    void acknowledge(std::vector<int64_t> seqs) override { acknowledged.push_back(seqs); }
    void setPublishing(bool on, int64_t stamp) override { publishing.emplace_back(on, stamp); }
    QCoro::Task<void> storeCredentials(std::optional<Json>) override { co_return; }
    QCoro::Task<bool> pushDirectory(Json) override { co_return true; }

    std::vector<WatchQueueItem> queue;
    std::vector<std::vector<int64_t>> acknowledged;
    std::vector<std::pair<bool, int64_t>> publishing;
};

TEST(WatchRequests, HeldSwitchesArriveInOrderOnceDeliveryIsAllowed) {
    // Made through make_shared because the flush reaches the object again by a weak pointer.
    auto requests = std::make_shared<WatchRequests>();
    std::vector<std::string> got;
    requests->postSwitch(switchTo("a"));
    // The registration is kept in a variable: its destructor cancels it, so a discarded one would
    // never hear anything.
    auto listening = requests->listenSwitches(
        [&](const WatchSwitchRequest& r) { got.push_back(r.memberIds.at(0)); });
    requests->postSwitch(switchTo("b"));
    // Runs the event loop to show that no delivery was queued: "a" had no listener, and "b" had
    // one but publishing was still unknown.
    drainEvents();
    EXPECT_TRUE(got.empty());  // publishing not known yet
    requests->setPublishing(true, 10);
    EXPECT_TRUE(got.empty());  // delivered in a later turn, not inside the call
    drainEvents();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    // With publishing on and a listener present, a new request needs no further call to be
    // delivered.
    requests->postSwitch(switchTo("c"));
    drainEvents();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WatchRequests, SwitchingOffDropsWhatIsHeld) {
    auto requests = std::make_shared<WatchRequests>();
    std::vector<std::string> got;
    requests->setPublishing(false, 10);
    auto listening = requests->listenSwitches(
        [&](const WatchSwitchRequest& r) { got.push_back(r.memberIds.at(0)); });
    // Being off does not refuse new requests: this one is held until the next setPublishing call.
    requests->postSwitch(switchTo("dropped"));
    // A second off clears it, so the on that follows finds nothing to deliver.
    requests->setPublishing(false, 11);
    requests->setPublishing(true, 12);
    drainEvents();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(requests->pendingSwitches(), 0u);
}

TEST(WatchRequests, NoListenerKeepsSwitchesHeld) {
    auto requests = std::make_shared<WatchRequests>();
    requests->setPublishing(true, 1);
    requests->postSwitch(switchTo("a"));
    drainEvents();
    // Still counted as pending, which shows that the flush did not take the batch while nobody
    // listened.
    EXPECT_EQ(requests->pendingSwitches(), 1u);
    std::vector<std::string> got;
    auto listening = requests->listenSwitches(
        [&](const WatchSwitchRequest& r) { got.push_back(r.memberIds.at(0)); });
    drainEvents();
    EXPECT_EQ(got, (std::vector<std::string>{"a"}));
}

TEST(WatchPublishing, StampsGrowWithinTheSameMillisecondAndReachThePlatform) {
    tambrel::testing::FakeClock clock;
    auto platform = std::make_shared<RecordingWatchPlatform>();
    state::Container container({systems::clockProvider.overrideWithValue(&clock),
                                watchPlatformProvider.overrideWithValue(platform)});
    // The fake clock is not advanced between the two calls, so both read the same time and the
    // second stamp has to come from the last one plus one.
    setWatchPublishing(container, true);
    setWatchPublishing(container, true);
    ASSERT_EQ(platform->publishing.size(), 2u);
    EXPECT_EQ(platform->publishing[1].second, platform->publishing[0].second + 1);
    EXPECT_TRUE(container.read(watchRequestsProvider)->publishing());
}

TEST(WatchIdsAreGraphIds, NeedsVersionFiveAndTheGraphNamespace) {
    struct Case {
        int version;
        const char* ns;
        bool graph;
    };
    // Version 6 shows that five is a minimum, not an exact match; the last two rows each break one
    // condition while meeting the other.
    const Case cases[] = {{5, "tambrel.graph", true},
                          {6, "tambrel.graph", true},
                          {4, "tambrel.graph", false},
                          {5, "pluralkit", false}};
    for (const Case& c : cases) {
        WatchSwitchRequest r;
        r.protocolVersion = c.version;
        r.idNamespace = c.ns;
        EXPECT_EQ(watchIdsAreGraphIds(r), c.graph) << c.version << " " << c.ns;
    }
}

}  // namespace
}  // namespace tambrel::sharing
