#pragma once

// The member editor's pictures in the image asset store of the system being edited: putting a
// picked file into a member's slot (avatar, banner, card art, mask) and taking a slot's
// picture away. The caller hands over the store of the editor's own system, so a picture never
// lands in whichever system happens to be viewed when the import finishes.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "images/image_asset.h"
#include "images/image_asset_store.h"

namespace tambrel::members {

// The largest picked file read for an import; bigger ones are refused before they are read.
inline constexpr int64_t kMaxPickedImageBytes = 32 * 1024 * 1024;

// The member's live picture of that role among a store's records: the primary one, else the
// first; none when the member has none.
[[nodiscard]] std::optional<images::ImageAsset> memberImageOf(
    const std::vector<images::ImageAsset>& assets, const std::string& memberId,
    images::ImageRole role);

// Reads the file (on a worker), keeps it as picked when it decodes, and stores it as the
// primary picture of the member's slot in `store` (of another owner kind with `ownerType`, as
// the system's own pictures are "system"). Answers the stored record.
//
// Fails with FormatError "Unable to decode picked image" for a file that is no picture, and
// with IoError for a file that cannot be read or is larger than kMaxPickedImageBytes; nothing
// is stored then. UI thread only; `store` is kept alive by the task.
[[nodiscard]] QCoro::Task<images::ImageAsset> importMemberImage(
    std::shared_ptr<images::ImageAssetStore> store, std::string memberId, images::ImageRole role,
    QString filePath, std::string ownerType = "member");

// Takes every picture of the member's slot out of the store's list (the mirror learns the slot
// went away). Answers whether there was any.
[[nodiscard]] QCoro::Task<bool> removeMemberImage(std::shared_ptr<images::ImageAssetStore> store,
                                                  std::string memberId, images::ImageRole role);

}  // namespace tambrel::members
