#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tambrel::table {

// One container on a table: which instance it is (`id`, unique within its arrangement), which
// kind of container it shows (`source`, the source key of one of the host's container defs),
// and whether it is parked (collapsed) rather than open.
struct TableArrangementEntry {
    std::string id;
    std::string source;
    bool collapsed = true;

    bool operator==(const TableArrangementEntry&) const = default;
};

// The containers of one table, left to right: which exist, in which order, and which are parked.
// An immutable value: every operation returns a new arrangement and leaves this one as it was.
//
// Two arrangements are equal when their stored texts are; toJson() writes the members in a fixed
// order, so that is the same as comparing the entries one by one.
//
// The first instance of a source has the source itself as id; further instances get the source,
// "@" and the smallest counter from 1 that is not in use ("members@1", "members@2").
class TableArrangement {
public:
    TableArrangement() = default;
    explicit TableArrangement(std::vector<TableArrangementEntry> entries)
        : m_entries(std::move(entries)) {}

    // One parked entry per source, in the given order, each with the source as its id.
    [[nodiscard]] static TableArrangement fromIds(const std::vector<std::string>& sources);

    // The arrangement read back from a stored text, checked against the sources the host offers
    // now (`validSources`) and those it lets open more than once (`duplicableSources`).
    //
    // Text that is not JSON, not an object of "version" 1, or without an "entries" array gives
    // fromIds(validSources): every offered container, parked. Otherwise the entries are read in
    // order and an entry is dropped when it is not an object, its "id" is not a non-empty text,
    // its "source" is not a text, its source is not offered, its id was used by an earlier entry,
    // or its source was kept already and is not duplicable. Once an entry has passed the first
    // three checks its id counts as used, even when the entry is then dropped for a repeated
    // source. A kept entry is parked only when "collapsed" is the JSON value true. Sources the
    // text does not mention are not added, so the result may be empty.
    //
    // Never throws for anything the text holds; only running out of memory passes on.
    [[nodiscard]] static TableArrangement parse(std::string_view text,
                                                const std::vector<std::string>& validSources,
                                                const std::set<std::string>& duplicableSources);

    [[nodiscard]] const std::vector<TableArrangementEntry>& entries() const { return m_entries; }
    [[nodiscard]] size_t size() const { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.empty(); }

    // The index of the entry with `id`, or none.
    [[nodiscard]] std::optional<size_t> indexOf(std::string_view id) const;
    // The entry with `id`, or null. Valid while this arrangement lives unchanged.
    [[nodiscard]] const TableArrangementEntry* find(std::string_view id) const;
    // The first entry of `source` in arrangement order, or null.
    [[nodiscard]] const TableArrangementEntry* firstOfSource(std::string_view source) const;
    // The ids of the open entries, in order.
    [[nodiscard]] std::vector<std::string> openIds() const;
    // The id the next instance of `source` gets.
    [[nodiscard]] std::string nextIdFor(std::string_view source) const;

    // All entries and, at the end, a new parked entry of `source`.
    [[nodiscard]] TableArrangement addSource(std::string_view source) const;
    // Like addSource, with the new entry directly after the entry `anchorId` (at the end when
    // there is none).
    [[nodiscard]] TableArrangement insertAfter(std::string_view source,
                                               std::string_view anchorId) const;
    // The entry `id` with the given collapsed flag; unchanged without such an entry.
    [[nodiscard]] TableArrangement withCollapsed(std::string_view id, bool collapsed) const;
    // Every entry except `id`.
    [[nodiscard]] TableArrangement without(std::string_view id) const;
    // `id` taken out and put at the target's place, or just after it when `after`, positions
    // counted after the removal. Unchanged when the ids are equal or either is absent.
    [[nodiscard]] TableArrangement moveEntry(std::string_view id, std::string_view targetId,
                                             bool after) const;
    // `id` taken out and put at `index`, clamped to 0 … the number of the other entries.
    [[nodiscard]] TableArrangement moveEntryTo(std::string_view id, long long index) const;
    // The two entries exchange places; unchanged when either is absent or they are the same.
    [[nodiscard]] TableArrangement swapEntries(std::string_view idA, std::string_view idB) const;

    // The stored form: compact JSON, {"version":1,"entries":[{"id","source","collapsed"},…]}.
    [[nodiscard]] std::string toJson() const;

    bool operator==(const TableArrangement& other) const { return toJson() == other.toJson(); }

private:
    std::vector<TableArrangementEntry> m_entries;
};

}  // namespace tambrel::table
