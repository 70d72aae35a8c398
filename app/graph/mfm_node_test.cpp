/*
 * Checks the text form, equality and hash of MfmNode with two tables of small trees. Three helpers
 * build nodes with neither attributes nor children, with attributes alone, or with children alone;
 * rows that need both write the node out. The equality table also drives the hash check: rows
 * marked equal must hash alike.
 */
#include "graph/mfm_node.h"

#include <gtest/gtest.h>

#include <functional>

namespace tambrel::graph {
namespace {

// Both parts are absent, not empty, which equality and the text form keep apart.
MfmNode leaf(std::string type) { return MfmNode{std::move(type), std::nullopt, std::nullopt}; }

// An empty props argument still gives a present map, which the row with no map against an empty
// one depends on.
MfmNode withProps(std::string type, Json::object_t props) {
    return MfmNode{std::move(type), std::move(props), std::nullopt};
}

MfmNode withChildren(std::string type, std::vector<MfmNode> children) {
    return MfmNode{std::move(type), std::nullopt, std::move(children)};
}

TEST(MfmNodeTest, TextFormTable) {
    struct Case {
        const char* name;
        MfmNode node;
        // The full text must match, spaces included. In these literals "\\n" is a backslash and an
        // n, while "\n" in the input is a real line break.
        const char* expected;
    };
    const Case cases[] = {
        {"no map and no list write nothing in their places", leaf("text"),
         "text (props: , children: )"},
        {"an empty map and an empty list", MfmNode{"fn", Json::object_t{}, std::vector<MfmNode>{}},
         "fn (props: (), children: [])"},
        {"entries in their order, values in their text forms",
         withProps("fn", {{"name", "spin"}, {"speed", 1.5}, {"x", true}, {"y", nullptr}}),
         "fn (props: (MapEntry(name: spin), MapEntry(speed: 1.5), MapEntry(x: true), "
         "MapEntry(y: null)), children: )"},
        {"a line break in an attribute value is written as backslash n",
         withProps("text", {{"text", "one\ntwo\n"}}),
         "text (props: (MapEntry(text: one\\ntwo\\n)), children: )"},
        {"children in order, each in its own text form",
         withChildren("bold", {withProps("text", {{"text", "hi"}}), leaf("hashtag")}),
         "bold (props: , children: [text (props: (MapEntry(text: hi)), children: ), "
         "hashtag (props: , children: )])"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every failing row.
    for (const auto& c : cases) EXPECT_EQ(c.node.toString(), c.expected) << c.name;
}

TEST(MfmNodeTest, EqualityTable) {
    struct Case {
        const char* name;
        MfmNode a;
        MfmNode b;
        bool equal;
    };
    const Case cases[] = {
        {"same type, no map, no list", leaf("text"), leaf("text"), true},
        {"another type", leaf("text"), leaf("bold"), false},
        {"equal maps and children deep",
         MfmNode{"fn", Json::object_t{{"args", {{"x", "1"}}}}, std::vector<MfmNode>{leaf("text")}},
         MfmNode{"fn", Json::object_t{{"args", {{"x", "1"}}}}, std::vector<MfmNode>{leaf("text")}},
         true},
        {"no map against an empty map", leaf("text"), withProps("text", {}), false},
        {"no list against an empty list", leaf("text"), withChildren("text", {}), false},
        {"numbers by value", withProps("fn", {{"n", 1}, {"z", 0.0}}),
         withProps("fn", {{"n", 1.0}, {"z", -0.0}}), true},
        {"a text is not a number", withProps("fn", {{"n", "1"}}), withProps("fn", {{"n", 1}}),
         false},
        {"the same entries in another order", withProps("fn", {{"a", 1}, {"b", 2}}),
         withProps("fn", {{"b", 2}, {"a", 1}}), false},
        {"a nested value differs", withProps("fn", {{"a", {1, 2}}}),
         withProps("fn", {{"a", {1, 3}}}), false},
        {"a grandchild differs", withChildren("bold", {withChildren("italic", {leaf("text")})}),
         withChildren("bold", {withChildren("italic", {leaf("emoji")})}), false},
        {"children in another order", withChildren("bold", {leaf("a"), leaf("b")}),
         withChildren("bold", {leaf("b"), leaf("a")}), false},
    };
    const std::hash<MfmNode> hash;
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        // The reversed call catches a comparison that depends on the side, as with 1 against 1.0,
        // where just one operand is a float.
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
        if (c.equal) {
            // Unequal nodes are not checked, since they may share a hash: {"a":[1,2]} and
            // {"a":[1,3]} do, because values are not hashed.
            EXPECT_EQ(hash(c.a), hash(c.b)) << c.name;
        }
    }
}

}  // namespace
}  // namespace tambrel::graph
