/*
 * Makes the labels of journal entries and decides which entries and spaces a scope and a search
 * let through. A query becomes lower-case words, looked for in a lower-cased text of title and
 * content, so both sides must be folded alike. The index keeps these texts ready, while the free
 * match functions build one per call. Entries and spaces go through the same scope test.
 */
#include "journal/ui/journal_texts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <algorithm>
#include <chrono>

#include "core/date_words.h"
#include "core/text.h"

namespace tambrel::journal::ui {

namespace {

bool anyIn(const std::vector<std::string>& ids, const std::set<std::string>& set) {
    return std::any_of(ids.begin(), ids.end(),
                       [&set](const std::string& id) { return set.count(id) > 0; });
}

}  // namespace

// The blank keeps a word from matching across the seam: title "Sun" and content "day" give "sun
// day", which "sunday" does not match.
QString journalSearchText(const JournalEntry& entry, const MemberNameLookup& nameOf) {
    return (toQString(entry.title) + QLatin1Char(' ') +
            toQString(plainJournalText(entry.content, nameOf)))
        .toLower();
}

QString journalDateLabel(const QDateTime& date) {
    const QDate day = date.date();
    return shortWeekdayName(day.dayOfWeek()) + QStringLiteral(", ") + shortMonthName(day.month()) +
           QLatin1Char(' ') + QString::number(day.day());
}

QString journalTimeLabel(const QDateTime& date) {
    const QTime time = date.time();
    // Hours 0 and 12 both leave remainder 0 and show as 12, so 00:05 is "12:05 AM" and 13:05 is
    // "1:05 PM".
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QString::number(hour12) + QLatin1Char(':') +
           QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0')) +
           (time.hour() >= 12 ? QStringLiteral(" PM") : QStringLiteral(" AM"));
}

QString journalDateKey(const QDateTime& date) {
    const QDate day = date.date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QDateTime localDateTimeOf(graph::Instant instant) {
    // The cast cuts anything finer than a millisecond, so an instant taken to local time and back
    // can lose that part.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

graph::Instant instantOfLocal(const QDateTime& date) {
    return graph::instantFromEpochMs(date.toMSecsSinceEpoch());
}

bool passesScope(const std::vector<std::string>& tagIds, const std::vector<std::string>& memberIds,
                 const std::optional<fronts::SubsystemScopeFilter>& scope) {
    if (!scope) return true;
    // One shared id is enough. An item without tags and members fails every scope, and a scope
    // with two empty sets lets nothing through.
    return anyIn(tagIds, scope->tagIds) || anyIn(memberIds, scope->memberIds);
}

QStringList journalSearchWords(const QString& query) {
    // Skipping empty parts turns a blank query into an empty list, which the matching takes as no
    // restriction.
    return query.trimmed().toLower().split(QRegularExpression(QStringLiteral("\\s+")),
                                           Qt::SkipEmptyParts);
}

bool journalSearchMatches(const JournalEntry& entry, const QStringList& words,
                          const MemberNameLookup& nameOf) {
    if (words.isEmpty()) return true;
    const QString text = journalSearchText(entry, nameOf);
    for (const QString& word : words) {
        if (!text.contains(word)) return false;
    }
    return true;
}

bool journalSearchMatches(const JournalEntry& entry, const QString& query,
                          const MemberNameLookup& nameOf) {
    return journalSearchMatches(entry, journalSearchWords(query), nameOf);
}

// m_texts[i] belongs to m_entries[i], so neither may be reordered alone. Member names are fixed
// into the texts here; a renamed member needs a new index.
JournalSearchIndex::JournalSearchIndex(std::vector<JournalEntry> entries,
                                       const MemberNameLookup& nameOf)
    : m_entries(std::move(entries)) {
    m_texts.reserve(m_entries.size());
    for (const JournalEntry& e : m_entries) m_texts.push_back(journalSearchText(e, nameOf));
}

std::vector<JournalEntry> JournalSearchIndex::filter(
    const std::optional<fronts::SubsystemScopeFilter>& scope, const QString& query) const {
    const QStringList words = journalSearchWords(query);
    std::vector<JournalEntry> out;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const JournalEntry& e = m_entries[i];
        if (!passesScope(e.tagIds, e.memberIds, scope)) continue;
        const QString& text = m_texts[i];
        // With no words all_of is true, so a blank query leaves only the scope to decide.
        if (std::all_of(words.begin(), words.end(),
                        [&text](const QString& w) { return text.contains(w); })) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<Space> filterSpaces(const std::vector<Space>& spaces,
                                const std::optional<fronts::SubsystemScopeFilter>& scope,
                                const SpaceSpeakers& speakers) {
    std::vector<Space> out;
    for (const Space& s : spaces) {
        // A copy, so the speakers join the test without changing the space; a member listed twice
        // does not alter the result.
        std::vector<std::string> members = s.memberIds;
        if (const auto it = speakers.find(s.id); it != speakers.end()) {
            members.insert(members.end(), it->second.begin(), it->second.end());
        }
        if (passesScope(s.tagIds, members, scope)) out.push_back(s);
    }
    return out;
}

QString journalPickerLabel(const JournalEntry& entry) {
    const QString title = toQString(entry.title);
    // Trimming serves only the test; a title with outer blanks is returned as it is.
    return title.trimmed().isEmpty()
               ? QCoreApplication::translate("JournalEntryPicker", "(untitled entry)")
               : title;
}

}  // namespace tambrel::journal::ui
