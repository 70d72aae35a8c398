// The dormant-member rule as the deck reads it through dormantMemberIdsProvider, for the cases
// the fronting module's own table leaves out: a member inside two fusions.
#include <gtest/gtest.h>

#include "fronts/member_queries.h"
#include "graph/member_lineage.h"
#include "tags/tags_test_support.h"

namespace tambrel::tags {
namespace {

using namespace tambrel::tags::testing;
using Ids = std::vector<std::string>;

class DormantMembersTest : public TagsFixture {
protected:
    void fuse(const std::string& fusion, const std::string& part) {
        graph::LineageLink fused;
        fused.relation = graph::LineageRelation::FusedFrom;
        fused.from = fusion;
        fused.to = part;
        fused.active = true;
        storeA->upsertEdge(fused.toEdge());
    }
};

TEST_F(DormantMembersTest, APartOfTwoFusionsRestsWhileEitherIsActive) {
    member("part");
    member("F1", R"({"name":"F1","archived":true})");
    member("F2", R"({"name":"F2"})");
    fuse("F1", "part");
    fuse("F2", "part");
    EXPECT_EQ(runTask(container->future(fronts::dormantMemberIdsProvider)), Ids{"part"});

    // Archiving the second fusion too brings the part back to the deck.
    storeA->upsertNode(node("F2", NodeType::Member, R"({"name":"F2","archived":true})"));
    notifier().flushNow();
    EXPECT_EQ(runTask(container->future(fronts::dormantMemberIdsProvider)), Ids{});
}

}  // namespace
}  // namespace tambrel::tags
