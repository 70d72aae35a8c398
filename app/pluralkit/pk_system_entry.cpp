/*
 * Builds the user entry for an imported PluralKit system, choosing its id and its profile fields
 * separately.
 */
#include "pluralkit/pk_system_entry.h"

#include "graph/json_value.h"

namespace tambrel::pluralkit {

namespace {

std::string textOrEmpty(const Json& props, std::string_view key) {
    auto t = graph::textAt(props, key);
    return t ? std::string(*t) : std::string();
}

}  // namespace

Json pkSystemUserEntry(const PkSystem& r, const std::optional<graph::GraphNode>& previous,
                       const std::string& pkSystemId, bool includeProfile) {
    const bool usePrevious = !includeProfile && previous.has_value();
    Json entry = Json::object();
    // An existing node keeps its id even when the profile comes from the record; otherwise the
    // record's uuid is used, then pkSystemId, then "pk".
    if (previous) {
        entry["_id"] = previous->id;
    } else if (!r.uuid.empty()) {
        entry["_id"] = r.uuid;
    } else {
        entry["_id"] = pkSystemId.empty() ? std::string("pk") : pkSystemId;
    }
    if (usePrevious) {
        const Json& p = previous->properties.json();
        entry["username"] = textOrEmpty(p, "username");
        entry["desc"] = textOrEmpty(p, "desc");
        entry["color"] = textOrEmpty(p, "color");
        entry["avatarUrl"] = textOrEmpty(p, "avatarUrl");
    } else {
        entry["username"] = r.name.value_or("");
        entry["desc"] = r.description.value_or("");
        // Record colors carry no "#", so "a1b2c3" becomes "#a1b2c3"; an empty color stays empty
        // and does not turn into a lone "#".
        entry["color"] = r.color && !r.color->empty() ? "#" + *r.color : std::string();
        entry["avatarUrl"] = r.avatarUrl.value_or("");
    }
    entry["pkSystemId"] = pkSystemId;
    return entry;
}

}  // namespace tambrel::pluralkit
