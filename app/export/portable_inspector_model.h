#pragma once

// What the portable document inspector reads from a raw portable document: which members its
// browser shows, its record sections, each record's title and the headspace layout it carries.
// Pure; any thread.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace tambrel::exporting {

struct InspectorMemberFilter {
    std::string query;
    std::optional<std::string> systemId;
    std::optional<std::string> groupId;
    bool showArchived = false;
};

// Whether the member browser shows `member` (an element of "members") under `filter`:
// archived ones only with showArchived; the system and group filters by "system_id" and the
// document's "group_memberships"; the query, without regard to case, within the name, display
// name, pronouns and description.
[[nodiscard]] bool inspectorMemberMatches(const Json& member, const InspectorMemberFilter& filter,
                                          const Json& document);

struct InspectorSection {
    std::string key;
    std::string title;  // the key with "_" as blanks
    std::vector<Json> records;
};
// One section per top-level key other than "members" whose value is a non-empty list, in the
// document's key order; elements that are not objects are left out.
[[nodiscard]] std::vector<InspectorSection> inspectorRecordSections(const Json& document);

// "name", else "title", else "message", else "id" (as text), else the section key.
[[nodiscard]] std::string inspectorRecordTitle(const Json& record, const std::string& sectionKey);

// The "headspace" object of the first system node of the document's own graph extension that
// carries one; none otherwise.
[[nodiscard]] std::optional<Json> documentHeadspace(const Json& document);

}  // namespace tambrel::exporting
