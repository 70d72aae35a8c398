#pragma once

#include <QtCore/QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "graph/color_hex.h"
#include "graph/front_event.h"
#include "graph/member.h"
#include "graph/tag_record.h"
#include "journal/journal_records.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::table {

// What the search palette lists for one found item; each remembers the record it was made from.
struct MemberHit {
    graph::Member member;
};
struct TagHit {
    graph::TagRecord tag;
    std::vector<graph::TagRecord> ancestors;  // root first, down to the parent
};
struct JournalHit {
    journal::JournalEntry entry;
    // The content as plain text, mentions named (journal::plainJournalText).
    std::string plainContent;
};
struct FrontEventHit {
    graph::FrontEvent event;
    // The shown name of the event's first member, or "(unknown member)".
    std::string label;
    // That member's colour, when it has one.
    std::optional<graph::Argb> color;
};
using SearchHit = std::variant<MemberHit, TagHit, JournalHit, FrontEventHit>;

// The icon a hit is drawn with: a person outline, a label outline, an open book, a timeline.
enum class HitIcon { Person, Label, OpenBook, Timeline };
[[nodiscard]] HitIcon hitIcon(const SearchHit& hit);

// The screen a hit opens, the id percent-encoded into its segment: "/member/<id>",
// "/tag/<id>", "/journal/<id>" or "/front/<id>".
[[nodiscard]] std::string hitRoute(const SearchHit& hit);

// What a result tile shows. Titles: a member's shown name; a tag's symbol, two blanks and its
// label (the label alone without a symbol); a journal entry's title or "(untitled entry)"; a
// front event's label, "Live · " before it while live and " (+N)" after it for N further
// members. Subtitles: a member's pronouns and its tags (joined by " · "), the two joined by
// "  •  "; a tag's ancestors joined by " › "; a journal entry's date (YYYY-MM-DD) and, when the
// content is not blank, "  •  " and its plain content on one line, cut to 80 characters
// with "…"; a front event's local start (YYYY-MM-DD HH:MM) and "  •  " and its custom status.
// None where that would be empty. Colours: a member's when it has one, a tag's, a front
// event's first member's; never a journal entry's.
[[nodiscard]] std::string hitTitle(const SearchHit& hit);
[[nodiscard]] std::optional<std::string> hitSubtitle(const SearchHit& hit);
[[nodiscard]] std::optional<graph::Argb> hitColor(const SearchHit& hit);

// At most this many hits of each kind are kept: the first ones in the order of their source.
inline constexpr size_t kMemberHitCap = 50;
inline constexpr size_t kTagHitCap = 50;
inline constexpr size_t kJournalHitCap = 30;
inline constexpr size_t kFrontEventHitCap = 30;

// The hits by kind, and all of them (members, tags, journal entries, front events) as the
// palette selects in them.
struct SearchResults {
    std::vector<MemberHit> members;
    std::vector<TagHit> tags;
    std::vector<JournalHit> journal;
    std::vector<FrontEventHit> frontEvents;
    std::vector<SearchHit> all;
};

// The lists the palette searches, each in its own order: members as the deck shows them, tags
// by order and label, journal entries and front events newest first.
struct PaletteSources {
    std::vector<graph::FrontEvent> frontEvents;
    std::vector<journal::JournalEntry> journalEntries;
    std::vector<graph::Member> members;
    std::vector<graph::TagRecord> tags;
};

// The search texts of each item, made once per change of the sources and lower-cased, so a
// keystroke costs one substring scan per item and term. The text of an item joins its parts
// with single blanks (an absent part stays an empty string between its blanks):
//   member:      name, display name, pronouns, description, the labels of its record's tags
//   tag:         label, symbol, the labels of its ancestors root first
//   journal:     title, the content as plain text with mentions read as the members' shown
//                names (journal::plainJournalText)
//   front event: the shown names of its members (an unknown id gives ""), the custom status,
//                the local start date as year-MM-DD ("2024-03-05")
// A tag's ancestors follow the parent ids until a root, a parent that names no tag, or a tag
// met before (a cycle of parent links stops there).
class PaletteSearchIndex {
public:
    explicit PaletteSearchIndex(PaletteSources sources);

    // The hits of the query text (parsed once), capped per kind. A blank text, or one that does
    // not parse, finds nothing.
    [[nodiscard]] SearchResults search(std::string_view queryText) const;

    [[nodiscard]] const PaletteSources& sources() const { return m_sources; }
    // The prepared (lower-cased) texts, members, tags, journal entries, then front events: what
    // a plain substring scan over the same data would read.
    [[nodiscard]] const std::vector<QString>& preparedTexts() const { return m_texts; }

    // The unprepared search text of each kind, as the table above joins it.
    [[nodiscard]] static std::string memberSearchText(const graph::Member& member);
    [[nodiscard]] static std::string tagSearchText(const graph::TagRecord& tag,
                                                   const std::vector<graph::TagRecord>& ancestors);
    [[nodiscard]] static std::string journalSearchText(const journal::JournalEntry& entry,
                                                       const std::string& plainContent);

private:
    [[nodiscard]] const graph::Member* memberById(std::string_view id) const;
    [[nodiscard]] std::vector<graph::TagRecord> ancestorsOf(const graph::TagRecord& tag) const;

    PaletteSources m_sources;
    std::vector<QString> m_texts;
    std::vector<std::vector<graph::TagRecord>> m_ancestors;  // per tag, in list order
    std::vector<std::string> m_journalPlain;                 // per journal entry, in list order
    std::unordered_map<std::string, size_t> m_memberIndex;   // the first member of each id
    std::vector<std::pair<std::string, size_t>> m_tagIndex;  // sorted by id
};

// The current values of the viewed system's front history, journal entries, members and tags;
// a list still loading or failed counts as empty.
[[nodiscard]] PaletteSources readPaletteSources(state::Container& container);

}  // namespace tambrel::table
