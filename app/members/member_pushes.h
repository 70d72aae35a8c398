#pragma once

// What a member update sends outside after its local write: the PluralKit patch and the
// companion-bot patch derived from the editor's field map and the node as it was, and the
// interface through which they are sent. A push never undoes the local write: its failure is
// logged and swallowed.

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/state/state_container.h"
#include "systems/system_registry.h"

namespace tambrel::members {

// Where member pushes go: the PluralKit member update and the companion-bot alter writer. The
// application gives the real clients; tests give a fake. Both may throw.
class MemberPushTarget {
public:
    virtual ~MemberPushTarget() = default;
    [[nodiscard]] virtual QCoro::Task<void> updatePkMember(std::string pkId, Json patch) = 0;
    // `instanceValues`: the per-instance alter settings edited with the member, an object by
    // instance name ("mossVane", "upstream"), empty when none.
    [[nodiscard]] virtual QCoro::Task<void> writeCompanionAlter(std::string memberId, Json patch,
                                                                Json instanceValues) = 0;
    // Creates the member on PluralKit from local member fields; answers its id in compact form,
    // or the empty text when PluralKit gave none.
    [[nodiscard]] virtual QCoro::Task<std::string> createPkMember(Json fields) = 0;
    // The target for the members of one system (none: the active one), whose token and store
    // the pushes then use; none when this target serves every system alike.
    [[nodiscard]] virtual std::shared_ptr<MemberPushTarget> forSystem(
        const std::optional<systems::WillowAddress>& address) {
        (void)address;
        return nullptr;
    }
};

// The push target of the application's PluralKit and companion-bot clients. None until the
// module that owns those clients installs one; without it the editor neither pushes nor offers
// to create members on PluralKit.
extern const state::Provider<std::shared_ptr<MemberPushTarget>> memberPushTargetProvider;

// The privacy PluralKit gives a member created from here unless the form chose one: every one
// of its nine privacy fields "private".
[[nodiscard]] Json defaultPkCreatePrivacy();
// The fields a new PluralKit member is created from: the PluralKit fields of the member (as for
// pushes, blanks left out), "name" "New Member" when blank, and "pkPrivacy" the form's map, or
// the all-private one when it is missing or empty.
[[nodiscard]] Json pkCreateFields(const Json& member);

// Every patch entry, except that an entry of a PluralKit field ("name", "displayName",
// "pronouns", "desc", "pkDesc", "avatarUrl", "bannerUrl", "color", "birthday",
// "webhookAvatarUrl", "proxyTags") whose new value is blank is left out when the stored value
// is blank too: blank fields never clear PluralKit fields that were already blank.
[[nodiscard]] Json pkPushPatch(const Json& patch, const Json& before);
// The same rule over the companion-bot fields ("name", "displayName", "pronouns", "desc",
// "color", "avatarUrl", "bannerUrl", "webhookAvatarUrl", "proxyTags"), where a list of blank
// items (or proxy tags without prefix and suffix) counts as blank too.
[[nodiscard]] Json companionPushPatch(const Json& patch, const Json& before);

// The failure's text for a log line: the error's user-safe reason with any line naming an
// authorisation header left out, so a client error that echoes its request never carries the
// token into the log.
[[nodiscard]] std::string pushFailureText(const std::exception_ptr& error);

// Creates the member on PluralKit; a failure is logged as "[SyncNotifier] PK createMember
// failed: " with pushFailureText and answers the empty text.
[[nodiscard]] QCoro::Task<std::string> createPkMemberLogged(MemberPushTarget& target, Json member);

// Sends the PluralKit patch (when `pkId` is not empty, the member is not a front-only link and
// the patch is not empty) and then the companion-bot patch (when it or `instanceValues` is not
// empty). Each failure is logged as "[SyncNotifier] PK updateMember push failed: " or
// "[SyncNotifier] alter write failed: " with pushFailureText, and the other push still runs.
[[nodiscard]] QCoro::Task<void> pushMemberUpdate(MemberPushTarget& target, std::string memberId,
                                                 std::string pkId, bool frontOnlyLink, Json patch,
                                                 Json before,
                                                 Json instanceValues = Json::object());

}  // namespace tambrel::members
