/*
 * Runs LegacyJsonImporter over small JSON documents and checks what ends up in an in-memory graph
 * store: nodes and their properties, edges, atoms, progress calls and refusals. Tests make their
 * own ImportFixture, whose import() drives the coroutine to its end, so the store can be read as
 * soon as it returns. One longer document, kOlderExport, feeds the tests that look at the older
 * shape as a whole, while short inline documents single out one rule at a time. Many checks go by
 * id, because node, edge and atom ids are built from the ids in the document and can be named in
 * advance.
 */
#include "export/legacy_json_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "journal/journal_records.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::exporting {
namespace {

using graph::EdgeType;
using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// Answers with a constant id and drops writes, so the deviceId stamped on atoms is known in
// advance and two fixtures import as the same device.
class FixedDeviceIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("a1b2c3d4e5f6");
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

// An export as the older app wrote it: a system with a PluralKit id in its loose form, two
// members (one untagged with a default tag, one tagged and with a primary tag), a nested tag,
// a custom field, a front history out of order, a journal entry and a space with messages,
// a reply and votes.
constexpr const char* kOlderExport = R"({
  "format": "tambrel",
  "version": 2,
  "system": {"id": "sys_1", "name": "Moonlit Choir", "desc": "We sing", "pkSystemId": " AbCdE "},
  "members": [
    {"id": "m_ash", "name": "Ash", "pronouns": "they/them", "pkId": "QWERT",
     "showOnlyDisplayName": false, "customFields": {"cf_1": "blue"},
     "tagIds": ["t_choir"], "primaryTagId": "t_choir", "localAvatarPath": "/home/old/ash.png"},
    {"id": "m_birch", "name": "Birch", "archived": true, "tagIds": []},
    {"name": "no id"}
  ],
  "tags": [
    {"id": "t_root", "label": "Groups", "order": 1},
    {"id": "t_choir", "label": "Choir", "color": "#aa00ff", "parentId": "t_root", "order": 2},
    {"id": "tag_default_m_birch", "label": "Birch"}
  ],
  "customFields": [{"id": "cf_1", "label": "Colour", "order": 0, "type": "color"}],
  "frontHistory": [
    {"id": "fe_2", "memberIds": ["m_birch"], "startTime": 2000, "isLive": true,
     "customStatus": "resting"},
    {"id": "fe_1", "memberIds": ["m_ash", "m_birch"], "startTime": 1000, "endTime": 2000}
  ],
  "journalEntries": [
    {"id": "j_1", "title": "Day one", "content": "Hello", "createdAt": 500,
     "tagIds": ["t_choir", "t_root"], "memberIds": ["m_ash"]}
  ],
  "spaces": [
    {"id": "spc_1", "title": "Chat", "createdAt": 100, "memberIds": ["m_ash", "m_birch"],
     "messages": [
       {"id": "msg_1", "body": {"kind": "text", "markdown": "hi"}, "createdAt": 150,
        "authorMemberId": "m_ash",
        "votes": [{"voterId": "m_birch", "optionId": "opt_1"}, {"voterId": "m_ash"}]},
       {"id": "msg_2", "authorMemberId": "m_birch", "replyToId": "msg_1"}
     ]}
  ]
})";

// Members are built in the order they are declared, and deviceIds is made from deviceStore, so
// deviceStore has to stay above it. A new fixture starts with an empty store, which keeps the
// records of one test or case out of the next.
struct ImportFixture {
    FixedDeviceIds deviceStore;
    graph::DeviceIdentity deviceIds{deviceStore};
    FakeClock clock;
    graph::InMemoryGraphStore store;

    // The importer is a local, which is enough because runTask returns only when the task has
    // finished. An exception thrown by the import comes out of this call, and the refusal tests
    // rely on that.
    fronts::MemberViews import(Json document, bool skipDefaultMemberTags = false,
                               AppJsonImportProgress progress = {}) {
        LegacyJsonImporter importer(store, deviceIds, clock);
        return runTask(importer.importDocument(std::move(document), skipDefaultMemberTags,
                                               std::move(progress)));
    }
    // A missing id is recorded as a test failure and answered with an empty object. A following
    // at() then throws for the missing key instead of the test reading through a null pointer.
    [[nodiscard]] const Json& props(const std::string& id) const {
        const GraphNode* n = store.findNode(id);
        EXPECT_NE(n, nullptr) << id;
        // Static because a reference to it is returned and must outlive the call.
        static const Json kNone = Json::object();
        return n != nullptr ? n->properties.json() : kNone;
    }
    // A tombstoned edge is still found by its id, so its presence alone does not prove a live
    // link.
    [[nodiscard]] bool hasEdge(const std::string& id) const {
        const graph::GraphEdge* e = store.findEdge(id);
        return e != nullptr && !e->isTombstoned();
    }
};

// Puts node and edge ids into one set, so a single comparison covers the whole live content of a
// store, including atoms, which are nodes too.
std::set<std::string> liveIds(const graph::InMemoryGraphStore& store) {
    std::set<std::string> out;
    for (const GraphNode& n : store.liveNodes()) out.insert(n.id);
    for (const graph::GraphEdge& e : store.liveEdges()) out.insert(e.id);
    return out;
}

TEST(LegacyJsonImport, OlderExportBecomesTheExpectedStore) {
    ImportFixture f;
    const fronts::MemberViews views = f.import(parseJson(kOlderExport));

    // The names are compared as a set, so the order of the views is left open. The third member of
    // the document has no id and must not appear here.
    std::vector<std::string> names;
    for (const auto& m : views.members) names.push_back(m.name);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Ash", "Birch"}));

    // The export's "name" is stored as "username", the loose " AbCdE " is trimmed and lower-cased
    // to "abcde", and the avatar the export does not mention becomes an empty text.
    const Json& sys = f.props("sys_1");
    EXPECT_EQ(f.store.findNode("sys_1")->type, NodeType::System);
    EXPECT_EQ(sys.at("username"), "Moonlit Choir");
    EXPECT_EQ(sys.at("pkSystemId"), "abcde");
    EXPECT_EQ(sys.at("avatarUrl"), "");

    // Ash gives showOnlyDisplayName as false and keeps it, while the avatar path given in the
    // export is blanked. The scale is not in the document, so "medium" is the value filled in by
    // the import.
    const Json& ash = f.props("m_ash");
    EXPECT_EQ(ash.at("pkId"), "qwert");
    EXPECT_EQ(ash.at("localAvatarPath"), "");
    EXPECT_EQ(ash.at("showOnlyDisplayName"), false);
    EXPECT_EQ(ash.at("scale"), "medium");
    EXPECT_EQ(ash.at("customFields"), Json({{"cf_1", "blue"}}));
    // Birch leaves showOnlyDisplayName out and gets true, so false has to be written in the
    // document to survive.
    const Json& birch = f.props("m_birch");
    EXPECT_EQ(birch.at("archived"), true);
    EXPECT_EQ(birch.at("showOnlyDisplayName"), true);
    EXPECT_EQ(birch.at("pkId"), "");

    EXPECT_EQ(f.props("t_choir").at("parentId"), "t_root");
    // An absent symbol leaves no key at all on tags and custom fields, unlike a member's pkId,
    // which is stored as an empty text.
    EXPECT_FALSE(f.props("t_root").contains("symbol"));
    EXPECT_EQ(f.props("cf_1").at("type"), "color");
    EXPECT_FALSE(f.props("cf_1").contains("symbol"));

    // Edge ids are a prefix followed by the ids they join, such as edge_childof_t_choir_t_root for
    // child then parent. The links to a default tag carry the member id alone, and a vote's id
    // takes in the message, the voter and the option.
    for (const char* edge :
         {"edge_sys_sys_1_m_ash", "edge_sys_sys_1_m_birch", "edge_childof_t_choir_t_root",
          "edge_tag_m_ash_t_choir", "edge_primary_tag_m_ash_t_choir", "edge_primary_tag_m_birch",
          "edge_tag_m_birch", "edge_fb_fe_1_m_ash", "edge_fb_fe_1_m_birch", "edge_fb_fe_2_m_birch",
          "edge_time_fe_2_fe_1", "edge_hasmsg_spc_1_msg_1", "edge_hasmsg_spc_1_msg_2",
          "edge_authored_msg_1_m_ash", "edge_authored_msg_2_m_birch", "edge_reply_msg_2_msg_1",
          "edge_vote_msg_1_m_birch_opt_1"}) {
        EXPECT_TRUE(f.hasEdge(edge)) << edge;
    }
    // The id edge_tag_m_birch does not name its tag, so the target is checked separately.
    EXPECT_EQ(f.store.findEdge("edge_tag_m_birch")->to, "tag_default_m_birch");
    EXPECT_EQ(f.store.findEdge("edge_vote_msg_1_m_birch_opt_1")->properties.json().at("optionId"),
              "opt_1");
    // Nothing is linked to the oldest event, and nothing back from it.
    EXPECT_FALSE(f.hasEdge("edge_time_fe_1_fe_2"));
}

TEST(LegacyJsonImport, RecordsAtomsWithLegacyProvenance) {
    ImportFixture f;
    f.import(parseJson(kOlderExport));

    // A field atom's id is made from the node, the field and the source revision, which is 0 for
    // this import.
    const graph::FieldAtom name =
        graph::readFieldAtomNode(*f.store.findNode(graph::fieldAtomId("m_ash", "name", 0)));
    EXPECT_EQ(name.value, "Ash");
    EXPECT_EQ(name.provenance, graph::AtomProvenance::LegacyImport);
    EXPECT_EQ(name.deviceId, "a1b2c3d4e5f6");
    // Custom field values get an atom each, under "customFields." followed by the field's id,
    // rather than one atom for the whole map.
    EXPECT_NE(f.store.findNode(graph::fieldAtomId("m_ash", "customFields.cf_1", 0)), nullptr);
    // Here it is enough that the system, tag, space and message have at least one field atom, so
    // the atoms are searched by target and no field is named.
    for (const char* target : {"sys_1", "t_choir", "spc_1", "msg_1"}) {
        bool found = false;
        for (const GraphNode& n : f.store.nodesOfType(NodeType::FieldAtom)) {
            found = found || graph::readFieldAtomNode(n).targetNodeId == target;
        }
        EXPECT_TRUE(found) << target;
    }
    // Custom fields, front events and journal entries keep no field atoms.
    for (const GraphNode& n : f.store.nodesOfType(NodeType::FieldAtom)) {
        const std::string target = graph::readFieldAtomNode(n).targetNodeId;
        EXPECT_NE(target, "cf_1");
        EXPECT_NE(target, "fe_1");
        EXPECT_NE(target, "j_1");
    }

    // Each atom is flattened to "type from to" for one comparison. Being a set, it shows which
    // links have atoms but not how many. The exact match also shows that authorship, replies,
    // votes and front links get no edge atom.
    std::set<std::string> edgeAtoms;
    for (const GraphNode& n : f.store.nodesOfType(NodeType::EdgeAtom)) {
        const graph::EdgeAtom atom = graph::readEdgeAtomNode(n);
        EXPECT_TRUE(atom.present);
        EXPECT_EQ(atom.provenance, graph::AtomProvenance::LegacyImport);
        edgeAtoms.insert(atom.edgeType + " " + atom.fromNodeId + " " + atom.toNodeId);
    }
    EXPECT_EQ(edgeAtoms, (std::set<std::string>{
                             "hasMember sys_1 m_ash",
                             "hasMember sys_1 m_birch",
                             "childOf t_choir t_root",
                             "taggedWith m_ash t_choir",
                             "primaryTag m_ash t_choir",
                             "primaryTag m_birch tag_default_m_birch",
                             "taggedWith m_birch tag_default_m_birch",
                         }));

    // A front event's atom is found under "tb_atom_" plus the event id. Its sourceRev is 2000, the
    // event's startTime, where field atoms use 0.
    const graph::SwitchAtom live = graph::readAtomNode(*f.store.findNode("tb_atom_fe_2"));
    EXPECT_EQ(live.provenance, graph::AtomProvenance::LegacyImport);
    EXPECT_EQ(live.sourceId, "fe_2");
    EXPECT_EQ(live.sourceRev, 2000);
    EXPECT_EQ(live.payload.at("isLive"), true);
    EXPECT_EQ(live.payload.at("customStatus"), "resting");
    // An open event has no endTime key in its payload, which is different from a key holding null.
    EXPECT_FALSE(live.payload.contains("endTime"));
    const graph::SwitchAtom closed = graph::readAtomNode(*f.store.findNode("tb_atom_fe_1"));
    // The braces make a JSON array here, because the items are plain texts. Pairs that begin with
    // a text, as in the customFields check above, would make an object.
    EXPECT_EQ(closed.payload.at("memberIds"), Json({"m_ash", "m_birch"}));
    EXPECT_EQ(closed.payload.at("endTime"), 2000);
}

// Reads the nodes back through the journal's own parsers, so a property stored under a key or in a
// form those parsers do not expect shows up here.
TEST(LegacyJsonImport, JournalRecordsReadBackAsTheJournalRoomsKinds) {
    ImportFixture f;
    f.import(parseJson(kOlderExport));

    const journal::JournalEntry entry = journal::parseJournalEntry(*f.store.findNode("j_1"));
    EXPECT_EQ(entry.title, "Day one");
    EXPECT_EQ(entry.tagIds, (std::vector<std::string>{"t_choir", "t_root"}));
    EXPECT_EQ(graph::epochMsOf(entry.date), 500);  // dated by its creation without "entryDate"

    const journal::Space space = journal::parseSpace(*f.store.findNode("spc_1"));
    EXPECT_EQ(space.memberIds, (std::vector<std::string>{"m_ash", "m_birch"}));
    // The space has no update time in the document, so its creation time of 100 stands in for it.
    EXPECT_EQ(graph::epochMsOf(space.updatedAt), 100);

    const journal::SpaceMessage first =
        journal::parseSpaceMessage(*f.store.findNode("msg_1"), "spc_1");
    // ASSERT_NE ends the test on a null body, so the next line never reads through it.
    ASSERT_NE(first.body.text(), nullptr);
    EXPECT_EQ(first.body.text()->markdown, "hi");
    const journal::SpaceMessage second =
        journal::parseSpaceMessage(*f.store.findNode("msg_2"), "spc_1");
    ASSERT_NE(second.body.text(), nullptr);
    // The second message has no "body" in the document and still reads back as a text body with
    // empty markdown.
    EXPECT_EQ(second.body.text()->markdown, "");
    EXPECT_EQ(second.replyToId, "msg_1");

    // The message with a time is placed by it, the one without by its index.
    EXPECT_EQ(f.store.findEdge("edge_hasmsg_spc_1_msg_1")->properties.json().at("seq"), 150);
    // The index counts from zero, so the second message of the space gets 1.
    EXPECT_EQ(f.store.findEdge("edge_hasmsg_spc_1_msg_2")->properties.json().at("seq"), 1);
    // A vote without an option links nothing.
    for (const graph::GraphEdge& e : f.store.liveEdges()) {
        if (e.type == EdgeType::VotedBy) {
            EXPECT_EQ(e.to, "m_birch");
        }
    }
}

// The entries come as c (300), a (100), b (200) and must be chained by startTime, with each edge
// running from the later event to the one before it.
TEST(LegacyJsonImport, FrontHistoryIsImportedOldestFirstAndChained) {
    ImportFixture f;
    f.import(Json::parse(R"({"frontHistory": [
        {"id": "c", "startTime": 300}, {"id": "a", "startTime": 100},
        {"startTime": 150}, {"id": "b", "startTime": 200}, "not an entry"]})"));
    // The entry at 150 falls between a and b but has no id. It takes no place in the chain, so b
    // links straight to a.
    EXPECT_TRUE(f.hasEdge("edge_time_b_a"));
    EXPECT_TRUE(f.hasEdge("edge_time_c_b"));
    size_t chained = 0;
    for (const graph::GraphEdge& e : f.store.liveEdges()) {
        if (e.type == EdgeType::OccurredAfter) ++chained;
    }
    // Three stored events make two links. A third would mean that a skipped entry was chained or
    // that the oldest event was linked to something.
    EXPECT_EQ(chained, 2u);
    // An absent end leaves the key out, while absent memberIds become an empty list.
    EXPECT_FALSE(f.props("a").contains("endTime"));
    EXPECT_EQ(f.props("a").at("memberIds"), Json::array());
}

// The default tag is the one whose id is "tag_default_" plus the member's id. It is linked only
// when the member has neither tags nor a primary tag and the caller did not ask to skip it.
TEST(LegacyJsonImport, DefaultMemberTags) {
    struct Case {
        const char* name;
        const char* member;
        bool skip;
        std::set<std::string> tagEdges;
    };
    const Case cases[] = {
        {"untagged gets its default tag",
         R"({"id": "m", "tagIds": []})",
         false,
         {"edge_primary_tag_m", "edge_tag_m"}},
        {"skipped when asked", R"({"id": "m", "tagIds": []})", true, {}},
        {"a given tag wins", R"({"id": "m", "tagIds": ["t"]})", false, {"edge_tag_m_t"}},
        {"a primary tag wins",
         R"({"id": "m", "primaryTagId": "t"})",
         false,
         {"edge_primary_tag_m_t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        // Both tags are present in every case, so the differences come from the member and the
        // skip flag alone.
        Json doc = Json::parse(R"({"tags": [{"id": "t"}, {"id": "tag_default_m"}]})");
        doc["members"] = Json::array({Json::parse(c.member)});
        f.import(std::move(doc), c.skip);
        std::set<std::string> tagEdges;
        for (const graph::GraphEdge& e : f.store.liveEdges()) {
            // Collects both kinds of tag link, because a default tag yields a primary link and a
            // plain one.
            if (e.type == EdgeType::TaggedWith || e.type == EdgeType::PrimaryTag) {
                tagEdges.insert(e.id);
            }
        }
        EXPECT_EQ(tagEdges, c.tagEdges);
    }
}

// The progress total is the length of the list as written, so the count still reaches it when some
// entries are skipped. The entries with id 7 or no object at all are passed over here, not
// refused.
TEST(LegacyJsonImport, SkippedMembersStillCountInProgress) {
    struct Case {
        const char* name;
        const char* document;
    };
    const Case cases[] = {
        {"sections", R"({"members": [{"id": "a"}, {"id": 7}, "x", {"id": "b"}]})"},
        {"graph", R"({"graph": {"nodes": [{"id": "a", "type": "member"}, 7, "x",
                                         {"id": "b", "type": "member"}]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportFixture f;
        std::vector<std::pair<size_t, size_t>> seen;
        // The callback captures a local by reference, which holds because import() does not return
        // before the task is done.
        f.import(Json::parse(c.document), false,
                 [&](size_t done, size_t total) { seen.emplace_back(done, total); });
        EXPECT_EQ(seen, (std::vector<std::pair<size_t, size_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        // Four progress steps, yet two stored members.
        EXPECT_EQ(f.store.nodesOfType(NodeType::Member).size(), 2u);
    }
}

// An empty id names no record: in every section such an element is skipped, never stored under
// the empty id.
TEST(LegacyJsonImport, ElementsWithAnEmptyIdAreSkippedInEverySection) {
    // Each section stands alone in its document, so a failure points at one section. The element
    // carries both "name" and "label" to suit sections that read either.
    for (const char* section :
         {"members", "tags", "customFields", "frontHistory", "journalEntries", "spaces"}) {
        SCOPED_TRACE(section);
        ImportFixture f;
        Json document = Json::object();
        document[section] = Json::parse(R"([{"id": "", "name": "x", "label": "x"}])");
        f.import(std::move(document));
        EXPECT_EQ(f.store.findNode(""), nullptr);
        // Links are checked too, since an edge could carry an empty endpoint even with no node
        // stored under the empty id.
        for (const graph::GraphEdge& e : f.store.liveEdges()) {
            EXPECT_FALSE(e.from.empty() || e.to.empty()) << e.id;
        }
    }
}

// The checks run before the store is cleared, so after a refusal the store must hold exactly what
// it held before.
TEST(LegacyJsonImport, WronglyTypedSectionsAreRefusedAndChangeNoStore) {
    struct Case {
        const char* document;
        const char* names;  // what the sentence must point at
    };
    const Case cases[] = {
        {R"({"members": {"id": "m"}})", "\"members\" is not a list"},
        {R"({"system": ["sys"]})", "\"system\" is not an object"},
        {R"({"system": {"id": 3}})", "\"id\" is not text"},
        {R"({"members": [{"id": "m"}, {"id": "n", "name": 5}]})",
         "entry 2 of \"members\", \"name\" is not text"},
        {R"({"members": [{"id": "m", "archived": "yes"}]})", "\"archived\" is not true or false"},
        {R"({"members": [{"id": "m", "customFields": []}]})", "\"customFields\" is not an object"},
        {R"({"members": [{"id": "m", "tagIds": "t1"}]})", "\"tagIds\" is not a list"},
        {R"({"tags": [{"id": "t", "order": "2"}]})", "\"order\" is not a whole number"},
        {R"({"frontHistory": [{"id": "f", "startTime": 1.5}]})",
         "\"startTime\" is not a whole number"},
        {R"({"frontHistory": [{"id": "f", "endTime": "later"}]})",
         "\"endTime\" is not a whole number"},
        {R"({"journalEntries": [{"id": "j", "createdAt": "2020-01-01"}]})",
         "\"createdAt\" is not a whole number"},
        {R"({"spaces": [{"id": "s", "messages": {}}]})", "\"messages\" is not a list"},
        {R"({"spaces": [{"id": "s", "messages": [{"id": "x", "body": "hi"}]}]})",
         "entry 1 of its \"messages\" in entry 1 of \"spaces\", \"body\" is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        ImportFixture f;
        // A record placed beforehand makes clearing visible. With an empty store, a refusal that
        // had already wiped it would look the same as one that had not.
        f.store.upsertNode(GraphNode("kept", NodeType::Member, Json{{"name", "Kept"}}));
        // Caught by hand because the wording is checked as well: it must name the field and, for
        // entries, the position counted from 1, as in "entry 2" for the second member.
        try {
            f.import(Json::parse(c.document));
            ADD_FAILURE() << "imported";
        } catch (const AppJsonImportError& e) {
            EXPECT_NE(e.reason().toStdString().find(c.names), std::string::npos)
                << e.reason().toStdString();
        }
        EXPECT_EQ(liveIds(f.store), (std::set<std::string>{"kept"}));
    }
}

// Covers a document with no section, a foreign "format" beside a section or a graph, and a top
// level that is not an object. A missing "format" alone is accepted, as other tests here import
// sections without one.
TEST(LegacyJsonImport, DocumentsThatAreNotOursAreRefused) {
    for (const char* text : {R"({})", R"({"format": "other", "members": []})", R"([1])",
                             R"({"format": "other", "graph": {"nodes": []}})"}) {
        SCOPED_TRACE(text);
        ImportFixture f;
        EXPECT_THROW(f.import(Json::parse(text)), AppJsonImportError);
    }
}

TEST(LegacyJsonImport, ImportingTwiceGivesTheSameRecords) {
    ImportFixture first;
    first.import(parseJson(kOlderExport));
    ImportFixture second;
    // Moves the second clock on by a day (24 * 60 * 60 * 1000 ms), so an id made from the import
    // time would differ between the stores.
    second.clock.advance(86'400'000);
    // This node must be gone afterwards, because the import clears the store first. Only ids are
    // compared, so properties that depend on the clock would not fail this test.
    second.store.upsertNode(GraphNode("stale", NodeType::Tag, Json::object()));
    second.import(parseJson(kOlderExport));
    EXPECT_EQ(liveIds(first.store), liveIds(second.store));
}

TEST(LegacyJsonImport, GraphIsReadAsAGraphEvenBesideSections) {
    ImportFixture f;
    f.import(Json::parse(R"({
        "format": "tambrel",
        "graph": {
          "nodes": [{"id": "m1", "type": "member", "properties": {"name": "Ash",
                     "localAvatarPath": "/x.png"}},
                    {"id": "t1", "type": "tag", "properties": {}}],
          "edges": [{"id": "e1", "from": "m1", "to": "t1", "type": "taggedWith"},
                    {"id": "e2", "from": "m1", "to": "gone", "type": "taggedWith"}]},
        "members": [{"id": "section_member", "name": "Not me"}]})"));
    // The graph wins and the section member is left out. Edge e2 points at a node the document
    // lacks, so it is dropped while the rest is kept.
    EXPECT_EQ(liveIds(f.store), (std::set<std::string>{"m1", "t1", "e1"}));
    EXPECT_EQ(f.props("m1").at("localAvatarPath"), "");
}

}  // namespace
}  // namespace tambrel::exporting
