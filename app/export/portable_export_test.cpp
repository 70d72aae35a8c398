/*
 * Checks the portable export by running it over small in-memory graphs and comparing the resulting
 * document, envelope, picture bytes or text with literal values or with a second export. Most
 * tests start from a Fixture, whose node order and deliberately awkward values the expectations
 * index into, and drive the export task to its end with runTask under a fake clock, so that
 * exported_at is fixed. The byte-for-byte tests build the same document in two ways, through a
 * reader over the live store and straight from its records, and demand equal text. Others edit the
 * store during or after an export to show that the document keeps the state from which it began.
 */
#include "export/portable_export.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "export/snapshot_records.h"
#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "images/image_asset_store.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::exporting {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// In milliseconds, the unit of the FakeClock constructor and setNowMs. Calls that take
// microseconds, such as documentAt and portableDocumentTextNow, need it multiplied by 1000.
constexpr int64_t kJan2024 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z

// One small system with every record kind the writer knows and the awkward values around them.
struct Fixture {
    // Public, so that a test can add its own records or edit the store in the middle of an export.
    graph::InMemoryGraphStore store;
    // The order of insertion matters: the graph lists nodes in store order, and the tests rely on
    // sys, m1 and m2 being nodes 0, 1 and 2. New records belong at the end.
    Fixture() {
        // The spaces and capitals around the short id test its normalising: " AbCdE " must come
        // out as "abcde". The system has a username but no name, and its record's name must be
        // taken from that.
        put("sys", NodeType::System,
            {{"username", "Moonlit Choir"}, {"desc", "We sing."}, {"pkSystemId", " AbCdE "}});
        // Three values here must not pass as they stand: a pkId of 32 characters is no short id
        // and is dropped, "yes" is a string rather than a boolean and reads as not archived, and
        // the plain http banner gives no asset.
        put("m1", NodeType::Member,
            {{"name", "Ash"},
             {"desc", "Tall."},
             {"pkId", "0123456789abcdef0123456789abcdef"},
             {"archived", "yes"},
             {"avatarUrl", "https://img.example/ash.png"},
             {"bannerUrl", "http://img.example/plain.png"}});
        // Has no name, so its record must carry an empty string rather than null, and a real
        // boolean true to set against m1's "yes".
        put("m2", NodeType::Member, {{"pkId", "QWERT"}, {"archived", true}});
        put("gone", NodeType::Member, {{"name", "Gone"}});
        // Deleting after the insert leaves a tombstone, which is a different case from an id the
        // store never held.
        store.deleteNode("gone");
        put("t1", NodeType::Tag, {{"name", "Choir"}, {"description", "Singers"}});
        edge("e1", "m1", "t1", EdgeType::TaggedWith);
        // The tag was never stored. A missing end does not count as deleted, so this membership
        // stays in the document beside e1.
        edge("e2", "m2", "missing-tag", EdgeType::TaggedWith);
        // "yesterday" is no timestamp, so created_at becomes null, while the numeric updatedAt
        // next to it is still converted.
        put("j1", NodeType::JournalEntry,
            {{"title", "Day"},
             {"content", "It rained."},
             {"createdAt", "yesterday"},
             {"updatedAt", kJan2024}});
        put("sp", NodeType::Space, {{"kind", "journalLike"}, {"title", "Diary"}});
        // The messages go in as 30, none, 10, so an export that merely kept store order would fail
        // the expected order of none, 10, 30.
        message("msg30", 30, R"({"kind":"text","markdown":"thirty"})");
        message("msgNone", std::nullopt, R"({"kind":"text","markdown":"none"})");
        message("msg10", 10, R"({"kind":"text","markdown":"ten"})");
        // Neither this message nor the broken one below becomes a note, and the two together
        // account for a single unreadable_message warning.
        message("poll", 5, R"({"kind":"poll"})");
        message("broken", 7, "{not json");
        put("f1", NodeType::FrontEvent,
            {{"memberIds", {"m1", "m2"}}, {"startTime", kJan2024}, {"endTime", kJan2024 + 60'000}});
        // Without memberIds the period is still exported, with an empty list of assignments, and
        // draws an empty_front_period warning when read.
        put("f2", NodeType::FrontEvent, {{"startTime", kJan2024 + 120'000}});
        put("atom", NodeType::FieldAtom, {{"field", "name"}});
    }
    void put(const std::string& id, NodeType type, Json props) {
        store.upsertNode(GraphNode(id, type, std::move(props)));
    }
    void edge(const std::string& id, const std::string& from, const std::string& to,
              EdgeType type) {
        store.upsertEdge(GraphEdge(id, from, to, type, Json::object()));
    }
    // A message's properties do not name its space: the HasMessage edge from "sp" is what ties it
    // to the journal, and so to the title "Diary" that its note carries. With no createdAt the key
    // is left out altogether, not set to null.
    void message(const std::string& id, std::optional<int64_t> createdAt, const std::string& body) {
        Json props = {{"body", body}, {"authorMemberId", "m1"}};
        if (createdAt) props["createdAt"] = *createdAt;
        put(id, NodeType::SpaceMessage, std::move(props));
        edge("hm_" + id, "sp", id, EdgeType::HasMessage);
    }
};

// Keeps the order of the records, so comparing the result checks order as well as content. Each
// record must have a string "id".
std::vector<std::string> ids(const Json& records) {
    std::vector<std::string> out;
    for (const Json& r : records) out.push_back(r["id"].get<std::string>());
    return out;
}

// The document of the store without pictures, exported at `nowMicros`.
PortableDocumentReader documentAt(const graph::InMemoryGraphStore& store, int64_t nowMicros) {
    // The clock is a local that the export refers to. That holds because runTask finishes the task
    // before this function returns.
    FakeClock clock;
    clock.setNowMicros(nowMicros);
    return runTask(buildPortableExport(store, nullptr, clock));
}

// Follows one graph through the whole round: the common records, the graph extension, the envelope
// read from them, then the text and back.
TEST(PortableExport, AGraphBecomesADocumentThatReadsBackWhole) {
    Fixture f;
    FakeClock clock(kJan2024);
    const PortableDocumentReader reader = runTask(buildPortableExport(f.store, nullptr, clock));
    const Json& d = reader.document();

    EXPECT_EQ(d["exported_at"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(ids(d["systems"]), std::vector<std::string>{"sys"});
    EXPECT_EQ(d["systems"][0]["name"], "Moonlit Choir");
    EXPECT_EQ(d["systems"][0]["description"], "We sing.");
    EXPECT_EQ(ids(d["members"]), (std::vector<std::string>{"m1", "m2"}));
    const Json& ash = d["members"][0];
    EXPECT_EQ(ash["system_id"], "sys");
    EXPECT_EQ(ash["display_name"], nullptr);
    EXPECT_EQ(ash["description"], "Tall.");
    EXPECT_EQ(ash["archived"], false);
    EXPECT_EQ(d["members"][1]["archived"], true);
    EXPECT_EQ(d["members"][1]["name"], "");
    // https links become referenced assets; a plain http link is not carried.
    EXPECT_EQ(ash["avatar_asset_id"], "m1:avatarUrl");
    EXPECT_EQ(ash["banner_asset_id"], nullptr);
    // An asset's id is made of its owner's id and the property that held the link, so m1's
    // avatarUrl gives "m1:avatarUrl".
    EXPECT_EQ(ids(d["assets"]), std::vector<std::string>{"m1:avatarUrl"});
    EXPECT_EQ(d["assets"][0]["uri"], "https://img.example/ash.png");
    EXPECT_EQ(ids(d["groups"]), std::vector<std::string>{"t1"});
    EXPECT_EQ(ids(d["group_memberships"]), (std::vector<std::string>{"e1", "e2"}));
    // Journal-space notes by creation time (absent first), then the journal entries.
    EXPECT_EQ(ids(d["notes"]), (std::vector<std::string>{"msgNone", "msg10", "msg30", "j1"}));
    EXPECT_EQ(d["notes"][1]["body"], "ten");
    EXPECT_EQ(d["notes"][1]["title"], "Diary");
    // The message's createdAt of 10 is in milliseconds, hence .010 of a second after the epoch.
    EXPECT_EQ(d["notes"][1]["created_at"], "1970-01-01T00:00:00.010Z");
    EXPECT_EQ(d["notes"][3]["created_at"], nullptr);
    EXPECT_EQ(d["notes"][3]["updated_at"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(ids(d["front_periods"]), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(d["front_periods"][0]["assignments"],
              parseJson(R"([{"member_id":"m1"},{"member_id":"m2"}])"));
    EXPECT_EQ(d["front_periods"][1]["assignments"], Json::array());

    // The whole graph rides along, atoms and deleted nodes left out, PluralKit ids short only.
    const Json& g = d["extensions"]["com.tambrel.app"]["graph"];
    std::vector<std::string> nodeIds = ids(g["nodes"]);
    EXPECT_EQ(std::count(nodeIds.begin(), nodeIds.end(), "atom"), 0);
    EXPECT_EQ(std::count(nodeIds.begin(), nodeIds.end(), "gone"), 0);
    // Index 0 is sys, 1 is m1 and 2 is m2, by the order of insertion in Fixture.
    EXPECT_EQ(g["nodes"][0]["properties"]["pkSystemId"], "abcde");
    EXPECT_FALSE(g["nodes"][1]["properties"].contains("pkId"));
    EXPECT_EQ(g["nodes"][2]["properties"]["pkId"], "qwert");
    // A member's own extension must carry the same cleaned properties as its graph node, so the
    // dropped pkId may not reappear here.
    EXPECT_EQ(ash["extensions"]["com.tambrel.app"]["properties"], g["nodes"][1]["properties"]);
    EXPECT_EQ(ash["extensions"]["com.tambrel.app"]["card_art_asset_id"], nullptr);
    // The cleaning is done on what is exported: the long pkId is still in the store afterwards.
    EXPECT_EQ(f.store.nodeById("m1")->properties.at("pkId"), "0123456789abcdef0123456789abcdef");

    // Reading it back keeps every count; each front period is told about its "privacy" key.
    const GmEnvelope& e = reader.envelope();
    EXPECT_EQ(e.systems.size(), 1u);
    EXPECT_EQ(e.members.size(), 2u);
    EXPECT_EQ(e.groups.size(), 1u);
    EXPECT_EQ(e.groupMemberships.size(), 2u);
    EXPECT_EQ(e.notes.size(), 4u);
    EXPECT_EQ(e.frontPeriods.size(), 2u);
    EXPECT_EQ(e.assets.size(), 1u);
    std::vector<std::string> codes;
    // Joins code and pointer into one string, with "-" for a warning that has no pointer, so one
    // comparison covers codes, places and order.
    for (const GmWarning& w : e.warnings) codes.push_back(w.code + "@" + w.pointer.value_or("-"));
    // The warnings written by the export come first, then those found on reading. Front period 1
    // is f2, which appears twice: once for its unmapped key and once for having no members.
    EXPECT_EQ(codes,
              (std::vector<std::string>{
                  "tambrel_extension@-", "unreadable_message@-", "unmapped_keys@/front_periods/0",
                  "unmapped_keys@/front_periods/1", "empty_front_period@/front_periods/1"}));
    EXPECT_EQ(e.warnings[0].severity, GmWarningSeverity::Info);

    // A record's extensions outlive the reader in a copy of the envelope.
    const GmEnvelope kept = [&] { return PortableDocumentReader::create(d).envelope(); }();
    EXPECT_EQ(kept.members[0].extensions()["com.tambrel.app"]["properties"]["name"], "Ash");

    // Through its text and back: the same document.
    const std::string text = runTask(reader.encode());
    const auto again = PortableDocumentReader::fromText(text);
    EXPECT_EQ(again.document(), d);
    EXPECT_EQ(again.envelope().toString(), e.toString());
}

// A tag keeps its name as its label: that is the name its group record carries, so an app that
// reads the document sees the tag's name rather than an empty one.
TEST(PortableExport, AGroupRecordIsNamedByItsTagsLabel) {
    Fixture f;
    // Between them the tags cover the cases: t1 has a name, t2 a label, and t3 neither, which must
    // give an empty name.
    f.put("t2", NodeType::Tag, {{"label", "Garden"}, {"color", "ff336699"}});
    f.put("t3", NodeType::Tag, {{"order", 2}});
    const Json d = documentAt(f.store, kJan2024 * 1000).document();
    // Keyed by id, so the test does not depend on the order of the groups.
    std::map<std::string, Json> names;
    for (const Json& g : d["groups"]) names[g["id"].get<std::string>()] = g["name"];
    EXPECT_EQ(names["t1"], "Choir");  // a tag written with a name keeps it
    EXPECT_EQ(names["t2"], "Garden");
    EXPECT_EQ(names["t3"], "");
}

TEST(PortableExport, TwoExportsOfOneGraphDifferOnlyInTheirTime) {
    Fixture f;
    FakeClock clock(kJan2024);
    Json first = runTask(buildPortableExport(f.store, nullptr, clock)).document();
    // Five seconds on, enough to change exported_at, the one field removed before the two
    // documents are compared.
    clock.setNowMs(kJan2024 + 5'000);
    Json second = runTask(buildPortableExport(f.store, nullptr, clock)).document();
    EXPECT_NE(first["exported_at"], second["exported_at"]);
    first.erase("exported_at");
    second.erase("exported_at");
    EXPECT_EQ(first, second);
}

// The document is built on a worker while the person goes on editing: it holds the store as it
// was when the export began, and every edit made meanwhile lands in the store exactly once.
TEST(PortableExport, EditsMadeWhileTheDocumentIsBuiltStayInTheStoreAndOutOfTheDocument) {
    Fixture f;
    // A large store gives the worker real work to do while the edits below are made.
    for (int i = 0; i < 3000; ++i) {
        f.put("bulk" + std::to_string(i), NodeType::Member,
              {{"name", "Bulk " + std::to_string(i)}});
    }
    FakeClock clock(kJan2024);
    // The reference is a full export finished before any edit. Its time, given in microseconds, is
    // the same instant as the clock above, so the documents can be compared whole, exported_at
    // included.
    const Json atStart = documentAt(f.store, kJan2024 * 1000).document();
    // A QCoro task starts running when it is called, so the state of the store has to be captured
    // before this call returns. The edits below then happen before the task is awaited.
    QCoro::Task<PortableDocumentReader> building = buildPortableExport(f.store, nullptr, clock);
    const uint64_t before = f.store.version();
    f.put("m1", NodeType::Member, {{"name", "Ash Renamed"}});
    f.put("m9", NodeType::Member, {{"name", "Added meanwhile"}});
    f.store.deleteNode("t1");
    const uint64_t afterEdits = f.store.version();
    const Json d = runTask(std::move(building)).document();

    EXPECT_EQ(d, atStart);
    EXPECT_EQ(d["members"][0]["name"], "Ash");
    EXPECT_EQ(ids(d["groups"]), std::vector<std::string>{"t1"});
    // The export wrote nothing, and each edit is in the store once.
    EXPECT_EQ(f.store.version(), afterEdits);
    // Guards the check above: had the edits not moved the version, an unchanged version would
    // prove nothing.
    EXPECT_GT(afterEdits, before);
    EXPECT_EQ(f.store.findNode("m1")->properties.json()["name"], "Ash Renamed");
    // m1 and m2, the 3000 bulk members and m9. The renamed m1 must not count twice, and the
    // deleted "gone" does not count.
    EXPECT_EQ(f.store.nodesOfType(NodeType::Member).size(), 2u + 3000u + 1u);
    EXPECT_TRUE(f.store.isNodeTombstoned("t1"));
    // The next export holds the edits.
    const Json next = runTask(buildPortableExport(f.store, nullptr, clock)).document();
    EXPECT_EQ(next["members"][0]["name"], "Ash Renamed");
    // t1 was the fixture's one tag, so deleting it leaves no groups.
    EXPECT_TRUE(next["groups"].empty());
}

// Pins the exact text of a document without records: key order, indentation, empty arrays written
// out, and the extension with its info warning present even when there is nothing in the graph.
TEST(PortableExport, AnEmptyGraphGivesTheBareDocument) {
    graph::InMemoryGraphStore store;
    FakeClock clock(kJan2024);
    const auto reader = runTask(buildPortableExport(store, nullptr, clock));
    EXPECT_EQ(runTask(reader.encode()), R"({
  "ferrywick_version": "0.1",
  "gathermere_version": "0.1",
  "exported_at": "2024-01-01T00:00:00.000Z",
  "producer": {
    "app": "Tambrel",
    "app_id": "tambrel",
    "exporter_version": "0.1"
  },
  "capabilities": {
    "modules": [
      "systems",
      "members",
      "groups",
      "notes",
      "assets",
      "fronting"
    ]
  },
  "systems": [],
  "members": [],
  "groups": [],
  "group_memberships": [],
  "notes": [],
  "front_periods": [],
  "assets": [],
  "extensions": {
    "com.tambrel.app": {
      "graph": {
        "nodes": [],
        "edges": []
      }
    }
  },
  "warnings": [
    {
      "level": "info",
      "code": "tambrel_extension",
      "message": "The Tambrel graph extension preserves spatial data, conversations, provenance references and fields outside the common model. Only available local image assets are embedded; remote image URLs are preserved.",
      "pointer": null
    }
  ]
})");
    EXPECT_EQ(reader.displayName(), "Tambrel");
}

TEST(PortableExport, PrimaryLocalPicturesOfMembersAndSystemsAreEmbedded) {
    Fixture f;
    // Declared before the registry and the image store, so it is destroyed after them and the
    // directory outlives both.
    QTemporaryDir dir;
    images::ImageAssetStoreRegistry registry{dir.path()};
    // Held here for the whole test, because the export is given a bare pointer and the image store
    // must outlive it.
    std::shared_ptr<images::ImageAssetStore> pictures = registry.forKey(std::string(64, 'a'));
    // Every picture is primary and filed under the owner type "member", so what decides whether
    // one is embedded is its role and whether its owner id is a member's.
    const auto picture = [&](const std::string& id, const std::string& owner,
                             images::ImageRole role, const std::string& bytes) {
        images::ImageAsset a;
        a.id = id;
        a.ownerType = "member";
        a.ownerId = owner;
        a.role = role;
        a.format = images::ImageFormat::Png;
        a.bytes = static_cast<int64_t>(bytes.size());
        a.isPrimary = true;
        runTask(pictures->putAsset(a, bytes));
    };
    picture("00000000000000a1", "m1", images::ImageRole::Avatar, "ash-avatar");
    picture("00000000000000a2", "m2", images::ImageRole::Card, "card");
    // t1 is a tag, so no member record claims this picture. The next one belongs to a member but
    // has the role Attachment, which the document does not embed. Both must be absent from the
    // assets.
    picture("00000000000000a3", "t1", images::ImageRole::Avatar, "tag picture");
    picture("00000000000000a4", "m2", images::ImageRole::Attachment, "attachment");
    FakeClock clock(kJan2024);
    const auto reader = runTask(buildPortableExport(f.store, pictures.get(), clock));
    const Json& d = reader.document();

    // The local avatar wins over the https link; card art comes first in a member's references.
    EXPECT_EQ(ids(d["assets"]), (std::vector<std::string>{"m1:avatarUrl", "m2:cardArtUrl"}));
    EXPECT_EQ(d["assets"][0]["mime_type"], "image/png");
    // An embedded picture has its bytes in the document, so the https link it replaces must not be
    // written beside them.
    EXPECT_FALSE(d["assets"][0].contains("uri"));
    EXPECT_EQ(reader.assetBytes("m1:avatarUrl"), "ash-avatar");
    EXPECT_EQ(reader.assetBytes("m2:cardArtUrl"), "card");
    EXPECT_EQ(d["members"][1]["extensions"]["com.tambrel.app"]["card_art_asset_id"],
              "m2:cardArtUrl");
}

// The text written from a snapshot of the records against the text of the document built over
// the store: the same bytes, name, and what a snapshot's record reads from the text. On a
// mismatch, the first differing byte and its context.
void expectSameText(const graph::InMemoryGraphStore& store, const std::string& name) {
    // The extra 123 microseconds are finer than the milliseconds of exported_at, so both ways of
    // writing must treat the remainder alike.
    const int64_t now = kJan2024 * 1000 + 123;
    const PortableDocumentReader reader = documentAt(store, now);
    const std::string expected = reader.jsonText();
    const PortableDocumentText written = portableDocumentTextNow(store.records(), now);
    EXPECT_EQ(written.displayName, reader.displayName()) << name;
    // What a snapshot's record would read from the text.
    const SnapshotRecord read =
        snapshotRecordFromDocument(0, expected, SnapshotOrigin::Auto, 0, "");
    EXPECT_EQ(written.digest, read.digest) << name;
    // Wrapping the written id compares two optionals, so an app id missing from the record fails
    // the check instead of being dereferenced.
    EXPECT_EQ(std::optional<std::string>(written.appId), read.appId) << name;
    EXPECT_EQ(written.memberCount, read.memberCount) << name;
    EXPECT_EQ(written.groupCount, read.groupCount) << name;
    EXPECT_EQ(written.frontPeriodCount, read.frontPeriodCount) << name;
    EXPECT_EQ(written.noteCount, read.noteCount) << name;
    if (written.text == expected) return;
    // Finds the first difference. If one text is the start of the other, this stops at the shorter
    // length, which is still a valid start for substr.
    size_t at = 0;
    while (at < expected.size() && at < written.text.size() && expected[at] == written.text[at])
        ++at;
    // Shows up to 80 bytes before the difference in a window of 160: a mismatch at byte 1000
    // prints bytes 920 to 1079. Near the start the window begins at 0, as the subtraction would
    // wrap around.
    const size_t from = at < 80 ? 0 : at - 80;
    ADD_FAILURE() << name << ": the texts differ at byte " << at << " (" << written.text.size()
                  << " against " << expected.size()
                  << " bytes)\nwritten:  " << written.text.substr(from, 160)
                  << "\nexpected: " << expected.substr(from, 160);
}

// Values whose text takes care: escapes, control characters, non-ASCII, DEL, numbers of every
// kind, empty and nested containers, odd keys.
Json oddProperties() {
    // "int" is the lowest int64, written as a subtraction because its magnitude does not fit a
    // signed literal. "unsigned" is the highest uint64, which neither a signed integer nor a
    // double can hold exactly.
    return {{"quote \" and \\ back", "line\nbreak\ttab\x01\x1f\x7f"},
            {"unicode", "é ☃ 😀 \xe2\x80\xa8"},
            {"", ""},
            {"float", 1.5},
            {"huge", 1e300},
            {"negativeZero", -0.0},
            {"tiny", 5e-324},
            {"int", -9'223'372'036'854'775'807LL - 1},
            {"unsigned", 18'446'744'073'709'551'615ULL},
            {"bools", {true, false, nullptr}},
            {"empties", {{"map", Json::object()}, {"list", Json::array()}}},
            {"nested", {{"a", {{"b", {1, {{"c", "d"}}, Json::array()}}}}}}};
}

// A map held as its text, as a load leaves it: its own spacing and escapes.
graph::PropertyMap textMap(const std::string& text) {
    return graph::PropertyMap::fromText(text, 0, text.size(), false);
}

TEST(PortableExport, TheTextWrittenFromRecordsIsTheDocumentsTextByteForByte) {
    // fill alters a fresh Fixture before the two texts are compared, so a case states just what it
    // adds.
    struct Case {
        std::string name;
        std::function<void(Fixture&)> fill;
    };
    const std::vector<Case> cases = {
        {"every record kind, tombstones and picture links", [](Fixture&) {}},
        {"the empty graph", [](Fixture& f) { f.store = graph::InMemoryGraphStore(); }},
        {"odd characters and numbers",
         [](Fixture& f) {
             // The same odd values go on a node here and on an edge below, since both kinds of
             // property map are written out. The numeric pkSystemId of sys2 is no short id.
             f.put("odd", NodeType::Member, oddProperties());
             f.put("sys2", NodeType::System, {{"name", "Second \u00e9"}, {"pkSystemId", 5}});
             f.store.upsertEdge(
                 GraphEdge("e-odd", "odd", "t1", EdgeType::TaggedWith, oddProperties()));
             // Spellings such as 1E2, -0, 10.50 and an escaped slash are valid JSON that a writer
             // need not produce itself. Both ways must still arrive at the same bytes for them.
             f.store.putNodeOp(
                 GraphNode("loaded", NodeType::Member,
                           textMap(R"( { "name" : "Lo\u00e9aded\/\ud83d\ude00", "n": 1E2, "z": -0,)"
                                   R"( "f": 10.50, "pkId": "abcde", "list": [ ] } )")));
             f.store.putNodeOp(GraphNode("loaded-empty", NodeType::Tag, textMap("{}")));
         }},
        {"edges over tombstones and missing ends",
         [](Fixture& f) {
             // Sets a deleted end against a missing one: the edge to "gone" is left out, the edge
             // from "nobody" stays.
             f.edge("to-gone", "m1", "gone", EdgeType::TaggedWith);
             f.edge("from-missing", "nobody", "m1", EdgeType::HasMember);
             f.edge("deleted", "m1", "t1", EdgeType::HasMember);
             f.store.deleteEdge("deleted");
             f.store.deleteNode("msg10");
         }},
        {"lists long enough to be written in runs",
         [](Fixture& f) {
             // The members cycle through m0, m1 and m2, of which m0 is not in the store. Each
             // thousandth event has a source reference of 1, which is not an object and so is
             // dropped with a warning, putting nine such warnings among the 9000 records.
             for (int i = 0; i < 9000; ++i) {
                 const std::string id = "fe" + std::to_string(i);
                 f.put(id, NodeType::FrontEvent,
                       {{"memberIds", {"m" + std::to_string(i % 3)}},
                        {"startTime", kJan2024 + i},
                        {"source_refs", i % 1000 == 0 ? Json{1, {{"app", "pk"}}} : Json::array()}});
                 f.edge("fb" + std::to_string(i), id, "m1", EdgeType::FrontedBy);
             }
             // Leaves a gap in the middle of the nodes, and an edge, fb4500, that starts from a
             // deleted node.
             f.store.deleteNode("fe4500");
         }},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that no case sees the changes of another.
        Fixture f;
        c.fill(f);
        expectSameText(f.store, c.name);
    }
}

TEST(PortableExport, TextThatIsNotUtf8FailsAsTheDocumentsTextDoes) {
    Fixture f;
    // The bytes ff and fe cannot occur in UTF-8. They sit in "note" rather than the name, so the
    // failure must also come from a plain property.
    f.put("bad", NodeType::Member, {{"name", "ok"}, {"note", std::string("\xff\xfe")}});
    // Taken outside the checks below, so a throw here would fail the test rather than pass for the
    // expected one.
    const graph::StoreRecords records = f.store.records();
    EXPECT_THROW((void)documentAt(f.store, 0).jsonText(), FormatError);
    EXPECT_THROW((void)portableDocumentTextNow(records, 0), FormatError);
}

TEST(PortableExport, TheTextOfRecordsHoldsThemAsTheyWereWhenTaken) {
    Fixture f;
    const std::string before = documentAt(f.store, 0).jsonText();
    // Must come before the edits: these records are what the text below is written from, after the
    // store has moved on.
    const graph::StoreRecords records = f.store.records();
    f.put("m1", NodeType::Member, {{"name", "Renamed"}});
    f.store.deleteNode("m2");
    f.put("new", NodeType::Member, {{"name", "New"}});
    f.edge("e-new", "new", "t1", EdgeType::TaggedWith);
    EXPECT_EQ(portableDocumentTextNow(records, 0).text, before);
    // Shows that the edits do change the text, without which the equality above would prove
    // little.
    EXPECT_NE(portableDocumentTextNow(f.store.records(), 0).text, before);
}

TEST(PortableExport, TheGraphReportsItsProgressEvery500Nodes) {
    graph::InMemoryGraphStore store;
    // 1200 is not a multiple of 500, so the last report, at 1200, comes from the end of the run
    // rather than from a full step.
    for (int i = 0; i < 1200; ++i) {
        store.upsertNode(GraphNode("m" + std::to_string(i), NodeType::Member, Json::object()));
    }
    std::vector<std::pair<size_t, size_t>> seen;
    const Json g = runTask(
        envelopeGraph(store, [&](size_t done, size_t total) { seen.emplace_back(done, total); }));
    EXPECT_EQ(g["nodes"].size(), 1200u);
    EXPECT_EQ(seen,
              (std::vector<std::pair<size_t, size_t>>{{500, 1200}, {1000, 1200}, {1200, 1200}}));
}

}  // namespace
}  // namespace tambrel::exporting
