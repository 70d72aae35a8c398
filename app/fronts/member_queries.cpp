#include "fronts/member_queries.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdint>
#include <functional>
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

namespace {

// The distinct sources of the tag edges, by id: an open-addressing table over the sources' ids
// (borrowed from the store), each found once per edge with about one cache miss, where a
// node-based map costs several and an allocation per source.
class SourceTable {
public:
    struct Source {
        std::string_view id;
        bool live = false;
        int64_t primary = -1;
    };

    explicit SourceTable(size_t expected) {
        size_t capacity = 64;
        while (capacity < expected * 2) capacity *= 2;
        m_slots.assign(capacity, kEmpty);
        m_sources.reserve(expected);
    }

    // The source's place, and whether it was new.
    std::pair<uint32_t, bool> placeOf(std::string_view id) {
        if (2 * (m_sources.size() + 1) > m_slots.size()) grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t i = std::hash<std::string_view>()(id) & mask;; i = (i + 1) & mask) {
            const uint32_t at = m_slots[i];
            if (at == kEmpty) {
                m_slots[i] = static_cast<uint32_t>(m_sources.size());
                m_sources.push_back(Source{id});
                return {m_slots[i], true};
            }
            if (m_sources[at].id == id) return {at, false};
        }
    }

    [[nodiscard]] Source& operator[](uint32_t at) { return m_sources[at]; }
    [[nodiscard]] std::vector<Source>& sources() { return m_sources; }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;

    void grow() {
        std::vector<uint32_t> table(m_slots.size() * 2, kEmpty);
        const size_t mask = table.size() - 1;
        for (uint32_t at = 0; at < m_sources.size(); ++at) {
            size_t i = std::hash<std::string_view>()(m_sources[at].id) & mask;
            while (table[i] != kEmpty) i = (i + 1) & mask;
            table[i] = at;
        }
        m_slots = std::move(table);
    }

    std::vector<uint32_t> m_slots;
    std::vector<Source> m_sources;
};

}  // namespace

MemberTagPositions memberTagPositions(const InMemoryGraphStore& store) {
    // One pass over the edges rather than one edge list per tag: each tag edge is looked at in
    // place, its tag found by id and its source checked once per node. Which edge comes first
    // does not matter: a node's tags are put in tag order before they are sorted, and its
    // primary tag is the last of its primary tags in tag order.
    MemberTagPositions out;
    store.forEachNodeOfType(NodeType::Tag, [&out](const GraphNode& node) {
        out.tags.push_back(graph::tagRecordFromNode(node));
    });
    std::unordered_map<std::string_view, uint32_t> tagAt;
    tagAt.reserve(out.tags.size());
    for (uint32_t i = 0; i < out.tags.size(); ++i) tagAt.emplace(out.tags[i].id, i);

    SourceTable sources(std::min<size_t>(store.edgeCount(), 4096));
    // (source, tag) of every live taggedWith edge from a live source, in edge order.
    std::vector<std::pair<uint32_t, uint32_t>> carried;
    store.forEachEdge([&](const graph::GraphEdge& edge) {
        const bool tagged = edge.type == EdgeType::TaggedWith;
        if ((!tagged && edge.type != EdgeType::PrimaryTag) || edge.isTombstoned()) return;
        const auto tag = tagAt.find(edge.to);  // live tags only: an edge to any other is not
        if (tag == tagAt.end()) return;
        const auto [at, added] = sources.placeOf(edge.from);
        SourceTable::Source& source = sources[at];
        if (added) {
            const GraphNode* node = store.findNode(edge.from);
            source.live = node != nullptr && !node->isTombstoned();
        }
        if (!source.live) return;
        if (tagged) {
            carried.emplace_back(at, tag->second);
        } else {
            source.primary = std::max<int64_t>(source.primary, tag->second);
        }
    });

    // Each source's tags side by side, in tag order and each once.
    std::sort(carried.begin(), carried.end());
    carried.erase(std::unique(carried.begin(), carried.end()), carried.end());
    std::vector<std::pair<std::string_view, std::pair<size_t, size_t>>> lists;
    for (size_t begin = 0; begin < carried.size();) {
        size_t end = begin;
        while (end < carried.size() && carried[end].first == carried[begin].first) ++end;
        lists.emplace_back(sources[carried[begin].first].id, std::make_pair(begin, end));
        begin = end;
    }
    out.byNode.reserve(lists.size());
    for (const auto& [nodeId, range] : lists) {
        const int64_t primary = sources[carried[range.first].first].primary;
        std::vector<uint32_t> own;
        own.reserve(range.second - range.first);
        for (size_t k = range.first; k < range.second; ++k) own.push_back(carried[k].second);
        std::stable_sort(own.begin(), own.end(), [&](uint32_t a, uint32_t b) {
            const bool aPrimary = a == primary;
            const bool bPrimary = b == primary;
            if (aPrimary != bPrimary) return aPrimary;
            const TagRecord& x = out.tags[a];
            const TagRecord& y = out.tags[b];
            if (x.order != y.order) return x.order < y.order;
            return graph::textLess(x.label, y.label);
        });
        out.byNode.emplace_back(std::string(nodeId), std::move(own));
    }
    return out;
}

std::map<std::string, std::vector<TagRecord>> memberTagsMap(const InMemoryGraphStore& store) {
    MemberTagPositions positions = memberTagPositions(store);
    // The lists go into the map in key order, each at its end; the order is found by sorting
    // places, so that no id or list moves while sorting.
    std::vector<uint32_t> order(positions.byNode.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&positions](uint32_t a, uint32_t b) {
        return positions.byNode[a].first < positions.byNode[b].first;
    });
    std::map<std::string, std::vector<TagRecord>> out;
    for (const uint32_t at : order) {
        auto& [nodeId, own] = positions.byNode[at];
        std::vector<TagRecord> ordered;
        ordered.reserve(own.size());
        for (const uint32_t index : own) ordered.push_back(positions.tags[index]);
        out.emplace_hint(out.end(), std::move(nodeId), std::move(ordered));
    }
    return out;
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
