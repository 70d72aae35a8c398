#pragma once

// Field conflicts: incoming values that a sync or an import parked on a member (or system) node
// instead of overwriting a local edit, keyed by field and source; the values the user turned
// down; the record operations on them; the member actions Take and Keep mine; and the three
// texts a value is shown by (the resolver's incoming side, the resolver's own side and the
// editor's conflict rows differ on purpose: each reads best where it stands).

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "graph/member.h"
#include "systems/sync_notifier.h"

namespace tambrel::members {

inline constexpr const char* kPluralKitSource = "PluralKit";

// ---- Record operations (on a property map the caller owns) -------------------------------------

// The stored incoming value of one field and source, or none when there is no such entry (a
// stored null is found, as a null value).
[[nodiscard]] std::optional<Json> readFieldConflict(const Json& record, std::string_view field,
                                                    std::string_view source);
// Removes one source's entry; a field left without sources goes; no field left clears the
// property to an empty map (the clearing travels through sync as a field change).
void resolveFieldConflict(Json& record, std::string_view field, std::string_view source);
void rememberDismissedConflict(Json& record, std::string_view field, std::string_view source,
                               const Json& value);
void forgetDismissedConflict(Json& record, std::string_view field, std::string_view source);
// The field taken out of "localEdits"; none left: "localEdits" empty and "pending_writeback"
// false (each only when present).
void clearLocalEditMark(Json& record, std::string_view field);

// ---- Texts
// ---------------------------------------------------------------------------------------

// The label of a field in the resolver and the editor ("Accent color"); else the field name.
[[nodiscard]] std::string fieldConflictLabel(std::string_view field);
// The resolver's incoming side: "(empty)" for none, blanks, empty lists and maps; lists joined
// by ", ", map entries as "key: value".
[[nodiscard]] std::string describeConflictValue(const Json& value);
// The resolver's own side: the member's value of the field ("(inherit)" for an unset autoproxy,
// "(unknown field)" for fields it does not show).
[[nodiscard]] std::string describeLocalFieldValue(const graph::Member& member,
                                                  std::string_view field);
// The editor's conflict rows: an empty list is "(none)", proxy tags read "[prefix…suffix]",
// map entries "key=value".
[[nodiscard]] std::string conflictValueText(const Json& value);

// ---- What the editor shows ---------------------------------------------------------------------

struct ConflictOffer {
    std::string field;
    std::string source;
    Json value;
};

// The fields whose conflicts stand under their own text field in the editor.
[[nodiscard]] bool isInlineConflictField(std::string_view field);
// The offers under one field: each source in stored order whose value is not the field's
// current text (texts trimmed; colours compared without "#" and case).
[[nodiscard]] std::vector<ConflictOffer> inlineConflictOffers(const Json& conflicts,
                                                              std::string_view field,
                                                              std::string_view currentText);
// Every offer of a field that is not inline, field by field, then source by source.
[[nodiscard]] std::vector<ConflictOffer> syncConflictOffers(const Json& conflicts);

// Whether a member's conflict on `field` from `source` is PluralKit's own: the source is
// "PluralKit" and the member's "pkFieldConflicts" (`props`, the member's properties) is a map
// with an entry for the field. Those are resolved in that map, every other one in
// "fieldConflicts".
[[nodiscard]] bool isPkFieldConflict(const Json& props, std::string_view field,
                                     std::string_view source);

// ---- Member actions
// ------------------------------------------------------------------------------

// Take: the incoming value becomes the field's value, its conflict and dismissal go and its
// local-edit mark is cleared, as one undoable step ("accept " + source + " field"; the older
// PluralKit form "accept PK field"). Answers the value taken, none when nothing was there.
[[nodiscard]] QCoro::Task<std::optional<Json>> acceptFieldConflict(systems::SyncScope scope,
                                                                   std::string memberId,
                                                                   std::string field,
                                                                   std::string source);
// Keep mine: the conflict goes and its value is remembered as dismissed; not undoable.
[[nodiscard]] QCoro::Task<void> keepLocalFieldValue(systems::SyncScope scope, std::string memberId,
                                                    std::string field, std::string source);

}  // namespace tambrel::members
