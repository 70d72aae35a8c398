#pragma once

// The member editor's reading of a member's pictures in the image asset store of the system
// being edited: which stored picture fills a member's slot (avatar, banner, card art, mask).

#include <optional>
#include <string>
#include <vector>

#include "images/image_asset.h"

namespace tambrel::members {

// The member's live picture of that role among a store's records: the primary one, else the
// first; none when the member has none.
[[nodiscard]] std::optional<images::ImageAsset> memberImageOf(
    const std::vector<images::ImageAsset>& assets, const std::string& memberId,
    images::ImageRole role);

}  // namespace tambrel::members
