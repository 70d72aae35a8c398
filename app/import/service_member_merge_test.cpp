/*
 * Checks the two member rules on small JSON members, then a whole store merge with the keep-local
 * setting on and off. The table cases call a rule directly and compare chosen properties of the
 * merged node. The store test goes through mergeImportedStore with the setting coming from
 * preferences, so it also covers how the setting reaches the rule.
 */
#include "import/service_member_merge.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "testing/case_name.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using graph::deepEquals;
using graph::NodeType;
using graph::testing::J;

enum class Rule { SimplyPlural, Florality };

// One row is one merge. Both members are given as JSON object text, and the ids are set by the
// test body, not by the row.
struct RuleCase {
    const char* name;
    Rule rule;
    const char* existing;
    const char* incoming;
    bool keepLocal;
    // Properties checked on the merged member (null: absent).
    const char* expected;
};

// In the first row nothing is protected, so "Ashley" replaces "Ash", yet "Ashy" stays as display
// name because mergeMemberBasics keeps it. The incoming record there has no "spId", so the node id
// "sp_node" is expected in its place. In the second row "localEdits" lists just the name: "Ash"
// stays, "Ashley" becomes a conflict, and the unlisted pronouns change to "they/them".
const RuleCase kRuleCases[] = {
    {"Simply Plural, keep local off", Rule::SimplyPlural,
     R"({"name":"Ash","pronouns":"she/her","color":"#111111","displayName":"Ashy"})",
     R"({"name":"Ashley","pronouns":"they/them","color":"#222222","displayName":"A"})", false,
     R"({"name":"Ashley","pronouns":"they/them","color":"#222222","displayName":"Ashy",
         "spId":"sp_node","fieldConflicts":null})"},
    {"Simply Plural, a locally edited name", Rule::SimplyPlural,
     R"({"name":"Ash","pronouns":"she/her","localEdits":"name"})",
     R"({"name":"Ashley","pronouns":"they/them","spId":"abc"})", true,
     R"({"name":"Ash","pronouns":"they/them","spId":"abc","localEdits":"name",
         "fieldConflicts":{"name":{"SimplyPlural":"Ashley"}}})"},
    {"Simply Plural, the name the user dismissed", Rule::SimplyPlural,
     R"({"name":"Ash","localEdits":"name","dismissedConflicts":{"name":{"SimplyPlural":"Ashley"}}})",
     R"({"name":"Ashley"})", true, R"({"name":"Ash","fieldConflicts":null})"},
    {"Simply Plural, a front-only link", Rule::SimplyPlural,
     R"({"name":"Ash","pronouns":"she/her","pkId":"abcde","frontOnlyLink":true})",
     R"({"name":"Ashley","pronouns":"they/them","pkId":"zzzzz"})", false,
     R"({"name":"Ash","pronouns":"she/her","pkId":"abcde","frontOnlyLink":true,
         "localEdits":null})"},
    {"Florality, differing pronouns", Rule::Florality, R"({"pronouns":"she/her"})",
     R"({"pronouns":"they/them","florMemberId":"f1"})", true,
     R"({"pronouns":"she/her","florMemberId":"f1",
         "fieldConflicts":{"pronouns":{"Florality":"they/them"}}})"},
    {"Florality, empty pronouns", Rule::Florality, R"({"pronouns":"","florMemberId":"f0"})",
     R"({"pronouns":"they/them"})", true,
     R"({"pronouns":"they/them","florMemberId":"f0","fieldConflicts":null})"},
    {"Florality, a conflicting avatar", Rule::Florality,
     R"({"avatarUrl":"a","avatarUuid":"u","localAvatarPath":"p"})",
     R"({"avatarUrl":"b","avatarUuid":"v","localAvatarPath":"q"})", true,
     R"({"avatarUrl":"a","avatarUuid":"u","localAvatarPath":"p"})"},
    {"Florality, colours in another letter case", Rule::Florality, R"({"color":"#AABBCC"})",
     R"({"color":"#aabbcc"})", true, R"({"fieldConflicts":null})"},
    {"Florality, every former conflict resolved", Rule::Florality,
     R"({"name":"Ash","fieldConflicts":{"name":{"Florality":"Ashley"}}})", R"({"name":"Ash"})",
     true, R"({"fieldConflicts":{}})"},
    {"a pkId in another form", Rule::Florality, R"({"name":"Ash"})",
     R"({"name":"Ash","pkId":" ABCDE "})", false, R"({"pkId":"abcde"})"},
};

class ServiceMemberRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ServiceMemberRules, MergeAsTheServiceRuleSays) {
    const RuleCase& c = GetParam();
    const GraphNode existing("member_1", NodeType::Member, J(c.existing));
    const GraphNode incoming("sp_node", NodeType::Member, J(c.incoming));
    // Incoming goes first and existing second; both are GraphNode, so swapped arguments would
    // still compile.
    const GraphNode merged = c.rule == Rule::SimplyPlural
                                 ? mergeSpMember(incoming, existing, c.keepLocal)
                                 : mergeFloralityMember(incoming, existing, c.keepLocal);
    // The existing node is "member_1", so this shows that the merged member takes the incoming id
    // under either rule.
    EXPECT_EQ(merged.id, "sp_node");
    const Json& actual = merged.properties.json();
    const Json expected = J(c.expected);
    // Just the keys named in `expected` are compared, so a row says nothing about other properties
    // of the result. A row that must prove a key is gone has to list it with null.
    for (auto& [key, value] : expected.items()) {
        EXPECT_TRUE(deepEquals(graph::valueOrNull(actual, key), value))
            << key << " is " << graph::valueOrNull(actual, key).dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceMemberRules, ::testing::ValuesIn(kRuleCases),
                         tambrel::testing::ByCaseName());

// The number 7 as display name must end in a GraphTypeError instead of being dropped or turned
// into text. The call leaves keepLocal at its default, true.
TEST(ServiceMemberRules, ADisplayNameThatIsNotATextFails) {
    const GraphNode existing("member_1", NodeType::Member, J(R"({"name":"Ash"})"));
    const GraphNode incoming("sp_1", NodeType::Member, J(R"({"displayName":7})"));
    EXPECT_THROW((void)mergeSpMember(incoming, existing), graph::GraphTypeError);
}

// Each pass builds its own preferences, container and stores, so nothing merged with the setting
// on is seen by the pass with it off.
TEST(ServiceImports, MergeIntoTheImportedStoreAsTheKeepLocalSettingSays) {
    for (const bool keepLocal : {true, false}) {
        tambrel::testing::MemoryPreferences prefs;
        prefs.open(keepLocal ? R"({"preserve_local_edits":true})"
                             : R"({"preserve_local_edits":false})");
        state::Container container(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get())});
        // mergeImportedStore reads the setting once and does not wait for it, so the stored value
        // has to be loaded before the merge starts.
        tambrel::testing::runTask(container.notifier(preserveLocalEditsProvider).waitLoaded());
        auto old = std::make_shared<InMemoryGraphStore>();
        old->upsertNode(GraphNode("member_1", NodeType::Member,
                                  J(R"({"name":"Ash","pronouns":"she/her","florMemberId":"f1"})")));
        // The merge writes into this store; the test keeps its own pointer to look at the node
        // afterwards.
        auto imported = std::make_shared<InMemoryGraphStore>();
        imported->upsertNode(
            GraphNode("flor_f1", NodeType::Member, J(R"({"name":"Ash","pronouns":"they/them"})")));

        const StoreMergeReport report =
            tambrel::testing::runTask(mergeImportedStore(container, old, imported));
        // The two nodes have different ids, so the report must map the old id to the imported one
        // that survives.
        EXPECT_EQ(report.idMap.at("member_1"), "flor_f1");
        const Json merged = imported->nodeById("flor_f1")->properties.json();
        // With the setting on, the differing local "she/her" stays; with it off, the imported
        // "they/them" wins. The streamed flag tells which pass failed.
        EXPECT_EQ(merged["pronouns"], keepLocal ? "she/her" : "they/them") << keepLocal;
        // The imported node has no "florMemberId", so "f1" must come from the old one, whatever
        // the setting is.
        EXPECT_EQ(merged["florMemberId"], "f1");
        prefs.flush();
    }
}

}  // namespace
}  // namespace tambrel::importing
