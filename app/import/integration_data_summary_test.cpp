#include "import/integration_data_summary.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "import/import_sources.h"

namespace tambrel::importing {
namespace {

using graph::NodeType;
using graph::testing::node;

// One store with atoms from PluralKit (API and export), Simply Plural and Ampersand.
class IntegrationDataSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        int n = 0;
        const auto field = [&](std::string_view props) {
            store.upsertNode(node("field_atom_" + std::to_string(++n), NodeType::FieldAtom, props));
        };
        // PluralKit: two atoms for one member, one export atom for another; a group; an atom
        // without target type (a member); an empty target and an atom of another target type.
        field(R"({"provenance":"pkApi","targetType":"member","targetNodeId":"m1"})");
        field(R"({"provenance":"pkApi","targetType":"member","targetNodeId":"m1"})");
        field(R"({"provenance":"pkExport","targetType":"member","targetNodeId":"m2"})");
        field(R"({"provenance":"pkApi","targetType":"group","targetNodeId":"g1"})");
        field(R"({"provenance":"pkApi","targetNodeId":"m3"})");
        field(R"({"provenance":"pkApi","targetType":"member","targetNodeId":""})");
        field(R"({"provenance":"pkApi","targetType":"system","targetNodeId":"s1"})");
        // Simply Plural: a tag and a custom front; an atom without provenance.
        field(R"({"provenance":"spExport","targetType":"tag","targetNodeId":"t1"})");
        field(R"({"provenance":"spApi","targetType":"customFront","targetNodeId":"cf1"})");
        field(R"({"targetType":"member","targetNodeId":"m9"})");
        // A custom front, a member record of the custom-front kind, whose values an older
        // import recorded as a member's: it counts as a custom front.
        store.upsertNode(node("cf2", NodeType::Member, R"({"name":"Blurry","kind":"customFront"})"));
        field(R"({"provenance":"spExport","targetType":"member","targetNodeId":"cf2"})");
        // Switch atoms count one by one, even for the same switch.
        store.upsertNode(node("pk_atom_1", NodeType::PkSwitchAtom, R"({"provenance":"pkApi"})"));
        store.upsertNode(node("pk_atom_2", NodeType::PkSwitchAtom, R"({"provenance":"pkApi"})"));
        store.upsertNode(node("sp_atom_1", NodeType::SpFrontAtom, R"({"provenance":"pkApi"})"));
        store.upsertNode(
            node("amp_atom_1", NodeType::AmpersandSwitchAtom, R"({"provenance":"ampersandExport"})"));
        // A deleted atom counts for nothing.
        store.upsertNode(node("pk_atom_gone", NodeType::PkSwitchAtom, R"({"provenance":"pkApi"})"));
        store.deleteNode("pk_atom_gone");
    }
    graph::InMemoryGraphStore store;
};

TEST_F(IntegrationDataSummaryTest, CountsDistinctTargetsAndEverySwitchAtomPerSource) {
    struct Case {
        IntegrationSource source;
        IntegrationDataCounts counts;
    };
    const Case cases[] = {
        // members, groups, tags, custom fronts, front events
        {IntegrationSource::PluralKit, {3, 1, 0, 0, 3}},
        {IntegrationSource::SimplyPlural, {0, 0, 1, 2, 0}},
        {IntegrationSource::Ampersand, {0, 0, 0, 0, 1}},
        {IntegrationSource::Tupperbox, {0, 0, 0, 0, 0}},
        // No provenance names at all.
        {IntegrationSource::TallowQuill, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countIntegrationData(store, sourceProvenanceNames(c.source)), c.counts)
            << integrationSourceText(c.source);
    }
    EXPECT_TRUE(countIntegrationData(store, sourceProvenanceNames(IntegrationSource::Octocon)).empty());
}

}  // namespace
}  // namespace tambrel::importing
