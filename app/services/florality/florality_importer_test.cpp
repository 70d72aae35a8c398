/*
 * Feeds Florality records to the importer and checks the nodes, edges, atoms and skip list it
 * leaves in an in-memory graph store. Cases fill a FloralityImportInput and pass it to run, which
 * drives the import to its end and keeps the skip list; the last case calls mapExport directly.
 * Node and edge ids are built from the source ids with fixed prefixes, so the assertions can name
 * them outright. Renaming a prefix in the importer therefore breaks these tests.
 */
#include "services/florality/florality_importer.h"

#include <gtest/gtest.h>

#include "graph/graph_errors.h"
#include "graph/in_memory_graph_store.h"
#include "services/service_pull_test_support.h"
#include "systems/device_identity_provider.h"

namespace tambrel::services {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::NodeType;
using testing::runTask;

class FloralityImporterTest : public testing::ServicePullFixture {
protected:
    // Builds a new importer on whatever store the fixture holds at the time of the call, so a test
    // can swap the store between two runs.
    fronts::MemberViews run(FloralityImportInput input) {
        FloralityImporter importer(store, *container->read(systems::deviceIdentityProvider), clock,
                                   "https://flor.test");
        auto roster = runTask(importer.importAll(std::move(input)));
        // The importer dies when this function returns, so its skip list is copied out first. A
        // later run overwrites the copy.
        skipped = importer.skipped();
        return roster;
    }
    // Answers a null Json both for a node that was never written and for a tombstoned one, so
    // neither can pass for a live node.
    Json props(const std::string& id) {
        const graph::GraphNode* n = store->findNode(id);
        return n && !n->isTombstoned() ? n->properties.copy() : Json();
    }
    // False covers an absent edge as well as a tombstoned one; an EXPECT_FALSE on it does not tell
    // which of the two happened.
    bool liveEdge(const std::string& id) {
        const GraphEdge* e = store->findEdge(id);
        return e && !e->isTombstoned();
    }
    static std::vector<Json> list(const char* text) {
        // Both iterators must come from the same parsed value, hence the named local instead of
        // two parse calls.
        const Json j = parseJson(text);
        return std::vector<Json>(j.begin(), j.end());
    }
    std::shared_ptr<graph::InMemoryGraphStore> store =
        std::make_shared<graph::InMemoryGraphStore>();
    importing::ImportSkips skipped;
};

TEST_F(FloralityImporterTest, TheActiveSideSystemAndItsMembersMapWithFixedIds) {
    FloralityImportInput in;
    // The active id must decide, not the list order: s1 comes first, yet s2 is the one expected in
    // the graph.
    in.systems = parseJson(R"({"active":{"sideSystemId":"s2"},"sideSystems":[
        {"_id":"s1","name":"First"},
        {"_id":"s2","name":"  Garden ","description":" d ","tagColor":"#fff","tagCode":"GRD",
         "updatedAt":"1700"}]})");
    // The record with the empty _id is second in this list and is expected in skipped at position
    // 2, so positions count from one.
    in.members = list(R"([
        {"_id":"a","name":"  Ash Tree ","pronouns":" they ","about":"hi",
         "avatarUrl":"/api/avatars/a.png","backgroundUrl":"https://x.test/b.png",
         "archivedAt":123,"aboutTags":["x"],"directoryId":"g1","updatedAt":1800},
        {"_id":"","name":"Nobody"},
        {"_id":"b","name":"   "}])");
    in.statusDefinitions = list(R"([{"name":"Sleepy"}])");
    const auto roster = run(std::move(in));

    // The system keeps its source id without a prefix, while members get flor_ in front of theirs.
    EXPECT_EQ(idsOf(*store, NodeType::System), std::set<std::string>{"s2"});
    const Json system = props("s2");
    EXPECT_EQ(system["username"], "Garden");
    EXPECT_EQ(system["desc"], "d");
    EXPECT_EQ(system["florTagCode"], "GRD");
    EXPECT_EQ(system["florStatusDefinitions"], parseJson(R"([{"name":"Sleepy"}])"));

    EXPECT_EQ(idsOf(*store, NodeType::Member), (std::set<std::string>{"flor_a", "flor_b"}));
    EXPECT_EQ(roster.members.size(), 2u);
    // The member without an id is listed, not lost silently.
    EXPECT_EQ(skipped,
              (importing::ImportSkips{{"members", 2, "", importing::SkipReason::MissingId, ""}}));
    const Json ash = props("flor_a");
    EXPECT_EQ(ash["name"], "Ash Tree");
    EXPECT_EQ(ash["pronouns"], "they");
    EXPECT_EQ(ash["avatarUrl"], "https://flor.test/api/avatars/a.png");
    EXPECT_EQ(ash["bannerUrl"], "https://x.test/b.png");
    EXPECT_EQ(ash["archived"], true);
    EXPECT_EQ(ash["florMemberId"], "a");
    EXPECT_EQ(ash["florDirectoryId"], "g1");
    // The default tag's label is the first word of the trimmed name in lower case: "  Ash Tree "
    // gives "ash". A blank name leaves no word and falls back to "-".
    EXPECT_EQ(props("tag_default_flor_a")["label"], "ash");
    EXPECT_EQ(props("tag_default_flor_b")["label"], "-");
    EXPECT_TRUE(liveEdge("edge_sys_s2_flor_a"));
    // Ash's directory took the primary place of the default tag.
    EXPECT_TRUE(liveEdge("edge_primary_tag_flor_a_tag_flor_g1"));
    // Only the primary edge gives way to the directory; the plain link to the default tag stays.
    // The blank-named member has no directoryId and so keeps its default as primary.
    EXPECT_FALSE(liveEdge("edge_primary_tag_flor_a"));
    EXPECT_TRUE(liveEdge("edge_tag_flor_a"));
    EXPECT_TRUE(liveEdge("edge_primary_tag_flor_b"));
    // The fields and edges are recorded as atoms at the record's time.
    EXPECT_TRUE(store->findNode(graph::fieldAtomId("flor_a", "name", 1800)));
    // The system's updatedAt is the text "1700" and still yields the time 1700. The membership
    // edge below takes the member's time, 1800, not the system's.
    EXPECT_TRUE(store->findNode(graph::fieldAtomId("s2", "username", 1700)));
    EXPECT_TRUE(store->findNode(graph::edgeAtomId(EdgeType::HasMember, "s2", "flor_a", 1800)));
}

TEST_F(FloralityImporterTest, WithoutSideSystemsTheMembersStillImport) {
    FloralityImportInput in;
    in.members = list(R"([{"_id":"a","name":"Ash"}])");
    // An optional section is present although there is no system node; the import must still
    // finish and must not create a system for it.
    in.groupTree = Json::object();
    (void)run(std::move(in));
    EXPECT_TRUE(idsOf(*store, NodeType::System).empty());
    EXPECT_EQ(idsOf(*store, NodeType::Member), std::set<std::string>{"flor_a"});
}

TEST_F(FloralityImporterTest, GroupsBecomeTagsAndTheFirstGroupTakesThePrimaryPlace) {
    FloralityImportInput in;
    in.groups = list(R"([
        {"_id":"root","name":"ROOT"},
        {"_id":"g1","name":"A very long directory name indeed","parentId":"root"},
        {"_id":"g2","name":"Child","parentId":"g1"},
        {"_id":"g3","name":"Orphan","parentId":"elsewhere"}])");
    in.members = list(R"([{"_id":"a","name":"Ash","directoryId":"g2"},
                          {"_id":"b","name":"Birch","directoryId":"root"}])");
    (void)run(in);
    EXPECT_FALSE(store->findNode("tag_flor_root"));
    // Labels are cut to 24 characters: the 33 characters of the source name end after "na".
    EXPECT_EQ(props("tag_flor_g1")["label"], "A very long directory na");
    // The root group gets no tag, so its direct children have a null parent instead of an id that
    // leads nowhere.
    EXPECT_TRUE(props("tag_flor_g1")["parentId"].is_null());
    EXPECT_EQ(props("tag_flor_g2")["parentId"], "tag_flor_g1");
    EXPECT_TRUE(liveEdge("edge_childof_tag_flor_g2_tag_flor_g1"));
    // A parent id that is not among the groups is still written to the property, with the usual
    // prefix.
    EXPECT_EQ(props("tag_flor_g3")["parentId"], "tag_flor_elsewhere");
    EXPECT_TRUE(liveEdge("edge_tag_flor_a_tag_flor_g2"));
    EXPECT_TRUE(liveEdge("edge_primary_tag_flor_a_tag_flor_g2"));
    EXPECT_FALSE(liveEdge("edge_primary_tag_flor_a"));  // the default's primary edge went
    EXPECT_TRUE(liveEdge("edge_tag_flor_a"));           // its tag link stays
    EXPECT_FALSE(liveEdge("edge_tag_flor_b_tag_flor_root"));

    // With tags off: no group tags or links, but the default tags still.
    store = std::make_shared<graph::InMemoryGraphStore>();
    // The earlier call received a copy of the input, so the same records run again with just this
    // flag changed.
    in.importTags = false;
    (void)run(in);
    // With start position 0, rfind can match only at the front of the id, so npos means that the
    // prefix is absent. Default tags start with tag_default_ and pass.
    for (const auto& id : idsOf(*store, NodeType::Tag))
        EXPECT_EQ(id.rfind("tag_flor_", 0), std::string::npos) << id;
    EXPECT_TRUE(liveEdge("edge_primary_tag_flor_a"));
}

TEST_F(FloralityImporterTest, CustomFieldsFoldByKindAndLabelAndSkipEmptyValues) {
    FloralityImportInput in;
    in.members = list(R"([{"_id":"a","name":"Ash"},{"_id":"b","name":"Birch"}])");
    in.customFieldsByMember["a"] = list(R"([
        {"label":"Fav Colour","type":"color","orderIndex":5,"value":"#FF0000"},
        {"label":"Site","type":"url","orderIndex":1,"value":""}])");
    in.customFieldsByMember["b"] = list(R"([
        {"label":"fav colour","type":"color","orderIndex":2,"value":""},
        {"label":"  ","value":"no field to hold it"}])");
    (void)run(std::move(in));
    // A value without a label has no field to go under: it is listed, not lost unseen.
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].section, "members");
    EXPECT_EQ(skipped[0].position, 2u);
    EXPECT_EQ(skipped[0].recordId, "b");
    EXPECT_EQ(skipped[0].reason, importing::SkipReason::UnknownField);
    // The id joins the kind and the lower-cased label with underscores for spaces, so "Fav Colour"
    // and "fav colour" of two members fold into one definition.
    const std::string colour = "cf_flor_color_fav_colour";
    const Json def = props(colour);
    EXPECT_EQ(def["label"], "Fav Colour");
    EXPECT_EQ(def["type"], "color");
    EXPECT_EQ(def["order"], 1);  // after "Site" (order 1), by its smallest order 2
    // The definition is written even though its only value is empty. The source type "url" appears
    // in the id as hyperlink.
    EXPECT_EQ(props("cf_flor_hyperlink_site")["order"], 0);
    // Comparing the whole object also proves that the empty "Site" value was left out. The colour
    // value is lower-cased.
    EXPECT_EQ(props("flor_a")["customFields"], (Json{{colour, "#ff0000"}}));
    EXPECT_FALSE(props("flor_b").contains("customFields"));
}

TEST_F(FloralityImporterTest, EntriesMapOnceAndSessionsBecomeFrontRows) {
    FloralityImportInput in;
    in.members = list(R"([{"_id":"a","name":"Ash"}])");
    in.entriesByMember["a"] = list(R"([{"_id":"e1","title":" Day ","members":[{"id":"a"}]}])");
    // e1 also comes in through entriesByMember; that copy wins, so the title stays "Day" and
    // "Other" is dropped.
    in.entries = list(R"([{"_id":"e1","title":"Other"},{"_id":"e2","content":" x "}])");
    in.statusesByMember["a"] = list(R"([{"targetKind":"member","name":"Tired","extra":1},
                                        {"targetKind":"system","name":"No"}])");
    in.frontHistory = list(R"([
        {"session":{"_id":"s1","memberId":"a","startedAt":1000,"note":"hi"}},
        {"session":{"_id":"s2","memberId":"a","startedAt":"500","endedAt":900}},
        {"session":{"_id":"s3","memberId":"a"}},
        {"nothing":true}])");
    (void)run(std::move(in));
    EXPECT_EQ(idsOf(*store, NodeType::JournalEntry),
              (std::set<std::string>{"flor_entry_e1", "flor_entry_e2"}));
    EXPECT_EQ(props("flor_entry_e1")["title"], "Day");
    EXPECT_EQ(props("flor_entry_e1")["memberIds"], "flor_a");
    // Content keeps its outer spaces, unlike the title, which is trimmed.
    EXPECT_EQ(props("flor_entry_e2")["content"], " x ");
    // Only the status aimed at a member is kept, and it is reduced: targetKind and extra are gone.
    EXPECT_EQ(props("flor_a")["florStatuses"], parseJson(R"([{"name":"Tired"}])"));

    const auto atoms = idsOf(*store, NodeType::SpFrontAtom);
    ASSERT_EQ(atoms.size(), 2u);
    // The set is ordered by id, so this relies on the atom of s1 sorting before that of s2; the
    // sourceId check below confirms the pick.
    const graph::SwitchAtom open = graph::readAtomNode(*store->findNode(*atoms.begin()));
    const graph::SwitchAtom ended = graph::readAtomNode(*store->findNode(*atoms.rbegin()));
    EXPECT_EQ(open.sourceId, "flor_sess_s1");
    // s1 has no endedAt and so counts as live, with its start, 1000, as the last operation time.
    EXPECT_EQ(open.payload["live"], true);
    EXPECT_EQ(open.payload["lastOperationTime"], 1000);
    EXPECT_EQ(open.payload["member"], "flor_a");
    EXPECT_EQ(open.payload["customStatus"], "hi");
    EXPECT_EQ(ended.payload["endTime"], 900);
    EXPECT_EQ(open.provenance, graph::AtomProvenance::FlorApi);
    EXPECT_EQ(skipped,
              (importing::ImportSkips{
                  {"frontHistory", 3, "s3", importing::SkipReason::UnreadableTime, "startedAt"},
                  {"frontHistory", 4, "", importing::SkipReason::NotARecord, ""}}));
}

TEST_F(FloralityImporterTest, AnExportReadsItsSectionsAndAWrongTypeFailsTheImport) {
    // Built by hand because run goes through importAll and cannot reach mapExport. The {} passed
    // below is an empty progress function, which the import must cope with.
    FloralityImporter importer(store, *container->read(systems::deviceIdentityProvider), clock,
                               "https://flor.test");
    (void)runTask(importer.mapExport(
        parseJson(R"({"members":{"active":[{"_id":"a","name":"Ash","directoryId":"d"}],
                      "customFieldsByMember":{"a":[{"label":"L","value":"v"}]}},
                      "directories":{"list":[{"_id":"d","name":"Dir"}]},
                      "front":{"history":[{"session":{"_id":"s","memberId":"a","startedAt":1}}]}})"),
        true, {}, false));
    EXPECT_EQ(idsOf(*store, NodeType::Member), std::set<std::string>{"flor_a"});
    EXPECT_TRUE(store->findNode("tag_flor_d"));
    // A field without a type is filed under the kind text.
    EXPECT_EQ(props("flor_a")["customFields"], (Json{{"cf_flor_text_l", "v"}}));

    // A missing section counts as empty, but one of the wrong type does not: even an empty object
    // in place of the list throws.
    EXPECT_THROW((void)runTask(importer.mapExport(parseJson(R"({"members":{"active":{}}})"), true,
                                                  {}, false)),
                 graph::GraphTypeError);
    // A name that is a number fails the whole run; it is not treated as a skipped record.
    EXPECT_THROW(
        (void)runTask(importer.mapExport(
            parseJson(R"({"members":{"active":[{"_id":"a","name":7}]}})"), true, {}, false)),
        graph::GraphTypeError);
}

}  // namespace
}  // namespace tambrel::services
