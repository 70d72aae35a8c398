#include "graph/graph_node.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "graph/front_event.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"

namespace tambrel::graph {
namespace {

using graph::testing::J;

TEST(GraphNodeTest, OnlyTheBooleanTrueTombstones) {
    const struct {
        const char* props;
        bool tombstoned;
    } cases[] = {
        {R"({"__tombstone":true})", true},  {R"({"__tombstone":"true"})", false},
        {R"({"__tombstone":1})", false},    {R"({"__tombstone":false})", false},
        {R"({"__tombstone":null})", false}, {R"({})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        EXPECT_EQ(isTombstonedProps(J(c.props)), c.tombstoned);
        EXPECT_EQ(GraphNode("n", NodeType::Member, J(c.props)).isTombstoned(), c.tombstoned);
        EXPECT_EQ(GraphEdge("e", "a", "b", EdgeType::HasMember, J(c.props)).isTombstoned(),
                  c.tombstoned);
    }
}

TEST(GraphNodeTest, UserFieldsAreEverythingButTheReservedKeys) {
    for (const char* key : {"name", "__hlcx", "_hlc.name", "__conflict", "__vvv", ""}) {
        EXPECT_TRUE(isUserField(key)) << key;
    }
    for (const char* key :
         {"__tombstone", "__vv", "__hlc.name", "__hlc.node", "__hlc.", "__conflict.name"}) {
        EXPECT_FALSE(isUserField(key)) << key;
    }
}

enum class Outcome { Ok, TypeError, ArgumentError };

struct FromJsonCase {
    const char* name;
    const char* json;
    Outcome outcome;
    size_t properties;
};

TEST(GraphNodeTest, FromJsonTable) {
    const FromJsonCase cases[] = {
        {"full", R"({"id":"m1","type":"member","properties":{"name":"A"}})", Outcome::Ok, 1},
        {"null properties", R"({"id":"m1","type":"member","properties":null})", Outcome::Ok, 0},
        {"missing properties", R"({"id":"m1","type":"member"})", Outcome::Ok, 0},
        {"list properties", R"({"id":"m1","type":"member","properties":[]})", Outcome::TypeError,
         0},
        {"capital M", R"({"id":"m1","type":"Member"})", Outcome::ArgumentError, 0},
        {"unknown type", R"({"id":"m1","type":"alter"})", Outcome::ArgumentError, 0},
        {"numeric id", R"({"id":1,"type":"member"})", Outcome::TypeError, 0},
        {"missing id", R"({"type":"member"})", Outcome::TypeError, 0},
        {"missing type", R"({"id":"m1"})", Outcome::TypeError, 0},
        {"not a map", R"([1])", Outcome::TypeError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.outcome) {
            case Outcome::Ok: {
                const GraphNode n = GraphNode::fromJson(J(c.json));
                EXPECT_EQ(n.id, "m1");
                EXPECT_EQ(n.type, NodeType::Member);
                EXPECT_EQ(n.properties.size(), c.properties);
                break;
            }
            case Outcome::TypeError:
                EXPECT_THROW((void)GraphNode::fromJson(J(c.json)), GraphTypeError);
                break;
            case Outcome::ArgumentError:
                EXPECT_THROW((void)GraphNode::fromJson(J(c.json)), ArgumentError);
                break;
        }
    }
}

TEST(GraphNodeTest, EdgeFromJsonRequiresTextEnds) {
    EXPECT_THROW((void)GraphEdge::fromJson(J(R"({"id":"e","from":"a","type":"hasMember"})")),
                 GraphTypeError);
    EXPECT_THROW((void)GraphEdge::fromJson(J(R"({"id":"e","from":"a","to":2,"type":"hasMember"})")),
                 GraphTypeError);
    EXPECT_THROW(
        (void)GraphEdge::fromJson(J(R"({"id":"e","from":"a","to":"b","type":"HasMember"})")),
        ArgumentError);
    const GraphEdge e =
        GraphEdge::fromJson(J(R"({"id":"e","from":"a","to":"b","type":"splitFrom"})"));
    EXPECT_EQ(e.type, EdgeType::SplitFrom);
    EXPECT_TRUE(e.properties.empty());
}

TEST(GraphNodeTest, ToJsonRoundTripKeepsKeyOrderAndValues) {
    const GraphNode n("m1", NodeType::PrivacyBucket,
                      J(R"({"z":1,"a":2.5,"big":9007199254740993})"));
    const Json json = n.toJson();
    EXPECT_EQ(
        json.dump(),
        R"({"id":"m1","type":"privacyBucket","properties":{"z":1,"a":2.5,"big":9007199254740993}})");
    const GraphNode back = GraphNode::fromJson(json);
    EXPECT_EQ(back, n);
    EXPECT_EQ(back.properties.json().dump(), n.properties.json().dump());

    const GraphEdge e("e1", "a", "b", EdgeType::InGroup, J(R"({"k":[1,"x"]})"));
    EXPECT_EQ(e.toJson().dump(),
              R"({"id":"e1","from":"a","to":"b","type":"inGroup","properties":{"k":[1,"x"]}})");
    const GraphEdge eb = GraphEdge::fromJson(e.toJson());
    EXPECT_EQ(eb.from, "a");
    EXPECT_EQ(eb.properties.json(), e.properties.json());
}

TEST(GraphNodeTest, EqualityIsByIdAndTypeForNodesAndByIdForEdges) {
    EXPECT_EQ(GraphNode("a", NodeType::Member, J(R"({"x":1})")),
              GraphNode("a", NodeType::Member, J(R"({"x":2})")));
    EXPECT_NE(GraphNode("a", NodeType::Member), GraphNode("a", NodeType::Tag));
    EXPECT_EQ(GraphEdge("e", "a", "b", EdgeType::HasMember),
              GraphEdge("e", "c", "d", EdgeType::ChildOf));
    EXPECT_NE(GraphEdge("e", "a", "b", EdgeType::HasMember),
              GraphEdge("f", "a", "b", EdgeType::HasMember));
}

TEST(GraphNodeTest, TextFormsAndKindOrder) {
    EXPECT_EQ(GraphNode("m1", NodeType::Member).toString(), "GraphNode(NodeType.member, m1)");
    EXPECT_EQ(GraphEdge("e", "s", "m", EdgeType::HasMember).toString(),
              "GraphEdge(EdgeType.hasMember, s \u2192 m)");
    EXPECT_EQ(static_cast<int>(NodeType::PrivacyBucket), 17);
    EXPECT_EQ(static_cast<int>(EdgeType::SplitFrom), 14);
    EXPECT_EQ(nodeTypeName(NodeType::AmpersandSwitchAtom), "ampersandSwitchAtom");
    for (size_t i = 0; i < kNodeTypeCount; ++i) {
        const auto t = static_cast<NodeType>(i);
        EXPECT_EQ(nodeTypeFromName(nodeTypeName(t)), t);
    }
    for (size_t i = 0; i < kEdgeTypeCount; ++i) {
        const auto t = static_cast<EdgeType>(i);
        EXPECT_EQ(edgeTypeFromName(edgeTypeName(t)), t);
    }
}

TEST(GraphNodeTest, WithDataSharesTheGivenMap) {
    const GraphNode n("m1", NodeType::Member);
    const PropertyMap props(J(R"({"a":1})"));
    const GraphNode m = n.withData(props);
    EXPECT_TRUE(m.properties.sameMap(props));
    EXPECT_EQ(m.id, "m1");
}

struct FrontEventNodeCase {
    const char* name;
    FrontEvent event;
    const char* expected;
};

TEST(FrontEventToNodeTest, Table) {
    using std::chrono::microseconds;
    FrontEvent one;
    one.id = "fe1";
    one.memberIds = {"m1"};
    one.start = instantFromEpochMs(1000);
    one.isLive = true;
    FrontEvent two = one;
    two.memberIds = {"m2", "m1"};
    two.end = instantFromEpochMs(2000);
    two.isLive = false;
    two.customStatus = "tired";
    two.customFrontId = "cf";
    two.sourceAtomIds = {"tb_atom_fe1"};
    FrontEvent beforeEpoch = one;
    beforeEpoch.start = Instant(microseconds(-1));
    FrontEvent noAtoms = one;
    noAtoms.sourceAtomIds = {};

    const FrontEventNodeCase cases[] = {
        {"one live member", one,
         R"({"memberIds":["m1"],"startTime":1000,"endTime":null,"isLive":true})"},
        {"co-front with everything", two,
         R"({"memberIds":["m2","m1"],"startTime":1000,"endTime":2000,"isLive":false,"isCoFront":true,"customStatus":"tired","customFrontId":"cf","sourceAtomIds":["tb_atom_fe1"]})"},
        {"one microsecond before the epoch", beforeEpoch,
         R"({"memberIds":["m1"],"startTime":-1,"endTime":null,"isLive":true})"},
        {"no source atoms", noAtoms,
         R"({"memberIds":["m1"],"startTime":1000,"endTime":null,"isLive":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphNode n = frontEventToNode(c.event);
        EXPECT_EQ(n.type, NodeType::FrontEvent);
        EXPECT_EQ(n.id, c.event.id);
        EXPECT_EQ(n.properties.json().dump(), J(c.expected).dump());
    }
}

}  // namespace
}  // namespace tambrel::graph
