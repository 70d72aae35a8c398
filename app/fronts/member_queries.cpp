#include "fronts/member_queries.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "core/log.h"
#include "fronts/roster_fronts.h"
#include "graph/drop_store_table.h"
#include "graph/front_event.h"
#include "graph/json_value.h"
#include "graph/store_records.h"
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

MemberTagLinks memberTagLinks(const InMemoryGraphStore& store) {
    // The tag edges come from the store's index by kind as record positions of their ends, so
    // that neither an edge's ids nor its properties are read and each end is found by position
    // rather than by id.
    MemberTagLinks links;
    links.records = store.records();
    links.nodeCount = store.nodeCount();
    links.tagPositions = store.nodeIndicesOfType(NodeType::Tag);
    store.forEachLiveLinkOfType(EdgeType::TaggedWith, [&links](uint32_t from, uint32_t to) {
        links.tagged.emplace_back(from, to);
    });
    store.forEachLiveLinkOfType(EdgeType::PrimaryTag, [&links](uint32_t from, uint32_t to) {
        links.primary.emplace_back(from, to);
    });
    return links;
}

MemberTagPositions memberTagPositions(const InMemoryGraphStore& store) {
    return memberTagPositions(memberTagLinks(store));
}

MemberTagPositions memberTagPositions(const MemberTagLinks& links) {
    // Which edge comes first does not matter: a node's tags are ordered by their place in the
    // member-tag order, and its primary tag is the last of its primary tags in tag order.
    constexpr uint32_t kNone = UINT32_MAX;
    MemberTagPositions out;
    const graph::StoreRecords& records = links.records;
    std::vector<uint32_t> tagAt(links.nodeCount, kNone);  // by record position
    for (const uint32_t position : links.tagPositions) {
        const GraphNode& node = records.node(position);
        if (node.isTombstoned()) continue;
        tagAt[position] = static_cast<uint32_t>(out.tags.size());
        out.tags.push_back(graph::tagRecordFromNode(node));
    }
    // Each tag's place by order, then label; equal ones keep tag order.
    std::vector<uint32_t> rank(out.tags.size());
    {
        std::vector<uint32_t> byOrder(out.tags.size());
        for (uint32_t i = 0; i < byOrder.size(); ++i) byOrder[i] = i;
        std::stable_sort(byOrder.begin(), byOrder.end(), [&out](uint32_t a, uint32_t b) {
            const TagRecord& x = out.tags[a];
            const TagRecord& y = out.tags[b];
            if (x.order != y.order) return x.order < y.order;
            return graph::textLess(x.label, y.label);
        });
        for (uint32_t r = 0; r < byOrder.size(); ++r) rank[byOrder[r]] = r;
    }

    struct Source {
        uint32_t position = 0;
        uint32_t primary = kNone;  // the last primary tag in tag order
        uint32_t begin = 0;        // its slice of `carried` once grouped
        uint32_t count = 0;
    };
    std::vector<Source> sources;
    std::vector<uint32_t> sourceAt(links.nodeCount, kNone);  // by record position
    // (source, tag) of every live taggedWith edge to a live tag, in index order.
    std::vector<std::pair<uint32_t, uint32_t>> carried;
    for (const auto& [from, to] : links.tagged) {
        const uint32_t tag = tagAt[to];
        if (tag == kNone) continue;
        uint32_t& source = sourceAt[from];
        if (source == kNone) {
            source = static_cast<uint32_t>(sources.size());
            sources.push_back(Source{from});
        }
        ++sources[source].count;
        carried.emplace_back(source, tag);
    }
    for (const auto& [from, to] : links.primary) {
        const uint32_t tag = tagAt[to];
        const uint32_t source = sourceAt[from];
        if (tag == kNone || source == kNone) continue;  // a node that carries no tag has no list
        uint32_t& primary = sources[source].primary;
        if (primary == kNone || tag > primary) primary = tag;
    }

    // Each source's tags side by side, then in member-tag order and each once.
    uint32_t next = 0;
    for (Source& source : sources) {
        source.begin = next;
        next += source.count;
        source.count = 0;
    }
    std::vector<uint32_t> grouped(carried.size());
    for (const auto& [source, tag] : carried) {
        Source& s = sources[source];
        grouped[s.begin + s.count++] = tag;
    }
    out.byNode.reserve(sources.size());
    for (const Source& source : sources) {
        const auto first = grouped.begin() + source.begin;
        const auto last = first + source.count;
        const auto key = [&](uint32_t tag) {
            return std::pair<bool, uint32_t>(tag != source.primary, rank[tag]);
        };
        std::sort(first, last, [&key](uint32_t a, uint32_t b) { return key(a) < key(b); });
        out.byNode.emplace_back(records.node(source.position).id,
                                std::vector<uint32_t>(first, std::unique(first, last)));
    }
    return out;
}

std::map<std::string, std::vector<TagRecord>> memberTagsMap(const InMemoryGraphStore& store) {
    return memberTagsMap(memberTagPositions(store));
}

std::map<std::string, std::vector<TagRecord>> memberTagsMap(MemberTagPositions positions) {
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

namespace {

std::vector<Member> readMembers(const InMemoryGraphStore& store) {
    std::vector<Member> members;
    store.forEachNodeOfType(NodeType::Member, [&members](const GraphNode& node) {
        members.push_back(graph::memberFromNode(node));
    });
    return members;
}

// The members of a store in store order, each read once and kept beside the store: a write reads
// again only the members it wrote, and any other change to which records are members reads all.
struct RosterMembers {
    uint64_t version = 0;
    uint64_t revision = 0;  // as RosterFronts::revision
    std::vector<Member> members;
    std::unordered_map<std::string, size_t> at;
};

const drop::StoreTable<RosterMembers>& rosterMembersOfStore() {
    static const drop::StoreTable<RosterMembers> table("roster members");
    return table;
}

// The members read at `version`, with the place of each by id; no revision yet.
RosterMembers rosterMembersOf(std::vector<Member> members, uint64_t version) {
    RosterMembers out;
    out.version = version;
    out.members = std::move(members);
    out.at.reserve(out.members.size());
    for (size_t i = 0; i < out.members.size(); ++i) out.at.emplace(out.members[i].id, i);
    return out;
}

RosterMembers readRosterMembers(const InMemoryGraphStore& store) {
    RosterMembers out = rosterMembersOf(readMembers(store), store.version());
    out.revision = nextRosterRevision(store);
    return out;
}

// Brings the kept members up to the store's version by reading the members written since; false
// when that is not enough (a member came, went or stopped being one, or the store's change log
// does not reach back). A member that cannot be read throws, and the next ask reads it again.
bool catchUpRosterMembers(const InMemoryGraphStore& store, RosterMembers& known) {
    if (known.version == store.version()) return true;
    const auto changed = store.changedIdsSince(known.version);
    if (!changed) return false;
    for (const std::string& id : changed->nodeIds) {
        const GraphNode* node = store.findNode(id);
        if (node == nullptr) return false;
        const auto at = known.at.find(id);
        if (node->type != NodeType::Member) {
            if (at != known.at.end()) return false;
            continue;
        }
        if (at == known.at.end() || node->isTombstoned()) return false;
        known.members[at->second] = graph::memberFromNode(*node);
        known.revision = 0;
    }
    known.version = store.version();
    if (known.revision == 0) known.revision = nextRosterRevision(store);
    return true;
}

const RosterMembers& rosterMembers(const InMemoryGraphStore& store) {
    const drop::StoreTable<RosterMembers>& table = rosterMembersOfStore();
    if (RosterMembers* known = table.find(store); known && catchUpRosterMembers(store, *known)) {
        return *known;
    }
    table.set(store, readRosterMembers(store));
    return *table.find(store);
}

// The last roster made from the kept members and front facts, while neither changed.
struct KeptRoster {
    uint64_t membersRevision = 0;
    uint64_t frontsRevision = 0;
    std::shared_ptr<const std::vector<Member>> members;
};

const drop::StoreTable<KeptRoster>& keptRosterOfStore() {
    static const drop::StoreTable<KeptRoster> table("kept roster");
    return table;
}

// The lower-cased name to order by; plain ASCII without building a QString.
std::string sortName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return lowerCased(name);
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// The members are ordered by place and copied once, in their order.
MemberViews rosterOf(const std::vector<Member>& members, const RosterFronts& fronts) {
    const std::unordered_set<std::string>& fronting = fronts.fronting;
    const std::unordered_map<std::string, graph::Instant>& lastFronted = fronts.lastFronted;
    struct Keyed {
        bool fronting;
        bool archived;
        std::optional<graph::Instant> last;
        std::string name;
        const Member* member;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(members.size());
    for (const Member& m : members) {
        const auto last = lastFronted.find(m.id);
        keyed.push_back(
            {fronting.contains(m.id), m.archived,
             last == lastFronted.end() ? std::nullopt : std::optional<graph::Instant>(last->second),
             sortName(m.name), &m});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.fronting != b.fronting) return a.fronting;
        if (a.archived != b.archived) return !a.archived;
        if (a.last && b.last && *a.last != *b.last) return *a.last > *b.last;
        if (a.last.has_value() != b.last.has_value()) return a.last.has_value();
        return graph::textLess(a.name, b.name);
    });
    MemberViews views;
    views.members.reserve(keyed.size());
    for (const Keyed& k : keyed) views.members.push_back(*k.member);
    return views;
}

}  // namespace

MemberViews buildMemberRoster(const InMemoryGraphStore& store) {
    return rosterOf(readMembers(store), readRosterFronts(store));
}

namespace {

// A store with as many members or front events as this has them read on a worker where a screen
// can wait for them: reading them takes longer than a frame.
constexpr size_t kRosterWorkerMembers = 2'000;
constexpr size_t kRosterWorkerEvents = 20'000;

bool rosterMembersNeedReading(const InMemoryGraphStore& store) {
    const drop::StoreTable<RosterMembers>& table = rosterMembersOfStore();
    if (RosterMembers* known = table.find(store)) {
        // Brought up to the store as the next ask would; members that cannot be are read again.
        // A member that does not read counts as kept: the ask says what is wrong with it.
        try {
            if (catchUpRosterMembers(store, *known)) return false;
        } catch (const std::exception&) {
            return false;
        }
        // A large system's members take longer than a frame to free.
        releaseOnWorker(std::move(*known));
        table.erase(store);
    }
    return store.nodeIndicesOfType(NodeType::Member).size() >= kRosterWorkerMembers;
}

bool rosterFrontsNeedReading(const InMemoryGraphStore& store) {
    return !rosterFrontsKept(store) &&
           store.nodeIndicesOfType(NodeType::FrontEvent).size() >= kRosterWorkerEvents;
}

// What a worker read for the roster; each part only when it was asked for.
struct RosterRead {
    std::optional<RosterMembers> members;
    std::optional<RosterFronts> fronts;
    std::optional<MemberViews> roster;
};

}  // namespace

bool memberRosterNeedsReading(const InMemoryGraphStore& store) {
    return rosterMembersNeedReading(store) || rosterFrontsNeedReading(store);
}

QCoro::Task<void> prepareMemberRoster(std::shared_ptr<InMemoryGraphStore> store) {
    if (!store || !memberRosterNeedsReading(*store)) co_return;
    // Held through the worker's read, which may outlast every other hold (see storeForTheWait).
    store = heldForReleaseOnWorker(std::move(store));
    const bool withMembers = rosterMembersNeedReading(*store);
    const bool withFronts = !rosterFrontsKept(*store);
    std::vector<uint32_t> members;
    if (withMembers) members = store->nodeIndicesOfType(NodeType::Member);
    std::vector<uint32_t> events;
    if (withFronts) events = store->nodeIndicesOfType(NodeType::FrontEvent);
    const uint64_t version = store->version();
    // With the front facts kept already, the roster is made on the worker too, from a copy of
    // the two facts it orders by.
    std::optional<RosterFronts> keptFronts;
    if (withMembers && !withFronts) {
        try {
            const RosterFronts& kept = rosterFronts(*store);
            RosterFronts order;
            order.revision = kept.revision;
            order.fronting = kept.fronting;
            order.lastFronted = kept.lastFronted;
            keptFronts = std::move(order);
        } catch (const std::exception&) {
            // An unreadable event: the roster is made, and says so, where it is asked for.
        }
    }
    const uint64_t keptFrontsRevision = keptFronts ? keptFronts->revision : 0;
    auto read = [records = store->records(), members = std::move(members),
                 events = std::move(events), keptFronts = std::move(keptFronts), version,
                 withMembers, withFronts] {
        RosterRead out;
        if (withMembers) {
            std::vector<Member> list;
            list.reserve(members.size());
            for (const uint32_t at : members) {
                const GraphNode& node = records.node(at);
                // As readMembers reads them: tombstones left out.
                if (!node.isTombstoned()) list.push_back(graph::memberFromNode(node));
            }
            out.members = rosterMembersOf(std::move(list), version);
        }
        if (withFronts) {
            out.fronts =
                readRosterFrontsOf(records, events, FrontEventsMark{version, events.size()});
        }
        if (out.members && (out.fronts || keptFronts)) {
            out.roster = rosterOf(out.members->members, out.fronts ? *out.fronts : *keptFronts);
        }
        return out;
    };
    auto task = onWorker<RosterRead>(std::move(read));
    std::optional<RosterRead> done;
    try {
        done = co_await std::move(task);
    } catch (const std::exception& error) {
        log("MemberRoster", std::string("roster not read ahead: ") + error.what());
        co_return;
    }
    // Kept unless a read on this thread kept them first; what is not kept is freed beside the
    // event loop, as it took a worker to read. The roster is kept only with the very facts it was
    // made from.
    const drop::StoreTable<RosterMembers>& membersTable = rosterMembersOfStore();
    uint64_t membersRevision = 0;
    if (done->members && membersTable.find(*store) == nullptr) {
        membersRevision = nextRosterRevision(*store);
        done->members->revision = membersRevision;
        membersTable.set(*store, std::move(*done->members));
    }
    uint64_t frontsRevision = 0;
    if (done->fronts && !rosterFrontsKept(*store)) {
        frontsRevision = keepRosterFronts(*store, std::move(*done->fronts));
    } else if (keptFrontsRevision != 0) {
        // Made from the kept facts: handed out only while they are the facts kept.
        frontsRevision = keptFrontsRevision;
    }
    if (done->roster && membersRevision != 0 && frontsRevision != 0) {
        keptRosterOfStore().set(*store, KeptRoster{membersRevision, frontsRevision,
                                                   std::make_shared<const std::vector<Member>>(
                                                       std::move(done->roster->members))});
    }
    releaseOnWorker(std::move(*done));
}

std::shared_ptr<const std::vector<Member>> keptMemberRoster(const InMemoryGraphStore& store) {
    const RosterMembers& members = rosterMembers(store);
    const RosterFronts& fronts = rosterFronts(store);
    const drop::StoreTable<KeptRoster>& table = keptRosterOfStore();
    if (const KeptRoster* kept = table.find(store); kept != nullptr &&
                                                    kept->membersRevision == members.revision &&
                                                    kept->frontsRevision == fronts.revision) {
        return kept->members;
    }
    auto roster =
        std::make_shared<const std::vector<Member>>(rosterOf(members.members, fronts).members);
    table.set(store, KeptRoster{members.revision, fronts.revision, roster});
    return roster;
}

// ---- Providers ------------------------------------------------------------------------------

systems::StoreRef storeForTheWait(state::Ref& ref) {
    return heldForReleaseOnWorker(ref.watch(systems::viewStoreProvider));
}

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
    const systems::StoreRef store = storeForTheWait(ref);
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

// Tag edges past this many make the lists on a worker, from the store's records and the edges'
// ends taken here: reading every tag and building every list holds a thread for longer than a
// frame in a large system.
constexpr size_t kTagListsWorkerThreshold = 2000;

QCoro::Task<std::map<std::string, std::vector<TagRecord>>> buildMemberTagsMap(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = storeForTheWait(ref);
    if (!store) co_return std::map<std::string, std::vector<TagRecord>>{};
    MemberTagLinks links = memberTagLinks(*store);
    if (links.tagged.size() < kTagListsWorkerThreshold) {
        co_return memberTagsMap(memberTagPositions(links));
    }
    auto work = [links = std::move(links)] { return memberTagsMap(memberTagPositions(links)); };
    auto task = onWorker<std::map<std::string, std::vector<TagRecord>>>(std::move(work));
    std::map<std::string, std::vector<TagRecord>> lists = co_await std::move(task);
    co_return lists;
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
