/*
 * Runs whole imports against the fixture's container and checks what the registry, the active
 * store, the undo stack and the recorded saves hold afterwards. The first tests start on an empty
 * device or add a system beside another; the ImportIntoActiveTest group loads a system with two
 * members and merges into it. Most go through the fixture's apply(), but the test of edits during
 * a merge calls finishImportIntoStore itself, so that it can act while that coroutine is
 * suspended. The producer tests at the end need no container and run small JSON records through
 * producerName and httpAvatarUrl.
 */
#include "import/import_apply.h"

#include <gtest/gtest.h>

#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "export/app_json_import.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "images/remote_image_cache.h"
#include "import/import_apply_test_support.h"
#include "import/import_document.h"
#include "import/import_values.h"
#include "systems/system_registry.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using testing::memberNames;
using testing::pkExport;
using testing::spExport;
using ImportApplyTest = testing::ImportApplyFixture;

using graph::GraphNode;
using graph::NodeType;
using systems::WillowAddress;
using systems::testing::address;
using tambrel::testing::runTask;

TEST_F(ImportApplyTest, AnExportBecomesTheActiveSystemWhenNoneIsOnTheDevice) {
    int backfills = 0;
    ApplyImportOptions options;
    // applyImportedStore calls this hook only for a document that isSimplyPluralExport accepts,
    // and after the store is registered, so a count of one also shows that the export was
    // recognised.
    options.spAvatarBackfill = [&](StoreRef) -> QCoro::Task<void> {
        ++backfills;
        co_return;
    };
    const auto applied = apply(spExport(), options);
    ASSERT_TRUE(applied);
    EXPECT_EQ(importState(), ImportState(ImportDone{}));
    const StoreRef active = activeStore();
    // With no occupied system, registerImportedSystem hands the filled store itself to setStore,
    // so the same object is expected here, not an equal copy.
    ASSERT_EQ(active, applied->store);
    EXPECT_EQ(memberNames(*active), (std::set<std::string>{"Ash", "Birch"}));
    ASSERT_TRUE(registry().activeAddress());
    EXPECT_EQ(registry().storeFor(*registry().activeAddress()), active);
    ASSERT_FALSE(files.saves.empty());
    EXPECT_EQ(files.saves.back().store, active.get());
    EXPECT_EQ(backfills, 1);
    // Nothing to undo: there was no system before.
    EXPECT_TRUE(stack()->undoView().empty());
}

TEST_F(ImportApplyTest, TheSameSystemTwiceIsRefusedAndNothingIsAdded) {
    ASSERT_TRUE(apply(pkExport()));
    const size_t systems = registry().stores().size();
    const StoreRef first = activeStore();
    // The first import occupies the active system, so the second takes the branch that mints an
    // address. The registry refuses the load there, and the throw comes before setActive, which is
    // why the first store stays active.
    EXPECT_THROW(apply(pkExport()), SystemAlreadyOnDevice);
    EXPECT_EQ(registry().stores().size(), systems);
    EXPECT_EQ(activeStore(), first);
}

TEST_F(ImportApplyTest, AnotherSystemIsAddedBesideAnOccupiedOne) {
    const WillowAddress home = address(0x10);
    const StoreRef live = load(home, systems::testing::storeWith(R"({"username":"Ours"})"));
    registry().setActive(home);
    ASSERT_TRUE(apply(spExport()));
    EXPECT_EQ(registry().stores().size(), 2u);
    ASSERT_TRUE(registry().activeAddress());
    EXPECT_NE(*registry().activeAddress(), home);
    // Compares pointers: the occupied system must keep its own store while the import gets a fresh
    // address.
    EXPECT_EQ(registry().storeFor(home), live);
    EXPECT_EQ(memberNames(*activeStore()), (std::set<std::string>{"Ash", "Birch"}));
}

class ImportIntoActiveTest : public testing::ImportApplyFixture {
protected:
    void SetUp() override {
        ImportApplyFixture::SetUp();
        live = load(home, systems::testing::storeWith(R"({"username":"Ours","desc":"kept"})"));
        // This id differs from the one the export's member gets (pk_abcde), so the match counted
        // in the merge test rests on the shared name "Own".
        live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Own"}}));
        // Has no counterpart in pkExport(), so it shows whether the merge carries unmatched
        // members over.
        live->upsertNode(GraphNode("member_solo", NodeType::Member, Json{{"name", "Solo"}}));
        registry().setActive(home);
    }
    ApplyImportOptions intoActive() {
        // newSystem stays false and createSystem unset, so the target is the active address. With
        // no askDuplicate, a system of the same identity at another address would make the import
        // throw.
        ApplyImportOptions options;
        options.intoActive = true;
        return options;
    }
    WillowAddress home = address(0x10);
    // The store as loaded before the import. A merge puts the imported store in its place, so
    // activeStore() equals live only while nothing was applied.
    StoreRef live;
};

TEST_F(ImportIntoActiveTest, MergesAsOneStepThatUndoesTheWholeImport) {
    const std::set<std::string> before = memberNames(*live);
    const size_t steps = stack()->undoView().size();
    const auto applied = apply(pkExport(), intoActive());
    ASSERT_TRUE(applied && applied->merge);
    // The export brings Own and New: Own matches member_own, New matches nobody, and Solo is
    // carried over. That gives one match, one new member and three names.
    EXPECT_EQ(applied->merge->matched, 1);
    EXPECT_EQ(applied->merge->newMembers, 1);
    EXPECT_EQ(memberNames(*activeStore()), (std::set<std::string>{"Own", "Solo", "New"}));
    EXPECT_EQ(registry().storeFor(home), activeStore());
    EXPECT_EQ(registry().stores().size(), 1u);
    ASSERT_EQ(stack()->undoView().size(), steps + 1);
    EXPECT_EQ(stack()->undoView().back()->label(), kFileImportUndoLabel);

    (void)container->read(history::historyApplierBootstrapProvider);
    ASSERT_TRUE(runTask(stack()->undo()));
    // Read through the registry, because after the merge live is no longer the store at this
    // address.
    EXPECT_EQ(memberNames(*registry().storeFor(home)), before);
}

TEST_F(ImportIntoActiveTest, ACancelledReviewChangesNothing) {
    const uint64_t version = live->version();
    ApplyImportOptions options = intoActive();
    Json reviewed;
    options.review = [&](Json document) -> QCoro::Task<std::optional<Json>> {
        reviewed = document;
        co_return std::nullopt;
    };
    // Moves the notifier off idle first; otherwise the ImportIdle expected below could be just the
    // state it started in.
    container->notifier(importNotifierProvider).set(ImportReading{});
    EXPECT_FALSE(apply(pkExport(), options));
    EXPECT_TRUE(isPluralKitExport(reviewed));
    EXPECT_EQ(importState(), ImportState(ImportIdle{}));
    EXPECT_EQ(activeStore(), live);
    EXPECT_EQ(live->version(), version);
    EXPECT_TRUE(files.saves.empty());
}

TEST_F(ImportIntoActiveTest, TheReviewedSectionsAreWhatIsImported) {
    ApplyImportOptions options = intoActive();
    options.review = [](Json document) -> QCoro::Task<std::optional<Json>> {
        // Removes the second member, New. Own still matches, so the merged system gains no name.
        document["members"].erase(1);
        std::optional<Json> chosen = std::move(document);
        co_return chosen;
    };
    ASSERT_TRUE(apply(pkExport(), options));
    EXPECT_EQ(memberNames(*activeStore()), (std::set<std::string>{"Own", "Solo"}));
}

// A converted export's link to a member it does not hold is listed with what was left out,
// unless the review left out the groups it belonged with.
TEST_F(ImportIntoActiveTest, ALinkTheConversionDroppedIsListedUnlessItsSectionWasLeftOut) {
    // No tupper has the id t9, so the conversion drops that link while the one to t1 stands.
    const Json tupperbox = parseJson(R"({"tuppers":[{"id":"t1","name":"Tess"}],
        "groups":[{"id":"g1","name":"Crew","members":["t1","t9"]}]})");
    const ImportSkip lost{"groups", 1, "g1", SkipReason::UnknownMember, "t9", "membership of t9"};
    const auto all = apply(tupperbox, intoActive());
    ASSERT_TRUE(all);
    EXPECT_EQ(std::count(all->skipped.begin(), all->skipped.end(), lost), 1);

    ApplyImportOptions options = intoActive();
    options.review = [](Json document) -> QCoro::Task<std::optional<Json>> {
        // A dropped link is reported only if its portableList is a non-empty array in the reviewed
        // document, so an emptied list silences it just as a missing one would.
        document["groups"] = Json::array();
        document["group_memberships"] = Json::array();
        std::optional<Json> chosen = std::move(document);
        co_return chosen;
    };
    // The active system now holds the first import's result. Importing the same file again is not
    // refused, because the duplicate check passes over the target address.
    const auto withoutGroups = apply(tupperbox, options);
    ASSERT_TRUE(withoutGroups);
    EXPECT_EQ(std::count(withoutGroups->skipped.begin(), withoutGroups->skipped.end(), lost), 0);
}

TEST_F(ImportIntoActiveTest, AnUnreadableDocumentLeavesTheSystemAsItWas) {
    const uint64_t version = live->version();
    // This one fails while the document is unwrapped, before any store is made. The next gets as
    // far as the importer, which writes only to the import's own fresh store.
    EXPECT_THROW(apply(parseJson(R"({"hello": "world"})"), intoActive()), UnrecognisedExportError);
    // Our own export with a section of the wrong kind fails inside the importer.
    EXPECT_THROW(apply(parseJson(R"({"format": "tambrel", "members": {"m": 1}})"), intoActive()),
                 exporting::AppJsonImportError);
    EXPECT_EQ(activeStore(), live);
    EXPECT_EQ(live->version(), version);
    EXPECT_TRUE(stack()->undoView().empty());
    EXPECT_TRUE(files.saves.empty());
}

// The import's links win (local edits not kept) over members of the same ids.
TEST_F(ImportIntoActiveTest, TheCachedPictureOfAChangedAvatarLinkIsForgotten) {
    const std::string old = "https://img.test/own-old.png";
    const std::string kept = "https://img.test/solo.png";
    live->upsertNode(
        GraphNode("pk_abcde", NodeType::Member, Json{{"name", "Own"}, {"avatarUrl", old}}));
    live->upsertNode(
        GraphNode("member_solo", NodeType::Member, Json{{"name", "Solo"}, {"avatarUrl", kept}}));
    // Renamed so that pk_abcde is the only live member called Own; otherwise two members could
    // claim the imported one.
    live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Elder"}}));
    ASSERT_TRUE(runTask(container->notifier(preserveLocalEditsProvider).set(false)));
    const auto cache = container->read(images::avatarCacheManagerProvider);
    (void)runTask(cache->storeFresh(old, testing::pngBytes()));
    (void)runTask(cache->storeFresh(kept, testing::pngBytes()));

    Json document = pkExport();
    document["members"][0]["avatar_url"] = "https://img.test/own-new.png";
    ASSERT_TRUE(apply(document, intoActive()));
    ASSERT_EQ(textOr(activeStore()->nodeById("pk_abcde")->properties.json(), "avatarUrl"),
              "https://img.test/own-new.png");
    // Only the link that the import replaced loses its picture. Solo is not in the file, keeps its
    // link and so keeps its cached file.
    EXPECT_FALSE(cache->savedFile(old));
    EXPECT_TRUE(cache->savedFile(kept));
}

// The merge runs on a worker; the user edits the open system meanwhile. The pool is held until
// the edits are made, so they come after the merge read the system.
TEST_F(ImportIntoActiveTest, EditsMadeWhileTheMergeRunsSurviveIt) {
    auto imported = std::make_shared<graph::InMemoryGraphStore>();
    imported->upsertNode(GraphNode("system_file", NodeType::System, Json{{"username", "File"}}));
    imported->upsertNode(
        GraphNode("member_file_own", NodeType::Member, Json{{"name", "Own"}, {"desc", "file"}}));
    imported->upsertNode(GraphNode("member_new", NodeType::Member, Json{{"name", "New"}}));

    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With one thread, taken by the job below that waits on a semaphore starting at zero, the
    // merge can only queue.
    pool->setMaxThreadCount(1);
    QSemaphore held;
    pool->start([&held] { held.acquire(); });
    // A QCoro task starts running when called, so on return it has copied the live records and is
    // suspended on the queued merge.
    QCoro::Task<std::optional<StoreMergeReport>> finishing =
        finishImportIntoStore(*container, imported, false, "PluralKit");
    // A member the merge matched, one it carries over unmatched, and one made meanwhile.
    live->upsertNode(
        GraphNode("member_own", NodeType::Member, Json{{"name", "Own"}, {"pronouns", "she/her"}}));
    live->upsertNode(
        GraphNode("member_solo", NodeType::Member, Json{{"name", "Solo"}, {"desc", "edited"}}));
    live->upsertNode(GraphNode("member_late", NodeType::Member, Json{{"name", "Late"}}));
    // Must come before runTask: while the only thread is held, the merge could never finish and
    // the wait would not end.
    held.release();
    const std::optional<StoreMergeReport> report = runTask(std::move(finishing));
    // The global pool is shared by the whole process, so its size is put back before the first
    // ASSERT can leave the test.
    pool->setMaxThreadCount(threads);

    ASSERT_TRUE(report);
    const StoreRef now = activeStore();
    ASSERT_EQ(now, imported);
    // The merged member may go under another id than member_own, so it is looked up through the
    // report's map.
    const std::string ownId = report->idMap.at("member_own");
    const GraphNode* own = now->findNode(ownId);
    ASSERT_NE(own, nullptr);
    // The late edit has pronouns but no desc. Finding both here shows that it was laid over field
    // by field and did not replace the merged node.
    EXPECT_EQ(own->properties.json().value("pronouns", ""), "she/her");
    EXPECT_EQ(own->properties.json().value("desc", ""), "file");  // the merged field stays
    const GraphNode* solo = now->findNode("member_solo");
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(solo->properties.json().value("desc", ""), "edited");
    EXPECT_EQ(memberNames(*now), (std::set<std::string>{"Own", "Solo", "New", "Late"}));
    // What is saved is what is shown.
    ASSERT_FALSE(files.saves.empty());
    EXPECT_EQ(files.saves.back().store, now.get());
}

TEST(ImportProducerTest, ConflictsAreRecordedUnderTheProducer) {
    const struct {
        const char* document;
        const char* producer;
    } cases[] = {
        {R"({"users": [], "members": []})", "SimplyPlural"},
        {R"({"switches": [], "members": [], "version": 2, "uuid": "u"})", "PluralKit"},
        {R"({"ferrywick_version": "0.1", "producer": {"app": "PluralSpace"}})", "PluralSpace"},
        {R"({"ferrywick_version": "0.1", "producer": {"app": ""}})", "Ferrywick"},
        {R"({"ferrywick_version": "0.1", "producer": {"app": 7}})", "Ferrywick"},
    };
    // SimplyPlural is the fallback when no other format matches. The numeric "app" shows that a
    // value of the wrong type yields the default name and does not throw.
    for (const auto& c : cases) EXPECT_EQ(producerName(parseJson(c.document)), c.producer);
}

TEST(ImportProducerTest, OnlyWebAvatarLinksAreFetched) {
    const struct {
        const char* record;
        std::optional<std::string> url;
    } cases[] = {
        {R"({"avatarUrl": "  https://x.test/a.png "})", "https://x.test/a.png"},
        {R"({"avatarUrl": "http://x.test/a.png"})", "http://x.test/a.png"},
        {R"({"avatarUrl": "file:///etc/passwd"})", std::nullopt},
        {R"({"avatarUrl": "   "})", std::nullopt},
        {R"({"avatarUrl": 3})", std::nullopt},
        {R"({})", std::nullopt},
    };
    // In the first record the text starts at index 2 and ends at 21, so 20 characters are kept.
    // The blank one has no such start and gives none, as does the file link, which fails the
    // prefix test.
    for (const auto& c : cases) EXPECT_EQ(httpAvatarUrl(parseJson(c.record)), c.url) << c.record;
}

}  // namespace
}  // namespace tambrel::importing
