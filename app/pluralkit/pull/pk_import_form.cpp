/*
 * Turns pulled PluralKit members and switches into import entries and front history. Local members
 * are first indexed by id, PluralKit id and UUID; pairing against those indexes yields the entries
 * and, with them, the reference map. That map must exist before the other two steps, since both
 * the current front and the history translate member references through it. A reference the map
 * does not hold is passed over without an error.
 */
#include "pluralkit/pull/pk_import_form.h"

#include <algorithm>

#include "core/text.h"
#include "graph/graph_normalizers.h"
#include "graph/pk_id.h"
#include "graph/random_id.h"
#include "import/import_values.h"

namespace tambrel::pluralkit {

namespace {

using importing::boolOr;
using importing::textOr;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which the
// bytes of non-ASCII text can be where char is signed.
std::string lowerTrimmed(std::string_view text) {
    std::string out = trimmedAscii(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An empty key is ignored, so members without a PluralKit id or UUID never collide with each
// other. On a repeated key the stored node and the new one compete and the winner stays.
void keepCanonical(std::map<std::string, graph::GraphNode, std::less<>>& map, std::string key,
                   const graph::GraphNode& node) {
    if (key.empty()) return;
    auto [it, added] = map.try_emplace(std::move(key), node);
    if (!added) it->second = graph::pickCanonicalPkMember(it->second, node);
}

// An absent prefix or suffix is left out rather than written as null, so
// {"prefix":"a:","suffix":null} becomes {"prefix":"a:"}.
Json proxyTagsJson(const std::vector<PkProxyTag>& tags) {
    Json list = Json::array();
    for (const PkProxyTag& tag : tags) {
        Json t = Json::object();
        if (tag.prefix) t["prefix"] = *tag.prefix;
        if (tag.suffix) t["suffix"] = *tag.suffix;
        list.push_back(std::move(t));
    }
    return list;
}

}  // namespace

PkLocalMembers PkLocalMembers::of(const std::vector<graph::GraphNode>& members) {
    PkLocalMembers local;
    for (const graph::GraphNode& node : members) {
        local.byId.insert_or_assign(node.id, node);
        const Json& props = node.properties.json();
        keepCanonical(local.byPkId, textOr(props, "pkId"), node);
        keepCanonical(local.byPkUuid, lowerTrimmed(textOr(props, "pkUuid")), node);
    }
    return local;
}

// Entries, references and id sets are filled together, one member at a time, so a dropped member
// leaves no trace in any of them. archivedDefault applies to created members alone.
PkMemberImport pkMemberImportEntries(const std::vector<PkMember>& members,
                                     const PkMemberDecisions& decisions, bool archivedDefault,
                                     const PkLocalMembers& local) {
    PkMemberImport out;
    for (const PkMember& member : members) {
        const std::string shortId = member.id.compact();
        const std::string& uuid = member.uuid;
        const auto decision = decisions.find(pkMemberKey(shortId, uuid));

        // Points into the maps of local, which outlives the loop and is not changed by it. The
        // UUID is tried before the short id.
        const graph::GraphNode* implicit = nullptr;
        if (const std::string key = lowerTrimmed(uuid); !key.empty()) {
            if (auto it = local.byPkUuid.find(key); it != local.byPkUuid.end()) implicit = &it->second;
        }
        if (!implicit && !shortId.empty()) {
            if (auto it = local.byPkId.find(shortId); it != local.byPkId.end()) implicit = &it->second;
        }
        const graph::GraphNode* match = implicit;
        bool linked = false;
        // An explicit link overrides the implicit match. When the chosen local member no longer
        // exists, match keeps its implicit value and the entry does not count as linked.
        if (decision != decisions.end() &&
            decision->second.action == PkMemberResolutionAction::LinkExisting &&
            decision->second.localMemberId) {
            if (auto it = local.byId.find(*decision->second.localMemberId); it != local.byId.end()) {
                match = &it->second;
                linked = true;
            }
        }
        // Reached only without a match, so Skip drops a member that has no local counterpart but
        // does not stop one that has from being updated. A link whose target is gone ends here
        // too.
        if (!match && decision != decisions.end() &&
            decision->second.action != PkMemberResolutionAction::CreateLocal) {
            continue;
        }

        // Building the id from the UUID gives the same local id on every pull. Without a UUID a
        // new id is made each time.
        const std::string localId =
            match ? match->id : (uuid.empty() ? graph::newMemberId() : "member_pk_" + uuid);
        if (match) out.matchedIds.insert(localId);
        if (linked) out.linkedIds.insert(localId);
        // Switches may name a member by either form, so both lead to the same local id. The UUID
        // is stored as received, not lower-cased as in the pairing above.
        if (!shortId.empty()) out.references.insert_or_assign(shortId, localId);
        if (!uuid.empty()) out.references.insert_or_assign(uuid, localId);

        // Stands in for the stored properties of a created member, so the reads below need no
        // separate branch.
        const Json empty = Json::object();
        const Json& old = match ? match->properties.json() : empty;
        const std::string oldPkDesc = textOr(old, "pkDesc");
        // A stored non-empty pkDesc means the local desc is kept apart from PluralKit's text. With
        // desc "mine" and pkDesc "theirs", a pulled "pk text" replaces pkDesc and leaves "mine";
        // otherwise the pulled text becomes desc.
        const bool keepsLocalDesc = match && !oldPkDesc.empty();
        const std::string tambrelId = textOr(old, "tambrelId");

        Json e = Json::object();
        e["_id"] = localId;
        e["tambrelId"] = tambrelId.empty() ? graph::newUuidV4() : tambrelId;
        e["name"] = member.name;
        e["displayName"] = member.displayName.value_or("");
        e["pronouns"] = member.pronouns.value_or("");
        e["desc"] = keepsLocalDesc ? textOr(old, "desc") : member.description.value_or("");
        e["pkDesc"] = keepsLocalDesc ? member.description.value_or("") : std::string();
        e["avatarUrl"] = member.avatarUrl.value_or("");
        e["bannerUrl"] = member.banner.value_or("");
        e["color"] = member.color && !member.color->empty() ? "#" + *member.color : std::string();
        // A matched member keeps its local archived state.
        e["archived"] = match ? boolOr(old, "archived", false) : archivedDefault;
        e["pkId"] = shortId;
        e["pkUuid"] = uuid;
        e["supportDescMarkdown"] = true;
        e["birthday"] = member.birthday.value_or("");
        e["webhookAvatarUrl"] = member.webhookAvatarUrl.value_or("");
        e["proxyTags"] = proxyTagsJson(member.proxyTags);
        e["keepProxy"] = member.keepProxy;
        e["tts"] = member.tts;
        // Null keeps "not set" distinct from false.
        e["autoproxyEnabled"] = member.autoproxyEnabled ? Json(*member.autoproxyEnabled) : Json();
        e["pkPrivacy"] = member.privacy.toJson();
        out.entries.push_back(std::move(e));
    }
    return out;
}

std::set<std::string, std::less<>> pkCurrentFrontMemberIds(const std::optional<PkSwitch>& fronters,
                                                           const PkReferenceMap& references,
                                                           bool currentFrontFlag) {
    std::set<std::string, std::less<>> ids;
    if (!currentFrontFlag || !fronters) return ids;
    // Reports whether the reference led to a local id, which lets the caller fall back from the
    // UUID to the short id.
    auto add = [&](const std::string& ref) {
        if (ref.empty()) return false;
        const auto it = references.find(ref);
        if (it == references.end() || it->second.empty()) return false;
        ids.insert(it->second);
        return true;
    };
    // Full member objects are preferred when there are any; otherwise the plain reference list is
    // used.
    if (fronters->members && !fronters->members->empty()) {
        for (const PkMember& m : *fronters->members) {
            if (!add(m.uuid)) add(m.id.compact());
        }
    } else {
        for (const std::string& ref : fronters->memberIds) add(ref);
    }
    return ids;
}

// The switches are taken by value because they are sorted here, leaving the caller's list in its
// order.
std::vector<Json> pkSwitchesToFrontHistory(std::vector<PkSwitch> switches,
                                           const PkReferenceMap& references,
                                           const std::set<std::string, std::less<>>& currentFront,
                                           bool currentFrontFlag) {
    // Each end time is read from the following element, so the order must be ascending. The stable
    // sort keeps switches with equal times in their incoming order.
    std::stable_sort(switches.begin(), switches.end(), [](const PkSwitch& a, const PkSwitch& b) {
        return pkTimeMillis(a.timestamp) < pkTimeMillis(b.timestamp);
    });
    std::vector<Json> entries;
    for (size_t i = 0; i < switches.size(); ++i) {
        const PkSwitch& sw = switches[i];
        const bool newest = i + 1 == switches.size();
        // A switch without an id uses its position after sorting, so the earliest one gives
        // "pk_sw_0_" plus the member id.
        const std::string switchId = sw.id.empty() ? std::to_string(i) : sw.id;
        const int64_t start = pkTimeMillis(sw.timestamp);
        // With switches at 10:00, 11:00 and 12:00 the first ends at 11:00 and the last has a null
        // end. A switch with no members adds no entry but still closes the one before it.
        const Json end = newest ? Json() : Json(pkTimeMillis(switches[i + 1].timestamp));
        for (const std::string& ref : sw.memberIds) {
            const auto it = references.find(ref);
            if (it == references.end() || it->second.empty()) continue;
            const std::string& memberId = it->second;
            Json e = Json::object();
            e["_id"] = "pk_sw_" + switchId + "_" + memberId;
            e["member"] = memberId;
            e["startTime"] = start;
            e["endTime"] = end;
            e["live"] = newest && currentFrontFlag && currentFront.count(memberId) != 0;
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

}  // namespace tambrel::pluralkit
