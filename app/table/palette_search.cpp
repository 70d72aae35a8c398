/*
 * Searches members, tags, journal entries and front periods for the command palette and describes
 * each hit by icon, route, title, subtitle and colour. The index takes over a snapshot of the four
 * lists and lowers one search text per record into a single list, laid out in that order. A search
 * walks this list with a running offset, so the order in which the constructor adds texts and the
 * order in which the search reads them must stay the same. Hits are copies of the records with
 * what their display needs, such as a tag's ancestors, so the functions that describe them need no
 * index.
 */
#include "table/palette_search.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "core/net/uri.h"
#include "core/state/state_container.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/search_query.h"
#include "fronts/tag_providers.h"
#include "journal/journal_excerpt.h"
#include "journal/journal_queries.h"
#include "members/member_order.h"

namespace tambrel::table {
namespace {

// Joins several lambdas into one visitor by inheriting their call operators. std::visit then picks
// by the type of the hit, and a new kind of hit without a fitting lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The palette shows these words as they are: they are translated here, where they are made.
std::string paletteText(const char* text) {
    // The literal doubles as the lookup key within the "PaletteSearch" context, so changing its
    // wording also detaches it from its translations.
    return QCoreApplication::translate("PaletteSearch", text).toStdString();
}

std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

// Pairs each id with its position in the list and sorts by id, so find() can use a binary search.
// The positions hold only while the list keeps its order.
std::vector<std::pair<std::string, size_t>> indexById(const auto& items) {
    std::vector<std::pair<std::string, size_t>> index;
    index.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) index.emplace_back(items[i].id, i);
    // Ids are unique in practice; should one repeat, the item first in its list answers.
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return index;
}

std::optional<size_t> find(const std::vector<std::pair<std::string, size_t>>& index,
                           std::string_view id) {
    const auto it = std::lower_bound(index.begin(), index.end(), id,
                                     [](const auto& entry, std::string_view key) {
                                         return std::string_view(entry.first) < key;
                                     });
    // The lower bound is the first entry not less than the id, which for an absent id is its
    // neighbour or the end. With "a" and "c" indexed, looking for "b" lands on "c", so the id
    // itself must be compared.
    if (it == index.end() || it->first != id) return std::nullopt;
    return it->second;
}

// Must write dates in the same form as LocalDates::dateOf, which falls back to it: the year
// unpadded, month and day with two digits, as in 2024-03-05.
std::string localDate(graph::Instant t) {
    const fronts::LocalDateTime local = fronts::localDateTimeOf(t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", local.year, local.month, local.day);
    return buffer;
}

// Local dates of many instants without asking the time zone for each: the UTC offset is looked
// up once per six-hour bucket and used for the whole bucket when it is the same at both ends
// (a zone changes its offset at most once in so short a span); a bucket with a change asks for
// each instant.
class LocalDates {
public:
    std::string dateOf(graph::Instant t) {
        const int64_t ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
        // Numbers the six-hour spans from the epoch, rounding down so that times before 1970 get
        // spans of their own: -1 ms falls in span -1, not 0.
        const int64_t bucket = floorDiv(ms, kBucketMs);
        auto it = m_offsets.find(bucket);
        if (it == m_offsets.end()) {
            const int first = offsetAt(bucket * kBucketMs);
            const int last = offsetAt(bucket * kBucketMs + kBucketMs - 1);
            // An empty optional is stored as well, marking a span whose two ends differ. Later
            // instants in it then go straight to the full conversion without asking for the
            // offsets again.
            it = m_offsets.emplace(bucket, first == last ? std::optional<int>(first) : std::nullopt)
                     .first;
        }
        if (!it->second) return localDate(t);
        // The offset is in seconds. For 23:00 UTC on 1 January 1970, 82'800'000 ms, an offset of
        // 7200 gives 90'000'000 ms, which is day 1, so the date is 1970-01-02.
        const int64_t localMs = ms + int64_t{*it->second} * 1000;
        const std::chrono::sys_days day{std::chrono::days(floorDiv(localMs, 86'400'000))};
        const std::chrono::year_month_day ymd(day);
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        return buffer;
    }

private:
    static constexpr int64_t kBucketMs = 6 * 3'600'000;
    // Division in C++ rounds towards zero, so one is taken off when a negative value leaves a
    // remainder: -1 by 86'400'000 gives -1 instead of 0. Expects a positive divisor.
    static int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }
    // The date-time is made in the system's local zone, so this is that zone's offset at the given
    // moment, daylight saving included.
    static int offsetAt(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc(); }
    std::unordered_map<int64_t, std::optional<int>> m_offsets;
};

// The list, or the last one while it is read again (a long front history is read on a worker
// after every change); none while it first loads or when it failed.
template <class T>
T loadedOr(const state::AsyncValue<T>& value) {
    if (value.hasData()) return value.value();
    // The previous value counts only while loading. Any other state without data gives an empty
    // list, even if it still holds an older one.
    if (value.isLoading() && value.previous()) return *value.previous();
    return {};
}

}  // namespace

HitIcon hitIcon(const SearchHit& hit) {
    return std::visit(Overloaded{[](const MemberHit&) { return HitIcon::Person; },
                                 [](const TagHit&) { return HitIcon::Label; },
                                 [](const JournalHit&) { return HitIcon::OpenBook; },
                                 [](const FrontEventHit&) { return HitIcon::Timeline; }},
                      hit);
}

// The id goes through percentEncode before it joins the path, so whoever takes the route apart has
// to decode that part to get the id back.
std::string hitRoute(const SearchHit& hit) {
    return std::visit(
        Overloaded{[](const MemberHit& h) { return "/member/" + percentEncode(h.member.id); },
                   [](const TagHit& h) { return "/tag/" + percentEncode(h.tag.id); },
                   [](const JournalHit& h) { return "/journal/" + percentEncode(h.entry.id); },
                   [](const FrontEventHit& h) { return "/front/" + percentEncode(h.event.id); }},
        hit);
}

namespace {

// Skips empty parts and adds glue only once something has been written, so no separator stands
// alone: "", "a" and "b" joined with " · " give "a · b". If all parts are empty the result is
// empty, which hitSubtitle turns into none.
std::string joinedWith(const std::vector<std::string>& parts, std::string_view glue) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += glue;
        out += part;
    }
    return out;
}

std::string localDateTime(graph::Instant t) {
    const fronts::LocalDateTime local = fronts::localDateTimeOf(t);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d", local.year, local.month,
                  local.day, local.hour, local.minute);
    return buffer;
}

// Turns the content into one line of at most 80 characters. Line breaks become spaces one for one,
// so a CR LF pair leaves two, and trimming comes before counting so that outer blanks do not use
// up the length.
std::string contentPreview(const std::string& content) {
    QString line = QString::fromStdString(content);
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    line = line.trimmed();
    // Counted in code points, not UTF-16 units, so the cut cannot split a surrogate pair. A line
    // of exactly 80 stays whole; one of 81 keeps its first 80 and gains the ellipsis.
    const QList<uint> chars = line.toUcs4();
    constexpr qsizetype kMax = 80;
    if (chars.size() <= kMax) return line.toStdString();
    // toUcs4 returns unsigned ints while fromUcs4 takes char32_t; both are 32 bits wide here,
    // hence the cast.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), kMax)
               .toStdString() +
           "…";
}

}  // namespace

std::string hitTitle(const SearchHit& hit) {
    return std::visit(
        Overloaded{[](const MemberHit& h) { return h.member.shownName(); },
                   [](const TagHit& h) {
                       const std::string symbol = orEmpty(h.tag.symbol);
                       return symbol.empty() ? h.tag.label : symbol + "  " + h.tag.label;
                   },
                   [](const JournalHit& h) {
                       return h.entry.title.empty() ? paletteText("(untitled entry)")
                                                    : h.entry.title;
                   },
                   [](const FrontEventHit& h) {
                       std::string title =
                           h.event.isLive
                               ? QCoreApplication::translate("PaletteSearch", "Live · %1")
                                     .arg(QString::fromStdString(h.label))
                                     .toStdString()
                               : h.label;
                       // The label names the first member only, so the others are counted: three
                       // members give " (+2)". The check also keeps the unsigned subtraction from
                       // wrapping on an empty list.
                       if (h.event.memberIds.size() > 1) {
                           title += " (+" + std::to_string(h.event.memberIds.size() - 1) + ")";
                       }
                       return title;
                   }},
        hit);
}

std::optional<std::string> hitSubtitle(const SearchHit& hit) {
    std::string text = std::visit(
        Overloaded{
            [](const MemberHit& h) {
                std::vector<std::string> labels;
                for (const auto& t : h.member.tags) labels.push_back(t.label);
                // The inner join runs first, so a member without tags shows just the pronouns, and
                // one without pronouns just the tags, with no bullet in either case.
                return joinedWith({orEmpty(h.member.pronouns), joinedWith(labels, " · ")}, "  •  ");
            },
            [](const TagHit& h) {
                std::vector<std::string> labels;
                for (const auto& t : h.ancestors) labels.push_back(t.label);
                // Ancestors come outermost first, so this reads as a path down to the tag, whose
                // own label is already the title.
                return joinedWith(labels, " › ");
            },
            [](const JournalHit& h) {
                return joinedWith({localDate(h.entry.date), contentPreview(h.plainContent)},
                                  "  •  ");
            },
            [](const FrontEventHit& h) {
                return joinedWith({localDateTime(h.event.start), orEmpty(h.event.customStatus)},
                                  "  •  ");
            }},
        hit);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<graph::Argb> hitColor(const SearchHit& hit) {
    // Every lambda has to return the same optional type, because std::visit accepts only one
    // result type; that is why the empty case for a journal entry is spelled out.
    return std::visit(
        Overloaded{[](const MemberHit& h) {
                       return h.member.hasColor ? std::optional<graph::Argb>(h.member.color)
                                                : std::nullopt;
                   },
                   [](const TagHit& h) { return std::optional<graph::Argb>(h.tag.color); },
                   [](const JournalHit&) { return std::optional<graph::Argb>(); },
                   [](const FrontEventHit& h) { return h.color; }},
        hit);
}

// The spaces keep words of neighbouring fields from running together. Absent fields leave several
// spaces in a row.
std::string PaletteSearchIndex::memberSearchText(const graph::Member& member) {
    std::string tags;
    for (size_t i = 0; i < member.tags.size(); ++i) {
        if (i > 0) tags += ' ';
        tags += member.tags[i].label;
    }
    return member.name + ' ' + orEmpty(member.displayName) + ' ' + orEmpty(member.pronouns) + ' ' +
           orEmpty(member.desc) + ' ' + tags;
}

// Includes the ancestors' labels, so a query for a parent tag also finds the tags below it.
std::string PaletteSearchIndex::tagSearchText(const graph::TagRecord& tag,
                                              const std::vector<graph::TagRecord>& ancestors) {
    std::string path;
    for (size_t i = 0; i < ancestors.size(); ++i) {
        if (i > 0) path += ' ';
        path += ancestors[i].label;
    }
    return tag.label + ' ' + orEmpty(tag.symbol) + ' ' + path;
}

std::string PaletteSearchIndex::journalSearchText(const journal::JournalEntry& entry,
                                                  const std::string& plainContent) {
    return entry.title + ' ' + plainContent;
}

// Returns a pointer into the index's own list, valid only as long as the index, or null for an
// unknown id.
const graph::Member* PaletteSearchIndex::memberById(std::string_view id) const {
    const auto it = m_memberIndex.find(std::string(id));
    return it != m_memberIndex.end() ? &m_sources.members[it->second] : nullptr;
}

// Climbs from parent to parent through the tag index, then reverses the chain so the outermost
// ancestor comes first. The tag itself is not part of it.
std::vector<graph::TagRecord> PaletteSearchIndex::ancestorsOf(const graph::TagRecord& tag) const {
    std::vector<graph::TagRecord> chain;
    std::unordered_set<std::string> seen{tag.id};
    std::optional<std::string> parent = tag.parentId;
    while (parent) {
        const auto at = find(m_tagIndex, *parent);
        // Stops at a parent that is not in the list and at one already visited, so a loop cannot
        // run forever. If A and B name each other as parent, A gets the chain B: the next step
        // leads to A, which was put in the set at the start.
        if (!at || !seen.insert(*parent).second) break;
        const graph::TagRecord& up = m_sources.tags[*at];
        chain.push_back(up);
        parent = up.parentId;
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

PaletteSearchIndex::PaletteSearchIndex(PaletteSources sources) : m_sources(std::move(sources)) {
    m_memberIndex.reserve(m_sources.members.size());
    std::vector<std::string> shownNames;
    shownNames.reserve(m_sources.members.size());
    for (size_t i = 0; i < m_sources.members.size(); ++i) {
        // emplace keeps the first entry when an id repeats, the same rule as in indexById. The
        // position also serves shownNames, which is filled in step with the members.
        m_memberIndex.emplace(m_sources.members[i].id, i);
        shownNames.push_back(m_sources.members[i].shownName());
    }
    // Has to be built before the tag loop below, as ancestorsOf looks parents up in it.
    m_tagIndex = indexById(m_sources.tags);
    m_texts.reserve(m_sources.members.size() + m_sources.tags.size() +
                    m_sources.journalEntries.size() + m_sources.frontEvents.size());
    for (const graph::Member& member : m_sources.members) {
        m_texts.push_back(fronts::lowerForSearch(memberSearchText(member)));
    }
    m_ancestors.reserve(m_sources.tags.size());
    for (const graph::TagRecord& tag : m_sources.tags) {
        // Adds one chain per tag, in tag order, because the search takes the chain by the tag's
        // position.
        m_ancestors.push_back(ancestorsOf(tag));
        m_texts.push_back(fronts::lowerForSearch(tagSearchText(tag, m_ancestors.back())));
    }
    // Gives none for an unknown id and leaves it to plainJournalText what to put there. It refers
    // to the local shownNames, so it must not be kept beyond the constructor.
    const journal::MemberNameLookup nameOf = [&](std::string_view id) {
        const auto it = m_memberIndex.find(std::string(id));
        return it != m_memberIndex.end() ? std::optional<std::string>(shownNames[it->second])
                                         : std::nullopt;
    };
    m_journalPlain.reserve(m_sources.journalEntries.size());
    for (const journal::JournalEntry& entry : m_sources.journalEntries) {
        // Kept beside the lowered text because a hit needs it in its original case for the
        // preview.
        m_journalPlain.push_back(journal::plainJournalText(entry.content, nameOf));
        m_texts.push_back(fronts::lowerForSearch(journalSearchText(entry, m_journalPlain.back())));
    }
    LocalDates dates;
    std::string text;
    for (const graph::FrontEvent& event : m_sources.frontEvents) {
        text.clear();
        for (size_t i = 0; i < event.memberIds.size(); ++i) {
            if (i > 0) text += ' ';
            const auto it = m_memberIndex.find(event.memberIds[i]);
            // An id without a member record adds no name, but the period still gets its text, so
            // it can be found by status or date. Skipping the text would shift every later one out
            // of place.
            if (it != m_memberIndex.end()) text += shownNames[it->second];
        }
        text += ' ';
        text += orEmpty(event.customStatus);
        text += ' ';
        text += dates.dateOf(event.start);
        m_texts.push_back(fronts::lowerForSearch(text));
    }
}

SearchResults PaletteSearchIndex::search(std::string_view queryText) const {
    SearchResults results;
    const fronts::PreparedQuery query(fronts::parseQuery(queryText));
    // A query that cannot match anything returns empty results without a walk through the texts.
    if (!query.canMatch()) return results;
    size_t text = 0;
    // Walks one kind's texts, keeping the first `cap` that match; the scan stops at the cap,
    // which changes nothing the palette shows (it lists only the first ones).
    const auto scan = [&](size_t count, size_t cap, const auto& keep) {
        const size_t first = text;
        // Moves past the whole kind before scanning, even if the cap ends the scan early. With 3
        // members and 2 tags, the tags start at text 3 and the journal entries at 5, however many
        // members matched.
        text += count;
        size_t kept = 0;
        for (size_t i = 0; i < count && kept < cap; ++i) {
            // keep() runs only for a text that matches and may still refuse it; a refused record
            // does not count towards the cap.
            if (query.matchesLowered(m_texts[first + i]) && keep(i)) ++kept;
        }
    };
    // A custom front is stored as a member record but is no member: it stays out of the
    // members' hits (its front periods are still found by its name).
    scan(m_sources.members.size(), kMemberHitCap, [&](size_t i) {
        if (m_sources.members[i].kind == graph::MemberKind::CustomFront) return false;
        results.members.push_back({m_sources.members[i]});
        return true;
    });
    scan(m_sources.tags.size(), kTagHitCap, [&](size_t i) {
        results.tags.push_back({m_sources.tags[i], m_ancestors[i]});
        return true;
    });
    scan(m_sources.journalEntries.size(), kJournalHitCap, [&](size_t i) {
        results.journal.push_back({m_sources.journalEntries[i], m_journalPlain[i]});
        return true;
    });
    scan(m_sources.frontEvents.size(), kFrontEventHitCap, [&](size_t i) {
        const graph::FrontEvent& event = m_sources.frontEvents[i];
        // Starts with the label for a period that has no members or whose first member is not in
        // the list; a member found below replaces it and may add a colour.
        FrontEventHit hit{event, paletteText("(unknown member)"), std::nullopt};
        if (!event.memberIds.empty()) {
            if (const graph::Member* member = memberById(event.memberIds.front())) {
                hit.label = member->shownName();
                if (member->hasColor) hit.color = member->color;
            }
        }
        results.frontEvents.push_back(std::move(hit));
        return true;
    });
    results.all.reserve(results.members.size() + results.tags.size() + results.journal.size() +
                        results.frontEvents.size());
    // The combined list holds copies in a fixed order by kind: members, tags, journal entries,
    // front periods. Within a kind the order is that of its source list, as there is no ranking.
    for (const auto& hit : results.members) results.all.emplace_back(hit);
    for (const auto& hit : results.tags) results.all.emplace_back(hit);
    for (const auto& hit : results.journal) results.all.emplace_back(hit);
    for (const auto& hit : results.frontEvents) results.all.emplace_back(hit);
    return results;
}

// Takes a snapshot: a list that has not loaded yet comes out empty, and later changes reach the
// palette only through a new call and a new index. The values must follow the field order of
// PaletteSources, since they are given by position.
PaletteSources readPaletteSources(state::Container& container) {
    return PaletteSources{loadedOr(container.read(fronts::frontHistoryProvider)),
                          loadedOr(container.read(journal::journalEntriesProvider)),
                          loadedOr(container.read(members::membersProvider)).toVector(),
                          loadedOr(container.read(fronts::allTagsProvider))};
}

}  // namespace tambrel::table
