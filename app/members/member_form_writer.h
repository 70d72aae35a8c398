#pragma once

// Turning the member editor's form into graph writes: the field map of the form (pure, by member
// kind) and the save that writes it, the custom field values and a custom front's members into
// the editor's system as one undoable step.

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "fronts/custom_field_defs.h"
#include "graph/member.h"
#include "members/member_edit_form.h"
#include "systems/sync_notifier.h"

namespace tambrel {
class Clock;
}

namespace tambrel::members {

class MemberPushTarget;

// What the save knows of the record besides the form.
struct MemberSaveTarget {
    std::optional<std::string> memberId;  // none: a new member
    graph::MemberKind kind = graph::MemberKind::Alter;
    bool isTemplate = false;
};

// The names among "name", "displayName", "pronouns" whose text is longer than 100 characters
// (code points), the length PluralKit keeps.
[[nodiscard]] std::vector<std::string> pkTruncatedFields(const Json& fields);

// The member field map of the form for that record: texts trimmed (the description as typed),
// the colour lower-cased, the PluralKit id normalised (empty for templates), the proxy tag rows
// that are not empty; templates reset their outside ids; an existing member's unchanged avatar
// link is left out; a custom front keeps only the keys that apply to it plus "leavesFront";
// other kinds add "pkTruncated" and, when changed, "ignoreMossvaneSwitches".
[[nodiscard]] Json buildMemberFields(const MemberEditForm& form, const MemberSaveTarget& target);

// A custom field's value as saved: member lists in their canonical text, colours lower-cased,
// links without white space, other texts trimmed.
[[nodiscard]] std::string normalizeCustomFieldValue(fronts::CustomFieldType type,
                                                    std::string_view text);

// Writes the form into the scope's system (the editor's own, never whichever one is viewed by
// then) as one undoable step ("update member" or "create member"): the member node merged with
// the field map (changed PluralKit-tracked fields marked as local edits), each changed custom
// field value, and for a custom front its contained members. Answers the member's id.
//
// Fails with StateError "The system being edited is no longer loaded. Reopen the editor and
// retry." or "This member is no longer in the system being edited. Reopen the editor and
// retry."; a save failure reaches the caller after the step was recorded.
//
// With `pushes`, an update of a member that is neither a template nor a custom front is then
// pushed (pushMemberUpdate): to the companion bot always, to PluralKit only when
// `pkWriteAllowed` (the system's write-back is on). A push failure is logged and never undoes
// the write.
//
// `createOnPk` (the user chose "Create + link"; needs `pushes` and `pkWriteAllowed`): an alter
// without a PluralKit id is created on PluralKit inside the same step, and the id it answers is
// stored as "pkId" (a new member before its first write, an existing one after it, saved
// again). A failed creation is logged and leaves the member local.
//
// Requires: the clock and `pushes` outlive the task. UI thread only.
[[nodiscard]] QCoro::Task<std::string> writeMemberForm(
    systems::SyncScope scope, MemberEditForm form, MemberSaveTarget target,
    std::map<std::string, fronts::CustomFieldType> fieldTypes, const Clock& clock,
    MemberPushTarget* pushes = nullptr, bool pkWriteAllowed = true, bool createOnPk = false);

// After a picture of its own was stored for the member: clears the member's "profileAvatarUrl"
// as the step "update member" (not pushed: the link only ever came from outside). Nothing when
// it is already empty or the member is gone.
[[nodiscard]] QCoro::Task<void> clearProfileAvatarUrl(systems::SyncScope scope,
                                                      std::string memberId);

// Merges `patch` into the member node as the undoable step "update member" and saves it; with
// `pushes` (for a member that is neither a template nor a custom front) the change is then
// pushed as the form's save pushes it. Nothing when the member is gone or the patch changes
// nothing.
//
// Requires: `pushes` outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<void> updateMemberRecord(systems::SyncScope scope, std::string memberId,
                                                   Json patch, MemberPushTarget* pushes = nullptr,
                                                   bool pkWriteAllowed = true);

}  // namespace tambrel::members
