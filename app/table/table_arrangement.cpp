/*
 * Builds, reads, edits and writes the ordered list of containers on a table. Edits look up their
 * entries with indexOf, copy m_entries, change the copy and wrap it in a new arrangement, so the
 * original stays intact. New instances get their id from nextIdFor, which keeps ids unique as long
 * as they were unique before. parse and toJson are the two ends of the stored form, and equality
 * also goes through toJson.
 */
#include "table/table_arrangement.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel::table {

namespace {

// toJson writes this number and parse accepts no other. Raising it makes texts stored with 1 fall
// back to all-parked unless parse learns to read them too.
inline constexpr int kStoredVersion = 1;

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The ids are unique only if the sources are, since repeats in the list are not filtered here.
TableArrangement TableArrangement::fromIds(const std::vector<std::string>& sources) {
    std::vector<TableArrangementEntry> entries;
    entries.reserve(sources.size());
    for (const std::string& source : sources) entries.push_back({source, source, true});
    return TableArrangement(std::move(entries));
}

TableArrangement TableArrangement::parse(std::string_view text,
                                         const std::vector<std::string>& validSources,
                                         const std::set<std::string>& duplicableSources) {
    // The stored text is whatever the preferences file holds: a hand-edited or older file must
    // never stop the table from showing, so every shape problem falls back to all-parked.
    Json root;
    // Only the parser's format error is turned into the fallback; other exceptions, such as
    // running out of memory, pass through to the caller.
    try {
        root = parseJson(text);
    } catch (const FormatError&) {
        return fromIds(validSources);
    }
    if (!root.is_object()) return fromIds(validSources);
    const auto version = root.find("version");
    const auto list = root.find("entries");
    // 1.0 is the same number as 1; a writer that stores numbers as reals still wrote version 1.
    if (version == root.end() || !version->is_number() || *version != kStoredVersion ||
        list == root.end() || !list->is_array()) {
        return fromIds(validSources);
    }

    // Ids and sources are tracked apart because they are used up at different points: an id once
    // its entry has a known source, a source only when its entry is kept.
    std::set<std::string> seenIds;
    std::set<std::string> seenSources;
    std::vector<TableArrangementEntry> kept;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        const auto id = item.find("id");
        const auto source = item.find("source");
        if (id == item.end() || !id->is_string() || source == item.end() || !source->is_string()) {
            continue;
        }
        std::string idText = id->get<std::string>();
        std::string sourceText = source->get<std::string>();
        // This check comes before the id is recorded, so an entry with a source no longer offered
        // leaves its id free for a later entry.
        if (idText.empty() || !contains(validSources, sourceText)) continue;
        // The id is taken from here on, even if the entry falls to the repeated-source rule.
        if (!seenIds.insert(idText).second) continue;
        // With "tags" not duplicable, a second "tags" entry with id "x" is dropped here, and a
        // later "members" entry with id "x" is then dropped as a repeated id.
        if (seenSources.count(sourceText) > 0 && duplicableSources.count(sourceText) == 0) {
            continue;
        }
        seenSources.insert(sourceText);
        const auto collapsed = item.find("collapsed");
        // The type test must precede get<bool>(). A missing or non-boolean flag gives false, so
        // the entry is open, unlike the parked default of the struct.
        const bool parked =
            collapsed != item.end() && collapsed->is_boolean() && collapsed->get<bool>();
        kept.push_back({std::move(idText), std::move(sourceText), parked});
    }
    // An empty result is returned as it is: a valid text without usable entries means an empty
    // table, not the all-parked fallback.
    return TableArrangement(std::move(kept));
}

std::optional<size_t> TableArrangement::indexOf(std::string_view id) const {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].id == id) return i;
    }
    return std::nullopt;
}

// The pointer refers into m_entries, so calling this on a temporary arrangement leaves it dangling
// once the temporary is gone.
const TableArrangementEntry* TableArrangement::find(std::string_view id) const {
    const auto index = indexOf(id);
    return index ? &m_entries[*index] : nullptr;
}

const TableArrangementEntry* TableArrangement::firstOfSource(std::string_view source) const {
    for (const auto& entry : m_entries) {
        if (entry.source == source) return &entry;
    }
    return nullptr;
}

std::vector<std::string> TableArrangement::openIds() const {
    std::vector<std::string> ids;
    for (const auto& entry : m_entries) {
        if (!entry.collapsed) ids.push_back(entry.id);
    }
    return ids;
}

// Tries the plain source, then "@1", "@2" and so on against the ids of all entries, whatever their
// source. With "members" and "members@2" present the result is "members@1". The loop ends because
// each failed try needs an entry holding that id, and there are finitely many.
std::string TableArrangement::nextIdFor(std::string_view source) const {
    std::string candidate(source);
    for (long long counter = 1; indexOf(candidate).has_value(); ++counter) {
        candidate = std::string(source) + "@" + std::to_string(counter);
    }
    return candidate;
}

TableArrangement TableArrangement::addSource(std::string_view source) const {
    std::vector<TableArrangementEntry> entries = m_entries;
    entries.push_back({nextIdFor(source), std::string(source), true});
    return TableArrangement(std::move(entries));
}

TableArrangement TableArrangement::insertAfter(std::string_view source,
                                               std::string_view anchorId) const {
    const auto anchor = indexOf(anchorId);
    // An unknown anchor is not an error: the new entry is appended instead of being lost.
    if (!anchor) return addSource(source);
    std::vector<TableArrangementEntry> entries = m_entries;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(*anchor + 1),
                   {nextIdFor(source), std::string(source), true});
    return TableArrangement(std::move(entries));
}

TableArrangement TableArrangement::withCollapsed(std::string_view id, bool collapsed) const {
    const auto index = indexOf(id);
    if (!index) return *this;
    std::vector<TableArrangementEntry> entries = m_entries;
    entries[*index].collapsed = collapsed;
    return TableArrangement(std::move(entries));
}

// Filters rather than erases, so an absent id simply yields an equal copy.
TableArrangement TableArrangement::without(std::string_view id) const {
    std::vector<TableArrangementEntry> entries;
    entries.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        if (entry.id != id) entries.push_back(entry);
    }
    return TableArrangement(std::move(entries));
}

TableArrangement TableArrangement::moveEntry(std::string_view id, std::string_view targetId,
                                             bool after) const {
    if (id == targetId) return *this;
    const auto from = indexOf(id);
    // Both ids are checked before anything is taken out; the search loop below has no bound of its
    // own and relies on the target being present.
    if (!from || !indexOf(targetId)) return *this;
    std::vector<TableArrangementEntry> entries = m_entries;
    TableArrangementEntry moving = std::move(entries[*from]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*from));
    // The target is searched again because the removal shifts later entries left by one. Moving
    // "a" after "b" in a, b, c leaves b, c; "b" is found at 0, after makes it 1, and the result is
    // b, a, c.
    size_t target = 0;
    while (entries[target].id != targetId) ++target;
    if (after) ++target;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
    return TableArrangement(std::move(entries));
}

TableArrangement TableArrangement::moveEntryTo(std::string_view id, long long index) const {
    const auto from = indexOf(id);
    if (!from) return *this;
    std::vector<TableArrangementEntry> entries = m_entries;
    TableArrangementEntry moving = std::move(entries[*from]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*from));
    // Counted after the removal, so the largest allowed index is the end of the shortened list.
    // With three entries, 99 is clamped to 2 and -3 to 0, and the insert position is within range
    // for any input.
    const long long last = static_cast<long long>(entries.size());
    const long long at = std::clamp(index, 0LL, last);
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(moving));
    return TableArrangement(std::move(entries));
}

TableArrangement TableArrangement::swapEntries(std::string_view idA, std::string_view idB) const {
    // Equal ids return before the lookup, so the swap below works on two different entries when
    // ids are unique.
    if (idA == idB) return *this;
    const auto a = indexOf(idA);
    const auto b = indexOf(idB);
    if (!a || !b) return *this;
    std::vector<TableArrangementEntry> entries = m_entries;
    std::swap(entries[*a], entries[*b]);
    return TableArrangement(std::move(entries));
}

// Equality compares this text, so a field added to the entry must be written here as well, or
// arrangements differing only in that field would count as equal. parse must then read it back.
std::string TableArrangement::toJson() const {
    // Ordered JSON keeps "version" before "entries" and "id", "source", "collapsed" in that
    // order, which makes equal arrangements give equal texts.
    Json list = Json::array();
    for (const auto& entry : m_entries) {
        Json item = Json::object();
        item["id"] = entry.id;
        item["source"] = entry.source;
        item["collapsed"] = entry.collapsed;
        list.push_back(std::move(item));
    }
    Json root = Json::object();
    root["version"] = kStoredVersion;
    root["entries"] = std::move(list);
    return toJsonText(root);
}

}  // namespace tambrel::table
