#pragma once

// The texts and filters of the journal screens: the date and time labels of an entry, the day
// key of the list, and which entries and spaces a subsystem scope and a search let through.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fronts/front_queries.h"
#include "journal/journal_excerpt.h"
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

// The text a search looks in: the entry's title, a blank and its content as plain text
// (plainJournalText, so a mentioned member is found by name), lower-cased.
[[nodiscard]] QString journalSearchText(const JournalEntry& entry,
                                        const MemberNameLookup& nameOf = {});
// Whether the entry's search text holds every word of the trimmed, lower-cased query (words
// match inside words, in any order); a blank query lets every entry through.
[[nodiscard]] bool journalSearchMatches(const JournalEntry& entry, const QString& query,
                                        const MemberNameLookup& nameOf = {});
// The words of a query as the search takes them (trimmed, lower-cased, split at blanks), and
// the match against words already split.
[[nodiscard]] QStringList journalSearchWords(const QString& query);
[[nodiscard]] bool journalSearchMatches(const JournalEntry& entry, const QStringList& words,
                                        const MemberNameLookup& nameOf = {});

// The entries with their search texts (journalSearchText) made once, so that
// a search keystroke only looks for its words: the journal list keeps one while its entries stay
// the same.
class JournalSearchIndex {
public:
    JournalSearchIndex() = default;
    explicit JournalSearchIndex(std::vector<JournalEntry> entries,
                                const MemberNameLookup& nameOf = {});
    [[nodiscard]] const std::vector<JournalEntry>& entries() const { return m_entries; }
    // The entries the scope and then the search let through, in the given order.
    [[nodiscard]] std::vector<JournalEntry> filter(
        const std::optional<fronts::SubsystemScopeFilter>& scope, const QString& query) const;

private:
    std::vector<JournalEntry> m_entries;
    std::vector<QString> m_texts;
};

// The spaces the scope lets through: a space's members are its memberIds and those who wrote
// in it (`speakers`, none while they are unknown).
[[nodiscard]] std::vector<Space> filterSpaces(
    const std::vector<Space>& spaces, const std::optional<fronts::SubsystemScopeFilter>& scope,
    const SpaceSpeakers& speakers);

// The picker's option for an entry: its title, or "(untitled entry)" when it is blank.
[[nodiscard]] QString journalPickerLabel(const JournalEntry& entry);

}  // namespace tambrel::journal::ui
