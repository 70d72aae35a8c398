#pragma once

// How a PluralKit member maps onto the properties of a local member node, both ways.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "pluralkit/pk_records.h"

namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::pluralkit {

// The properties of a member node made for a PluralKit member: its fields under the local
// names, "showOnlyDisplayName" and "supportDescMarkdown" true, "archived" (true when none is
// given), a fresh "tambrelId", "pkId" compact and "pkUuid".
[[nodiscard]] Json newMemberFieldsFromPk(const PkMember& pk, std::optional<bool> archived);

// PluralKit's values as the local side sees them, the description under "pkDesc" when
// `descriptionToPkDesc`, else under "desc". Holds none of the local-only keys.
[[nodiscard]] Json pkMemberLocalFields(const PkMember& pk, bool descriptionToPkDesc);

// The member body PluralKit takes, from a local member's properties: only what the member has
// is sent ("name" only when not empty; names, display names and pronouns cut to 100 UTF-16
// units; "pkDesc" wins over "desc" unless blank; colour without its "#"; proxy tags with their
// non-empty sides only). A proxy tag side that is present but not a text throws FormatError.
[[nodiscard]] Json buildPkMemberBody(const Json& local);

// The PluralKit ids of local members, through lineage to the members they stand for, each once
// in the order first met. Missing and deleted members and those without a readable "pkId" add
// nothing.
[[nodiscard]] std::vector<std::string> pkIdsForMembers(const graph::InMemoryGraphStore& store,
                                                       const std::vector<std::string>& memberIds);

}  // namespace tambrel::pluralkit
