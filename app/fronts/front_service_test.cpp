/*
 * Drives FrontService end to end against a FakeTarget's in-memory store, a settable clock and
 * pushes that only count their calls. Each service test seeds members, runs a switch or an edit to
 * completion, then reads back the stored nodes, the derived live event and the labels in
 * `target.steps`. The two LiveFrontScan tests need no service: they fill a store with a long
 * history and hold scanLiveFront to the same answers as the static queries of FrontService.
 */
#include "fronts/front_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fronts/front_service_test_support.h"
#include "graph/graph_test_util.h"
#include "graph/member_lineage.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using fronts::testing::FakeTarget;
using graph::NodeType;
using graph::testing::node;
using tambrel::testing::runTask;
using Ids = std::vector<std::string>;

class RecordingPushes : public NoOpFrontPushes {
public:
    int pluralSync = 0;
    int watch = 0;
    int aiAp = 0;
    bool failPluralSync = false;
    // Counts before it throws, so a test can tell a push that was tried and failed from one that
    // never started. The co_return makes this a coroutine, so the exception is kept in the task
    // and surfaces where the task is awaited, not at the call.
    QCoro::Task<void> pushPluralSyncFront(StoreRef, std::vector<std::string>) override {
        ++pluralSync;
        if (failPluralSync) throw std::runtime_error("offline");
        co_return;
    }
    // Takes an instance id, so one switch may call it more than once; the first test expects two
    // calls for a single switch.
    QCoro::Task<void> pushAiApFronter(StoreRef, std::vector<std::string>,
                                      TallowquillInstanceId) override {
        ++aiAp;
        co_return;
    }
    QCoro::Task<void> pushWatchFront(StoreRef) override {
        ++watch;
        co_return;
    }
};

class FrontServiceTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock clock{1'000'000};
    FakeTarget target;
    RecordingPushes pushes;
    // Declared last because it keeps references to the three members above: they are constructed
    // before it and destroyed after it. Without a device identity, a switch that names no device
    // is recorded with the device id "unknown".
    FrontService service{target, pushes, clock};

    void addMember(const std::string& id, std::string_view props = R"({"name":"m"})") {
        target.store->upsertNode(node(id, NodeType::Member, props));
    }
    std::optional<FrontEvent> live() { return FrontService::currentLiveEvent(*target.store); }
    // Waits for the pushes as well, because setFront's own task finishes without them; the
    // counters are therefore final when this returns.
    void setFront(Ids ids, std::optional<int64_t> at = std::nullopt,
                  std::optional<std::string> eventId = std::nullopt,
                  graph::AtomProvenance source = graph::AtomProvenance::TambrelPhone) {
        runTask(service.setFront(std::move(ids), source, at, std::move(eventId)));
        runTask(service.pendingPushes());
    }
};

TEST_F(FrontServiceTest, SwitchWritesOneUndoStepAndDerivedLiveEvent) {
    addMember("a");
    addMember("b");
    setFront({"a", "b"}, 5000, "e1");
    EXPECT_EQ(target.steps, Ids{"set front"});
    auto ev = live();
    ASSERT_TRUE(ev);
    // The event id is derived from the switch: "e1" is stored as the atom "tb_atom_e1", from which
    // the event "fe_tb_e1" is built.
    EXPECT_EQ(ev->id, "fe_tb_e1");
    EXPECT_EQ(ev->memberIds, (Ids{"a", "b"}));
    EXPECT_TRUE(target.store->nodeById("tb_atom_e1"));
    EXPECT_EQ(pushes.watch, 1);
    EXPECT_EQ(pushes.pluralSync, 1);
    EXPECT_EQ(pushes.aiAp, 2);
}

TEST_F(FrontServiceTest, DecisionTable) {
    addMember("a");
    addMember("b");
    setFront({"a", "b"}, 10000, "e1");
    // An unchanged store version shows that a call wrote nothing at all, which is stricter than
    // finding the same live event.
    const uint64_t v0 = target.store->version();

    // Known event id: nothing.
    setFront({"b"}, 20000, "e1");
    EXPECT_EQ(target.store->version(), v0);

    // Same single set: nothing (after a switch to one member).
    setFront({"a"}, 20000, "e2");
    const uint64_t v1 = target.store->version();
    // The new event id "e3" is not known yet, so it is the unchanged set {a} that stops this
    // switch, and no atom is left under that id.
    setFront({"a"}, 30000, "e3");
    EXPECT_EQ(target.store->version(), v1);
    EXPECT_FALSE(target.store->nodeById("tb_atom_e3"));

    // Late: one millisecond before the latest start.
    const size_t stepsBefore = target.steps.size();
    setFront({"b"}, 19999);
    EXPECT_EQ(target.steps.size(), stepsBefore);
    // With no event id given, the late switch gets one from its time, "fe_late_19999". It ends at
    // 20000, where the latest live front starts, so it fills only the gap before it; the live
    // front stays {a} and no undo step is added.
    auto lateAtom = target.store->nodeById("tb_atom_fe_late_19999");
    ASSERT_TRUE(lateAtom);
    EXPECT_EQ(lateAtom->properties.json()["payload"]["endTime"], 20000);
    EXPECT_EQ(lateAtom->properties.json()["payload"]["isLive"], false);
    EXPECT_EQ(live()->memberIds, Ids{"a"});

    // Equal time to the latest start takes the normal path.
    setFront({"b"}, 20000, "e4");
    EXPECT_EQ(target.steps.back(), "set front");
    EXPECT_EQ(live()->memberIds, Ids{"b"});
}

TEST_F(FrontServiceTest, ReorderKeepsTheLiveEventAndItsStart) {
    addMember("a");
    addMember("b");
    setFront({"a", "b"}, 10000, "e1");
    // Only the order differs from the live set, so neither 50000 nor "e2" shows up in the live
    // event: it keeps the id from "e1" and the start 10000.
    setFront({"b", "a"}, 50000, "e2");
    EXPECT_EQ(target.steps.back(), "reorder front");
    auto ev = live();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, "fe_tb_e1");
    EXPECT_EQ(ev->memberIds, (Ids{"b", "a"}));
    EXPECT_EQ(graph::epochMsOf(ev->start), 10000);
}

TEST_F(FrontServiceTest, EmptySwitchEndsTheFrontUnlessFromTheWearable) {
    addMember("a");
    setFront({"a"}, 10000, "e1");
    setFront({}, 20000);
    EXPECT_FALSE(live());
    EXPECT_TRUE(FrontService::liveMemberIds(*target.store).empty());

    // An empty switch from the wearable still leaves its atom, so its event id is on record
    // although nobody fronts.
    setFront({}, 30000, "w1", graph::AtomProvenance::TambrelWatch);
    EXPECT_TRUE(target.store->nodeById("tb_atom_w1"));
}

TEST_F(FrontServiceTest, CustomFrontThatLeavesFrontBringsItsMembers) {
    addMember("a");
    addMember("cf", R"({"name":"cf","kind":"customFront","leavesFront":true})");
    addMember("cg", R"({"name":"cg","kind":"customFront","leavesFront":false})");
    // The link runs from the custom front to the member it contains; expansion follows it one
    // level.
    graph::LineageLink link;
    link.from = "cf";
    link.to = "a";
    target.store->upsertEdge(link.toEdge());
    graph::LineageLink link2;
    link2.from = "cg";
    link2.to = "a";
    target.store->upsertEdge(link2.toEdge());
    // The requested id comes first and the contained member after it, giving {cf, a}. For "cg",
    // whose leavesFront is false, the same kind of link adds nothing.
    setFront({"cf"}, 10000, "e1");
    EXPECT_EQ(live()->memberIds, (Ids{"cf", "a"}));
    setFront({"cg"}, 20000, "e2");
    EXPECT_EQ(live()->memberIds, Ids{"cg"});
}

// A push failure that reached the caller would be rethrown by runTask and end the test, so getting
// to the expectations is itself part of the check.
TEST_F(FrontServiceTest, FailingPushIsSwallowedAndLeavesTheSwitch) {
    addMember("a");
    pushes.failPluralSync = true;
    setFront({"a"}, 10000, "e1");
    EXPECT_EQ(pushes.pluralSync, 1);
    ASSERT_TRUE(live());
    EXPECT_EQ(live()->memberIds, Ids{"a"});
}

TEST_F(FrontServiceTest, RemoveFromFrontOfNonFronterRecordsNoStep) {
    addMember("a");
    addMember("b");
    setFront({"a", "b"}, 10000, "e1");
    const size_t steps = target.steps.size();
    runTask(service.removeFromFront("zzz"));
    EXPECT_EQ(target.steps.size(), steps);
    // removeFromFront takes no time argument; 90000 keeps the clock later than the front's start
    // at 10000.
    clock.setNowMs(90000);
    runTask(service.removeFromFront("a"));
    EXPECT_EQ(target.steps.back(), "remove from front");
    EXPECT_EQ(live()->memberIds, Ids{"b"});
}

TEST_F(FrontServiceTest, EditInPlaceVersusSupersede) {
    addMember("a");
    addMember("b");
    setFront({"a"}, 10000, "e1");
    clock.setNowMs(100000);
    // One unpaired own atom: edited in place, same atom id.
    runTask(service.editFrontEvent("fe_tb_e1", std::string("hi"), std::nullopt, {"b"}, 10000));
    EXPECT_EQ(target.steps.back(), "edit front event");
    auto ev = live();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, "fe_tb_e1");
    EXPECT_EQ(ev->memberIds, Ids{"b"});
    EXPECT_EQ(ev->customStatus, "hi");

    // A paired atom is superseded by a new "_edit_" atom.
    auto atomNode = target.store->nodeById("tb_atom_e1");
    Json props = atomNode->properties.copy();
    // This field is what makes the atom count as paired, and so turns the next edit from a change
    // in place into a superseding atom.
    props["payload"]["pairedPkSwitchId"] = "sw1";
    target.store->upsertNode(atomNode->withData(props));
    // The atom was changed directly in the store, past the service, so the front events are
    // derived again before the next edit works from them.
    runTask(rederiveFrontState(target.store, {}));
    runTask(service.editFrontEvent("fe_tb_e1", std::nullopt, std::nullopt, {"a"}, 10000));
    // The new switch id is the event id + "_edit_" + now; its event derives as "fe_tb_" + that.
    const std::string newEvent = "fe_tb_fe_tb_e1_edit_100000";
    ev = live();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, newEvent);
    // The old atom stays in the store and names its successor; superseded atoms no longer count as
    // live, so the front is not counted twice.
    EXPECT_EQ(target.store->nodeById("tb_atom_e1")->properties.json()["supersededBy"],
              "tb_atom_fe_tb_e1_edit_100000");
    // The pairing moves on to the new atom, so the edited switch keeps its link to "sw1".
    EXPECT_EQ(target.store->nodeById("tb_atom_fe_tb_e1_edit_100000")
                  ->properties.json()["payload"]["pairedPkSwitchId"],
              "sw1");
}

TEST_F(FrontServiceTest, DeleteFrontEventRemovesItsAtoms) {
    addMember("a");
    setFront({"a"}, 10000, "e1");
    runTask(service.deleteFrontEvent("fe_tb_e1"));
    EXPECT_EQ(target.steps.back(), "delete front event");
    // Front events are rebuilt from the switch atoms, so the atom has to go too: if it stayed, the
    // next derivation would bring the event back.
    EXPECT_FALSE(target.store->nodeById("tb_atom_e1"));
    EXPECT_FALSE(target.store->nodeById("fe_tb_e1"));
    EXPECT_TRUE(target.store->liveEdgesFrom("fe_tb_e1").empty());
}

TEST_F(FrontServiceTest, NoStoreDoesNothing) {
    target.store = nullptr;
    runTask(service.setFront({"a"}));
    // An empty list means the call returned before opening an undo step, not that it opened one
    // and failed inside.
    EXPECT_TRUE(target.steps.empty());
}

TEST(LiveFrontScan, ReadsALargeHistoryOnAWorkerAsTheDirectQueriesDo) {
    auto store = std::make_shared<InMemoryGraphStore>();
    for (int i = 0; i < 2500; ++i) {
        const bool live = i == 10 || i == 2400 || i == 2401;
        // The raw strings break off inside the member id: i = 10 gives
        // {"memberIds":["m0"],"startTime":10,"isLive":true}. Record 2401 takes the start 2400,
        // which ties it with the record before it.
        store->upsertNode(node("fe" + std::to_string(i), NodeType::FrontEvent,
                               R"({"memberIds":["m)" + std::to_string(i % 5) +
                                   R"("],"startTime":)" + std::to_string(i == 2401 ? 2400 : i) +
                                   (live ? R"(,"isLive":true})" : "}")));
    }
    store->upsertNode(node("tb_atom_x", NodeType::TambrelSwitchAtom,
                           R"({"payload":{"isLive":true}})"));
    // Live by its payload but superseded, so it must be missing from liveOwnAtomIds.
    store->upsertNode(node("tb_atom_y", NodeType::TambrelSwitchAtom,
                           R"({"supersededBy":"z","payload":{"isLive":true}})"));
    const LiveFront scan = runTask(scanLiveFront(store));
    EXPECT_EQ(scan.latestStart, FrontService::latestStart(*store));
    ASSERT_TRUE(scan.current);
    EXPECT_EQ(scan.current->id, FrontService::currentLiveEvent(*store)->id);
    EXPECT_EQ(scan.current->id, "fe2400");  // the first of equal starts
    EXPECT_EQ(scan.liveMemberIds, FrontService::liveMemberIds(*store));
    EXPECT_EQ(scan.liveEventIds, (Ids{"fe10", "fe2400", "fe2401"}));
    // Goes by the store's order and not by start time, so it differs from `current`, which is
    // fe2400.
    EXPECT_EQ(scan.firstLive->id, "fe10");
    EXPECT_EQ(scan.liveOwnAtomIds, Ids{"tb_atom_x"});
}

// Over several slices read side by side: the first live event, the latest start (the first of
// equals, here the last record of one slice and the first of the next) and the member ids in
// first-seen order come out as one pass over the records gives them.
TEST(LiveFrontScan, JoinsTheSlicesOfAVeryLargeHistoryInOrder) {
    auto store = std::make_shared<InMemoryGraphStore>();
    for (int i = 0; i < 20000; ++i) {
        const bool live = i == 5 || i == 8191 || i == 8192 || i == 16500;
        // Both records at the slice boundary get the greatest start, 100000, so joining the slices
        // must keep the earlier one on a tie.
        const int start = i == 8191 || i == 8192 ? 100000 : i;
        store->upsertNode(node("fe" + std::to_string(i), NodeType::FrontEvent,
                               R"({"memberIds":["m)" + std::to_string(i % 5) +
                                   R"("],"startTime":)" + std::to_string(start) +
                                   (live ? R"(,"isLive":true})" : "}")));
    }
    for (int i = 0; i < 9000; ++i) {
        // The remainder is 1 for i = 1, 4001 and 8001, which spreads the three live atoms over the
        // whole list.
        store->upsertNode(node("tb_atom_" + std::to_string(i), NodeType::TambrelSwitchAtom,
                               i % 4000 == 1 ? R"({"payload":{"isLive":true}})"
                                             : R"({"payload":{"isLive":false}})"));
    }
    const LiveFront scan = runTask(scanLiveFront(store));
    EXPECT_EQ(scan.latestStart, 100000);
    EXPECT_EQ(scan.latestStart, FrontService::latestStart(*store));
    ASSERT_TRUE(scan.current);
    EXPECT_EQ(scan.current->id, "fe8191");
    EXPECT_EQ(scan.current->id, FrontService::currentLiveEvent(*store)->id);
    // The live records 5, 8191, 8192 and 16500 carry m0, m1, m2 and m0 again, so the last one must
    // be dropped as a repeat from an earlier slice.
    EXPECT_EQ(scan.liveMemberIds, (Ids{"m0", "m1", "m2"}));
    EXPECT_EQ(scan.liveMemberIds, FrontService::liveMemberIds(*store));
    EXPECT_EQ(scan.liveEventIds, (Ids{"fe5", "fe8191", "fe8192", "fe16500"}));
    ASSERT_TRUE(scan.firstLive);
    EXPECT_EQ(scan.firstLive->id, "fe5");
    EXPECT_EQ(scan.liveOwnAtomIds, (Ids{"tb_atom_1", "tb_atom_4001", "tb_atom_8001"}));
}

}  // namespace
}  // namespace tambrel::fronts
