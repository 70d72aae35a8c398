#include "fronts/front_derivation.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/async/serial_queue.h"
#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "graph/drop_store_table.h"
#include "graph/graph_errors.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "graph/store_records.h"
#include "persistence/store_tables.h"
#include "persistence/yield_budget.h"

namespace tambrel::fronts {

using graph::AtomKind;
using graph::EdgeType;
using graph::GraphEdge;
using graph::NodeType;

namespace {

constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint32_t kSeedA = 2166136261u;
constexpr uint32_t kSeedB = 84696351u;

uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// FNV-style step over the UTF-16 code units of a UTF-8 text, with one more multiplication at
// the end as if a zero unit followed.
uint32_t textStep(std::string_view text, uint32_t h) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (unsigned char c : text) h = (h ^ c) * kFnvPrime;
    } else {
        const QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        for (QChar c : units) h = (h ^ c.unicode()) * kFnvPrime;
    }
    return h * kFnvPrime;
}

std::string hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return std::string(buf, 8);
}

int64_t clampTime(int64_t v) {
    return std::clamp<int64_t>(v, -graph::kMaxEventTimeMs, graph::kMaxEventTimeMs);
}

// ---- Working form of an event: epoch milliseconds instead of instants ----------------------

struct Ev {
    std::string id;
    std::vector<std::string> members;
    int64_t start = 0;
    std::optional<int64_t> end;
    bool live = false;
    std::optional<std::string> customStatus;
    std::optional<std::string> customFrontId;
    std::vector<std::string> sourceAtomIds;
};

std::optional<std::string> nonEmptyTextAt(const Json& payload, std::string_view key) {
    auto t = graph::textAt(payload, key);
    if (!t || t->empty()) return std::nullopt;
    return std::string(*t);
}

std::vector<std::string> textList(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const Json& v : value) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

// Own atoms are written by this app only: a value of another type than listed is damage, and
// fails the derivation rather than being guessed at.
std::vector<std::string> strictTextList(const Json& payload, std::string_view key) {
    const Json& v = graph::valueOrNull(payload, key);
    std::vector<std::string> out;
    if (v.is_null()) return out;
    if (!v.is_array()) graph::throwWrongType(key, v, "list");
    for (const Json& e : v) {
        if (!e.is_string()) graph::throwWrongType(key, e, "text");
        out.push_back(e.get<std::string>());
    }
    return out;
}
std::optional<int64_t> strictInt(const Json& payload, std::string_view key) {
    const Json& v = graph::valueOrNull(payload, key);
    if (v.is_null()) return std::nullopt;
    if (!graph::isInteger(v)) graph::throwWrongType(key, v, "integer");
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) {
        return graph::kMaxEventTimeMs;
    }
    return clampTime(v.get<int64_t>());
}
std::optional<std::string> strictText(const Json& payload, std::string_view key) {
    const Json& v = graph::valueOrNull(payload, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) graph::throwWrongType(key, v, "text");
    return v.get<std::string>();
}
std::optional<bool> strictBool(const Json& payload, std::string_view key) {
    const Json& v = graph::valueOrNull(payload, key);
    if (v.is_null()) return std::nullopt;
    if (!v.is_boolean()) graph::throwWrongType(key, v, "boolean");
    return v.get<bool>();
}

// ---- Per source ------------------------------------------------------------------------------

std::vector<Ev> derivePk(std::vector<const SwitchAtom*> atoms) {
    std::stable_sort(atoms.begin(), atoms.end(), [](const SwitchAtom* a, const SwitchAtom* b) {
        return a->sourceRev < b->sourceRev;
    });
    std::vector<Ev> out;
    for (size_t i = 0; i < atoms.size(); ++i) {
        const SwitchAtom& a = *atoms[i];
        const Json* list = graph::findKey(a.payload, "memberIds");
        if (!list || !list->is_array()) list = graph::findKey(a.payload, "members");
        std::vector<std::string> members = list ? textList(*list) : std::vector<std::string>{};
        if (members.empty()) continue;
        const int64_t start = clampTime(a.sourceRev);
        const std::optional<int64_t> endTime = timeValue(a.payload, "endTime");
        std::optional<int64_t> end;
        bool live = false;
        if (i + 1 < atoms.size()) {
            end = clampTime(atoms[i + 1]->sourceRev);
            if (endTime && *endTime < *end) end = endTime;
        } else if (endTime) {
            end = endTime;
        } else {
            live = true;
        }
        if (end && start >= *end) continue;
        Ev ev;
        ev.id = "fe_pk_" + a.sourceId;
        ev.members = std::move(members);
        ev.start = start;
        ev.end = end;
        ev.live = live;
        ev.sourceAtomIds = {a.id};
        out.push_back(std::move(ev));
    }
    return out;
}

std::vector<Ev> deriveSp(std::vector<const SwitchAtom*> rows) {
    struct Row {
        const SwitchAtom* atom;
        int64_t start;
        std::optional<int64_t> end;
        bool live;
    };
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const SwitchAtom* a : rows) {
        std::optional<int64_t> end = timeValue(a->payload, "endTime");
        if (end && *end < 1) end.reset();
        const Json& live = graph::valueOrNull(a->payload, "live");
        sorted.push_back({a, atomStartTime(*a), end, live.is_boolean() && live.get<bool>()});
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Row& a, const Row& b) { return a.start < b.start; });
    std::vector<std::vector<const Row*>> clusters;
    bool clusterHasLive = false;
    for (const Row& r : sorted) {
        const bool joins =
            !clusters.empty() && (r.start <= clusters.back().back()->start + kJoinWindowMs ||
                                  (r.live && clusterHasLive));
        if (!joins) {
            clusters.emplace_back();
            clusterHasLive = false;
        }
        clusters.back().push_back(&r);
        clusterHasLive = clusterHasLive || r.live;
    }
    std::vector<Ev> out;
    for (size_t c = 0; c < clusters.size(); ++c) {
        const auto& cluster = clusters[c];
        Ev ev;
        std::unordered_set<std::string> seen;
        for (const Row* r : cluster) {
            std::optional<std::string> member = nonEmptyTextAt(r->atom->payload, "member");
            if (!graph::textAt(r->atom->payload, "member")) {
                member = nonEmptyTextAt(r->atom->payload, "uid");
            }
            if (member && seen.insert(*member).second) ev.members.push_back(*member);
            ev.sourceAtomIds.push_back(r->atom->id);
        }
        std::reverse(ev.members.begin(), ev.members.end());
        ev.start = cluster.front()->start;
        bool live = false;
        std::optional<int64_t> end;
        for (const Row* r : cluster) {
            ev.start = std::min(ev.start, r->start);
            live = live || r->live;
            if (r->end) end = end ? std::max(*end, *r->end) : *r->end;
        }
        if (live) end.reset();
        ev.end = end;
        ev.live = live || (c + 1 == clusters.size() && !end);
        ev.customStatus = nonEmptyTextAt(cluster.front()->atom->payload, "customStatus");
        ev.id = "fe_" + cluster.front()->atom->sourceId;
        out.push_back(std::move(ev));
    }
    return out;
}

std::vector<Ev> deriveOwn(const std::vector<const SwitchAtom*>& atoms) {
    std::vector<Ev> out;
    out.reserve(atoms.size());
    for (const SwitchAtom* a : atoms) {
        const Json& p = a->payload;
        Ev ev;
        ev.members = strictTextList(p, "memberIds");
        ev.customFrontId = strictText(p, "customFrontId");
        if (ev.customFrontId && !ev.customFrontId->empty() &&
            std::find(ev.members.begin(), ev.members.end(), *ev.customFrontId) ==
                ev.members.end()) {
            ev.members.insert(ev.members.begin(), *ev.customFrontId);
        }
        ev.start = strictInt(p, "startTime").value_or(clampTime(a->sourceRev));
        ev.end = strictInt(p, "endTime");
        if (ev.end && ev.start >= *ev.end) continue;
        ev.live = strictBool(p, "isLive").value_or(false);
        ev.customStatus = strictText(p, "customStatus");
        ev.id = "fe_tb_" + a->sourceId;
        ev.sourceAtomIds = {a->id};
        out.push_back(std::move(ev));
    }
    return out;
}

std::vector<Ev> deriveAmpersand(const std::vector<const SwitchAtom*>& atoms) {
    struct Entry {
        const SwitchAtom* atom;
        int64_t start;
        std::optional<int64_t> end;
        bool main;
    };
    std::vector<Entry> sorted;
    sorted.reserve(atoms.size());
    for (const SwitchAtom* a : atoms) {
        const Json& main = graph::valueOrNull(a->payload, "isMainFronter");
        sorted.push_back({a, atomStartTime(*a), timeValue(a->payload, "endTime"),
                          main.is_boolean() && main.get<bool>()});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.atom->sourceId < b.atom->sourceId;
    });
    std::vector<std::vector<const Entry*>> clusters;
    bool hasEnd = false;
    int64_t latestEnd = 0;
    bool hasOpen = false;
    for (const Entry& e : sorted) {
        bool joins = false;
        if (!clusters.empty()) {
            const Entry* prev = clusters.back().back();
            joins = e.start <= prev->start + kJoinWindowMs || (hasEnd && e.start < latestEnd) ||
                    (!e.end && hasOpen);
        }
        if (!joins) {
            clusters.emplace_back();
            hasEnd = false;
            hasOpen = false;
        }
        clusters.back().push_back(&e);
        if (e.end) {
            latestEnd = hasEnd ? std::max(latestEnd, *e.end) : *e.end;
            hasEnd = true;
        }
        hasOpen = hasOpen || !e.end;
    }
    std::vector<Ev> out;
    for (const auto& cluster : clusters) {
        std::vector<const Entry*> byMain = cluster;
        std::stable_sort(byMain.begin(), byMain.end(), [](const Entry* a, const Entry* b) {
            if (a->main != b->main) return a->main;
            return a->start < b->start;
        });
        Ev ev;
        std::unordered_set<std::string> seen;
        for (const Entry* e : byMain) {
            auto member = nonEmptyTextAt(e->atom->payload, "member");
            if (member && seen.insert(*member).second) ev.members.push_back(*member);
        }
        if (ev.members.empty()) continue;
        ev.start = cluster.front()->start;
        bool live = false;
        std::optional<int64_t> end;
        for (const Entry* e : cluster) {
            ev.start = std::min(ev.start, e->start);
            if (!e->end) live = true;
            if (e->end) end = end ? std::max(*end, *e->end) : *e->end;
            ev.sourceAtomIds.push_back(e->atom->id);
        }
        ev.live = live;
        ev.end = live ? std::nullopt : end;
        ev.customStatus = nonEmptyTextAt(byMain.front()->atom->payload, "customStatus");
        ev.id = "fe_amp_" + cluster.front()->atom->sourceId;
        out.push_back(std::move(ev));
    }
    return out;
}

// ---- Across sources --------------------------------------------------------------------------

bool hasRepeats(const std::vector<std::string>& ids) {
    // Most events have one or two members: no set for those.
    if (ids.size() < 2) return false;
    if (ids.size() == 2) return ids[0] == ids[1];
    std::unordered_set<std::string_view> seen;
    for (const auto& id : ids) {
        if (!seen.insert(id).second) return true;
    }
    return false;
}

bool sameSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() == 1 && b.size() == 1) return a[0] == b[0];
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    const std::set<std::string_view> sa(a.begin(), a.end());
    const std::set<std::string_view> sb(b.begin(), b.end());
    return sa == sb;
}

bool hasOwnAtom(const Ev& ev) {
    return std::any_of(ev.sourceAtomIds.begin(), ev.sourceAtomIds.end(),
                       [](const std::string& id) { return id.rfind("tb_atom_", 0) == 0; });
}

// Orders the events by start, keeping the order of events that start together. The starts are
// sorted with their places (an event is large: a long history sorted in place would move each
// one many times over), then every event is moved once, to its place.
void sortByStart(std::vector<Ev>& events) {
    const auto earlier = [](const Ev& a, const Ev& b) { return a.start < b.start; };
    if (std::is_sorted(events.begin(), events.end(), earlier)) return;
    std::vector<std::pair<int64_t, uint32_t>> order(events.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = {events[i].start, i};
    // The place breaks ties: as stable as a stable sort.
    std::sort(order.begin(), order.end());
    std::vector<Ev> sorted;
    sorted.reserve(events.size());
    for (const auto& [start, at] : order) sorted.push_back(std::move(events[at]));
    events = std::move(sorted);
}

std::vector<Ev> mergeCrossSource(std::vector<Ev> events) {
    if (events.size() < 2) return events;
    sortByStart(events);
    std::vector<Ev> kept;
    kept.reserve(events.size());
    for (Ev& ev : events) {
        Ev* match = nullptr;
        for (size_t i = kept.size(); i-- > 0;) {
            Ev& k = kept[i];
            if (k.start < ev.start - kCrossSourceWindowMs) break;
            if (k.customFrontId == ev.customFrontId && !hasRepeats(k.members) &&
                sameSet(k.members, ev.members)) {
                match = &k;
                break;
            }
        }
        if (!match) {
            kept.push_back(std::move(ev));
            continue;
        }
        Ev& k = *match;
        if (!hasOwnAtom(k) && hasOwnAtom(ev)) k.members = ev.members;
        k.start = std::min(k.start, ev.start);
        k.live = k.live || ev.live;
        if (k.live) {
            k.end.reset();
        } else if (k.end && ev.end) {
            k.end = std::max(*k.end, *ev.end);
        } else if (ev.end) {
            k.end = ev.end;
        }
        if (!k.customStatus) k.customStatus = ev.customStatus;
        if (!k.customFrontId) k.customFrontId = ev.customFrontId;
        k.sourceAtomIds.insert(k.sourceAtomIds.end(), ev.sourceAtomIds.begin(),
                               ev.sourceAtomIds.end());
    }
    return kept;
}

// What a coalesced event leaves for a later derivation that starts after it: the end its run
// would join a later event by (none while one of its events was open) and whether it was live
// before the earlier live events were closed.
struct JoinInfo {
    std::optional<int64_t> runEnd;
    bool liveBeforeClosing = false;

    bool operator==(const JoinInfo&) const = default;
};

std::vector<Ev> coalesce(std::vector<Ev> events, std::vector<JoinInfo>* joins) {
    if (events.size() < 2) {
        if (joins) {
            for (const Ev& ev : events) joins->push_back({ev.end, ev.live});
        }
        return events;
    }
    // A run's members (as a set) and custom front are its first event's; its members and atoms
    // are gathered only once a second event joins it.
    struct Run {
        Ev first;
        size_t count = 0;
        std::vector<std::string> members;
        std::optional<int64_t> end;
        bool live = false;
        std::optional<std::string> customStatus;
        std::vector<std::string> sourceAtomIds;
    };
    const auto customFrontOf = [](const Ev& ev) -> std::string_view {
        return ev.customFrontId ? std::string_view(*ev.customFrontId) : std::string_view();
    };
    std::vector<Ev> out;
    out.reserve(events.size());
    std::optional<Run> run;
    auto close = [&]() {
        if (!run) return;
        if (joins) joins->push_back({run->end, run->live});
        if (run->count == 1) {
            out.push_back(std::move(run->first));
        } else {
            Ev ev;
            ev.id = std::move(run->first.id);
            ev.start = run->first.start;
            ev.customFrontId = std::move(run->first.customFrontId);
            ev.members = std::move(run->members);
            ev.live = run->live;
            ev.end = run->live ? std::nullopt : run->end;
            ev.customStatus = std::move(run->customStatus);
            ev.sourceAtomIds = std::move(run->sourceAtomIds);
            out.push_back(std::move(ev));
        }
        run.reset();
    };
    for (Ev& ev : events) {
        if (run && customFrontOf(run->first) == customFrontOf(ev) &&
            sameSet(run->first.members, ev.members) &&
            !(run->customStatus && ev.customStatus && *run->customStatus != *ev.customStatus) &&
            (!run->end || ev.start <= *run->end + kJoinWindowMs)) {
            if (run->count == 1) run->sourceAtomIds = run->first.sourceAtomIds;
            run->count += 1;
            run->members = ev.members;
            run->end = (!run->end || !ev.end)
                           ? std::nullopt
                           : std::optional<int64_t>(std::max(*run->end, *ev.end));
            run->live = run->live || ev.live;
            if (!run->customStatus) run->customStatus = ev.customStatus;
            run->sourceAtomIds.insert(run->sourceAtomIds.end(), ev.sourceAtomIds.begin(),
                                      ev.sourceAtomIds.end());
            continue;
        }
        close();
        run.emplace();
        run->count = 1;
        run->end = ev.end;
        run->live = ev.live;
        run->customStatus = ev.customStatus;
        run->first = std::move(ev);
    }
    close();
    return out;
}

void closeEarlierLive(std::vector<Ev>& events) {
    size_t last = events.size();
    for (size_t i = events.size(); i-- > 0;) {
        if (events[i].live) {
            last = i;
            break;
        }
    }
    if (last == events.size()) return;
    for (size_t i = 0; i < last; ++i) {
        Ev& ev = events[i];
        if (!ev.live) continue;
        ev.live = false;
        if (!ev.end) ev.end = events[i + 1].start;
    }
}

FrontEvent toFrontEvent(Ev ev) {
    FrontEvent out;
    out.id = std::move(ev.id);
    out.memberIds = std::move(ev.members);
    out.start = graph::instantFromEpochMs(ev.start);
    if (ev.end) out.end = graph::instantFromEpochMs(*ev.end);
    out.isLive = ev.live;
    out.customStatus = std::move(ev.customStatus);
    out.customFrontId = std::move(ev.customFrontId);
    out.sourceAtomIds = std::move(ev.sourceAtomIds);
    return out;
}

// ---- Per-store tables ------------------------------------------------------------------------

const drop::StoreTable<std::shared_ptr<SerialQueue>> kDerivationQueues("front event derivations");
const drop::StoreTable<std::shared_ptr<SharedResult<bool>>> kQueuedChecks(
    "queued front event staleness checks");

const drop::StoreTable<std::shared_ptr<SerialQueue>>& derivationQueues() {
    return kDerivationQueues;
}

const drop::StoreTable<std::shared_ptr<SharedResult<bool>>>& queuedChecks() {
    return kQueuedChecks;
}

std::string timeEdgeId(const std::string& eventId, const std::string& previousId) {
    return "edge_time_" + eventId + "_" + previousId;
}

// Above this many atoms the pure derivation moves to a worker thread.
constexpr size_t kWorkerThreshold = 2000;

}  // namespace

// ---- Public ----------------------------------------------------------------------------------

bool isSwitchAtomNodeType(NodeType type) {
    return type == NodeType::PkSwitchAtom || type == NodeType::SpFrontAtom ||
           type == NodeType::TambrelSwitchAtom || type == NodeType::AmpersandSwitchAtom;
}

uint32_t switchAtomHash(const GraphNode& node, uint32_t seed) {
    const uint32_t e = textStep(node.id, textStep(graph::nodeTypeName(node.type), seed));
    uint32_t result = fmix32(e);
    if (node.isTombstoned()) result += fmix32(textStep(graph::kTombstoneKey, e));
    const Json& props = node.properties.json();
    for (auto it = props.begin(); it != props.end(); ++it) {
        const std::string& key = it.key();
        if (key.rfind(graph::kStampPrefix, 0) != 0 || !it->is_string()) continue;
        result += fmix32(textStep(it->get_ref<const std::string&>(), textStep(key, e)));
    }
    return result;
}

namespace {

// The running sums of the fingerprint; the order records are added in does not matter.
struct FingerprintSums {
    uint64_t count = 0;
    uint32_t a = 0;
    uint32_t b = 0;

    void add(const GraphNode& node) {
        ++count;
        a += switchAtomHash(node, kSeedA);
        b += switchAtomHash(node, kSeedB);
    }
    [[nodiscard]] std::string text() const {
        return "1." + std::to_string(count) + "." + hex8(a) + hex8(b);
    }
};

}  // namespace

std::optional<std::string> frontEventsDerivedFrom(const InMemoryGraphStore& store) {
    if (const std::string* v = persistence::frontEventsDerivedFrom().find(store)) return *v;
    return std::nullopt;
}

void setFrontEventsDerivedFrom(const StoreRef& store, std::string fingerprint) {
    persistence::frontEventsDerivedFrom().set(store, std::move(fingerprint));
}

std::optional<int64_t> timeValue(const Json& payload, std::string_view key) {
    const Json* v = graph::findKey(payload, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        return u > uint64_t(graph::kMaxEventTimeMs) ? graph::kMaxEventTimeMs : int64_t(u);
    }
    if (v->is_number_integer()) return clampTime(v->get<int64_t>());
    if (v->is_number_float()) {
        const double d = std::trunc(v->get<double>());
        if (std::isnan(d)) return std::nullopt;
        if (d >= double(graph::kMaxEventTimeMs)) return graph::kMaxEventTimeMs;
        if (d <= -double(graph::kMaxEventTimeMs)) return -graph::kMaxEventTimeMs;
        return int64_t(d);
    }
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        if (s.empty()) return std::nullopt;
        size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
        if (i == s.size()) return std::nullopt;
        for (size_t j = i; j < s.size(); ++j) {
            if (s[j] < '0' || s[j] > '9') return std::nullopt;
        }
        try {
            return clampTime(std::stoll(s));
        } catch (const std::out_of_range&) {
            return s[0] == '-' ? -graph::kMaxEventTimeMs : graph::kMaxEventTimeMs;
        }
    }
    return std::nullopt;
}

int64_t atomStartTime(const SwitchAtom& atom) {
    return timeValue(atom.payload, "startTime").value_or(clampTime(atom.sourceRev));
}

namespace {

std::vector<FrontEvent> deriveFrontEventsOf(const std::vector<const SwitchAtom*>& atoms,
                                            std::vector<JoinInfo>* joins = nullptr) {
    std::vector<const SwitchAtom*> pk, sp, own, amp;
    for (const SwitchAtom* atom : atoms) {
        const SwitchAtom& a = *atom;
        if (a.supersededBy) continue;
        switch (a.kind) {
            case AtomKind::PkSwitch:
                pk.push_back(&a);
                break;
            case AtomKind::SpFront:
                sp.push_back(&a);
                break;
            case AtomKind::TambrelSwitch:
                own.push_back(&a);
                break;
            case AtomKind::AmpersandFront:
                amp.push_back(&a);
                break;
        }
    }
    std::vector<Ev> events = derivePk(std::move(pk));
    events.reserve(events.size() + sp.size() + own.size() + amp.size());
    for (auto* part : {&sp, &own, &amp}) {
        std::vector<Ev> more = part == &sp    ? deriveSp(*part)
                               : part == &own ? deriveOwn(*part)
                                              : deriveAmpersand(*part);
        events.insert(events.end(), std::make_move_iterator(more.begin()),
                      std::make_move_iterator(more.end()));
    }
    events = mergeCrossSource(std::move(events));
    sortByStart(events);
    events = coalesce(std::move(events), joins);
    closeEarlierLive(events);
    std::vector<FrontEvent> out;
    out.reserve(events.size());
    for (Ev& ev : events) out.push_back(toFrontEvent(std::move(ev)));
    return out;
}

}  // namespace

std::vector<FrontEvent> deriveFrontEvents(const std::vector<SwitchAtom>& atoms) {
    std::vector<const SwitchAtom*> pointers;
    pointers.reserve(atoms.size());
    for (const SwitchAtom& a : atoms) pointers.push_back(&a);
    return deriveFrontEventsOf(pointers);
}

std::vector<GraphNode> gatherSwitchAtomNodes(const InMemoryGraphStore& store) {
    std::vector<GraphNode> out;
    for (NodeType type : kSwitchAtomKinds) {
        std::vector<GraphNode> nodes = store.nodesOfType(type);
        out.insert(out.end(), std::make_move_iterator(nodes.begin()),
                   std::make_move_iterator(nodes.end()));
    }
    return out;
}

namespace {

// The backfill over records held elsewhere (a store's snapshot), read in place.
std::vector<SwitchAtom> planOwnAtomBackfillOf(
    const std::vector<const GraphNode*>& frontEventRecords, std::unordered_set<std::string>& known,
    const std::function<bool(const std::string&)>& deleted, int64_t nowMs,
    const std::string& deviceId) {
    std::vector<SwitchAtom> planned;
    for (const GraphNode* record : frontEventRecords) {
        const GraphNode& fe = *record;
        if (fe.type != NodeType::FrontEvent || fe.isTombstoned()) continue;
        const Json& p = fe.properties.json();
        std::string base = fe.id;
        if (base.rfind("tb_atom_", 0) == 0) base = base.substr(8);
        const std::string atomId = "tb_atom_" + base;
        const std::vector<std::string> sources = textList(graph::valueOrNull(p, "sourceAtomIds"));
        if (known.count(atomId) ||
            std::any_of(sources.begin(), sources.end(),
                        [&](const std::string& s) { return known.count(s) > 0; })) {
            continue;
        }
        if (deleted(atomId) || std::any_of(sources.begin(), sources.end(), deleted)) continue;
        const std::optional<int64_t> start = graph::intAt(p, "startTime");
        if (!start) continue;
        const std::vector<std::string> memberIds = textList(graph::valueOrNull(p, "memberIds"));
        auto customFrontId = graph::textAt(p, "customFrontId");
        if (memberIds.empty() && !customFrontId) continue;
        Json payload = Json::object();
        payload["memberIds"] = memberIds;
        payload["startTime"] = *start;
        const std::optional<int64_t> end = graph::intAt(p, "endTime");
        if (end) payload["endTime"] = *end;
        const Json& live = graph::valueOrNull(p, "isLive");
        payload["isLive"] = live.is_boolean() && live.get<bool>() && !end;
        if (auto status = nonEmptyTextAt(p, "customStatus")) payload["customStatus"] = *status;
        if (customFrontId) payload["customFrontId"] = std::string(*customFrontId);
        payload["lastPushedSourceRev"] = *start;
        SwitchAtom atom;
        atom.id = atomId;
        atom.kind = AtomKind::TambrelSwitch;
        atom.provenance = graph::AtomProvenance::LegacyImport;
        atom.sourceId = base;
        atom.observedAt = nowMs;
        atom.sourceRev = *start;
        atom.payload = std::move(payload);
        atom.deviceId = deviceId;
        known.insert(atomId);
        planned.push_back(std::move(atom));
    }
    return planned;
}

}  // namespace

std::vector<SwitchAtom> planOwnAtomBackfill(const std::vector<GraphNode>& frontEventRecords,
                                            std::unordered_set<std::string>& known,
                                            const std::function<bool(const std::string&)>& deleted,
                                            int64_t nowMs, const std::string& deviceId) {
    std::vector<const GraphNode*> records;
    records.reserve(frontEventRecords.size());
    for (const GraphNode& fe : frontEventRecords) records.push_back(&fe);
    return planOwnAtomBackfillOf(records, known, deleted, nowMs, deviceId);
}

std::vector<GraphNode> backfillOwnSwitchAtoms(InMemoryGraphStore& store,
                                              const std::vector<GraphNode>& atomNodes,
                                              int64_t nowMs, const std::string& deviceId) {
    std::unordered_set<std::string> known;
    known.reserve(atomNodes.size());
    for (const GraphNode& n : atomNodes) known.insert(n.id);
    const auto deleted = [&](const std::string& id) { return store.isNodeTombstoned(id); };
    std::vector<GraphNode> created;
    for (const SwitchAtom& atom : planOwnAtomBackfill(store.nodesOfType(NodeType::FrontEvent),
                                                      known, deleted, nowMs, deviceId)) {
        GraphNode node = atom.toNode();
        store.upsertNode(node);
        created.push_back(std::move(node));
    }
    return created;
}

namespace {

// Writes the events from `from` on; returns how far it got when `budget` ran out (or the end).
struct DerivedWriter {
    InMemoryGraphStore& store;
    const std::vector<FrontEvent>& events;
    size_t next = 0;

    void removeStale() {
        std::unordered_set<std::string_view> ids;
        ids.reserve(events.size());
        for (const FrontEvent& ev : events) ids.insert(ev.id);
        std::vector<std::string> stale;
        for (const std::string& id : store.nodeIdsOfType(NodeType::FrontEvent)) {
            if (!ids.count(id) && !store.isNodeTombstoned(id) && store.findNode(id)) {
                stale.push_back(id);
            }
        }
        for (const std::string& id : stale) store.deleteNode(id);
    }

    void writeOne(size_t i) {
        const FrontEvent& ev = events[i];
        const std::string* previous = i > 0 ? &events[i - 1].id : nullptr;
        // The edges the event no longer has (a fresh event has none to look at).
        const std::vector<GraphEdge> existing = store.liveEdgesFrom(ev.id);
        if (!existing.empty()) {
            std::unordered_set<std::string> expected;
            for (const std::string& m : ev.memberIds) {
                expected.insert(graph::frontedByEdgeId(ev.id, m));
            }
            if (previous) expected.insert(timeEdgeId(ev.id, *previous));
            for (const GraphEdge& e : existing) {
                if ((e.type == EdgeType::FrontedBy || e.type == EdgeType::OccurredAfter) &&
                    !expected.count(e.id)) {
                    store.deleteEdge(e.id);
                }
            }
        }
        store.upsertNode(graph::frontEventToNode(ev));
        for (const std::string& m : ev.memberIds) {
            store.upsertEdge(GraphEdge(graph::frontedByEdgeId(ev.id, m), ev.id, m,
                                       EdgeType::FrontedBy, graph::PropertyMap()));
        }
        if (previous) {
            store.upsertEdge(GraphEdge(timeEdgeId(ev.id, *previous), ev.id, *previous,
                                       EdgeType::OccurredAfter, graph::PropertyMap()));
        }
    }
};

}  // namespace

void writeDerivedFrontEvents(InMemoryGraphStore& store, const std::vector<FrontEvent>& events) {
    DerivedWriter writer{store, events};
    writer.removeStale();
    for (size_t i = 0; i < events.size(); ++i) writer.writeOne(i);
}

namespace {

// ---- The derivation step ---------------------------------------------------------------------
//
// A switch on a large system changes one or two atoms, and rebuilding every event from copies
// of every record cost seconds. So each store keeps a memo of its last derivation: every atom
// record read once (by record position and version, so a write anywhere makes that record be
// read again) with its two fingerprint hashes, and the events it derived. A step then reads only
// the records written since, and writes back only the events that differ from the memo's, plus
// any event whose node or edges someone else wrote since (the memo's writtenAt).
//
// When only own and PluralKit atoms changed since the last derivation, the step derives again
// only from a cut in time before every change that no join can cross, and keeps the memo's
// events before it. Own atoms derive one event each; a PluralKit switch ends at the next one, so
// the last PluralKit event before the cut ends where the first PluralKit atom after it starts,
// and that start must be the same before and after the change. Simply Plural and Ampersand atoms
// are unchanged, so their events before the cut are too. The cut must lie after a pause of more
// than the join window in which no atom starts (so neither merging across sources nor joining rows
// or runs can reach over it), after every live Simply Plural row and open Ampersand entry and every
// Ampersand end, and the last event before it must be a closed run that cannot join the first event
// after it. Events before the cut that were live are closed only by a live event after it, so
// either none is or one stays live after the cut both before and after the change. The part after
// the cut is derived from the atoms as they were too, and must give exactly the memo's events after
// the cut; any doubt, and the step derives from all atoms. The rebuild from all atoms stays the
// reference.

struct AtomSlotMemo {
    uint64_t version = 0;  // 0: nothing read yet at this position
    NodeType type = NodeType::Member;
    std::shared_ptr<const SwitchAtom> atom;  // null for a tombstone
    uint32_t hashA = 0;
    uint32_t hashB = 0;
    // Where the atom starts in the order of time the derivation sorts by, and whether it takes
    // part in it (neither a tombstone nor superseded).
    int64_t time = 0;
    bool derives = false;
    uint64_t seenAtStep = 0;  // the last step that found this position among the atom kinds
};

// The start of an atom as its source's derivation orders it.
int64_t atomTime(const SwitchAtom& atom) {
    return atom.kind == AtomKind::PkSwitch ? clampTime(atom.sourceRev) : atomStartTime(atom);
}

struct DerivationMemo {
    std::vector<AtomSlotMemo> records;  // by record position
    uint64_t step = 0;                  // steps that read the atoms
    size_t slotsRead = 0;               // positions found among the atom kinds at the last one
    // Set once a derivation has written its events: for every event of `events` whose node and
    // outgoing edges nobody wrote after version `writtenAt`, the store holds what writing the
    // event again would write.
    bool derived = false;
    uint64_t writtenAt = 0;
    std::vector<FrontEvent> events;
    // For a derivation from a cut on: the join state of each of `events`, the (time, position)
    // of every atom that derives, in order, and what the other sources' atoms allow (all valid
    // only while `windowable`).
    bool windowable = false;
    std::vector<JoinInfo> joins;
    std::vector<std::pair<int64_t, uint32_t>> timeline;
    int64_t firstLiveSpRow = std::numeric_limits<int64_t>::max();
    int64_t firstOpenAmpersand = std::numeric_limits<int64_t>::max();
    std::vector<std::pair<int64_t, int64_t>> ampersandEnds;  // (start, latest end so far)
};

const drop::StoreTable<std::shared_ptr<DerivationMemo>> kDerivationMemos(
    "front event derivation memos");

// What a step works from, taken on the UI thread: a snapshot that shares the store's records,
// the positions of the atom records kind by kind and of the frontEvent records, each in the
// store's order of its kind, and, when the memo holds a derivation, the backfill of the
// frontEvent records written since (planned here, where the store can be asked by id).
struct DerivationInput {
    graph::StoreRecords records;
    std::array<std::vector<uint32_t>, kSwitchAtomKinds.size()> atomPositions;
    std::vector<uint32_t> frontEventPositions;
    std::shared_ptr<DerivationMemo> memo;  // never null; the step owns it while it runs
    std::vector<SwitchAtom> dirtyBackfill;
    std::vector<std::string> dirtyFrontEvents;  // ids written since memo->writtenAt
};

// An atom position read again since the last step, with what the memo held for it before.
struct AtomChange {
    uint32_t at = 0;
    AtomSlotMemo before;
};

// What the worker made of it.
struct DerivationPlan {
    std::string fingerprint;
    bool derive = false;
    // In the gathering order.
    std::vector<std::shared_ptr<const SwitchAtom>> liveAtoms;
    std::vector<SwitchAtom> backfill;  // legacy own atoms to write first
    std::vector<FrontEvent> events;    // derived from liveAtoms and backfill
    std::vector<JoinInfo> joins;       // of `events`
    // Derived from a cut on: the memo's events are already the new ones, and `events` is empty.
    bool eventsInMemo = false;
    std::vector<size_t> writes;      // positions in events to write, ascending
    std::vector<std::string> stale;  // live frontEvent ids that no longer derive
};

bool sameEvent(const FrontEvent& a, const FrontEvent& b) {
    return a.id == b.id && a.memberIds == b.memberIds && a.start == b.start && a.end == b.end &&
           a.isLive == b.isLive && a.customStatus == b.customStatus &&
           a.customFrontId == b.customFrontId && a.sourceAtomIds == b.sourceAtomIds;
}

std::vector<FrontEvent> deriveWithBackfill(
    const std::vector<std::shared_ptr<const SwitchAtom>>& liveAtoms,
    const std::vector<SwitchAtom>& backfill, std::vector<JoinInfo>* joins = nullptr) {
    std::vector<const SwitchAtom*> atoms;
    atoms.reserve(liveAtoms.size() + backfill.size());
    for (const auto& a : liveAtoms) atoms.push_back(a.get());
    for (const SwitchAtom& a : backfill) atoms.push_back(&a);
    return deriveFrontEventsOf(atoms, joins);
}

// Brings the memo's record of every atom position up to date and sums the fingerprint; the
// positions read again go to `changes` with what the memo held before. `departed` tells whether
// a position found among the atom kinds at the last step is no longer there.
std::string readAtoms(const DerivationInput& input, std::vector<AtomChange>& changes,
                      bool& departed) {
    DerivationMemo& memo = *input.memo;
    const graph::StoreRecords& records = input.records;
    if (memo.records.size() < records.nodeCount()) memo.records.resize(records.nodeCount());
    FingerprintSums sums;
    const uint64_t previousStep = memo.step;
    const uint64_t thisStep = previousStep + 1;
    size_t foundAgain = 0;
    for (const auto& positions : input.atomPositions) {
        for (uint32_t at : positions) {
            AtomSlotMemo& slot = memo.records[at];
            const GraphNode& node = records.node(at);
            const uint64_t version = records.nodeVersion(at);
            foundAgain += previousStep != 0 && slot.seenAtStep == previousStep;
            slot.seenAtStep = thisStep;
            if (slot.version != version || slot.type != node.type) {
                changes.push_back({at, slot});
                slot.version = version;
                slot.type = node.type;
                slot.hashA = switchAtomHash(node, kSeedA);
                slot.hashB = switchAtomHash(node, kSeedB);
                slot.atom = node.isTombstoned()
                                ? nullptr
                                : std::make_shared<const SwitchAtom>(graph::readAtomNode(node));
                slot.derives = slot.atom && !slot.atom->supersededBy;
                slot.time = slot.atom ? atomTime(*slot.atom) : 0;
            }
            ++sums.count;
            sums.a += slot.hashA;
            sums.b += slot.hashB;
        }
    }
    // A position that left the atom kinds is no change this list can show.
    departed = foundAgain != memo.slotsRead;
    if (departed) memo.windowable = false;
    memo.step = thisStep;
    memo.slotsRead = sums.count;
    return sums.text();
}

// The live atoms in the gathering order.
std::vector<std::shared_ptr<const SwitchAtom>> liveAtomsOf(const DerivationInput& input) {
    std::vector<std::shared_ptr<const SwitchAtom>> live;
    for (const auto& positions : input.atomPositions) {
        for (uint32_t at : positions) {
            if (const auto& atom = input.memo->records[at].atom) live.push_back(atom);
        }
    }
    return live;
}

// What a derivation from a cut needs besides the events: the timeline of the atoms and what the
// other sources allow. Worked out after a derivation from all atoms.
void rememberWindowState(const DerivationInput& input, DerivationMemo& memo) {
    memo.timeline.clear();
    memo.firstLiveSpRow = std::numeric_limits<int64_t>::max();
    memo.firstOpenAmpersand = std::numeric_limits<int64_t>::max();
    memo.ampersandEnds.clear();
    for (const auto& positions : input.atomPositions) {
        for (uint32_t at : positions) {
            const AtomSlotMemo& slot = memo.records[at];
            if (!slot.derives) continue;
            memo.timeline.emplace_back(slot.time, at);
            const SwitchAtom& a = *slot.atom;
            if (a.kind == AtomKind::SpFront) {
                const Json& live = graph::valueOrNull(a.payload, "live");
                if (live.is_boolean() && live.get<bool>()) {
                    memo.firstLiveSpRow = std::min(memo.firstLiveSpRow, slot.time);
                }
            } else if (a.kind == AtomKind::AmpersandFront) {
                const std::optional<int64_t> end = timeValue(a.payload, "endTime");
                if (!end) {
                    memo.firstOpenAmpersand = std::min(memo.firstOpenAmpersand, slot.time);
                } else {
                    memo.ampersandEnds.emplace_back(slot.time, *end);
                }
            }
        }
    }
    std::sort(memo.timeline.begin(), memo.timeline.end());
    std::sort(memo.ampersandEnds.begin(), memo.ampersandEnds.end());
    for (size_t i = 1; i < memo.ampersandEnds.size(); ++i) {
        memo.ampersandEnds[i].second =
            std::max(memo.ampersandEnds[i].second, memo.ampersandEnds[i - 1].second);
    }
    memo.windowable = true;
}

// With no memo of a derivation: the backfill over every frontEvent record, and every event
// written, as a first derivation of the store does.
void planEverything(const DerivationInput& input, const DerivationContext& context,
                    DerivationPlan& plan) {
    const graph::StoreRecords& records = input.records;
    std::unordered_set<std::string> deleted;
    std::unordered_set<std::string> known;
    known.reserve(plan.liveAtoms.size());
    for (const auto& positions : input.atomPositions) {
        for (uint32_t at : positions) {
            const GraphNode& n = records.node(at);
            if (n.isTombstoned()) {
                deleted.insert(n.id);
            } else {
                known.insert(n.id);
            }
        }
    }
    // The snapshot holds the records for the whole step: they are read in place.
    std::vector<const GraphNode*> frontEvents;
    frontEvents.reserve(input.frontEventPositions.size());
    for (uint32_t at : input.frontEventPositions) {
        const GraphNode& n = records.node(at);
        if (n.isTombstoned()) deleted.insert(n.id);
        frontEvents.push_back(&n);
    }
    plan.backfill = planOwnAtomBackfillOf(
        frontEvents, known, [&](const std::string& id) { return deleted.count(id) > 0; },
        context.nowMs, context.deviceId);
    plan.events = deriveWithBackfill(plan.liveAtoms, plan.backfill, &plan.joins);
    std::unordered_set<std::string_view> derived;
    derived.reserve(plan.events.size());
    for (const FrontEvent& ev : plan.events) derived.insert(ev.id);
    for (const GraphNode* n : frontEvents) {
        if (!n->isTombstoned() && !derived.count(n->id)) plan.stale.push_back(n->id);
    }
    plan.writes.resize(plan.events.size());
    for (size_t i = 0; i < plan.events.size(); ++i) plan.writes[i] = i;
}

// The ids of the events whose node or derived edges others wrote since the memo's writtenAt.
std::unordered_set<std::string> dirtyEventIds(const DerivationInput& input) {
    std::unordered_set<std::string> dirty(input.dirtyFrontEvents.begin(),
                                          input.dirtyFrontEvents.end());
    const graph::StoreRecords& records = input.records;
    const uint64_t writtenAt = input.memo->writtenAt;
    for (size_t i = 0; i < records.edgeCount(); ++i) {
        if (records.edgeVersion(i) <= writtenAt) continue;
        const GraphEdge& e = records.edge(i);
        if (e.type == EdgeType::FrontedBy || e.type == EdgeType::OccurredAfter)
            dirty.insert(e.from);
    }
    return dirty;
}

// The writes after a derivation: the events of `after` that differ from `before` (a run in the
// middle: the lists agree on a prefix and a suffix), the first event after that run (its
// previous event may have changed) and the events whose records were written by others since.
// Both lists are the events from position `offset` on; the ones before it are the same in both.
// `all(i)` is the new event at position i, for every position.
template <typename AllEvents>
void planWrites(const DerivationInput& input, const std::vector<FrontEvent>& before,
                const std::vector<FrontEvent>& after, size_t offset, const AllEvents& all,
                DerivationPlan& plan) {
    const std::unordered_set<std::string> dirty = dirtyEventIds(input);
    const size_t common = std::min(before.size(), after.size());
    size_t prefix = 0;
    while (prefix < common && sameEvent(before[prefix], after[prefix])) ++prefix;
    size_t suffix = 0;
    while (suffix < common - prefix &&
           sameEvent(before[before.size() - 1 - suffix], after[after.size() - 1 - suffix])) {
        ++suffix;
    }
    const size_t middleEnd = after.size() - suffix;
    std::unordered_set<std::string_view> middle;
    for (size_t i = prefix; i < middleEnd; ++i) middle.insert(after[i].id);
    for (size_t i = prefix; i < before.size() - suffix; ++i) {
        if (!middle.count(before[i].id)) plan.stale.push_back(before[i].id);
    }

    std::unordered_set<std::string> dirtyDerived;
    auto isDirty = [&](size_t i) {
        if (dirty.empty() || !dirty.count(all(i).id)) return false;
        dirtyDerived.insert(all(i).id);
        return true;
    };
    for (size_t i = 0; i < offset && !dirty.empty(); ++i) {
        if (isDirty(i)) plan.writes.push_back(i);
    }
    for (size_t k = 0; k < after.size(); ++k) {
        const bool inMiddle = k >= prefix && k < middleEnd;
        const bool afterMiddle = suffix > 0 && k == middleEnd;
        if (isDirty(offset + k) || inMiddle || afterMiddle) plan.writes.push_back(offset + k);
    }
    // A frontEvent node written by others that no event derives to goes, as in a rebuild.
    for (const std::string& id : input.dirtyFrontEvents) {
        if (!dirtyDerived.count(id) && !middle.count(id)) plan.stale.push_back(id);
    }
}

// How many atoms one step may derive again from a cut before it derives from all of them.
constexpr size_t kMaxWindowAtoms = 20000;
// How many changed atoms a step derives from a cut for at most (each moves the timeline).
constexpr size_t kMaxWindowChanges = 256;
// How many cuts one step tries.
constexpr int kMaxWindowTries = 6;

std::atomic<uint64_t> gWindowedDerivations{0};

// Whether a change of an atom record of this kind (the atom as it was or is, null for a
// tombstone or none) may be derived from a cut: own and PluralKit switches.
bool cutCovers(NodeType type, const SwitchAtom* atom) {
    if (type == NodeType::TambrelSwitchAtom) return !atom || atom->kind == AtomKind::TambrelSwitch;
    if (type == NodeType::PkSwitchAtom) return !atom || atom->kind == AtomKind::PkSwitch;
    return false;
}

// Derives from a cut before every change, as the comment above the memo says; false, with the
// memo's events untouched, when no cut within reach holds. Updates the memo's timeline first.
bool planFromCut(const DerivationInput& input, const std::vector<AtomChange>& changes,
                 DerivationPlan& plan) {
    DerivationMemo& memo = *input.memo;
    if (!memo.windowable || !input.dirtyBackfill.empty() || changes.empty() ||
        changes.size() > kMaxWindowChanges) {
        return false;
    }
    const size_t nodeCount = input.records.nodeCount();
    std::vector<uint8_t> changed(nodeCount, 0);
    int64_t cut = std::numeric_limits<int64_t>::max();
    bool pkChanged = false;
    for (const AtomChange& c : changes) {
        const AtomSlotMemo& now = memo.records[c.at];
        const bool wasAtom = c.before.version != 0;
        if (wasAtom && c.before.type != now.type) return false;
        if (!cutCovers(now.type, c.before.atom.get()) || !cutCovers(now.type, now.atom.get())) {
            return false;
        }
        pkChanged = pkChanged || now.type == NodeType::PkSwitchAtom;
        changed[c.at] = 1;
        if (c.before.derives) cut = std::min(cut, c.before.time);
        if (now.derives) cut = std::min(cut, now.time);
    }
    // The timeline as it is now.
    std::vector<std::pair<int64_t, uint32_t>>& timeline = memo.timeline;
    for (const AtomChange& c : changes) {
        if (!c.before.derives) continue;
        const auto it =
            std::lower_bound(timeline.begin(), timeline.end(), std::make_pair(c.before.time, c.at));
        if (it == timeline.end() || *it != std::make_pair(c.before.time, c.at)) {
            memo.windowable = false;
            return false;
        }
        timeline.erase(it);
    }
    for (const AtomChange& c : changes) {
        const AtomSlotMemo& now = memo.records[c.at];
        if (!now.derives) continue;
        const auto entry = std::make_pair(now.time, c.at);
        timeline.insert(std::lower_bound(timeline.begin(), timeline.end(), entry), entry);
    }

    auto firstAtOrAfter = [&](int64_t t) {
        return size_t(
            std::lower_bound(timeline.begin(), timeline.end(), std::make_pair(t, uint32_t{0})) -
            timeline.begin());
    };
    auto firstEventAtOrAfter = [&](int64_t t) {
        const graph::Instant at = graph::instantFromEpochMs(t);
        return size_t(
            std::lower_bound(memo.events.begin(), memo.events.end(), at,
                             [](const FrontEvent& e, graph::Instant v) { return e.start < v; }) -
            memo.events.begin());
    };
    auto ampersandEndBefore = [&](int64_t t) -> std::optional<int64_t> {
        const auto it = std::lower_bound(memo.ampersandEnds.begin(), memo.ampersandEnds.end(),
                                         std::make_pair(t, std::numeric_limits<int64_t>::min()));
        if (it == memo.ampersandEnds.begin()) return std::nullopt;
        return std::prev(it)->second;
    };
    auto closedRunAhead = [&](const FrontEvent& last, const JoinInfo& join,
                              const FrontEvent& first) {
        if (last.customFrontId.value_or("") != first.customFrontId.value_or("")) return false;
        if (std::set<std::string_view>(last.memberIds.begin(), last.memberIds.end()) !=
            std::set<std::string_view>(first.memberIds.begin(), first.memberIds.end())) {
            return false;
        }
        return !join.runEnd ||
               graph::epochMsOf(first.start) <= *join.runEnd + kJoinWindowMs;  // may join
    };
    auto anyLive = [](const std::vector<JoinInfo>& joins, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (joins[i].liveBeforeClosing) return true;
        }
        return false;
    };

    if (timeline.empty()) return false;
    // The starts of the PluralKit atoms that derive, in order: a cut after one of them must keep
    // the start of the first PluralKit atom after the cut, which ends its event.
    std::vector<int64_t> pkTimes;
    if (pkChanged) {
        for (const auto& [time, position] : timeline) {
            if (memo.records[position].type == NodeType::PkSwitchAtom) pkTimes.push_back(time);
        }
    }
    auto firstPkStart = [](const std::vector<const SwitchAtom*>& atoms) {
        std::optional<int64_t> first;
        for (const SwitchAtom* a : atoms) {
            if (a->kind != AtomKind::PkSwitch) continue;
            const int64_t t = clampTime(a->sourceRev);
            if (!first || t < *first) first = t;
        }
        return first;
    };
    int64_t at = std::min(cut, timeline.back().first);
    size_t k = firstAtOrAfter(at);
    for (int tries = 0; k > 0 && tries < kMaxWindowTries && timeline.size() - k <= kMaxWindowAtoms;
         at = timeline[k - 1].first, k = firstAtOrAfter(at)) {
        if (at - timeline[k - 1].first <= kJoinWindowMs) continue;
        if (at > memo.firstLiveSpRow || at > memo.firstOpenAmpersand) continue;
        if (const auto end = ampersandEndBefore(at); end && *end > at) continue;
        const size_t j = firstEventAtOrAfter(at);
        if (j == 0) continue;
        ++tries;
        // The atoms from the cut on, in the gathering order, now and before the change.
        std::vector<uint8_t> inWindow(nodeCount, 0);
        for (size_t i = k; i < timeline.size(); ++i) inWindow[timeline[i].second] = 1;
        for (const AtomChange& c : changes) {
            if (c.before.derives) inWindow[c.at] = 1;
        }
        std::vector<const SwitchAtom*> now;
        std::vector<const SwitchAtom*> before;
        for (const auto& positions : input.atomPositions) {
            for (uint32_t p : positions) {
                if (!inWindow[p]) continue;
                const AtomSlotMemo& slot = memo.records[p];
                if (slot.derives) now.push_back(slot.atom.get());
                if (!changed[p]) {
                    before.push_back(slot.atom.get());
                    continue;
                }
                for (const AtomChange& c : changes) {
                    if (c.at == p && c.before.derives) before.push_back(c.before.atom.get());
                }
            }
        }
        if (pkChanged && std::lower_bound(pkTimes.begin(), pkTimes.end(), at) != pkTimes.begin() &&
            firstPkStart(before) != firstPkStart(now)) {
            continue;
        }
        std::vector<JoinInfo> joinsBefore;
        const std::vector<FrontEvent> eventsBefore = deriveFrontEventsOf(before, &joinsBefore);
        if (eventsBefore.size() != memo.events.size() - j) continue;
        bool same = true;
        for (size_t i = 0; same && i < eventsBefore.size(); ++i) {
            same = sameEvent(eventsBefore[i], memo.events[j + i]) &&
                   joinsBefore[i] == memo.joins[j + i];
        }
        if (!same) continue;
        std::vector<JoinInfo> joinsNow;
        std::vector<FrontEvent> eventsNow = deriveFrontEventsOf(now, &joinsNow);
        // The last event before the cut: closed, and joining neither first event after it.
        const FrontEvent& last = memo.events[j - 1];
        const JoinInfo& lastJoin = memo.joins[j - 1];
        if (lastJoin.liveBeforeClosing) continue;
        if (!eventsBefore.empty() && closedRunAhead(last, lastJoin, eventsBefore.front())) continue;
        if (!eventsNow.empty() && closedRunAhead(last, lastJoin, eventsNow.front())) continue;
        // Earlier live events are closed alike before and after the change.
        if (anyLive(memo.joins, 0, j) &&
            !(anyLive(joinsBefore, 0, joinsBefore.size()) && anyLive(joinsNow, 0, joinsNow.size())))
            continue;

        std::vector<FrontEvent> tail(std::make_move_iterator(memo.events.begin() + ptrdiff_t(j)),
                                     std::make_move_iterator(memo.events.end()));
        memo.events.resize(j);
        memo.joins.resize(j);
        memo.events.insert(memo.events.end(), eventsNow.begin(), eventsNow.end());
        memo.joins.insert(memo.joins.end(), joinsNow.begin(), joinsNow.end());
        planWrites(
            input, tail, eventsNow, j,
            [&](size_t i) -> const FrontEvent& { return memo.events[i]; }, plan);
        plan.eventsInMemo = true;
        gWindowedDerivations.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// Pure but for the memo, which the step owns: the fingerprint of the atoms and, unless it
// equals `skipWhen`, the derivation and what to write. Shared, so that handing it back from a
// worker copies no records.
std::shared_ptr<DerivationPlan> planDerivation(std::shared_ptr<DerivationInput> input,
                                               std::optional<std::string> skipWhen,
                                               DerivationContext context) {
    auto shared = std::make_shared<DerivationPlan>();
    DerivationPlan& plan = *shared;
    std::vector<AtomChange> changes;
    bool departed = false;
    plan.fingerprint = readAtoms(*input, changes, departed);
    DerivationMemo& memo = *input->memo;
    if (skipWhen && *skipWhen == plan.fingerprint) {
        // The events were not derived from what was read: the next step starts from all atoms.
        if (!changes.empty()) memo.windowable = false;
        return shared;
    }
    plan.derive = true;
    if (memo.derived && planFromCut(*input, changes, plan)) return shared;
    memo.windowable = false;
    plan.liveAtoms = liveAtomsOf(*input);
    // An atom record that turned into another kind leaves its events to the backfill, which
    // then looks at every frontEvent record, as a first derivation does.
    if (!memo.derived || departed) {
        planEverything(*input, context, plan);
    } else {
        plan.backfill = input->dirtyBackfill;
        plan.events = deriveWithBackfill(plan.liveAtoms, plan.backfill, &plan.joins);
        planWrites(
            *input, memo.events, plan.events, 0,
            [&](size_t i) -> const FrontEvent& { return plan.events[i]; }, plan);
    }
    // A backfill writes atoms the memo has not read yet: their step derives from all atoms.
    if (plan.backfill.empty()) rememberWindowState(*input, memo);
    return shared;
}

std::shared_ptr<std::vector<FrontEvent>> deriveWithBackfillShared(
    const std::vector<std::shared_ptr<const SwitchAtom>>& liveAtoms,
    const std::vector<SwitchAtom>& backfill) {
    return std::make_shared<std::vector<FrontEvent>>(deriveWithBackfill(liveAtoms, backfill));
}

// Runs `fn(args...)` on a worker when the work is large, else on the calling thread. Results
// come back through QFuture, which copies them: large ones travel as shared pointers.
template <typename R, typename Fn, typename... Args>
QCoro::Task<R> runMaybeOnWorker(bool large, Fn fn, Args... args) {
    if (!large) co_return fn(std::move(args)...);
    QFuture<R> future = QtConcurrent::run(std::move(fn), std::move(args)...);
    R result = co_await std::move(future);
    co_return R(std::move(result));
}

// Large values are let go on a worker: freeing a few hundred thousand records costs the UI
// thread more than a frame.
template <typename T>
void releaseOffThread(std::shared_ptr<T> value, bool large) {
    if (!large || !value) return;
    (void)QtConcurrent::run([held = std::move(value)]() mutable { held.reset(); });
}

// Takes the step's input on the UI thread. With a memo of a derivation, the frontEvent records
// written since are found by their versions and their backfill planned against the store.
std::shared_ptr<DerivationInput> takeInput(const StoreRef& store, DerivationContext context) {
    auto input = std::make_shared<DerivationInput>();
    input->records = store->records();
    for (size_t k = 0; k < kSwitchAtomKinds.size(); ++k) {
        input->atomPositions[k] = store->nodeIndicesOfType(kSwitchAtomKinds[k]);
    }
    input->frontEventPositions = store->nodeIndicesOfType(NodeType::FrontEvent);
    // The memo leaves its table while the step runs: a step that runs beside it (outside the
    // queue) starts from nothing instead of sharing it.
    if (std::shared_ptr<DerivationMemo>* held = kDerivationMemos.find(*store); held && *held) {
        input->memo = std::move(*held);
        kDerivationMemos.erase(*store);
    } else {
        input->memo = std::make_shared<DerivationMemo>();
    }
    if (!input->memo->derived) return input;

    std::vector<GraphNode> written;
    for (uint32_t at : input->frontEventPositions) {
        if (input->records.nodeVersion(at) <= input->memo->writtenAt) continue;
        const GraphNode& n = input->records.node(at);
        input->dirtyFrontEvents.push_back(n.id);
        if (!n.isTombstoned()) written.push_back(n);
    }
    if (written.empty()) return input;
    // The ids planOwnAtomBackfill asks about, known when a live atom holds them; deleted when
    // an atom or a frontEvent of that id is a tombstone (as a rebuild gathers them).
    std::unordered_set<std::string> known;
    auto note = [&](const std::string& id) {
        const GraphNode* n = store->findNode(id);
        if (n && isSwitchAtomNodeType(n->type) && !n->isTombstoned()) known.insert(id);
    };
    for (const GraphNode& fe : written) {
        std::string base = fe.id;
        if (base.rfind("tb_atom_", 0) == 0) base = base.substr(8);
        note("tb_atom_" + base);
        for (const std::string& s :
             textList(graph::valueOrNull(fe.properties.json(), "sourceAtomIds"))) {
            note(s);
        }
    }
    const auto deleted = [&](const std::string& id) {
        const GraphNode* n = store->findNode(id);
        return n && n->isTombstoned() &&
               (isSwitchAtomNodeType(n->type) || n->type == NodeType::FrontEvent);
    };
    input->dirtyBackfill =
        planOwnAtomBackfill(written, known, deleted, context.nowMs, context.deviceId);
    return input;
}

// One derivation step of the store's queue: takes a snapshot of the store's records, reads
// the atoms written since the last step and derives off the UI thread when they are many, then
// writes what changed in slices that yield to the event loop. With `onlyWhenStale`, it stops
// when the fingerprint equals the recorded one. Returns whether it derived.
//
// Whatever other work changes while the step yields is either in the snapshot or changes the
// fingerprint, so the next check derives again; and it is newer than the memo's writtenAt, so
// the next step writes its events again.
QCoro::Task<bool> runDerivationStep(StoreRef store, bool onlyWhenStale, DerivationContext context,
                                    std::optional<std::string> givenFingerprint) {
    std::shared_ptr<DerivationInput> input = takeInput(store, context);
    std::shared_ptr<DerivationMemo> memo = input->memo;
    const uint64_t snapshotVersion = store->version();
    const bool large = input->atomPositions[0].size() + input->atomPositions[1].size() +
                           input->atomPositions[2].size() + input->atomPositions[3].size() +
                           input->frontEventPositions.size() >=
                       kWorkerThreshold;
    std::optional<std::string> skipWhen;
    if (onlyWhenStale) skipWhen = frontEventsDerivedFrom(*store);
    if (onlyWhenStale && !skipWhen) skipWhen = std::string();  // nothing recorded: derive
    auto planning = runMaybeOnWorker<std::shared_ptr<DerivationPlan>>(large, planDerivation, input,
                                                                      skipWhen, context);
    std::shared_ptr<DerivationPlan> shared = co_await std::move(planning);
    releaseOffThread(std::move(input), large);
    DerivationPlan& plan = *shared;
    // Writes by others since the snapshot leave the memo's writtenAt where the snapshot was.
    bool othersWrote = store->version() != snapshotVersion;
    auto keepMemo = [&](bool derived) {
        if (derived) {
            memo->derived = true;
            // The old events go with the plan, let go off the UI thread.
            if (!plan.eventsInMemo) {
                std::swap(memo->events, plan.events);
                std::swap(memo->joins, plan.joins);
            }
            memo->writtenAt = othersWrote ? snapshotVersion : store->version();
        }
        if (!kDerivationMemos.find(*store)) kDerivationMemos.set(store, memo);
    };
    if (!plan.derive) {
        keepMemo(false);
        releaseOffThread(std::move(shared), large);
        co_return false;
    }
    if (givenFingerprint) plan.fingerprint = *givenFingerprint;

    persistence::YieldBudget budget;
    auto yieldIfDue = [&budget, &store, &othersWrote]() -> QCoro::Task<void> {
        if (budget.exhausted()) {
            const uint64_t before = store->version();
            auto yield = budget.yieldNow();
            co_await std::move(yield);
            othersWrote = othersWrote || store->version() != before;
        }
    };
    bool skippedBackfill = false;
    std::vector<SwitchAtom> written;
    for (SwitchAtom& atom : plan.backfill) {
        if (store->isNodeTombstoned(atom.id)) {
            skippedBackfill = true;
            continue;
        }
        store->upsertNode(atom.toNode());
        written.push_back(std::move(atom));
    }
    if (skippedBackfill) {
        // Rare: derive again without the skipped atoms and write every event.
        plan.backfill = std::move(written);
        const uint64_t before = store->version();
        auto again = runMaybeOnWorker<std::shared_ptr<std::vector<FrontEvent>>>(
            large, deriveWithBackfillShared, plan.liveAtoms, plan.backfill);
        std::shared_ptr<std::vector<FrontEvent>> events = co_await std::move(again);
        othersWrote = othersWrote || store->version() != before;
        plan.events = std::move(*events);
        memo->windowable = false;
        plan.writes.resize(plan.events.size());
        for (size_t i = 0; i < plan.events.size(); ++i) plan.writes[i] = i;
        plan.stale.clear();
        std::unordered_set<std::string_view> derived;
        for (const FrontEvent& ev : plan.events) derived.insert(ev.id);
        for (const GraphNode& n : store->nodesOfType(NodeType::FrontEvent)) {
            if (!derived.count(n.id)) plan.stale.push_back(n.id);
        }
    }
    for (const std::string& id : plan.stale) {
        const GraphNode* n = store->findNode(id);
        if (n && n->type == NodeType::FrontEvent && !n->isTombstoned()) store->deleteNode(id);
        auto yield = yieldIfDue();
        co_await std::move(yield);
    }
    DerivedWriter writer{*store, plan.eventsInMemo ? memo->events : plan.events};
    for (size_t i : plan.writes) {
        writer.writeOne(i);
        auto yield = yieldIfDue();
        co_await std::move(yield);
    }
    setFrontEventsDerivedFrom(store, plan.fingerprint);
    keepMemo(true);
    releaseOffThread(std::move(shared), large);
    co_return true;
}

}  // namespace

uint64_t detail::derivationsFromACut() {
    return gWindowedDerivations.load(std::memory_order_relaxed);
}

QCoro::Task<void> queueFrontEventDerivation(const StoreRef& store,
                                            std::function<QCoro::Task<void>()> work) {
    std::shared_ptr<SerialQueue>& slot = derivationQueues().getOrCreate(store);
    if (!slot) slot = std::make_shared<SerialQueue>();
    std::shared_ptr<SerialQueue> queue = slot;
    // The queue calls the function object, which lives in the queued step's frame until the
    // step has ended.
    auto task = queue->run(std::move(work));
    co_await std::move(task);
}

QCoro::Task<void> rederiveFrontState(StoreRef store, DerivationContext context) {
    auto task = queueFrontEventDerivation(store, [store, context]() -> QCoro::Task<void> {
        auto step = runDerivationStep(store, false, context, std::nullopt);
        (void)co_await std::move(step);
    });
    co_await std::move(task);
}

QCoro::Task<bool> checkFrontEventsStale(StoreRef store, DerivationContext context) {
    if (auto* waiting = queuedChecks().find(*store)) {
        std::shared_ptr<SharedResult<bool>> shared = *waiting;
        co_return co_await *shared;
    }
    auto shared = std::make_shared<SharedResult<bool>>();
    queuedChecks().set(store, shared);
    auto run = [](StoreRef s, DerivationContext ctx,
                  std::shared_ptr<SharedResult<bool>> result) -> QCoro::Task<void> {
        try {
            // The check is queued from the next turn of the event loop on, as a chained step
            // would be: requests made until it starts share it.
            persistence::YieldBudget turn;
            auto yield = turn.yieldNow();
            co_await std::move(yield);
            bool derived = false;
            auto queued =
                queueFrontEventDerivation(s, [s, ctx, result, &derived]() -> QCoro::Task<void> {
                    if (auto* slot = queuedChecks().find(*s); slot && *slot == result) {
                        queuedChecks().erase(*s);
                    }
                    auto step = runDerivationStep(s, true, ctx, std::nullopt);
                    derived = co_await std::move(step);
                });
            co_await std::move(queued);
            result->resolve(derived);
        } catch (...) {
            result->fail(std::current_exception());
        }
    };
    auto running = run(store, context, shared);
    startDetached(std::move(running), "fronting", "background task");
    co_return co_await *shared;
}

}  // namespace tambrel::fronts
