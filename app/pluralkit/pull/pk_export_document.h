#pragma once

// The PluralKit side of a system as PluralKit's own export lays it out: what the backup
// snapshots keep and what the file import recognises as a PluralKit export. Any thread.

#include <optional>
#include <vector>

#include "core/json.h"
#include "pluralkit/pk_records.h"

namespace tambrel::pluralkit {

// An ordered object: "version" 2, every key of the system object as PluralKit sent it,
// "config" (the settings, left out when there are none), "accounts" [], "members" as sent,
// "groups" (copies whose "members" hold member short ids) and "switches" ({"timestamp",
// "members"} each). A member reference that is an exported member's short id stays, one that
// is an exported member's UUID becomes its short id, anything else is dropped.
[[nodiscard]] Json buildPkExportDocument(const std::vector<Json>& groups,
                                         const std::vector<Json>& members,
                                         const std::optional<Json>& settings,
                                         const std::vector<PkSwitch>& switches,
                                         const Json& system);

}  // namespace tambrel::pluralkit
