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

namespace tambrel::importing {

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

private:
    struct Link {
        std::string group;
        std::string member;
    };

    [[nodiscard]] bool is(std::string_view key) const { return m_key == key; }
    [[nodiscard]] std::optional<std::string> foreignSourceId(const Json& record) const;
    [[nodiscard]] std::string localId(const Json& record, size_t position) const;
    [[nodiscard]] std::string foreignRecordId(std::string_view collection, std::string_view local) const;
    [[nodiscard]] Json foreignRecordBase(std::string_view collection, const std::string& local,
                                         Json extension) const;
    [[nodiscard]] const Json& foreignRecordList(std::string_view name) const;
    [[nodiscard]] Json foreignPictureAsset(const Json& value, const std::string& ownerId,
                                           std::string_view kind);
    void addForeignMembership(const std::string& group, const std::string& member);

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
    Json m_notes = Json::array();
    Json m_assets = Json::array();
    Json m_warnings = Json::array();
};

// The export as a portable document, through one ForeignExportConverter.
[[nodiscard]] Json convertForeignDocument(const Json& asRead, const Json& working,
                                          std::string_view key, std::string_view label);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" (three more digits for non-zero microseconds) of an export's
// timestamp: a number of milliseconds since the epoch or an ISO 8601 text (local time without a
// zone). None for an absent or null value or the empty text; FormatError "Invalid export
// timestamp." for any other value or a text that does not parse.
[[nodiscard]] std::optional<std::string> normaliseExportTimestamp(const Json& value);

}  // namespace tambrel::importing
