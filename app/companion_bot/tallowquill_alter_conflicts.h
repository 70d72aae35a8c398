#pragma once

// The differences between a member's shared fields and one companion-bot alter: when two values
// count as the same, the alter's differing values (a field the bot could only keep shortened
// counts as the same), the section's username and description overrides, the text a value is
// shown by, and recording one instance's differences on the member of the edited system.

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "companion_bot/tallowquill_alter.h"
#include "core/json.h"
#include "systems/sync_notifier.h"

namespace tambrel::companion_bot {

// Shared field key and the alter's value, in the field table's order.
using AlterFieldConflicts = std::vector<std::pair<std::string, Json>>;

// None reads as the empty text; colours compare without case; texts with CR LF read as LF and
// trimmed; lists item by item and maps entry by entry by the same rules.
[[nodiscard]] bool sameFieldValue(std::string_view key, const Json& a, const Json& b);
// The alter's values on the shared keys where it differs from `local`.
[[nodiscard]] AlterFieldConflicts alterFieldConflicts(const TallowquillAlter& alter,
                                                      const Json& local);
// `values` with "name" the trimmed username override and "desc" the trimmed description
// override, each only when not empty.
[[nodiscard]] Json withSectionOverrides(std::string_view username, std::string_view description,
                                        Json values);
// Lists: "(no proxy tags)" or their items joined by " · " (a tag as prefix " text " suffix);
// other values "(empty)", or cut to 90 characters and "…".
[[nodiscard]] std::string alterConflictValueText(const Json& value);
// The member's shared values as stored, under the shared keys (no proxy tags: an empty list).
[[nodiscard]] Json memberSharedFields(const Json& properties);

// Records one source's differences on the member node of the scope's system: its old entries
// go, dismissed values are not recorded again, and values for fields that are empty on the
// member (and not locally edited; the avatar only without an own picture) are not recorded but
// answered, for the editor to adopt. Stored and saved only when the recorded map changed; not
// an undoable step. Nothing without the store or the member.
[[nodiscard]] QCoro::Task<Json> recordAlterFieldConflicts(systems::SyncScope scope,
                                                          std::string memberId,
                                                          AlterFieldConflicts conflicts,
                                                          std::string source);

}  // namespace tambrel::companion_bot
