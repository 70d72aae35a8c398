#pragma once

// How PluralKit's values meet local member and system properties: a value fills a local field
// only where that field is empty and was not edited here; otherwise the local value stays and
// PluralKit's is parked in "pkFieldConflicts" until the user settles it. A value the user
// already declined does not come back until PluralKit's value changes again.

#include <optional>
#include <string_view>

#include "core/json.h"
#include "pluralkit/pk_records.h"

namespace tambrel::pluralkit {

// Identical values; maps with the same keys (in any order) and deep-equal values; lists of the
// same length with deep-equal items; numbers by value; anything else by plain equality.
[[nodiscard]] bool jsonDeepEquals(const Json& a, const Json& b);

// The local properties with PluralKit's `incoming` values (by local field name) merged in:
//  - equal (colours ignoring letter case): the field leaves "localEdits", its conflict and
//    PluralKit dismissal go;
//  - different while edited here or filled in (a non-empty text, list or map, or any bool or
//    number): the local value stays and PluralKit's is recorded in "pkFieldConflicts", unless
//    the user declined exactly that value before;
//  - different with an empty local value that was not edited: PluralKit's value is taken.
// An emptied "localEdits" also clears "pending_writeback"; emptied maps stay as empty maps
// where they were present. Pure.
[[nodiscard]] Json mergePkFields(const Json& local, const Json& incoming);

// True only when mergePkFields would give back exactly `local`: every incoming value equal to the
// local one, on a field with no edit mark, PluralKit conflict or PluralKit dismissal, and the
// marks and conflict maps already in the form the merge writes. False means "run the merge"
// (which may still change nothing). A cheap test that skips the copy.
[[nodiscard]] bool pkMergeChangesNothing(const Json& local, const Json& incoming);

// The properties without PluralKit's conflict on `field` and its PluralKit dismissal; the same
// properties when there was no such conflict.
[[nodiscard]] Json dropPkFieldConflict(const Json& properties, std::string_view field);

// The properties without anything PluralKit left on them: a non-empty "pkFieldConflicts" emptied,
// and the "PluralKit" entries of "fieldConflicts" and "dismissedConflicts" removed (a field left
// with no source goes; an emptied map stays as an empty map). Other sources' entries, the edit
// marks and the PluralKit links stay. None when nothing changed.
[[nodiscard]] std::optional<Json> clearPkConflictState(const Json& properties);

// A PluralKit system under the system node's field names; absent values are empty texts, the
// colour carries its "#", and "pkSystemPrivacy" holds the privacy fields PluralKit reported.
[[nodiscard]] Json pkSystemLocalFields(const PkSystem& system);

}  // namespace tambrel::pluralkit
