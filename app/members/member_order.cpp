#include "members/member_order.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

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

std::string lowerCasedKey(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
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

std::vector<Run> runsOf(std::string_view key) {
    std::vector<Run> runs;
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
    return runs;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Digit runs meet digit runs by value and everything else meets as text. A digit run against a
// text run is decided by the text's first character alone (below or above the digits), so the
// comparison stays a strict weak order whatever the lengths of the runs, as a sort requires.
int compareRuns(std::string_view aKey, const std::vector<Run>& a, std::string_view bKey,
                const std::vector<Run>& b) {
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

// Everything the order compares, computed once per member before sorting.
struct SortKeys {
    bool archived = false;
    bool live = false;
    std::optional<int64_t> lastStartUs;
    int64_t totalUs = 0;
    std::optional<size_t> customPosition;
    std::string key;
    std::vector<Run> runs;
    uint32_t hash = 0;
};

int compareFallback(const SortKeys& a, const SortKeys& b, bool generated) {
    if (generated && a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    const int c = compareRuns(a.key, a.runs, b.key, b.runs);
    if (c != 0) return c;
    if (a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
    return 0;
}

int compareMembers(const Member& ma, const SortKeys& a, const Member& mb, const SortKeys& b,
                   const MemberListOptions& options) {
    if (a.archived != b.archived) return a.archived ? 1 : -1;
    switch (options.mode) {
        case DeckSortMode::LastFront:
            if (options.generated) break;
            if (a.live != b.live) return a.live ? -1 : 1;
            if (a.lastStartUs && b.lastStartUs) {
                if (*a.lastStartUs != *b.lastStartUs) return *a.lastStartUs > *b.lastStartUs ? -1 : 1;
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
            if (ma.deckRank && mb.deckRank) {
                const int c = graph::compareText(*ma.deckRank, *mb.deckRank);
                if (c != 0) return c;
                return graph::compareText(ma.id, mb.id);
            }
            if (ma.deckRank.has_value() != mb.deckRank.has_value()) return ma.deckRank ? -1 : 1;
            if (a.customPosition && b.customPosition) {
                if (*a.customPosition != *b.customPosition)
                    return *a.customPosition < *b.customPosition ? -1 : 1;
            } else if (a.customPosition.has_value() != b.customPosition.has_value()) {
                return a.customPosition ? -1 : 1;
            }
            break;
    }
    return compareFallback(a, b, options.generated);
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
    return compareRuns(a, runsOf(a), b, runsOf(b));
}

std::vector<Member> loadMembersForView(const graph::InMemoryGraphStore& store,
                                       const MemberListOptions& options) {
    const std::vector<graph::GraphNode> nodes = store.nodesOfType(graph::NodeType::Member);
    std::vector<Member> members;
    members.reserve(nodes.size());
    for (const graph::GraphNode& node : nodes) {
        const auto avatar = options.importedAvatars.find(node.id);
        if (avatar == options.importedAvatars.end()) {
            members.push_back(graph::memberFromNode(node));
        } else {
            Json props = node.properties.json();
            props["avatarUrl"] = avatar->second;
            members.push_back(graph::memberFromNode(node.withData(std::move(props))));
        }
    }

    std::vector<SortKeys> keys(members.size());
    // Views into the members' ids: `members` is not resized from here on.
    std::unordered_map<std::string_view, size_t> indexOf;
    indexOf.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) indexOf.emplace(members[i].id, i);

    const bool readLastFront = options.mode == DeckSortMode::LastFront && !options.generated;
    const bool readTotals = options.mode == DeckSortMode::LongestTime;
    if (readLastFront || readTotals) {
        constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / 1000;
        const int64_t nowUs = std::clamp(options.nowMs, -kMaxMs, kMaxMs) * 1000;
        for (const graph::GraphNode& node : store.nodesOfType(graph::NodeType::FrontEvent)) {
            graph::FrontEvent event;
            try {
                event = graph::frontEventFromNode(node);
            } catch (const Error&) {
                // A damaged event says nothing about when its members fronted.
                continue;
            }
            const int64_t startUs = event.start.time_since_epoch().count();
            const int64_t endUs = event.end ? event.end->time_since_epoch().count() : nowUs;
            for (const std::string& id : event.memberIds) {
                const auto it = indexOf.find(id);
                if (it == indexOf.end()) continue;
                SortKeys& k = keys[it->second];
                if (readLastFront) {
                    if (event.isLive) k.live = true;
                    if (!k.lastStartUs || *k.lastStartUs < startUs) k.lastStartUs = startUs;
                } else {
                    k.totalUs = saturatingAdd(k.totalUs, saturatingSub(endUs, startUs));
                }
            }
        }
    }
    if (options.mode == DeckSortMode::CustomOrder) {
        // A repeated id keeps its last position.
        for (size_t pos = 0; pos < options.customOrder.size(); ++pos) {
            const auto it = indexOf.find(options.customOrder[pos]);
            if (it != indexOf.end()) keys[it->second].customPosition = pos;
        }
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        SortKeys& k = keys[i];
        k.archived = m.archived;
        const bool byDisplayName =
            !options.organizeByLegalName && m.displayName && !m.displayName->empty();
        k.key = lowerCasedKey(byDisplayName ? *m.displayName : m.name);
        k.runs = runsOf(k.key);
        k.hash = fnv1a32Utf16(m.id);
    }

    std::vector<uint32_t> order(members.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        return compareMembers(members[x], keys[x], members[y], keys[y], options) < 0;
    });
    std::vector<Member> sorted;
    sorted.reserve(members.size());
    for (const uint32_t i : order) sorted.push_back(std::move(members[i]));
    return sorted;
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
    if (options.mode == DeckSortMode::CustomOrder) options.customOrder = ref.watch(customOrderProvider);
    if (!store) co_return std::vector<Member>{};
    if (const auto viewed = ref.read(systems::viewAddressProvider)) {
        const auto entry = ref.read(systems::systemRegistryProvider)->entryFor(viewed->address);
        options.generated = entry && isGeneratedKind(entry->kind);
    }
    options.nowMs = ref.read(systems::clockProvider)->nowMs();
    co_return loadMembersForView(*store, options);
}

}  // namespace tambrel::members
