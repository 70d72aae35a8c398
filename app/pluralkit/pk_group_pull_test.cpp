/*
 * Checks the group pull at two levels. PkGroupWriteTest calls writePkGroups on a bare in-memory
 * store with groups parsed from JSON, and looks at the nodes, edges and versions that result.
 * PkGroupPullTest runs applyPkGroups in a container wired to a fake PluralKit server, and also
 * watches the requests sent and the saves made. Store versions and save counts taken before a call
 * are how the tests show that nothing was written.
 */
#include "pluralkit/pk_group_pull.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "history/history_test_support.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_errors.h"
#include "systems/member_service.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::testing::edge;
using graph::testing::J;
using graph::testing::node;
using graph::testing::textProp;
using tambrel::testing::runTask;

// Sorted, so that the expected lists do not depend on the order in which the store returns edges.
std::vector<std::string> edgeIdsTo(const graph::InMemoryGraphStore& store, const std::string& to,
                                   EdgeType type) {
    std::vector<std::string> ids;
    for (const auto& e : store.liveEdgesTo(to, type)) ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Goes through PkGroup::fromJson, so a key left out of the JSON reaches writePkGroups as the
// parser delivers it. The absent member list case depends on that.
std::vector<PkGroup> groups(std::string_view json) {
    std::vector<PkGroup> out;
    for (const Json& g : J(json)) out.push_back(PkGroup::fromJson(g));
    return out;
}

// One system: two linked members, a group already linked to PluralKit "ggggg" with a local
// member, and its mirror tag placed by the user.
class PkGroupWriteTest : public ::testing::Test {
protected:
    // Ana can be matched by short id only and Bo by short id or UUID. Cy has neither, so a
    // received list can never name Cy, and Cy's two edges survive only where memberships are left
    // alone.
    void SetUp() override {
        store.upsertNode(node("ana", NodeType::Member, R"({"name":"Ana","pkId":"abcde"})"));
        store.upsertNode(node(
            "bo", NodeType::Member,
            R"({"name":"Bo","pkId":"bbbbb","pkUuid":"0f0f0f0f-0000-4000-8000-00000000000b"})"));
        store.upsertNode(node("cy", NodeType::Member, R"({"name":"Cy"})"));
        store.upsertNode(node("group_local", NodeType::Group,
                              R"({"name":"Old","pkId":"ggggg","tambrelId":"t-1","note":"mine"})"));
        store.upsertEdge(edge("edge_ig_cy_group_local", "cy", "group_local", EdgeType::InGroup));
        store.upsertNode(node("tag_group_pk_ggggg", NodeType::Tag,
                              R"({"label":"Old","order":7,"parentId":"tag_x","note":"kept"})"));
        store.upsertEdge(edge("edge_tag_cy_tag_group_pk_ggggg", "cy", "tag_group_pk_ggggg",
                              EdgeType::TaggedWith));
    }
    graph::InMemoryGraphStore store;
};

TEST_F(PkGroupWriteTest, AnExistingGroupKeepsItsIdentityAndGetsPluralKitsFieldsAndMembers) {
    // "ABCDE" is lowered to "abcde" and finds Ana, the upper-case UUID finds Bo, and "zzzzz" finds
    // nobody. The group is matched by "ggggg" and so keeps the node id group_local.
    const int written = writePkGroups(store, groups(R"([
        {"id":"ggggg","uuid":"u-g","name":"Choir","display_name":"The Choir","color":"ff0000",
         "privacy":{"visibility":"private"},
         "members":["ABCDE","0F0F0F0F-0000-4000-8000-00000000000B","zzzzz"]}])"),
                                      true);
    // Counts groups, not members: one group was received, with three entries in its list.
    EXPECT_EQ(written, 1);
    const auto group = store.nodeById("group_local");
    ASSERT_TRUE(group);
    // These two values come from the stored node and are not in the received JSON, so they show
    // that the update starts from the existing properties.
    EXPECT_EQ(textProp(*group, "tambrelId"), "t-1");
    EXPECT_EQ(textProp(*group, "note"), "mine");
    EXPECT_EQ(textProp(*group, "name"), "Choir");
    EXPECT_EQ(textProp(*group, "displayName"), "The Choir");
    // The JSON has no description, which is stored as an empty string.
    EXPECT_EQ(textProp(*group, "desc"), "");
    EXPECT_EQ(textProp(*group, "color"), "#ff0000");
    EXPECT_EQ(textProp(*group, "pkUuid"), "u-g");
    EXPECT_EQ(group->properties.json()["pkPrivacy"], J(R"({"visibility":"private"})"));
    // Short id and UUID match in any case; the unknown entry is dropped; Cy is no longer listed.
    EXPECT_EQ(edgeIdsTo(store, "group_local", EdgeType::InGroup),
              (std::vector<std::string>{"edge_ig_ana_group_local", "edge_ig_bo_group_local"}));

    const auto tag = store.nodeById("tag_group_pk_ggggg");
    ASSERT_TRUE(tag);
    EXPECT_EQ(textProp(*tag, "label"), "Choir");
    // The user's order of 7 is kept, but the parent "tag_x" is reset to null, which makes the
    // mirror a root tag again.
    EXPECT_EQ(tag->properties.json()["order"], 7);
    EXPECT_TRUE(tag->properties.json()["parentId"].is_null());
    EXPECT_EQ(textProp(*tag, "note"), "kept");
    EXPECT_EQ(textProp(*tag, "importSource"), "pluralkit");
    EXPECT_EQ(textProp(*tag, "linkedGroupId"), "group_local");
    EXPECT_EQ(edgeIdsTo(store, "tag_group_pk_ggggg", EdgeType::TaggedWith),
              (std::vector<std::string>{"edge_tag_ana_tag_group_pk_ggggg",
                                        "edge_tag_bo_tag_group_pk_ggggg"}));
}

TEST_F(PkGroupWriteTest, AListedMemberListReplacesMembershipAndAnAbsentOneKeepsIt) {
    struct Case {
        const char* name;
        const char* groups;
        std::vector<std::string> left;
    } cases[] = {
        {"empty list", R"([{"id":"ggggg","name":"G","members":[]}])", {}},
        {"absent list", R"([{"id":"ggggg","name":"G"}])", {"edge_ig_cy_group_local"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already run this once; running it again puts back what the previous case
        // changed. After the empty list Cy's edges are gone, and the absent list case needs them
        // in place.
        SetUp();
        (void)writePkGroups(store, groups(c.groups), true);
        EXPECT_EQ(edgeIdsTo(store, "group_local", EdgeType::InGroup), c.left);
        // The mirror tag must follow the group: no edges after the empty list, and Cy's one edge
        // after the absent one.
        EXPECT_EQ(edgeIdsTo(store, "tag_group_pk_ggggg", EdgeType::TaggedWith).size(),
                  c.left.size());
    }
}

TEST_F(PkGroupWriteTest, WithTheSettingOffNoMirrorTagIsWrittenOrChanged) {
    // Read before the write, so that even a rewrite of the tag with other properties would show as
    // a new version.
    const uint64_t tagVersion = *store.nodeVersion("tag_group_pk_ggggg");
    (void)writePkGroups(store, groups(R"([
        {"id":"ggggg","name":"G","members":["abcde"]},
        {"id":"nnnnn","name":"New","members":["abcde"]}])"),
                        false);
    EXPECT_EQ(*store.nodeVersion("tag_group_pk_ggggg"), tagVersion);
    EXPECT_FALSE(store.findNode("tag_group_pk_nnnnn"));
    // Ana is now listed in the group, yet the tag still holds Cy alone: with the setting off,
    // group and tag may differ.
    EXPECT_EQ(edgeIdsTo(store, "tag_group_pk_ggggg", EdgeType::TaggedWith),
              (std::vector<std::string>{"edge_tag_cy_tag_group_pk_ggggg"}));
}

TEST_F(PkGroupWriteTest, ANewGroupGetsFreshIdsAndARootMirrorTagAndAnEmptyIdIsSkipped) {
    const int written = writePkGroups(store, groups(R"([
        {"id":"","name":"Nameless","members":["abcde"]},
        {"id":"NnNnN","uuid":"u-n","name":"New","members":["bbbbb"]}])"),
                                      true);
    // Two entries were received, but the one with the empty id is neither written nor counted.
    EXPECT_EQ(written, 1);
    const auto created = store.nodesOfType(NodeType::Group);
    ASSERT_EQ(created.size(), 2u);
    // Relies on the store returning group_local, which was added first, ahead of the new group.
    const auto& fresh = created[1];
    EXPECT_TRUE(fresh.id.starts_with("group_"));
    EXPECT_EQ(textProp(fresh, "pkId"), "NnNnN");  // as received
    // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_EQ(textProp(fresh, "tambrelId").size(), 36u);
    const auto tag = store.nodeById("tag_group_pk_NnNnN");
    ASSERT_TRUE(tag);
    // A new mirror tag has no order of its own yet and starts at 0, unlike the existing tag above,
    // which keeps its 7.
    EXPECT_EQ(tag->properties.json()["order"], 0);
    EXPECT_EQ(textProp(*tag, "linkedGroupId"), fresh.id);
    EXPECT_EQ(edgeIdsTo(store, fresh.id, EdgeType::InGroup),
              (std::vector<std::string>{"edge_ig_bo_" + fresh.id}));

    // A second pull finds the group by its id and writes nothing new.
    const uint64_t version = store.version();
    (void)writePkGroups(store, groups(R"([{"id":"NnNnN","uuid":"u-n","name":"New",
                                          "members":["bbbbb"]}])"),
                        true);
    // Holds only while a repeated pull is stable: the tambrelId already there must not be drawn
    // anew, and Bo's edge must be kept instead of deleted and written again. A change that breaks
    // either raises the version here.
    EXPECT_EQ(store.version(), version);
}

// ---- The pull against the PluralKit fake ---------------------------------------------------

class PkGroupPullTest : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        server.setToken("tok", "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"u"})"));
        auto lookup = std::make_shared<systems::PkConnectionLookup>();
        // The lambda reads the fixture's token at each call, so a test can change or remove it
        // after the container has been built.
        lookup->tokenFor = [this](const std::optional<graph::WillowAddress>&) { return token; };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::pkConnectionLookupProvider.overrideWithValue(
                std::shared_ptr<const systems::PkConnectionLookup>(lookup)),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                // Requests go through the platform's HTTP client to the fake server's address, so
                // the real client code and its parsing are part of what is tested.
                return std::make_unique<PkApiClient>(t, std::make_unique<PlatformHttpClient>(),
                                                     server.baseUrl());
            }))});
        // applyPkGroups needs both steps: an active address and a loaded store for it. With either
        // missing it would answer nullopt before sending anything.
        store = load(systems::testing::address(0x10));
        registry().setActive(systems::testing::address(0x10));
        store->upsertNode(node("ana", NodeType::Member, R"({"name":"Ana","pkId":"abcde"})"));
        server.addMember(J(R"({"id":"abcde","uuid":"u-a","name":"Ana"})"));
        // One group lists Ana and the other sends an empty list, so a full pull yields two groups
        // but only one membership.
        server.addGroup(J(R"({"id":"ggggg","uuid":"u-g","name":"Choir","members":["abcde"]})"));
        server.addGroup(J(R"({"id":"hhhhh","uuid":"u-h","name":"Band","members":[]})"));
    }
    void TearDown() override {
        prefs.flush();
        HistoryFixture::TearDown();
    }

    testing::FakePluralKitServer server;
    tambrel::testing::MemoryPreferences prefs;
    std::optional<std::string> token = std::string("tok");
    systems::StoreRef store;
};

TEST_F(PkGroupPullTest, ThePullWritesTheGroupsWithTheirMembersAndSaves) {
    // The fixture may have saved already, so the test compares with the count before the pull.
    const size_t saves = files.saves.size();
    EXPECT_EQ(runTask(applyPkGroups(*container)), std::optional<int>(2));
    EXPECT_GT(files.saves.size(), saves);
    ASSERT_EQ(store->nodesOfType(NodeType::Group).size(), 2u);
    EXPECT_EQ(store->liveEdgesFrom("ana", EdgeType::InGroup).size(), 1u);
    // The test sets no import-tags value itself, so this also depends on the setting being on by
    // default.
    EXPECT_TRUE(store->nodeById("tag_group_pk_ggggg"));
    // Stops the test here if nothing was sent, since back() on an empty list is undefined.
    ASSERT_FALSE(server.requests().empty());
    // The query asks for the members along with the groups; the membership checked above comes
    // from that one answer.
    EXPECT_EQ(server.requests().back().target, "/v2/systems/@me/groups?with_members=true");
}

TEST_F(PkGroupPullTest, WithoutATokenOrAnActiveSystemNothingIsSent) {
    // The system stays active with its store loaded, so the nullopt below can come only from the
    // token check.
    token.reset();
    EXPECT_EQ(runTask(applyPkGroups(*container)), std::nullopt);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(store->nodesOfType(NodeType::Group).empty());
}

// The first two cases fail by status. The other four answer 200 with a body that is not a list of
// groups, so there the parsing has to fail.
TEST_F(PkGroupPullTest, AFailedOrUnreadableAnswerChangesNothing) {
    struct Case {
        const char* name;
        int status;
        const char* body;
    } cases[] = {
        {"refused", 401, R"({"message":"401: Missing or invalid Authorization header","code":0})"},
        {"server error", 500, R"({"message":"boom","code":0})"},
        {"not JSON", 200, "<html>gateway</html>"},
        {"a list of non-objects", 200, R"([1,2])"},
        {"JSON that is no list", 200, R"({"groups":1})"},
        {"a blank answer", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The queued answer takes the place of the server's own group list, which would otherwise
        // make the pull succeed.
        server.queueAnswer(c.status, c.body);
        const uint64_t version = store->version();
        const size_t saves = files.saves.size();
        // Accepts any exception type, because the test is about what stays unchanged and not about
        // how the error is classed.
        EXPECT_ANY_THROW(runTask(applyPkGroups(*container)));
        EXPECT_EQ(store->version(), version);
        EXPECT_EQ(files.saves.size(), saves);
    }
    EXPECT_TRUE(store->nodesOfType(NodeType::Group).empty());
    // An empty list is an answer: no groups.
    server.queueAnswer(200, "[]");
    // Zero here differs from nullopt: the request was made and answered, while nullopt means that
    // nothing was sent.
    EXPECT_EQ(runTask(applyPkGroups(*container)), std::optional<int>(0));
}

}  // namespace
}  // namespace tambrel::pluralkit
