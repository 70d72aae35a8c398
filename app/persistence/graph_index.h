#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "willow/willow_address.h"

// The graph index "graphs/index.json": the stored systems with a short summary each.
//
//   {"version": 2, "entries": [{"addressHex": hex, "address": key, "summary": {...}}, ...]}
//
// "address" and "summary" are written only when known. Reading also accepts a bare text as an
// entry (the namespace hex of an entry without address and summary); other kinds of elements are
// skipped, and "version" is not read.

namespace tambrel::persistence {

inline constexpr int kGraphIndexVersion = 2;

struct GraphIndexEntry {
    std::string addressHex;
    std::optional<willow::WillowAddress> address;
    std::optional<Json> summary;

    // {"addressHex", "address" (when known), "summary" (when present)}.
    [[nodiscard]] Json toJson() const;
    bool operator==(const GraphIndexEntry&) const = default;
};

// The entries of an index file's text. Throws FormatError "graph index has no entries list" when
// the text is not an object with an "entries" list (or not JSON at all), and when an entry's
// "addressHex" or "address" is present but not text. An object entry whose "addressHex" is
// absent or empty is skipped; an "address" that does not parse gives no address; a "summary"
// that is not an object gives none.
[[nodiscard]] std::vector<GraphIndexEntry> parseGraphIndex(std::string_view text);

// The index document's text for the entries.
[[nodiscard]] std::string graphIndexText(const std::vector<GraphIndexEntry>& entries);

// The summary key of the time a system was last opened on this device (epoch milliseconds).
inline constexpr const char* kLastOpenedKey = "lastOpenedAtMillis";

// The entries with the address's entry replaced in place by (hex, address, summary, or the old
// summary when none is given), or, when no entry has its hex, such an entry appended. A new
// summary without "lastOpenedAtMillis" keeps the old summary's.
[[nodiscard]] std::vector<GraphIndexEntry> mergeIndexSummary(std::vector<GraphIndexEntry> entries,
                                                             const willow::WillowAddress& address,
                                                             const std::optional<Json>& summary);

// The entries with "lastOpenedAtMillis" set in the summary of the namespace's entry; an entry
// without a summary object, or none, is left as it is.
[[nodiscard]] std::vector<GraphIndexEntry> withOpenedAt(std::vector<GraphIndexEntry> entries,
                                                        std::string_view namespaceHex,
                                                        int64_t openedAtMillis);

// The entries whose hex differs from `namespaceHex`, in their order.
[[nodiscard]] std::vector<GraphIndexEntry> withoutIndexEntry(std::vector<GraphIndexEntry> entries,
                                                             std::string_view namespaceHex);

// The summary of a store from its first live system node: "name" (its "username", "System" when
// absent), "memberCount" (live members whose "archived" is not true), then "kind", "mode",
// "avatarUrl", "localAvatarPath", "color", "cutePhrase" copied when the system node has them
// with a non-null value, and "fronters": the live members of the live front events, in store
// order, each {"id", "properties"} with what a row of fronters draws of it (its names, pronouns,
// colour and pictures). The list lets the screens show who fronts in a system whose store is not
// loaded; a summary written before it existed has no "fronters". "conflictCount" counts the
// members that may hold field conflicts (never fewer than hold some), so that a list of
// conflicts loads only the stores that have any; an older summary has none.
[[nodiscard]] Json summaryOf(const graph::InMemoryGraphStore& store);

// Who fronts in one store, kept between its summaries: a history holds hundreds of thousands of
// front events, and most saves write none of them. Reads again only the records written since
// the last answer for the same store object (everything when the store's change log does not
// reach back that far, or for another store). UI thread.
class LiveFronterCache {
public:
    // Live front event id -> the member ids it lists.
    using LiveEvents = std::unordered_map<std::string, std::vector<std::string>>;

    [[nodiscard]] std::unordered_set<std::string> idsOf(
        const std::shared_ptr<const graph::InMemoryGraphStore>& store);
    // idsOf when the records written since the last answer are all it has to read again; none
    // (and the cache as it was) when it would have to read every front event.
    [[nodiscard]] std::optional<std::unordered_set<std::string>> idsIfCaughtUp(
        const std::shared_ptr<const graph::InMemoryGraphStore>& store);
    // Takes the live events of `store` at `version`, read elsewhere (summaryOfReads).
    void adopt(const std::shared_ptr<const graph::InMemoryGraphStore>& store, uint64_t version,
               LiveEvents live);

private:
    std::weak_ptr<const graph::InMemoryGraphStore> m_store;
    uint64_t m_version = 0;
    LiveEvents m_live;
};

// What summaryOf reads of a store, taken on the UI thread in moments (a snapshot of its records
// and the positions of its members and front events), so that the summary itself is worked out
// on a worker while the store goes on being written.
struct SummaryReads {
    graph::StoreRecords records;
    std::vector<uint32_t> members;
    // The fronters when the cache knew them; else the front events to read for them.
    std::optional<std::unordered_set<std::string>> fronters;
    std::vector<uint32_t> frontEvents;
    std::optional<graph::GraphNode> system;
};
[[nodiscard]] SummaryReads summaryReadsOf(
    const std::shared_ptr<const graph::InMemoryGraphStore>& store, LiveFronterCache& fronters);

// summaryOf of the store the reads were taken from, as it was then, and the live front events
// when they were read (for LiveFronterCache::adopt). Pure: any thread.
struct SummaryOfReads {
    Json summary;
    std::optional<LiveFronterCache::LiveEvents> live;
};
[[nodiscard]] SummaryOfReads summaryOfReads(const SummaryReads& reads);

// summaryOf, with who fronts read through the cache.
[[nodiscard]] Json summaryOf(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                             LiveFronterCache& fronters);

// Two hexadecimal digits per byte, read pair by pair; none when the length is odd or a pair is
// not hexadecimal.
[[nodiscard]] std::optional<std::vector<uint8_t>> tryHexToBytes(std::string_view text);

}  // namespace tambrel::persistence
