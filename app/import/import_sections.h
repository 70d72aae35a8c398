#pragma once

// The sections of a recognised import document the review sheet lists with their counts, and
// the document without the sections the user unticked.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace tambrel::importing {

// The section keys shared with the review sheet. Members are always there and never removed.
inline constexpr std::string_view kSectionMembers = "members";
inline constexpr std::string_view kSectionFrontHistory = "frontHistory";
inline constexpr std::string_view kSectionTags = "tags";
inline constexpr std::string_view kSectionCustomFields = "customFields";
inline constexpr std::string_view kSectionCustomFronts = "customFronts";
inline constexpr std::string_view kSectionJournal = "journal";
// Simply Plural's notes, which land in the journal.
inline constexpr std::string_view kSectionNotes = "notes";

using SectionSet = std::set<std::string, std::less<>>;

// What the review sheet shows: each section with its record count, members first, and the
// sections a caller marks (empty for file imports).
struct ImportPayload {
    std::vector<std::pair<std::string, int64_t>> counts;
    SectionSet marked;
    // The lists of records the file holds that no importer brings in, by their key in the file,
    // with their lengths, in the file's order: the review names them, the left-out list lists
    // their records.
    std::vector<std::pair<std::string, int64_t>> notImported;

    [[nodiscard]] bool operator==(const ImportPayload&) const = default;
};

[[nodiscard]] ImportPayload countImportSections(const Json& document);

// What a recognised import document is, for the review to name it.
enum class ImportSourceKind {
    TambrelExport,       // our own export
    PluralKitExport,     // a PluralKit export file
    SimplyPluralExport,  // a Simply Plural export ("users" and "members" lists)
    SimplyPluralShaped,  // any other document laid out like one
    ForeignExport,       // another app's export, converted ("producer" names the app)
    PortableDocument,    // a portable document ("producer" names its app, or is empty)
};

struct ImportSource {
    ImportSourceKind kind = ImportSourceKind::SimplyPluralShaped;
    std::string producer;    // the producing app's name, for the last two kinds
    std::string producerId;  // its app id ("ampersand"), for the last two kinds
    bool operator==(const ImportSource&) const = default;
};

[[nodiscard]] ImportSource importSourceOf(const Json& document);

// A copy of the document without the sections not in `ticked`; the input is not changed.
[[nodiscard]] Json keepChosenSections(const Json& document, const SectionSet& ticked);

// The graph ({"nodes", "edges"}) without the nodes of unticked sections, the field and edge
// atoms that point at them and the edges that end at them; unchanged when nothing is dropped.
[[nodiscard]] Json filterGraphSections(const Json& graph, const SectionSet& ticked);

}  // namespace tambrel::importing
