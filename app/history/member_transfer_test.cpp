/*
 * Exercises the member copy from end to end against two loaded stores, with recorded file saves
 * and a real undo stack. The fixture fills a source and a target so that one member meets the
 * matching, dropping and keeping rules at once. Each test then runs the copy to completion and
 * inspects the target's node, edges and fronts, the list of saves and the undo stack.
 */
#include "history/member_transfer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "systems/member_service.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using graph::EdgeType;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

// System `a` is the source and `b` the target throughout. The stores are kept as shared
// references, so a test can still look into them after the registry has changed.
class CopyMemberTest : public HistoryFixture {
protected:
    void SetUp() override {
        // The base fixture comes first because the container and the history stack are used right
        // after it. The provider is read for its effect alone, hence the discarded result.
        HistoryFixture::SetUp();
        (void)container->read(historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
        source = load(a, storeWith(R"({"username":"Src","pkSystemId":"src1"})"));
        target = load(b, storeWith(R"({"username":"Dst"})"));
        // The mentions cover each path: a link without a system, one naming the source by "src1",
        // one to another system, one to an unknown member, a number and plain text.
        source->upsertNode(node("m1", NodeType::Member, R"({
            "name":"Ana","pronouns":"she","pkId":"abc","pkUuid":"u","archived":true,
            "localAvatarPath":"/a.png","tqAlterId":"q","isTemplate":true,
            "mentions":["tambrel:///members/m2","tambrel://src1/members/m2",
                        "tambrel://elsewhere/members/m2","tambrel:///members/nobody",5,"hello"]})"));
        // The blanks, the capitals and the lower-case counterpart "mb" in the target make the
        // match depend on trimming and lower-casing.
        source->upsertNode(node("m2", NodeType::Member, R"({"name":" Bo ","pronouns":"He"})"));
        source->upsertNode(node("t1", NodeType::Tag, R"({"label":"Core"})"));
        source->upsertEdge(edge("e1", "m1", "t1", EdgeType::TaggedWith));
        source->upsertEdge(edge("e2", "m1", "t1", EdgeType::PrimaryTag));
        source->upsertNode(node("fe1", NodeType::FrontEvent,
                                R"({"memberIds":["m1"],"startTime":1000,"endTime":2000})"));
        // Belongs to m2 alone, so it must not follow a copy of m1.
        source->upsertNode(node("fe2", NodeType::FrontEvent,
                                R"({"memberIds":["m2"],"startTime":5000,"endTime":6000})"));
        target->upsertNode(node("mb", NodeType::Member, R"({"name":"bo","pronouns":"he"})"));
        target->upsertNode(node("tb", NodeType::Tag, R"({"label":"core"})"));
    }
    void TearDown() override {
        // The archive work has to finish before the base fixture takes down what it uses.
        runTask(stack()->archiveSettled());
        HistoryFixture::TearDown();
    }

    std::optional<std::string> copy(const std::string& id, bool asTemplate = false) {
        return runTask(copyMemberToSystem(notifier().memberService(), id, a, b, asTemplate));
    }
    // Joins the member ids of every front event in the store, so comparing with a single id shows
    // both that the event was rewritten and that no other event came along.
    std::vector<std::string> frontMembersOf(const StoreRef& store) {
        std::vector<std::string> ids;
        for (const auto& n : store->nodesOfType(NodeType::FrontEvent)) {
            for (const auto& id : n.properties.at("memberIds"))
                ids.push_back(id.get<std::string>());
        }
        return ids;
    }

    WillowAddress a = address(0x10), b = address(0x20);
    StoreRef source, target;
};

TEST_F(CopyMemberTest, TheCopyIsANewMemberLinkedIntoTheTargetWithItsFrontHistory) {
    const auto copied = copy("m1");
    ASSERT_TRUE(copied.has_value());
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(copied->rfind("member_", 0), 0u);
    const auto member = target->nodeById(*copied);
    ASSERT_TRUE(member.has_value());
    const Json& p = member->properties.json();
    EXPECT_EQ(p.at("name"), "Ana");
    EXPECT_EQ(p.at("archived"), false);
    EXPECT_EQ(p.at("pkId"), "");
    EXPECT_EQ(p.at("localAvatarPath"), "");
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(p.at("tambrelId").get<std::string>().size(), 36u);
    EXPECT_FALSE(p.contains("pkUuid"));
    EXPECT_EQ(p.at("tqAlterId"), "q");  // kept without the template flag
    // The first two links both resolve to m2 and thus to "mb", and the duplicate is kept. The
    // foreign link, the unknown member and "hello" stay as they were; the number 5 is gone.
    EXPECT_EQ(p.at("mentions"), J(R"(["tambrel:///members/mb","tambrel:///members/mb",
                    "tambrel://elsewhere/members/m2","tambrel:///members/nobody","hello"])"));

    EXPECT_NE(target->findEdge("edge_hm_sys_" + *copied), nullptr);
    EXPECT_NE(target->findEdge("edge_tag_" + *copied + "_tb"), nullptr);
    EXPECT_NE(target->findEdge("edge_primary_tag_" + *copied + "_tb"), nullptr);
    EXPECT_EQ(frontMembersOf(target), std::vector<std::string>{*copied});
    EXPECT_TRUE(source->nodeById("m1").has_value());

    // One save, addressed to the target, shows that the source is not written to disk.
    ASSERT_EQ(files.saves.size(), 1u);
    EXPECT_EQ(files.saves[0].address, b);
    ASSERT_EQ(stack()->undoView().size(), 1u);
    EXPECT_EQ(stack()->undoView()[0]->label(), "copy member");
    (void)runTask(stack()->undo());
    EXPECT_FALSE(target->nodeById(*copied).has_value());
}

TEST_F(CopyMemberTest, ATemplateCopyIsNoTemplateAndCarriesNoAlterIdsOrFronts) {
    // m1 carries "isTemplate": true, so it passes the template check that m2 fails in the last
    // test.
    const auto copied = copy("m1", true);
    ASSERT_TRUE(copied.has_value());
    const Json& p = target->nodeById(*copied)->properties.json();
    EXPECT_EQ(p.at("isTemplate"), false);
    EXPECT_FALSE(p.contains("tqAlterId"));
    EXPECT_TRUE(frontMembersOf(target).empty());
}

// The copy is a fresh record in another system: no stamp of the source and nothing of the
// source's conflict review or pending write-back may follow it, while the member's own fields do.
TEST_F(CopyMemberTest, TheCopyCarriesNoStampsNorConflictOrLocalEditBookkeeping) {
    // Mixes the member's own fields with bookkeeping, so the test fails both when too much is
    // copied and when too much is dropped.
    source->upsertNode(node("m3", NodeType::Member, R"({
        "name":"Cy","desc":"kept","customFields":{"f1":"blue"},
        "fieldConflicts":{"name":{"PluralKit":"Cyan"}},"pkFieldConflicts":{"desc":"x"},
        "dismissedConflicts":{"name":{"PluralKit":"Cyan"}},"localEdits":"desc,name",
        "pending_writeback":true,"__origin":"import","__hlcNote":"x"})"));
    const auto copied = copy("m3");
    ASSERT_TRUE(copied.has_value());
    const Json& p = target->nodeById(*copied)->properties.json();
    const char* dropped[] = {"fieldConflicts", "pkFieldConflicts",  "dismissedConflicts",
                             "localEdits",     "pending_writeback", "__origin",
                             "__hlcNote"};
    for (const char* key : dropped) EXPECT_FALSE(p.contains(key)) << key;
    EXPECT_EQ(p.at("desc"), "kept");
    EXPECT_EQ(p.at("customFields"), J(R"({"f1":"blue"})"));
}

TEST_F(CopyMemberTest, NothingIsCopiedOrRecordedWithoutACopyableMember) {
    struct Case {
        const char* name;
        std::string id;
        bool asTemplate;
    };
    const Case cases[] = {
        {"no such member", "nobody", false},
        {"not a member", "t1", false},
        {"not a template", "m2", true},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(copy(c.id, c.asTemplate).has_value()) << c.name;
    }
    // m1 could be copied before this line, so the refusal below comes from the missing target
    // alone.
    registry().remove(b);
    EXPECT_FALSE(copy("m1").has_value()) << "target not loaded";
    // Checked once after all four attempts, so none of them may have left an undo entry or a save.
    EXPECT_TRUE(stack()->undoView().empty());
    EXPECT_TRUE(files.saves.empty());
}

}  // namespace
}  // namespace tambrel::history
