/*
 * Runs the portable import against in-memory systems and checks what reaches the live store, the
 * undo stack, the recorded saves and the published job states. The main fixture loads an editable
 * system at `home` and keeps a pointer to its store, so a test can drive the import to completion
 * with `runTask` and then look at the same store. Some tests first shape the document, queue an
 * edit for the middle of the run, or make another system active, and this has to be in place
 * before the import starts. A second fixture loads no system and covers the document becoming the
 * active one.
 */
#include "import/portable_system_import.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "fronts/custom_front_service.h"
#include "fronts/member_queries.h"
#include "graph/device_id.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "history/boot_hydration.h"
#include "history/history_stack.h"
#include "history/history_test_support.h"
#include "images/image_asset_store.h"
#include "images/remote_image_cache.h"
#include "import/import_archive.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_persistence.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using graph::GraphNode;
using graph::NodeType;
using history::testing::HistoryFixture;
using systems::SystemRegistryEntry;
using systems::WillowAddress;
using systems::testing::address;
using tambrel::testing::runTask;

// A 1 x 1 PNG.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Gives the same id at each read and discards writes, so an id written here is not read back and
// the runs do not depend on stored device state.
class FixedDeviceIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("a1b2c3d4e5f6");
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

// A PluralSpace-style export already converted: two members, one with a picture, one front.
Json document() {
    // The ids tie the parts together: member m1 points at asset a1, and the front period at m1,
    // all under system ps. The app_id "pluralspace" and the system id "ps" also go into the node
    // ids the tests look up, so changing them here means changing `member()` too.
    Json doc = parseJson(R"({
      "ferrywick_version": "0.1", "gathermere_version": "0.1",
      "producer": {"app_id": "pluralspace", "app": "PluralSpace"},
      "exported_at": "2024-03-01T12:00:00.000Z",
      "systems": [{"id": "ps", "name": "Meadow"}],
      "members": [{"id": "m1", "system_id": "ps", "name": "Iris", "avatar_asset_id": "a1"},
                  {"id": "m2", "system_id": "ps", "name": "Reed"}],
      "front_periods": [{"id": "f", "system_id": "ps", "started_at": "2024-02-01T10:00:00.000Z",
                         "assignments": [{"member_id": "m1", "front_role": "primary"}]}],
      "assets": [{"id": "a1", "system_id": "ps", "mime_type": "image/png"}]
    })");
    // The picture travels inside the document, which gives the import something to decode while it
    // is suspended. A test that wants a linked picture replaces the whole asset, so this field
    // goes away with it.
    doc["assets"][0]["data"] = kPngBase64;
    return doc;
}

class PortableSystemImportTest : public HistoryFixture {
protected:
    // The base set-up has to come first, as the lines after it use its `root()` and `load()`.
    void SetUp() override {
        HistoryFixture::SetUp();
        images = std::make_shared<images::ImageAssetStoreRegistry>(root() + "/images");
        // `load` answers the very store a scope for `home` works on, so what the import merges is
        // visible through this pointer without fetching it again.
        live = load(home, systems::testing::storeWith(R"({"username":"Ours","desc":"kept"})"));
        // A record the document does not mention. It shows that an import adds to the system
        // instead of replacing it, and it gives the mid-run edit something to rename.
        live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Own"}}));
    }

    // The scope is bound to `home` by address, so the target does not depend on which system is
    // active. `deviceIds` and `clock` are passed by reference, so the task has to finish while the
    // fixture is alive.
    QCoro::Task<PortableImportResult> start(const Json& doc) {
        return importPortableIntoSystem(notifier().scopeFor(home), doc.dump(),
                                        images->defaultStore(), deviceIds, clock);
    }
    // Rebuilds the node id from the app id, the document's system id, the section and the record
    // id. No time or random part goes in, so a test can name a node before it exists, and a
    // repeated import lands on the same node.
    [[nodiscard]] std::string member(const char* record) const {
        return portableNodeId("pluralspace", "ps", "members", record);
    }

    // Must differ from address(0x20), under which tests load the read-only system.
    WillowAddress home = address(0x10);
    std::shared_ptr<images::ImageAssetStoreRegistry> images;
    systems::StoreRef live;
    // Declared ahead of `deviceIds`, whose initialiser takes it: members are built in declaration
    // order, so swapping the two would pass on an object that is not yet constructed.
    FixedDeviceIds deviceStore;
    graph::DeviceIdentity deviceIds{deviceStore};
};

TEST_F(PortableSystemImportTest, AddsTheDocumentToTheSystemAsOneUndoableStep) {
    // Compared as a difference, so steps already on the stack do not matter.
    const size_t steps = stack()->undoView().size();
    runTask(start(document()));
    // The document calls its system "Meadow", but an existing system keeps its own username.
    EXPECT_EQ(live->nodeById("sys")->properties.json()["username"], "Ours");
    EXPECT_TRUE(live->nodeById(member("m1")));
    EXPECT_TRUE(live->nodeById("member_own"));
    // Nobody edits a switch atom during this run, so `applyImportedChanges` answers false and
    // nothing is derived again: the front events come over from the working copy.
    EXPECT_FALSE(live->nodesOfType(NodeType::FrontEvent).empty());
    ASSERT_EQ(stack()->undoView().size(), steps + 1);
    EXPECT_EQ(stack()->undoView().back()->label(), kPortableImportUndoLabel);
    ASSERT_FALSE(files.saves.empty());
    // Compares pointers: the save must be given the live store, not the working copy the importer
    // wrote to.
    EXPECT_EQ(files.saves.back().store, live.get());

    // The same export again adds nothing.
    const size_t members = live->nodesOfType(NodeType::Member).size();
    runTask(start(document()));
    EXPECT_EQ(live->nodesOfType(NodeType::Member).size(), members);
}

// A second export that links a member to another picture lets the cached copy of the old one go;
// other cached pictures stay.
TEST_F(PortableSystemImportTest, TheCachedPictureOfAChangedAvatarLinkIsForgotten) {
    const std::string old = "https://img.test/iris-old.png";
    const std::string other = "https://img.test/someone.png";
    Json doc = document();
    // Replacing the whole asset swaps the embedded data for a link, which the import then writes
    // to the member as `avatarUrl`.
    doc["assets"][0] = Json{{"id", "a1"}, {"system_id", "ps"}, {"uri", old}};
    runTask(start(doc));
    // If the first import had not set the old link, the second would have no changed link to
    // notice, and the cache checks at the end would prove nothing.
    ASSERT_EQ(live->nodeById(member("m1"))->properties.json().value("avatarUrl", ""), old);
    const auto cache = container->read(images::avatarCacheManagerProvider);
    const std::string png = QByteArray::fromBase64(kPngBase64).toStdString();
    (void)runTask(cache->storeFresh(old, png));
    (void)runTask(cache->storeFresh(other, png));

    // The record ids stay the same, so the second import updates the same member. Its link before
    // the merge is `old` and after it the new one, and that difference is what releases the cached
    // copy.
    doc["assets"][0]["uri"] = "https://img.test/iris-new.png";
    runTask(start(doc));
    ASSERT_EQ(live->nodeById(member("m1"))->properties.json().value("avatarUrl", ""),
              "https://img.test/iris-new.png");
    EXPECT_FALSE(cache->savedFile(old));
    EXPECT_TRUE(cache->savedFile(other));
}

TEST_F(PortableSystemImportTest, EditsMadeWhileTheImportRunsAreKept) {
    // The edit lands while the import waits (the picture is decoded on a worker), on a record
    // the import does not write and on one it does.
    bool editedMidway = false;
    // A zero timer fires when the event loop next runs, which is after the import has copied the
    // store, noted its version and suspended. The edits therefore get versions above `liveAt`,
    // which is how the merge recognises them as the user's.
    QTimer::singleShot(0, [&] {
        // Member m1 still missing from the live store proves that the merge has not happened yet.
        // An edit landing after it would pass the later checks without testing them.
        editedMidway = !live->nodeById(member("m1")).has_value();
        live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Renamed"}}));
        // Member m2 is not in the live store yet, so this creates the node under the id the import
        // is about to use. The name clashes with the document's "Reed", while the pronouns are an
        // extra field.
        live->upsertNode(GraphNode(member("m2"), NodeType::Member,
                                   Json{{"name", "Reed by hand"}, {"pronouns", "she"}}));
    });
    runTask(start(document()));
    ASSERT_TRUE(editedMidway);
    EXPECT_EQ(live->nodeById("member_own")->properties.json()["name"], "Renamed");
    const Json reed = live->nodeById(member("m2"))->properties.copy();
    // `overlaid` starts from the import's properties, with name "Reed", and lays the live ones
    // over them: the name becomes "Reed by hand", "pronouns" is added, and fields the user's node
    // lacks stay.
    EXPECT_EQ(reed["name"], "Reed by hand");
    EXPECT_EQ(reed["pronouns"], "she");
    EXPECT_EQ(reed["portableRecord"]["id"], "m2");  // the import's own fields are there too
    EXPECT_TRUE(live->nodeById(member("m1")));

    // Undoing the step must not take the edit with it: the before-image holds it.
    const auto* step =
        dynamic_cast<const history::SnapshotHistoryEntry*>(stack()->undoView().back().get());
    ASSERT_NE(step, nullptr);
    bool renamedBefore = false;
    // The capture is made just before the merge, after the importer has finished with its copy.
    // Taken at the start of the import it would hold "Own", and an undo would revert the rename.
    step->prior().forEachNode([&](const GraphNode& n) {
        if (n.id == "member_own") renamedBefore = n.properties.json()["name"] == "Renamed";
    });
    EXPECT_TRUE(renamedBefore);
}

TEST_F(PortableSystemImportTest, RefusalsLeaveTheSystemAsItWas) {
    // An unchanged version shows that the live store was not written to at all, which comparing
    // node counts could miss.
    const uint64_t version = live->version();
    const size_t steps = stack()->undoView().size();
    Json twoSystems = document();
    // The document is well formed except for its second system, so the importer itself refuses it,
    // at a point where the working copy is the store it writes to.
    twoSystems["systems"].push_back(Json{{"id", "other"}, {"name", "Other"}});
    try {
        runTask(start(twoSystems));
        // Reached when nothing was thrown. An exception of another type is not caught below and
        // fails the test as well.
        ADD_FAILURE() << "imported";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.reason().toStdString(), kPortableOneSystem);
    }

    // A friend's system is read-only.
    const WillowAddress theirs = address(0x20);
    // The registry entry's kind is what makes this system read-only; the store itself is an
    // ordinary one.
    auto store = load(theirs, systems::testing::storeWith(R"({"username":"Theirs"})"),
                      SystemRegistryEntry{.kind = graph::SystemKind::RemoteSocial});
    try {
        // The document is the one that imports well elsewhere, so the refusal can come from the
        // target system alone. It is thrown before the text is parsed.
        runTask(importPortableIntoSystem(notifier().scopeFor(theirs), document().dump(),
                                         images->defaultStore(), deviceIds, clock));
        ADD_FAILURE() << "imported";
    } catch (const SystemNotImportableError& e) {
        EXPECT_EQ(e.reason().toStdString(), kReadOnlySystem);
    }
    EXPECT_EQ(store->nodeCount(), 1u);
    EXPECT_EQ(live->version(), version);
    EXPECT_EQ(stack()->undoView().size(), steps);
}

TEST_F(PortableSystemImportTest, TheSyncNotifierReportsTheImportAndItsRefusals) {
    registry().setActive(home);
    std::vector<systems::SyncJobState> seen;
    // `seen` is declared before the subscription and so is destroyed after it; the callback keeps
    // a reference to it.
    const state::Subscription states = container->listen(
        systems::syncNotifierProvider, [&](const systems::SyncJobState& s) { seen.push_back(s); });
    Json twoSystems = document();
    twoSystems["systems"].push_back(Json{{"id", "other"}, {"name", "Other"}});
    const WillowAddress theirs = address(0x20);
    (void)load(theirs, systems::testing::storeWith(R"({"username":"Theirs"})"),
               SystemRegistryEntry{.kind = graph::SystemKind::RemoteSocial});

    // `active` is the system made active before the run, and `message` the exact text of the final
    // state, empty on success.
    struct Case {
        const char* name;
        std::string json;
        std::optional<WillowAddress> active;
        systems::SyncJobKind ends;
        std::string message;
    };
    // Broken JSON such as "{" is expected to end in the importer's own sentence, not in a parser
    // message.
    const Case cases[] = {
        {"two systems", twoSystems.dump(), home, systems::SyncJobKind::SyncFailed,
         kPortableOneSystem},
        {"not JSON", "{", home, systems::SyncJobKind::SyncFailed, kPortableNotAnObject},
        {"a friend's system", document().dump(), theirs, systems::SyncJobKind::SyncFailed,
         kReadOnlySystem},
        {"a good document", document().dump(), home, systems::SyncJobKind::SyncCompleted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This entry point takes no scope and imports into whichever system is active, so the
        // target is chosen here. Clearing `seen` afterwards drops anything published by the
        // switch.
        registry().setActive(c.active);
        seen.clear();
        const uint64_t version = live->version();
        runTask(importPluralSpaceExport(*container, c.json));
        // One state for the start and one for the end. It is an ASSERT because the lines below
        // index both.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].kind, systems::SyncJobKind::SyncStarted);
        EXPECT_EQ(seen[1].kind, c.ends);
        EXPECT_EQ(seen[1].message, c.message);
        EXPECT_EQ(seen[1].source, systems::SyncJobSource::Other);
        // `live` is the store of `home`, so in the friend's case this also shows that a refused
        // import did not spill into the user's own system.
        if (c.ends == systems::SyncJobKind::SyncFailed) {
            EXPECT_EQ(live->version(), version);
        }
    }
    EXPECT_TRUE(live->nodeById(member("m1")));
}

// A Simply Plural export opened as a document: five members, the custom front "Blurry" and a
// front history that ends on it.
std::string simplyPluralExport() {
    // Entry f2 names the custom front cf1 in its `member` field, so the reader has to resolve that
    // id outside the member list. It starts at the millisecond f1 ends, one hour (3,600,000 ms)
    // after f1 began, and has no end time.
    return R"({
      "users": [{"_id": "usr1", "username": "Lantern"}],
      "members": [{"_id": "m1", "name": "Ash"}, {"_id": "m2", "name": "Birch"},
                  {"_id": "m3", "name": "Cedar"}, {"_id": "m4", "name": "Dove"},
                  {"_id": "m5", "name": "Elm"}],
      "customFronts": [{"_id": "cf1", "name": "Blurry", "color": "#8899aa", "desc": "foggy"}],
      "frontHistory": [
        {"_id": "f1", "member": "m1", "startTime": 1706781600000, "endTime": 1706785200000},
        {"_id": "f2", "member": "cf1", "startTime": 1706785200000, "live": true}]
    })";
}

// What the front history and the deck see of a store: the alters, the custom fronts, and the
// name of every fronter of the live event as the member lookups find it.
struct Seen {
    std::set<std::string> alters;
    std::vector<std::string> customFronts;
    std::vector<std::string> liveFronters;
};

// Alters go into a set, since their order does not matter; the other two are lists, so a custom
// front or a live fronter that appears twice makes the comparison fail.
Seen seenIn(const graph::InMemoryGraphStore& store) {
    Seen seen;
    for (const GraphNode& n : store.nodesOfType(NodeType::Member)) {
        // Custom fronts can be stored as member nodes of another kind. Without this filter
        // "Blurry" would be counted among the alters.
        if (graph::memberKindOf(n.properties.json()) == graph::MemberKind::Alter) {
            seen.alters.insert(n.properties.json().value("name", std::string()));
        }
    }
    for (const graph::CustomFront& c : fronts::customFrontsOf(store)) {
        seen.customFronts.push_back(c.name);
    }
    for (const GraphNode& n : store.nodesOfType(NodeType::FrontEvent)) {
        const graph::FrontEvent event = graph::frontEventFromNode(n);
        // Ended events are skipped, so Ash from f1 does not appear among the live fronters.
        if (!event.isLive) continue;
        for (const std::string& id : event.memberIds) {
            const auto member = fronts::memberById(store, id, {});
            // An id that resolves to no member stays in the list as "(unknown)", so a lost link
            // shows up in the failure text instead of as a shorter list.
            seen.liveFronters.push_back(member ? member->name : "(unknown)");
        }
    }
    return seen;
}

TEST_F(PortableSystemImportTest, ASimplyPluralCustomFrontStaysOneAcrossSaveAndLoad) {
    std::vector<exporting::PortableDocumentReader> readers =
        readImportDocuments(simplyPluralExport());
    ASSERT_EQ(readers.size(), 1u);
    // The foreign export is turned into portable JSON text first, the same form
    // `importPortableIntoSystem` takes for any document.
    const std::string text = runTask(readers.front().encode());
    runTask(importPortableIntoSystem(notifier().scopeFor(home), text, images->defaultStore(),
                                     deviceIds, clock));

    // The five members of the export and the fixture's own one; "Blurry" must not be among them.
    const std::set<std::string> alters{"Ash", "Birch", "Cedar", "Dove", "Elm", "Own"};
    const Seen imported = seenIn(*live);
    EXPECT_EQ(imported.alters, alters);
    EXPECT_EQ(imported.customFronts, std::vector<std::string>{"Blurry"});
    EXPECT_EQ(imported.liveFronters, std::vector<std::string>{"Blurry"});
    EXPECT_TRUE(live->nodesOfType(NodeType::CustomFront).empty());

    // Saved and opened again as the next start opens it: still a custom front, not a sixth
    // member.
    MemorySecureStorage keyring;
    auto savedKeys = std::make_shared<keys::WillowKeystore>(keyring);
    ASSERT_TRUE(QDir().mkpath(root() + "/reopened"));
    persistence::GraphPersistenceOptions options;
    // A directory of its own, so the reopened store can come from nothing but the save made below.
    options.supportDirectory = root() + "/reopened";
    options.keystore = [savedKeys] { return savedKeys; };
    auto disk = std::make_shared<persistence::GraphPersistence>(std::move(options));
    // The address is minted by the same keystore that the persistence object uses, so saving and
    // loading work with the same keys.
    const WillowAddress saved = runTask(savedKeys->mintOwnedAddress());
    runTask(disk->saveGraph(live, saved));
    // A new registry stands in for the next start, so the store has to be read back from disk and
    // cannot be the one still held in this session.
    auto nextStart =
        std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    const systems::StoreRef reopened = runTask(history::hydrateSystem(disk, nextStart, saved));
    ASSERT_TRUE(reopened);
    const Seen again = seenIn(*reopened);
    EXPECT_EQ(again.alters, alters);
    EXPECT_EQ(again.customFronts, std::vector<std::string>{"Blurry"});
    EXPECT_EQ(again.liveFronters, std::vector<std::string>{"Blurry"});
}

// Loads no system in its set-up, which leaves the scope without an active store.
class PortableNoSystemImportTest : public HistoryFixture {};

TEST_F(PortableNoSystemImportTest, WithNoSystemOpenTheDocumentBecomesTheActiveSystem) {
    FixedDeviceIds deviceStore;
    graph::DeviceIdentity deviceIds{deviceStore};
    auto images = std::make_shared<images::ImageAssetStoreRegistry>(root() + "/images");
    // Guards the premise: with a store already open, the import would take the merging path
    // instead.
    ASSERT_FALSE(notifier().scopeFor(std::nullopt).activeStore());
    runTask(importPortableIntoSystem(notifier().scopeFor(std::nullopt), document().dump(),
                                     images->defaultStore(), deviceIds, clock));
    const systems::StoreRef active = notifier().scopeFor(std::nullopt).activeStore();
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->nodeById(portableNodeId("pluralspace", "ps", "members", "m1")));
    // With no existing system to merge into, the system node keeps the id derived from the
    // document and takes its username from the document's name, "Meadow".
    const auto system = active->nodeById(portableNodeId("pluralspace", "ps", "systems", "ps"));
    ASSERT_TRUE(system);
    EXPECT_EQ(system->properties.json()["username"], "Meadow");
    ASSERT_FALSE(files.saves.empty());
    // The store that was saved must be the one made active, not a copy of it.
    EXPECT_EQ(files.saves.back().store, active.get());
}

}  // namespace
}  // namespace tambrel::importing
