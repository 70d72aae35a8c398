#include "images/media_library.h"

#include <gtest/gtest.h>

#include <string>

#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"

namespace tambrel::images {
namespace {

ImageAsset picture(std::string id, int second, int64_t bytes = 100) {
    ImageAsset a;
    a.id = std::move(id);
    a.ownerType = "member";
    a.ownerId = "m1";
    a.bytes = bytes;
    a.createdAt = ImageDateTime::fromParts(2024, 1, 1, 0, 0, second);
    return a;
}

std::unordered_set<std::string> referencesIn(const std::string& text) {
    std::unordered_set<std::string> ids;
    collectAssetReferences(std::string_view(text), ids);
    return ids;
}

TEST(AssetReferences, TextsFindEveryMatchAsThePatternWould) {
    struct Case {
        const char* name;
        std::string text;
        std::unordered_set<std::string> ids;
    };
    const std::string longId(130, 'x');
    const Case cases[] = {
        {"none", "no pictures here", {}},
        {"markdown", "see ![](asset:abc123) there", {"abc123"}},
        {"stops at other characters", "asset:a.b_c-d/e", {"a.b_c-d"}},
        {"several", "asset:one asset:two,asset:one", {"one", "two"}},
        {"case-sensitive prefix", "Asset:one ASSET:two", {}},
        {"empty id then a real one", "asset: asset:z", {"z"}},
        {"prefix right after an empty prefix", "asset:asset:q", {"asset"}},
        {"at most 128 characters", "asset:" + longId, {std::string(128, 'x')}},
        {"across lines", "line\nasset:L1\nasset:L2", {"L1", "L2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(referencesIn(c.text), c.ids) << c.name;
    }
}

TEST(AssetReferences, ValuesAreWalkedButKeysAreNot) {
    const Json value = {{"asset:key", "plain"},
                        {"nested", {{"deep", {"asset:inList", 3, true, nullptr}}}},
                        {"text", "asset:top"},
                        {"number", 42}};
    std::unordered_set<std::string> ids;
    collectAssetReferences(value, ids);
    EXPECT_EQ(ids, (std::unordered_set<std::string>{"inList", "top"}));
}

TEST(AssetReferences, OnlyLiveNodesCount) {
    graph::InMemoryGraphStore store;
    store.upsertNode(
        graph::GraphNode("m1", graph::NodeType::Member, Json{{"desc", "hi ![](asset:live1)"}}));
    store.upsertNode(graph::GraphNode("j1", graph::NodeType::JournalEntry,
                                      Json{{"body", {{"blocks", {"asset:live2"}}}}}));
    store.upsertNode(
        graph::GraphNode("j2", graph::NodeType::JournalEntry, Json{{"body", "asset:gone"}}));
    store.deleteNode("j2");
    EXPECT_EQ(collectEmbeddedAssetIds(store), (std::unordered_set<std::string>{"live1", "live2"}));
    // A snapshot answers for the records as they were taken, whatever is written after.
    const graph::StoreRecords records = store.records();
    store.deleteNode("m1");
    EXPECT_EQ(collectEmbeddedAssetIds(records),
              (std::unordered_set<std::string>{"live1", "live2"}));
    EXPECT_EQ(collectEmbeddedAssetIds(store), (std::unordered_set<std::string>{"live2"}));
}

TEST(MediaLibraryEntries, TitlesUsageAndOrder) {
    ImageAsset primary = picture("p", 1);
    primary.isPrimary = true;
    ImageAsset embedded = picture("e", 3);
    embedded.ownerId = "elsewhere";
    embedded.ownerType = "system";
    ImageAsset loose = picture("u", 2);
    loose.ownerId = "nobody";
    loose.ownerType = "";
    const auto entries =
        buildMediaLibraryEntries({primary, embedded, loose}, {"e", "p"}, {{"m1", "Ash"}});
    ASSERT_EQ(entries.size(), 3u);
    // Newest first.
    EXPECT_EQ(entries[0].asset.id, "e");
    EXPECT_EQ(entries[0].title, "system");
    EXPECT_EQ(entries[0].usage, PictureUsage::Embedded);
    EXPECT_EQ(entries[1].asset.id, "u");
    EXPECT_EQ(entries[1].title, "Unattached");
    EXPECT_EQ(entries[1].usage, PictureUsage::None);
    // Primary wins over an embedding of the same id.
    EXPECT_EQ(entries[2].title, "Ash");
    EXPECT_EQ(entries[2].usage, PictureUsage::InUse);
}

TEST(MediaLibraryEntries, StatusChipsOnePerGroupFirstRowWins) {
    struct Case {
        const char* name;
        PictureUsage usage;
        bool wantsSync;
        bool synced;
        bool wantsUpload;
        bool published;
        std::vector<PictureStatusChip> chips;
    };
    using C = PictureStatusChip;
    const Case cases[] = {
        {"bare", PictureUsage::None, false, false, false, false, {C::Unused}},
        {"used", PictureUsage::InUse, false, false, false, false, {C::Used}},
        {"embedded", PictureUsage::Embedded, false, false, false, false, {C::Used}},
        {"syncing", PictureUsage::None, true, false, false, false, {C::Unused, C::Syncing}},
        {"synced wins", PictureUsage::None, true, true, false, false, {C::Unused, C::OnDevices}},
        {"synced once, no longer wanted",
         PictureUsage::None,
         false,
         true,
         false,
         false,
         {C::Unused, C::OnDevices}},
        {"publish failed",
         PictureUsage::InUse,
         false,
         false,
         true,
         false,
         {C::Used, C::PublishFailed}},
        {"published wins", PictureUsage::InUse, false, false, true, true, {C::Used, C::Published}},
        {"all",
         PictureUsage::None,
         true,
         true,
         false,
         true,
         {C::Unused, C::OnDevices, C::Published}},
    };
    for (const Case& c : cases) {
        MediaLibraryEntry entry;
        entry.usage = c.usage;
        entry.asset.wantsEncryptedSync = c.wantsSync;
        if (c.synced) entry.asset.encryptedSyncedAt = ImageDateTime::fromParts(2024, 2, 2);
        entry.asset.wantsRemoteUpload = c.wantsUpload;
        if (c.published) entry.asset.remoteUrl = "https://cdn.example/x.png";
        EXPECT_EQ(statusChips(entry), c.chips) << c.name;
    }
}

TEST(MediaLibraryEntries, FiltersOfferedAndSummary) {
    MediaLibraryEntry used;
    used.usage = PictureUsage::InUse;
    used.asset = picture("a", 1, 1000);
    used.asset.wantsEncryptedSync = true;
    used.asset.encryptedSyncedAt = ImageDateTime::fromParts(2024, 2, 2);
    // Nothing but "All" matches: no row at all.
    EXPECT_TRUE(offeredFilters({used}).empty());
    EXPECT_TRUE(offeredFilters({}).empty());

    MediaLibraryEntry loose;
    loose.asset = picture("b", 2, 24);
    loose.asset.remoteUrl = "https://cdn.example/b.png";
    EXPECT_EQ(offeredFilters({used, loose}),
              (std::vector<ImageLibraryFilter>{ImageLibraryFilter::All, ImageLibraryFilter::Unused,
                                               ImageLibraryFilter::NotSynced,
                                               ImageLibraryFilter::Published}));
    const MediaLibrarySummary summary = summarize({used, loose});
    EXPECT_EQ(summary.count, 2);
    EXPECT_EQ(summary.bytes, 1024);
    EXPECT_EQ(summary.unusedCount, 1);
    EXPECT_EQ(summary.unusedBytes, 24);
    // Wanted on the devices but not there yet is not synced.
    MediaLibraryEntry pending = used;
    pending.asset.encryptedSyncedAt.reset();
    EXPECT_TRUE(matchesFilter(pending, ImageLibraryFilter::NotSynced));
    EXPECT_FALSE(matchesFilter(used, ImageLibraryFilter::NotSynced));
}

}  // namespace
}  // namespace tambrel::images
