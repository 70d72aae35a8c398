#pragma once

// Exports of other plural-system apps (Plural Star, Ampersand, Simply Plural, Tupperbox, Octocon,
// PluralKit-compatible, PluralSpace) converted into one portable document: systems, members,
// groups, group memberships, front periods, notes and assets, each record with an id made of the
// source key, its collection and its local id, a source reference, a private privacy setting
// and the source record kept as an extension; the export whole as "source_document" and the
// warnings of the conversion.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "import/import_skips.h"

namespace tambrel::importing {

// A link the conversion dropped because the export does not hold what it names: one line for the
// user, placed at the export record that made the link, and the portable list the link belongs
// with ("groups" for a membership, "front_periods" for a fronter), so that a caller who leaves
// that list out can leave its lines out too.
struct DroppedReference {
    std::string portableList;
    ImportSkip skip;
    bool operator==(const DroppedReference&) const = default;
};
using DroppedReferences = std::vector<DroppedReference>;

// One conversion: created per call, dropped after it. Pure: the export is only read. run()
// returns the complete document or throws FormatError at the first record that breaks a rule
// ("Expected a list of records in the export.", "Invalid export timestamp.", "An exported member
// is missing its ID.", "Tupperbox brackets must be prefix/suffix pairs.", "A front record is
// missing its start time.", "A front record ends before it starts.", "Duplicate export record
// IDs."). References to members or groups that the export does not hold are dropped with one
// "unresolved_source_reference" warning.
class ForeignExportConverter {
public:
    // `asRead` is the export as decoded; `working` the object its record lists are read from (the
    // same object, except for Ampersand's database copy); `key` and `label` name the source.
    ForeignExportConverter(const Json& asRead, const Json& working, std::string_view key,
                           std::string_view label);

    [[nodiscard]] Json run();

    // The links run() dropped, in the export's order: the document keeps only one warning for
    // all of them, these name each.
    [[nodiscard]] const DroppedReferences& dropped() const { return m_dropped; }

private:
    // Where a link or an assignment came from: the export list, the place in it (from 1; 0 for
    // a record the conversion made up) and the record's local id.
    struct Origin {
        std::string section;
        size_t position = 0;
        std::string id;
    };
    struct Link {
        std::string group;
        std::string member;
        Origin from;
        bool namedByMember = false;  // listed on the member (its groups), else on the group
    };

    [[nodiscard]] bool is(std::string_view key) const { return m_key == key; }
    [[nodiscard]] std::optional<std::string> foreignSourceId(const Json& record) const;
    [[nodiscard]] std::string localId(const Json& record, size_t position) const;
    [[nodiscard]] std::string foreignRecordId(std::string_view collection,
                                              std::string_view local) const;
    [[nodiscard]] Json foreignRecordBase(std::string_view collection, const std::string& local,
                                         Json extension) const;
    [[nodiscard]] const Json& foreignRecordList(std::string_view name) const;
    [[nodiscard]] Json foreignPictureAsset(const Json& value, const std::string& ownerId,
                                           std::string_view kind);
    void addForeignMembership(const std::string& group, const std::string& member, Origin from,
                              bool namedByMember);

    [[nodiscard]] std::vector<Json> systemSources() const;
    void convertSystems();
    void convertMembers();
    void convertGroups();
    void convertFronts();
    void convertNotes();
    void checkUniqueIds() const;
    void dropUnresolvedReferences();

    const Json& m_asRead;
    const Json& m_working;
    std::string m_key;
    std::string m_label;
    std::string m_defaultSystemId;

    Json m_systems = Json::array();
    Json m_members = Json::array();
    Json m_groups = Json::array();
    std::vector<Link> m_links;
    Json m_memberships = Json::array();
    Json m_periods = Json::array();
    std::vector<Origin> m_periodOrigins;  // one per front period, in the same order
    Json m_notes = Json::array();
    Json m_assets = Json::array();
    Json m_warnings = Json::array();
    DroppedReferences m_dropped;
};

// The export as a portable document, through one ForeignExportConverter; the links it dropped
// are added to `dropped` when given.
[[nodiscard]] Json convertForeignDocument(const Json& asRead, const Json& working,
                                          std::string_view key, std::string_view label,
                                          DroppedReferences* dropped = nullptr);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" (three more digits for non-zero microseconds) of an export's
// timestamp: a number of milliseconds since the epoch or an ISO 8601 text (local time without a
// zone). None for an absent or null value or the empty text; FormatError "Invalid export
// timestamp." for any other value or a text that does not parse.
[[nodiscard]] std::optional<std::string> normaliseExportTimestamp(const Json& value);

}  // namespace tambrel::importing
