// Front history travelling with a member into another system must survive the target's own
// derivation of front events from switch atoms.

#include <gtest/gtest.h>

#include <map>

#include "fronts/front_derivation.h"
#include "graph/front_event.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/member_copy.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::GraphNode;
using graph::NodeType;
using graph::testing::J;
using tambrel::testing::runTask;

// The start doubles as the revision, and a missing end is what makes the switch live: the endTime
// key is then left out, not set to null. So tb_2, started at 3,000,000 with no end, gets isLive
// true and no endTime.
GraphNode ownAtom(const std::string& id, int64_t start, std::optional<int64_t> end,
                  std::vector<std::string> members) {
    graph::SwitchAtom a;
    a.id = id;
    a.kind = graph::AtomKind::TambrelSwitch;
    a.provenance = graph::AtomProvenance::TambrelPhone;
    a.sourceId = id;
    a.sourceRev = start;
    a.payload = Json{{"memberIds", members}, {"startTime", start}, {"isLive", !end}};
    if (end) a.payload["endTime"] = *end;
    return a.toNode();
}

// Files the events by start time in a multimap, so two events with the same start both count and a
// duplicate shows up in size(). Tombstoned events are skipped, and an event without a start goes
// under -1, ahead of the real ones.
std::multimap<int64_t, std::vector<std::string>> eventsOf(const graph::InMemoryGraphStore& s) {
    std::multimap<int64_t, std::vector<std::string>> out;
    for (const GraphNode& n : s.nodesOfType(NodeType::FrontEvent)) {
        if (n.isTombstoned()) continue;
        const auto e = graph::frontEventFromNode(n);
        out.emplace(graph::intAt(n.properties.json(), "startTime").value_or(-1), e.memberIds);
    }
    return out;
}

void derive(const std::shared_ptr<graph::InMemoryGraphStore>& s) {
    runTask(fronts::rederiveFrontState(s, fronts::DerivationContext{10'000'000, "dev"}));
}

TEST(SwitchAtomCopyTest, CopiedHistorySurvivesTheTargetsDerivation) {
    auto source = std::make_shared<graph::InMemoryGraphStore>();
    auto target = std::make_shared<graph::InMemoryGraphStore>();
    source->upsertNode(GraphNode("m1", NodeType::Member, J(R"({"name":"Ana"})")));
    // The target knows the member under another id, so an id left untranslated would show as m1 in
    // the checks below.
    target->upsertNode(GraphNode("m_new", NodeType::Member, J(R"({"name":"Ana"})")));
    source->upsertNode(ownAtom("tb_1", 1'000'000, 2'000'000, {"m1"}));
    source->upsertNode(ownAtom("tb_2", 3'000'000, std::nullopt, {"m1"}));
    derive(source);
    // Without two derived events here the bundle would lack the history, and the checks on the
    // target would prove little.
    ASSERT_EQ(eventsOf(*source).size(), 2u);

    std::vector<GraphNode> bundle;
    for (const GraphNode& n : source->nodesOfType(NodeType::FrontEvent)) bundle.push_back(n);
    for (const GraphNode& n : source->nodesOfType(NodeType::TambrelSwitchAtom)) bundle.push_back(n);
    graph::rewriteFrontMemberIds(bundle, *target, true,
                                 std::map<std::string, std::string>{{"m1", "m_new"}});
    // The target derives its own events only after the copy; checks made before this call would
    // show the copy alone, not that it survives.
    derive(target);

    const auto events = eventsOf(*target);
    ASSERT_EQ(events.size(), 2u);  // the closed switch and the once live one, ended
    EXPECT_EQ(events.begin()->first, 1'000'000);
    EXPECT_EQ(events.begin()->second, std::vector<std::string>{"m_new"});
    for (const GraphNode& n : target->nodesOfType(NodeType::FrontEvent)) {
        const auto e = graph::frontEventFromNode(n);
        EXPECT_FALSE(e.isLive) << e.toString();
    }
    // The stored atom is checked as well as the events: tb_2 was live in the source, and its
    // liveness must end in the atom too.
    const Json payload = graph::valueOrNull(target->nodeById("tb_2")->properties.json(), "payload");
    EXPECT_EQ(payload["isLive"], false);
    EXPECT_EQ(payload["memberIds"], J(R"(["m_new"])"));
}

struct AtomCopyCase {
    const char* name;
    const char* payload;
    bool endLiveness;
    // No map and an empty map are separate inputs; the second case passes the empty one and
    // expects id a to stay.
    std::optional<std::map<std::string, std::string>> idMap;
    const char* expected;
};

TEST(SwitchAtomCopyTest, CopiesOneAtomWithItsMembersTranslated) {
    // In the first case a has an entry and becomes A in both the list and the single member field,
    // while x has none and stays.
    const std::vector<AtomCopyCase> cases = {
        {"mapped and unmapped ids", R"({"memberIds":["a","x"],"member":"a"})", false,
         std::map<std::string, std::string>{{"a", "A"}}, R"({"memberIds":["A","x"],"member":"A"})"},
        {"an empty map keeps everything", R"({"memberIds":["a"],"isLive":true})", false,
         std::map<std::string, std::string>{}, R"({"memberIds":["a"],"isLive":true})"},
        {"both live flags end", R"({"isLive":true,"live":true})", true, std::nullopt,
         R"({"isLive":false,"live":false})"},
    };
    for (const AtomCopyCase& k : cases) {
        // Each case needs its own store: all reuse the id sp_atom_1, and an atom already in the
        // target is kept, as the end of this test shows.
        graph::InMemoryGraphStore target;
        const GraphNode atom("sp_atom_1", NodeType::SpFrontAtom, Json{{"payload", J(k.payload)}});
        graph::copySwitchAtomInto(atom, target, k.endLiveness, k.idMap);
        const auto copied = target.nodeById("sp_atom_1");
        ASSERT_TRUE(copied) << k.name;
        EXPECT_EQ(graph::valueOrNull(copied->properties.json(), "payload"), J(k.expected))
            << k.name;
    }
    // An atom already held under the same id wins: the incoming empty payload must not replace the
    // one stored here.
    graph::InMemoryGraphStore target;
    target.upsertNode(
        GraphNode("sp_atom_1", NodeType::SpFrontAtom, J(R"({"payload":{"mine":1}})")));
    graph::copySwitchAtomInto(GraphNode("sp_atom_1", NodeType::SpFrontAtom, J(R"({"payload":{}})")),
                              target, false, std::nullopt);
    EXPECT_EQ(graph::valueOrNull(target.nodeById("sp_atom_1")->properties.json(), "payload"),
              J(R"({"mine":1})"));
}

}  // namespace
}  // namespace tambrel::pluralkit
