/*
 * Checks the store passes and the merge pieces against small JSON records. The fixture tests put
 * nodes into an in-memory store, run a pass and read the properties back; the remaining tests call
 * the functions directly on parsed values or nodes. Tables hold input and expected result side by
 * side. Some calls are repeated with swapped arguments or repaired input, to show that order or a
 * second run makes no difference.
 */
#include "graph/graph_normalizers.h"

#include <gtest/gtest.h>

#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "testing/fake_clock.h"

namespace tambrel::graph {
namespace {

using graph::testing::J;
using graph::testing::node;

// Each TEST_F gets a fresh instance, so no nodes carry over between tests. The members must keep
// this order, because clock is built from wall and store from clock.
class NormalizerTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock wall{1'700'000'000'000};
    HlcClock clock{"dev", wall};
    InMemoryGraphStore store{clock};
    // The id must exist in the store, as the result of findNode is dereferenced unchecked.
    const Json& props(const std::string& id) { return store.findNode(id)->properties.json(); }
};

// One row: the JSON text of a system node and the mode expected after the pass.
struct ModeCase {
    const char* props;
    const char* mode;  // nullptr: left alone
};

TEST_F(NormalizerTest, SystemModesTable) {
    const ModeCase cases[] = {
        {R"({"kind":"ppGen"})", "collectathon"},      {R"({"kind":"touhouGen"})", "collectathon"},
        {R"({"kind":"nothing"})", "authoring"},       {R"({})", "authoring"},
        {R"({"kind":"ppGen","mode":null})", nullptr},  // a null mode counts as present
        {R"({"mode":"authoring"})", nullptr},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        // Emptied for each row, so that the returned flag speaks for this row's node alone.
        store.clear();
        const std::string id = "s" + std::to_string(i++);
        // As loaded from a file: an upsert would drop the null value.
        store.putNodeOp(node(id, NodeType::System, c.props));
        const bool changed = normalizeSystemModes(store);
        // A row with nullptr expects no change to be reported, and its stored mode is not
        // compared.
        EXPECT_EQ(changed, c.mode != nullptr);
        if (c.mode != nullptr) {
            EXPECT_EQ(props(id)["mode"], c.mode);
        }
    }
    store.clear();
    // A numeric kind must throw, whereas the unknown text "nothing" in the table falls back to
    // "authoring".
    store.upsertNode(node("s", NodeType::System, R"({"kind":5})"));
    EXPECT_THROW((void)normalizeSystemModes(store), GraphTypeError);
}

// m1 covers lowercasing and the removal of pkId alone from localEdits, m2 an id that does not
// parse, m3 a missing tambrelId, m4 a long id, and sys a padded id whose localEdits is a list.
TEST_F(NormalizerTest, BackfillIdentityIds) {
    store.upsertNode(node("m1", NodeType::Member,
                          R"({"tambrelId":"t1","pkId":"ABCDE","localEdits":"name,pkId"})"));
    store.upsertNode(node("m2", NodeType::Member, R"({"tambrelId":"t2","pkId":"not valid!"})"));
    store.upsertNode(node("m3", NodeType::Member, R"({"name":"new"})"));
    store.upsertNode(node("m4", NodeType::Member,
                          R"({"tambrelId":"t4","pkId":"0123456789ABCDEF0123456789abcdef"})"));
    store.upsertNode(
        node("sys", NodeType::System, R"({"pkSystemId":" XYZAB ","localEdits":["pkSystemId"]})"));
    EXPECT_TRUE(backfillIdentityIds(store));
    EXPECT_EQ(props("m1")["pkId"], "abcde");
    EXPECT_EQ(props("m1")["localEdits"], "name");
    EXPECT_EQ(props("m2")["pkId"], "");
    // The new id differs on each run, so only its length is checked: 32 hex digits and 4 hyphens
    // make 36.
    EXPECT_EQ(props("m3")["tambrelId"].get<std::string>().size(), 36u);
    // The 32 digits are lowercased and grouped 8-4-4-4-12.
    EXPECT_EQ(props("m4")["pkId"], "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ(props("sys")["pkSystemId"], "xyzab");
    // The list held just the corrected key, and the rewrite leaves an empty text, not an empty
    // list.
    EXPECT_EQ(props("sys")["localEdits"], "");
    // The second run finds every id canonical; the equal version shows that the store was not
    // touched either.
    const uint64_t v = store.version();
    EXPECT_FALSE(backfillIdentityIds(store));
    EXPECT_EQ(store.version(), v);
}

// Empty parts are dropped from both the text and the list form. A number in place of the whole
// value gives no names, but a number inside a list throws.
TEST(LocalEditsTest, ParseTable) {
    const struct {
        const char* props;
        std::set<std::string> names;
    } cases[] = {
        {R"({"localEdits":",name,,color"})", {"name", "color"}},
        {R"({"localEdits":" name"})", {" name"}},  // parts are not trimmed
        {R"({"localEdits":["a","","b"]})", {"a", "b"}},
        {R"({"localEdits":""})", {}},
        {R"({"localEdits":5})", {}},
        {R"({})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        EXPECT_EQ(parseLocalEdits(J(c.props)), c.names);
    }
    EXPECT_THROW((void)parseLocalEdits(J(R"({"localEdits":["a",1]})")), GraphTypeError);
    // The capital B sorts before the small letters in text order.
    EXPECT_EQ(joinLocalEdits({"name", "color", "B"}), "B,color,name");
}

TEST(BlankValueTest, Table) {
    for (const char* blank : {"null", R"("")", R"("  \t")", "[]", "{}"}) {
        EXPECT_TRUE(isBlankValue(J(blank))) << blank;
    }
    // Zero and false are values, and containers count by size, not by what they hold.
    for (const char* filled : {"0", "false", R"(" x ")", "[null]", R"({"a":null})"}) {
        EXPECT_FALSE(isBlankValue(J(filled))) << filled;
    }
}

// Each pair is passed in both orders, since the choice must not depend on which node comes first.
TEST(DuplicateMemberTest, PickCanonicalPkMember) {
    const GraphNode canonical = node("member_pk_U", NodeType::Member, R"({"pkUuid":"U"})");
    const GraphNode other = node("member_0", NodeType::Member, R"({"pkUuid":"U"})");
    EXPECT_EQ(pickCanonicalPkMember(canonical, other).id, "member_pk_U");
    EXPECT_EQ(pickCanonicalPkMember(other, canonical).id, "member_pk_U");
    // Without a pkUuid neither node is canonical, so the smaller id decides.
    const GraphNode m2 = node("m_2", NodeType::Member);
    const GraphNode m1 = node("m_1", NodeType::Member);
    EXPECT_EQ(pickCanonicalPkMember(m2, m1).id, "m_1");
    EXPECT_EQ(pickCanonicalPkMember(m1, m2).id, "m_1");
}

// The three JSON texts are property maps; name only labels the row in failure output.
struct DuplicateCase {
    const char* name;
    const char* kept;
    const char* duplicate;
    const char* expected;
};

// In the first row the desc of two spaces is blank and takes "long", the filled name stays "A",
// and archived false with true gives false.
TEST(DuplicateMemberTest, MergeDuplicatePropsTable) {
    const DuplicateCase cases[] = {
        {"blank kept values take the duplicate's", R"({"name":"A","desc":"  ","archived":false})",
         R"({"name":"B","desc":"long","archived":true})",
         R"({"name":"A","desc":"long","archived":false})"},
        {"archived only when both are", R"({"archived":true})", R"({"archived":false})",
         R"({"archived":false})"},
        {"local edits are united and sorted", R"({"localEdits":"name"})",
         R"({"localEdits":"color,name"})", R"({"localEdits":"color,name"})"},
        {"mentions are appended without repeats", R"({"mentions":["a","b"]})",
         R"({"mentions":["b","c"]})", R"({"mentions":["a","b","c"]})"},
        {"maps fill blank keys", R"({"customFields":{"a":"","b":"kept"}})",
         R"({"customFields":{"a":"x","b":"dup","c":"new"}})",
         R"({"customFields":{"a":"x","b":"kept","c":"new"}})"},
        {"bookkeeping and ids are never taken", R"({})",
         R"({"tambrelId":"t","__hlc.name":"1-0-x","__vv":{},"fieldConflicts":{"a":{}},"pkFieldConflicts":{},"__tombstone":true})",
         R"({})"},
        {"blank duplicate values are skipped", R"({"desc":"d"})", R"({"desc":"","extra":null})",
         R"({"desc":"d"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are parsed and dumped again, so spacing in the table texts does not matter.
        EXPECT_EQ(mergeDuplicateProps(J(c.kept), J(c.duplicate)).dump(), J(c.expected).dump());
    }
}

TEST(CustomFrontConversionTest, BecomesAMemberOfKindCustomFront) {
    // memberIds is filled here so that the check for an empty list below proves it was cleared.
    const GraphNode cf =
        node("cf1", NodeType::CustomFront,
             R"({"name":"Tired","description":"d","colorHex":"#fff","memberIds":["a","b"]})");
    const GraphNode m = convertCustomFrontToMember(cf);
    EXPECT_EQ(m.id, "cf1");
    EXPECT_EQ(m.type, NodeType::Member);
    const Json& p = m.properties.json();
    EXPECT_EQ(p["kind"], "customFront");
    EXPECT_EQ(p["desc"], "d");
    EXPECT_EQ(p["color"], "#fff");
    EXPECT_EQ(p["description"], "");
    EXPECT_EQ(p["colorHex"], "");
    EXPECT_EQ(p["memberIds"], Json::array());
    EXPECT_EQ(p["leavesFront"], true);
    // An explicit false must survive, whereas cf1 has no leavesFront and gets true.
    const GraphNode keeps =
        convertCustomFrontToMember(node("cf2", NodeType::CustomFront, R"({"leavesFront":false})"));
    EXPECT_EQ(keeps.properties.at("leavesFront"), false);
}

TEST(TileRemapTest, RewritesMemberTilesOnly) {
    // One tile is rewritten and three pass through in place: an id not in the map, a bare text and
    // a numeric memberId.
    bool changed = false;
    const Json tiles =
        J(R"([{"memberId":"old","x":1},{"memberId":"other"},"note",{"memberId":3}])");
    const Json out = remapTileMemberIds(tiles, {{"old", "new"}}, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(out.dump(),
              R"([{"memberId":"new","x":1},{"memberId":"other"},"note",{"memberId":3}])");
    (void)remapTileMemberIds(tiles, {{"nobody", "x"}}, changed);
    // The flag was still true from the first call, so this also shows that the function resets it.
    EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace tambrel::graph
