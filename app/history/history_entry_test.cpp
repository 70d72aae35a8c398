/*
 * Checks how history entries take their path and their archive form from graph nodes. The first
 * test walks a table with one row per node kind and compares the path built for it. The second
 * builds node writes with one side missing and reads back both the path and the JSON keys.
 */
#include "history/history_entry.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "graph/node_type.h"
#include "history/history_test_support.h"

namespace tambrel::history {
namespace {

using graph::NodeType;
using graph::testing::node;

TEST(NodeHistoryPath, EveryKindHasItsPlace) {
    struct Case {
        NodeType type;
        std::vector<std::string> path;
    } cases[] = {
        {NodeType::System, {"system"}},
        {NodeType::Member, {"members", "x"}},
        {NodeType::FrontEvent, {"front", "x"}},
        {NodeType::Tag, {"tags", "x"}},
        {NodeType::JournalEntry, {"journal", "x"}},
        {NodeType::CustomField, {"custom-fields", "x"}},
        {NodeType::CustomFront, {"custom-fronts", "x"}},
        {NodeType::Space, {"spaces", "x"}},
        {NodeType::SpaceMessage, {"space-messages", "x"}},
        {NodeType::PkSwitchAtom, {"atoms", "pk", "x"}},
        {NodeType::SpFrontAtom, {"atoms", "sp", "x"}},
        {NodeType::TambrelSwitchAtom, {"atoms", "tb", "x"}},
        {NodeType::AmpersandSwitchAtom, {"atoms", "amp", "x"}},
        {NodeType::FieldAtom, {"atoms", "field", "x"}},
        {NodeType::EdgeAtom, {"atoms", "edge", "x"}},
        {NodeType::SideSystem, {"side-systems", "x"}},
        {NodeType::Group, {"groups", "x"}},
        {NodeType::PrivacyBucket, {"privacy-buckets", "x"}},
    };
    // A kind that raises kNodeTypeCount without a new row here stops the build, so its path cannot
    // go untested.
    static_assert(std::size(cases) == graph::kNodeTypeCount);
    for (const auto& c : cases) {
        EXPECT_EQ(nodeHistoryPath(node("x", c.type)).segments, c.path)
            << graph::nodeTypeName(c.type);
    }
}

TEST(NodeWriteEntry, TheWrittenNodeNamesThePathAndAbsentNodesAreNotWritten) {
    const auto made = node("m1", NodeType::Member, R"({"name":"A"})");
    const NodeWriteHistoryEntry created(testing::address(0x10), std::nullopt, made, "Add", 5);
    // With no prior node the path has to come from the next one; the deletion below covers the
    // opposite side, and both must give the same path for m1.
    EXPECT_EQ(created.path(), (HistoryPath{{"members", "m1"}}));
    const Json json = created.toJson();
    EXPECT_FALSE(json.contains("priorNode"));
    EXPECT_EQ(json["nextNode"], made.toJson());
    EXPECT_EQ(json["kind"], "nodeWrite");

    const NodeWriteHistoryEntry deleted(testing::address(0x10), made, std::nullopt, "Delete", 5);
    EXPECT_EQ(deleted.path(), (HistoryPath{{"members", "m1"}}));
    EXPECT_FALSE(deleted.toJson().contains("nextNode"));
    // An entry with neither node has nothing to take a path from, so the constructor throws.
    EXPECT_THROW(NodeWriteHistoryEntry(testing::address(0x10), std::nullopt, std::nullopt, "", 0),
                 ArgumentError);
}

}  // namespace
}  // namespace tambrel::history
