/*
 * Runs SpShapedImporter on JSON documents written as string literals and checks both results of a
 * run: the graph left in the store and the list of records left out or changed. The fixture's
 * import helper parses a document, builds an importer over the fixture's store and runs it to the
 * end; the tests then read nodes, edges and fronts back from that store. Several tests import more
 * than once into the same store and rely on a run clearing it first. Two long exports cover the
 * usual paths, and tables of small documents cover the edge cases. Expected ids, positions and
 * times are tied to the literals in those documents, so the two must be edited together.
 */
#include "import/sp_shaped_importer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "fronts/custom_front_service.h"
#include "graph/graph_test_util.h"
#include "import/import_sources.h"
#include "import/import_test_support.h"
#include "import/integration_data_summary.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::testing::J;
using tambrel::testing::runTask;
using namespace importing::testing;

// Milliseconds since the epoch. The documents spell their times out as numbers counted from here:
// 1690003600000 is T + kHour, 1690018000000 is T + 5 * kHour, and the chat messages lie 100 to 600
// ms after T. Changing this value without those literals breaks the expectations.
constexpr int64_t T = 1690000000000;
constexpr int64_t kHour = 3600000;

// A recent export: every record dated, custom fields in their own list and in the owner record,
// groups folded by name, a custom front in the history, and a chat with a reply thread.
const char* const kNewerExport = R"({
  "users": [{"_id": "usr1", "uid": "usr1", "username": "Lantern", "desc": "Our system",
             "color": "#334455", "avatarUuid": "av-1", "avatarUrl": "", "pkSystemId": "ABCDE",
             "lastOperationTime": 1690000000000,
             "fields": {"fOld": {"name": "Likes", "order": 2, "type": 0, "private": false}}}],
  "members": [
    {"_id": "m1", "uid": "usr1", "name": "  Ash   Grey ", "pronouns": "they/them", "desc": "d",
     "color": "#ff0000", "avatarUrl": "", "avatarUuid": "", "pkId": "ABCDE", "archived": false,
     "private": true, "preventTrusted": false, "supportDescMarkdown": false, "proxyTags": [{"prefix": "a:"}],
     "info": {"fOld": "tea\r\nand cake", "fColor": "#abc", "fNew": "blue"},
     "lastOperationTime": 1690000001000},
    {"_id": "m2", "uid": "usr1", "name": "Birch", "color": "#00ff00", "pkId": "not-an-id",
     "info": {}, "pkPrivacy": {"visibility": "private", "__hlc.visibility": "x"},
     "lastOperationTime": 1690000002000},
    {"_id": "m3", "uid": "usr1", "name": "", "archived": true, "lastOperationTime": 1690000003000}
  ],
  "customFields": [
    {"_id": "fColor", "name": "Aura", "order": 10, "type": 1, "lastOperationTime": 1},
    {"_id": "fNew", "name": "Food", "order": 1, "type": 0},
    {"_id": "0123456789abcdef0123456789abcdef", "name": "0123456789abcdef0123456789abcdef",
     "order": 0}
  ],
  "groups": [
    {"_id": "g1", "name": "Friends", "emoji": "🌿", "parent": "root", "color": "#112233",
     "members": ["m1", "m9"], "lastOperationTime": 1690000004000},
    {"_id": "g2", "name": "friends  ", "emoji": "🌿", "parent": "root", "members": ["m2"],
     "lastOperationTime": 1690000005000},
    {"_id": "g3", "name": "Inner circle of the very long name", "emoji": "", "parent": "g2",
     "members": ["m1"], "lastOperationTime": 1690000006000}
  ],
  "customFronts": [
    {"_id": "cf1", "name": "Sleepy", "desc": "zz", "color": "#123456", "avatarUuid": "cfav",
     "private": false, "lastOperationTime": 1690000007000},
    {"_id": "cf2", "name": "Mine", "private": true, "member": "m1"}
  ],
  "frontHistory": [
    {"_id": "fh1", "uid": "usr1", "member": "m1", "custom": false, "live": false,
     "startTime": 1690003600000, "endTime": 1690007200000, "lastOperationTime": 1690007200000},
    {"_id": "fh2", "uid": "usr1", "member": "cf1", "custom": true, "live": false,
     "startTime": 1690010800000, "endTime": 1690014400000, "lastOperationTime": 1690014400000},
    {"_id": "fh3", "uid": "usr1", "member": "m2", "custom": false, "live": true,
     "startTime": 1690018000000, "lastOperationTime": 1690018000000},
    {"_id": "fh4", "uid": "usr1", "member": "m404", "live": false,
     "startTime": 1690000100000, "endTime": 1690000200000},
    {"uid": "usr1", "member": "m1", "startTime": 1690000300000}
  ],
  "channels": [{"_id": "ch1", "name": "general", "lastOperationTime": 1690000008000}],
  "chatMessages": [
    {"_id": "c3", "channel": "ch1", "writer": "m2", "message": "reply to reply",
     "writtenAt": 1690000000300, "replyTo": "c2"},
    {"_id": "c1", "channel": "ch1", "writer": "m1", "message": "hello",
     "writtenAt": 1690000000100, "replyTo": ""},
    {"_id": "c2", "channel": "ch1", "writer": "ghost", "message": "hi back",
     "writtenAt": 1690000000200, "updatedAt": 1690000000250, "replyTo": "c1"},
    {"_id": "c4", "channel": "ch1", "writer": "m1", "message": "reply to later",
     "writtenAt": 1690000000400, "replyTo": "c5"},
    {"_id": "c5", "channel": "ch1", "message": "later", "writtenAt": 1690000000500},
    {"_id": "c6", "channel": "chX", "message": "lost", "writtenAt": 1690000000600}
  ]
})";

// An older export: no owner record, nothing dated, front rows without "live" (the current one
// has no end), a start time written as text, and "info" that is not an object.
const char* const kOlderExport = R"({
  "members": [
    {"_id": "m1", "name": "Ash", "color": "ff0000", "info": []},
    {"_id": "m2", "name": "Birch"}
  ],
  "frontHistory": [
    {"_id": "r1", "member": "m1", "startTime": 1690003600000, "endTime": 1690007200000},
    {"_id": "r2", "member": "m2", "startTime": "1690010800000"},
    {"_id": "r3", "member": "m1", "startTime": "soon", "endTime": 1690000100000}
  ]
})";

// The store, identity and clock used below come from ImporterFixture. GoogleTest builds a new
// fixture object for each test, so state carries over only between imports within one test.
class SpShapedImporterTest : public ::testing::Test, protected ImporterFixture {
protected:
    // Builds a new importer for each call but always over the same store, so a second call in a
    // test starts from a filled store. The default options are made anew per call and moved into
    // the run.
    ImportOutcome import(const char* document, SpImportOptions options = defaults()) {
        SpShapedImporter importer(store, identity, clock);
        return runTask(importer.importSpShapedDocument(J(document), std::move(options)));
    }
    // Groups are off in a plain SpImportOptions, so they are switched on here to have the group
    // step covered. Default tags stay on and the source stays SpExport.
    static SpImportOptions defaults() {
        SpImportOptions options;
        options.importGroups = true;
        return options;
    }
    // Returns a copy, so a test may index into it freely without touching the store. An id with no
    // node gives a default-constructed Json instead of failing here; the mismatch then shows up in
    // the comparison that follows.
    [[nodiscard]] Json props(const std::string& id) const {
        const auto node = store->nodeById(id);
        return node ? node->properties.copy() : Json();
    }
};

TEST_F(SpShapedImporterTest, NewerExportFillsTheStore) {
    const ImportOutcome outcome = import(kNewerExport);

    // The list follows the order of the steps, not the order in which a reader would group the
    // problems. Positions count from 1 within a section. Folding g2 is listed before the bad
    // membership of g1, and the front row without an id has only its position to go by.
    EXPECT_EQ(
        describeAll(outcome.skipped),
        (std::vector<std::string>{
            "members #3 (m3): had no name, now Unnamed (m3)",
            "customFields #3 (0123456789abcdef0123456789abcdef): not imported (no name, and no "
            "member holds a value)",
            "groups #2 (g2): folded into g1", "groups #1 (g1) membership of m9: names no member m9",
            "customFronts #2 (cf2): private", "frontHistory #4 (fh4): names no member m404",
            "frontHistory #5: no id", "chatMessages #6 (c6): names no channel chX"}));
    // The three members and the custom front, which is a member record of its own kind.
    ASSERT_EQ(outcome.members.members.size(), 4u);

    const Json system = props("usr1");
    EXPECT_EQ(system["username"], "Lantern");
    // The record's own "avatarUrl" is empty, so the link is built from the default base URL and
    // the uuid "av-1".
    EXPECT_EQ(system["avatarUrl"], "https://spaces.apparyllis.com/avatars/av-1");
    // PluralKit ids are stored in lower case: "ABCDE" in the document becomes "abcde" here and in
    // m1's "pkId".
    EXPECT_EQ(system["pkSystemId"], "abcde");
    // The custom front cf1 hangs on the system like a member, while the private cf2 has no link
    // because it was left out. Being private does not keep a member back: m1 is marked private and
    // is here.
    EXPECT_EQ(linksOf(*store, EdgeType::HasMember),
              (std::vector<std::string>{"usr1>cf1", "usr1>m1", "usr1>m2", "usr1>m3"}));

    const Json m1 = props("m1");
    EXPECT_EQ(m1["pkId"], "abcde");
    EXPECT_EQ(m1["supportDescMarkdown"], false);
    EXPECT_EQ(m1["proxyTags"], J(R"([{"prefix":"a:"}])"));
    EXPECT_FALSE(m1.contains("pkPrivacy"));
    // Field ids gain the prefix "cf_sp_" and values are normalised: the line break "\r\n" becomes
    // "\n", and "#abc" under the colour field fColor is stored as "#9896aa", not copied. fOld is
    // known only from the owner record's "fields", so this also shows that both sources of
    // definitions are used.
    EXPECT_EQ(m1["customFields"],
              J(R"({"cf_sp_fOld":"tea\nand cake","cf_sp_fColor":"#9896aa","cf_sp_fNew":"blue"})"));
    const Json m2 = props("m2");
    // An id that does not have the right form reads as an empty text, so "not-an-id" is dropped
    // without being listed.
    EXPECT_EQ(m2["pkId"], "");
    // The "__hlc.visibility" key beside the setting is stripped, and the setting itself stays.
    EXPECT_EQ(m2["pkPrivacy"], J(R"({"visibility":"private"})"));
    EXPECT_EQ(props("m3")["archived"], true);

    // Default tags, symbols by colour; the groups then take over the primary tag.
    EXPECT_EQ(props("tag_default_m1")["label"], "ash");
    EXPECT_EQ(props("tag_default_m1")["symbol"], "♦");
    EXPECT_EQ(props("tag_default_m2")["symbol"], "♣");
    // m3 had no name, and its label is "-", not something taken from the given name "Unnamed
    // (m3)". For comparison, "  Ash   Grey " gives "ash", the first word in lower case.
    EXPECT_EQ(props("tag_default_m3")["label"], "-");
    EXPECT_EQ(props("tag_default_m3")["importSource"], "simplyplural");

    // Custom fields: the bare hex field nobody uses is gone; numbers sort zero-filled.
    EXPECT_EQ(idsOf(*store, NodeType::CustomField),
              (std::vector<std::string>{"cf_sp_fColor", "cf_sp_fNew", "cf_sp_fOld"}));
    // The stored order is the position after sorting, not the number in the document: orders 1, 2
    // and 10 become 0, 1 and 2. Compared as plain text, "10" would come before "2". The dropped
    // field had order 0 and takes up no position.
    EXPECT_EQ(props("cf_sp_fNew")["order"], 0);
    EXPECT_EQ(props("cf_sp_fOld")["order"], 1);
    EXPECT_EQ(props("cf_sp_fOld")["label"], "Likes");
    EXPECT_EQ(props("cf_sp_fColor")["order"], 2);
    EXPECT_EQ(props("cf_sp_fColor")["type"], "color");
    // An atom id joins the target id, the field path and the revision. The revision is m1's
    // "lastOperationTime", since the value belongs to the member record, not to the field
    // definition.
    EXPECT_TRUE(store->nodeById("field_atom_m1_customFields.cf_sp_fNew_1690000001000"));

    // Groups: the two Friends are one tag holding both members; the child of the second hangs
    // under it.
    EXPECT_EQ(idsOf(*store, NodeType::Tag),
              (std::vector<std::string>{"tag_default_m1", "tag_default_m2", "tag_default_m3",
                                        "tag_group_g1", "tag_group_g3"}));
    EXPECT_EQ(props("tag_group_g1")["symbol"], "🌿");
    // The label is shortened: of the 34 characters of the group's name the first 24 remain.
    EXPECT_EQ(props("tag_group_g3")["label"], "Inner circle of the very");
    // The document names g2 as the parent. As g2 was folded into g1, the reference has to be
    // redirected, or the child would point at a tag that does not exist.
    EXPECT_EQ(props("tag_group_g3")["parentId"], "tag_group_g1");
    EXPECT_TRUE(props("tag_group_g1")["parentId"].is_null());
    EXPECT_EQ(linksOf(*store, EdgeType::ChildOf),
              (std::vector<std::string>{"tag_group_g3>tag_group_g1"}));
    // Each member here has one primary tag. m1 belongs to both g1 and g3 and gets g1; m3 is in no
    // group and keeps its default tag.
    EXPECT_EQ(
        linksOf(*store, EdgeType::PrimaryTag),
        (std::vector<std::string>{"m1>tag_group_g1", "m2>tag_group_g1", "m3>tag_default_m3"}));
    // Losing the primary place does not remove the default tag: m1 and m2 stay linked to theirs
    // beside the group tags. m9 gains no link, being no member.
    EXPECT_EQ(
        linksOf(*store, EdgeType::TaggedWith),
        (std::vector<std::string>{"m1>tag_default_m1", "m1>tag_group_g1", "m1>tag_group_g3",
                                  "m2>tag_default_m2", "m2>tag_group_g1", "m3>tag_default_m3"}));

    // Custom fronts arrive as the custom fronts made here are, the private one of a member
    // stays behind.
    EXPECT_TRUE(idsOf(*store, NodeType::CustomFront).empty());
    // Custom fronts are read through the front service because they are stored as member records;
    // the check above shows that no CustomFront node is made for them.
    const std::vector<graph::CustomFront> customFronts = fronts::customFrontsOf(*store);
    ASSERT_EQ(customFronts.size(), 1u);
    EXPECT_EQ(customFronts[0].id, "cf1");
    EXPECT_EQ(customFronts[0].name, "Sleepy");
    EXPECT_EQ(customFronts[0].description, "zz");
    EXPECT_EQ(customFronts[0].color, "#123456");
    EXPECT_EQ(customFronts[0].avatarUrl, "https://spaces.apparyllis.com/avatars/cfav");

    // Front history, custom front included, derived from the rows.
    EXPECT_EQ(idsOf(*store, NodeType::SpFrontAtom),
              (std::vector<std::string>{"sp_atom_fh1", "sp_atom_fh2", "sp_atom_fh3"}));
    // Times are in milliseconds. fh3 has "live" set and no end, so it shows as "-live" in place of
    // an end time. fh4 and the row without an id add nothing.
    EXPECT_EQ(frontsOf(*store),
              (std::vector<std::string>{
                  "m1@" + std::to_string(T + kHour) + "-" + std::to_string(T + 2 * kHour),
                  "cf1@" + std::to_string(T + 3 * kHour) + "-" + std::to_string(T + 4 * kHour),
                  "m2@" + std::to_string(T + 5 * kHour) + "-live"}));

    // Chat: written in time order, replies to the thread's first message and only backwards.
    const Json space = props("ch1");
    EXPECT_EQ(space["title"], "general");
    EXPECT_EQ(space["kind"], "chat");
    // The channel's times come from its messages, not from its "lastOperationTime", which is T +
    // 8000. The first message is at T + 100 and the last at T + 500; c6 at T + 600 does not count,
    // because its channel is unknown.
    EXPECT_EQ(space["createdAt"], T + 100);
    EXPECT_EQ(space["updatedAt"], T + 500);
    EXPECT_EQ(idsOf(*store, NodeType::SpaceMessage),
              (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5"}));
    // The body is a text that holds JSON, so it is compared as a string and even the order of its
    // keys matters.
    EXPECT_EQ(props("c1")["body"], R"({"kind":"text","markdown":"hello"})");
    EXPECT_EQ(props("c2")["updatedAt"], T + 250);
    // c3 answers c2, which answers c1, so c3 is linked to c1, the start of the thread. c4 answers
    // c5, which was written later, and gets no link at all.
    EXPECT_EQ(linksOf(*store, EdgeType::ReplyTo), (std::vector<std::string>{"c2>c1", "c3>c1"}));
    // c2 names the writer "ghost", whom nobody knows, and c5 names none. Both messages are kept
    // without an author, and neither is listed as skipped.
    EXPECT_EQ(linksOf(*store, EdgeType::AuthoredBy),
              (std::vector<std::string>{"c1>m1", "c3>m2", "c4>m1"}));
    EXPECT_FALSE(props("c2").contains("authorMemberId"));
    EXPECT_FALSE(props("c4").contains("replyToId"));
    // The edge from channel to message carries the sort key, which is the message's "writtenAt".
    // The document lists c3 first, yet its key of T + 300 places it after c1 and c2. The null
    // check must stop the test before the edge is read.
    const auto seq = store->findEdge("edge_hasmsg_ch1_c3");
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->properties.at("seq"), T + 300);
}

// The export holds three members and one custom front (and one private custom front that stays
// behind): what Simply Plural brought in counts three members and one custom front.
TEST_F(SpShapedImporterTest, ACustomFrontIsCountedAsACustomFrontNotAsAMember) {
    (void)import(kNewerExport);
    // Counting goes by the provenance names of the source. As custom fronts are stored as member
    // records, a count by node type alone would give four members.
    const IntegrationDataCounts counts =
        countIntegrationData(*store, sourceProvenanceNames(IntegrationSource::SimplyPlural));
    EXPECT_EQ(counts.members, 3);
    EXPECT_EQ(counts.customFronts, 1);
}

TEST_F(SpShapedImporterTest, OlderExportWithoutOwnerOrLiveFlags) {
    const ImportOutcome outcome = import(kOlderExport);

    // "soon" cannot be read as a time, so r3 is left out even though its end is valid. The start
    // of r2 is also a text, but it holds digits and is accepted.
    EXPECT_EQ(describeAll(outcome.skipped),
              (std::vector<std::string>{"frontHistory #3 (r3): unreadable time startTime"}));
    // Without an owner record there is no system node, and so nothing for a HasMember edge to
    // start from. The members are still written.
    EXPECT_TRUE(idsOf(*store, NodeType::System).empty());
    EXPECT_TRUE(linksOf(*store, EdgeType::HasMember).empty());
    EXPECT_EQ(idsOf(*store, NodeType::Member), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_TRUE(idsOf(*store, NodeType::CustomField).empty());
    // The colour "ff0000" has no leading "#" and still leads to the same symbol as "#ff0000" in
    // the newer export.
    EXPECT_EQ(props("tag_default_m1")["symbol"], "♦");
    // The current front has no end and no "live": it is still live.
    EXPECT_EQ(frontsOf(*store),
              (std::vector<std::string>{
                  "m1@" + std::to_string(T + kHour) + "-" + std::to_string(T + 2 * kHour),
                  "m2@" + std::to_string(T + 3 * kHour) + "-live"}));
    // Undated records: revision 0, and the row's start as the atom's revision.
    EXPECT_TRUE(store->nodeById("field_atom_m1_name_0"));
    // A front row without a "lastOperationTime" does not fall back to 0 as m1's name atom does:
    // the revision of r2 is its start, T + 3 * kHour.
    EXPECT_EQ(store->nodeById("sp_atom_r2")->properties.at("sourceRev"), T + 3 * kHour);
}

TEST_F(SpShapedImporterTest, TwoImportsGiveTheSameAtomIds) {
    for (const char* document : {kNewerExport, kOlderExport}) {
        import(document);
        const std::set<std::string> first = atomIds(*store);
        // A day passes between the two runs, so an id that took in the time of the import would
        // differ in the second set.
        clock.advance(24 * kHour);
        import(document);
        EXPECT_EQ(atomIds(*store), first);
        // Guards the comparison above, which two empty sets would also pass.
        EXPECT_FALSE(first.empty());
    }
}

TEST_F(SpShapedImporterTest, BadRecordsAreListedAndTheRestImports) {
    struct Case {
        const char* name;
        const char* document;  // always holds the member "ok", named
        std::vector<std::string> skipped;
    };
    // Several cases differ only slightly. An id of 7 reads as no id, while "  " is an id that is
    // blank; the listing shows the spaces in brackets but prints no brackets for an empty id.
    const Case cases[] = {
        {"section not a list",
         R"({"members":[{"_id":"ok","name":"Ok"}],"groups":{"g":1}})",
         {"groups: not a list"}},
        {"element not a record",
         R"({"members":[5,{"_id":"ok","name":"Ok"}]})",
         {"members #1: not a record"}},
        {"no id", R"({"members":[{"name":"x"},{"_id":"ok","name":"Ok"}]})", {"members #1: no id"}},
        {"id of the wrong kind",
         R"({"members":[{"_id":7},{"_id":"ok","name":"Ok"}]})",
         {"members #1: no id"}},
        {"blank id",
         R"({"members":[{"_id":"  "},{"_id":"ok","name":"Ok"}]})",
         {"members #1 (  ): blank id"}},
        {"blank custom front id",
         R"({"members":[{"_id":"ok","name":"Ok"}],"customFronts":[{"_id":""}]})",
         {"customFronts #1: blank id"}},
        {"front row without a start",
         R"({"members":[{"_id":"ok","name":"Ok"}],"frontHistory":[{"_id":"r","member":"ok"}]})",
         {"frontHistory #1 (r): unreadable time startTime"}},
        {"front row of nobody",
         R"({"members":[{"_id":"ok","name":"Ok"}],"frontHistory":[{"_id":"r","startTime":5}]})",
         {"frontHistory #1 (r): names no member"}},
        {"message without a channel",
         R"({"members":[{"_id":"ok","name":"Ok"}],"channels":[{"_id":"ch"}],
             "chatMessages":[{"_id":"c","writtenAt":1}]})",
         {"chatMessages #1 (c): names no channel"}},
        {"message without a time",
         R"({"members":[{"_id":"ok","name":"Ok"}],"channels":[{"_id":"ch"}],
             "chatMessages":[{"_id":"c","channel":"ch","writtenAt":"later"}]})",
         {"chatMessages #1 (c): unreadable time writtenAt"}},
        {"group of nobody",
         R"({"members":[{"_id":"ok","name":"Ok"}],"groups":[{"_id":"g","name":"G","members":["ok","x"]}]})",
         {"groups #1 (g) membership of x: names no member x"}},
        // A field nobody uses and nobody named is not brought in, but not without a word.
        {"field without a name that no member uses",
         R"({"members":[{"_id":"ok","name":"Ok"}],
             "customFields":[{"_id":"f1","name":" "},
                             {"_id":"f2","name":"0123456789abcdef0123456789abcdef"},
                             {"_id":"f3","name":"Kept"}]})",
         {"customFields #1 (f1): not imported (no name, and no member holds a value)",
          "customFields #2 (f2): not imported (no name, and no member holds a value)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImportOutcome outcome = import(c.document);
        // The whole list is compared, so an extra entry fails a case just as a missing one does.
        // The cases share one store, and the clearing at the start of a run keeps them apart.
        EXPECT_EQ(describeAll(outcome.skipped), c.skipped);
        EXPECT_EQ(idsOf(*store, NodeType::Member), (std::vector<std::string>{"ok"}));
    }
}

// A tag tree needs a root above every branch: a group whose parent is not in the file, and the
// first group of a loop of parents, arrive at the top and are listed as changed.
TEST_F(SpShapedImporterTest, GroupsWithoutAPlaceInTheTreeArriveAtTheTop) {
    struct Case {
        const char* name;
        const char* groups;
        std::vector<std::string> links;  // child>parent
        std::vector<std::string> listed;
    };
    // In the last case g0 comes first in the file and its parents run into the loop g2, g1, g3,
    // but g0 is not part of it and keeps its parent. The first group in the file that does lie on
    // the loop is g1, so only g1 loses its parent; g2 hangs under g1, and g0 and g3 under g2.
    const Case cases[] = {
        {"missing parent",
         R"([{"_id":"g1","name":"A","parent":"gone"},{"_id":"g2","name":"B","parent":"g1"}])",
         {"tag_group_g2>tag_group_g1"},
         {"groups #1 (g1): placed at the top, its parent is not in the file: gone"}},
        {"its own parent",
         R"([{"_id":"g1","name":"A","parent":"g1"}])",
         {},
         {"groups #1 (g1): placed at the top, its parents loop back to it"}},
        {"two in a loop",
         R"([{"_id":"g1","name":"A","parent":"g2"},{"_id":"g2","name":"B","parent":"g1"}])",
         {"tag_group_g2>tag_group_g1"},
         {"groups #1 (g1): placed at the top, its parents loop back to it"}},
        {"a loop of three below a loop-free group",
         R"([{"_id":"g0","name":"Z","parent":"g2"},{"_id":"g1","name":"A","parent":"g3"},
             {"_id":"g2","name":"B","parent":"g1"},{"_id":"g3","name":"C","parent":"g2"}])",
         {"tag_group_g0>tag_group_g2", "tag_group_g2>tag_group_g1", "tag_group_g3>tag_group_g2"},
         {"groups #2 (g1): placed at the top, its parents loop back to it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The member list is empty, so no default tags are made and the tags walked below all come
        // from groups.
        const std::string document = std::string(R"({"members":[],"groups":)") + c.groups + "}";
        const ImportOutcome outcome = import(document.c_str());
        EXPECT_EQ(describeAll(outcome.skipped), c.listed);
        // Both reasons must count as "arrived changed" and not as "left out", since the group
        // itself is in the store.
        for (const ImportSkip& skip : outcome.skipped) EXPECT_TRUE(arrivedChanged(skip.reason));
        EXPECT_EQ(linksOf(*store, EdgeType::ChildOf), c.links);
        // Every tag reaches the top by its parents.
        for (const std::string& id : idsOf(*store, NodeType::Tag)) {
            std::string at = id;
            // Climbs from a tag to its parent until there is none. The deepest chain in these
            // cases takes two steps, so reaching ten means a loop is left; the assertion then ends
            // the test instead of letting it run forever.
            for (int steps = 0; !props(at)["parentId"].is_null(); ++steps) {
                ASSERT_LT(steps, 10) << id;
                at = props(at)["parentId"].get<std::string>();
            }
        }
    }
}

TEST_F(SpShapedImporterTest, ValuesOfTheWrongKindReadAsMissing) {
    const ImportOutcome outcome = import(R"({
      "users": [{"_id": 5, "uid": "u", "username": ["x"], "pkSystemId": 12}],
      "members": [{"_id": "ok", "name": 5, "color": ["x"], "archived": "yes", "pkId": 3,
                   "supportDescMarkdown": "no", "lastOperationTime": "later"}],
      "groups": [{"_id": "g", "name": {"a": 1}, "parent": 4, "members": "ok"}],
      "channels": [{"_id": "ch", "name": 9}],
      "chatMessages": [{"_id": "c", "channel": "ch", "writtenAt": 10, "writer": 1,
                        "replyTo": 2, "message": false}]
    })");
    // A name that is not a text reads as none: the member is given one and listed as changed.
    EXPECT_EQ(describeAll(outcome.skipped),
              (std::vector<std::string>{"members #1 (ok): had no name, now Unnamed (ok)"}));
    // The "_id" of 5 is not a text, so the owner record is placed under its "uid".
    EXPECT_EQ(props("u")["username"], "");
    // An unreadable value leaves this key out of the system node, whereas an unreadable "pkId" on
    // a member is stored as an empty text.
    EXPECT_FALSE(props("u").contains("pkSystemId"));
    const Json ok = props("ok");
    EXPECT_EQ(ok["name"], "Unnamed (ok)");
    EXPECT_EQ(ok["color"], "");
    EXPECT_EQ(ok["archived"], false);
    EXPECT_EQ(ok["pkId"], "");
    // Missing means the default, and the defaults differ: "supportDescMarkdown" falls back to
    // true, "archived" to false. The text "no" is not read as false; only a real false is, as for
    // m1 in the newer export.
    EXPECT_EQ(ok["supportDescMarkdown"], true);
    // "later" is no readable revision, so the atom id ends in 0.
    EXPECT_TRUE(store->nodeById("field_atom_ok_name_0"));
    // A parent of 4 reads as no parent, so the group sits at the top and is not listed, unlike a
    // group whose parent id is a text that matches nothing.
    EXPECT_TRUE(props("tag_group_g")["parentId"].is_null());
    EXPECT_TRUE(linksOf(*store, EdgeType::ChildOf).empty());
    EXPECT_EQ(props("c")["body"], R"({"kind":"text","markdown":""})");
    EXPECT_TRUE(linksOf(*store, EdgeType::AuthoredBy).empty());
}

TEST_F(SpShapedImporterTest, StampsAndTombstonesInTheDocumentAreNotTakenOver) {
    import(R"({
      "members": [{"_id": "m1", "name": "Ash", "__tombstone": true, "__hlc.name": "zzzz",
                   "pkPrivacy": {"__tombstone": true, "visibility": "public"}}],
      "frontHistory": [{"_id": "r1", "member": "m1", "startTime": 1690003600000,
                        "__tombstone": true, "__vv": {"dev": "zzzz"}, "__hlc.live": "zzzz"}]
    })");
    // The record says "__tombstone": true, yet the member must exist and be found: deletion marks
    // in a document are plain data to be dropped, not orders to delete.
    const auto member = store->nodeById("m1");
    ASSERT_TRUE(member);
    EXPECT_EQ(props("m1")["pkPrivacy"], J(R"({"visibility":"public"})"));
    const auto atom = store->nodeById("sp_atom_r1");
    ASSERT_TRUE(atom);
    // The row is kept as the atom's payload without its "__" keys, while the remaining three
    // arrive unchanged.
    EXPECT_EQ(atom->properties.at("payload"),
              J(R"({"_id":"r1","member":"m1","startTime":1690003600000})"));
    EXPECT_EQ(frontsOf(*store),
              (std::vector<std::string>{"m1@" + std::to_string(T + kHour) + "-live"}));
}

TEST_F(SpShapedImporterTest, IntoAnExistingSystemNoGroupsOrDefaultTags) {
    SpImportOptions options = defaults();
    // Groups are still requested by the defaults, so this shows that intoExistingSystem wins over
    // importGroups.
    options.intoExistingSystem = true;
    options.source = graph::AtomProvenance::SpApi;
    import(kNewerExport, options);
    EXPECT_TRUE(idsOf(*store, NodeType::Tag).empty());
    EXPECT_TRUE(linksOf(*store, EdgeType::PrimaryTag).empty());
    EXPECT_TRUE(linksOf(*store, EdgeType::TaggedWith).empty());
    const auto atom = store->nodeById("field_atom_m1_name_1690000001000");
    ASSERT_TRUE(atom);
    // The provenance written follows the chosen source, not the layout of the document, which is
    // the same for a file and for the API.
    EXPECT_EQ(atom->properties.at("provenance"), "spApi");
}

TEST_F(SpShapedImporterTest, GroupsOnlyWhenAskedAndDefaultTagsOnlyWhenWanted) {
    SpImportOptions options = defaults();
    // With groups off, the default tags would be the only tags left, so both are switched off to
    // expect none.
    options.importGroups = false;
    options.skipDefaultTags = true;
    const ImportOutcome outcome = import(kNewerExport, options);
    EXPECT_TRUE(idsOf(*store, NodeType::Tag).empty());
    // Groups not imported: their references to nobody are not reported either.
    for (const ImportSkip& skip : outcome.skipped) EXPECT_NE(skip.section, "groups");
}

TEST_F(SpShapedImporterTest, ProgressCountsEveryElementAndItsFailureStopsTheRun) {
    std::vector<std::pair<int, int>> calls;
    SpImportOptions options = defaults();
    options.onProgress = [&calls](int done, int total) -> QCoro::Task<void> {
        calls.emplace_back(done, total);
        co_return;
    };
    import(R"({"members":[{"_id":"a"},7,{"_id":"b"}]})", options);
    // The total counts the elements of the list, including the 7 that is no record, and the
    // callback runs for that one too. Progress therefore always ends at the total.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));

    options.onProgress = [](int done, int) -> QCoro::Task<void> {
        // Throws before the second member. The error must pass out through the awaited callback
        // and the run to the caller; the store is partly filled by then, so its content is not
        // checked.
        if (done == 2) throw StateError(QStringLiteral("cancelled"));
        co_return;
    };
    SpShapedImporter importer(store, identity, clock);
    EXPECT_THROW(runTask(importer.importSpShapedDocument(
                     J(R"({"members":[{"_id":"a"},{"_id":"b"}]})"), options)),
                 StateError);
}

TEST_F(SpShapedImporterTest, EmptyDocumentEmptiesTheStore) {
    // Puts a node into the store beforehand, to show that clearing happens even when the document
    // has no section to import.
    store->upsertNode(graph::GraphNode("left_over", NodeType::Member, J("{}")));
    const ImportOutcome outcome = import("{}");
    EXPECT_TRUE(outcome.members.members.empty());
    // Sections that are absent are not reported; only one that is present but no list is.
    EXPECT_TRUE(outcome.skipped.empty());
    EXPECT_TRUE(store->liveNodes().empty());
}

}  // namespace
}  // namespace tambrel::importing
