#pragma once

// What the portable document inspector reads from a raw portable document: which members its
// browser shows, its record sections, each record's title and the headspace layout it carries.
// Pure; any thread.

#include <optional>
#include <string>
#include <utility>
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

// A group of the system as the document's own graph extension carries it: the group node
// ({"id", "type", "properties"}, as written) and the ids of its members ("inGroup" edges that
// end at it), in edge order. The format's "groups" list holds the system's tags, so the groups
// themselves are found only here.
struct InspectorGraphGroup {
    Json node;
    std::vector<std::string> memberIds;
};
// The group nodes of the graph extension, in node order; empty without an extension.
[[nodiscard]] std::vector<InspectorGraphGroup> documentGraphGroups(const Json& document);

// The names a document gives the ids its records point at: a member record's "display_name",
// else its "name"; a group record's "name"; and, for an id no record names, the node of the
// document's own graph extension with that id, by its "displayName", "name" or "label" (a tag,
// a custom front). Empty texts name nothing.
class InspectorNames {
public:
    InspectorNames() = default;
    explicit InspectorNames(const Json& document);

    // The name of `id`; none when nothing in the document names it.
    [[nodiscard]] std::optional<std::string> nameOf(const std::string& id) const;
    // The name of `id`, else the id itself.
    [[nodiscard]] std::string nameOrId(const std::string& id) const;

private:
    std::vector<std::pair<std::string, std::string>> m_byId;  // sorted by id, each id once
};

// "name", else "title", else "message" (each when a non-empty text or a value other than text);
// else what the record points at: a membership as its member's and its group's names, a record
// with "assignments" (a front period) or a "member_id" (a front event) by its members' names,
// each an id only where nothing in the document names it; else the name of its own "id" when the
// document gives it one (a tag whose record has an empty name); else the "id" (as text); else
// the section key.
[[nodiscard]] std::string inspectorRecordTitle(const Json& record, const std::string& sectionKey,
                                               const InspectorNames& names = {});

// The "headspace" object of the first system node of the document's own graph extension that
// carries one; none otherwise.
[[nodiscard]] std::optional<Json> documentHeadspace(const Json& document);

}  // namespace tambrel::exporting
