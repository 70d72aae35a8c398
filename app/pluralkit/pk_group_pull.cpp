/*
 * Pulls the active system's PluralKit groups into its local graph store. applyPkGroups gathers the
 * store, token and tag setting, awaits the group list, hands it to writePkGroups and then saves.
 * writePkGroups indexes the local groups and members, upserts a group node and perhaps a mirror
 * tag for each received group, and collects the memberships on the way. The edges are brought into
 * line only after that loop, from the collected sets. Since the list is complete before the first
 * write, a failed request leaves the store as it was.
 */
#include "pluralkit/pk_group_pull.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/preferences/preference_providers.h"
#include "graph/json_value.h"
#include "graph/random_id.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "tags/group_ops.h"

namespace tambrel::pluralkit {

namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

// The tag's id is derived from the PluralKit id, so "ggggg" gives "tag_group_pk_ggggg" and a later
// pull finds the tag by id alone. With another prefix, tags already stored would no longer be
// found and second ones would appear beside them.
constexpr const char* kMirrorTagPrefix = "tag_group_pk_";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An absent field is written as "", so text removed on PluralKit is also cleared locally.
std::string textOrEmpty(const std::optional<std::string>& value) { return value.value_or(""); }

// "#" + PluralKit's colour when it sent a non-empty one, else empty.
std::string localColor(const std::optional<std::string>& color) {
    return color && !color->empty() ? "#" + *color : std::string();
}

}  // namespace

int writePkGroups(graph::InMemoryGraphStore& store, const std::vector<PkGroup>& groups,
                  bool mirrorTags) {
    // Keys keep their letter case, unlike the member keys below. If two local groups carry the
    // same pkId, the one visited last receives the update.
    std::unordered_map<std::string, std::string> localGroupByPkId;
    store.forEachNodeOfType(NodeType::Group, [&](const GraphNode& node) {
        const auto pkId = graph::textAt(node.properties.json(), "pkId");
        if (pkId && !pkId->empty()) localGroupByPkId[std::string(*pkId)] = node.id;
    });
    // Later members win a shared key, as they overwrite earlier ones here.
    std::unordered_map<std::string, std::string> memberByKey;
    store.forEachNodeOfType(NodeType::Member, [&](const GraphNode& node) {
        const Json& props = node.properties.json();
        for (const char* key : {"pkId", "pkUuid"}) {
            const auto value = graph::textAt(props, key);
            if (value && !value->empty()) memberByKey[lowered(*value)] = node.id;
        }
    });

    std::set<std::string> groupsKnown;  // groups (and mirror tags) whose membership PluralKit sent
    std::set<std::string> tagsKnown;
    std::set<std::pair<std::string, std::string>> groupPairs;  // member, group
    std::set<std::pair<std::string, std::string>> tagPairs;    // member, tag
    int written = 0;
    for (const PkGroup& group : groups) {
        const std::string& pkId = group.id.received();
        if (pkId.empty()) continue;
        // Counts entries with an id, whether or not the write changes anything; an id listed twice
        // counts twice.
        ++written;
        const auto found = localGroupByPkId.find(pkId);
        const bool known = found != localGroupByPkId.end();
        const std::string groupId = known ? found->second : tags::newGroupId();
        const std::optional<GraphNode> existing =
            known ? store.nodeById(groupId) : std::optional<GraphNode>();
        // Starting from the stored properties keeps keys this pull does not set, such as a local
        // note. The assignments below replace only PluralKit's own fields.
        Json props = existing ? existing->properties.json() : Json::object();
        props["name"] = group.name;
        props["displayName"] = textOrEmpty(group.displayName);
        props["desc"] = textOrEmpty(group.description);
        props["color"] = localColor(group.color);
        props["icon"] = textOrEmpty(group.icon);
        props["bannerUrl"] = textOrEmpty(group.banner);
        props["pkId"] = pkId;
        props["pkUuid"] = group.uuid;
        props["pkPrivacy"] = group.privacy.toJson();
        // Filled in only when missing or empty. A new value on each pull would change the group's
        // identity and its stored node every time.
        const auto tambrelId = graph::textAt(props, "tambrelId");
        if (!tambrelId || tambrelId->empty()) props["tambrelId"] = graph::newUuidV4();
        store.upsertNode(GraphNode(groupId, NodeType::Group, std::move(props)));
        // Lets a repeated id further down the list update this group instead of creating a second
        // one.
        if (!known) localGroupByPkId[pkId] = groupId;
        // Presence of the list is what counts, not its length: an empty list still enters the
        // group here, so all its memberships are removed later.
        if (group.members) groupsKnown.insert(groupId);

        const std::string tagId = kMirrorTagPrefix + pkId;
        if (mirrorTags) {
            const std::optional<GraphNode> tag = store.nodeById(tagId);
            Json tagProps = tag ? tag->properties.json() : Json::object();
            tagProps["label"] = group.name;
            tagProps["color"] = localColor(group.color);
            tagProps["symbol"] = nullptr;
            tagProps["parentId"] = nullptr;
            // The order is set once and then left to the user, while parentId above is reset to
            // null on every pull.
            if (!tag || graph::findKey(tagProps, "order") == nullptr) tagProps["order"] = 0;
            tagProps["importSource"] = "pluralkit";
            tagProps["linkedGroupId"] = groupId;
            store.upsertNode(GraphNode(tagId, NodeType::Tag, std::move(tagProps)));
            if (group.members) tagsKnown.insert(tagId);
        }
        if (!group.members) continue;
        for (const std::string& entry : *group.members) {
            const auto member = memberByKey.find(lowered(entry));
            if (member == memberByKey.end()) continue;
            groupPairs.emplace(member->second, groupId);
            if (mirrorTags) tagPairs.emplace(member->second, tagId);
        }
    }

    // Memberships of the groups PluralKit listed become exactly the listed ones. An edge that
    // stays is left alone rather than ended and written again, which would only churn stamps.
    const auto replace = [&store](EdgeType type, const std::set<std::string>& targets,
                                  const std::set<std::pair<std::string, std::string>>& pairs,
                                  const std::string& prefix) {
        // No targets also means no pairs, since a pair is collected only for a group whose list
        // was received.
        if (targets.empty()) return;
        // An edge goes when its member is no longer listed or when its id is not the derived one.
        // For ana in group_local the derived id is "edge_ig_ana_group_local"; the same membership
        // under another id is deleted here and written again below, so the pair ends up with a
        // single edge.
        store.deleteEdgesWhere([&](const GraphEdge& edge) {
            return edge.type == type && targets.contains(edge.to) &&
                   (!pairs.contains({edge.from, edge.to}) ||
                    edge.id != prefix + edge.from + "_" + edge.to);
        });
        for (const auto& [member, target] : pairs) {
            store.upsertEdge(GraphEdge(prefix + member + "_" + target, member, target, type));
        }
    };
    replace(EdgeType::InGroup, groupsKnown, groupPairs, "edge_ig_");
    if (mirrorTags) replace(EdgeType::TaggedWith, tagsKnown, tagPairs, "edge_tag_");
    return written;
}

QCoro::Task<std::optional<int>> applyPkGroups(state::Container& container) {
    const auto registry = container.read(systems::systemRegistryProvider);
    const auto address = registry->activeAddress();
    if (!address) co_return std::nullopt;
    // The store and address are fixed before the request. If the user switches systems while it
    // runs, the groups still go to the system whose token was read.
    const systems::StoreRef store = registry->storeFor(*address);
    if (!store) co_return std::nullopt;
    auto& notifier = container.notifier(systems::syncNotifierProvider);
    const std::optional<std::string> token = notifier.readActivePkToken();
    if (!token || token->empty()) co_return std::nullopt;
    const bool mirrorTags = container.read(importTagsPluralkitProvider);
    std::vector<PkGroup> groups;
    {
        // The scope destroys the client before the store is written and saved. An exception from
        // the listing leaves the coroutine here, ahead of any local change.
        const PkClientMaker& make = container.read(pkClientMakerProvider);
        std::unique_ptr<PkApiClient> client = make(*token);
        auto listing = client->listGroups();
        groups = co_await std::move(listing);
    }
    (void)writePkGroups(*store, groups, mirrorTags);
    auto saving = notifier.saveStore(store, address);
    co_await std::move(saving);
    // The length of the received list, so entries skipped for an empty id are included, unlike in
    // the count writePkGroups returns.
    co_return static_cast<int>(groups.size());
}

}  // namespace tambrel::pluralkit
