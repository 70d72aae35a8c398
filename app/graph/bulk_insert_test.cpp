// InMemoryGraphStore::applyPrepared against applyNodeOp / applyEdgeOp of the same ops in turn:
// the same records in the same order, versions, tombstones, kind sets and adjacency.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/node_type.h"

namespace tambrel::graph {
namespace {

using testing::edge;
using testing::node;

using Op = std::variant<NodeOp, EdgeOp>;

Op n(const std::string& id, NodeType type, std::string_view props = "{}") {
    return NodeOp{node(id, type, props), std::nullopt};
}
Op e(const std::string& id, const std::string& from, const std::string& to,
     EdgeType type = EdgeType::HasMember, std::string_view props = "{}") {
    return EdgeOp{edge(id, from, to, type, props), std::nullopt};
}
constexpr std::string_view kDead = R"({"__tombstone":true})";

// Everything the store holds, as text.
std::vector<std::string> describe(const InMemoryGraphStore& s) {
    std::vector<std::string> out;
    std::set<std::string> ids;
    s.forEachNode([&](const GraphNode& x) {
        ids.insert(x.id);
        out.push_back("node " + x.id + " " + std::string(nodeTypeName(x.type)) + " " +
                      x.properties.json().dump() + " v" +
                      std::to_string(s.nodeVersion(x.id).value_or(0)) +
                      (s.isNodeTombstoned(x.id) ? " dead" : ""));
    });
    s.forEachEdge([&](const GraphEdge& x) {
        ids.insert(x.from);
        ids.insert(x.to);
        out.push_back("edge " + x.id + " " + x.from + ">" + x.to + " " +
                      std::string(edgeTypeName(x.type)) + " " + x.properties.json().dump() +
                      " v" + std::to_string(s.edgeVersion(x.id).value_or(0)));
    });
    for (const GraphEdge& x : s.liveEdges()) out.push_back("live " + x.id);
    for (const std::string& id : ids) {
        for (const std::string& x : s.outgoingEdgeIds(id)) out.push_back(id + " out " + x);
        for (const std::string& x : s.incomingEdgeIds(id)) out.push_back(id + " in " + x);
        for (const GraphEdge& x : s.liveEdgesFrom(id)) out.push_back(id + " live out " + x.id);
        for (const GraphEdge& x : s.liveEdgesTo(id)) out.push_back(id + " live in " + x.id);
    }
    for (NodeType type : {NodeType::System, NodeType::Member, NodeType::Tag}) {
        for (const std::string& id : s.nodeIdsOfType(type)) {
            out.push_back(std::string(nodeTypeName(type)) + " " + id);
        }
    }
    out.push_back("version " + std::to_string(s.version()));
    out.push_back(s.toString());
    return out;
}

void applyOneByOne(InMemoryGraphStore& s, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        if (const auto* x = std::get_if<NodeOp>(&op)) {
            s.applyNodeOp(*x);
        } else {
            s.applyEdgeOp(std::get<EdgeOp>(op));
        }
    }
}

void applyBulk(InMemoryGraphStore& s, const std::vector<Op>& ops) {
    std::vector<PreparedOp> prepared;
    for (const Op& op : ops) {
        if (const auto* x = std::get_if<NodeOp>(&op)) {
            prepared.push_back(PreparedOp::of(*x));
        } else {
            prepared.push_back(PreparedOp::of(std::get<EdgeOp>(op)));
        }
    }
    s.applyPrepared(prepared);
}

TEST(BulkInsert, GivesTheStoreOfTheOpsAppliedInTurn) {
    struct Case {
        const char* name;
        std::vector<Op> before;  // applied one by one first, on both stores
        std::vector<Op> ops;
    } cases[] = {
        {"nothing", {}, {}},
        {"nodes and edges", {},
         {n("sys", NodeType::System), n("m1", NodeType::Member), n("m2", NodeType::Member),
          e("h1", "sys", "m1"), e("h2", "sys", "m2")}},
        {"edges before their nodes", {},
         {e("h1", "sys", "m1"), e("h2", "m1", "m1"), n("m1", NodeType::Member),
          n("sys", NodeType::System)}},
        {"edges naming absent nodes", {},
         {n("m1", NodeType::Member), e("h1", "ghost", "m1"), e("h2", "m1", "nobody")}},
        {"a later record of an id wins in its first place", {},
         {n("m1", NodeType::Member, R"({"name":"A"})"), n("m2", NodeType::Member),
          n("m1", NodeType::Member, R"({"name":"B"})"), e("h1", "m1", "m2"),
          e("h1", "m1", "m2", EdgeType::HasMember, R"({"x":1})")}},
        {"a record changing its kind", {},
         {n("m1", NodeType::Member), n("m2", NodeType::Member), n("m1", NodeType::Tag),
          n("m1", NodeType::Member)}},
        {"tombstones", {},
         {n("sys", NodeType::System), n("m1", NodeType::Member), e("h1", "sys", "m1"),
          e("h2", "sys", "m1"), n("m1", NodeType::Member, kDead),
          e("h2", "sys", "m1", EdgeType::HasMember, kDead)}},
        {"a rewired edge", {},
         {n("a", NodeType::Member), n("b", NodeType::Member), n("c", NodeType::Member),
          e("x", "a", "b"), e("y", "a", "b"), e("x", "c", "a"), e("x", "c", "a")}},
        {"onto a store that holds records",
         {n("sys", NodeType::System), e("h1", "sys", "m1"), n("m9", NodeType::Member)},
         {n("m1", NodeType::Member), e("h1", "sys", "m9"), n("m9", NodeType::Tag, kDead),
          e("h3", "m9", "sys")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryGraphStore oneByOne;
        InMemoryGraphStore bulk;
        applyOneByOne(oneByOne, c.before);
        applyOneByOne(bulk, c.before);
        applyOneByOne(oneByOne, c.ops);
        applyBulk(bulk, c.ops);
        EXPECT_EQ(describe(bulk), describe(oneByOne));
    }
}

// Many ids, so that the id tables grow while the ops go in.
TEST(BulkInsert, LargeBatchesMatchTheOpsAppliedInTurn) {
    std::vector<Op> ops;
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "m" + std::to_string(i);
        if (i % 3 == 0) ops.push_back(e("h" + std::to_string(i), "sys", id));
        ops.push_back(n(id, i % 7 == 0 ? NodeType::Tag : NodeType::Member,
                        i % 11 == 0 ? kDead : "{}"));
        if (i % 5 == 0) ops.push_back(e("h" + std::to_string(i / 2), id, "m0"));
    }
    ops.push_back(n("sys", NodeType::System));
    InMemoryGraphStore oneByOne;
    InMemoryGraphStore bulk;
    applyOneByOne(oneByOne, ops);
    applyBulk(bulk, ops);
    EXPECT_EQ(describe(bulk), describe(oneByOne));
}

}  // namespace
}  // namespace tambrel::graph
