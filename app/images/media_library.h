#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "images/image_asset.h"

namespace tambrel::graph {
class InMemoryGraphStore;
class StoreRecords;
}

namespace tambrel::images {

// Where a stored picture shows: as the primary picture of its slot, only through an "asset:"
// reference inside some text of the system, or nowhere.
enum class PictureUsage { None, InUse, Embedded };

// One row of the media library: the picture, whom it belongs to (a member's name, else the
// owner type, else "Unattached") and where it is used.
struct MediaLibraryEntry {
    ImageAsset asset;
    std::string title;
    PictureUsage usage = PictureUsage::None;

    friend bool operator==(const MediaLibraryEntry&, const MediaLibraryEntry&) = default;
};

enum class ImageLibraryFilter { All, Unused, NotSynced, Published };

// The filters in the order the library offers them.
inline constexpr ImageLibraryFilter kImageLibraryFilters[] = {
    ImageLibraryFilter::All, ImageLibraryFilter::Unused, ImageLibraryFilter::NotSynced,
    ImageLibraryFilter::Published};

[[nodiscard]] bool matchesFilter(const MediaLibraryEntry& entry, ImageLibraryFilter filter);

// The ids every "asset:" reference in a text names: each match of
// asset:([A-Za-z0-9._-]{1,128}) (case-sensitive), searched on from the end of the last one.
void collectAssetReferences(std::string_view text, std::unordered_set<std::string>& into);
// The same through every text inside a value: map values (never keys), list elements, texts.
void collectAssetReferences(const Json& value, std::unordered_set<std::string>& into);
// The picture ids referenced from the properties of the store's live nodes.
[[nodiscard]] std::unordered_set<std::string> collectEmbeddedAssetIds(
    const graph::InMemoryGraphStore& store);
// The same over a snapshot of a store's records (which a worker may read).
[[nodiscard]] std::unordered_set<std::string> collectEmbeddedAssetIds(
    const graph::StoreRecords& records);

// One entry per picture, newest first (by createdAt; equal times keep the listing's order).
// `memberNames` maps member ids to their names.
[[nodiscard]] std::vector<MediaLibraryEntry> buildMediaLibraryEntries(
    std::vector<ImageAsset> assets, const std::unordered_set<std::string>& embedded,
    const std::map<std::string, std::string>& memberNames);

// The totals of the library's summary card: every entry, and the unused ones.
struct MediaLibrarySummary {
    int64_t count = 0;
    int64_t bytes = 0;
    int64_t unusedCount = 0;
    int64_t unusedBytes = 0;
};
[[nodiscard]] MediaLibrarySummary summarize(const std::vector<MediaLibraryEntry>& entries);

// The filters offered for these entries: All always, each other one when some entry matches it;
// only All means the row is left out (the list is then empty).
[[nodiscard]] std::vector<ImageLibraryFilter> offeredFilters(
    const std::vector<MediaLibraryEntry>& entries);

// The status chips of a row, one per group (usage, devices, image host) whose condition holds,
// in that order.
enum class PictureStatusChip { Unused, Used, OnDevices, Syncing, Published, PublishFailed };
[[nodiscard]] std::vector<PictureStatusChip> statusChips(const MediaLibraryEntry& entry);

}  // namespace tambrel::images
