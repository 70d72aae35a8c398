#include "graph/field_stamps.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "graph/json_value.h"
#include "graph/property_index.h"
#include "graph/small_vec.h"
#include "graph/text_order.h"

namespace tambrel::graph {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool hasValue(const Json* v) { return v != nullptr && !v->is_null(); }

// A first write (no prior record) of a map that brings no stamps, record stamp or version vector
// of its own: the common write of an import into a fresh store.
bool isPlainFirstWrite(const Json& p, const Json* prior, std::string_view recordKey) {
    if (prior != nullptr || !p.is_object()) return false;
    for (const auto& [key, value] : p.get_ref<const Json::object_t&>()) {
        if (key == recordKey || key == kVersionVectorKey || startsWith(key, kStampPrefix)) {
            return false;
        }
    }
    return true;
}

// stampProperties of such a write, without the index and the merges the general rule needs:
// the map's keys as they are, then t for each user field in key order, the record stamp and the
// version vector holding t for this clock.
Json stampPlainFirstWrite(const Json& p, std::string_view recordKey, const HLC& s,
                          const std::string& t) {
    Json vv = Json::object();
    // As the version vector merge takes it: only a stamp that reads back.
    if (HLC::isCanonicalText(t) || HLC::parse(t)) vv[s.nodeId] = t;
    const auto& in = p.get_ref<const Json::object_t&>();
    Json result = Json::object();
    auto& out = result.get_ref<Json::object_t&>();
    // Room for the type and deletion stamps a node adds after (a full vector would copy every
    // key to grow).
    out.reserve(in.size() * 2 + 4);
    for (const auto& [key, value] : in) out.emplace_back(key, value);
    const Json tJson(t);
    for (const auto& entry : in) {
        if (isUserField(entry.first)) out.emplace_back(stampKeyOf(entry.first), tJson);
    }
    out.emplace_back(std::string(recordKey), tJson);
    out.emplace_back(std::string(kVersionVectorKey), std::move(vv));
    return result;
}

}  // namespace

std::optional<HLC> stampIn(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return HLC::parse(value->get_ref<const std::string&>());
}

std::optional<HLC> stampOfEntry(const Json& value) {
    if (value.is_string()) return HLC::parse(value.get_ref<const std::string&>());
    return HLC::parse(textForm(value));
}

std::optional<std::string_view> stampedFieldName(std::string_view key) {
    if (!startsWith(key, kStampPrefix)) return std::nullopt;
    if (key == kNodeStampKey || key == kEdgeStampKey || key == kTypeStampKey ||
        key == kDeletedStampKey) {
        return std::nullopt;
    }
    const std::string_view rest = key.substr(kStampPrefix.size());
    if (!isUserField(rest)) return std::nullopt;
    return rest;
}

Json versionVectorOf(const Json* value) {
    if (value != nullptr && value->is_object()) return *value;
    return Json::object();
}

Json mergeVersionVectors(const Json& a, const Json& b) {
    // The entries are gathered as pointers into the two maps and copied once, into the result.
    struct Entry {
        const std::string* key = nullptr;
        const Json* value = nullptr;
    };
    detail::SmallVec<Entry, 8> entries;
    if (a.is_object()) {
        for (const auto& [k, v] : a.get_ref<const Json::object_t&>()) entries.push_back({&k, &v});
    }
    if (b.is_object()) {
        for (const auto& [k, v] : b.get_ref<const Json::object_t&>()) {
            const auto incoming = stampOfEntry(v);
            Entry* it = std::find_if(entries.begin(), entries.end(),
                                     [&](const Entry& e) { return *e.key == k; });
            if (it == entries.end()) {
                if (incoming) entries.push_back({&k, &v});
                continue;
            }
            if (!incoming) continue;
            const auto current = stampOfEntry(*it->value);
            if (!current || incoming->compareTo(*current) > 0) it->value = &v;
        }
    }
    // A stable insertion sort: a vector holds a handful of clocks, and keys that compare equal
    // in text order (malformed UTF-8 can) keep their order.
    for (size_t i = 1; i < entries.size(); ++i) {
        const Entry moving = entries[i];
        size_t j = i;
        while (j > 0 && textLess(*moving.key, *entries[j - 1].key)) {
            entries[j] = entries[j - 1];
            --j;
        }
        entries[j] = moving;
    }
    Json out = Json::object();
    auto& map = out.get_ref<Json::object_t&>();
    map.reserve(entries.size());
    for (const auto& e : entries) map.emplace_back(*e.key, *e.value);
    return out;
}

std::optional<std::string> maxStampText(const std::optional<std::string>& a,
                                        const std::optional<std::string>& b) {
    if (!a) return b;
    if (!b) return a;
    const auto pa = HLC::parse(*a);
    const auto pb = HLC::parse(*b);
    if (!pa || !pb) return compareText(*a, *b) >= 0 ? a : b;
    return pb->compareTo(*pa) > 0 ? b : a;
}

Json stampProperties(const Json& p, const Json* prior, std::string_view recordKey, const HLC& s) {
    const std::string t = s.format();
    if (isPlainFirstWrite(p, prior, recordKey)) return stampPlainFirstWrite(p, recordKey, s, t);
    const detail::PropertyIndex ip(p);
    std::optional<detail::PropertyIndex> iprior;
    if (prior != nullptr) iprior.emplace(*prior);

    // Decide each user field's stamp first; the result is then written in one pass that keeps
    // the keys of p in place and appends new keys in the order they were decided.
    struct Decision {
        std::string_view field;
        const Json* keep = nullptr;  // the stamp to write, or nullptr for t
        bool written = false;
    };
    detail::SmallVec<Decision, 16> decisions;
    for (auto k : ip.userKeys()) {
        const detail::FieldEntry* own = ip.field(k);
        const Json& value = *own->value;
        if (iprior) {
            const detail::FieldEntry* before = iprior->field(k);
            const Json& priorValue =
                before != nullptr && before->value != nullptr ? *before->value : Json();
            if (deepEquals(priorValue, value)) {
                // Unchanged: keep the stamp of the prior write, unless p carries one itself.
                if (hasValue(own->stamp)) continue;
                const Json* taken =
                    before != nullptr && hasValue(before->stamp) ? before->stamp : nullptr;
                if (taken == nullptr && !value.is_null()) {
                    const Json* record = iprior->recordStamp(recordKey);
                    if (hasValue(record)) taken = record;
                }
                if (taken != nullptr) decisions.push_back({k, taken, false});
                continue;
            }
        }
        decisions.push_back({k, nullptr, false});
    }

    const Json tJson(t);
    Json vv = mergeVersionVectors(versionVectorOf(iprior ? iprior->versionVector() : nullptr),
                                  versionVectorOf(ip.versionVector()));
    Json own = Json::object();
    own[s.nodeId] = t;
    vv = mergeVersionVectors(vv, own);

    Json result = Json::object();
    auto& out = result.get_ref<Json::object_t&>();
    out.reserve((p.is_object() ? p.size() : 0) + decisions.size() + 4);
    bool recordWritten = false;
    bool vvWritten = false;
    auto decisionFor = [&](std::string_view key) -> int {
        if (key.size() <= kStampPrefix.size() ||
            key.compare(0, kStampPrefix.size(), kStampPrefix) != 0) {
            return -1;
        }
        const std::string_view rest = key.substr(kStampPrefix.size());
        for (size_t i = 0; i < decisions.size(); ++i) {
            if (decisions[i].field == rest) return static_cast<int>(i);
        }
        return -1;
    };
    if (p.is_object()) {
        for (const auto& [key, value] : p.get_ref<const Json::object_t&>()) {
            if (key == recordKey) {
                out.emplace_back(key, tJson);
                recordWritten = true;
            } else if (key == kVersionVectorKey) {
                out.emplace_back(key, vv);
                vvWritten = true;
            } else if (const int d = decisionFor(key); d >= 0) {
                const Decision& decision = decisions[static_cast<size_t>(d)];
                out.emplace_back(key, decision.keep != nullptr ? *decision.keep : tJson);
                decisions[static_cast<size_t>(d)].written = true;
            } else {
                out.emplace_back(key, value);
            }
        }
    }
    for (const auto& decision : decisions) {
        if (decision.written) continue;
        out.emplace_back(stampKeyOf(decision.field),
                         decision.keep != nullptr ? *decision.keep : tJson);
    }
    if (!recordWritten) out.emplace_back(std::string(recordKey), tJson);
    if (!vvWritten) out.emplace_back(std::string(kVersionVectorKey), std::move(vv));
    return result;
}

void carryOmittedFieldStamps(Json& result, const Json& p, const Json* prior, const std::string& t) {
    // A first write without stamps of its own and without null fields has nothing to carry.
    if (prior == nullptr && p.is_object()) {
        bool plain = true;
        for (const auto& [key, value] : p.get_ref<const Json::object_t&>()) {
            if (startsWith(key, kStampPrefix) || (value.is_null() && isUserField(key))) {
                plain = false;
                break;
            }
        }
        if (plain) return;
    }
    const detail::PropertyIndex ip(p);
    std::optional<detail::PropertyIndex> iprior;
    if (prior != nullptr) iprior.emplace(*prior);
    // Field names of p then of the prior: user-field keys and the names of field stamp keys.
    detail::SmallVec<std::string_view, 16> names;
    auto collect = [&](const detail::PropertyIndex& index) {
        for (const auto& e : index.fields()) {
            if (!e.userKey && !e.stampKey) continue;
            if (std::find(names.begin(), names.end(), e.name) == names.end())
                names.push_back(e.name);
        }
    };
    collect(ip);
    if (iprior) collect(*iprior);
    for (auto f : names) {
        const detail::FieldEntry* mine = ip.field(f);
        if (mine != nullptr && hasValue(mine->value)) continue;
        const std::string name(f);  // the views point into p and prior, which stay unchanged
        eraseKey(result, name);
        const std::string stampKey = stampKeyOf(name);
        const detail::FieldEntry* before = iprior ? iprior->field(name) : nullptr;
        if (iprior && before != nullptr && hasValue(before->value)) {
            setKey(result, stampKey, t);
        } else if (before != nullptr && before->stamp != nullptr && before->stamp->is_string()) {
            setKey(result, stampKey, *before->stamp);
        } else {
            eraseKey(result, stampKey);
        }
    }
}

std::optional<std::string> earliestFieldStamp(const Json& props) {
    if (!props.is_object()) return std::nullopt;
    const detail::PropertyIndex index(props);
    const Json* record = index.nodeStamp();
    const std::string* recordText =
        record != nullptr && record->is_string() ? &record->get_ref<const std::string&>() : nullptr;
    std::optional<HLC> best;
    const std::string* bestText = nullptr;
    for (auto k : index.userKeys()) {
        const detail::FieldEntry* e = index.field(k);
        if (e->value->is_null()) continue;
        const std::string* text = e->stamp != nullptr && e->stamp->is_string()
                                      ? &e->stamp->get_ref<const std::string&>()
                                      : recordText;
        if (text == nullptr) continue;
        auto parsed = HLC::parse(*text);
        if (!parsed) continue;
        if (!best || parsed->compareTo(*best) < 0) {
            best = std::move(parsed);
            bestText = text;
        }
    }
    if (bestText != nullptr) return *bestText;
    if (recordText != nullptr) return *recordText;
    return std::nullopt;
}

std::optional<std::string> typeStampOf(const Json& props) {
    if (auto t = textAt(props, kTypeStampKey)) return std::string(*t);
    return earliestFieldStamp(props);
}

GraphNode stampNode(const GraphNode& node, const GraphNode* prior, const HLC& s) {
    const std::string t = s.format();
    const Json* priorProps = prior != nullptr ? &prior->properties.json() : nullptr;
    const Json& p = node.properties.json();
    Json result = stampProperties(p, priorProps, kNodeStampKey, s);
    if (isTombstonedProps(result)) {
        setKey(result, kDeletedStampKey, t);
        return {node.id, node.type, PropertyMap(std::move(result))};
    }
    carryOmittedFieldStamps(result, p, priorProps, t);

    if (prior != nullptr && !prior->isTombstoned() && prior->type == node.type) {
        auto kept = typeStampOf(*priorProps);
        setKey(result, kTypeStampKey, kept ? std::move(*kept) : t);
    } else {
        setKey(result, kTypeStampKey, t);
    }

    if (prior != nullptr) {
        const Json* deleted = findKey(*priorProps, kDeletedStampKey);
        if (!hasValue(deleted) && prior->isTombstoned())
            deleted = findKey(*priorProps, kNodeStampKey);
        if (deleted != nullptr && deleted->is_string()) setKey(result, kDeletedStampKey, *deleted);
    }
    return {node.id, node.type, PropertyMap(std::move(result))};
}

std::optional<HLC> newestStampIn(const Json& props, StampParseCache* cache) {
    if (!props.is_object()) return std::nullopt;
    std::optional<HLC> best;
    // Most stamps of one record share one text (every field written at once): parse it once.
    const std::string* lastText = nullptr;
    for (const auto& [k, v] : props.items()) {
        if (!startsWith(k, kStampPrefix) || !v.is_string()) continue;
        const auto& text = v.get_ref<const std::string&>();
        if (lastText != nullptr && *lastText == text) continue;
        lastText = &text;
        std::optional<HLC> parsed;
        if (cache != nullptr) {
            auto it = cache->find(text);
            if (it == cache->end()) it = cache->emplace(text, HLC::parse(text)).first;
            parsed = it->second;
        } else {
            parsed = HLC::parse(text);
        }
        if (parsed && (!best || parsed->compareTo(*best) > 0)) best = std::move(parsed);
    }
    return best;
}

}  // namespace tambrel::graph
