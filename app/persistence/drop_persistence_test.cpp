/*
 * Checks the parts of graph file handling that can be tested without building a whole file: entry
 * paths, payload text, the address key, the backfill verdict, and how load failures are
 * classified, printed and kept. Table tests name their row with a scoped trace, so a failing
 * expectation tells which case broke. Payload text is compared with the record's own JSON, and the
 * backfill verdict is computed two ways, over record lists and over a store, which must agree. The
 * tests share no state, so they can run in any order.
 */
#include "persistence/drop_persistence.h"

#include <gtest/gtest.h>

#include "drop/drop_errors.h"
#include "graph/graph_test_util.h"
#include "persistence/graph_index.h"
#include "persistence/graph_load_failure.h"
#include "willow/willow_test_util.h"

namespace tambrel::persistence {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using willow::testing::path_of;

// All nodes here have the id x, so only the kind can change the path. The four switch-atom kinds
// share one prefix, and the last three rows stand for the fallback that puts other kinds under n.
TEST(DropPathForNode, Table) {
    struct Case {
        NodeType type;
        willow::WillowPath path;
    } cases[] = {
        {NodeType::PkSwitchAtom, path_of({"a", "front", "x"})},
        {NodeType::SpFrontAtom, path_of({"a", "front", "x"})},
        {NodeType::TambrelSwitchAtom, path_of({"a", "front", "x"})},
        {NodeType::AmpersandSwitchAtom, path_of({"a", "front", "x"})},
        {NodeType::FieldAtom, path_of({"a", "field", "x"})},
        {NodeType::EdgeAtom, path_of({"a", "edge", "x"})},
        {NodeType::Member, path_of({"n", "x"})},
        {NodeType::FrontEvent, path_of({"n", "x"})},
        {NodeType::PrivacyBucket, path_of({"n", "x"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(graph::toText(c.type));
        EXPECT_EQ(dropPathForNode(node("x", c.type)), c.path);
    }
    // The edge's ends and type must leave no trace in the path: only the id e1 appears in it.
    EXPECT_EQ(dropPathForEdge(edge("e1", "a", "b", EdgeType::HasMember)), path_of({"e", "e1"}));
}

// The payload text is written without copying the properties, and must be exactly the compact
// JSON of the record's toJson().
TEST(PayloadText, EqualsTheRecordsJson) {
    const auto n = node(
        "m\"1", NodeType::Member,
        R"({"name":"Zoë \u2603","tags":[1,2.5,null,true],"__hlc.node":"x","nested":{"a":{}}})");
    EXPECT_EQ(nodePayloadText(n), toJsonText(n.toJson()));
    // Here the escapes fall in the id (a backslash) and in an end of the edge (a newline), which
    // are written apart from the properties.
    const auto e = edge("e\\1", "a", "b\n", EdgeType::FrontedBy, R"({"__tombstone":true})");
    EXPECT_EQ(edgePayloadText(e), toJsonText(e.toJson()));
}

// Each id is 32 equal bytes, so the key is 64 hex digits, a colon and 64 more, 129 characters in
// all. The byte 0x01 shows that a leading zero is kept.
TEST(AddressStateKey, NamespaceAndSubspaceHex) {
    willow::WillowAddress a;
    a.namespaceId = willow::testing::id_of(0xab);
    a.subspaceId = willow::testing::id_of(0x01);
    std::string ab;
    std::string one;
    for (int i = 0; i < 32; ++i) {
        ab += "ab";
        one += "01";
    }
    EXPECT_EQ(addressStateKey(a), ab + ":" + one);
}

TEST(BackfillVerdict, Table) {
    using Nodes = std::vector<graph::GraphNode>;
    using Edges = std::vector<graph::GraphEdge>;
    auto nodesOf = [](Nodes list) { return list; };
    auto edgesOf = [](Edges list) { return list; };
    const auto member = node("m1", NodeType::Member, R"({"name":"A"})");
    // This atom names m1 and one of its fields, which is enough to keep m1 from needing a
    // backfill. In the last row a later tombstone with the same id fa replaces it, leaving m1
    // without an atom, so the verdict turns true.
    const auto fieldAtom =
        node("fa", NodeType::FieldAtom,
             R"({"targetNodeId":"m1","field":"name","value":"A","deviceId":"d"})");
    const auto hasMember = edge("hm", "s", "m1", EdgeType::HasMember);
    // It matches the edge hm by type and both ends, not by the edge's id. The end s is in no row's
    // node list, so an end that is merely absent does not excuse an edge from needing an atom; a
    // tombstoned one does.
    const auto edgeAtom = node(
        "ea", NodeType::EdgeAtom,
        R"({"edgeType":"hasMember","fromNodeId":"s","toNodeId":"m1","present":true,"deviceId":"d"})");
    const auto deadMember = node("m2", NodeType::Member, R"({"__tombstone":true})");
    struct Case {
        const char* name;
        Nodes nodes;
        Edges edges;
        bool verdict;
    } cases[] = {
        {"nothing to backfill", nodesOf({member, fieldAtom}), {}, false},
        {"member without any atom", nodesOf({member}), {}, true},
        {"tombstoned member needs none", nodesOf({deadMember}), {}, false},
        {"tracked edge with its atom", nodesOf({member, fieldAtom, edgeAtom}), edgesOf({hasMember}),
         false},
        {"tracked edge without atom", nodesOf({member, fieldAtom}), edgesOf({hasMember}), true},
        {"edge to a tombstoned end", nodesOf({member, fieldAtom, deadMember}),
         edgesOf({edge("hm2", "s", "m2", EdgeType::HasMember)}), false},
        {"an end of another kind that is tombstoned",
         nodesOf({member, fieldAtom, node("j", NodeType::JournalEntry, R"({"__tombstone":true})")}),
         edgesOf({edge("hm3", "j", "m1", EdgeType::HasMember)}), false},
        {"a record that changes kind counts as its last kind",
         nodesOf({member, fieldAtom, node("m9", NodeType::Member, R"({"name":"Z"})"),
                  node("m9", NodeType::JournalEntry)}),
         {},
         false},
        {"untracked edge kind", nodesOf({member, fieldAtom}),
         edgesOf({edge("fb", "fe", "m1", EdgeType::FrontedBy)}), false},
        {"an atom that does not read",
         nodesOf({member, node("fa", NodeType::FieldAtom, "{}")}),
         {},
         true},
        {"the last record of an id counts",
         nodesOf({member, fieldAtom, node("fa", NodeType::FieldAtom, R"({"__tombstone":true})")}),
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers refer to the records inside the row, which outlives the call, and keep its
        // order, on which the result depends when an id occurs twice.
        std::vector<const graph::GraphNode*> nodes;
        for (const auto& n : c.nodes) nodes.push_back(&n);
        std::vector<const graph::GraphEdge*> edges;
        for (const auto& e : c.edges) edges.push_back(&e);
        EXPECT_EQ(computeLegacyAtomBackfillVerdict(edges, nodes), c.verdict);
        // The same records put into a store, in order: the store's verdict agrees.
        graph::InMemoryGraphStore store;
        // List order matters here too: m9 is first a member without an atom, then a journal entry.
        // If the first record stayed in force, the store would answer true where false is
        // expected.
        for (const auto& n : c.nodes) store.putNodeOp(n);
        for (const auto& e : c.edges) store.putEdgeOp(e);
        EXPECT_EQ(computeLegacyAtomBackfillVerdict(store), c.verdict) << "over the store";
    }
}

// Type alone does not settle the kind: a StateError is Foreign when its text tells of a mismatch
// but Unreadable for a buffer underflow, and a plain runtime_error is placed by the error name in
// its text. The thrown int checks that a value not derived from std::exception still gets an
// answer.
TEST(ClassifyGraphLoadError, Table) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        GraphLoadFailureKind kind;
    } cases[] = {
        {"header", std::make_exception_ptr(drop::DropHeaderException("x")),
         GraphLoadFailureKind::Malformed},
        {"format", std::make_exception_ptr(FormatError("x")), GraphLoadFailureKind::Malformed},
        {"unsupported", std::make_exception_ptr(drop::UnsupportedOperationError("x")),
         GraphLoadFailureKind::Malformed},
        {"namespace mismatch", std::make_exception_ptr(StateError("Drop namespace mismatch: a")),
         GraphLoadFailureKind::Foreign},
        {"subspace mismatch", std::make_exception_ptr(StateError("Drop subspace mismatch: a")),
         GraphLoadFailureKind::Foreign},
        {"underflow", std::make_exception_ptr(StateError("Buffer underflow at 9")),
         GraphLoadFailureKind::Unreadable},
        {"text names a header error",
         std::make_exception_ptr(std::runtime_error("wrapped DropHeaderException: x")),
         GraphLoadFailureKind::Malformed},
        {"text names a format exception",
         std::make_exception_ptr(std::runtime_error("FormatException: x")),
         GraphLoadFailureKind::Malformed},
        {"text names a namespace mismatch",
         std::make_exception_ptr(std::runtime_error("namespace mismatch")),
         GraphLoadFailureKind::Foreign},
        {"file system", std::make_exception_ptr(FileSystemError("gone", "/x", true)),
         GraphLoadFailureKind::Unreadable},
        {"argument", std::make_exception_ptr(ArgumentError("x")), GraphLoadFailureKind::Unreadable},
        {"not an exception", std::make_exception_ptr(42), GraphLoadFailureKind::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classifyGraphLoadError(c.error), c.kind);
    }
}

// The address is cut to its first eight characters, while one as short as ab is printed whole.
TEST(GraphLoadFailure, TextForms) {
    const GraphLoadFailure failure{GraphLoadFailureKind::Foreign, "0123456789abcdef", "boom", 1};
    EXPECT_EQ(failure.toString(), "GraphLoadFailure(foreign, 01234567, attempts=1): boom");
    EXPECT_EQ(GraphLoadFailure({GraphLoadFailureKind::Unreadable, "ab", "x", 3}).toString(),
              "GraphLoadFailure(unreadable, ab, attempts=3): x");
    EXPECT_EQ(toText(GraphLoadFailureKind::IdentityCollision),
              "GraphLoadFailureKind.identityCollision");
}

TEST(GraphLoadFailures, OnePerNamespaceAndQuietClears) {
    GraphLoadFailures failures;
    int notified = 0;
    failures.addListener([&] { ++notified; });
    failures.record({GraphLoadFailureKind::Unreadable, "aa", "1", 3});
    failures.record({GraphLoadFailureKind::Malformed, "bb", "2", 1});
    failures.record({GraphLoadFailureKind::Foreign, "aa", "3", 1});
    // The second record for aa replaced the first and went to the end, so bb now leads. The
    // assertion stops the test before the indexing below if the count is wrong.
    ASSERT_EQ(failures.failures().size(), 2u);
    EXPECT_EQ(failures.failures()[0].addressHex, "bb");
    EXPECT_EQ(failures.failures()[1].message, "3");
    EXPECT_EQ(notified, 3);
    failures.clear("cc");
    EXPECT_EQ(notified, 3) << "nothing to clear: no notification";
    failures.clear("aa");
    EXPECT_EQ(notified, 4);
    ASSERT_EQ(failures.failures().size(), 1u);
}

// Hex digits of either case are accepted, while an odd length or a character that is no hex digit
// gives no value instead of throwing.
TEST(TryHexToBytes, Table) {
    EXPECT_EQ(tryHexToBytes("00ff7A"), (std::vector<uint8_t>{0x00, 0xff, 0x7a}));
    EXPECT_EQ(tryHexToBytes(""), std::vector<uint8_t>{});
    EXPECT_FALSE(tryHexToBytes("abc").has_value());
    EXPECT_FALSE(tryHexToBytes("zz").has_value());
}

}  // namespace
}  // namespace tambrel::persistence
