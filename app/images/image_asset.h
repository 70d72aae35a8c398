#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "images/image_date_time.h"
#include "images/image_enums.h"

namespace tambrel::images {

// The changes ImageAsset::copyWith may make; every field left empty stays as it was. For the
// fields a record may hold none in, the outer optional says whether to change the field and the
// inner one what it becomes, so "leave unchanged" and "set to none" stay distinct.
struct ImageAssetChanges {
    std::optional<std::string> localPath{};
    std::optional<bool> isPrimary{};
    std::optional<std::optional<std::string>> remoteUrl{};
    std::optional<bool> wantsRemoteUpload{};
    std::optional<std::optional<std::string>> lastUploadError{};
    std::optional<bool> wantsEncryptedSync{};
    std::optional<std::optional<ImageDateTime>> encryptedSyncedAt{};
    std::optional<std::optional<std::string>> lastSyncError{};
};

// One stored picture in one slot (owner and role). An immutable value: changes build a new
// record through copyWith. Several records may share an id (one picture in several slots) and
// several ids a slot (its history); at most one record of a slot is primary.
//
// `id` names the blob file, so every record this type reads or makes has an id that is a safe
// file name (isSafeAssetId); the content ids the app makes (16 hex digits) always are.
struct ImageAsset {
    std::string id;
    std::string ownerType;
    std::string ownerId;
    ImageRole role = ImageRole::Avatar;
    std::string localPath;
    ImageFormat format = ImageFormat::Jpeg;
    ImageQualityMode qualityMode = ImageQualityMode::Lossless;
    std::optional<int64_t> lossyQuality;
    bool metadataStripped = true;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytes = 0;
    ImageDateTime createdAt;
    bool isPrimary = false;
    std::optional<std::string> remoteUrl;
    bool wantsRemoteUpload = false;
    std::optional<std::string> lastUploadError;
    bool wantsEncryptedSync = false;
    std::optional<ImageDateTime> encryptedSyncedAt;
    std::optional<std::string> lastSyncError;
    std::optional<std::string> wasStubbedFrom;

    // The index form: every field, optional ones only when set and the two wishes only when true.
    [[nodiscard]] Json toJson() const;
    // The form image blobs carry: no publishing or mirror fields and an empty localPath. Two
    // records are the same picture in the same state for the mirror exactly when the texts of
    // their sync forms are equal, so the key order is part of the format.
    [[nodiscard]] Json toSyncJson() const;
    // Reads either form. Throws FormatError for a missing key, a value of the wrong type, a name
    // that is no member of its enumeration, a "createdAt" that is no date-time or an id that is
    // no safe file name. An unreadable "encryptedSyncedAt" reads as none.
    [[nodiscard]] static ImageAsset fromJson(const Json& map);

    [[nodiscard]] ImageAsset copyWith(const ImageAssetChanges& changes) const;

    // id, U+0000, ownerId, U+0000, role name: what the mirror tracks per slot.
    [[nodiscard]] std::string slotKey() const;
    // The blob file name: id, ".", the format's extension.
    [[nodiscard]] std::string blobFileName() const;

    friend bool operator==(const ImageAsset&, const ImageAsset&) = default;
};

// The slot key of a picture id in an owner's role.
[[nodiscard]] std::string slotKeyOf(std::string_view id, std::string_view ownerId, ImageRole role);

// 1 to 128 characters of A-Z, a-z, 0-9, "_" and "-": a name that cannot leave its folder
// whatever the platform ("..", separators, drive letters and device names are all excluded).
[[nodiscard]] bool isSafeAssetId(std::string_view id);

// Whether two records are the same picture in the same state for the mirror.
[[nodiscard]] bool sameSyncForm(const ImageAsset& a, const ImageAsset& b);

}  // namespace tambrel::images
