/*
 * Runs portable documents through the importer into an in-memory graph store and checks the nodes,
 * edges, switch atoms, stored pictures and skip list that come out. Most cases start from one
 * small document, change a single field by index or JSON pointer, and hand it to the fixture's
 * import(), which drives the coroutine to its end before returning. Nodes are then looked up by
 * recomputing their ids from the producer, system, kind and record id, so the checks depend on
 * those ids being reproducible. The fixture is new for each test, but loops inside a test share it
 * and swap in a fresh store where counts must start at zero.
 */
#include "import/portable_importer.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/provenance_atoms.h"
#include "images/image_asset_store.h"
#include "import/import_document.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using graph::EdgeType;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// A 1 x 1 PNG.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Answers reads with one constant id and discards writes, so nothing persists between tests and
// two imports in the same test run under the same device id.
class FixedDeviceIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("a1b2c3d4e5f6");
    }
    // The id passed in is dropped; a later read still gives the constant.
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

// Takes a bare value as well as an object: the refusal cases pass fragments such as a single
// quoted string, so the parser behind it must accept a scalar at the top level.
Json J(const char* text) { return parseJson(text); }

// Our own shape: a system, a member with an avatar, a custom front flagged under the producer,
// a group tree with a membership, a note and two front periods (one still open, two fronters).
Json ownDocument() {
    // Tests patch this document by position, so the order of records matters: members 0 is ash and
    // 1 is fog, groups 1 is the child g-deck, and front_periods 1 is the open period. The records
    // also refer to each other by id; renaming ash alone breaks the membership, the note and the
    // first period, and the import is then refused as unresolved.
    Json doc = J(R"({
      "ferrywick_version": "0.1", "gathermere_version": "0.1",
      "producer": {"app_id": "tambrel", "app": "Tambrel"},
      "exported_at": "2024-03-01T12:00:00.000Z",
      "systems": [{"id": "s", "name": "Harbour", "description": "by the sea"}],
      "members": [
        {"id": "ash", "system_id": "s", "name": "Ash", "pronouns": "they/them",
         "avatar_asset_id": "pic-ash", "source_refs": [{"app": "x", "collection": "m", "id": "1"}]},
        {"id": "fog", "system_id": "s", "name": "Fog", "color": "#778899",
         "extensions": {"tambrel": {"isDissociativeState": true}}}
      ],
      "groups": [
        {"id": "g-root", "system_id": "s", "name": "Crew"},
        {"id": "g-deck", "system_id": "s", "name": "Deck", "parent_group_id": "g-root"}
      ],
      "group_memberships": [{"id": "gm", "group_id": "g-deck", "member_id": "ash"}],
      "notes": [{"id": "n1", "system_id": "s", "title": "Log", "body": "calm",
                 "author_member_id": "ash", "created_at": "2024-02-01T00:00:00.000Z"}],
      "front_periods": [
        {"id": "p1", "system_id": "s", "started_at": "2024-02-01T10:00:00.000Z",
         "ended_at": "2024-02-01T11:00:00.000Z", "status": "tired",
         "assignments": [{"member_id": "ash", "front_role": "primary"},
                         {"member_id": "fog", "front_role": "co_front"}]},
        {"id": "p2", "system_id": "s", "started_at": "2024-02-01T11:00:00.000Z",
         "assignments": [{"member_id": "fog", "front_role": "primary"}]}
      ],
      "assets": [{"id": "pic-ash", "system_id": "s", "mime_type": "image/png"}]
    })");
    // The picture is added after parsing because the raw literal cannot refer to the C++ constant.
    doc["assets"][0]["data"] = kPngBase64;
    return doc;
}

// Holds everything an import refers to. The importer requires the store, device identity and clock
// to outlive its tasks, which holds here because the fixture lives until the test body has
// finished.
class PortableImporterTest : public ::testing::Test {
protected:
    // The picture store is opened on the temporary folder, so a folder that could not be created
    // stops the test before anything is written.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        registry = std::make_shared<images::ImageAssetStoreRegistry>(dir.path());
        images = registry->defaultStore();
    }

    // Writes into whatever store currently points to, so a test that assigns a new store sends its
    // next import to an empty graph. The picture store is not replaced along with it and keeps
    // what earlier imports put there. Refusals come out of this call as exceptions, since the task
    // is run to completion here.
    PortableImportResult import(const Json& document, exporting::AssetOverrides overrides = {}) {
        return runTask(importPortableDocument(store, document, images, deviceIds, clock,
                                              std::move(overrides)));
    }
    // Loads the list from the picture store at each call, so the count reflects the imports made
    // so far.
    size_t storedPictures() { return runTask(images->load()).size(); }
    // The defaults are the producer and system id of ownDocument(). Converted foreign documents
    // need both passed, as each app has its own id and the same record id under another app gives
    // another node.
    std::string id(std::string_view kind, std::string_view record, std::string_view app = "tambrel",
                   std::string_view system = "s") const {
        return portableNodeId(app, system, kind, record);
    }
    size_t countOf(NodeType type) const { return store->nodesOfType(type).size(); }

    // Declared first and so destroyed last: the folder is removed only after the members that work
    // with files in it are gone.
    QTemporaryDir dir;
    std::shared_ptr<images::ImageAssetStoreRegistry> registry;
    std::shared_ptr<images::ImageAssetStore> images;
    std::shared_ptr<InMemoryGraphStore> store = std::make_shared<InMemoryGraphStore>();
    FixedDeviceIds deviceStore;
    // Keeps using deviceStore by reference, so it must stay declared after it.
    graph::DeviceIdentity deviceIds{deviceStore};
    FakeClock clock{1'700'000'000'000};
};

// The encoded text is 14 bytes long. Its last group therefore has only two bytes, which give the
// three characters Pz4, and the single padding sign that would normally follow is left off.
TEST(PortableNodeIdTest, IsUnpaddedUrlSafeBase64OfTheFourParts) {
    // "a/b/members/?>" encodes with "_" and "-" where plain base64 has "/" and "+".
    EXPECT_EQ(portableNodeId("a", "b", "members", "?>"), "ps_YS9iL21lbWJlcnMvPz4");
    // The kind is part of the encoded text, so a member and a group sharing a record id get
    // separate nodes.
    EXPECT_NE(portableNodeId("a", "b", "members", "x"), portableNodeId("a", "b", "groups", "x"));
}

TEST_F(PortableImporterTest, OwnDocumentWritesEveryKindUnderItsPortableIds) {
    const PortableImportResult result = import(ownDocument());
    EXPECT_TRUE(result.skipped.empty());

    const auto system = store->nodeById(id("systems", "s"));
    ASSERT_TRUE(system);
    EXPECT_EQ(system->properties.json()["username"], "Harbour");
    // The key joins the producer's app id and the system's record id, which records on the node
    // which source system was imported into it.
    EXPECT_TRUE(system->properties.json().contains("portableSource:tambrel:s"));

    const auto ash = store->nodeById(id("members", "ash"));
    ASSERT_TRUE(ash);
    EXPECT_EQ(ash->type, NodeType::Member);
    const Json& a = ash->properties.json();
    EXPECT_EQ(a["pronouns"], "they/them");
    EXPECT_EQ(a["friendVisible"], false);
    // The source record is kept under its own key beside the mapped fields, still with its
    // portable id rather than the node id.
    EXPECT_EQ(a["portableRecord"]["id"], "ash");
    EXPECT_EQ(a["source_refs"], J(R"([{"app":"x","collection":"m","id":"1"}])"));
    ASSERT_TRUE(a.contains("localAvatarPath"));
    EXPECT_FALSE(a["localAvatarPath"].get<std::string>().empty());
    EXPECT_EQ(storedPictures(), 1u);

    const auto fog = store->nodeById(id("members", "fog"));
    ASSERT_TRUE(fog);
    // The custom front is a member record of the custom-front kind, as those made here are.
    EXPECT_EQ(fog->type, NodeType::Member);
    // Read back through the graph's own member reader, because the node type alone no longer tells
    // a custom front from an ordinary member.
    const graph::Member fogRead = graph::memberFromNode(*fog);
    EXPECT_EQ(fogRead.kind, graph::MemberKind::CustomFront);
    EXPECT_EQ(fogRead.name, "Fog");
    EXPECT_EQ(fog->properties.json()["color"], "#778899");
    EXPECT_EQ(fog->properties.json()["memberIds"], Json::array());
    EXPECT_TRUE(store->nodesOfType(NodeType::CustomFront).empty());

    // Both ash and fog hang from the system; the custom front gets the same edge as a member.
    EXPECT_EQ(store->liveEdgesFrom(system->id, EdgeType::HasMember).size(), 2u);
    const auto deck = store->nodeById(id("groups", "g-deck"));
    ASSERT_TRUE(deck);
    // The parent is stored as the derived node id, not as the document's g-root, so it can be
    // looked up in the store directly.
    EXPECT_EQ(deck->properties.json()["parentId"], id("groups", "g-root"));
    EXPECT_EQ(store->nodeById(id("groups", "g-root"))->properties.json()["parentId"], nullptr);
    // Edges start at the dependent side: from the child group to its parent, and from the member
    // to the group it is tagged with.
    EXPECT_EQ(store->liveEdgesFrom(deck->id, EdgeType::ChildOf).size(), 1u);
    EXPECT_EQ(store->liveEdgesFrom(ash->id, EdgeType::TaggedWith).size(), 1u);

    const auto note = store->nodeById(id("notes", "n1"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->type, NodeType::JournalEntry);
    EXPECT_EQ(note->properties.json()["content"], "calm");
    // The author is a plain string holding the member's node id, whereas the custom front's field
    // of the same name is an array.
    EXPECT_EQ(note->properties.json()["memberIds"], ash->id);

    // Three assignments, three atoms; the open period has no end; front events derived.
    const auto atoms = store->nodesOfType(NodeType::AmpersandSwitchAtom);
    // Period p1 has two assignments and p2 has one: an atom stands for one member in one period,
    // not for the period.
    ASSERT_EQ(atoms.size(), 3u);
    // The atom id is built in two steps: period id and member id are joined as p1/ash and encoded
    // under the kind periods, and that node id then becomes the atom's source id. Joining the
    // member keeps co-fronters of one period from overwriting each other.
    const auto first = store->nodeById(ampersandAtomId(id("periods", "p1/ash")));
    ASSERT_TRUE(first);
    const graph::SwitchAtom atom = graph::readAtomNode(*first);
    // The primary front role becomes the main-fronter flag, and the status of the whole period is
    // carried onto the member's atom.
    EXPECT_EQ(atom.payload["isMainFronter"], true);
    EXPECT_EQ(atom.payload["customStatus"], "tired");
    EXPECT_EQ(atom.provenance, graph::AtomProvenance::PortableImport);
    const auto open =
        graph::readAtomNode(*store->nodeById(ampersandAtomId(id("periods", "p2/fog"))));
    EXPECT_FALSE(open.payload.contains("endTime"));
    EXPECT_FALSE(store->nodesOfType(NodeType::FrontEvent).empty());
    // The roster holds the member and the custom front, each as what it is.
    std::map<std::string, graph::MemberKind> kinds;
    for (const graph::Member& m : result.members.members) kinds.emplace(m.name, m.kind);
    EXPECT_EQ(kinds,
              (std::map<std::string, graph::MemberKind>{{"Ash", graph::MemberKind::Alter},
                                                        {"Fog", graph::MemberKind::CustomFront}}));
}

// Expected counts are taken from the converted document instead of being written out per app, so
// this test checks that the importer writes what the conversion produced, not that the conversion
// itself is complete.
TEST_F(PortableImporterTest, ForeignExportsImportThroughTheirConversion) {
    struct Case {
        const char* name;
        const char* exported;
        const char* app;
        graph::AtomProvenance provenance;
    };
    const Case cases[] = {
        {"Plural Star",
         R"({"_meta":{"app":"Plural Star"},"system":{"id":"ps","name":"Star"},
            "members":[{"id":"a","name":"A","groupIds":["g"]},{"id":"b","name":"B"}],
            "groups":[{"id":"g","name":"G"}],
            "frontHistory":[{"id":"h1","startTime":1000,"endTime":2000,"memberIds":["a","b"]}],
            "journal":[{"id":"j","content":"body","authorIds":["b"],"created_at":"2024-06-01 10:00"}]})",
         "pluralstar", graph::AtomProvenance::PluralStarExport},
        {"Tupperbox",
         R"({"tuppers":[{"name":"Sam","brackets":["<",">"],"group_id":3},{"name":"Kit","brackets":["k:",""]}],
            "groups":[{"id":3,"name":"Crew"}]})",
         "tupperbox", graph::AtomProvenance::TupperboxExport},
        {"Octocon",
         R"({"user":{"id":"oc","username":"octo"},
            "alters":[{"id":1,"name":"One"},{"id":2,"name":"Two"}],
            "tags":[{"id":"t","name":"Tag","alters":[1,2]}],
            "fronts":[{"id":9,"alter_id":2,"time_start":"2024-01-01T00:00:00Z","time_end":"2024-01-01T01:00:00Z"}]})",
         "octocon", graph::AtomProvenance::OctoconExport},
        {"PluralSpace",
         R"({"system":{"id":"sp","slug":"meadow"},
            "members":[{"id":"m","name":"M"},{"id":"n","name":"N"}],
            "member_groups":[{"id":"g","name":"G","members":["m"]}],
            "fronts":[{"id":"f","member_id":"m","started_at":"2024-01-01T00:00:00Z","ended_at":null}],
            "journal_entries":[{"id":"j","title":"T","body":"B"}]})",
         "pluralspace", graph::AtomProvenance::PluralSpaceExport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below cover the whole store, so nodes left from the previous app would make
        // them fail.
        store = std::make_shared<InMemoryGraphStore>();
        const std::optional<Json> converted = convertForeignExport(J(c.exported));
        ASSERT_TRUE(converted);
        const Json& doc = *converted;
        // Read from the converted document because an export need not name a system; the Tupperbox
        // sample has only tuppers and groups.
        const std::string systemId = doc["systems"][0]["id"];
        const PortableImportResult result = import(doc);
        ASSERT_EQ(result.members.members.size(), doc["members"].size());
        const auto system = store->nodeById(id("systems", systemId, c.app, systemId));
        ASSERT_TRUE(system);
        EXPECT_EQ(store->liveEdgesFrom(system->id, EdgeType::HasMember).size(),
                  doc["members"].size());
        for (const Json& m : doc["members"]) {
            EXPECT_TRUE(
                store->nodeById(id("members", m["id"].get<std::string>(), c.app, systemId)));
        }
        // Groups are stored as tag nodes, so the two numbers must match one to one.
        EXPECT_EQ(countOf(NodeType::Tag), doc["groups"].size());
        EXPECT_EQ(countOf(NodeType::JournalEntry), doc["notes"].size());
        size_t assignments = 0;
        for (const Json& p : doc["front_periods"]) assignments += p["assignments"].size();
        const auto atoms = store->nodesOfType(NodeType::AmpersandSwitchAtom);
        ASSERT_EQ(atoms.size(), assignments);
        for (const GraphNode& a : atoms) EXPECT_EQ(graph::readAtomNode(a).provenance, c.provenance);
        // Front events must appear exactly when there is something to derive them from. The
        // Tupperbox sample has no fronts, so it covers the empty side.
        EXPECT_EQ(countOf(NodeType::FrontEvent) > 0, assignments > 0);
    }
}

// Each row breaks one rule in an otherwise valid document. The store and the pictures are
// deliberately not reset between rows, so a write made by any row also fails the rows after it.
TEST_F(PortableImporterTest, RefusedDocumentsWriteNothing) {
    struct Case {
        const char* name;
        const char* pointer;  // the part of the own document replaced
        const char* value;
        const char* sentence;
    };
    const Case cases[] = {
        {"no system", "/systems", "[]", kPortableOneSystem},
        {"two systems", "/systems/1", R"({"id":"t","name":"Other"})", kPortableOneSystem},
        {"repeated member id", "/members/1/id", R"("ash")", kPortableDuplicateIds},
        {"repeated group id", "/groups/1/id", R"("g-root")", kPortableDuplicateIds},
        {"member of another system", "/members/0/system_id", R"("t")", kPortableUnresolved},
        {"unknown parent group", "/groups/1/parent_group_id", R"("g-x")", kPortableUnresolved},
        {"membership in an unknown group", "/group_memberships/0/group_id", R"("g-x")",
         kPortableUnresolved},
        {"period naming an unknown member", "/front_periods/0/assignments/0/member_id",
         R"("nobody")", kPortableUnresolved},
        {"note by an unknown author", "/notes/0/author_member_id", R"("nobody")",
         kPortableUnresolved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = ownDocument();
        // A pointer to an existing place replaces the value, while /systems/1 is one past the end
        // of a one-element array and appends, which is how the second system gets in.
        doc[Json::json_pointer(c.pointer)] = J(c.value);
        try {
            import(doc);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "imported";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.reason().toStdString(), c.sentence);
        }
        EXPECT_EQ(store->nodeCount(), 0u);
        EXPECT_EQ(storedPictures(), 0u);
    }

    PortableImporter importer(images, store, deviceIds, clock);
    // The first text is valid JSON but an array, the second does not parse; callers get the same
    // sentence for both.
    for (const char* text : {"[1]", "not json"}) {
        try {
            runTask(applyPortableDocument(importer, text));
            ADD_FAILURE() << text;
        } catch (const FormatError& e) {
            EXPECT_EQ(e.reason().toStdString(), kPortableNotAnObject);
        }
    }
    EXPECT_EQ(store->nodeCount(), 0u);
}

// A record the reader cannot use is reported, not treated as a refusal, unlike a broken reference,
// which stops the whole import.
TEST_F(PortableImporterTest, DroppedRecordsAreListedAndTheRestImported) {
    Json doc = ownDocument();
    // Removes the required start of the open period, leaving p1 intact.
    doc["front_periods"][1].erase("started_at");
    const PortableImportResult result = import(doc);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].section, "front_periods");
    // Positions count from one: the damaged period has index 1 and is listed as 2.
    EXPECT_EQ(result.skipped[0].position, 2u);
    EXPECT_NE(result.skipped[0].detail.find("started_at"), std::string::npos);
    // Only the two assignments of p1 are left. The member fog stays, because dropping a period
    // does not touch the members it names.
    EXPECT_EQ(store->nodesOfType(NodeType::AmpersandSwitchAtom).size(), 2u);
    EXPECT_TRUE(store->nodeById(id("members", "fog")));
}

// A picture that is not taken costs the member only its avatar: the import goes through, the
// member is written without a picture path, and exactly one skip explains why.
TEST_F(PortableImporterTest, UnsafeOrBrokenPicturesAreSkippedAndListed) {
    struct Case {
        const char* name;
        std::string assetId;
        std::optional<std::string> data;
        std::optional<std::string> filename;
        std::string listedAs;
    };
    const std::vector<Case> cases = {
        {"parent directory", "../x", kPngBase64, std::nullopt,
         "assets (../x): unreadable record (unsafe file name)"},
        {"slash", "a/b", kPngBase64, std::nullopt,
         "assets (a/b): unreadable record (unsafe file name)"},
        {"backslash", "a\\b", kPngBase64, std::nullopt,
         "assets (a\\b): unreadable record (unsafe file name)"},
        // The reader itself drops an asset without an id.
        {"empty id", "", kPngBase64, std::nullopt,
         "assets #1: unreadable record (Record dropped, required fields missing or malformed.)"},
        {"file path out of the folder", "pic", std::nullopt, "../../etc/passwd",
         "assets (pic): unreadable record (path outside the document's folder)"},
        {"bytes that are no picture", "pic", QByteArray("hello").toBase64().toStdString(),
         std::nullopt, "assets (pic): unreadable record (not a picture)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<InMemoryGraphStore>();
        Json doc = ownDocument();
        // The member refers to the asset in every row, so these rows also show that an avatar
        // reference without a usable asset is not counted as unresolved.
        doc["members"][0]["avatar_asset_id"] = c.assetId;
        Json asset = {{"id", c.assetId}, {"system_id", "s"}, {"mime_type", "image/png"}};
        if (c.data) asset["data"] = *c.data;
        if (c.filename) asset["filename"] = *c.filename;
        doc["assets"] = Json::array({asset});
        exporting::AssetOverrides overrides;
        // A real picture is supplied under the very path the asset names, so the row fails on the
        // path itself and not because the bytes were missing.
        if (c.filename) overrides[*c.filename] = QByteArray::fromBase64(kPngBase64).toStdString();
        const PortableImportResult result = import(doc, overrides);
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(describeSkip(result.skipped[0]), c.listedAs);
        // The picture store is shared by all rows, so zero here also means that no earlier row
        // left a file behind.
        EXPECT_EQ(storedPictures(), 0u);
        const auto ash = store->nodeById(id("members", "ash"));
        ASSERT_TRUE(ash);
        EXPECT_FALSE(ash->properties.json().contains("localAvatarPath"));
    }
}

// The picture bytes are the same in all four rows, so a differing format can only come from the
// declared type. The match is exact, including case: image/jpg and image/JPEG both end up as Png.
TEST_F(PortableImporterTest, AvatarFormatFollowsTheExactMimeType) {
    const std::pair<const char*, images::ImageFormat> cases[] = {
        {"image/jpeg", images::ImageFormat::Jpeg},
        {"image/jpg", images::ImageFormat::Png},
        {"image/JPEG", images::ImageFormat::Png},
        {"image/webp", images::ImageFormat::Webp},
    };
    for (const auto& [mime, format] : cases) {
        SCOPED_TRACE(mime);
        Json doc = ownDocument();
        doc["assets"][0]["mime_type"] = mime;
        doc["members"][0]["id"] = std::string("ash-") + mime;  // a new member, a new picture
        doc["members"][0]["avatar_asset_id"] = "pic-ash";
        // These records name ash, which no longer exists under that id; left in, they would make
        // the import refuse the document as unresolved.
        doc["group_memberships"] = Json::array();
        doc["notes"] = Json::array();
        doc["front_periods"] = Json::array();
        import(doc);
        const std::string owner = id("members", std::string("ash-") + mime);
        const auto assets = runTask(images->load());
        // The store still holds the pictures of earlier rows, so the right one is picked by its
        // owner, the member's node id.
        const auto it = std::find_if(assets.begin(), assets.end(),
                                     [&](const auto& a) { return a.ownerId == owner; });
        ASSERT_NE(it, assets.end());
        EXPECT_EQ(it->format, format);
    }
}

// Imports the same document twice with an edit in between, which shows that a member is merged
// field by field and not replaced.
TEST_F(PortableImporterTest, SecondImportWritesOntoTheSameNodesAndKeepsOtherFields) {
    import(ownDocument());
    const size_t nodes = store->nodeCount();
    const std::string ash = id("members", "ash");
    Json props = store->nodeById(ash)->properties.copy();
    // A key the document does not contain, standing for data added to the node after the first
    // import.
    props["deckRank"] = "V";
    // Reuses the existing node id, so the node count taken above stays valid for the final
    // comparison.
    store->upsertNode(GraphNode(ash, NodeType::Member, props));

    // A later export of the same system: the avatar is found by its id, not stored again.
    import(ownDocument());
    EXPECT_EQ(storedPictures(), 1u);
    EXPECT_EQ(store->nodesOfType(NodeType::Member).size(), 2u);  // Ash and the custom front
    EXPECT_EQ(store->nodesOfType(NodeType::AmpersandSwitchAtom).size(), 3u);
    EXPECT_EQ(store->nodeById(ash)->properties.json()["deckRank"], "V");
    // Field atoms are keyed by the export time, so the same export adds no atoms either.
    EXPECT_EQ(store->nodeCount(), nodes);
}

// When the store already has a system node, the import attaches to it: its name and description
// win over the document's, and no node is created under the document's own system id.
TEST_F(PortableImporterTest, ExistingSystemKeepsItsNameAndTakesTheMembers) {
    store->upsertNode(
        GraphNode("system_abc", NodeType::System, Json{{"username", "Mine"}, {"desc", "ours"}}));
    Json doc = ownDocument();
    doc["front_periods"] = Json::array();
    import(doc);
    const auto system = store->nodeById("system_abc");
    EXPECT_EQ(system->properties.json()["username"], "Mine");
    EXPECT_EQ(system->properties.json()["desc"], "ours");
    EXPECT_FALSE(store->nodeById(id("systems", "s")));
    EXPECT_EQ(store->liveEdgesFrom("system_abc", EdgeType::HasMember).size(), 2u);
    // Without front periods nothing is derived.
    EXPECT_TRUE(store->nodesOfType(NodeType::FrontEvent).empty());
}

}  // namespace
}  // namespace tambrel::importing
