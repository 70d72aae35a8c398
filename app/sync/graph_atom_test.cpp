/*
 * Pins down the exact text of atoms and the rules for turning nodes and edges into them and back.
 * Values are first checked for their canonical text, then stamps for the time they give, then
 * whole nodes and edges for the atoms they yield. The parsing tests go the other way and accept a
 * payload only if it is already in canonical form, and the last test joins both directions. Exact
 * text matters because payload digests are taken over these bytes and decide ties in the merge.
 */
#include "sync/graph_atom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tambrel::sync {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using Path = std::vector<std::string>;

struct TextCase {
    const char* name;
    Json value;
    const char* text;
};

class CanonicalText : public ::testing::TestWithParam<TextCase> {};

// The comparison is on whole strings, so spacing, key order and number format all count.
TEST_P(CanonicalText, IsExact) { EXPECT_EQ(canonicalValueText(GetParam().value), GetParam().text); }

// Starts from an object, so an empty list would give {} and not null. Keys are inserted in the
// order given, which lets a case hand them over unsorted.
Json mapOf(std::initializer_list<std::pair<std::string, Json>> entries) {
    Json m = Json::object();
    for (const auto& [k, v] : entries) m[k] = v;
    return m;
}

// Equal numbers must share one text whatever type holds them: 2.0 becomes 2 and -0.0 becomes 0.
// The integer -9007199254740993 lies just past the range a double holds exactly, so a detour
// through double would change it. Small fractions stay fixed down to 0.000001 and turn to an
// exponent at 1e-7. Control characters are escaped, but 0x7F and the bytes of non-ASCII characters
// stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalText,
    ::testing::Values(
        TextCase{"Null", Json(), "null"}, TextCase{"True", Json(true), "true"},
        TextCase{"KeysSorted", mapOf({{"b", 1}, {"a", 2}}), "{\"a\":2,\"b\":1}"},
        TextCase{"Nested", mapOf({{"z", mapOf({{"y", Json::array({3, 1})}, {"x", Json()}})}}),
                 "{\"z\":{\"x\":null,\"y\":[3,1]}}"},
        // U+1F600 is D83D DE00 in UTF-16 and sorts before U+FF61; by code point it is after.
        TextCase{"Utf16KeyOrder",
                 mapOf({{"\xEF\xBD\xA1", 2}, {"\xF0\x9F\x98\x80", 1}, {"\xEE\x80\x80", 3}}),
                 "{\"\xF0\x9F\x98\x80\":1,\"\xEE\x80\x80\":3,\"\xEF\xBD\xA1\":2}"},
        TextCase{"Fraction", Json(2.5), "2.5"}, TextCase{"IntegralDouble", Json(2.0), "2"},
        TextCase{"NegativeZero", Json(-0.0), "0"},
        TextCase{"LargeIntegralDouble", Json(1152921504606846976.0), "1152921504606846976"},
        TextCase{"HugeIntegralDouble", Json(1e21), "1000000000000000000000"},
        TextCase{"LargeInteger", Json(uint64_t{18446744073709551615u}), "18446744073709551615"},
        TextCase{"NegativeInteger", Json(int64_t{-9007199254740993}), "-9007199254740993"},
        TextCase{"Tenth", Json(0.1), "0.1"}, TextCase{"SmallFixed", Json(0.000001), "0.000001"},
        TextCase{"SmallExponent", Json(1e-7), "1e-7"},
        TextCase{"LongFraction", Json(123456.789), "123456.789"},
        TextCase{"Escapes", Json(std::string("q\"b\\n\n\t\x01\x7f\xC3\xA9")),
                 "\"q\\\"b\\\\n\\n\\t\\u0001\x7f\xC3\xA9\""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CanonicalText, RefusesValuesWithoutOne) {
    // JSON has no text for NaN, infinity or binary data, so these must throw rather than yield
    // some replacement that would be sealed as a real value.
    EXPECT_THROW((void)canonicalValueText(Json(std::nan(""))), ArgumentError);
    EXPECT_THROW((void)canonicalValueText(Json(std::numeric_limits<double>::infinity())),
                 ArgumentError);
    EXPECT_THROW((void)canonicalValueText(Json::binary({1, 2})), ArgumentError);
}

TEST(GraphAtoms, AtomTextsAndTimestamps) {
    const auto atom = atomFromStamp({"n", "m1", "name"}, Json("kf-1jk-dev"), Json("Ann"));
    ASSERT_TRUE(atom);
    // The text keeps the stamp as written, with its counter 1jk; the cap applies only to the time
    // worked out from it.
    EXPECT_EQ(canonicalTextOf(*atom), "{\"t\":\"kf-1jk-dev\",\"v\":\"Ann\"}");
    // 1jk is 2000 in base 36: the counter is capped at 999.
    EXPECT_EQ(atom->timeMicros(), 36 * 1000 * 20 + 15 * 1000 + 999);
    // A missing value leaves the v key out entirely and is not written as null.
    EXPECT_EQ(canonicalTextOf(*atomFromStamp({"n", "m1"}, Json("1-0-d"), std::nullopt)),
              "{\"t\":\"1-0-d\"}");
    // A bad stamp gives an empty result and no exception, whether it is malformed text or not a
    // string at all.
    EXPECT_FALSE(atomFromStamp({"n", "m1"}, Json("not a stamp"), std::nullopt));
    EXPECT_FALSE(atomFromStamp({"n", "m1"}, Json(5), std::nullopt));
}

// Turns each atom into a line such as /n/m1/name {"t":"5-0-d","v":"A"}, so one comparison covers
// paths, texts, the number of atoms and their order.
std::vector<std::string> describe(const std::vector<GraphAtom>& atoms) {
    std::vector<std::string> out;
    for (const GraphAtom& a : atoms) {
        std::string path;
        for (const auto& c : a.path()) path += "/" + c;
        out.push_back(path + " " + std::string(canonicalTextOf(a)));
    }
    return out;
}

struct NodeCase {
    const char* name;
    const char* properties;
    std::vector<std::string> atoms;
};

class NodeAtoms : public ::testing::TestWithParam<NodeCase> {};

TEST_P(NodeAtoms, FollowTheStamps) {
    // The node is m1 of kind Member in each case, which is why the expected type atoms say
    // "member" although the properties never do.
    const GraphNode node("m1", NodeType::Member, parseJson(GetParam().properties));
    EXPECT_EQ(describe(nodeAtoms(node)), GetParam().atoms);
}

// Without a type stamp the type takes the earliest field stamp: 7 and 3 give 3, and the node's 9
// is ignored. A field without a stamp takes the node's. A stamped null is a removal, while an
// unstamped null and the bookkeeping keys yield nothing. On a tombstoned node deleted at 5, the
// field at 4 is left out, the one at 6 stays and no type atom is made; without a deletion stamp
// the marker uses the node's.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeAtoms,
    ::testing::Values(
        NodeCase{"Live",
                 R"({"name":"A","__hlc.name":"5-0-d","__hlc.__type":"2-0-d","__hlc.node":"5-0-d"})",
                 {"/n/m1/__type {\"t\":\"2-0-d\",\"v\":\"member\"}",
                  "/n/m1/name {\"t\":\"5-0-d\",\"v\":\"A\"}"}},
        NodeCase{"TypeFromEarliestField",
                 R"({"a":1,"__hlc.a":"7-0-d","b":2,"__hlc.b":"3-0-d","__hlc.node":"9-0-d"})",
                 {"/n/m1/__type {\"t\":\"3-0-d\",\"v\":\"member\"}",
                  "/n/m1/a {\"t\":\"7-0-d\",\"v\":1}", "/n/m1/b {\"t\":\"3-0-d\",\"v\":2}"}},
        NodeCase{"FieldWithoutStampTakesTheNodeStamp",
                 R"({"a":1,"__hlc.__type":"1-0-d","__hlc.node":"4-0-d"})",
                 {"/n/m1/__type {\"t\":\"1-0-d\",\"v\":\"member\"}",
                  "/n/m1/a {\"t\":\"4-0-d\",\"v\":1}"}},
        NodeCase{
            "RemovedAndNullFields",
            R"({"gone":null,"__hlc.gone":"6-0-d","none":null,"__hlc.__type":"1-0-d","__vv":{},"__conflict.x":[]})",
            {"/n/m1/__type {\"t\":\"1-0-d\",\"v\":\"member\"}", "/n/m1/gone {\"t\":\"6-0-d\"}"}},
        NodeCase{
            "TombstonedWithDeletedStamp",
            R"({"__tombstone":true,"__hlc.__deleted":"5-0-d","__hlc.node":"9-0-d","a":1,"__hlc.a":"4-0-d","b":2,"__hlc.b":"6-0-d"})",
            {"/n/m1 {\"t\":\"5-0-d\"}", "/n/m1/b {\"t\":\"6-0-d\",\"v\":2}"}},
        NodeCase{"TombstonedWithoutDeletedStamp",
                 R"({"__tombstone":true,"__hlc.node":"8-0-d"})",
                 {"/n/m1 {\"t\":\"8-0-d\"}"}},
        NodeCase{"UnparseableFieldStampIsSkipped",
                 R"({"a":1,"__hlc.a":"bad","__hlc.__type":"1-0-d"})",
                 {"/n/m1/__type {\"t\":\"1-0-d\",\"v\":\"member\"}"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GraphAtoms, EdgesCarryTheirEndsOnly) {
    const GraphEdge plain("e1", "a", "b", EdgeType::HasMember,
                          parseJson(R"({"__hlc.edge":"3-0-d"})"));
    const GraphEdge extra("e1", "a", "b", EdgeType::HasMember,
                          parseJson(R"({"__hlc.edge":"3-0-d","note":"x","__hlc.note":"3-0-d"})"));
    ASSERT_TRUE(edgeAtom(plain));
    EXPECT_EQ(canonicalTextOf(*edgeAtom(plain)),
              "{\"t\":\"3-0-d\",\"v\":{\"from\":\"a\",\"to\":\"b\",\"type\":\"hasMember\"}}");
    // The note and its stamp stay out of the atom, so an edge with extra properties counts as the
    // same change as one without.
    EXPECT_EQ(edgeAtom(plain)->changeKey(), edgeAtom(extra)->changeKey());
    const GraphEdge gone("e1", "a", "b", EdgeType::HasMember,
                         parseJson(R"({"__hlc.edge":"4-0-d","__tombstone":true})"));
    // A deleted edge sends its stamp alone, without the ends it still holds.
    EXPECT_EQ(canonicalTextOf(*edgeAtom(gone)), "{\"t\":\"4-0-d\"}");
    // Without an edge stamp there is no time to give the atom, so the edge yields none.
    EXPECT_FALSE(edgeAtom(GraphEdge("e2", "a", "b", EdgeType::HasMember, Json::object())));
}

// accepted is the verdict for this payload at this path: the same text can be right for a field
// and wrong for a marker.
struct PayloadCase {
    const char* name;
    Path path;
    const char* payload;
    bool accepted;
};

class FetchedPayloads : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(FetchedPayloads, AreAtomsOnlyWhenCanonicalAndWellShaped) {
    const PayloadCase& c = GetParam();
    const std::string text = c.payload;
    const auto atom = parseTypedValue(c.path, base::as_bytes(text));
    EXPECT_EQ(atom.has_value(), c.accepted);
    if (atom) {
        // An accepted payload must come out again byte for byte, so no second spelling of an atom,
        // with a digest of its own, can get in.
        EXPECT_EQ(canonicalTextOf(*atom), text);
    }
}

// Many refused payloads are valid JSON in another spelling: 2.0 for 2, a space after a colon, v
// before t, or unsorted keys inside the value. A null value is refused because a removal is
// written by leaving v out. In BadUtf8 the byte C3 opens a two-byte character, but 28 cannot
// continue it. An edge value may hold its two ends and its type and nothing else.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchedPayloads,
    ::testing::Values(
        PayloadCase{"Field", {"n", "m", "name"}, R"({"t":"1-0-d","v":"A"})", true},
        PayloadCase{"RemovedField", {"n", "m", "name"}, R"({"t":"1-0-d"})", true},
        PayloadCase{"Marker", {"n", "m"}, R"({"t":"1-0-d"})", true},
        PayloadCase{"MarkerWithValue", {"n", "m"}, R"({"t":"1-0-d","v":1})", false},
        PayloadCase{"Type", {"n", "m", "__type"}, R"({"t":"1-0-d","v":"frontEvent"})", true},
        PayloadCase{"UnknownType", {"n", "m", "__type"}, R"({"t":"1-0-d","v":"planet"})", false},
        PayloadCase{"BookkeepingField", {"n", "m", "__vv"}, R"({"t":"1-0-d","v":{}})", false},
        PayloadCase{"Edge",
                    {"e", "x"},
                    R"({"t":"1-0-d","v":{"from":"a","to":"b","type":"frontedBy"}})",
                    true},
        PayloadCase{"EdgeExtraKey",
                    {"e", "x"},
                    R"({"t":"1-0-d","v":{"a":1,"from":"a","to":"b","type":"frontedBy"}})",
                    false},
        PayloadCase{"ValueBeforeStamp", {"n", "m", "name"}, R"({"v":"A","t":"1-0-d"})", false},
        PayloadCase{"NullValue", {"n", "m", "name"}, R"({"t":"1-0-d","v":null})", false},
        PayloadCase{"Spaces", {"n", "m", "name"}, R"({"t": "1-0-d","v":"A"})", false},
        PayloadCase{"ExtraKey", {"n", "m", "name"}, R"({"t":"1-0-d","v":"A","x":1})", false},
        PayloadCase{"BadStamp", {"n", "m", "name"}, R"({"t":"yesterday","v":"A"})", false},
        PayloadCase{
            "UnsortedValueKeys", {"n", "m", "f"}, R"({"t":"1-0-d","v":{"b":1,"a":2}})", false},
        PayloadCase{"IntegralAsFraction", {"n", "m", "f"}, R"({"t":"1-0-d","v":2.0})", false},
        PayloadCase{"BadUtf8", {"n", "m", "f"}, "{\"t\":\"1-0-d\",\"v\":\"\xC3\x28\"}", false},
        PayloadCase{"NotJson", {"n", "m", "f"}, "{\"t\":", false},
        PayloadCase{"WrongRoot", {"x", "m"}, R"({"t":"1-0-d"})", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GraphAtoms, ProjectedAtomsReadBack) {
    // The keys of w are given as b then a, so this only reads back if the payload was written with
    // them sorted. The name adds a non-ASCII letter and the list a fraction.
    const GraphNode node("m1", NodeType::Member,
                         parseJson(R"({"name":"Ä","__hlc.name":"5-0-d","__hlc.__type":"2-0-d",)"
                                   R"("w":{"b":[1.5,2],"a":"x"},"__hlc.w":"6-1-d"})"));
    for (const GraphAtom& atom : nodeAtoms(node)) {
        const auto back = parseTypedValue(atom.path(), atomPayloadBytes(atom));
        ASSERT_TRUE(back) << canonicalTextOf(atom);
        // Compares change keys, so each atom must come back as the same change and not merely
        // parse.
        EXPECT_EQ(back->changeKey(), atom.changeKey());
    }
}

}  // namespace
}  // namespace tambrel::sync
