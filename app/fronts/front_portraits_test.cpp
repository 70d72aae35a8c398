/*
 * Checks how the snapshot builder asks for portraits and what it does with the answers. The
 * fixture opens preferences on an in-memory file system, and snapshotsWith builds a container
 * around a recording maker, loads one active system with two open front events and returns its
 * snapshots. The tests then compare the portraits with the list of asks, so both the result and
 * the work left undone are covered. The last test reads the default maker from a plain container.
 */
#include "fronts/front_portraits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "fronts/front_queries_test_support.h"
#include "fronts/front_snapshot.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using testing::addEvent;
using testing::addMember;
using testing::newStore;

// Answers "png:" + the member's id, fails for ids listed in `failing`, and records each ask.
class RecordingPortraits final : public FrontPortraitMaker {
public:
    QCoro::Task<std::string> portrait(willow::WillowAddress system, graph::Member member) override {
        // Recorded before the failure check, so an ask that throws is still in the list. The throw
        // happens inside a coroutine and reaches the caller when the task is awaited.
        asked.push_back(system.key() + "/" + member.id);
        for (const auto& id : failing) {
            if (id == member.id) throw Error("picture store unreadable");
        }
        if (member.id == "blank") co_return std::string();
        co_return "png:" + member.id;
    }
    std::vector<std::string> asked;
    std::vector<std::string> failing;
};

// The address follows from `n` alone: address(2) fills the namespace with 2, sets its byte 31 to 3
// and fills the subspace with 0xB2. Calling it again with the same number therefore gives the same
// key.
willow::WillowAddress address(uint8_t n) {
    willow::WillowAddress a;
    a.namespaceId.fill(n);
    a.namespaceId[31] = static_cast<uint8_t>(n | 1);
    a.subspaceId.fill(static_cast<uint8_t>(0xB0 + n));
    return a;
}

class FrontPortraits : public ::testing::Test {
protected:
    void SetUp() override {
        // The file has to exist with its empty JSON object before the store is opened on it.
        fs.set_contents(kPath.toStdString(), base::to_bytes("{}"));
        prefs = runTask(PreferenceStore::open(kPath, &fs));
    }
    void TearDown() override {
        drainEvents();
        (void)runTask(prefs->flush());
    }

    // The active system (followed by default) fronted by five members, one of which, "ghost",
    // has no member node.
    std::vector<FrontSnapshot> snapshotsWith(std::shared_ptr<RecordingPortraits> maker,
                                             bool artwork) {
        if (!artwork) {
            NotificationPreferences p;
            p.artwork = false;
            // Written before the container exists, so the builder's first read already finds
            // artwork switched off.
            runTask(prefs->setString(prefkeys::kNotificationPreferences, toJsonText(p.toJson())));
        }
        // The container gets plain pointers to the preferences and the clock. Both belong to the
        // fixture, and `root` is local, so it is gone before they are.
        state::Container root({preferenceStoreProvider.overrideWithValue(prefs.get()),
                               systems::clockProvider.overrideWithValue(&clock),
                               frontPortraitMakerProvider.overrideWithValue(maker)});
        systems::SystemRegistry& registry = *root.read(systems::systemRegistryProvider);
        auto store = newStore();
        for (const char* id : {"m1", "ghost", "blank", "m3", "m4", "m5"}) {
            if (std::string(id) != "ghost") {
                // The name equals the id, which lets the tests read the fronters straight from the
                // snapshot's names.
                addMember(*store, id, std::string(R"({"name":")") + id + "\"}");
            }
        }
        // Both events are open, and e1 starts before e2, so the expected order is e1's members and
        // then e2's.
        addEvent(*store, "e1", {"m1", "ghost", "blank"}, 1000, std::nullopt);
        addEvent(*store, "e2", {"m3", "m4", "m5"}, 2000, std::nullopt);
        systems::SystemRegistryEntry e;
        e.address = address(2);
        e.name = "S2";
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a vector.
        EXPECT_TRUE(registry.load(address(2), store, e));
        registry.setActive(address(2));
        drainEvents();
        return runTask(root.future(ownFrontSnapshotsProvider));
    }

    const QString kPath = "/support/preferences.json";
    // Declared before `prefs`, which is opened on its address: members are destroyed in reverse
    // order, so the store goes first.
    tambrel::testing::MemoryFileSystem fs;
    std::unique_ptr<PreferenceStore> prefs;
    tambrel::testing::FakeClock clock;
};

TEST_F(FrontPortraits, FirstThreeShownFrontersGetTheirPortraitsInFrontingOrder) {
    auto maker = std::make_shared<RecordingPortraits>();
    const auto snapshots = snapshotsWith(maker, true);
    ASSERT_EQ(snapshots.size(), 1u);
    // The names list all five shown fronters; the limit of three applies to the portraits alone.
    EXPECT_EQ(snapshots[0].names, (std::vector<std::string>{"m1", "blank", "m3", "m4", "m5"}));
    // The member without a node takes no place; a member without a picture keeps its place with
    // the empty text.
    EXPECT_EQ(snapshots[0].portraits, (std::vector<std::string>{"png:m1", "", "png:m3"}));
    const std::string key = address(2).key();
    // The list shows that m4 and m5, past the limit, and ghost were never asked for.
    EXPECT_EQ(maker->asked, (std::vector<std::string>{key + "/m1", key + "/blank", key + "/m3"}));
}

TEST_F(FrontPortraits, AFailingPortraitIsAnEmptyTextNotAFailedList) {
    auto maker = std::make_shared<RecordingPortraits>();
    maker->failing = {"m1"};
    const auto snapshots = snapshotsWith(maker, true);
    ASSERT_EQ(snapshots.size(), 1u);
    // The first empty text comes from the failure and the second from the member without a
    // picture. Both hold their places, so m3's portrait stays third, in line with its name.
    EXPECT_EQ(snapshots[0].portraits, (std::vector<std::string>{"", "", "png:m3"}));
}

TEST_F(FrontPortraits, ArtworkOffAsksForNoPicture) {
    auto maker = std::make_shared<RecordingPortraits>();
    const auto snapshots = snapshotsWith(maker, false);
    ASSERT_EQ(snapshots.size(), 1u);
    // Switched off, the list has no entries at all, unlike the empty texts that stand for single
    // missing pictures.
    EXPECT_TRUE(snapshots[0].portraits.empty());
    EXPECT_TRUE(maker->asked.empty());
}

TEST(FrontPortraitMakerProvider, MakesNoPortraitByDefault) {
    // No overrides are given, so the read runs the provider's own factory.
    state::Container root;
    auto maker = root.read(frontPortraitMakerProvider);
    graph::Member member;
    member.id = "m1";
    EXPECT_EQ(runTask(maker->portrait(address(1), member)), "");
}

}  // namespace
}  // namespace tambrel::fronts
