#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_asset.h"

namespace tambrel::images {

// The largest picture the mirror carries, in bytes of image data (the header comes on top).
inline constexpr uint64_t kImageMirrorCapBytes = 16ull * 1024 * 1024;
// What a removed picture's blob carries instead of a header: this text and the picture id.
inline constexpr std::string_view kImageTombstonePrefix = "tambrel-image-deleted:";

// One slot a picture was taken out of.
struct RemovedSlot {
    std::string ownerId;
    ImageRole role = ImageRole::Avatar;

    friend bool operator==(const RemovedSlot&, const RemovedSlot&) = default;
};

// What the mirror carries for one picture id: the records of the slots that use it (those that
// take part in the mirror) and the slots it was removed from, both sorted by owner and then role
// name by character codes. No assets: the picture is gone (a tombstone).
struct ImageSlotBundle {
    std::string id;
    std::vector<ImageAsset> assets;
    std::vector<RemovedSlot> removed;

    [[nodiscard]] bool isTombstone() const { return assets.empty(); }
    // The asset whose record heads the blob header; none for a tombstone.
    [[nodiscard]] const ImageAsset* firstAsset() const {
        return assets.empty() ? nullptr : &assets.front();
    }

    friend bool operator==(const ImageSlotBundle&, const ImageSlotBundle&) = default;
};

// Sorts records and removed slots into bundle order (owner id, then role name).
void sortIntoBundleOrder(std::vector<ImageAsset>& assets);
void sortIntoBundleOrder(std::vector<RemovedSlot>& removed);

// The blob header: the tombstone text for a bundle without assets, else the compact JSON of the
// first asset's sync form, with "slots" (every asset's sync form) when there are two or more and
// "removed" ({"ownerId", "role"} each) when any slot was removed.
[[nodiscard]] std::string encodeImageSlotPayload(const ImageSlotBundle& bundle);

// Header length as 4 bytes big-endian, the header, the picture's bytes. Throws ArgumentError for
// a header longer than 32 bits can say.
[[nodiscard]] std::string frameImageBlob(std::string_view header, std::string_view picture);

struct DecodedImageBlob {
    std::string picture;
    ImageSlotBundle bundle;
};

// Reads a picture blob. Throws FormatError "image blob payload too short for a header", "image
// blob header runs past the payload", "image blob slots name another picture" (also for an empty
// "slots" list), for a header that is not UTF-8 JSON of an object, and for records ImageAsset
// cannot read. Removed-slot items that are not {"ownerId": text, "role": a role name} are skipped.
[[nodiscard]] DecodedImageBlob decodeImageBlob(std::string_view blob);

// The picture id of a tombstone blob; none for a blob that is not one (never throws). The header
// is read leniently (malformed UTF-8 replaced) so that any tombstone is recognised as one.
[[nodiscard]] std::optional<std::string> readImageTombstone(std::string_view blob);

// 16 lower-case hex digits: the form of the content ids this app makes (the first 8 bytes of
// the picture's SHA-256), the only ids the mirror accepts from another device.
[[nodiscard]] bool isContentPictureId(std::string_view id);

}  // namespace tambrel::images
