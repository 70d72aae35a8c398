#include "members/member_order.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "core/clock.h"
#include "core/errors.h"
#include "graph/front_event.h"
#include "graph/text_order.h"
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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One run of a sort key, as offsets into the key so that the runs survive moves of the key's
// owner. A digit run also notes where its value starts once leading zeros are skipped, so that
// runs of any length compare by value with no parsing.
struct Run {
    uint32_t begin;
    uint32_t end;
    uint32_t valueBegin;
    bool digits;
};

void appendRuns(std::string_view key, std::vector<Run>& runs) {
    size_t i = 0;
    while (i < key.size()) {
        const bool digits = isDigit(key[i]);
        size_t j = i;
        while (j < key.size() && isDigit(key[j]) == digits) ++j;
        size_t value = i;
        if (digits) {
            // "000" has the value 0: keep its last digit.
            while (value + 1 < j && key[value] == '0') ++value;
        }
        runs.push_back(Run{static_cast<uint32_t>(i), static_cast<uint32_t>(j),
                           static_cast<uint32_t>(value), digits});
        i = j;
    }
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Digit runs meet digit runs by value and everything else meets as text. A digit run against a
// text run is decided by the text's first character alone (below or above the digits), so the
// comparison stays a strict weak order whatever the lengths of the runs, as a sort requires.
int compareRuns(std::string_view aKey, std::span<const Run> a, std::string_view bKey,
                std::span<const Run> b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const Run& x = a[i];
        const Run& y = b[i];
        int c;
        if (x.digits && y.digits) {
            const size_t xl = x.end - x.valueBegin;
            const size_t yl = y.end - y.valueBegin;
            if (xl != yl) return xl < yl ? -1 : 1;
            c = sign(std::memcmp(aKey.data() + x.valueBegin, bKey.data() + y.valueBegin, xl));
        } else {
            c = graph::compareText(aKey.substr(x.begin, x.end - x.begin),
                                   bKey.substr(y.begin, y.end - y.begin));
        }
        if (c != 0) return c;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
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

// Everything the order compares, computed once per member before sorting. The sort key and its
// runs live in pools shared by all members (one allocation each instead of two per member).
struct SortKeys {
    bool archived = false;
    bool live = false;
    std::optional<int64_t> lastStartUs;
    int64_t totalUs = 0;
    std::optional<size_t> customPosition;
    const std::string* deckRank = nullptr;
    std::string_view id;
    std::string_view key;
    uint32_t runsBegin = 0;
    uint32_t runsCount = 0;
    uint32_t hash = 0;
};

int compareFallback(const SortKeys& a, const SortKeys& b, const Run* runs, bool generated) {
    if (generated && a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    const int c = compareRuns(a.key, std::span(runs + a.runsBegin, a.runsCount), b.key,
                              std::span(runs + b.runsBegin, b.runsCount));
    if (c != 0) return c;
    if (a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    return 0;
}

int compareMembers(const SortKeys& a, const SortKeys& b, const Run* runs,
                   const MemberListOptions& options) {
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
    return compareFallback(a, b, runs, options.generated);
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

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t index = 0;  // member index + 1; 0 while empty
    };

    [[nodiscard]] std::string_view idAt(size_t i) const {
        return std::string_view(m_ids).substr(m_begin[i], m_begin[i + 1] - m_begin[i]);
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

// Puts members[order[k]] at position k for every k, moving each member once.
void permute(std::vector<Member>& members, const std::vector<uint32_t>& order) {
    std::vector<bool> placed(members.size(), false);
    for (size_t start = 0; start < members.size(); ++start) {
        if (placed[start] || order[start] == start) continue;
        Member held = std::move(members[start]);
        size_t at = start;
        while (order[at] != start) {
            members[at] = std::move(members[order[at]]);
            placed[at] = true;
            at = order[at];
        }
        members[at] = std::move(held);
        placed[at] = true;
    }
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

int naturalKeyCompare(std::string_view a, std::string_view b) {
    std::vector<Run> aRuns;
    std::vector<Run> bRuns;
    appendRuns(a, aRuns);
    appendRuns(b, bRuns);
    return compareRuns(a, aRuns, b, bRuns);
}

std::vector<Member> loadMembersForView(const graph::InMemoryGraphStore& store,
                                       const MemberListOptions& options) {
    std::vector<const graph::GraphNode*> nodes;
    store.forEachNodeOfType(graph::NodeType::Member,
                            [&nodes](const graph::GraphNode& node) { nodes.push_back(&node); });
    std::vector<Member> members;
    members.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        prefetchAhead(nodes, i);
        const graph::GraphNode* node = nodes[i];
        const auto avatar = options.importedAvatars.find(node->id);
        if (avatar == options.importedAvatars.end()) {
            members.push_back(graph::memberFromNode(*node));
        } else {
            Json props = node->properties.json();
            props["avatarUrl"] = avatar->second;
            members.push_back(graph::memberFromNode(node->withData(std::move(props))));
        }
    }

    // `members` is not resized from here on: the keys hold views into its texts.
    std::vector<SortKeys> keys(members.size());
    std::string keyPool;
    std::vector<Run> runPool;
    std::vector<size_t> keyBegin(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        SortKeys& k = keys[i];
        k.archived = m.archived;
        k.id = m.id;
        if (m.deckRank) k.deckRank = &*m.deckRank;
        const bool byDisplayName =
            !options.organizeByLegalName && m.displayName && !m.displayName->empty();
        keyBegin[i] = keyPool.size();
        appendLowerCased(byDisplayName ? *m.displayName : m.name, keyPool);
        k.hash = fnv1a32Utf16(m.id);
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const size_t end = i + 1 < members.size() ? keyBegin[i + 1] : keyPool.size();
        SortKeys& k = keys[i];
        k.key = std::string_view(keyPool).substr(keyBegin[i], end - keyBegin[i]);
        k.runsBegin = static_cast<uint32_t>(runPool.size());
        appendRuns(k.key, runPool);
        k.runsCount = static_cast<uint32_t>(runPool.size() - k.runsBegin);
    }

    const IdIndex indexOf(keys);
    const bool readLastFront = options.mode == DeckSortMode::LastFront && !options.generated;
    const bool readTotals = options.mode == DeckSortMode::LongestTime;
    if (readLastFront || readTotals) {
        constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / 1000;
        const int64_t nowUs = std::clamp(options.nowMs, -kMaxMs, kMaxMs) * 1000;
        std::vector<const graph::GraphNode*> events;
        store.forEachNodeOfType(
            graph::NodeType::FrontEvent,
            [&events](const graph::GraphNode& node) { events.push_back(&node); });
        for (size_t i = 0; i < events.size(); ++i) {
            prefetchAhead(events, i);
            graph::FrontEventSpan event;
            try {
                event = graph::frontEventSpanFromNode(*events[i]);
            } catch (const Error&) {
                // A damaged event says nothing about when its members fronted.
                continue;
            }
            const int64_t startUs = event.start.time_since_epoch().count();
            const int64_t endUs = event.end ? event.end->time_since_epoch().count() : nowUs;
            event.forEachMemberId([&](std::string_view id) {
                const size_t at = indexOf.find(id);
                if (at == IdIndex::kNone) return;
                SortKeys& k = keys[at];
                if (readLastFront) {
                    if (event.isLive) k.live = true;
                    if (!k.lastStartUs || *k.lastStartUs < startUs) k.lastStartUs = startUs;
                } else {
                    k.totalUs = saturatingAdd(k.totalUs, saturatingSub(endUs, startUs));
                }
            });
        }
    }
    if (options.mode == DeckSortMode::CustomOrder) {
        // A repeated id keeps its last position.
        for (size_t pos = 0; pos < options.customOrder.size(); ++pos) {
            const size_t at = indexOf.find(options.customOrder[pos]);
            if (at != IdIndex::kNone) keys[at].customPosition = pos;
        }
    }

    std::vector<uint32_t> order(members.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const Run* runs = runPool.data();
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        return compareMembers(keys[x], keys[y], runs, options) < 0;
    });
    permute(members, order);
    return members;
}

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

QCoro::Task<std::vector<Member>> buildMembers(state::Ref ref) {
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
    if (!store) co_return std::vector<Member>{};
    if (const auto viewed = ref.read(systems::viewAddressProvider)) {
        const auto entry = ref.read(systems::systemRegistryProvider)->entryFor(viewed->address);
        options.generated = entry && isGeneratedKind(entry->kind);
    }
    options.nowMs = ref.read(systems::clockProvider)->nowMs();
    co_return loadMembersForView(*store, options);
}

}  // namespace tambrel::members
