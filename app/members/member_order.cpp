#include "members/member_order.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFuture>
#include <QtCore/QString>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <thread>
#include <unordered_map>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/perf_spans.h"
#include "drop/drop_parallel.h"
#include "fronts/front_events_mark.h"
#include "graph/front_event.h"
#include "graph/store_records.h"
#include "graph/text_order.h"
#include "members/linked_snapshots.h"
#include "members/natural_order.h"
#include "systems/clock_provider.h"

namespace tambrel::members {

namespace {

bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Appends the lower-cased text to `out`.
void appendLowerCased(std::string_view text, std::string& out) {
    if (isAscii(text)) {
        for (const char c : text) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        return;
    }
    out +=
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

int64_t saturatingSub(int64_t a, int64_t b) {
    int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return out;
}

// Everything the order compares, gathered once per member before sorting; the name order comes
// in as the member's fallback rank.
struct SortKeys {
    bool archived = false;
    bool live = false;
    std::optional<int64_t> lastStartUs;
    int64_t totalUs = 0;
    std::optional<size_t> customPosition;
    const std::string* deckRank = nullptr;
    std::string_view id;
    // The member's place in the fallback order among the listed members.
    uint32_t fallbackRank = 0;
};

// The fallback order of two members by their sort keys and id hashes.
int compareFallback(std::string_view aKey, std::span<const NaturalRun> aRuns, uint32_t aHash,
                    std::string_view bKey, std::span<const NaturalRun> bRuns, uint32_t bHash,
                    bool generated) {
    if (generated && aHash != bHash) return aHash < bHash ? -1 : 1;
    const int c = compareNaturalRuns(aKey, aRuns, bKey, bRuns);
    if (c != 0) return c;
    if (aHash != bHash) return aHash < bHash ? -1 : 1;
    return 0;
}

int compareMembers(const SortKeys& a, const SortKeys& b, const MemberListOptions& options) {
    if (a.archived != b.archived) return a.archived ? 1 : -1;
    switch (options.mode) {
        case DeckSortMode::LastFront:
            if (options.generated) break;
            if (a.live != b.live) return a.live ? -1 : 1;
            if (a.lastStartUs && b.lastStartUs) {
                if (*a.lastStartUs != *b.lastStartUs)
                    return *a.lastStartUs > *b.lastStartUs ? -1 : 1;
            } else if (a.lastStartUs.has_value() != b.lastStartUs.has_value()) {
                return a.lastStartUs ? -1 : 1;
            }
            break;
        case DeckSortMode::Alphabetical:
            break;
        case DeckSortMode::LongestTime:
            if (a.totalUs != b.totalUs) return a.totalUs > b.totalUs ? -1 : 1;
            break;
        case DeckSortMode::CustomOrder:
            if (a.deckRank != nullptr && b.deckRank != nullptr) {
                const int c = graph::compareText(*a.deckRank, *b.deckRank);
                if (c != 0) return c;
                return graph::compareText(a.id, b.id);
            }
            if ((a.deckRank != nullptr) != (b.deckRank != nullptr)) return a.deckRank ? -1 : 1;
            if (a.customPosition && b.customPosition) {
                if (*a.customPosition != *b.customPosition)
                    return *a.customPosition < *b.customPosition ? -1 : 1;
            } else if (a.customPosition.has_value() != b.customPosition.has_value()) {
                return a.customPosition ? -1 : 1;
            }
            break;
    }
    // Members equal in the fallback have distinct ranks: either order is right for them.
    if (a.fallbackRank != b.fallbackRank) return a.fallbackRank < b.fallbackRank ? -1 : 1;
    return 0;
}

// Member index by id: an open-addressing table over the ids of the members being listed, which
// every front event's member ids are looked up in. The ids are copied side by side so that the
// lookups stay within a small block instead of touching every member record. Ids repeat no more
// than node ids do; a repeated id keeps its first member.
class IdIndex {
public:
    static constexpr size_t kNone = std::numeric_limits<size_t>::max();

    explicit IdIndex(const std::vector<SortKeys>& keys) {
        m_begin.reserve(keys.size() + 1);
        for (const SortKeys& k : keys) {
            m_begin.push_back(m_ids.size());
            m_ids += k.id;
        }
        m_begin.push_back(m_ids.size());
        size_t capacity = 16;
        while (capacity < keys.size() * 2) capacity *= 2;
        m_mask = capacity - 1;
        m_slots.assign(capacity, Slot{});
        for (size_t i = 0; i < keys.size(); ++i) {
            const uint64_t h = hashOf(idAt(i));
            const auto tag = static_cast<uint32_t>(h >> 32);
            for (size_t at = h & m_mask;; at = (at + 1) & m_mask) {
                Slot& slot = m_slots[at];
                if (slot.index == 0) {
                    slot = Slot{tag, static_cast<uint32_t>(i + 1)};
                    break;
                }
                if (slot.tag == tag && idAt(slot.index - 1) == idAt(i)) break;
            }
        }
    }

    [[nodiscard]] size_t find(std::string_view id) const {
        const uint64_t h = hashOf(id);
        const auto tag = static_cast<uint32_t>(h >> 32);
        for (size_t at = h & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.index == 0) return kNone;
            if (slot.tag == tag && idAt(slot.index - 1) == id) return slot.index - 1;
        }
    }

    // 64-bit FNV-1a over the bytes, its high half mixed down into the probe position.
    static uint64_t hashOf(std::string_view id) {
        uint64_t h = 14695981039346656037ull;
        for (const char c : id) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
        return h ^ (h >> 29);
    }

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t index = 0;  // member index + 1; 0 while empty
    };

    [[nodiscard]] std::string_view idAt(size_t i) const {
        return std::string_view(m_ids).substr(m_begin[i], m_begin[i + 1] - m_begin[i]);
    }

    std::string m_ids;
    std::vector<size_t> m_begin;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

// Reading thousands of records is bound by memory latency: each record's map sits behind a
// chain of pointers (record, shared map, map, entries). Walks the chain a few records ahead, one
// link per step, so that the loads of later records overlap the work on this one. Touches only
// maps that are already decoded.
void prefetchAhead(const std::vector<const graph::GraphNode*>& nodes, size_t i) {
    constexpr size_t kMapAhead = 12;
    constexpr size_t kHeaderAhead = 8;
    constexpr size_t kEntriesAhead = 4;
    if (i + kMapAhead < nodes.size()) {
        __builtin_prefetch(nodes[i + kMapAhead]->properties.storageAddress());
    }
    const auto mapAt = [&nodes](size_t at) -> const Json::object_t* {
        const graph::PropertyMap& props = nodes[at]->properties;
        if (!props.isDecoded()) return nullptr;
        const Json& json = props.json();
        return json.is_object() ? &json.get_ref<const Json::object_t&>() : nullptr;
    };
    if (i + kHeaderAhead < nodes.size()) {
        if (const auto* map = mapAt(i + kHeaderAhead)) __builtin_prefetch(map);
    }
    if (i + kEntriesAhead < nodes.size()) {
        if (const auto* map = mapAt(i + kEntriesAhead); map != nullptr && !map->empty()) {
            const char* first = reinterpret_cast<const char*>(map->data());
            const char* last = reinterpret_cast<const char*>(map->data() + map->size());
            for (const char* line = first; line < last; line += 64) __builtin_prefetch(line);
        }
    }
}

// ---- What one store's list was made of last time ----------------------------------------------
//
// The list is loaded again after every saved change, mostly with a handful of records changed
// among thousands, and on every switch of the sort mode with none. Each store keeps beside it
// what the last load worked out of each member (its sort key and place in the name order) and
// each front event (its times and members), with a hold on the record's map: a record whose map
// is still the same object is unchanged and is not worked out again. The hold keeps the map
// alive, so a new map can never take the old one's address. The member read from the record is
// kept too, as an immutable shared record: the list hands out these records, and a member is
// read again only when its record (or the avatar standing in for its own) changed.

// A member's sort key as last made (of the name the key was made from then).
struct CachedMember {
    std::string id;
    graph::PropertyMap props;
    std::string key;
    std::vector<NaturalRun> runs;
    uint32_t hash = 0;
    // The entry's place in the fallback order without and with the generated-system rule, and
    // whether that place still holds (it was placed and its key has not changed since).
    std::array<uint32_t, 2> rank{};
    std::array<bool, 2> ranked{};
    // The member as read from `props`, with `avatar` standing in for its own "avatarUrl".
    std::shared_ptr<const Member> member;
    std::optional<std::string> avatar;
};

// A front event as last read: its times and its member ids (as places in the table's id list).
struct CachedEvent {
    std::string id;
    graph::PropertyMap props;
    bool readable = false;
    bool isLive = false;
    int64_t startUs = 0;
    std::optional<int64_t> endUs;
    // Where its members' places stand in the table's list of them.
    uint32_t refsBegin = 0;
    uint32_t refsCount = 0;
    // No longer a live front event (deleted, or another kind now): kept in its place, saying
    // nothing, until the next whole walk or until the id is a front event again.
    bool gone = false;
};

// The member ids the events name, each once, by place: an open-addressing table over the ids
// kept side by side in one text.
class IdPlaces {
public:
    [[nodiscard]] size_t size() const { return m_begin.size() - 1; }
    [[nodiscard]] std::string_view at(uint32_t place) const {
        return std::string_view(m_ids).substr(m_begin[place], m_begin[place + 1] - m_begin[place]);
    }
    void clear() {
        m_ids.clear();
        m_begin.assign(1, 0);
        m_slots.clear();
    }

    // The id's place, given it when it has none.
    uint32_t placeOf(std::string_view id) {
        if (2 * (size() + 1) > m_slots.size()) grow();
        const uint64_t h = IdIndex::hashOf(id);
        const auto tag = static_cast<uint32_t>(h >> 32);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.place == 0) {
                const auto place = static_cast<uint32_t>(size());
                m_ids += id;
                m_begin.push_back(static_cast<uint32_t>(m_ids.size()));
                slot = Slot{tag, place + 1};
                return place;
            }
            if (slot.tag == tag && at(slot.place - 1) == id) return slot.place - 1;
        }
    }

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t place = 0;  // place + 1; 0 while empty
    };

    void grow() {
        std::vector<Slot> table(std::max<size_t>(64, m_slots.size() * 2));
        const size_t mask = table.size() - 1;
        for (uint32_t place = 0; place < size(); ++place) {
            const uint64_t h = IdIndex::hashOf(at(place));
            size_t i = h & mask;
            while (table[i].place != 0) i = (i + 1) & mask;
            table[i] = Slot{static_cast<uint32_t>(h >> 32), place + 1};
        }
        m_slots = std::move(table);
    }

    std::string m_ids;
    std::vector<uint32_t> m_begin = std::vector<uint32_t>(1, 0);
    std::vector<Slot> m_slots;
};

// The positions of the table's events by id: an open-addressing table over positions that
// compares against the events' own ids, so it stays valid while the events move in memory.
class EventPlaces {
public:
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

    void clear() {
        m_slots.clear();
        m_size = 0;
    }
    [[nodiscard]] bool empty() const { return m_size == 0; }

    void build(const std::vector<CachedEvent>& events) {
        clear();
        size_t capacity = 64;
        while (capacity < events.size() * 2 + 2) capacity *= 2;
        m_slots.assign(capacity, Slot{});
        // Hashing reads every id, spread over memory: on every core first.
        std::vector<uint64_t> hashes(events.size());
        drop::forEachSlice(events.size(), 8192, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) hashes[i] = IdIndex::hashOf(events[i].id);
        });
        for (uint32_t i = 0; i < events.size(); ++i) place(hashes[i], events[i].id, i, events);
    }

    [[nodiscard]] uint32_t find(std::string_view id, const std::vector<CachedEvent>& events) const {
        if (m_slots.empty()) return kNone;
        const uint64_t h = IdIndex::hashOf(id);
        const auto tag = static_cast<uint32_t>(h >> 32);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.position == 0) return kNone;
            if (slot.tag == tag && events[slot.position - 1].id == id) return slot.position - 1;
        }
    }

    // Adds an id that has no position yet.
    void add(std::string_view id, uint32_t position, const std::vector<CachedEvent>& events) {
        if (2 * (m_size + 1) > m_slots.size()) {
            std::vector<Slot> old = std::move(m_slots);
            m_slots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
            m_size = 0;
            for (const Slot& slot : old) {
                if (slot.position != 0)
                    place(events[slot.position - 1].id, slot.position - 1, events);
            }
        }
        place(id, position, events);
    }

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t position = 0;  // position + 1; 0 while empty
    };

    void place(std::string_view id, uint32_t position, const std::vector<CachedEvent>& events) {
        place(IdIndex::hashOf(id), id, position, events);
    }
    void place(uint64_t h, std::string_view id, uint32_t position,
               const std::vector<CachedEvent>& events) {
        const auto tag = static_cast<uint32_t>(h >> 32);
        const size_t mask = m_slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (slot.position == 0) {
                slot = Slot{tag, position + 1};
                ++m_size;
                return;
            }
            // A repeated id (two records cannot share one) keeps its first position.
            if (slot.tag == tag && events[slot.position - 1].id == id) return;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_size = 0;
};

struct MemberViewTable {
    bool keysByLegalName = false;
    std::vector<CachedMember> members;  // in the store's order of member records
    std::vector<CachedEvent> events;    // in the store's order of front-event records
    // The places of the events' members, event after event (one list rather than one per event).
    std::vector<uint32_t> refs;
    // The member ids the events name, each once; places in it stand for the ids.
    IdPlaces eventIds;
    // What the events say of each id for the last-front order, by place: how many of them are
    // live, the latest start and how many start then. Brought up to date event by event after a
    // few writes; worked out again from every event when the latest start may have gone.
    struct LastFront {
        uint32_t liveCount = 0;
        std::optional<int64_t> lastStartUs;
        uint32_t atLastStart = 0;
    };
    std::vector<LastFront> lastFronts;
    bool lastFrontsCurrent = false;
    // The events' positions by id, made on the first update from the store's change log after a
    // whole walk, and the refs no event points at any more since that walk (an event read again
    // takes new ones at the end).
    EventPlaces eventPlaces;
    size_t staleRefs = 0;
    size_t goneEvents = 0;
    // The order the last load handed out, and what it was worked out from: at the same store
    // version, with the same options, the next load (each open list and deck reads the store
    // again after a change) hands out the same records without sorting them again. Not kept
    // for the longest-time order, which counts open fronts up to the moment of the load.
    struct SortedLoad {
        uint64_t version = 0;
        DeckSortMode mode = DeckSortMode::LastFront;
        bool generated = false;
        std::vector<std::string> customOrder;
        std::vector<std::shared_ptr<const Member>> records;
    };
    std::optional<SortedLoad> lastSorted;
    // The store's version when the members (with these avatars) and the events were last brought
    // up to it: at the same version nothing was written since, and neither is walked again (the
    // deck and the member list load the same store one after another).
    std::optional<uint64_t> membersVersion;
    // Member records then, tombstones included: a member that became another kind of record
    // leaves the count lower.
    size_t memberRecords = 0;
    std::map<std::string, std::string> membersAvatars;
    // The events stand while no front event was written since (most writes are of members and
    // other records): their walk is the longest part of a load on a long history.
    std::optional<fronts::FrontEventsMark> eventsMark;
};

// The key the table is kept under beside each store.
const char kMemberViewTableKey = 0;

MemberViewTable& memberViewTableOf(const graph::InMemoryGraphStore& store) {
    if (void* found = store.sideValues().find(&kMemberViewTableKey)) {
        return *static_cast<MemberViewTable*>(found);
    }
    auto table = std::make_shared<MemberViewTable>();
    MemberViewTable& ref = *table;
    store.sideValues().put(&kMemberViewTableKey, std::move(table));
    return ref;
}

void makeSortKey(CachedMember& entry, const Member& m, bool byLegalName) {
    entry.ranked = {false, false};
    const bool byDisplayName = !byLegalName && m.displayName && !m.displayName->empty();
    entry.key.clear();
    appendLowerCased(byDisplayName ? *m.displayName : m.name, entry.key);
    entry.runs.clear();
    appendNaturalRuns(entry.key, entry.runs);
}

// Finds last load's entry for the record at `position`: first at the same place (nothing was
// added or removed before it), else by id. Null when the record is new or its map changed.
template <typename Entry, typename IdOf>
class PreviousEntries {
public:
    PreviousEntries(std::vector<Entry>& entries, IdOf idOf)
        : m_entries(entries), m_idOf(std::move(idOf)) {}

    Entry* find(size_t position, const graph::GraphNode& node) {
        Entry* entry = nullptr;
        if (position < m_entries.size() && m_idOf(m_entries[position]) == node.id) {
            entry = &m_entries[position];
        } else {
            if (!m_byIdBuilt) {
                for (size_t i = 0; i < m_entries.size(); ++i)
                    m_byId.emplace(m_idOf(m_entries[i]), i);
                m_byIdBuilt = true;
            }
            if (const auto found = m_byId.find(std::string_view(node.id)); found != m_byId.end()) {
                entry = &m_entries[found->second];
            }
        }
        if (entry == nullptr || !entry->props.sameMap(node.properties)) return nullptr;
        // The caller moves from what it is given: an entry is handed out once.
        const auto at = static_cast<size_t>(entry - m_entries.data());
        if (m_taken[at]) return nullptr;
        m_taken[at] = true;
        return entry;
    }

private:
    std::vector<Entry>& m_entries;
    IdOf m_idOf;
    std::vector<bool> m_taken = std::vector<bool>(m_entries.size(), false);
    bool m_byIdBuilt = false;
    std::unordered_map<std::string_view, size_t> m_byId;
};

// Reads the member of one record, with the imported avatar (if any) in place of its own.
std::shared_ptr<const Member> readMember(const graph::GraphNode& node,
                                         const std::optional<std::string>& avatar) {
    if (!avatar) return std::make_shared<const Member>(graph::memberFromNode(node));
    Json props = node.properties.json();
    props["avatarUrl"] = *avatar;
    return std::make_shared<const Member>(graph::memberFromNode(node.withData(std::move(props))));
}

// A new entry for the member record `node`.
CachedMember readEntry(const graph::GraphNode& node, std::optional<std::string> avatar,
                       bool byLegalName) {
    CachedMember entry;
    entry.id = node.id;
    entry.props = node.properties;
    entry.hash = fnv1a32Utf16(node.id);
    entry.member = readMember(node, avatar);
    entry.avatar = std::move(avatar);
    makeSortKey(entry, *entry.member, byLegalName);
    return entry;
}

// From this many members to read at once (a system just opened) they are read on every core.
constexpr size_t kParallelMemberReads = 1024;

// Brings the table's members up to the store's member records (in the store's order), reading
// the member and making its sort key again only for new and changed records. When a record
// cannot be read the table is left empty (the next load starts over) and the error goes on: of
// several unreadable records, the first in the store's order.
void refreshMembers(const std::vector<const graph::GraphNode*>& nodes,
                    const std::map<std::string, std::string>& importedAvatars, bool byLegalName,
                    MemberViewTable& table) {
    std::vector<CachedMember> previous = std::move(table.members);
    table.members.clear();
    const bool keysStillGood = table.keysByLegalName == byLegalName;
    table.keysByLegalName = byLegalName;
    const auto avatarOf = [&importedAvatars](const graph::GraphNode& node) {
        std::optional<std::string> avatar;
        if (!importedAvatars.empty()) {
            if (const auto it = importedAvatars.find(node.id); it != importedAvatars.end()) {
                avatar = it->second;
            }
        }
        return avatar;
    };
    std::vector<CachedMember> next(nodes.size());
    std::vector<size_t> fresh;
    {
        // An entry is moved from only once found, and never found again.
        PreviousEntries found(previous,
                              [](const CachedMember& e) { return std::string_view(e.id); });
        for (size_t i = 0; i < nodes.size(); ++i) {
            const graph::GraphNode* node = nodes[i];
            CachedMember* old = found.find(i, *node);
            if (old == nullptr) {
                fresh.push_back(i);
                continue;
            }
            CachedMember& entry = next[i];
            entry = std::move(*old);
            std::optional<std::string> avatar = avatarOf(*node);
            if (entry.avatar != avatar) {
                // Only the avatar differs: the sort key, made of the names, still holds.
                entry.member = readMember(*node, avatar);
                entry.avatar = std::move(avatar);
            }
            if (!keysStillGood) makeSortKey(entry, *entry.member, byLegalName);
        }
    }
    const auto readFresh = [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f) {
            const size_t i = fresh[f];
            prefetchAhead(nodes, i);
            next[i] = readEntry(*nodes[i], avatarOf(*nodes[i]), byLegalName);
        }
    };
    if (fresh.size() >= kParallelMemberReads) {
        drop::forEachSlice(fresh.size(), kParallelMemberReads / 2, readFresh);
    } else {
        readFresh(0, fresh.size());
    }
    table.members = std::move(next);
}

int compareFallbackOf(const CachedMember& a, const CachedMember& b, bool generated) {
    return compareFallback(a.key, a.runs, a.hash, b.key, b.runs, b.hash, generated);
}

// Gives every member its place in the fallback order, the one order every sort mode ends in.
// Only members new or changed since the last ranking are sorted; they are then merged into the
// others, which keep their relative order (their keys did not change). Places may leave gaps
// where members went: only their order counts.
void rankFallback(std::vector<CachedMember>& members, bool generated) {
    const size_t v = generated ? 1 : 0;
    std::vector<uint32_t> kept;
    std::vector<uint32_t> changed;
    for (uint32_t i = 0; i < members.size(); ++i) {
        (members[i].ranked[v] ? kept : changed).push_back(i);
    }
    if (changed.empty()) return;
    const auto before = [&members, generated](uint32_t x, uint32_t y) {
        return compareFallbackOf(members[x], members[y], generated) < 0;
    };
    std::sort(changed.begin(), changed.end(), before);
    std::sort(kept.begin(), kept.end(), [&members, v](uint32_t x, uint32_t y) {
        return members[x].rank[v] < members[y].rank[v];
    });
    std::vector<uint32_t> order(members.size());
    std::merge(kept.begin(), kept.end(), changed.begin(), changed.end(), order.begin(), before);
    for (uint32_t place = 0; place < order.size(); ++place) {
        CachedMember& entry = members[order[place]];
        entry.rank[v] = place;
        entry.ranked[v] = true;
    }
}

// Reads one front event into `entry` (its times and members, whose ids go to `placeOf`, which
// gives each its place), or marks it unreadable. `refs` takes the places; entry.refsBegin is set
// by the caller.
template <typename PlaceOf>
void readEvent(const graph::GraphNode& node, CachedEvent& entry, std::vector<uint32_t>& refs,
               PlaceOf&& placeOf) {
    entry.id = node.id;
    entry.props = node.properties;
    try {
        // Read from the stored text where the map is still text: no JSON values are built.
        const graph::FrontEventTimes event = graph::readFrontEventMembers(
            node, [&](std::string_view id) { refs.push_back(placeOf(id)); });
        entry.readable = true;
        entry.isLive = event.isLive;
        entry.startUs = event.start.time_since_epoch().count();
        if (event.end) entry.endUs = event.end->time_since_epoch().count();
    } catch (const Error&) {
        // A damaged event says nothing about when its members fronted.
        entry.readable = false;
        refs.resize(entry.refsBegin);
    }
    entry.refsCount = static_cast<uint32_t>(refs.size() - entry.refsBegin);
}

// From this many events to read at once (a system just opened) they are read on every core.
constexpr size_t kParallelEventReads = 4096;

// Reads the events at `fresh` (positions in `nodes`) into next[position] on every core. Each
// slice gives its ids places of its own; they are then given the table's places, slice by slice,
// and each event's refs are moved to `refs` in the order of the positions. The calling thread
// reads a slice too and waits for the rest.
void readEventsInParallel(const std::vector<const graph::GraphNode*>& nodes,
                          const std::vector<size_t>& fresh, std::vector<CachedEvent>& next,
                          MemberViewTable& table, std::vector<std::vector<uint32_t>>& sliceRefs,
                          std::vector<uint32_t>& sliceOf) {
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t slices = std::min(cores, std::max<size_t>(1, fresh.size() / 1024));
    const size_t per = (fresh.size() + slices - 1) / slices;
    std::vector<IdPlaces> sliceIds(slices);
    sliceRefs.assign(slices, {});
    drop::forEachSlice(slices, 1, [&](size_t first, size_t last) {
        for (size_t s = first; s < last; ++s) {
            IdPlaces& ids = sliceIds[s];
            std::vector<uint32_t>& refs = sliceRefs[s];
            const size_t begin = std::min(fresh.size(), s * per);
            const size_t end = std::min(fresh.size(), begin + per);
            for (size_t f = begin; f < end; ++f) {
                CachedEvent& entry = next[fresh[f]];
                entry.refsBegin = static_cast<uint32_t>(refs.size());
                readEvent(*nodes[fresh[f]], entry, refs,
                          [&ids](std::string_view id) { return ids.placeOf(id); });
                sliceOf[fresh[f]] = static_cast<uint32_t>(s);
            }
        }
    });
    // A slice's places become the table's.
    for (size_t s = 0; s < slices; ++s) {
        std::vector<uint32_t> placeIn(sliceIds[s].size());
        for (uint32_t local = 0; local < placeIn.size(); ++local) {
            placeIn[local] = table.eventIds.placeOf(sliceIds[s].at(local));
        }
        for (uint32_t& ref : sliceRefs[s]) ref = placeIn[ref];
    }
}

// Brings the table's events up to the store's front-event records, reading only new and
// changed ones. An event that cannot be read is kept as unreadable.
void refreshEvents(const std::vector<const graph::GraphNode*>& nodes, MemberViewTable& table) {
    // Ids only ever join the list: start it again when it has grown well past what the events
    // name, so a long session does not keep every id it ever saw.
    if (table.eventIds.size() > 4 * nodes.size() + 1024) {
        table.events.clear();
        table.refs.clear();
        table.eventIds.clear();
        table.lastFrontsCurrent = false;
    }
    std::vector<CachedEvent> previous = std::move(table.events);
    table.events.clear();
    std::erase_if(previous, [](const CachedEvent& e) { return e.gone; });
    table.eventPlaces.clear();
    table.staleRefs = 0;
    table.goneEvents = 0;
    std::vector<uint32_t> previousRefs = std::move(table.refs);
    table.refs.clear();
    // Last load's entry of each record that is unchanged since, in the records' order.
    std::vector<CachedEvent*> kept(nodes.size(), nullptr);
    std::vector<size_t> fresh;
    {
        PreviousEntries found(previous,
                              [](const CachedEvent& e) { return std::string_view(e.id); });
        for (size_t i = 0; i < nodes.size(); ++i) {
            kept[i] = found.find(i, *nodes[i]);
            if (kept[i] == nullptr) fresh.push_back(i);
        }
    }
    std::vector<CachedEvent> next(nodes.size());
    std::vector<uint32_t> refs;
    refs.reserve(std::max(previousRefs.size(), nodes.size()));
    // Read on every core: each fresh event's refs wait in its slice's list, in order.
    std::vector<std::vector<uint32_t>> sliceRefs;
    std::vector<uint32_t> sliceOf;
    const bool parallel = fresh.size() >= kParallelEventReads;
    if (parallel) {
        sliceOf.assign(nodes.size(), 0);
        readEventsInParallel(nodes, fresh, next, table, sliceRefs, sliceOf);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        CachedEvent& entry = next[i];
        const auto begin = static_cast<uint32_t>(refs.size());
        if (CachedEvent* old = kept[i]) {
            refs.insert(refs.end(), previousRefs.begin() + old->refsBegin,
                        previousRefs.begin() + old->refsBegin + old->refsCount);
            old->refsBegin = begin;
            entry = std::move(*old);
            continue;
        }
        if (parallel) {
            const std::vector<uint32_t>& from = sliceRefs[sliceOf[i]];
            refs.insert(refs.end(), from.begin() + entry.refsBegin,
                        from.begin() + entry.refsBegin + entry.refsCount);
            entry.refsBegin = begin;
            continue;
        }
        prefetchAhead(nodes, i);
        entry.refsBegin = begin;
        readEvent(*nodes[i], entry, refs,
                  [&table](std::string_view id) { return table.eventIds.placeOf(id); });
    }
    // Anything read anew, gone or moved to another place changes what the events say.
    if (!fresh.empty() || nodes.size() != previous.size()) table.lastFrontsCurrent = false;
    table.events = std::move(next);
    table.refs = std::move(refs);
}

// Adds what one event says of its members' last fronts, or takes it away. Taken away, the
// latest start of an id is left counted fewer times; at none, it has to be worked out again.
void countLastFronts(const CachedEvent& event, MemberViewTable& table, bool add,
                     std::vector<uint32_t>* latestGone = nullptr) {
    if (!event.readable || event.gone) return;
    for (uint32_t r = event.refsBegin; r < event.refsBegin + event.refsCount; ++r) {
        MemberViewTable::LastFront& front = table.lastFronts[table.refs[r]];
        if (add) {
            if (event.isLive) ++front.liveCount;
            if (!front.lastStartUs || *front.lastStartUs < event.startUs) {
                front.lastStartUs = event.startUs;
                front.atLastStart = 1;
            } else if (*front.lastStartUs == event.startUs) {
                ++front.atLastStart;
            }
            continue;
        }
        if (event.isLive) --front.liveCount;
        if (front.lastStartUs && *front.lastStartUs == event.startUs && --front.atLastStart == 0 &&
            latestGone != nullptr) {
            latestGone->push_back(table.refs[r]);
        }
    }
}

void countAllLastFronts(MemberViewTable& table) {
    table.lastFronts.assign(table.eventIds.size(), MemberViewTable::LastFront{});
    for (const CachedEvent& event : table.events) countLastFronts(event, table, true);
    table.lastFrontsCurrent = true;
}

// Drops the refs no event points at any more.
void compactRefs(MemberViewTable& table) {
    std::vector<uint32_t> refs;
    refs.reserve(table.refs.size() - std::min(table.staleRefs, table.refs.size()));
    for (CachedEvent& event : table.events) {
        const auto begin = static_cast<uint32_t>(refs.size());
        refs.insert(refs.end(), table.refs.begin() + event.refsBegin,
                    table.refs.begin() + event.refsBegin + event.refsCount);
        event.refsBegin = begin;
    }
    table.refs = std::move(refs);
    table.staleRefs = 0;
}

// Brings the table's events up to the store by reading only the records written since its
// mark, through the store's change log: a front switch writes one or two events of hundreds of
// thousands. False, leaving the table for a whole walk, when the log does not reach back to the
// mark, when more was written than a walk costs, or when too much of the table says nothing.
bool updateEventsFromLog(const graph::InMemoryGraphStore& store, MemberViewTable& table) {
    if (!table.eventsMark) return false;
    if (table.eventIds.size() > 4 * table.events.size() + 1024 ||
        table.goneEvents > table.events.size() / 2 + 1024) {
        return false;
    }
    const auto changed = store.changedIdsSince(table.eventsMark->version);
    if (!changed || changed->nodeIds.size() > kParallelEventReads) return false;
    if (changed->nodeIds.empty()) return true;
    if (table.eventPlaces.empty()) table.eventPlaces.build(table.events);
    const bool counting = table.lastFrontsCurrent;
    std::vector<uint32_t> latestGone;
    const auto placeOf = [&table](std::string_view id) { return table.eventIds.placeOf(id); };
    const auto read = [&](const graph::GraphNode& node, CachedEvent& entry) {
        entry.refsBegin = static_cast<uint32_t>(table.refs.size());
        entry.readable = false;
        entry.isLive = false;
        entry.startUs = 0;
        entry.endUs.reset();
        readEvent(node, entry, table.refs, placeOf);
        if (!counting) return;
        if (table.lastFronts.size() < table.eventIds.size()) {
            table.lastFronts.resize(table.eventIds.size());
        }
        countLastFronts(entry, table, true);
    };
    for (const std::string& id : changed->nodeIds) {
        const graph::GraphNode* node = store.findNode(id);
        const bool isEvent =
            node != nullptr && node->type == graph::NodeType::FrontEvent && !node->isTombstoned();
        const uint32_t at = table.eventPlaces.find(id, table.events);
        if (at == EventPlaces::kNone) {
            if (!isEvent) continue;
            const auto position = static_cast<uint32_t>(table.events.size());
            read(*node, table.events.emplace_back());
            table.eventPlaces.add(id, position, table.events);
            continue;
        }
        CachedEvent& entry = table.events[at];
        if (isEvent && !entry.gone && entry.props.sameMap(node->properties)) continue;
        if (counting) countLastFronts(entry, table, false, &latestGone);
        table.staleRefs += entry.refsCount;
        entry.refsCount = 0;
        if (isEvent) {
            if (entry.gone) --table.goneEvents;
            entry.gone = false;
            read(*node, entry);
        } else if (!entry.gone) {
            entry.gone = true;
            entry.readable = false;
            entry.props = graph::PropertyMap();
            ++table.goneEvents;
        }
    }
    for (const uint32_t place : latestGone) {
        const MemberViewTable::LastFront& front = table.lastFronts[place];
        if (front.lastStartUs && front.atLastStart == 0) {
            table.lastFrontsCurrent = false;
            break;
        }
    }
    if (table.staleRefs > table.refs.size() / 2 + 1024) compactRefs(table);
    return true;
}

}  // namespace

uint32_t fnv1a32Utf16(std::string_view utf8) {
    uint32_t hash = 2166136261u;
    if (isAscii(utf8)) {
        for (const char c : utf8) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 16777619u;
        }
        return hash;
    }
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    for (const QChar unit : text) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

bool isGeneratedKind(graph::SystemKind kind) {
    return kind == graph::SystemKind::TouhouGen || kind == graph::SystemKind::VocaloidGen ||
           kind == graph::SystemKind::PpGen;
}

// Whether the store still holds the first and last of `entries` as they were read: a store
// given other contents wholesale (which keeps its version count and side values) fails this.
template <typename Entry>
bool holdsEnds(const graph::InMemoryGraphStore& store, const std::vector<Entry>& entries) {
    if (entries.empty()) return true;
    for (const Entry* entry : {&entries.front(), &entries.back()}) {
        const graph::GraphNode* node = store.findNode(entry->id);
        if (node == nullptr || !node->properties.sameMap(entry->props)) return false;
    }
    return true;
}

// Whether no member record was written since `version`, when the store held `records` member
// records (tombstones included): most writes are of other records (a front switch, a tag), and
// the members need no walk then.
bool membersUnchangedSince(const graph::InMemoryGraphStore& store, uint64_t version,
                           size_t records) {
    if (store.nodeIndicesOfType(graph::NodeType::Member).size() != records) return false;
    const auto changed = store.changedIdsSince(version);
    if (!changed) return false;
    for (const std::string& id : changed->nodeIds) {
        const graph::GraphNode* node = store.findNode(id);
        if (node == nullptr || node->type == graph::NodeType::Member) return false;
    }
    return true;
}

// holdsEnds over the events that still say something: the first and last of them.
bool holdsEventEnds(const graph::InMemoryGraphStore& store,
                    const std::vector<CachedEvent>& events) {
    const auto first =
        std::find_if(events.begin(), events.end(), [](const CachedEvent& e) { return !e.gone; });
    if (first == events.end()) return true;
    const auto last =
        std::find_if(events.rbegin(), events.rend(), [](const CachedEvent& e) { return !e.gone; });
    for (const CachedEvent* entry : {&*first, &*last}) {
        const graph::GraphNode* node = store.findNode(entry->id);
        if (node == nullptr || !node->properties.sameMap(entry->props)) return false;
    }
    return true;
}

// Whether the last load's order stands for a load with these options now: nothing was written
// to the store since, the store holds what the table read, and the order depends on nothing else.
bool sameSortedLoad(const graph::InMemoryGraphStore& store, const MemberViewTable& table,
                    const MemberListOptions& options) {
    if (!table.lastSorted || options.mode == DeckSortMode::LongestTime) return false;
    const MemberViewTable::SortedLoad& last = *table.lastSorted;
    const uint64_t version = store.version();
    if (last.version != version || table.membersVersion != version || last.mode != options.mode ||
        last.generated != options.generated) {
        return false;
    }
    if (options.mode == DeckSortMode::CustomOrder && last.customOrder != options.customOrder) {
        return false;
    }
    if (!holdsEnds(store, table.members)) return false;
    if (options.mode == DeckSortMode::LastFront && !options.generated) {
        return table.eventsMark && table.eventsMark->version == version &&
               holdsEventEnds(store, table.events);
    }
    return true;
}

std::vector<std::shared_ptr<const Member>> loadMemberRecordsForView(
    const graph::InMemoryGraphStore& store, const MemberListOptions& options) {
    MemberViewTable& table = memberViewTableOf(store);
    const uint64_t version = store.version();
    const bool sameOptions = table.keysByLegalName == options.organizeByLegalName &&
                             table.membersAvatars == options.importedAvatars;
    if (sameOptions && sameSortedLoad(store, table, options)) return table.lastSorted->records;
    table.lastSorted.reset();
    if (sameOptions && table.membersVersion && table.membersVersion != version &&
        membersUnchangedSince(store, *table.membersVersion, table.memberRecords)) {
        table.membersVersion = version;
    }
    if (table.membersVersion != version || !sameOptions || !holdsEnds(store, table.members)) {
        table.membersVersion.reset();
        std::vector<const graph::GraphNode*> nodes;
        store.forEachNodeOfType(graph::NodeType::Member,
                                [&nodes](const graph::GraphNode& node) { nodes.push_back(&node); });
        refreshMembers(nodes, options.importedAvatars, options.organizeByLegalName, table);
        table.membersAvatars = options.importedAvatars;
        table.membersVersion = version;
        table.memberRecords = store.nodeIndicesOfType(graph::NodeType::Member).size();
    }
    rankFallback(table.members, options.generated);

    // The keys hold views into the table's records, which stay put until the next load.
    std::vector<SortKeys> keys(table.members.size());
    for (size_t i = 0; i < table.members.size(); ++i) {
        const CachedMember& entry = table.members[i];
        const Member& m = *entry.member;
        SortKeys& k = keys[i];
        k.archived = m.archived;
        k.id = m.id;
        if (m.deckRank) k.deckRank = &*m.deckRank;
        k.fallbackRank = entry.rank[options.generated ? 1 : 0];
    }

    const IdIndex indexOf(keys);
    const bool readLastFront = options.mode == DeckSortMode::LastFront && !options.generated;
    const bool readTotals = options.mode == DeckSortMode::LongestTime;
    if (readLastFront || readTotals) {
        if (table.eventsMark && fronts::frontEventsUnchangedSince(store, *table.eventsMark) &&
            holdsEventEnds(store, table.events)) {
            table.eventsMark->version = version;
        } else if (updateEventsFromLog(store, table) && holdsEventEnds(store, table.events)) {
            table.eventsMark = fronts::frontEventsMark(store);
        } else {
            table.eventsMark.reset();
            std::vector<const graph::GraphNode*> events;
            store.forEachNodeOfType(
                graph::NodeType::FrontEvent,
                [&events](const graph::GraphNode& node) { events.push_back(&node); });
            refreshEvents(events, table);
            table.eventsMark = fronts::frontEventsMark(store);
        }
    }
    if (readLastFront) {
        if (!table.lastFrontsCurrent) countAllLastFronts(table);
        // Each id stands for one member: what the events say of the id is what they say of it.
        for (uint32_t place = 0; place < table.lastFronts.size(); ++place) {
            const MemberViewTable::LastFront& front = table.lastFronts[place];
            if (!front.lastStartUs) continue;  // named by no event that reads
            const size_t at = indexOf.find(table.eventIds.at(place));
            if (at == IdIndex::kNone) continue;
            SortKeys& k = keys[at];
            k.live = k.live || front.liveCount > 0;
            if (!k.lastStartUs || *k.lastStartUs < *front.lastStartUs) {
                k.lastStartUs = front.lastStartUs;
            }
        }
    }
    if (readTotals) {
        constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / 1000;
        const int64_t nowUs = std::clamp(options.nowMs, -kMaxMs, kMaxMs) * 1000;
        // Each id the events name looked up once: the member it is, or none.
        constexpr uint32_t kUnknown = std::numeric_limits<uint32_t>::max();
        constexpr uint32_t kNobody = kUnknown - 1;
        std::vector<uint32_t> memberAt(table.eventIds.size(), kUnknown);
        for (const CachedEvent& event : table.events) {
            if (!event.readable) continue;
            const int64_t endUs = event.endUs.value_or(nowUs);
            for (uint32_t r = event.refsBegin; r < event.refsBegin + event.refsCount; ++r) {
                const uint32_t ref = table.refs[r];
                uint32_t& at = memberAt[ref];
                if (at == kUnknown) {
                    const size_t found = indexOf.find(table.eventIds.at(ref));
                    at = found == IdIndex::kNone ? kNobody : static_cast<uint32_t>(found);
                }
                if (at == kNobody) continue;
                SortKeys& k = keys[at];
                k.totalUs = saturatingAdd(k.totalUs, saturatingSub(endUs, event.startUs));
            }
        }
    }
    if (options.mode == DeckSortMode::CustomOrder) {
        // A repeated id keeps its last position.
        for (size_t pos = 0; pos < options.customOrder.size(); ++pos) {
            const size_t at = indexOf.find(options.customOrder[pos]);
            if (at != IdIndex::kNone) keys[at].customPosition = pos;
        }
    }

    std::vector<uint32_t> order(keys.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        return compareMembers(keys[x], keys[y], options) < 0;
    });
    std::vector<std::shared_ptr<const Member>> records;
    records.reserve(order.size());
    for (const uint32_t i : order) records.push_back(table.members[i].member);
    if (options.mode != DeckSortMode::LongestTime) {
        table.lastSorted = MemberViewTable::SortedLoad{version, options.mode, options.generated,
                                                       options.mode == DeckSortMode::CustomOrder
                                                           ? options.customOrder
                                                           : std::vector<std::string>{},
                                                       records};
    }
    return records;
}

std::vector<Member> loadMembersForView(const graph::InMemoryGraphStore& store,
                                       const MemberListOptions& options) {
    const std::vector<std::shared_ptr<const Member>> records =
        loadMemberRecordsForView(store, options);
    std::vector<Member> members;
    members.reserve(records.size());
    for (const auto& record : records) members.push_back(*record);
    return members;
}

namespace {

// A system with as many members or front events as this has its list's first walks done on a
// worker as it opens: on a long history they hold the window for a good part of a second.
constexpr size_t kFirstReadMembers = 2'000;
constexpr size_t kFirstReadEvents = 20'000;

// The first load's table of a large store, read on a worker from a snapshot of its records (none
// when a record could not be read: the load on the UI thread then fails with its error).
std::shared_ptr<MemberViewTable> readFirstTable(const graph::StoreRecords& records,
                                                const std::vector<uint32_t>& memberPositions,
                                                const std::vector<uint32_t>& eventPositions,
                                                uint64_t version,
                                                const MemberListOptions& options) {
    try {
        auto table = std::make_shared<MemberViewTable>();
        std::vector<const graph::GraphNode*> nodes;
        nodes.reserve(memberPositions.size());
        for (const uint32_t at : memberPositions) {
            const graph::GraphNode& node = records.node(at);
            // As forEachNodeOfType gives them: tombstones left out.
            if (!node.isTombstoned()) nodes.push_back(&node);
        }
        refreshMembers(nodes, options.importedAvatars, options.organizeByLegalName, *table);
        table->membersAvatars = options.importedAvatars;
        table->membersVersion = version;
        table->memberRecords = memberPositions.size();
        rankFallback(table->members, options.generated);
        if (!eventPositions.empty()) {
            std::vector<const graph::GraphNode*> events;
            events.reserve(eventPositions.size());
            for (const uint32_t at : eventPositions) {
                const graph::GraphNode& node = records.node(at);
                if (!node.isTombstoned()) events.push_back(&node);
            }
            refreshEvents(events, *table);
            table->eventsMark = fronts::FrontEventsMark{version, eventPositions.size()};
            // What the first switch after opening would make on the UI thread.
            table->eventPlaces.build(table->events);
            if (options.mode == DeckSortMode::LastFront) countAllLastFronts(*table);
        }
        return table;
    } catch (...) {
        return nullptr;
    }
}

using FirstRead = QFuture<std::shared_ptr<MemberViewTable>>;

// The first read running, kept beside its store: a second load of the store while it runs waits
// for it.
const char kFirstReadKey = 0;

// Gives a large store without a table yet the table of its first load, read on a worker; the
// load that follows on the UI thread then only brings it up to what was written meanwhile.
QCoro::Task<void> readFirstTableOffThread(systems::StoreRef store, MemberListOptions options) {
    if (store->sideValues().find(&kMemberViewTableKey) != nullptr) co_return;
    auto* future = static_cast<FirstRead*>(store->sideValues().find(&kFirstReadKey));
    if (future == nullptr) {
        std::vector<uint32_t> members = store->nodeIndicesOfType(graph::NodeType::Member);
        const bool withEvents = (options.mode == DeckSortMode::LastFront && !options.generated) ||
                                options.mode == DeckSortMode::LongestTime;
        std::vector<uint32_t> events;
        if (withEvents) events = store->nodeIndicesOfType(graph::NodeType::FrontEvent);
        if (members.size() < kFirstReadMembers && events.size() < kFirstReadEvents) co_return;
        auto read = std::make_shared<FirstRead>(QtConcurrent::run(
            [records = store->records(), members = std::move(members), events = std::move(events),
             version = store->version(), options = std::move(options)] {
                return readFirstTable(records, members, events, version, options);
            }));
        future = read.get();
        store->sideValues().put(&kFirstReadKey, std::move(read));
    }
    FirstRead waiting = *future;
    std::shared_ptr<MemberViewTable> table = co_await std::move(waiting);
    // The first to wake takes the table; whoever waited with it finds it there.
    if (store->sideValues().find(&kFirstReadKey) == nullptr) co_return;
    store->sideValues().erase(&kFirstReadKey);
    if (table && store->sideValues().find(&kMemberViewTableKey) == nullptr) {
        store->sideValues().put(&kMemberViewTableKey, std::move(table));
    }
}

}  // namespace

std::optional<std::vector<std::string>> parseCustomOrder(const Json& json) {
    if (!json.is_array()) return std::nullopt;
    std::vector<std::string> ids;
    ids.reserve(json.size());
    for (const Json& element : json) {
        if (!element.is_string()) return std::nullopt;
        ids.push_back(element.get<std::string>());
    }
    return ids;
}

QCoro::Task<SharedMembers> buildMembers(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    ref.watch(systems::registryVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    MemberListOptions options;
    options.mode = ref.watch(deckSortModeProvider);
    options.organizeByLegalName = ref.watch(organizeByLegalNameProvider);
    options.importedAvatars = ref.watch(systems::webImportedAvatarsProvider);
    // The custom order wakes the list only in the mode that reads it.
    if (options.mode == DeckSortMode::CustomOrder)
        options.customOrder = ref.watch(customOrderProvider);
    if (!store) co_return SharedMembers{};
    // A profile opened from the list finds its linked snapshots' atoms read by then.
    startDetached(prepareLinkedSnapshots(store), "linked-snapshots",
                  "reading the field atoms by member");
    if (const auto viewed = ref.read(systems::viewAddressProvider)) {
        const auto entry = ref.read(systems::systemRegistryProvider)->entryFor(viewed->address);
        options.generated = entry && isGeneratedKind(entry->kind);
    }
    options.nowMs = ref.read(systems::clockProvider)->nowMs();
    auto firstRead = readFirstTableOffThread(store, options);
    co_await std::move(firstRead);
    const std::shared_ptr<SpanRecorder> spans = ref.read(spanRecorderProvider);
    co_return SharedMembers(timeSpan(spans.get(), "loadMembersForView",
                                     [&] { return loadMemberRecordsForView(*store, options); }));
}

const state::AsyncProvider<SharedMembers> membersProvider{
    "membersProvider",
    buildMembers,
    {.dependencies =
         state::dependsOn({&systems::viewAddressProvider, &systems::viewStoreProvider})}};

const state::NotifierProvider<PreferenceNotifier<std::vector<std::string>>> customOrderProvider =
    tambrel::detail::preferenceProvider<std::vector<std::string>>("customOrderProvider", [] {
        auto definition = prefs::jsonDef<std::vector<std::string>>(
            "card_custom_order", {}, parseCustomOrder,
            [](const std::vector<std::string>& ids) { return Json(ids); });
        definition.scope = PreferenceScope::ScopedWithFallback;
        return definition;
    });

}  // namespace tambrel::members
