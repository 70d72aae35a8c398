#pragma once

// The texts and filters of the journal screens: the date and time labels of an entry, the day
// key of the list, and which entries and spaces a subsystem scope and a search let through.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fronts/front_queries.h"
#include "journal/journal_queries.h"
#include "journal/journal_records.h"

namespace tambrel::journal::ui {

// "Mon, Mar 3": weekday and month abbreviations, the day without a leading zero, no year.
[[nodiscard]] QString journalDateLabel(const QDateTime& date);
// "1:07 PM": the hour on a 12-hour clock (12 for 0), the minutes in two digits, AM or PM.
[[nodiscard]] QString journalTimeLabel(const QDateTime& date);
// "2026-03-03": year, month and day, the two last padded to two digits.
[[nodiscard]] QString journalDateKey(const QDateTime& date);

[[nodiscard]] QDateTime localDateTimeOf(graph::Instant instant);
[[nodiscard]] graph::Instant instantOfLocal(const QDateTime& date);

// Whether an item with these tags and members is in the scope: always without a scope; with
// one, when a tag or a member of the item is in it.
[[nodiscard]] bool passesScope(const std::vector<std::string>& tagIds,
                               const std::vector<std::string>& memberIds,
                               const std::optional<fronts::SubsystemScopeFilter>& scope);

// Whether the entry's title, a blank and its content, lower-cased, hold every word of the
// trimmed, lower-cased query (words match inside words, in any order); a blank query lets every
// entry through.
[[nodiscard]] bool journalSearchMatches(const JournalEntry& entry, const QString& query);

// The entries the scope and then the search let through, in the given order.
[[nodiscard]] std::vector<JournalEntry> filterJournalEntries(
    const std::vector<JournalEntry>& entries,
    const std::optional<fronts::SubsystemScopeFilter>& scope, const QString& query);

// The spaces the scope lets through: a space's members are its memberIds and those who wrote
// in it (`speakers`, none while they are unknown).
[[nodiscard]] std::vector<Space> filterSpaces(
    const std::vector<Space>& spaces, const std::optional<fronts::SubsystemScopeFilter>& scope,
    const SpaceSpeakers& speakers);

// The picker's option for an entry: its title, or "(untitled entry)" when it is blank.
[[nodiscard]] QString journalPickerLabel(const JournalEntry& entry);

}  // namespace tambrel::journal::ui
