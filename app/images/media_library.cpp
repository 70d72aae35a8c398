/*
 * Derives what the media library shows from the stored pictures and the texts that mention them.
 * The ids referenced in texts are collected first; buildMediaLibraryEntries then combines them
 * with the assets and member names into sorted rows. Filters, totals and status chips are computed
 * from those rows alone. The functions share no state, so rows reflect the moment their input was
 * gathered and have to be rebuilt after a change.
 */
#include "images/media_library.h"

#include <algorithm>

#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"

namespace tambrel::images {

namespace {

constexpr std::string_view kAssetPrefix = "asset:";
// A longer run is cut, not rejected: 130 valid characters give an id of the first 128, and the
// search goes on at the 129th.
constexpr size_t kMaxReferenceLength = 128;

// Spelled out as ASCII ranges, so the result does not depend on the locale and bytes of multi-byte
// characters end an id.
bool isReferenceChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Ordering by the wall-clock reading; a UTC and a local reading compare by their digits, as the
// records' texts would.
bool newerThan(const ImageAsset& a, const ImageAsset& b) {
    return a.createdAt.micros > b.createdAt.micros;
}

}  // namespace

bool matchesFilter(const MediaLibraryEntry& entry, ImageLibraryFilter filter) {
    switch (filter) {
        case ImageLibraryFilter::All:
            return true;
        case ImageLibraryFilter::Unused:
            return entry.usage == PictureUsage::None;
        case ImageLibraryFilter::NotSynced:
            // Two cases count as not synced: a picture that does not ask for sync, whatever its
            // sync time says, and one that asks but has no sync time yet.
            return !entry.asset.wantsEncryptedSync || !entry.asset.encryptedSyncedAt.has_value();
        case ImageLibraryFilter::Published:
            return entry.asset.remoteUrl.has_value();
    }
    // Reached only by a value outside the enumerators, which then matches nothing.
    return false;
}

// A hand-written scan rather than a regular expression: the library walks every text of the
// system on each load, and a search for the literal prefix is several times faster.
void collectAssetReferences(std::string_view text, std::unordered_set<std::string>& into) {
    size_t at = 0;
    while (true) {
        const size_t found = text.find(kAssetPrefix, at);
        if (found == std::string_view::npos) return;
        const size_t start = found + kAssetPrefix.size();
        size_t end = start;
        while (end < text.size() && end - start < kMaxReferenceLength &&
               isReferenceChar(text[end])) {
            ++end;
        }
        if (end == start) {
            // No id after the prefix: the next match may start right after it.
            at = start;
            continue;
        }
        into.emplace(text.substr(start, end - start));
        // Resuming after the id means its characters are not searched again: "asset:asset:x"
        // yields "asset" alone, because the remaining ":x" holds no prefix.
        at = end;
    }
}

void collectAssetReferences(const Json& value, std::unordered_set<std::string>& into) {
    if (value.is_string()) {
        collectAssetReferences(std::string_view(value.get_ref<const std::string&>()), into);
    } else if (value.is_object() || value.is_array()) {
        // Iterating an object visits its values, so keys are left out. Numbers, booleans and null
        // match neither branch and end the recursion.
        for (const Json& inner : value) collectAssetReferences(inner, into);
    }
}

std::unordered_set<std::string> collectEmbeddedAssetIds(const graph::InMemoryGraphStore& store) {
    std::unordered_set<std::string> ids;
    // The raw walk shares each record's frozen map; liveNodes would copy every node first.
    store.forEachNode([&ids](const graph::GraphNode& node) {
        // A tombstoned node's texts must not make a picture count as embedded.
        if (node.isTombstoned()) return;
        collectAssetReferences(node.properties.json(), ids);
    });
    return ids;
}

std::unordered_set<std::string> collectEmbeddedAssetIds(const graph::StoreRecords& records) {
    std::unordered_set<std::string> ids;
    records.forEachNode([&ids](const graph::GraphNode& node) {
        if (node.isTombstoned()) return;
        collectAssetReferences(node.properties.json(), ids);
    });
    return ids;
}

std::vector<MediaLibraryEntry> buildMediaLibraryEntries(
    std::vector<ImageAsset> assets, const std::unordered_set<std::string>& embedded,
    const std::map<std::string, std::string>& memberNames) {
    std::vector<MediaLibraryEntry> entries;
    entries.reserve(assets.size());
    for (ImageAsset& asset : assets) {
        MediaLibraryEntry entry;
        if (const auto name = memberNames.find(asset.ownerId); name != memberNames.end()) {
            entry.title = name->second;
        } else if (!asset.ownerType.empty()) {
            entry.title = asset.ownerType;
        } else {
            entry.title = "Unattached";
        }
        // Being primary wins over being referenced, so a picture that is both shows as InUse.
        entry.usage = asset.isPrimary                ? PictureUsage::InUse
                      : embedded.count(asset.id) > 0 ? PictureUsage::Embedded
                                                     : PictureUsage::None;
        // The move comes last because the title and usage above still read the asset.
        entry.asset = std::move(asset);
        entries.push_back(std::move(entry));
    }
    // Stability is what keeps the given order for equal times: with times 5, 9, 5 the rows become
    // the second, the first, the third.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MediaLibraryEntry& a, const MediaLibraryEntry& b) {
                         return newerThan(a.asset, b.asset);
                     });
    return entries;
}

MediaLibrarySummary summarize(const std::vector<MediaLibraryEntry>& entries) {
    MediaLibrarySummary summary;
    for (const MediaLibraryEntry& entry : entries) {
        ++summary.count;
        summary.bytes += entry.asset.bytes;
        // Unused pictures are part of the overall totals too: an unused one of 100 bytes beside a
        // used one of 50 gives 150 in all and 100 unused.
        if (entry.usage == PictureUsage::None) {
            ++summary.unusedCount;
            summary.unusedBytes += entry.asset.bytes;
        }
    }
    return summary;
}

std::vector<ImageLibraryFilter> offeredFilters(const std::vector<MediaLibraryEntry>& entries) {
    std::vector<ImageLibraryFilter> offered{ImageLibraryFilter::All};
    for (const ImageLibraryFilter filter : kImageLibraryFilters) {
        if (filter == ImageLibraryFilter::All) continue;
        if (std::any_of(entries.begin(), entries.end(), [filter](const MediaLibraryEntry& e) {
                return matchesFilter(e, filter);
            })) {
            offered.push_back(filter);
        }
    }
    // All was put in unconditionally, so a size of one means no other filter matched. This also
    // covers an empty library.
    if (offered.size() == 1) offered.clear();
    return offered;
}

// The usage chip is always present, while the other two groups may add none, so a row has one to
// three chips.
std::vector<PictureStatusChip> statusChips(const MediaLibraryEntry& entry) {
    std::vector<PictureStatusChip> chips;
    chips.push_back(entry.usage == PictureUsage::None ? PictureStatusChip::Unused
                                                      : PictureStatusChip::Used);
    if (entry.asset.encryptedSyncedAt) {
        chips.push_back(PictureStatusChip::OnDevices);
    } else if (entry.asset.wantsEncryptedSync) {
        chips.push_back(PictureStatusChip::Syncing);
    }
    // A URL takes precedence over the wish to publish. Without one, the wish alone gives
    // PublishFailed, whether or not an error message is stored.
    if (entry.asset.remoteUrl) {
        chips.push_back(PictureStatusChip::Published);
    } else if (entry.asset.wantsRemoteUpload) {
        chips.push_back(PictureStatusChip::PublishFailed);
    }
    return chips;
}

}  // namespace tambrel::images
