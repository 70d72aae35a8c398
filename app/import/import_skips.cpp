/*
 * Gives a skip reason its two texts, a phrase for people and a key for storage, and sorts and
 * counts lists of skips. The phrase flows from toText into describeSkip; the key comes from one
 * table that skipReasonKey and skipReasonFromKey search in opposite directions, so a stored reason
 * reads back as itself. recordArrived decides whether a record came over, and skipsOfKind splits
 * lists by its answer. The functions keep no state between calls.
 */
#include "import/import_skips.h"

#include <algorithm>

namespace tambrel::importing {

std::string_view toText(SkipReason reason) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point at
    // a reason added without a phrase.
    switch (reason) {
        case SkipReason::NotAList:
            return "not a list";
        case SkipReason::NotARecord:
            return "not a record";
        case SkipReason::UnreadableRecord:
            return "unreadable record";
        case SkipReason::MissingId:
            return "no id";
        case SkipReason::BlankId:
            return "blank id";
        case SkipReason::UnknownMember:
            return "names no member";
        case SkipReason::UnknownChannel:
            return "names no channel";
        case SkipReason::UnreadableTime:
            return "unreadable time";
        case SkipReason::Private:
            return "private";
        case SkipReason::EndsBeforeStart:
            return "ends before it starts";
        case SkipReason::UnknownField:
            return "names no field";
        case SkipReason::UnknownNode:
            return "names no record";
        case SkipReason::NotImported:
            return "not imported";
        case SkipReason::Unnamed:
            // The phrase is left open because describeSkip puts the detail behind it: a detail of
            // "Member 4" ends the line with "had no name, now Member 4".
            return "had no name, now";
        case SkipReason::FoldedInto:
            return "folded into";
        case SkipReason::ParentMissing:
            return "placed at the top, its parent is not in the file:";
        case SkipReason::ParentLoop:
            return "placed at the top, its parents loop back to it";
    }
    return "unknown";
}

namespace {

// These keys end up in stored JSON, so renaming one makes entries already kept under the old key
// unreadable. A reason without a row is stored as "unknown", which matches no row when read back.
constexpr struct {
    SkipReason reason;
    std::string_view key;
} kReasonKeys[] = {
    {SkipReason::NotAList, "notAList"},
    {SkipReason::NotARecord, "notARecord"},
    {SkipReason::UnreadableRecord, "unreadableRecord"},
    {SkipReason::MissingId, "missingId"},
    {SkipReason::BlankId, "blankId"},
    {SkipReason::UnknownMember, "unknownMember"},
    {SkipReason::UnknownChannel, "unknownChannel"},
    {SkipReason::UnreadableTime, "unreadableTime"},
    {SkipReason::Private, "private"},
    {SkipReason::EndsBeforeStart, "endsBeforeStart"},
    {SkipReason::UnknownField, "unknownField"},
    {SkipReason::UnknownNode, "unknownNode"},
    {SkipReason::NotImported, "notImported"},
    {SkipReason::Unnamed, "unnamed"},
    {SkipReason::FoldedInto, "foldedInto"},
    {SkipReason::ParentMissing, "parentMissing"},
    {SkipReason::ParentLoop, "parentLoop"},
};

}  // namespace

std::string_view skipReasonKey(SkipReason reason) {
    for (const auto& named : kReasonKeys) {
        if (named.reason == reason) return named.key;
    }
    return "unknown";
}

std::optional<SkipReason> skipReasonFromKey(std::string_view key) {
    for (const auto& named : kReasonKeys) {
        if (named.key == key) return named.reason;
    }
    return std::nullopt;
}

// A reason not named here counts as a loss, so a new reason for a changed record has to be added.
bool arrivedChanged(SkipReason reason) {
    return reason == SkipReason::Unnamed || reason == SkipReason::FoldedInto ||
           reason == SkipReason::ParentMissing || reason == SkipReason::ParentLoop;
}

// A part outweighs the reason: UnknownMember alone means the record was lost, but with the part
// "membership of m7" the record arrived without that link.
bool recordArrived(const ImportSkip& skip) {
    return arrivedChanged(skip.reason) || !skip.part.empty();
}

ImportSkips skipsOfKind(const ImportSkips& skips, bool changed) {
    ImportSkips out;
    for (const ImportSkip& skip : skips) {
        if (recordArrived(skip) == changed) out.push_back(skip);
    }
    return out;
}

// Unset fields leave no trace in the line: section "members" with position 0, no id and NotAList
// gives "members: not a list".
std::string describeSkip(const ImportSkip& skip) {
    std::string line = skip.section;
    if (skip.position > 0) line += " #" + std::to_string(skip.position);
    if (!skip.recordId.empty()) line += " (" + skip.recordId + ")";
    if (!skip.part.empty()) line += " " + skip.part;
    line += ": ";
    line += toText(skip.reason);
    if (!skip.detail.empty()) line += " " + skip.detail;
    return line;
}

// Counts entries, whether or not their record arrived, so a count of losses needs the list from
// skipsOfKind(skips, false). Entries of groups, members, groups give groups 2, members 1.
std::vector<SectionSkipCount> countSkipsBySection(const ImportSkips& skips) {
    std::vector<SectionSkipCount> out;
    for (const ImportSkip& skip : skips) {
        const auto known = std::find_if(out.begin(), out.end(), [&](const SectionSkipCount& c) {
            return c.section == skip.section;
        });
        if (known != out.end()) {
            ++known->count;
        } else {
            out.push_back({skip.section, 1});
        }
    }
    return out;
}

}  // namespace tambrel::importing
