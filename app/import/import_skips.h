#pragma once

// What an importer left out of a document, and why: the list it hands back beside the filled
// store, so that the pipeline can show the user every record that did not come over.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tambrel::importing {

enum class SkipReason {
    NotAList,          // a section that should hold a list of records holds something else
    NotARecord,        // a list element that is not an object
    UnreadableRecord,  // a record whose values the reader cannot take
    MissingId,         // no id (missing, null or not a text)
    BlankId,           // an id that is empty after trimming
    UnknownMember,     // names a member (or custom front) the document does not hold
    UnknownChannel,    // a chat message of a channel the document does not hold
    UnreadableTime,    // the time that places the record is missing or not a time
    Private,           // kept private to one member by its source
    EndsBeforeStart,   // a period whose end lies before its start
    UnknownField,      // a value under a field definition the document does not hold
    UnknownNode,       // a link to a record the document does not hold
    NotImported,       // a kind of record this importer does not bring in
    Unnamed,           // arrived without a name and was given one (`detail`): a change, not a loss
    FoldedInto,  // the same record twice: it arrived as part of the first (`detail`), a change
    // A group whose parent (`detail`) the document does not hold: it arrived at the top, a change
    ParentMissing,
    // A group whose parents lead back to it: it arrived at the top, which ends the loop, a change
    ParentLoop,
};

// Stable English text: "not a list", "not a record", "unreadable record", "no id", "blank id",
// "names no member", "names no channel", "unreadable time", "private", "ends before it starts",
// "names no field", "names no record", "not imported", "had no name, now", "folded into",
// "placed at the top, its parent is not in the file:", "placed at the top, its parents loop back
// to it".
[[nodiscard]] std::string_view toText(SkipReason reason);

// The reason's name in stored forms ("missingId", "unknownMember"), and back; none for a name
// this build does not know.
[[nodiscard]] std::string_view skipReasonKey(SkipReason reason);
[[nodiscard]] std::optional<SkipReason> skipReasonFromKey(std::string_view key);

// True for the reasons under which the record arrived, changed (it is listed so that the user
// can find it), rather than being left out.
[[nodiscard]] bool arrivedChanged(SkipReason reason);

// One record left out.
struct ImportSkip {
    std::string section;   // the document key the record sits under ("members", "frontHistory")
    size_t position = 0;   // the record's place in that list, from 1; 0 for the section itself
    std::string recordId;  // the record's id, empty when it has none
    SkipReason reason = SkipReason::MissingId;
    std::string detail;  // what the reason names, e.g. the member id nobody has
    // What of the record was left out when the record itself arrived, e.g. "membership of m7"
    // (a group whose link to an unknown member was dropped); empty for the whole record.
    std::string part = {};

    bool operator==(const ImportSkip&) const = default;
};

using ImportSkips = std::vector<ImportSkip>;

// One line for the user: "frontHistory #3 (row_9): names no member m7", or with a part,
// "groups #1 (g1) membership of m7: names no member m7".
[[nodiscard]] std::string describeSkip(const ImportSkip& skip);

// True when the entry's record came over: changed on the way in (arrivedChanged), or without a
// part of it (`part` names what it lost). False when the record itself was left out.
[[nodiscard]] bool recordArrived(const ImportSkip& skip);

// The entries of one kind: records left out (`changed` false), or records that arrived but not
// as the file holds them (true: changed on the way in, or without a part of them).
[[nodiscard]] ImportSkips skipsOfKind(const ImportSkips& skips, bool changed);

// How many records each section left out, sections in the order they first appear.
struct SectionSkipCount {
    std::string section;
    size_t count = 0;
    bool operator==(const SectionSkipCount&) const = default;
};
[[nodiscard]] std::vector<SectionSkipCount> countSkipsBySection(const ImportSkips& skips);

}  // namespace tambrel::importing
