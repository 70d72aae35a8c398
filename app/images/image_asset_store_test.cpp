/*
 * Runs the image asset store against a temporary folder and checks both the list in memory and the
 * files it leaves behind. Several tests change one store and then load the folder through a second
 * registry from restart(), because a loaded store answers from memory and would hide a lost write.
 * Tests that need a prepared disk state write the index and blobs as plain files before the
 * store's first load, the point at which the store reads them. The migration tests build the
 * shared layout in SetUp, and the last test compares index text without any folder.
 */
#include "images/image_asset_store.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::runTask;

// Round brackets matter here: they give 64 copies of the letter, while braces would make a
// two-character string. Both letters are lower-case hex digits, so forKey accepts the keys.
const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

// Builds a record without a localPath, so a path found in a stored record was set by the store.
// Owner and role choose the slot; createdSecond (0 to 59) only matters where a test checks the
// newest-first order.
ImageAsset record(std::string id, std::string owner, ImageRole role, bool primary,
                  int createdSecond = 0) {
    ImageAsset a;
    a.id = std::move(id);
    a.ownerType = "member";
    a.ownerId = std::move(owner);
    a.role = role;
    a.format = ImageFormat::Png;
    a.width = 10;
    a.height = 10;
    // A fixed value: the tests also put pictures of one, three and 100 bytes with it.
    a.bytes = 4;
    a.createdAt = ImageDateTime::fromParts(2024, 1, 1, 0, 0, createdSecond);
    a.isPrimary = primary;
    return a;
}

class ImageStoreTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return dir.path() + "/" + relative; }
    // Creates the parent folders first, since QFile does not create them when it opens a file.
    // Opening for writing truncates, so a second call replaces the text. The assertion leaves only
    // this helper when it fails, not the calling test, and the destructor of f flushes and closes
    // the file.
    void writeText(const QString& relative, const std::string& text) const {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), qint64(text.size()));
    }
    // Answers a marker text when the file cannot be opened, so a missing file and an empty one
    // compare differently.
    std::string readText(const QString& relative) const {
        QFile f(path(relative));
        if (!f.open(QIODevice::ReadOnly)) return "<missing>";
        return f.readAll().toStdString();
    }
    // A registry as the next start of the app sees the same folder.
    std::shared_ptr<ImageAssetStoreRegistry> restart() {
        // The new registry starts with stores that have loaded nothing, so it sees only what
        // reached the disk. The earlier registry may still be alive beside it; the two share the
        // folder but no store and no migration queue.
        return std::make_shared<ImageAssetStoreRegistry>(dir.path());
    }
    // Uses the store's own encoder, so prepared index files follow the format a load expects. The
    // format itself is checked against literal text in the ImageIndex test.
    static std::string indexOf(const std::vector<ImageAsset>& assets,
                               const ImageMirrorState& mirror = {}) {
        return encodeImageIndex(assets, mirror);
    }

    // Must stay declared before the registry: members are initialised in this order and restart()
    // reads dir.path(). Destruction runs the other way, so the registry lets go of its stores
    // before the folder is removed.
    QTemporaryDir dir;
    std::shared_ptr<ImageAssetStoreRegistry> registry = restart();
};

TEST_F(ImageStoreTest, EachSystemHasItsOwnFolder) {
    auto a = registry->forKey(kKeyA);
    auto b = registry->forKey(kKeyB);
    // The same object, not just an equal one: two stores over one index would each write their own
    // list over the other's.
    EXPECT_EQ(registry->forKey(kKeyA), a);
    EXPECT_NE(a, b);
    EXPECT_EQ(registry->forKey(""), registry->defaultStore());
    EXPECT_EQ(a->paths().index,
              path("image_assets/" + QString::fromStdString(kKeyA) + "/index.json"));
    EXPECT_EQ(registry->defaultStore()->paths().index, path("image_assets.json"));

    runTask(a->putAsset(record("p1", "m1", ImageRole::Avatar, true), "AAAA"));
    // Loaded after the put into the first store, so a record written to the wrong index would show
    // up here.
    EXPECT_TRUE(runTask(b->load()).empty());
    EXPECT_EQ(readText("image_assets/" + QString::fromStdString(kKeyA) + "/blobs/p1.png"), "AAAA");
}

TEST_F(ImageStoreTest, KeysAndIdsThatCouldLeaveTheFolderAreRefused) {
    // In turn: a path upwards, upper-case digits, one digit too few, and 63 digits plus a slash.
    // The last has the right length of 64, so only a check of each character can refuse it.
    for (const std::string& key : {std::string("../../etc"), std::string(64, 'A'),
                                   std::string(63, 'a'), std::string(63, 'a') + "/"}) {
        EXPECT_THROW((void)registry->forKey(key), ArgumentError) << key;
    }
    auto store = registry->forKey(kKeyA);
    EXPECT_THROW(runTask(store->putAsset(record("../x", "m", ImageRole::Avatar, true), "x")),
                 ArgumentError);
    // The refused put left no record in the list.
    EXPECT_TRUE(runTask(store->load()).empty());
    EXPECT_FALSE(QFileInfo::exists(path("image_assets/x.png")));
}

TEST_F(ImageStoreTest, APutIsThereAfterARestart) {
    auto store = registry->forKey(kKeyA);
    const ImageAsset stored =
        runTask(store->putAsset(record("p1", "m1", ImageRole::Avatar, true), "AAAA"));
    EXPECT_EQ(QString::fromStdString(stored.localPath), store->paths().blobs + "/p1.png");
    // One put raises the revision once; the load that the put does first does not count.
    EXPECT_EQ(store->revision(), 1);

    // A store from a new registry is needed, because the first one would answer load() from its
    // list without reading the file.
    auto again = restart()->forKey(kKeyA);
    const std::vector<ImageAsset> loaded = runTask(again->load());
    ASSERT_EQ(loaded.size(), 1u);
    // Compares the whole record including localPath, which the load points at the blob it finds.
    EXPECT_EQ(loaded[0], stored);
    EXPECT_EQ(runTask(again->readBytes(loaded[0])), std::optional<std::string>("AAAA"));
    // The mark is part of the saved index, so a change not yet mirrored is still known after a
    // restart.
    EXPECT_TRUE(again->mirror().slotDirty.contains(stored.slotKey()));
}

// The container that held the registry can close while a put waits on a worker: the put still
// ends, and what it wrote is there for the next start.
TEST_F(ImageStoreTest, APutEndsWhenItsRegistryGoesWhileItRuns) {
    // A QCoro task starts running when it is called, so the put is already under way here. The
    // pointer from forKey ends with this statement, and after the reset below only the running put
    // keeps the store alive.
    QCoro::Task<ImageAsset> put =
        registry->forKey(kKeyA)->putAsset(record("p1", "m1", ImageRole::Avatar, true), "AAAA");
    registry.reset();
    EXPECT_EQ(runTask(std::move(put)).id, "p1");

    auto again = restart()->forKey(kKeyA);
    const std::vector<ImageAsset> loaded = runTask(again->load());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(runTask(again->readBytes(loaded[0])), std::optional<std::string>("AAAA"));
}

TEST_F(ImageStoreTest, ANewPrimaryDemotesTheOldOneAndMarksBothSlots) {
    auto store = registry->forKey(kKeyA);
    runTask(store->putAsset(record("old", "m1", ImageRole::Avatar, true), "1"));
    runTask(store->putAsset(record("other", "m2", ImageRole::Avatar, true), "2"));
    runTask(store->putAsset(record("new", "m1", ImageRole::Avatar, true), "3"));
    // A reference into the store's own list. It stays usable because the calls below only read.
    const auto& assets = *store->assets();
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(assets[0].id, "old");
    EXPECT_FALSE(assets[0].isPrimary);
    EXPECT_TRUE(assets[1].isPrimary);  // another owner's slot is left alone
    EXPECT_EQ(assets[2].id, "new");
    EXPECT_TRUE(assets[2].isPrimary);
    // Slot keys contain the picture id, so the old and the new picture have separate marks
    // although owner and role are the same.
    EXPECT_TRUE(store->mirror().slotDirty.contains(slotKeyOf("old", "m1", ImageRole::Avatar)));
    EXPECT_TRUE(store->mirror().slotDirty.contains(slotKeyOf("new", "m1", ImageRole::Avatar)));
    EXPECT_EQ(runTask(store->findAsset("m1", ImageRole::Avatar))->id, "new");
}

TEST_F(ImageStoreTest, TheSamePictureAgainKeepsItsPrimaryPlace) {
    auto store = registry->forKey(kKeyA);
    runTask(store->putAsset(record("p", "m1", ImageRole::Card, true), "1"));
    runTask(store->putAsset(record("q", "m1", ImageRole::Card, false), "2"));
    const ImageAsset again =
        runTask(store->putAsset(record("p", "m1", ImageRole::Card, false), "1"));
    // The second put asked for a non-primary record, but the picture already was the slot's
    // primary and stays it; otherwise storing it again would leave the slot without one.
    EXPECT_TRUE(again.isPrimary);
    ASSERT_EQ(store->assets()->size(), 2u);
    // The stored record is replaced, not doubled, and moves to the end: p, q becomes q, p.
    EXPECT_EQ(store->assets()->back().id, "p");
}

TEST_F(ImageStoreTest, ASlotWithoutPrimaryIsListedButNotFound) {
    auto store = registry->forKey(kKeyA);
    runTask(store->putAsset(record("a", "m1", ImageRole::Banner, false, 1), "1"));
    runTask(store->putAsset(record("b", "m1", ImageRole::Banner, false, 2), "2"));
    runTask(store->putAsset(record("c", "m2", ImageRole::Banner, false, 3), "3"));
    // No fallback to the newest record: without a primary the answer is none.
    EXPECT_FALSE(runTask(store->findAsset("m1", ImageRole::Banner)).has_value());
    // Owner and role leave a (second 1) and b (second 2); c belongs to m2. Index order is a, b, so
    // b in front shows the sorting.
    const auto listed = runTask(store->listAssets(std::string("m1"), ImageRole::Banner));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "b");  // newest first
    EXPECT_EQ(runTask(store->listAssets()).size(), 3u);
}

TEST_F(ImageStoreTest, LoadDropsDuplicatesAndKeepsThePrimaryCopyInPlace) {
    ImageAsset first = record("p", "m1", ImageRole::Avatar, false);
    ImageAsset second = first;
    second.isPrimary = true;
    const ImageAsset other = record("z", "m2", ImageRole::Avatar, false);
    // The index holds p, z, p, where both p entries have the same id, owner and role and only the
    // last is primary. The load keeps the primary copy but at the first one's position, which
    // gives p, z.
    writeText("image_assets/" + QString::fromStdString(kKeyA) + "/index.json",
              indexOf({first, other, second}));
    // Says that the shared layout was already taken over, so the load uses the prepared index.
    writeText("image_assets/.migrated_v1", "migrated");
    const auto loaded = runTask(registry->forKey(kKeyA)->load());
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, "p");
    EXPECT_TRUE(loaded[0].isPrimary);
    EXPECT_EQ(loaded[1].id, "z");
}

TEST_F(ImageStoreTest, OlderWholePictureMarksBecomeSlotMarks) {
    ImageMirrorState mirror;
    // Of the two dirty ids only "p" has a record. Its mark can therefore move to a slot, while
    // "gone" has no slot to move to and must stay a whole-picture mark, or the pending change
    // would be lost.
    mirror.dirty.insert("p");
    mirror.dirty.insert("gone");
    mirror.deleted.insert("p");
    mirror.at.set("p", 7);
    writeText("image_assets/" + QString::fromStdString(kKeyA) + "/index.json",
              indexOf({record("p", "m1", ImageRole::Avatar, true)}, mirror));
    writeText("image_assets/.migrated_v1", "migrated");
    auto store = registry->forKey(kKeyA);
    runTask(store->load());
    EXPECT_EQ(store->mirror().slotDirty.items(),
              std::vector<std::string>{slotKeyOf("p", "m1", ImageRole::Avatar)});
    EXPECT_EQ(store->mirror().dirty.items(), std::vector<std::string>{"gone"});
    // The deletion mark of p is dropped because a record of p exists; its time entry is kept.
    EXPECT_TRUE(store->mirror().deleted.empty());
    EXPECT_EQ(*store->mirror().at.find("p"), 7);
}

TEST_F(ImageStoreTest, BlobsInTheOlderFolderAreFoundUntilWrittenAgain) {
    const QString folder = "image_assets/" + QString::fromStdString(kKeyA);
    writeText(folder + "/index.json", indexOf({record("p", "m1", ImageRole::Avatar, true)}));
    writeText(folder + "/blobs_synced/p.png", "OLD");
    writeText("image_assets/.migrated_v1", "migrated");
    auto store = registry->forKey(kKeyA);
    auto loaded = runTask(store->load());
    EXPECT_EQ(QString::fromStdString(loaded[0].localPath), path(folder + "/blobs_synced/p.png"));
    EXPECT_EQ(runTask(store->readBytes(loaded[0])), std::optional<std::string>("OLD"));

    // A put writes to blobs/ only, so the next load points the record there and no longer at
    // blobs_synced/.
    runTask(store->putAsset(record("p", "m1", ImageRole::Avatar, true), "NEW"));
    auto reloaded = runTask(restart()->forKey(kKeyA)->load());
    EXPECT_EQ(QString::fromStdString(reloaded[0].localPath), path(folder + "/blobs/p.png"));
}

TEST_F(ImageStoreTest, AnUnreadableIndexFailsEveryOperationAndIsNeverOverwritten) {
    const QString index = "image_assets/" + QString::fromStdString(kKeyA) + "/index.json";
    writeText("image_assets/.migrated_v1", "migrated");
    // In turn: broken JSON, no asset list, a record without its other fields, a number among the
    // dirty ids, and a text where a time belongs. The last two show that a damaged mirror block
    // fails the load even when the records are readable.
    for (const std::string& text : {std::string("{not json"), std::string(R"({"version":1})"),
                                    std::string(R"({"assets":[{"id":"x"}]})"),
                                    std::string(R"({"assets":[],"mirror":{"dirty":[1]}})"),
                                    std::string(R"({"assets":[],"mirror":{"at":{"x":"y"}}})")}) {
        writeText(index, text);
        auto store = restart()->forKey(kKeyA);
        EXPECT_THROW(runTask(store->load()), FormatError) << text;
        EXPECT_THROW(runTask(store->putAsset(record("p", "m", ImageRole::Avatar, true), "x")),
                     FormatError);
        EXPECT_THROW(runTask(store->listAssets()), FormatError);
        EXPECT_FALSE(store->isLoaded());
        // A put that saved in spite of the failed load would have replaced this text with a list
        // of one record.
        EXPECT_EQ(readText(index), text);
    }
}

TEST_F(ImageStoreTest, AMissingOrEmptyIndexIsAnEmptyStore) {
    EXPECT_TRUE(runTask(registry->forKey(kKeyA)->load()).empty());
    // An empty file is not valid JSON, yet it counts as no records instead of failing like the
    // broken texts above.
    writeText("image_assets/" + QString::fromStdString(kKeyB) + "/index.json", "");
    EXPECT_TRUE(runTask(registry->forKey(kKeyB)->load()).empty());
}

// Puts started together, without waiting for each other: every one lands in the index, and the
// first loads they start are one shared load.
TEST_F(ImageStoreTest, OverlappingPutsAreAllWritten) {
    auto store = registry->forKey(kKeyA);
    // The store is a parameter and not a capture: a coroutine copies its parameters into its own
    // frame, while captures live in the lambda object and may be gone when it resumes.
    auto putAll = [](std::shared_ptr<ImageAssetStore> s) -> QCoro::Task<int> {
        std::vector<QCoro::Task<ImageAsset>> puts;
        for (int i = 0; i < 8; ++i) {
            // Each call starts its put at once, so all eight have begun before the first is
            // awaited below. The ids run from p0 to p7, each with its own owner, so no put demotes
            // another's record.
            puts.push_back(s->putAsset(
                record("p" + std::to_string(i), "m" + std::to_string(i), ImageRole::Avatar, true),
                std::string(100, char('a' + i))));
        }
        for (auto& put : puts) co_await std::move(put);
        co_return int(s->assets()->size());
    };
    EXPECT_EQ(runTask(putAll(store)), 8);
    const auto reloaded = runTask(restart()->forKey(kKeyA)->load());
    EXPECT_EQ(reloaded.size(), 8u);
    // One raise for each of the eight puts, with none merged and none for the shared load.
    EXPECT_EQ(store->revision(), 8);
}

TEST_F(ImageStoreTest, UploadUpdatesChangeEveryRecordOfTheId) {
    auto store = registry->forKey(kKeyA);
    runTask(store->putAsset(record("p", "m1", ImageRole::Avatar, true), "1"));
    // One picture may sit in several slots; this adds a second record with the same id, not a
    // replacement.
    runTask(store->putAsset(record("p", "m2", ImageRole::Card, true), "1"));
    EXPECT_TRUE(runTask(store->markUploaded("p", "https://host/p.png")));
    // The failure is recorded last, so its outcome is checked below: no remote address, the
    // message, and the wish to upload still set so that it can be tried again.
    EXPECT_TRUE(runTask(store->markUploadFailed("p", "quota")));
    for (const ImageAsset& a : *store->assets()) {
        EXPECT_FALSE(a.remoteUrl.has_value());
        EXPECT_EQ(a.lastUploadError, "quota");
        EXPECT_TRUE(a.wantsRemoteUpload);
    }
    // Wishing for the upload again keeps the last error; only withdrawing the wish clears it.
    EXPECT_TRUE(runTask(store->setWantsRemoteUpload("p", true)));
    EXPECT_EQ(store->assets()->front().lastUploadError, "quota");
    EXPECT_TRUE(runTask(store->setWantsRemoteUpload("p", false)));
    EXPECT_FALSE(store->assets()->front().lastUploadError.has_value());
    EXPECT_FALSE(runTask(store->setWantsEncryptedSync("absent", true)));
    const auto reloaded = runTask(restart()->forKey(kKeyA)->load());
    // Looks at the second record, so it also shows that the change reached every slot of the
    // picture and the disk.
    EXPECT_FALSE(reloaded[1].wantsRemoteUpload);
}

TEST_F(ImageStoreTest, SetPrimaryMovesTheFlagWithinOneSlotOnly) {
    // Picture q is in two slots of m1, so matching by id alone would also touch its Card record.
    writeText("image_assets/" + QString::fromStdString(kKeyA) + "/index.json",
              indexOf({record("p", "m1", ImageRole::Avatar, true),
                       record("q", "m1", ImageRole::Avatar, false),
                       record("r", "m1", ImageRole::Avatar, false),
                       record("q", "m1", ImageRole::Card, true),
                       record("x", "m2", ImageRole::Avatar, true)}));
    auto store = registry->forKey(kKeyA);
    runTask(store->setPrimary("q", "m1", ImageRole::Avatar));
    std::vector<bool> primary;
    for (const ImageAsset& a : *store->assets()) primary.push_back(a.isPrimary);
    // Only the first two entries change: p loses the flag and q gains it. The Card record and m2's
    // record keep theirs.
    EXPECT_EQ(primary, (std::vector<bool>{false, true, false, true, true}));
    // r was not primary before or after, so it gets no mark and the mirror has nothing to send for
    // it.
    EXPECT_EQ(store->mirror().slotDirty.items(),
              (std::vector<std::string>{slotKeyOf("p", "m1", ImageRole::Avatar),
                                        slotKeyOf("q", "m1", ImageRole::Avatar)}));
    EXPECT_EQ(store->revision(), 1);
    EXPECT_TRUE(runTask(restart()->forKey(kKeyA)->load())[1].isPrimary);

    // Already primary: nothing changes, yet the index is saved and views are told.
    runTask(store->setPrimary("q", "m1", ImageRole::Avatar));
    EXPECT_EQ(store->revision(), 2);
    EXPECT_EQ(store->mirror().slotDirty.size(), 2u);

    // An id the slot does not hold (it is another slot's): refused, nothing saved.
    EXPECT_EQ(testing::errorOf(store->setPrimary("x", "m1", ImageRole::Avatar)),
              "Bad state: ImageAsset not found: x");
    // Still 2: the refusal comes before the save and before views are told.
    EXPECT_EQ(store->revision(), 2);
}

TEST_F(ImageStoreTest, DeletingThePrimaryLeavesTheSlotWithoutOne) {
    auto store = registry->forKey(kKeyA);
    runTask(store->putAsset(record("p", "m1", ImageRole::Avatar, false), "1"));
    runTask(store->putAsset(record("q", "m1", ImageRole::Avatar, true), "2"));
    EXPECT_TRUE(runTask(store->deleteFromSlot("q", "m1", ImageRole::Avatar)));
    // p is still in the slot but is not promoted in q's place.
    EXPECT_EQ(runTask(store->findAsset("m1", ImageRole::Avatar)), std::nullopt);
    ASSERT_EQ(store->assets()->size(), 1u);
    EXPECT_FALSE(store->assets()->front().isPrimary);
}

// Starts each test with the shared layout filled: one blob in each of the two shared folders and a
// third record whose file lies elsewhere.
class MigrationTest : public ImageStoreTest {
protected:
    // The registry already exists when this runs. That works because a store reads the folder on
    // its first load, not when it is made.
    void SetUp() override {
        writeText("images/p1.jpg", "ONE");
        writeText("images_synced/p2.png", "TWO");
        writeText("outside/secret.jpg", "KEEP");
        ImageAsset a = record("p1", "m1", ImageRole::Avatar, true);
        // Must agree with the .jpg file above, since a blob's name is the picture id plus the
        // extension of its format.
        a.format = ImageFormat::Jpeg;
        a.localPath = path("images/p1.jpg").toStdString();
        ImageAsset b = record("p2", "m2", ImageRole::Card, true);
        b.localPath = path("images_synced/p2.png").toStdString();
        // A record pointing outside the shared blob folders: its file is not the store's to move.
        ImageAsset c = record("p3", "m3", ImageRole::Avatar, true);
        c.format = ImageFormat::Jpeg;
        c.localPath = path("outside/secret.jpg").toStdString();
        writeText("image_assets.json", indexOf({a, b, c}));
    }
};

TEST_F(MigrationTest, TheFirstKeyedStoreTakesOverTheSharedLayoutOnce) {
    auto first = registry->forKey(kKeyA);
    const auto moved = runTask(first->load());
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(runTask(first->readBytes(moved[0])), std::optional<std::string>("ONE"));
    EXPECT_EQ(runTask(first->readBytes(moved[1])), std::optional<std::string>("TWO"));
    // The record is taken over and now points to where its blob would be in this store, though no
    // file was moved there. Reading it therefore gives none.
    EXPECT_EQ(QString::fromStdString(moved[2].localPath), first->paths().blobs + "/p3.jpg");
    EXPECT_EQ(runTask(first->readBytes(moved[2])), std::nullopt);
    EXPECT_EQ(readText("outside/secret.jpg"), "KEEP");

    EXPECT_EQ(readText("image_assets/.migrated_v1"), "migrated");
    EXPECT_FALSE(QFileInfo::exists(path("image_assets.json")));
    EXPECT_FALSE(QFileInfo::exists(path("images")));
    EXPECT_FALSE(QFileInfo::exists(path("images_synced")));

    // The second key finds nothing left to take over. The third does the same after a restart,
    // when only the marker file can tell it.
    EXPECT_TRUE(runTask(registry->forKey(kKeyB)->load()).empty());
    EXPECT_TRUE(runTask(restart()->forKey(std::string(64, 'c'))->load()).empty());
}

TEST_F(MigrationTest, TwoStoresLoadingTogetherMigrateOnce) {
    auto both = [](std::shared_ptr<ImageAssetStore> a,
                   std::shared_ptr<ImageAssetStore> b) -> QCoro::Task<size_t> {
        // Both loads start before either is awaited, so they compete for the same shared layout;
        // the registry's queue lets one migration finish before the other begins.
        auto la = a->load();
        auto lb = b->load();
        const auto ra = co_await std::move(la);
        const auto rb = co_await std::move(lb);
        co_return ra.size() + rb.size();
    };
    // Whichever store comes first gets all three records and the other none, so the sum is 3
    // either way; a double takeover would give 6.
    EXPECT_EQ(runTask(both(registry->forKey(kKeyA), registry->forKey(kKeyB))), 3u);
}

TEST_F(MigrationTest, TheDefaultStoreNeverMigrates) {
    // The default store reads the shared index where it lies, so it needs no takeover and leaves
    // the layout for the first keyed store.
    const auto legacy = runTask(registry->defaultStore()->load());
    EXPECT_EQ(legacy.size(), 3u);
    EXPECT_TRUE(QFileInfo::exists(path("image_assets.json")));
    EXPECT_FALSE(QFileInfo::exists(path("image_assets/.migrated_v1")));
}

TEST(ImageIndex, IsCompactWithTheMirrorBlockOnlyWhenNeeded) {
    const ImageAsset a = record("p", "m", ImageRole::Avatar, true);
    EXPECT_EQ(encodeImageIndex({}, {}), R"({"version":1,"assets":[]})");
    ImageMirrorState mirror;
    // Set before dirty but written after it: the block has a fixed order and leaves out its empty
    // parts.
    mirror.slotAt.set("k", 5);
    mirror.dirty.insert("d");
    EXPECT_EQ(encodeImageIndex({}, mirror),
              R"({"version":1,"assets":[],"mirror":{"dirty":["d"],"slotAt":{"k":5}}})");
    // The record appears exactly as its own compact JSON text, with no spaces or line breaks added
    // around it.
    EXPECT_EQ(encodeImageIndex({a}, {}),
              R"({"version":1,"assets":[)" + toJsonText(a.toJson()) + "]}");
}

}  // namespace
}  // namespace tambrel::images
