/*
 * Reads, edits and writes the list of stored systems, and works out the summary kept for each. The
 * editing functions take the entries by value and return the changed list, so nothing reaches a
 * file here. Each way to a summary ends in summaryOver, which needs the members and the set of
 * fronting ids. That set comes from a full walk over the front events, from LiveFronterCache, or
 * from a snapshot: summaryReadsOf gathers what is needed from the store, summaryOfReads computes
 * from that alone, and the live events it had to read can go back to the cache through adopt.
 */
#include "persistence/graph_index.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "graph/front_event.h"

namespace tambrel::persistence {

namespace {

[[noreturn]] void noEntries() { throw FormatError("graph index has no entries list"); }

// The pointer leads into `object` and is good only while that lives unchanged. A key present with
// a JSON null gives a pointer to that null, not nullptr.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An element has three possible outcomes: an entry, none (the caller skips it), or a FormatError
// that ends the whole parse. For example, the bare number 5 is skipped, but {"addressHex": 5} or
// {"addressHex": null} throws.
std::optional<GraphIndexEntry> entryOf(const Json& element) {
    if (element.is_string()) {
        const std::string hex = element.get<std::string>();
        if (hex.empty()) return std::nullopt;
        return GraphIndexEntry{hex, std::nullopt, std::nullopt};
    }
    if (!element.is_object()) return std::nullopt;
    GraphIndexEntry entry;
    if (const Json* hex = member(element, "addressHex")) {
        if (!hex->is_string()) throw FormatError("graph index addressHex is not text");
        entry.addressHex = hex->get<std::string>();
    }
    if (const Json* address = member(element, "address")) {
        if (!address->is_string()) throw FormatError("graph index address is not text");
        entry.address = willow::WillowAddress::parseKey(address->get<std::string>());
    }
    if (const Json* summary = member(element, "summary"); summary && summary->is_object()) {
        entry.summary = *summary;
    }
    // Tested last, so an object without a hex still throws if its address is not text.
    if (entry.addressHex.empty()) return std::nullopt;
    return entry;
}

}  // namespace

Json GraphIndexEntry::toJson() const {
    Json json = Json::object();
    json["addressHex"] = addressHex;
    // An address that did not parse on reading is unset here, so writing the entries again drops
    // it from the file.
    if (address) json["address"] = address->key();
    if (summary) json["summary"] = *summary;
    return json;
}

std::vector<GraphIndexEntry> parseGraphIndex(std::string_view text) {
    Json document;
    try {
        // Capped in depth: the summaries are copied and written again.
        document = parseJson(text);
    } catch (const FormatError& e) {
        // Thrown again with a prefix so that the message tells which document was bad; the type
        // stays FormatError for callers that catch it.
        throw FormatError(std::string("graph index is not JSON: ") + e.what());
    }
    if (!document.is_object()) noEntries();
    const Json* entries = member(document, "entries");
    if (entries == nullptr || !entries->is_array()) noEntries();
    std::vector<GraphIndexEntry> out;
    for (const Json& element : *entries) {
        if (auto entry = entryOf(element)) out.push_back(std::move(*entry));
    }
    return out;
}

std::string graphIndexText(const std::vector<GraphIndexEntry>& entries) {
    Json list = Json::array();
    for (const auto& entry : entries) list.push_back(entry.toJson());
    Json document = Json::object();
    document["version"] = kGraphIndexVersion;
    document["entries"] = std::move(list);
    return toJsonText(document);
}

// For example, an old summary {"name":"A","lastOpenedAtMillis":5} merged with a new {"name":"B"}
// becomes {"name":"B","lastOpenedAtMillis":5}; a new summary that brings its own time keeps that
// one.
std::vector<GraphIndexEntry> mergeIndexSummary(std::vector<GraphIndexEntry> entries,
                                               const willow::WillowAddress& address,
                                               const std::optional<Json>& summary) {
    const std::string hex = address.namespace_hex();
    bool found = false;
    // There is no early exit: should the list hold the same hex twice, both entries are updated.
    // Hexes are compared as exact text, so a difference in letter case makes them different
    // entries.
    for (auto& entry : entries) {
        if (entry.addressHex != hex) continue;
        entry.address = address;
        if (summary) {
            // A store does not know when it was last opened: the time stays until one is given.
            std::optional<Json> kept = entry.summary;
            // The old summary has to be copied before this assignment, which overwrites the only
            // other place its time is held.
            entry.summary = summary;
            if (kept && kept->is_object() && entry.summary->is_object() &&
                !entry.summary->contains(kLastOpenedKey)) {
                if (const auto at = kept->find(kLastOpenedKey); at != kept->end()) {
                    (*entry.summary)[kLastOpenedKey] = *at;
                }
            }
        }
        found = true;
    }
    if (!found) entries.push_back(GraphIndexEntry{hex, address, summary});
    return entries;
}

std::vector<GraphIndexEntry> withOpenedAt(std::vector<GraphIndexEntry> entries,
                                          std::string_view namespaceHex, int64_t openedAtMillis) {
    // The time is set without comparing it to the old one, so an earlier value replaces a later
    // one.
    for (auto& entry : entries) {
        if (entry.addressHex != namespaceHex || !entry.summary || !entry.summary->is_object()) {
            continue;
        }
        (*entry.summary)[kLastOpenedKey] = openedAtMillis;
    }
    return entries;
}

std::vector<GraphIndexEntry> withoutIndexEntry(std::vector<GraphIndexEntry> entries,
                                               std::string_view namespaceHex) {
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&](const GraphIndexEntry& e) { return e.addressHex == namespaceHex; }),
        entries.end());
    return entries;
}

namespace {

// What a row of fronters draws of a member: its names, pronouns, colour and pictures.
constexpr const char* kFronterKeys[] = {"name",
                                        "displayName",
                                        "showOnlyDisplayName",
                                        "pronouns",
                                        "color",
                                        "avatarUrl",
                                        "avatarUuid",
                                        "avatarMimeType",
                                        "localAvatarPath",
                                        "profileAvatarUrl",
                                        "cardArtUrl",
                                        "bannerUrl",
                                        "scale",
                                        "kind",
                                        "archived",
                                        "cardMask",
                                        "cardMaskUrl",
                                        "removeProfileFrame",
                                        "overrideBannerDisplay",
                                        "base",
                                        "rarity",
                                        "shiny",
                                        "fumo"};

// The member ids a front event lists when it is live, read in place from its stored text; none
// for an event that is not live. An event that does not read is passed over: the summary is a
// list for screens, and the store's own readers meet the event when the system opens.
std::optional<std::vector<std::string>> liveEventMembers(const graph::GraphNode& node) {
    // Ids are gathered while the event is being read, before it is known to be live, and are
    // thrown away if it is not or if reading fails halfway. A live event that lists nobody gives
    // an empty list, which is different from none.
    std::vector<std::string> ids;
    try {
        const graph::FrontEventTimes times = graph::readFrontEventMembers(
            node, [&ids](std::string_view id) { ids.emplace_back(id); });
        if (!times.isLive) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return ids;
}

// Keeps the members grouped by event rather than as one set, so that the cache can later replace
// or drop a single event's share.
std::unordered_map<std::string, std::vector<std::string>> liveEventsOf(
    const graph::InMemoryGraphStore& store) {
    std::unordered_map<std::string, std::vector<std::string>> live;
    store.forEachNodeOfType(graph::NodeType::FrontEvent, [&](const graph::GraphNode& node) {
        if (auto ids = liveEventMembers(node)) live.insert_or_assign(node.id, std::move(*ids));
    });
    return live;
}

// A member listed by several live events appears once: e1 with {a, b} and e2 with {b} give {a, b}.
// If e2 then ends, b stays because e1 still lists it.
std::unordered_set<std::string> idsOfEvents(
    const std::unordered_map<std::string, std::vector<std::string>>& live) {
    std::unordered_set<std::string> ids;
    for (const auto& [event, members] : live) ids.insert(members.begin(), members.end());
    return ids;
}

// Whether a member node holds field conflicts to resolve, counted generously: any value of its
// conflict maps but an empty one counts, so that a system the count says has none has none.
bool mayHoldConflicts(const graph::GraphNode& node) {
    // Null, {}, [] and "" count as no conflict; other values do, even false or 0. Returning at the
    // first hit means that a member with both maps filled is counted once.
    for (const char* key : {"fieldConflicts", "pkFieldConflicts"}) {
        const Json* value = node.properties.find(key);
        if (value == nullptr || value->is_null()) continue;
        if ((value->is_object() || value->is_array() || value->is_string()) && value->empty()) {
            continue;
        }
        return true;
    }
    return false;
}

Json fronterOf(const graph::GraphNode& node) {
    Json properties = Json::object();
    // A null value is left out like a missing one, so readers of the summary need to handle only
    // the absent key.
    for (const char* key : kFronterKeys) {
        const Json* value = node.properties.find(key);
        if (value != nullptr && !value->is_null()) properties[key] = *value;
    }
    Json fronter = Json::object();
    fronter["id"] = node.id;
    fronter["properties"] = std::move(properties);
    return fronter;
}

}  // namespace

namespace {

// The summary of a system whose live members `forEachMember` hands out in store order.
template <typename ForEachMember>
Json summaryOver(const ForEachMember& forEachMember, const std::optional<graph::GraphNode>& system,
                 const std::unordered_set<std::string>& live) {
    int64_t members = 0;
    int64_t conflicts = 0;
    Json fronters = Json::array();
    forEachMember([&](const graph::GraphNode& node) {
        const Json* archived = node.properties.find("archived");
        // Only a boolean true takes a member out of the count; the text "true" does not. An
        // archived member can still appear among the fronters and in the conflict count below.
        if (archived == nullptr || !archived->is_boolean() || !archived->get<bool>()) ++members;
        // Fronters are picked during the member walk, not by going through `live`, whose order is
        // unspecified. An id that matches no visited member therefore drops out.
        if (live.contains(node.id)) fronters.push_back(fronterOf(node));
        if (mayHoldConflicts(node)) ++conflicts;
    });
    Json summary = Json::object();
    // "System" stands in when there is no system node or its username is absent or null; an empty
    // username is kept as it is.
    const Json* name = system ? system->properties.find("username") : nullptr;
    summary["name"] = (name != nullptr && !name->is_null()) ? *name : Json("System");
    summary["memberCount"] = members;
    if (system) {
        for (const char* key :
             {"kind", "mode", "avatarUrl", "localAvatarPath", "color", "cutePhrase"}) {
            const Json* value = system->properties.find(key);
            if (value != nullptr && !value->is_null()) summary[key] = *value;
        }
    }
    summary["fronters"] = std::move(fronters);
    summary["conflictCount"] = conflicts;
    return summary;
}

Json summaryWithFronters(const graph::InMemoryGraphStore& store,
                         const std::unordered_set<std::string>& live) {
    const auto forEachMember = [&store](const auto& fn) {
        store.forEachNodeOfType(graph::NodeType::Member, fn);
    };
    return summaryOver(forEachMember, store.systemNode(), live);
}

}  // namespace

Json summaryOf(const graph::InMemoryGraphStore& store) {
    return summaryWithFronters(store, idsOfEvents(liveEventsOf(store)));
}

Json summaryOf(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
               LiveFronterCache& fronters) {
    return summaryWithFronters(*store, fronters.idsOf(store));
}

// Either `fronters` or `frontEvents` is filled: positions of front events are collected only when
// the cache cannot answer from the changes alone.
SummaryReads summaryReadsOf(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                            LiveFronterCache& fronters) {
    SummaryReads reads;
    reads.records = store->records();
    reads.members = store->nodeIndicesOfType(graph::NodeType::Member);
    reads.fronters = fronters.idsIfCaughtUp(store);
    if (!reads.fronters) reads.frontEvents = store->nodeIndicesOfType(graph::NodeType::FrontEvent);
    reads.system = store->systemNode();
    return reads;
}

SummaryOfReads summaryOfReads(const SummaryReads& reads) {
    SummaryOfReads out;
    const graph::StoreRecords& records = reads.records;
    std::unordered_set<std::string> fronters;
    if (reads.fronters) {
        // The cache had the answer, so `out.live` stays unset and there is nothing to adopt.
        fronters = *reads.fronters;
    } else {
        LiveFronterCache::LiveEvents live;
        for (const uint32_t i : reads.frontEvents) {
            const graph::GraphNode& node = records.node(i);
            // Positions can point at deleted records, so tombstones are filtered here and again
            // for the members below.
            if (node.isTombstoned()) continue;
            if (auto ids = liveEventMembers(node)) live.insert_or_assign(node.id, std::move(*ids));
        }
        // The ids have to be taken before `live` is moved into the result on the next line.
        fronters = idsOfEvents(live);
        out.live = std::move(live);
    }
    const auto forEachMember = [&](const auto& fn) {
        for (const uint32_t i : reads.members) {
            const graph::GraphNode& node = records.node(i);
            if (!node.isTombstoned()) fn(node);
        }
    };
    out.summary = summaryOver(forEachMember, reads.system, fronters);
    return out;
}

std::optional<std::unordered_set<std::string>> LiveFronterCache::idsIfCaughtUp(
    const std::shared_ptr<const graph::InMemoryGraphStore>& store) {
    // Both conditions match the ones idsOf uses to choose between catching up and a full read, so
    // the call below takes the cheap way. Returning none changes nothing in the cache.
    if (m_store.lock() != store || !store->changedIdsSince(m_version)) return std::nullopt;
    return idsOf(store);
}

// `version` must be the store's version at the moment the events were read. With a later one,
// idsOf would ask only for changes after it and miss those written in between.
void LiveFronterCache::adopt(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                             uint64_t version, LiveEvents live) {
    m_store = store;
    m_version = version;
    m_live = std::move(live);
}

std::unordered_set<std::string> LiveFronterCache::idsOf(
    const std::shared_ptr<const graph::InMemoryGraphStore>& store) {
    // The weak pointer is locked rather than a raw address kept: once the old store is gone it
    // gives null, so a new store placed at the same address is not taken for the old one.
    const auto changed = m_store.lock() == store ? store->changedIdsSince(m_version) : std::nullopt;
    if (!changed) {
        m_live = liveEventsOf(*store);
    } else {
        // Each changed id is judged by the record's present state, not by what was done to it. An
        // event that is live now is inserted or replaced; one that ended, was deleted or cannot be
        // read is erased. Changed ids of other node types also reach the erase, which does nothing
        // for an id that is not held.
        for (const std::string& id : changed->nodeIds) {
            const graph::GraphNode* node = store->findNode(id);
            std::optional<std::vector<std::string>> ids;
            if (node != nullptr && !node->isTombstoned() &&
                node->type == graph::NodeType::FrontEvent) {
                ids = liveEventMembers(*node);
            }
            if (ids) {
                m_live.insert_or_assign(id, std::move(*ids));
            } else {
                m_live.erase(id);
            }
        }
    }
    // Store and version are recorded once m_live matches them, so the next call starts from here.
    // The reference is weak, so the cache does not keep a closed store in memory.
    m_store = store;
    m_version = store->version();
    return idsOfEvents(m_live);
}

// "1F" gives 1 * 16 + 15 = 31, and "1" or "1G" gives none. Empty text succeeds with an empty
// vector, so callers that need bytes must check for that themselves.
std::optional<std::vector<uint8_t>> tryHexToBytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    // Returns -1 for anything that is not a digit, since 0 is a valid value.
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // The even length checked above keeps text[i + 1] in range. Two valid digits make at most 15 *
    // 16 + 15 = 255, so the cast to a byte loses nothing.
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

}  // namespace tambrel::persistence
