#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/member.h"

namespace tambrel::graph {

// The profile of a system as read from its system node.
struct SystemProfile {
    std::string id;
    std::string name = "System";
    std::optional<std::string> description;
    std::optional<std::string> tag;
    std::optional<std::string> pronouns;
    std::optional<std::string> color;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> bannerUrl;
    std::optional<std::string> cardArtUrl;
    std::optional<std::string> pkSystemId;
    TextMap customFields;
    Json pkFieldConflicts = Json::object();
    TextMap pkSystemPrivacy;
    int tagDisplayLimit = 1;

    bool operator==(const SystemProfile&) const = default;
};

// Reads a system node. `importedAvatarUrl` is the avatar recorded for the node id by a web
// import, which wins over "avatarUrl". Throws GraphTypeError when "username", "desc", "tag",
// "pronouns", "color", "avatarUrl", "bannerUrl", "cardArtUrl" or "pkSystemId" holds anything
// but text or null.
[[nodiscard]] SystemProfile systemProfileOf(
    const GraphNode& systemNode,
    const std::optional<std::string>& importedAvatarUrl = std::nullopt);

}  // namespace tambrel::graph
