#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "systems/member_service.h"

namespace tambrel::history {

using systems::MemberService;
using systems::WillowAddress;

// Copies a member into another system as the undoable step "copy member" over both systems, and
// saves the target. The copy is a new member (new id, new "tambrelId") without the source's
// PluralKit, avatar-file and sync bookkeeping; its mentions of members of the source system
// point at the target's member of the same name and pronouns; it joins the target's system node
// and the target's tags of the same (lower-cased) labels; its front history comes along with the
// member id replaced. As a template (`asTemplate`), the source must be a template and the copy
// is not one, carries no companion-bot alter ids and no front history.
//
// The new member's id, or none when a store is not loaded or the source is no live member (no
// template, with `asTemplate`). Failures of the save reach the caller; the step is then not
// recorded and the copy stays in the target store unsaved.
[[nodiscard]] QCoro::Task<std::optional<std::string>> copyMemberToSystem(
    std::shared_ptr<MemberService> service, std::string memberId, WillowAddress source,
    WillowAddress target, bool asTemplate = false);

// The copy itself, without the history step and the save: writes the new member and its edges
// into `target`. Exposed for the step above and its tests.
[[nodiscard]] std::optional<std::string> copyMemberInto(const MemberService& service,
                                                        const graph::InMemoryGraphStore& source,
                                                        graph::InMemoryGraphStore& target,
                                                        const std::string& memberId,
                                                        bool asTemplate);

}  // namespace tambrel::history
