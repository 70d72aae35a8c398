/*
 * Picks the record that fills a member's slot in one pass, returning a copy: a primary ends the
 * search, otherwise the earliest match is used.
 */
#include "members/member_images.h"

namespace tambrel::members {

std::optional<images::ImageAsset> memberImageOf(const std::vector<images::ImageAsset>& assets,
                                                const std::string& memberId,
                                                images::ImageRole role) {
    std::optional<images::ImageAsset> first;
    for (const images::ImageAsset& asset : assets) {
        if (asset.ownerId != memberId || asset.role != role) continue;
        if (asset.isPrimary) return asset;
        if (!first) first = asset;
    }
    return first;
}

}  // namespace tambrel::members
