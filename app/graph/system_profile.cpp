/*
 * Builds a system's profile from the properties of its node. The plain text fields go through
 * readers that can throw, while the maps, conflicts and display limit skip values of the wrong
 * type and keep their defaults.
 */
#include "graph/system_profile.h"

#include "graph/json_value.h"
#include "graph/property_readers.h"

namespace tambrel::graph {

SystemProfile systemProfileOf(const GraphNode& systemNode,
                              const std::optional<std::string>& importedAvatarUrl) {
    const Json& p = systemNode.properties.json();
    SystemProfile s;
    s.id = systemNode.id;
    if (auto name = readOptionalText(p, "username")) s.name = std::move(*name);
    s.description = readNonEmptyText(p, "desc");
    s.tag = readNonEmptyText(p, "tag");
    s.pronouns = readNonEmptyText(p, "pronouns");
    s.color = readNonEmptyText(p, "color");
    // Read even when an imported avatar will win, so a value of the wrong type throws either way.
    const auto avatar = readNonEmptyText(p, "avatarUrl");
    s.avatarUrl = importedAvatarUrl ? importedAvatarUrl : avatar;
    s.bannerUrl = readNonEmptyText(p, "bannerUrl");
    s.cardArtUrl = readNonEmptyText(p, "cardArtUrl");
    s.pkSystemId = readNonEmptyText(p, "pkSystemId");
    if (const Json* custom = findKey(p, "customFields"); custom != nullptr && custom->is_object()) {
        for (const auto& [k, v] : custom->items()) {
            // Entries that are not text are dropped one by one; the rest of the map is kept.
            if (v.is_string()) s.customFields.emplace_back(k, v.get<std::string>());
        }
    }
    if (const Json* c = findKey(p, "pkFieldConflicts"); c != nullptr && c->is_object()) {
        s.pkFieldConflicts = *c;
    }
    if (const Json* privacy = findKey(p, "pkSystemPrivacy");
        privacy != nullptr && privacy->is_object()) {
        for (const auto& [k, v] : privacy->items()) {
            if (v.is_string()) s.pkSystemPrivacy.emplace_back(k, v.get<std::string>());
        }
    }
    // A limit outside 0 to 20 is ignored, not clamped: 20 is kept, but 21 leaves the default of 1.
    if (auto limit = intAt(p, "tagDisplayLimit"); limit && *limit >= 0 && *limit <= 20) {
        s.tagDisplayLimit = static_cast<int>(*limit);
    }
    return s;
}

}  // namespace tambrel::graph
