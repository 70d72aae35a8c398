/*
 * Covers saving, relinking, fronting and listing custom fronts against a fake target and a clock
 * that starts at 5000 ms. Tasks are run to completion with runTask, after which the tests inspect
 * the store directly, through customFrontsOf or through the provider. The fake target records step
 * names and counts saves, which lets the tests tell one undoable step from several and show that a
 * refused save did nothing.
 */
#include "fronts/custom_front_service.h"

#include <gtest/gtest.h>

#include <regex>

#include "fronts/front_queries.h"
#include "fronts/front_queries_test_support.h"
#include "fronts/front_service.h"
#include "fronts/front_service_test_support.h"
#include "graph/member_lineage.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using namespace testing;
using graph::LineageLink;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// The active contains links of a node: to id -> startedAt ms.
std::map<std::string, int64_t> activeLinks(const InMemoryGraphStore& s, const std::string& from) {
    std::map<std::string, int64_t> out;
    const graph::LineageEdgeIndex index = graph::buildLineageEdgeIndex(s);
    for (const auto& link : index.links()) {
        // An active link without a start is reported as -1, so it shows up as a wrong time in a
        // comparison and is not silently dropped.
        if (link.relation == graph::LineageRelation::Contains && link.from == from && link.active)
            out[link.to] = link.startedAt ? graph::epochMsOf(*link.startedAt) : -1;
    }
    return out;
}

// "cf_local_", the creation time in seconds (5 at the fixture's 5000 ms), "_" and a v4 UUID.
bool isNewCustomFrontId(const std::string& id) {
    // The whole id has to match. The fixed 5 holds only while the clock reads 5000 to 5999 ms; the
    // 4 and the [89ab] are the version and variant digits of a v4 UUID.
    return std::regex_match(id, std::regex("cf_local_5_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                           "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

// googletest constructs the fixture anew for each test, so clock changes, steps and saves do not
// carry over.
class CustomFronts : public ::testing::Test {
protected:
    FakeClock clock{5000};
    FakeTarget target;
};

TEST_F(CustomFronts, SaveWritesTheNodeItsSystemEdgeAndItsLinksInOneStep) {
    target.store->upsertNode(graph::testing::node("sys", NodeType::System));
    addMember(*target.store, "a");
    addMember(*target.store, "b");
    const auto front = runTask(
        saveCustomFront(target, clock, "Blend", std::nullopt, {"a", "b", "a"}, std::string("a")));
    EXPECT_TRUE(isNewCustomFrontId(front.id)) << front.id;
    // The returned front repeats the argument as given, including the second "a"; the listing at
    // the end is read from the links and has it once.
    EXPECT_EQ(front.memberIds, (Ids{"a", "b", "a"}));
    EXPECT_EQ(front.primaryMemberId, "a");
    EXPECT_TRUE(front.leavesFront);
    // The save sets none of these, so they must come back empty.
    EXPECT_FALSE(front.symbol || front.color || front.avatarUrl || front.localAvatarPath);
    EXPECT_EQ(target.steps, (Ids{"save custom front"}));
    EXPECT_EQ(target.saves, 1);

    const auto node = target.store->nodeById(front.id);
    ASSERT_TRUE(node.has_value());
    const Json& p = node->properties.json();
    EXPECT_EQ(p["name"], "Blend");
    EXPECT_EQ(p["kind"], "customFront");
    EXPECT_EQ(p["leavesFront"], true);
    EXPECT_EQ(p["desc"], "");
    EXPECT_EQ(p["color"], "");
    EXPECT_EQ(p["primaryMemberId"], "a");
    EXPECT_EQ(p["archived"], false);
    EXPECT_TRUE(
        std::regex_match(p["tambrelId"].get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}")));
    // The edge id joins the system node's id, here "sys", and the new front's id.
    EXPECT_TRUE(target.store->findEdge("edge_hm_sys_" + front.id) != nullptr);
    // One link per member, repeats ignored.
    EXPECT_EQ(activeLinks(*target.store, front.id),
              (std::map<std::string, int64_t>{{"a", 5000}, {"b", 5000}}));
    EXPECT_EQ(idsOf(customFrontsOf(*target.store)), (Ids{front.id}));
    EXPECT_EQ(customFrontsOf(*target.store)[0].memberIds, (Ids{"a", "b"}));
}

TEST_F(CustomFronts, WithoutASystemNodeThereIsNoMembershipEdge) {
    const auto front =
        runTask(saveCustomFront(target, clock, "Solo", std::string("desc"), {}, std::nullopt));
    const auto node = target.store->nodeById(front.id);
    ASSERT_TRUE(node.has_value());
    const Json& p = node->properties.json();
    EXPECT_EQ(p["desc"], "desc");
    // No primary member: the null the save writes is not kept as a property. (Read through
    // contains(), never operator[]: a const operator[] on a missing key is undefined.)
    EXPECT_FALSE(p.contains("primaryMemberId"));
    // With no system node and an empty member list, neither kind of edge is written.
    EXPECT_TRUE(target.store->liveEdges().empty());
}

TEST_F(CustomFronts, TwoSavesInOneSecondKeepBoth) {
    const auto first =
        runTask(saveCustomFront(target, clock, "One", std::nullopt, {}, std::nullopt));
    // The clock now reads 5999 ms, and 5999 / 1000 is still 5, so only the random part can keep
    // the two ids apart.
    clock.advance(999);  // still within the same second
    const auto second =
        runTask(saveCustomFront(target, clock, "Two", std::nullopt, {}, std::nullopt));
    EXPECT_TRUE(isNewCustomFrontId(first.id)) << first.id;
    EXPECT_TRUE(isNewCustomFrontId(second.id)) << second.id;
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(target.store->nodeById(first.id)->properties.json()["name"], "One");
    EXPECT_EQ(target.store->nodeById(second.id)->properties.json()["name"], "Two");
    EXPECT_EQ(customFrontsOf(*target.store).size(), 2u);
}

TEST_F(CustomFronts, IdsOfTheOlderFormStayReadable) {
    // Ids stored before the random part was added: the time alone, in seconds or milliseconds.
    addMember(*target.store, "a");
    // The listing selects by the stored kind and not by the form of the id, so both older ids
    // appear beside the new one, in the order the nodes were added.
    addMember(*target.store, "cf_local_1700000000", R"({"kind":"customFront","name":"Old"})");
    addMember(*target.store, "cf_local_1700000000123", R"({"kind":"customFront"})");
    const auto made =
        runTask(saveCustomFront(target, clock, "New", std::nullopt, {"a"}, std::nullopt));
    EXPECT_EQ(idsOf(customFrontsOf(*target.store)),
              (Ids{"cf_local_1700000000", "cf_local_1700000000123", made.id}));
    EXPECT_EQ(customFrontsOf(*target.store)[0].name, "Old");
}

TEST_F(CustomFronts, WithoutAStoreNothingIsWritten) {
    target.store = nullptr;
    try {
        runTask(saveCustomFront(target, clock, "X", std::nullopt, {"a"}, std::nullopt));
        FAIL() << "expected a state error";
    } catch (const StateError& e) {
        // The error puts "Bad state: " in front of the message that saveCustomFront passes to it.
        EXPECT_EQ(e.reason(), "Bad state: No active graph store, cannot save custom front.");
    }
    // The store is checked before runUndoable is called, so not even an empty step is recorded.
    EXPECT_TRUE(target.steps.empty());
    EXPECT_EQ(target.saves, 0);
}

TEST_F(CustomFronts, SettingContainedMembersEndsDroppedLinksAndKeepsTheRest) {
    auto& s = *target.store;
    for (const char* id : {"cf", "a", "b", "c"}) addMember(s, id);
    setContainedMembers(s, "cf", {"a", "b"}, graph::instantFromEpochMs(100));
    setContainedMembers(s, "cf", {"b", "c", "cf"}, graph::instantFromEpochMs(200));
    // a was dropped from the list, b keeps its first start of 100, c starts at 200, and cf is
    // ignored as the node's own id.
    EXPECT_EQ(activeLinks(s, "cf"), (std::map<std::string, int64_t>{{"b", 100}, {"c", 200}}));
    // The ended link is still found under its usual edge id, which shows that it was rewritten in
    // place and not removed.
    const auto ended = LineageLink::fromEdge(
        *s.findEdge(graph::lineageEdgeId(graph::LineageRelation::Contains, "cf", "a")));
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->active);
    EXPECT_EQ(ended->endedAt, graph::instantFromEpochMs(200));
    // Linking again after an end starts a new active link.
    setContainedMembers(s, "cf", {"a"}, graph::instantFromEpochMs(300));
    // b and c end because the new list leaves them out, and a starts at 300 instead of taking up
    // its old start of 100.
    EXPECT_EQ(activeLinks(s, "cf"), (std::map<std::string, int64_t>{{"a", 300}}));
}

TEST_F(CustomFronts, CreateAndFrontSwitchesToTheNewCustomFrontWithItsMembers) {
    addMember(*target.store, "a");
    addMember(*target.store, "b");
    addMember(*target.store, "c");
    // c is fronting with no end when the switch comes, so the check below also proves that the
    // earlier front is replaced and not added to.
    addEvent(*target.store, "fe_before", {"c"}, 1000, std::nullopt);
    NoOpFrontPushes pushes;
    FrontService service(target, pushes, clock);
    runTask(createAndFrontCustomFront(target, service, clock, "Duo", std::nullopt, {"a", "b"},
                                      std::nullopt));
    const Ids live = liveFrontMemberIds(*target.store);
    // Must stop the test here, because calling front() on an empty list is undefined.
    ASSERT_FALSE(live.empty());
    EXPECT_TRUE(isNewCustomFrontId(live.front())) << live.front();
    // The custom front comes first and its members follow. Its id is random, so it was matched by
    // pattern above and is only repeated here to compare the rest.
    EXPECT_EQ(live, (Ids{live.front(), "a", "b"}));
    // Lets outstanding pushes finish while service and pushes, both locals of this test, still
    // exist.
    runTask(service.pendingPushes());
}

TEST(CustomFrontList, OnlyLiveCustomFrontNodesInMemberOrder) {
    auto s = newStore();
    addMember(*s, "alter");
    // cf2 is added before cf1, so a list sorted by id would fail. "alter" has no kind and must be
    // left out, as must the deleted cfDead.
    addMember(*s, "cf2", R"({"kind":"customFront","name":"Two"})");
    addMember(*s, "cf1", R"({"kind":"customFront","leavesFront":false})");
    addMember(*s, "cfDead", R"({"kind":"customFront"})");
    s->deleteNode("cfDead");
    const auto fronts = customFrontsOf(*s);
    EXPECT_EQ(idsOf(fronts), (Ids{"cf2", "cf1"}));
    // The stored false is read back; it is not replaced by the true that saveCustomFront writes
    // for new fronts.
    EXPECT_FALSE(fronts[1].leavesFront);

    ViewedStore view(s);
    EXPECT_EQ(idsOf(view.value(allCustomFrontsProvider)), (Ids{"cf2", "cf1"}));
    // A view without a store must give an empty list and not an error.
    ViewedStore none(nullptr);
    EXPECT_TRUE(none.value(allCustomFrontsProvider).empty());
}

}  // namespace
}  // namespace tambrel::fronts
