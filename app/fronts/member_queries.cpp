#include "fronts/member_queries.h"

#include <QtCore/QString>
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "graph/front_event.h"
#include "graph/json_value.h"
#include "graph/text_order.h"

namespace tambrel::fronts {

using graph::EdgeType;
using graph::FrontEvent;
using graph::LineageRelation;
using graph::NodeType;

namespace {

bool isArchivedTrue(const GraphNode& node) {
    const Json* archived = graph::findKey(node.properties.json(), "archived");
    return archived != nullptr && archived->is_boolean() && archived->get<bool>();
}

std::string shownKey(const Member& m) {
    return lowerCased(m.displayName ? *m.displayName : m.name);
}

}  // namespace

std::string lowerCased(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

std::vector<GraphNode> incomingSources(const InMemoryGraphStore& store, std::string_view nodeId,
                                       EdgeType type) {
    std::vector<GraphNode> out;
    for (const graph::GraphEdge& edge : store.liveEdgesTo(nodeId, type)) {
        if (auto node = store.nodeById(edge.from)) out.push_back(std::move(*node));
    }
    return out;
}

Member memberWithImportedAvatar(const GraphNode& node, const ImportedAvatars& avatars) {
    const auto it = avatars.find(node.id);
    if (it == avatars.end()) return graph::memberFromNode(node);
    Json props = node.properties.copy();
    graph::setKey(props, "avatarUrl", it->second);
    return graph::memberFromNode(node.withData(std::move(props)));
}

std::optional<Member> memberById(const InMemoryGraphStore& store, std::string_view id,
                                 const ImportedAvatars& avatars) {
    const auto node = store.nodeById(id);
    if (!node || node->type != NodeType::Member) return std::nullopt;
    return memberWithImportedAvatar(*node, avatars);
}

std::vector<Member> tagDescendantMembers(const InMemoryGraphStore& store,
                                         const std::vector<TagRecord>& tags, std::string_view tagId,
                                         const ImportedAvatars& avatars, ArchivedMembers archived) {
    std::vector<Member> out;
    std::unordered_set<std::string> taken;
    for (const std::string& id : tagSubtreeIds(tags, tagId)) {
        for (const GraphNode& node : incomingSources(store, id, EdgeType::TaggedWith)) {
            if (node.type != NodeType::Member) continue;
            if (isArchivedTrue(node) != (archived == ArchivedMembers::Only)) continue;
            if (!taken.insert(node.id).second) continue;
            out.push_back(memberWithImportedAvatar(node, avatars));
        }
    }
    std::vector<std::pair<std::string, Member>> keyed;
    keyed.reserve(out.size());
    for (Member& m : out) keyed.emplace_back(shownKey(m), std::move(m));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return graph::textLess(a.first, b.first);
    });
    out.clear();
    for (auto& [key, m] : keyed) out.push_back(std::move(m));
    return out;
}

std::vector<std::string> dormantMemberIds(const InMemoryGraphStore& store) {
    const graph::LineageEdgeIndex index = graph::buildLineageEdgeIndex(store);
    std::unordered_map<std::string, bool> fusionActive;
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const graph::LineageLink& link : index.activeLinks(LineageRelation::FusedFrom)) {
        auto it = fusionActive.find(link.from);
        if (it == fusionActive.end()) {
            const auto fusion = store.nodeById(link.from);
            const bool active =
                fusion && fusion->type == NodeType::Member && !isArchivedTrue(*fusion);
            it = fusionActive.emplace(link.from, active).first;
        }
        if (it->second && seen.insert(link.to).second) out.push_back(link.to);
    }
    return out;
}

std::map<std::string, std::vector<TagRecord>> memberTagsMap(const InMemoryGraphStore& store) {
    std::map<std::string, std::vector<TagRecord>> byNode;
    std::unordered_map<std::string, std::string> primaryOf;
    for (const GraphNode& tagNode : store.nodesOfType(NodeType::Tag)) {
        const TagRecord tag = graph::tagRecordFromNode(tagNode);
        std::unordered_set<std::string> once;
        for (const GraphNode& node : incomingSources(store, tag.id, EdgeType::TaggedWith)) {
            if (once.insert(node.id).second) byNode[node.id].push_back(tag);
        }
        for (const GraphNode& node : incomingSources(store, tag.id, EdgeType::PrimaryTag)) {
            primaryOf[node.id] = tag.id;
        }
    }
    for (auto& [nodeId, tags] : byNode) {
        const auto primary = primaryOf.find(nodeId);
        const std::string* primaryId = primary == primaryOf.end() ? nullptr : &primary->second;
        std::stable_sort(tags.begin(), tags.end(), [&](const TagRecord& a, const TagRecord& b) {
            const bool aPrimary = primaryId != nullptr && a.id == *primaryId;
            const bool bPrimary = primaryId != nullptr && b.id == *primaryId;
            if (aPrimary != bPrimary) return aPrimary;
            if (a.order != b.order) return a.order < b.order;
            return graph::textLess(a.label, b.label);
        });
    }
    return byNode;
}

MemberViews buildMemberRoster(const InMemoryGraphStore& store) {
    std::vector<Member> members;
    for (const GraphNode& node : store.nodesOfType(NodeType::Member)) {
        members.push_back(graph::memberFromNode(node));
    }
    std::vector<FrontEvent> events;
    for (const GraphNode& node : store.nodesOfType(NodeType::FrontEvent)) {
        events.push_back(graph::frontEventFromNode(node));
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const FrontEvent& a, const FrontEvent& b) { return a.start > b.start; });
    std::unordered_set<std::string> fronting;
    std::unordered_map<std::string, graph::Instant> lastFronted;
    for (const FrontEvent& event : events) {
        for (const std::string& id : event.memberIds) {
            if (event.isLive) fronting.insert(id);
            lastFronted.emplace(id, event.start);
        }
    }
    struct Keyed {
        bool fronting;
        bool archived;
        std::optional<graph::Instant> last;
        std::string name;
        Member member;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(members.size());
    for (Member& m : members) {
        const auto last = lastFronted.find(m.id);
        keyed.push_back(
            {fronting.contains(m.id), m.archived,
             last == lastFronted.end() ? std::nullopt : std::optional<graph::Instant>(last->second),
             lowerCased(m.name), std::move(m)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.fronting != b.fronting) return a.fronting;
        if (a.archived != b.archived) return !a.archived;
        if (a.last && b.last && *a.last != *b.last) return *a.last > *b.last;
        if (a.last.has_value() != b.last.has_value()) return a.last.has_value();
        return graph::textLess(a.name, b.name);
    });
    MemberViews views;
    for (Keyed& k : keyed) views.members.push_back(std::move(k.member));
    return views;
}

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::optional<Member>> buildMemberById(state::Ref ref, std::string id) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    const ImportedAvatars avatars = ref.watch(systems::webImportedAvatarsProvider);
    if (!store) co_return std::optional<Member>{};
    co_return memberById(*store, id, avatars);
}

QCoro::Task<std::optional<Member>> buildMemberInSystem(state::Ref ref, MemberInSystemKey key) {
    ref.watch(systems::graphVersionProvider);
    ref.watch(systems::registryVersionProvider);
    const ImportedAvatars avatars = ref.watch(systems::webImportedAvatarsProvider);
    systems::StoreRef store;
    if (!key.first) {
        store = ref.watch(systems::viewStoreProvider);
    } else {
        store = ref.read(systems::systemRegistryProvider)->storeFor(*key.first);
    }
    if (!store) co_return std::optional<Member>{};
    co_return memberById(*store, key.second, avatars);
}

QCoro::Task<std::vector<Member>> buildTagDescendantMembers(state::Ref ref, std::string tagId,
                                                           ArchivedMembers archived) {
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    const ImportedAvatars avatars = ref.watch(systems::webImportedAvatarsProvider);
    auto tagsTask = ref.future(allTagsProvider);
    const std::vector<TagRecord> tags = co_await std::move(tagsTask);
    if (!store) co_return std::vector<Member>{};
    co_return tagDescendantMembers(*store, tags, tagId, avatars, archived);
}

QCoro::Task<std::vector<std::string>> buildDormantMemberIds(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<std::string>{};
    co_return dormantMemberIds(*store);
}

QCoro::Task<std::map<std::string, std::vector<TagRecord>>> buildMemberTagsMap(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::map<std::string, std::vector<TagRecord>>{};
    co_return memberTagsMap(*store);
}

graph::LineageEdgeIndex buildLineage(state::Ref& ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) return graph::LineageEdgeIndex({});
    return graph::buildLineageEdgeIndex(*store);
}

const state::AsyncProviderFamily<std::optional<Member>, std::string> memberByIdProvider{
    "memberByIdProvider",
    buildMemberById,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::optional<Member>, MemberInSystemKey> memberInSystemProvider{
    "memberInSystemProvider",
    buildMemberInSystem,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::vector<Member>, std::string> tagDescendantMembersProvider{
    "tagDescendantMembersProvider",
    [](state::Ref ref, std::string tagId) {
        return buildTagDescendantMembers(std::move(ref), std::move(tagId), ArchivedMembers::Leave);
    },
    {.dependencies = state::dependsOn({&systems::viewStoreProvider, &allTagsProvider})}};

const state::AsyncProviderFamily<std::vector<Member>, std::string>
    archivedTagDescendantMembersProvider{
        "archivedTagDescendantMembersProvider",
        [](state::Ref ref, std::string tagId) {
            return buildTagDescendantMembers(std::move(ref), std::move(tagId),
                                             ArchivedMembers::Only);
        },
        {.dependencies = state::dependsOn({&systems::viewStoreProvider, &allTagsProvider})}};

const state::AsyncProvider<std::vector<std::string>> dormantMemberIdsProvider{
    "dormantMemberIdsProvider",
    buildDormantMemberIds,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProvider<std::map<std::string, std::vector<TagRecord>>> memberTagsMapProvider{
    "memberTagsMapProvider",
    buildMemberTagsMap,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::Provider<graph::LineageEdgeIndex> lineageProvider{
    "lineageProvider",
    buildLineage,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::fronts
