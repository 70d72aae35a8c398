/*
 * Runs the member mutations against loaded stores and checks three things after them: the records,
 * the labels on the undo stack and the saves. The fixture loads one system and makes it active,
 * and its scope is derived from the current home address, so a test can move to another system by
 * changing home and store together. Tasks are run to their end with runTask before anything is
 * checked. Two tests load a second system beside the active one to see which store is written.
 */
#include "members/member_mutations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fronts/front_queries.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/member_lineage.h"
#include "history/history_test_support.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::EdgeType;
using graph::LineageRelation;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using history::testing::address;
using systems::StoreRef;
using tambrel::testing::runTask;

// One active system with a history stack, and a container that builds front services.
class MemberMutationsTest : public history::testing::HistoryFixture {
protected:
    // The base is set up first because the overrides use its clock, keystore and file operations.
    // The history bootstrap is read for its effect alone, and before the system is loaded and made
    // active.
    void SetUp() override {
        HistoryFixture::SetUp();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            fronts::frontServiceFactoryOverride()});
        (void)container->read(history::historyApplierBootstrapProvider);
        store = load(home);
        registry().setActive(home);
    }
    // Built anew on each call, so it follows home when a test changes it.
    systems::SyncScope scope() { return notifier().scopeFor(home); }
    std::vector<std::string> labels() { return history::testing::labelsOf(stack()->undoView()); }
    // Needs a live node of that id, since the optional is dereferenced unchecked. The properties
    // are copied, so a result does not change with later writes.
    Json props(const std::string& id) { return store->nodeById(id)->properties.json(); }

    systems::WillowAddress home = address(0x10);
    StoreRef store;
};

// Covers each shape in which a record can name a member, next to records naming only "stay", which
// must come through unchanged.
TEST_F(MemberMutationsTest, DeletingDetachesTheMemberFromEveryRecordThatNamesIt) {
    store->upsertNode(node("gone", NodeType::Member, R"({"name":"Gone"})"));
    store->upsertNode(node("stay", NodeType::Member, R"({"name":"Stay"})"));
    store->upsertNode(node("fe_solo", NodeType::FrontEvent,
                           R"({"memberIds":["gone"],"startTime":1,"endTime":2,"isLive":false})"));
    store->upsertNode(node("fe_co", NodeType::FrontEvent,
                           R"({"memberIds":["gone","stay"],"startTime":3,"endTime":4,)"
                           R"("isLive":false,"isCoFront":true})"));
    // A lead is cleared only on a custom front whose "primaryMemberId" is the deleted member; the
    // next record has another lead.
    store->upsertNode(node("cf_lead", NodeType::Member,
                           R"({"name":"Work","kind":"customFront","primaryMemberId":"gone"})"));
    store->upsertNode(node("cf_other", NodeType::Member,
                           R"({"name":"Rest","kind":"customFront","primaryMemberId":"stay"})"));
    // The deleted id stands second here and first in "fe_co", so dropping it is tried at both ends
    // of a list.
    store->upsertNode(node("atom_ids", NodeType::TambrelSwitchAtom,
                           R"({"payload":{"memberIds":["stay","gone"],"startTime":3}})"));
    store->upsertNode(
        node("atom_solo", NodeType::PkSwitchAtom, R"({"payload":{"memberIds":["gone"]}})"));
    store->upsertNode(
        node("atom_member", NodeType::SpFrontAtom, R"({"payload":{"member":"gone","live":true}})"));
    store->upsertNode(node("atom_else", NodeType::SpFrontAtom, R"({"payload":{"member":"stay"}})"));
    // An edge that ends at the deleted member; it must no longer be live afterwards.
    store->upsertEdge(edge("edge_fb_co_gone", "fe_co", "gone", EdgeType::FrontedBy));

    runTask(deleteMember(scope(), "gone"));

    struct Case {
        const char* id;
        bool live;
        const char* key;       // checked when live
        const char* expected;  // JSON
    };
    // "fe_co" is listed twice because two of its keys change: the list shrinks to one member, and
    // the co-front mark turns false with it.
    const Case cases[] = {
        {"gone", false, nullptr, nullptr},
        {"fe_solo", false, nullptr, nullptr},  // its only member: the event goes
        {"fe_co", true, "memberIds", R"(["stay"])"},
        {"fe_co", true, "isCoFront", "false"},
        {"cf_lead", true, "primaryMemberId", R"("")"},
        {"cf_other", true, "primaryMemberId", R"("stay")"},
        {"atom_ids", true, "payload", R"({"memberIds":["stay"],"startTime":3})"},
        {"atom_solo", false, nullptr, nullptr},
        {"atom_member", false, nullptr, nullptr},
        {"atom_else", true, "payload", R"({"member":"stay"})"},
        {"stay", true, "name", R"("Stay")"},
    };
    for (const Case& c : cases) {
        const auto found = store->nodeById(c.id);
        // An assertion and not an expectation: found is dereferenced below, which needs the node
        // to be there.
        ASSERT_EQ(found.has_value(), c.live) << c.id;
        if (c.live) {
            EXPECT_EQ(found->properties.json().at(c.key), J(c.expected)) << c.id;
        }
    }
    EXPECT_TRUE(store->liveEdgesTo("gone").empty());
    // All the detaching and the deletion share one label and one save, however many records were
    // touched.
    EXPECT_EQ(labels(), std::vector<std::string>{"delete member"});
    EXPECT_EQ(files.saves.size(), 1u);

    // One step: undoing it brings back the member and every record as it was.
    (void)runTask(stack()->undo());
    EXPECT_TRUE(store->nodeById("gone").has_value());
    EXPECT_TRUE(store->nodeById("fe_solo").has_value());
    // The list returns with its order intact, "gone" before "stay".
    EXPECT_EQ(props("fe_co").at("memberIds"), J(R"(["gone","stay"])"));
    EXPECT_EQ(props("cf_lead").at("primaryMemberId"), "gone");
}

// The id "nobody" has no node and "t" is a tag, so neither call adds a label and the two real
// changes are the only steps.
TEST_F(MemberMutationsTest, ArchivingFlipsTheFlagAsItsOwnStepAndSkipsWhatIsNotThere) {
    store->upsertNode(node("m", NodeType::Member, R"({"name":"M","archived":false})"));
    runTask(setMemberArchived(scope(), "m", true));
    EXPECT_EQ(props("m").at("archived"), true);
    runTask(setMemberArchived(scope(), "m", false));
    EXPECT_EQ(props("m").at("archived"), false);
    runTask(setMemberArchived(scope(), "nobody", true));
    store->upsertNode(node("t", NodeType::Tag, R"({"label":"T"})"));
    runTask(setMemberArchived(scope(), "t", true));
    EXPECT_FALSE(props("t").contains("archived"));
    EXPECT_EQ(labels(), (std::vector<std::string>{"archive member", "unarchive member"}));
}

TEST_F(MemberMutationsTest, WithoutAStoreNothingIsWrittenOrRecorded) {
    // No store was loaded for this address, so the scope has none to offer and each mutation
    // returns before its step.
    const systems::SyncScope elsewhere = notifier().scopeFor(address(0x55));
    runTask(deleteMember(elsewhere, "m"));
    runTask(setMemberArchived(elsewhere, "m", true));
    runTask(unfuseMember(elsewhere, "m"));
    EXPECT_TRUE(labels().empty());
    EXPECT_TRUE(files.saves.empty());
}

// A fusion of p1 and p2; who fronts before the unfuse decides who fronts after it.
TEST_F(MemberMutationsTest, UnfusingEndsTheLinksArchivesTheFusionAndRefrontsItsParts) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::vector<std::string> labels;
    };
    // Each case gives the fronters before and after. In the second, p2 already fronts and keeps
    // its place, so only p1 is added behind it.
    const Case cases[] = {
        {"fronting with another", {"x", "f"}, {"x", "p1", "p2"}, {"unfuse", "set front"}},
        {"a part already fronting", {"f", "p2"}, {"p2", "p1"}, {"unfuse", "set front"}},
        {"not fronting", {"x"}, {"x"}, {"unfuse"}},
    };
    // Each case gets a system of its own (0x30, 0x31, 0x32), so the fixed ids "f" and "fe_live"
    // never meet records of the case before.
    uint8_t fill = 0x30;
    for (const Case& c : cases) {
        home = address(fill++);
        store = load(home);
        registry().setActive(home);
        // Steps of earlier cases may already be in the view, so the label check below compares
        // only what comes after this count.
        const size_t earlier = labels().size();
        for (const char* id : {"x", "p1", "p2"}) {
            store->upsertNode(node(id, NodeType::Member, R"({"name":"a"})"));
        }
        store->upsertNode(node("f", NodeType::Member, R"({"name":"F","kind":"fusion"})"));
        for (const char* part : {"p1", "p2"}) {
            graph::LineageLink link;
            link.relation = LineageRelation::FusedFrom;
            link.from = "f";
            link.to = part;
            // The second character of the id picks the start: 10 for p1 and 20 for p2.
            link.startedAt = graph::instantFromEpochMs(part[1] == '1' ? 10 : 20);
            store->upsertEdge(link.toEdge());
        }
        Json ids = Json::array();
        for (const auto& id : c.before) ids.push_back(id);
        Json event = J(R"({"startTime":1000,"endTime":null,"isLive":true})");
        // The ids go in as the case orders them, because the expected front depends on that order.
        event["memberIds"] = ids;
        store->upsertNode(graph::GraphNode("fe_live", NodeType::FrontEvent, event));
        // Set before the unfuse, which takes the end of the links from this clock; the same number
        // is expected as endedAt below.
        clock.setNowMs(1'800'000'000'000);

        runTask(unfuseFromProfile(notifier(), scope(), "f"));

        EXPECT_EQ(fronts::liveFrontMemberIds(*store), c.after) << c.name;
        EXPECT_EQ(props("f").at("archived"), true) << c.name;
        // Built after the unfuse from the store as it is now. The fusion must have no related
        // parts left, and each link the index lists must be inactive.
        const auto index = graph::buildLineageEdgeIndex(*store);
        EXPECT_TRUE(index.related("f", LineageRelation::FusedFrom).empty()) << c.name;
        for (const auto& link : index.links()) {
            EXPECT_FALSE(link.active) << c.name;
            EXPECT_EQ(link.endedAt, graph::instantFromEpochMs(1'800'000'000'000)) << c.name;
        }
        const auto all = labels();
        // A fusion that was not fronting leaves "unfuse" alone here; the others add "set front" as
        // a second step.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(earlier), all.end()),
                  c.labels)
            << c.name;
    }
}

// A profile open on another system than the active one unfuses and re-fronts in that system.
TEST_F(MemberMutationsTest, UnfusingInAnotherSystemSwitchesThatSystemsFront) {
    // Loaded but not made active: home stays the active system, so the switch has to go through a
    // front service made for this scope.
    const StoreRef other = load(address(0x20));
    for (const char* id : {"p1", "x"}) other->upsertNode(node(id, NodeType::Member, R"({})"));
    other->upsertNode(node("f", NodeType::Member, R"({"kind":"fusion"})"));
    graph::LineageLink link;
    link.relation = LineageRelation::FusedFrom;
    link.from = "f";
    link.to = "p1";
    other->upsertEdge(link.toEdge());
    other->upsertNode(node("fe", NodeType::FrontEvent,
                           R"({"memberIds":["f"],"startTime":1,"endTime":null,"isLive":true})"));
    // The active system has a live front of its own, with a member id that also exists in the
    // other store. A switch written to the wrong store would change it.
    store->upsertNode(node("x", NodeType::Member, R"({})"));
    store->upsertNode(node("fe_home", NodeType::FrontEvent,
                           R"({"memberIds":["x"],"startTime":1,"endTime":null,"isLive":true})"));

    runTask(unfuseFromProfile(notifier(), notifier().scopeFor(address(0x20)), "f"));

    // The fusion fronted alone, so its single part takes over the whole front there, while the
    // front at home stays with "x".
    EXPECT_EQ(fronts::liveFrontMemberIds(*other), std::vector<std::string>{"p1"});
    EXPECT_EQ(fronts::liveFrontMemberIds(*store), std::vector<std::string>{"x"});
    EXPECT_EQ(other->nodeById("f")->properties.json().at("archived"), true);
}

TEST_F(MemberMutationsTest, TheCardCopyGoesFromTheServicesSystemAndNeedsAnAddress) {
    // "localEdits" is planted on the source to show that the copy carries the name over but not
    // this key.
    store->upsertNode(node("m", NodeType::Member, R"({"name":"M","localEdits":"name"})"));
    const systems::WillowAddress other = address(0x20);
    const StoreRef target = load(other);
    // Taken while home is active and used again after home is removed, which shows that the
    // address is resolved at each call.
    const auto service = notifier().memberService();
    const auto copied =
        tambrel::testing::runTask(copyMemberIntoSystemFromCard(service, "m", other));
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(target->nodeById(*copied)->properties.json().at("name"), "M");
    EXPECT_FALSE(target->nodeById(*copied)->properties.json().contains("localEdits"));
    EXPECT_EQ(labels(), std::vector<std::string>{"copy member"});

    // Without an active system the service's scope resolves no address: nothing is copied.
    registry().remove(home);
    // Counted in the target system, which already holds the first copy, so a second one would
    // raise the number.
    const size_t before = target->nodesOfType(NodeType::Member).size();
    EXPECT_FALSE(
        tambrel::testing::runTask(copyMemberIntoSystemFromCard(service, "m", other)).has_value());
    EXPECT_EQ(target->nodesOfType(NodeType::Member).size(), before);
}

}  // namespace
}  // namespace tambrel::members
