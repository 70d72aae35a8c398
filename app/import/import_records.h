#pragma once

// Reading the record lists of a foreign document without trusting their shape: what cannot be
// read is listed as skipped, never dropped in silence.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "import/import_skips.h"

namespace tambrel::importing {

// One element of a record list: its place from 1 and the record, an object.
struct SectionRecord {
    size_t position = 0;
    const Json* record = nullptr;
};

// The objects of the list under `key`. A missing or null key is an empty list; a value that is
// not a list and each element that is not an object are listed in `skipped` (when given).
// Requires: the document outlives the result.
[[nodiscard]] std::vector<SectionRecord> readSection(const Json& document, std::string_view key,
                                                     ImportSkips* skipped);

// The text under `idKey` when it is not blank; otherwise none, and the record is listed in
// `skipped` as without an id (missing, null or not a text) or with a blank one.
[[nodiscard]] std::optional<std::string> readRecordId(const SectionRecord& entry,
                                                      std::string_view section,
                                                      std::string_view idKey, ImportSkips& skipped);

}  // namespace tambrel::importing
