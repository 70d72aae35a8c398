#pragma once

// Groups: named collections of members that mirror PluralKit groups. A group is a node of kind
// group; each membership an inGroup edge "edge_ig_" + member id + "_" + group id from the member.
// The four operations here (create, update, delete, set members) are each one undoable step on
// the system their scope names, save that system, and push the change to PluralKit when the
// system's switches allow it.
//
// Pushes never undo the local change. A push that fails is logged, reported to the caller (so
// that the screen can say "Saved here; PluralKit didn't accept it: …") and leaves the retry mark
// "pending_writeback": true on the group node for the next full PluralKit sync.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "systems/graph_version.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"
#include "tags/pk_group_client.h"

namespace tambrel::tags {

using systems::StoreRef;
using systems::SyncScope;
using systems::WillowAddress;

// The group node property that marks a change PluralKit has not taken yet.
inline constexpr std::string_view kPushPendingKey = "pending_writeback";

// A group push, as the operation that tried it saw it.
enum class PkPushStatus {
    NotSent,  // the switches or the group's state said not to push
    Pushed,   // PluralKit accepted it
    Skipped,  // held back on purpose; `reason` says why
    Failed,   // PluralKit or the network refused it; `reason` says how
};
struct PkPushResult {
    PkPushStatus status = PkPushStatus::NotSent;
    std::string reason;
    bool operator==(const PkPushResult&) const = default;
};

// The sentence a screen shows for a push that did not go through ("Saved here; PluralKit didn't
// accept it: " + reason, or "Saved here; not sent to PluralKit: " + reason); empty otherwise.
[[nodiscard]] QString pkPushNotice(const PkPushResult& result);

// What the group operations ask of the PluralKit integration. The address is the system the
// operation writes. Implementations are UI-thread objects.
class PkGroupLink {
public:
    virtual ~PkGroupLink() = default;
    [[nodiscard]] virtual std::optional<std::string> token(
        const std::optional<WillowAddress>& address) = 0;
    [[nodiscard]] virtual bool writeBackEnabled(const std::optional<WillowAddress>& address) = 0;
    [[nodiscard]] virtual bool backgroundSyncEnabled() = 0;
    // A client for one operation; it is dropped when the operation ends.
    [[nodiscard]] virtual std::unique_ptr<PkGroupClient> makeClient(const std::string& token) = 0;
    // PluralKit just accepted a write to the group of that uuid (the echo guard's note), with the
    // fields sent when known.
    virtual void noteGroupWrite(const WillowAddress& address, const std::string& pkUuid,
                                const std::vector<std::string>& fields) = 0;
};

// The link the group operations of a container use. None (the default): the one over the
// member service's PluralKit callbacks (token, switches) and the HTTP client. Tests override it.
extern const state::Provider<std::shared_ptr<PkGroupLink>> pkGroupLinkProvider;

// How the default link makes its PluralKit clients; none (the default) sends nothing, and the
// application's container installs the PluralKit integration's.
extern const state::Provider<PkGroupClientMaker> pkGroupClientMakerProvider;

// The scope pinned to the system it means now: a default scope follows the active system, and
// an operation that awaits must keep writing the system it started on.
[[nodiscard]] SyncScope pinnedScope(const SyncScope& scope);

// "group_" + a fresh version-4 UUID.
[[nodiscard]] std::string newGroupId();

struct CreatedGroup {
    std::optional<std::string> id;  // none without a store
    PkPushResult push;
};

// The group operations over one scope. A small value: copies share the scope and the link.
// Requires: the scope's notifier outlives every operation started. UI thread only.
class GroupOps {
public:
    GroupOps(SyncScope scope, std::shared_ptr<PkGroupLink> link)
        : m_scope(std::move(scope)), m_link(std::move(link)) {}

    [[nodiscard]] const SyncScope& scope() const { return m_scope; }
    [[nodiscard]] GroupOps boundTo(SyncScope scope) const {
        return GroupOps(std::move(scope), m_link);
    }

    // Writes a group node ("create group"): name (a text given, else "New Group"), displayName,
    // desc, color, icon, bannerUrl, pkId, pkUuid (texts given, else empty), pkPrivacy (a map
    // given, else empty) and a fresh tambrelId. Pushed first, when the fields carry no pkId, the
    // push flag or background sync is on, write-back is on and there is a token; the answer's
    // compact id and uuid are stored.
    [[nodiscard]] QCoro::Task<CreatedGroup> createGroup(Json fields, bool push = false);
    // Merges the changes over the group's properties ("update group"); with background sync and
    // write-back on, a PluralKit id and a token, the changed fields go to PluralKit.
    [[nodiscard]] QCoro::Task<PkPushResult> updateGroup(std::string groupId, Json changes);
    // Ends the group's memberships and tombstones it ("delete group"); pushed under the same
    // rules as an update, before the local delete. Members stay.
    [[nodiscard]] QCoro::Task<PkPushResult> deleteGroup(std::string groupId);
    // Makes the group's members exactly these ("set group members"), then, with the push flag,
    // a PluralKit id, write-back and a token, overwrites the PluralKit group's member list. A
    // wanted member that has no PluralKit id holds the overwrite back (Skipped): sending the
    // others would drop that member from the PluralKit group.
    [[nodiscard]] QCoro::Task<PkPushResult> setGroupMembers(std::string groupId,
                                                            std::vector<std::string> memberIds,
                                                            bool push = true);

private:
    SyncScope m_scope;
    std::shared_ptr<PkGroupLink> m_link;
};

// The notifier's group operations over `scope` (none: its default scope), with the container's
// link.
[[nodiscard]] GroupOps groupOpsFor(systems::SyncNotifier& notifier,
                                   std::optional<SyncScope> scope = std::nullopt);

// The from ends of the live inGroup edges into the group, in the store's edge order.
[[nodiscard]] std::vector<std::string> groupMemberIds(const graph::InMemoryGraphStore& store,
                                                      std::string_view groupId);

QCoro::Task<std::vector<std::string>> buildGroupMemberIds(state::Ref ref, std::string groupId);

// Empty without a store.
extern const state::AsyncProviderFamily<std::vector<std::string>, std::string>
    groupMemberIdsProvider;

}  // namespace tambrel::tags
