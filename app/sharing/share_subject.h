#pragma once

#include <optional>
#include <string>

#include "willow/willow_address.h"

namespace tambrel::sharing {

// What a person asked to share as a public link: one member's profile or the system's, as the
// page that opens the share dialog fills it in.
struct ShareSubject {
    willow::WillowAddress address;  // the system the profile belongs to
    std::string kind;               // "member" or "system"
    std::string name;
    std::optional<std::string> pronouns;
    std::optional<std::string> description;
    std::optional<std::string> avatarUrl;  // a member's profile avatar, else its avatar
    std::optional<std::string> bannerUrl;
    std::string imageOwnerId;  // whose pictures the device stores
};

// Which picture of a snapshot.
enum class ShareImageRole { Portrait, Banner };

}  // namespace tambrel::sharing
