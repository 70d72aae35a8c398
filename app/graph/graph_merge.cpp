#include "graph/graph_merge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "graph/field_stamps.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/property_index.h"
#include "graph/text_order.h"

namespace tambrel::graph {
namespace {

using OptStamp = std::optional<HLC>;

bool hasValue(const Json* v) { return v != nullptr && !v->is_null(); }

// The later of two optional stamps: the first on equal, the present one when only one is.
const OptStamp& laterOf(const OptStamp& a, const OptStamp& b) {
    if (!a) return b;
    if (!b) return a;
    return b->compareTo(*a) > 0 ? b : a;
}

std::optional<std::string> textOf(const Json* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get_ref<const std::string&>();
}

OptStamp parseText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return HLC::parse(*text);
}

const std::string* textIn(const Json* v) {
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The text deletionStampOf gives, in place: nullptr for none.
const std::string* deletionTextOf(const Json& p, std::string_view recordKey) {
    if (const std::string* d = textIn(findKey(p, kDeletedStampKey))) return d;
    if (isTombstonedProps(p)) return textIn(findKey(p, recordKey));
    return nullptr;
}

OptStamp parseText(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    return HLC::parse(*text);
}

// deletionStampOf: "__hlc.__deleted" when text; else, for a tombstone, the record key when text.
std::optional<std::string> deletionStampOf(const Json& p, std::string_view recordKey) {
    if (const std::string* d = deletionTextOf(p, recordKey)) return *d;
    return std::nullopt;
}

// Field names of a map: its user-field keys, then the names its stamp keys give.
std::vector<std::string> fieldNamesOf(const Json& p) {
    std::vector<std::string> names;
    if (!p.is_object()) return names;
    for (const auto& [k, v] : p.items()) {
        if (isUserField(k)) {
            if (std::find(names.begin(), names.end(), k) == names.end()) names.push_back(k);
        }
    }
    for (const auto& [k, v] : p.items()) {
        if (auto f = stampedFieldName(k)) {
            if (std::find(names.begin(), names.end(), *f) == names.end()) names.emplace_back(*f);
        }
    }
    return names;
}

void removeField(Json& p, const std::string& f) {
    eraseKey(p, f);
    eraseKey(p, stampKeyOf(f));
    eraseKey(p, conflictKeyOf(f));
}

// ---- Multi-value candidates -------------------------------------------------------------------

using detail::FieldEntry;
using detail::PropertyIndex;

const Json& nullJson() {
    static const Json kNull;
    return kNull;
}

// One possible value of a field: its value (pointing into an input map) and stamp. Candidates are
// told apart by their stamps; equal stamps have equal text forms.
struct Candidate {
    const Json* value = nullptr;
    HLC stamp;
};
using Candidates = detail::SmallVec<Candidate, 4>;

void appendConflictEntries(const FieldEntry* e, Candidates& out) {
    if (e == nullptr || e->conflicts == nullptr || !e->conflicts->is_array()) return;
    const size_t first = out.size();
    for (const auto& element : *e->conflicts) {
        if (!element.is_object()) continue;
        const Json* dot = findKey(element, "dot");
        if (dot == nullptr) continue;
        auto stamp = stampOfEntry(*dot);
        if (!stamp) continue;
        const Json* value = findKey(element, "value");
        out.push_back(Candidate{value != nullptr ? value : &nullJson(), std::move(*stamp)});
    }
    std::stable_sort(out.begin() + first, out.end(), [](const Candidate& x, const Candidate& y) {
        return x.stamp.compareTo(y.stamp) > 0;
    });
}

// The field's own value with its stamp (when that parses), then its conflict entries newest first.
Candidates candidatesOf(const FieldEntry* e) {
    Candidates out;
    if (e == nullptr) return out;
    if (auto own = stampIn(e->stamp)) {
        out.push_back(Candidate{e->value != nullptr ? e->value : &nullJson(), std::move(*own)});
    }
    appendConflictEntries(e, out);
    return out;
}

// Whether one side had seen candidate c and written over it: it holds no candidate with c's
// stamp, yet its version vector covers c's clock at or beyond c.
bool overwrittenBy(const Candidates& side, const Json& vv, const Candidate& c) {
    for (const auto& own : side) {
        if (own.stamp == c.stamp) return false;
    }
    const Json* seen = findKey(vv, c.stamp.nodeId);
    if (seen == nullptr) return false;
    auto stamp = stampOfEntry(*seen);
    return stamp && stamp->compareTo(c.stamp) >= 0;
}

Candidates concurrentCandidates(const Candidates& ca, const Candidates& cb, const Json& va,
                                const Json& vb) {
    Candidates indexed;
    for (const auto* side : {&ca, &cb}) {
        for (const auto& c : *side) {
            auto it = std::find_if(indexed.begin(), indexed.end(),
                                   [&](const Candidate& x) { return x.stamp == c.stamp; });
            if (it != indexed.end()) {
                it->value = c.value;
            } else {
                indexed.push_back(c);
            }
        }
    }
    Candidates kept;
    for (auto& c : indexed) {
        if (overwrittenBy(ca, va, c) || overwrittenBy(cb, vb, c)) continue;
        kept.push_back(std::move(c));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& x, const Candidate& y) {
        return x.stamp.compareTo(y.stamp) > 0;
    });
    return kept;
}

// ---- Per-field steps ----------------------------------------------------------------------------

void append(Json::object_t& out, std::string key, Json value) {
    out.emplace_back(std::move(key), std::move(value));
}

std::string stampKey(std::string_view f) { return stampKeyOf(f); }

bool hasField(const FieldEntry* e) {
    if (e == nullptr) return false;
    return (e->value != nullptr && !e->value->is_null()) || stampIn(e->stamp).has_value();
}

void mergeField(const PropertyIndex& ia, const PropertyIndex& ib, std::string_view f,
                const OptStamp& recordA, const OptStamp& recordB, const OptStamp& merged,
                bool complete, const Json& va, const Json& vb, Json::object_t& out) {
    const FieldEntry* ea = ia.field(f);
    const FieldEntry* eb = ib.field(f);
    const bool aHas = hasField(ea);
    const bool bHas = hasField(eb);
    if (!aHas && !bHas) return;

    if (complete) {
        auto survivors = concurrentCandidates(candidatesOf(ea), candidatesOf(eb), va, vb);
        if (!survivors.empty()) {
            if (!survivors[0].value->is_null()) append(out, std::string(f), *survivors[0].value);
            append(out, stampKey(f), survivors[0].stamp.format());
            if (survivors.size() >= 2) {
                Json list = Json::array();
                for (size_t i = 1; i < survivors.size(); ++i) {
                    Json entry = Json::object();
                    entry["value"] = *survivors[i].value;
                    entry["dot"] = survivors[i].stamp.format();
                    list.push_back(std::move(entry));
                }
                append(out, conflictKeyOf(f), std::move(list));
            }
            return;
        }
    }

    // Last writer wins.
    const Json& valueA = ea != nullptr && ea->value != nullptr ? *ea->value : nullJson();
    const Json& valueB = eb != nullptr && eb->value != nullptr ? *eb->value : nullJson();
    const Json* storedA = ea != nullptr ? ea->stamp : nullptr;
    const Json* storedB = eb != nullptr ? eb->stamp : nullptr;
    OptStamp ga = stampIn(storedA);
    if (!ga && !valueA.is_null()) ga = recordA ? *recordA : zeroStamp();
    OptStamp gb = stampIn(storedB);
    if (!gb && !valueB.is_null()) gb = recordB ? *recordB : zeroStamp();

    enum class Winner { A, B, Tie };
    Winner winner;
    if (!aHas) {
        winner = Winner::B;
    } else if (!bHas) {
        winner = Winner::A;
    } else if (ga && gb && !(*ga == *gb)) {
        winner = gb->compareTo(*ga) > 0 ? Winner::B : Winner::A;
    } else if (ga && !gb) {
        winner = Winner::A;
    } else if (gb && !ga) {
        winner = Winner::B;
    } else {
        winner = Winner::Tie;
    }

    const Json* value = nullptr;
    switch (winner) {
        case Winner::A:
            value = &valueA;
            break;
        case Winner::B:
            value = &valueB;
            break;
        case Winner::Tie:
            value = &valueA;
            if (!deepEquals(valueA, valueB) &&
                compareText(textForm(valueA), textForm(valueB)) < 0) {
                value = &valueB;
            }
            break;
    }
    if (!value->is_null()) append(out, std::string(f), *value);

    const Json* stampValue = nullptr;
    Json tieText;
    OptStamp g;
    switch (winner) {
        case Winner::A:
            stampValue = storedA;
            g = ga;
            break;
        case Winner::B:
            stampValue = storedB;
            g = gb;
            break;
        case Winner::Tie: {
            auto text = maxStampText(textOf(storedA), textOf(storedB));
            if (text) {
                tieText = std::move(*text);
                stampValue = &tieText;
            }
            g = (!gb || (ga && ga->compareTo(*gb) >= 0)) ? ga : gb;
            break;
        }
    }
    if (stampValue != nullptr && stampValue->is_string()) {
        append(out, stampKey(f), *stampValue);
    } else if (g) {
        const HLC& reference = merged ? *merged : zeroStamp();
        if (!(*g == reference)) append(out, stampKey(f), g->format());
    }
}

// ---- Tombstones -------------------------------------------------------------------------------

const Json& emptyMap() {
    static const Json kEmpty = Json::object();
    return kEmpty;
}

// The record's "__vv" map when it is one, else the empty map (versionVectorOf without the copy).
const Json& vectorIn(const Json& p) {
    const Json* v = findKey(p, kVersionVectorKey);
    return v != nullptr && v->is_object() ? *v : emptyMap();
}

// The value that mergeVersionVectors(a, b) holds under key, or nullptr, without building it.
const Json* mergedVectorEntry(const Json& a, const Json& b, std::string_view key) {
    const Json* current = findKey(a, key);
    const Json* incoming = findKey(b, key);
    if (incoming == nullptr) return current;
    const auto later = stampOfEntry(*incoming);
    if (!later) return current;
    if (current == nullptr) return incoming;
    const auto earlier = stampOfEntry(*current);
    return !earlier || later->compareTo(*earlier) > 0 ? incoming : current;
}

using LiveStampRule = std::function<std::optional<std::string>(const Json&)>;

std::optional<Json> mergeTombstones(const Json& pa, const Json& pb, std::string_view recordKey,
                                    const LiveStampRule& liveStamp) {
    const bool aDead = isTombstonedProps(pa);
    const bool bDead = isTombstonedProps(pb);
    const OptStamp da = aDead ? parseText(deletionTextOf(pa, recordKey)) : std::nullopt;
    const OptStamp db = bDead ? parseText(deletionTextOf(pb, recordKey)) : std::nullopt;
    const OptStamp& d = laterOf(da, db);
    if (!d) return std::nullopt;

    const Json& ta = aDead ? vectorIn(pa) : emptyMap();
    const Json& tb = bDead ? vectorIn(pb) : emptyMap();
    auto liveOf = [&](const Json& p, bool dead) -> OptStamp {
        if (dead) return std::nullopt;
        OptStamp l = parseText(liveStamp(p));
        if (!l) return std::nullopt;
        // The deleting side had seen this write: it cannot undo the deletion.
        const Json* seen = mergedVectorEntry(ta, tb, l->nodeId);
        if (seen != nullptr) {
            auto s = stampOfEntry(*seen);
            if (s && s->compareTo(*l) >= 0) return std::nullopt;
        }
        return l;
    };
    const OptStamp la = liveOf(pa, aDead);
    const OptStamp lb = liveOf(pb, bDead);
    const OptStamp& l = laterOf(la, lb);
    if (l && l->compareTo(*d) > 0) return std::nullopt;

    Json t = Json::object();
    auto& entries = t.get_ref<Json::object_t&>();
    entries.reserve(3);
    entries.emplace_back(std::string(kTombstoneKey), true);
    entries.emplace_back(std::string(recordKey), d->format());
    Json vv = mergeVersionVectors(vectorIn(pa), vectorIn(pb));
    if (!vv.empty()) entries.emplace_back(std::string(kVersionVectorKey), std::move(vv));
    return t;
}

// ---- Field filters ----------------------------------------------------------------------------

// Every field whose stamp (own stamp text, else the record stamp when the field has a value)
// does not parse or is not later than d goes; the others get their stamp written explicitly.
Json fieldsAfter(const Json& p, const HLC& d) {
    Json out = p;
    const auto record = textOf(findKey(p, kNodeStampKey));
    for (const auto& f : fieldNamesOf(p)) {
        const std::string stampKey = stampKeyOf(f);
        std::optional<std::string> text = textOf(findKey(p, stampKey));
        if (!text && hasValue(findKey(p, f))) text = record;
        const OptStamp stamp = parseText(text);
        if (!stamp || stamp->compareTo(d) <= 0) {
            removeField(out, f);
        } else {
            setKey(out, stampKey, *text);
        }
    }
    return out;
}

// The fields of the merge of two maps whose stamp is later than t (every field with a parsing
// stamp when t does not parse), each with its value and stamp; no conflict lists.
bool hasConflictList(const Json& p) {
    if (!p.is_object()) return false;
    for (const auto& entry : p.get_ref<const Json::object_t&>()) {
        if (entry.first.compare(0, kConflictPrefix.size(), kConflictPrefix) == 0) return true;
    }
    return false;
}

bool noStampLaterThan(const Json& p, const HLC& limit) {
    const OptStamp newest = newestStampIn(p);
    return !newest || newest->compareTo(limit) <= 0;
}

Json fieldsNewerThan(const Json& pa, const Json& pb, const std::optional<std::string>& t) {
    const OptStamp limit = parseText(t);
    // Every stamp the merge gives a field is a stamp text of one of the maps (a field's own or a
    // record's) or the dot of a conflict entry. Without conflict lists, when no stamp text of
    // either map is later than t, no field can be: the common deletion of a record that was not
    // written again after it, which need not be merged to learn that.
    if (limit && !hasConflictList(pa) && !hasConflictList(pb) && noStampLaterThan(pa, *limit) &&
        noStampLaterThan(pb, *limit)) {
        return Json::object();
    }
    const Json m = mergeFieldMaps(pa, pb, kNodeStampKey);
    const auto record = textOf(findKey(m, kNodeStampKey));
    Json out = Json::object();
    for (const auto& f : fieldNamesOf(m)) {
        const std::string stampKey = stampKeyOf(f);
        const Json* value = findKey(m, f);
        std::optional<std::string> text = textOf(findKey(m, stampKey));
        if (!text && hasValue(value)) text = record;
        const OptStamp stamp = parseText(text);
        if (!stamp) continue;
        if (limit && stamp->compareTo(*limit) <= 0) continue;
        if (hasValue(value)) setKey(out, f, *value);
        setKey(out, stampKey, *text);
    }
    return out;
}

Json dropOrphanConflicts(const Json& p) {
    Json out = Json::object();
    auto& map = out.get_ref<Json::object_t&>();
    if (!p.is_object()) return out;
    for (const auto& [k, v] : p.items()) {
        if (k == kTombstoneKey || v.is_null()) continue;
        if (k.compare(0, kConflictPrefix.size(), kConflictPrefix) == 0 &&
            !hasValue(findKey(p, std::string_view(k).substr(kConflictPrefix.size())))) {
            continue;
        }
        map.emplace_back(k, v);
    }
    return out;
}

Json dropFieldsDeletedBy(Json m, const std::optional<std::string>& deletion) {
    const OptStamp r = parseText(deletion);
    if (!r) return m;
    setKey(m, kDeletedStampKey, *deletion);
    const OptStamp record = stampIn(findKey(m, kNodeStampKey));
    for (const auto& f : fieldNamesOf(m)) {
        OptStamp stamp = stampIn(findKey(m, stampKeyOf(f)));
        if (!stamp) stamp = record ? *record : zeroStamp();
        if (stamp->compareTo(*r) <= 0) removeField(m, f);
    }
    return m;
}

NodeType laterInOrder(NodeType a, NodeType b) { return indexOf(b) > indexOf(a) ? b : a; }

NodeType chooseNodeType(const GraphNode& na, const GraphNode& nb, const OptStamp& ta,
                        const OptStamp& tb) {
    if (ta && tb && !(*ta == *tb)) return tb->compareTo(*ta) > 0 ? nb.type : na.type;
    if (ta && !tb) return na.type;
    if (tb && !ta) return nb.type;
    return laterInOrder(na.type, nb.type);
}

NodeType chooseTombstoneType(const GraphNode& na, const GraphNode& nb, const HLC& d) {
    auto deletedAt = [&](const GraphNode& n) {
        if (!n.isTombstoned()) return false;
        const OptStamp s = parseText(deletionTextOf(n.properties.json(), kNodeStampKey));
        return s && *s == d;
    };
    const bool qa = deletedAt(na);
    const bool qb = deletedAt(nb);
    if (qa && qb) return laterInOrder(na.type, nb.type);
    if (!qa) return nb.type;
    return na.type;
}

const GraphEdge& pickEdgeShape(const GraphEdge& a, const GraphEdge& b) {
    const OptStamp ea = stampIn(a.properties.find(kEdgeStampKey));
    const OptStamp eb = stampIn(b.properties.find(kEdgeStampKey));
    if (ea && eb && !(*ea == *eb)) return eb->compareTo(*ea) > 0 ? b : a;
    if (ea && !eb) return a;
    if (eb && !ea) return b;
    int c = compareText(a.id, b.id);
    // One shared map has one text form: no need to print it.
    if (c == 0 && !a.properties.sameMap(b.properties)) {
        c = compareText(textForm(a.properties.json()), textForm(b.properties.json()));
    }
    return c > 0 ? b : a;
}

// ---- Prefetching -------------------------------------------------------------------------------

// A merge walks every record of two large stores once, and most of its time goes to waiting for
// each record's scattered memory: the shared map, its entry array, the key and value texts. The
// walk knows which records come next, so it asks for that memory ahead, one level of the chain
// per step: the map some records ahead, its entry array closer, the entries' texts closer still.
// A prefetch never faults and changes no result.
constexpr size_t kPrefetchStages = 5;
constexpr size_t kPrefetchDistance[kPrefetchStages] = {20, 15, 11, 7, 3};

void prefetchAddress(const void* p) { __builtin_prefetch(p); }

// Stage 0: the map's shared state. 1: the map's entry vector. 2: the entry array. 3: the key
// texts and whatever the values point to. 4: the texts of text values (the stamps). Each stage
// reads only what the stage before asked for.
void prefetchProperties(const PropertyMap& props, size_t stage) {
    if (stage == 0) {
        prefetchAddress(props.storageAddress());
        return;
    }
    // A map not built yet is left alone: building it here would be the work itself.
    if (!props.isDecoded()) return;
    const Json& json = props.json();
    if (!json.is_object()) return;
    const auto& map = json.get_ref<const Json::object_t&>();
    if (stage == 1) {
        prefetchAddress(&map);
        return;
    }
    if (map.empty()) return;
    if (stage == 2) {
        const char* begin = reinterpret_cast<const char*>(map.data());
        const char* end = reinterpret_cast<const char*>(map.data() + map.size());
        for (const char* line = begin; line < end; line += 64) prefetchAddress(line);
        return;
    }
    if (stage == 4) {
        for (const auto& entry : map) {
            if (entry.second.is_string()) {
                prefetchAddress(entry.second.get_ref<const std::string&>().data());
            }
        }
        return;
    }
    for (const auto& [key, value] : map) {
        prefetchAddress(key.data());
        if (value.is_string()) {
            prefetchAddress(&value.get_ref<const std::string&>());
        } else if (value.is_object()) {
            prefetchAddress(&value.get_ref<const Json::object_t&>());
        } else if (value.is_array()) {
            prefetchAddress(&value.get_ref<const Json::array_t&>());
        }
    }
}

// The texts a record's merge compares first: its id, and an edge's ends.
void prefetchTexts(const GraphNode& node) { prefetchAddress(node.id.data()); }
void prefetchTexts(const GraphEdge& edge) {
    prefetchAddress(edge.id.data());
    prefetchAddress(edge.from.data());
    prefetchAddress(edge.to.data());
}

// Asks ahead for the records that the walk reaches in the coming steps: a's record at i + the
// stage's distance, and b's record at the same position (copies of one system mostly hold their
// records in the same order).
template <typename Slots, typename Record>
void prefetchAhead(const Slots& as, const Slots& bs, size_t i, Record record) {
    for (size_t stage = 0; stage < kPrefetchStages; ++stage) {
        const size_t j = i + kPrefetchDistance[stage];
        const bool inA = j < as.size();
        const bool inB = j < bs.size();
        if (inA) prefetchProperties(record(as[j]).properties, stage);
        // Copies of one system share most maps: one is asked for once.
        if (inB && !(inA && record(as[j]).properties.sameMap(record(bs[j]).properties))) {
            prefetchProperties(record(bs[j]).properties, stage);
        }
        if (stage == 2) {
            if (inA) prefetchTexts(record(as[j]));
            if (inB) prefetchTexts(record(bs[j]));
        }
    }
}

}  // namespace

// ---- Public ---------------------------------------------------------------------------------

Json mergeFieldMaps(const Json& a, const Json& b, std::string_view recordKey) {
    const PropertyIndex ia(a);
    const PropertyIndex ib(b);
    Json r = Json::object();
    auto& out = r.get_ref<Json::object_t&>();
    out.reserve(ia.json().size() + 4);
    const OptStamp sa = stampIn(ia.recordStamp(recordKey));
    const OptStamp sb = stampIn(ib.recordStamp(recordKey));
    const OptStamp m = laterOf(sa, sb);
    if (m) append(out, std::string(recordKey), m->format());

    detail::SmallVec<std::string_view, 16> fields;
    for (auto k : ia.userKeys()) fields.push_back(k);
    const bool sameFields =
        ia.userKeys().size() == ib.userKeys().size() &&
        std::equal(ia.userKeys().begin(), ia.userKeys().end(), ib.userKeys().begin());
    if (!sameFields) {
        for (auto k : ib.userKeys()) {
            if (std::find(fields.begin(), fields.end(), k) == fields.end()) fields.push_back(k);
        }
        std::sort(fields.begin(), fields.end(), TextLess());
    }
    detail::SmallVec<std::string_view, 16> stampOnly;
    for (const auto* index : {&ia, &ib}) {
        for (const auto& e : index->fields()) {
            if (!e.stampKey) continue;
            if (std::find(fields.begin(), fields.end(), e.name) != fields.end()) continue;
            if (std::find(stampOnly.begin(), stampOnly.end(), e.name) != stampOnly.end()) continue;
            stampOnly.push_back(e.name);
        }
    }
    std::sort(stampOnly.begin(), stampOnly.end(), TextLess());

    static const Json kEmpty = Json::object();
    const Json* vvA = ia.versionVector();
    const Json* vvB = ib.versionVector();
    const Json& va = vvA != nullptr && vvA->is_object() ? *vvA : kEmpty;
    const Json& vb = vvB != nullptr && vvB->is_object() ? *vvB : kEmpty;
    const bool complete = !va.empty() && !vb.empty();
    Json v = mergeVersionVectors(va, vb);
    if (!v.empty()) append(out, std::string(kVersionVectorKey), std::move(v));

    for (const auto* list : {&fields, &stampOnly}) {
        for (auto f : *list) mergeField(ia, ib, f, sa, sb, m, complete, va, vb, out);
    }
    return r;
}

namespace {

// Whether a live node's normal form differs from the node itself: a "__tombstone" key, a null
// value, an orphan conflict list, or a field written at or before its recorded deletion.
bool liveNodeNeedsNormalising(const Json& p) {
    const PropertyIndex index(p);
    if (index.tombstone() != nullptr) return true;
    for (const auto& [k, v] : p.items()) {
        if (v.is_null()) return true;
    }
    for (const auto& e : index.fields()) {
        if (e.conflicts != nullptr && (e.value == nullptr || e.value->is_null())) return true;
    }
    const OptStamp deleted = stampIn(index.deletedStamp());
    if (!deleted) return false;
    const OptStamp record = stampIn(index.nodeStamp());
    for (const auto& e : index.fields()) {
        if (!e.userKey && !e.stampKey) continue;
        OptStamp stamp = stampIn(e.stamp);
        if (!stamp) stamp = record ? *record : zeroStamp();
        if (stamp->compareTo(*deleted) <= 0) return true;
    }
    return false;
}

}  // namespace

GraphNode normalizeNode(const GraphNode& node) {
    const Json& p = node.properties.json();
    if (node.isTombstoned()) {
        Json out = Json::object();
        out[std::string(kTombstoneKey)] = true;
        const auto deletion = deletionStampOf(p, kNodeStampKey);
        if (deletion) out[std::string(kNodeStampKey)] = *deletion;
        const Json* vv = findKey(p, kVersionVectorKey);
        if (vv != nullptr && vv->is_object() && !vv->empty()) {
            out[std::string(kVersionVectorKey)] = *vv;
        }
        if (deletion) {
            const Json newer = fieldsNewerThan(p, Json::object(), deletion);
            for (const auto& [k, v] : newer.items()) setKey(out, k, v);
        }
        return node.withData(std::move(out));
    }
    if (!liveNodeNeedsNormalising(p)) return node;
    Json m = dropFieldsDeletedBy(dropOrphanConflicts(p), textOf(findKey(p, kDeletedStampKey)));
    if (m.size() == p.size()) return node;
    return node.withData(std::move(m));
}

GraphEdge normalizeEdge(const GraphEdge& edge) {
    const Json& p = edge.properties.json();
    if (edge.isTombstoned()) {
        Json out = Json::object();
        out[std::string(kTombstoneKey)] = true;
        if (auto s = textOf(findKey(p, kEdgeStampKey))) out[std::string(kEdgeStampKey)] = *s;
        const Json* vv = findKey(p, kVersionVectorKey);
        if (vv != nullptr && vv->is_object() && !vv->empty()) {
            out[std::string(kVersionVectorKey)] = *vv;
        }
        return edge.withData(PropertyMap(std::move(out)));
    }
    Json m = dropOrphanConflicts(p);
    if (m.size() == p.size()) return edge;
    return edge.withData(PropertyMap(std::move(m)));
}

namespace {

// The merge of a live record with an equal copy of itself, when it can be told without running
// the rules: Same when the rules give back the record's own values (its keys may stand in
// another order), DropTypeStamp when they give them back without "__hlc.__type" (the type
// stamp equals the earliest field stamp, so the rules leave it out), General otherwise. Every
// condition below is one the rules would otherwise act on: a value they drop or rewrite.
enum class SelfMerge { General, Same, DropTypeStamp };

// The distinct stamp texts of one map, each parsed and checked once: a record's stamps mostly
// share one or two texts (every field written at once).
class StampTexts {
public:
    // The position of the text among those seen so far; added on first sight.
    int of(const std::string& text) {
        for (size_t i = 0; i < m_known.size(); ++i) {
            const std::string& known = *m_known[i].text;
            if (&known == &text || known == text) return static_cast<int>(i);
        }
        bool canonical = false;
        OptStamp stamp = HLC::parse(text, canonical);
        m_known.push_back(Known{&text, std::move(stamp), canonical});
        return static_cast<int>(m_known.size() - 1);
    }
    [[nodiscard]] const OptStamp& stamp(int i) const { return at(i).stamp; }
    [[nodiscard]] bool canonical(int i) const { return at(i).canonical; }

private:
    struct Known {
        const std::string* text = nullptr;
        OptStamp stamp;
        bool canonical = false;
    };
    [[nodiscard]] const Known& at(int i) const { return m_known[static_cast<size_t>(i)]; }
    detail::SmallVec<Known, 4> m_known;
};

// What a one-pass look at a record's map tells about merging it with an equal copy of itself:
// the shape, and, unless it is General, the newest stamp among the "__hlc." texts of the result
// (the result's stamps are the record's own, less a type stamp that another key repeats).
struct SelfMergeScan {
    SelfMerge shape = SelfMerge::General;
    OptStamp newest;
};

bool startsWithPrefix(std::string_view key, std::string_view prefix) {
    return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

bool startsWithTwoUnderscores(std::string_view key) {
    return key.size() >= 2 && key[0] == '_' && key[1] == '_';
}

SelfMergeScan scanSelfMerge(const Json& p, std::string_view recordKey, bool isNode) {
    SelfMergeScan out;
    if (!p.is_object()) return out;
    constexpr int kNone = -1;
    // Scratch lists left uninitialised; a map with more keys than they hold goes the way of
    // the rules, which give the same result.
    constexpr size_t kMaxKeys = 32;
    // A name as a pointer and a length, so that the lists need no construction.
    struct Name {
        const char* data;
        size_t size;
        [[nodiscard]] std::string_view view() const { return {data, size}; }
    };
    struct UserKey {
        Name name;
        int stamp;  // the text under "__hlc." + name, among `texts`
    };
    struct StampKey {
        Name field;
        const std::string* text;
    };
    const auto& map = p.get_ref<const Json::object_t&>();
    if (map.size() > kMaxKeys) return out;
    UserKey users[kMaxKeys];
    StampKey stamps[kMaxKeys];
    size_t userCount = 0;
    size_t stampCount = 0;
    const std::string_view recordName = recordKey.substr(kStampPrefix.size());
    const std::string* record = nullptr;
    const std::string* type = nullptr;
    for (const auto& [key, v] : map) {
        if (v.is_null()) return out;
        const std::string_view k = key;
        if (!startsWithTwoUnderscores(k)) {                // a plain user field
            if (k == "node" || k == "edge") return out;  // it would read a record stamp
            users[userCount++] = UserKey{{k.data(), k.size()}, kNone};
            continue;
        }
        if (startsWithPrefix(k, kStampPrefix)) {
            const std::string_view rest = k.substr(kStampPrefix.size());
            if (!v.is_string()) return out;
            const std::string* text = &v.get_ref<const std::string&>();
            if (!startsWithTwoUnderscores(rest)) {
                if (rest == recordName) {
                    record = text;
                    continue;
                }
                if (rest == "node" || rest == "edge") return out;  // the other record stamp
                stamps[stampCount++] = StampKey{{rest.data(), rest.size()}, text};
                continue;
            }
            if (isNode && k == kTypeStampKey) {
                type = text;
                continue;
            }
            // A type stamp on an edge, a deletion stamp, or a stamp key the rules do not carry.
            if (k == kTypeStampKey || k == kDeletedStampKey || !isUserField(rest)) return out;
            stamps[stampCount++] = StampKey{{rest.data(), rest.size()}, text};
            continue;
        }
        if (k == kVersionVectorKey) {
            if (!v.is_object() || v.empty()) return out;
            continue;
        }
        if (k == kTombstoneKey || startsWithPrefix(k, kConflictPrefix)) return out;
        if (k == "__type" || k == "__deleted") return out;  // they would read reserved stamps
        users[userCount++] = UserKey{{k.data(), k.size()}, kNone};
    }

    StampTexts texts;
    const int recordText = record != nullptr ? texts.of(*record) : kNone;
    if (recordText != kNone && !texts.canonical(recordText)) return out;
    const int typeText = type != nullptr ? texts.of(*type) : kNone;
    // The newest stamp: every "__hlc." key holds text here.
    int newest = kNone;
    const auto consider = [&](int text) {
        if (text == kNone || text == newest) return;
        const OptStamp& stamp = texts.stamp(text);
        if (stamp && (newest == kNone || stamp->compareTo(*texts.stamp(newest)) > 0)) {
            newest = text;
        }
    };
    consider(recordText);
    consider(typeText);

    // Stamp keys mostly follow their fields in the same order: the search for a stamp's field
    // starts after the field the previous stamp belonged to.
    size_t next = 0;
    for (size_t i = 0; i < stampCount; ++i) {
        const StampKey& s = stamps[i];
        UserKey* user = nullptr;
        for (size_t j = 0; j < userCount; ++j) {
            const size_t at = next + j < userCount ? next + j : next + j - userCount;
            if (users[at].name.view() == s.field.view()) {
                user = &users[at];
                next = at + 1;
                break;
            }
        }
        const int text = texts.of(*s.text);
        if (user == nullptr) {
            // A field's stamp without its value is carried as it stands.
            if (!texts.canonical(text)) return out;
        } else {
            // A field's stamp that parses is written back in canonical form.
            if (!texts.canonical(text) && texts.stamp(text)) return out;
            user->stamp = text;
        }
        consider(text);
    }
    out.newest = newest != kNone ? texts.stamp(newest) : std::nullopt;

    if (!isNode || type == nullptr) {
        out.shape = SelfMerge::Same;
        return out;
    }
    // The earliest field stamp, as earliestFieldStamp reads it: each field's own stamp text, else
    // the record's. Every text that parses here but the type stamp is canonical, so two
    // positions that hold equal stamps are one text.
    int earliest = kNone;
    for (size_t i = 0; i < userCount; ++i) {
        const UserKey& u = users[i];
        const int text = u.stamp != kNone ? u.stamp : recordText;
        if (text == kNone || text == earliest) continue;
        const OptStamp& stamp = texts.stamp(text);
        if (stamp && (earliest == kNone || stamp->compareTo(*texts.stamp(earliest)) < 0)) {
            earliest = text;
        }
    }
    if (earliest == kNone) earliest = recordText;
    out.shape = earliest != kNone && earliest == typeText ? SelfMerge::DropTypeStamp
                                                           : SelfMerge::Same;
    return out;
}

bool sameContent(const PropertyMap& a, const PropertyMap& b) {
    return a.sameMap(b) || deepEquals(a.json(), b.json());
}

// The merge of two versions as mergeNodes / mergeEdges give it, with the newest stamp among the
// result's stamp texts (what newestStampIn reads), found on the way when the shortcut applies.
struct MergedNode {
    GraphNode node;
    OptStamp newest;
    bool newestKnown = false;
};
struct MergedEdge {
    GraphEdge edge;
    OptStamp newest;
    bool newestKnown = false;
    bool isA = false;  // the result is a copy of version a
};

MergedNode mergeNodeVersions(const GraphNode* a, const GraphNode* b) {
    if (a != nullptr && b != nullptr && a->type == b->type &&
        sameContent(a->properties, b->properties)) {
        SelfMergeScan scan = scanSelfMerge(a->properties.json(), kNodeStampKey, true);
        switch (scan.shape) {
            case SelfMerge::Same:
                return MergedNode{*a, std::move(scan.newest), true};
            case SelfMerge::DropTypeStamp:
                return MergedNode{a->withData(a->properties.without(kTypeStampKey)),
                                  std::move(scan.newest), true};
            case SelfMerge::General:
                break;
        }
    }
    return MergedNode{detail::mergeNodesByRule(a, b), std::nullopt, false};
}

MergedEdge mergeEdgeVersions(const GraphEdge* a, const GraphEdge* b) {
    if (a != nullptr && b != nullptr && a->from == b->from && a->to == b->to &&
        a->type == b->type && sameContent(a->properties, b->properties)) {
        SelfMergeScan scan = scanSelfMerge(a->properties.json(), kEdgeStampKey, false);
        if (scan.shape == SelfMerge::Same) {
            return MergedEdge{*a, std::move(scan.newest), true, true};
        }
    }
    return MergedEdge{detail::mergeEdgesByRule(a, b), std::nullopt, false, false};
}

}  // namespace

GraphNode mergeNodes(const GraphNode* a, const GraphNode* b) {
    return std::move(mergeNodeVersions(a, b).node);
}

GraphEdge mergeEdges(const GraphEdge* a, const GraphEdge* b) {
    return std::move(mergeEdgeVersions(a, b).edge);
}

GraphNode detail::mergeNodesByRule(const GraphNode* a, const GraphNode* b) {
    if (a == nullptr) return normalizeNode(*b);
    if (b == nullptr) return normalizeNode(*a);
    const GraphNode na = normalizeNode(*a);
    // Two versions sharing one map (a store and its copy) normalise alike.
    const GraphNode nb = a->properties.sameMap(b->properties)
                             ? GraphNode(b->id, b->type, na.properties)
                             : normalizeNode(*b);
    const Json& pa = na.properties.json();
    const Json& pb = nb.properties.json();

    auto tombstone = mergeTombstones(pa, pb, kNodeStampKey, typeStampOf);
    if (tombstone) {
        Json out = std::move(*tombstone);
        const auto deletion = textOf(findKey(out, kNodeStampKey));
        const Json newer = fieldsNewerThan(pa, pb, deletion);
        for (const auto& [k, v] : newer.items()) setKey(out, k, v);
        const NodeType type = chooseTombstoneType(na, nb, *parseText(deletion));
        return GraphNode(a->id, type, PropertyMap(std::move(out)));
    }

    const bool aLive = !na.isTombstoned();
    const bool bLive = !nb.isTombstoned();
    const auto ta = aLive ? typeStampOf(pa) : std::nullopt;
    const auto tb = bLive ? typeStampOf(pb) : std::nullopt;
    const auto tmax = maxStampText(ta, tb);
    const auto del =
        maxStampText(deletionStampOf(pa, kNodeStampKey), deletionStampOf(pb, kNodeStampKey));
    const OptStamp d = parseText(del);

    Json r;
    if (!d) {
        r = mergeFieldMaps(pa, pb, kNodeStampKey);
    } else {
        r = mergeFieldMaps(fieldsAfter(pa, *d), fieldsAfter(pb, *d), kNodeStampKey);
        setKey(r, kDeletedStampKey, *del);
        std::optional<std::string> latest = del;
        for (const auto& [k, v] : r.items()) {
            if (stampedFieldName(k) && v.is_string()) {
                latest = maxStampText(latest, v.get_ref<const std::string&>());
            }
        }
        latest = maxStampText(latest, tmax);
        setKey(r, kNodeStampKey, *latest);
    }
    if (tmax && earliestFieldStamp(r) != tmax) setKey(r, kTypeStampKey, *tmax);

    const NodeType type = chooseNodeType(na, nb, parseText(ta), parseText(tb));
    return GraphNode(a->id, type, PropertyMap(std::move(r)));
}

GraphEdge detail::mergeEdgesByRule(const GraphEdge* a, const GraphEdge* b) {
    if (a == nullptr) return normalizeEdge(*b);
    if (b == nullptr) return normalizeEdge(*a);
    const Json& pa = a->properties.json();
    const Json& pb = b->properties.json();
    auto tombstone = mergeTombstones(
        pa, pb, kEdgeStampKey, [](const Json& p) { return textOf(findKey(p, kEdgeStampKey)); });
    const GraphEdge& shape = pickEdgeShape(*a, *b);
    Json props = tombstone ? std::move(*tombstone) : mergeFieldMaps(pa, pb, kEdgeStampKey);
    return GraphEdge(shape.id, shape.from, shape.to, shape.type, PropertyMap(std::move(props)));
}

InMemoryGraphStore mergeGraphStores(const InMemoryGraphStore& a, const InMemoryGraphStore& b) {
    using Store = InMemoryGraphStore;
    // The result is what writing, through putNodeOp and putEdgeOp, the merge of every node id and
    // then every edge id gives: a's ids in a's order, then those only b holds in b's order. So
    // a's nodes and edges land at the positions they hold in a, and a's id tables, copied, index
    // them as they are: the ids of a need no hashing or probing. Only the adjacency sets and the
    // kind sets are built afresh, in write order, as those writes would build them.
    Store out(a.clock());
    out.m_ids.reserve(a.m_ids.size() + b.m_nodes.size() / 8);
    for (const auto& entry : a.m_ids) {
        Store::IdEntry copy;
        copy.id = entry.id;
        copy.node = entry.node;
        out.m_ids.push_back(std::move(copy));
    }
    out.m_idTable = a.m_idTable;
    out.m_edgeTable = a.m_edgeTable;
    out.m_nodes.reserve(std::max(a.m_nodes.size(), b.m_nodes.size()));
    out.m_edges.reserve(std::max(a.m_edges.size(), b.m_edges.size()));

    // Copies of one system usually hold their records in the same order, so the slot at the
    // same position is tried before a lookup by id.
    constexpr size_t kAbsent = SIZE_MAX;
    const auto positionInB = [&b](size_t i, const std::string& id) -> size_t {
        if (i < b.m_nodes.size() && b.m_nodes[i].node.id == id) return i;
        const uint32_t entry = b.findIdEntry(id);
        if (entry == detail::IdTable::kNone || b.m_ids[entry].node == Store::kNoNode) {
            return kAbsent;
        }
        return b.m_ids[entry].node;
    };
    const auto edgePositionInB = [&b](size_t i, const std::string& id) -> size_t {
        if (i < b.m_edges.size() && b.m_edges[i].edge.id == id) return i;
        const uint32_t k = b.m_edgeTable.find(id, detail::IdTable::hashOf(id), [&b](uint32_t e) {
            return std::string_view(b.m_edges[e].edge.id);
        });
        return k == detail::IdTable::kNone ? kAbsent : k;
    };
    std::vector<bool> seen(b.m_nodes.size(), false);
    const auto nodeOf = [](const Store::NodeSlot& slot) -> const GraphNode& { return slot.node; };
    for (size_t i = 0; i < a.m_nodes.size(); ++i) {
        prefetchAhead(a.m_nodes, b.m_nodes, i, nodeOf);
        const auto& slot = a.m_nodes[i];
        const size_t j = positionInB(i, slot.node.id);
        const GraphNode* other = j != kAbsent ? &b.m_nodes[j].node : nullptr;
        if (other != nullptr) seen[j] = true;
        MergedNode result = mergeNodeVersions(&slot.node, other);
        GraphNode& merged = result.node;
        if (!result.newestKnown) result.newest = newestStampIn(merged.properties.json());
        if (result.newest) out.m_clock->receive(*result.newest);
        const bool tombstoned = merged.isTombstoned();
        const auto index = static_cast<uint32_t>(i);
        out.m_byType[indexOf(merged.type)].push_back(index);
        out.m_nodes.push_back(Store::NodeSlot{std::move(merged), ++out.m_version, tombstoned});
    }
    for (size_t i = 0; i < b.m_nodes.size(); ++i) {
        if (!seen[i]) out.putNodeOp(mergeNodes(nullptr, &b.m_nodes[i].node));
    }

    seen.assign(b.m_edges.size(), false);
    const auto edgeOf = [](const Store::EdgeSlot& slot) -> const GraphEdge& { return slot.edge; };
    for (size_t i = 0; i < a.m_edges.size(); ++i) {
        prefetchAhead(a.m_edges, b.m_edges, i, edgeOf);
        const auto& slot = a.m_edges[i];
        const size_t j = edgePositionInB(i, slot.edge.id);
        const GraphEdge* other = j != kAbsent ? &b.m_edges[j].edge : nullptr;
        if (other != nullptr) seen[j] = true;
        MergedEdge result = mergeEdgeVersions(&slot.edge, other);
        GraphEdge& merged = result.edge;
        if (!result.newestKnown) result.newest = newestStampIn(merged.properties.json());
        if (result.newest) out.m_clock->receive(*result.newest);
        // An end that a's edge shares keeps a's entry; b's shape may name other ends.
        const uint32_t from = result.isA || merged.from == slot.edge.from
                                  ? slot.fromEntry
                                  : out.idEntryIndex(merged.from);
        const uint32_t to =
            result.isA || merged.to == slot.edge.to ? slot.toEntry : out.idEntryIndex(merged.to);
        const auto index = static_cast<uint32_t>(i);
        out.m_ids[from].outgoing.push_back(index);
        out.m_ids[to].incoming.push_back(index);
        Store::EdgeSlot added{std::move(merged), ++out.m_version, false};
        added.tombstoned = added.edge.isTombstoned();
        added.fromNode = out.m_ids[from].node;
        added.toNode = out.m_ids[to].node;
        added.fromEntry = from;
        added.toEntry = to;
        out.m_edges.push_back(std::move(added));
    }
    for (size_t i = 0; i < b.m_edges.size(); ++i) {
        if (!seen[i]) out.putEdgeOp(mergeEdges(nullptr, &b.m_edges[i].edge));
    }
    return out;
}

bool sharesFieldStamp(const InMemoryGraphStore& s1, const InMemoryGraphStore& s2) {
    const auto n1 = s1.systemNode();
    const auto n2 = s2.systemNode();
    if (!n1 || !n2 || n1->id != n2->id) return false;
    for (const auto& [k, v] : n1->properties.json().items()) {
        if (k.compare(0, kStampPrefix.size(), kStampPrefix) != 0 || k == kNodeStampKey) continue;
        if (!v.is_string()) continue;
        const Json* other = n2->properties.find(k);
        if (other != nullptr && other->is_string() && *other == v) return true;
    }
    return false;
}

std::optional<SystemIdentityKind> identityKindOf(std::string_view identity) {
    if (identity.substr(0, 3) == "pk:") return SystemIdentityKind::PluralKit;
    if (identity.substr(0, 3) == "sp:") return SystemIdentityKind::SimplyPlural;
    if (identity.substr(0, 8) == "tambrel:") return SystemIdentityKind::Tambrel;
    return std::nullopt;
}

std::string_view toText(SystemIdentityKind kind) {
    switch (kind) {
        case SystemIdentityKind::PluralKit:
            return "SystemIdentityKind.pluralKit";
        case SystemIdentityKind::SimplyPlural:
            return "SystemIdentityKind.simplyPlural";
        case SystemIdentityKind::Tambrel:
            return "SystemIdentityKind.tambrel";
    }
    return "SystemIdentityKind.unknown";
}

}  // namespace tambrel::graph
