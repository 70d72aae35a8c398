#pragma once

// The system's own profile and its removal from this device: the write of the system node with
// its push to PluralKit, the PluralKit id check of the editor, and forgetting a system (the
// whole device's integration data with the last one). One service per sync notifier, built by
// the container's factory of systemProfileServiceSlot.

#include <qcoro/qcorotask.h>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/member.h"
#include "members/pk_system_client.h"
#include "systems/sync_notifier.h"

namespace tambrel::members {

// The values one profile write sets; a value left empty is not touched.
struct SystemProfileUpdate {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> tag;
    std::optional<std::string> pronouns;
    std::optional<std::string> color;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> bannerUrl;
    std::optional<std::string> cardArtUrl;
    std::optional<std::string> pkSystemId;
    std::optional<graph::TextMap> pkSystemPrivacy;
    std::optional<int64_t> tagDisplayLimit;
};

// Why PluralKit did not take a profile push, for the screens that word it in the app's language.
enum class PkProfilePushFailure {
    tokenRefused,   // PluralKit refused the token (401, 403)
    busy,           // PluralKit held the request back (429)
    serverTrouble,  // PluralKit failed on its side
    refused,        // PluralKit refused the change otherwise
    unreachable,    // no readable answer came back
};

// How the PluralKit side of a profile write went. The local write has happened in every case.
struct SystemProfileWriteResult {
    enum class Push { NotNeeded, Sent, Failed };
    Push push = Push::NotNeeded;
    // Why PluralKit was not updated (a user-safe reason, never the token), with Failed: the text
    // for the log, the kind for the screens.
    std::string pushFailure;
    PkProfilePushFailure pushFailureKind = PkProfilePushFailure::unreachable;
};

// A failed profile push as the sync notifier's failure: the job's message keeps the source text
// for logs and reporters, this the kind the status line words.
// The kind of a push's error: PluralKit's refusal by its status, anything else unreachable.
[[nodiscard]] PkProfilePushFailure pkProfilePushFailureOf(const std::exception_ptr& error);

// The profile push failure a failed job state carries; none when it carries another cause.
[[nodiscard]] const PkProfilePushFailure* pkProfilePushFailureOf(
    const systems::SyncJobState& state);

// The outcome of checking a PluralKit id against PluralKit; the editor words each one.
struct PkSystemVerification {
    enum class Outcome {
        linked,         // found, `name` holds the system's name
        verified,       // found, without a name
        invalidId,      // the text is neither a short id nor a UUID: nothing sent
        noToken,        // nothing sent: the system has no token
        notFound,       // PluralKit has no system with that id
        tokenRefused,   // PluralKit refused the token
        busy,           // PluralKit held the request back
        serverTrouble,  // PluralKit failed on its side
        refused,        // PluralKit refused the check otherwise
        networkError,   // the check never got a readable answer
    };
    Outcome outcome = Outcome::networkError;
    std::string name;
    // The compact id PluralKit answered, to replace the field's text; empty for none.
    std::string compactId;
    [[nodiscard]] bool isError() const {
        return outcome != Outcome::linked && outcome != Outcome::verified;
    }
    bool operator==(const PkSystemVerification&) const = default;
};

// What the service reaches outside the graph, filled by the modules that own each piece. Every
// default does nothing or answers none, so a build without an integration simply skips it.
struct SystemProfileCallbacks {
    // A PluralKit client for a token; none: no PluralKit client in this build.
    PkSystemClientMaker pkClientFor = [](const std::string&) {
        return std::unique_ptr<PkSystemClient>();
    };
    // Forgets the PluralKit token of an address.
    std::function<QCoro::Task<void>(systems::WillowAddress)> forgetPkToken =
        [](systems::WillowAddress) -> QCoro::Task<void> { co_return; };
    // Whether a failure of forgetPkToken is the token store being unreadable (then tolerated).
    std::function<bool(const std::exception_ptr&)> isTokenStoreUnreadable =
        [](const std::exception_ptr&) { return false; };
    // Removes one secure-storage key and one preference key.
    std::function<QCoro::Task<void>(std::string)> removeSecret =
        [](std::string) -> QCoro::Task<void> { co_return; };
    std::function<QCoro::Task<void>(std::string)> removePreference;
    // Signs out of the companion-bot instances and removes their legacy keys.
    std::function<QCoro::Task<void>()> clearCompanionData = []() -> QCoro::Task<void> {
        co_return;
    };
    // Forgets one slot of the integration secret ledger; its own failures are its to log.
    std::function<QCoro::Task<void>(std::string)> forgetLedgerSlot =
        [](std::string) -> QCoro::Task<void> { co_return; };
    // Deletes the stored PluralKit pull snapshots.
    std::function<QCoro::Task<void>()> deletePkSnapshots = []() -> QCoro::Task<void> { co_return; };
    // Deletes the PluralKit pull snapshots of one PluralKit system (they hold it in clear).
    std::function<QCoro::Task<void>(std::string)> deletePkSnapshotsOf =
        [](std::string) -> QCoro::Task<void> { co_return; };
    // Deletes one system's graph files, or with none the whole graphs folder.
    std::function<QCoro::Task<void>(std::optional<systems::WillowAddress>)> deleteSystemFiles;
    // Reloads what reads the removed tokens and sync times.
    std::function<void()> afterWipe = [] {};
    // Reloads the active system's member view after a removal (the view lives above this room).
    std::function<void(state::Container&)> reloadImportResult = [](state::Container&) {};
};

// The secure keys and preferences the removal of the last system deletes, in their order.
inline constexpr std::array<std::pair<bool, std::string_view>, 7> kLastSystemWipeKeys = {{
    {true, "sp_api_token"},
    {false, "sp_last_sync"},
    {true, "pk_api_token"},
    {false, "pk_last_sync"},
    {true, "pk_tokens_by_address"},
    {false, "pk_last_sync_by_address"},
    {false, "pk_front_sync_bookkeeping_by_address"},
}};
inline constexpr std::array<std::string_view, 4> kLastSystemLedgerSlots = {
    "sp", "pk", "tallowquill.mossVane", "tallowquill.upstream"};

// The PluralKit system body for the changed local keys of a system node: "username" as "name",
// "desc" as "description", "tag", "pronouns", "avatarUrl" as "avatar_url", "bannerUrl" as
// "banner", "color" without "#" and only when then 6 characters long, "pkSystemPrivacy" as
// "privacy" with its text entries and only when not empty. Keys that are not texts are left out.
[[nodiscard]] Json pkSystemBodyOf(const Json& properties, const std::vector<std::string>& changed);

// UI thread only; lives as long as its notifier.
class SystemProfileService {
public:
    SystemProfileService(systems::SyncNotifier& notifier, SystemProfileCallbacks callbacks);

    [[nodiscard]] SystemProfileCallbacks& callbacks() { return m_callbacks; }

    // Writes the given values into the system node of the address (a node is made, named from
    // the registry, when there is none) as one undoable step "update system", saves the store
    // and refreshes the registry entry. When a PluralKit field changed, write-back is on, the
    // system is linked and has a token, the change is sent with PATCH /systems/@me; a failure
    // of that push is logged and answered, never undoes the local write.
    // Throws StateError "The system being edited is no longer loaded. Reopen the editor and
    // retry." without a store, and the save's failures.
    [[nodiscard]] QCoro::Task<SystemProfileWriteResult> updateSystemProfile(
        systems::WillowAddress address, SystemProfileUpdate update);

    // Writes the changed system custom field values into the system node's "customFields", one
    // undoable step "set system custom field" each. Throws StateError without a store or node.
    [[nodiscard]] QCoro::Task<void> setSystemCustomFields(systems::WillowAddress address,
                                                          graph::TextMap values);

    // The PluralKit value parked in the system node's "pkFieldConflicts" for a field becomes the
    // field's value (its local-edit mark goes, the entry goes, the whole map with its last
    // entry) as one undoable step "accept PK system field". Answers the value taken, none when
    // there was no such conflict.
    [[nodiscard]] QCoro::Task<std::optional<Json>> acceptPkSystemField(
        systems::WillowAddress address, std::string field);
    // Keep mine: the entry goes (the whole map with the last one) and its value is remembered as
    // dismissed for "PluralKit". Answers whether there was such a conflict.
    [[nodiscard]] QCoro::Task<bool> keepLocalPkSystemField(systems::WillowAddress address,
                                                           std::string field);

    // Looks the id up on PluralKit with the address's token. Never throws.
    [[nodiscard]] QCoro::Task<PkSystemVerification> verifyPkSystemLink(
        systems::WillowAddress address, std::string idText);

    // Removes the system from this device: its PluralKit token (an unreadable token store is
    // logged and passed over), its registry entry and files; the most recently opened remaining
    // system becomes active when it was. With no system left, wipeAfterLastSystem.
    [[nodiscard]] QCoro::Task<void> forgetSystem(systems::WillowAddress address);
    // Deletes every graph file, the integration tokens and sync times of the systems, the
    // companion-bot sign-ins, the ledger slots of those integrations and the PluralKit snapshots.
    [[nodiscard]] QCoro::Task<void> wipeAfterLastSystem();

private:
    systems::SyncNotifier& m_notifier;
    SystemProfileCallbacks m_callbacks;
};

inline const systems::NotifierServiceSlot<SystemProfileService> systemProfileServiceSlot{
    "systemProfileService"};

// The factory override: each notifier's service gets these callbacks, with the preference and
// graph-file removals filled from the container when they are not given.
[[nodiscard]] state::Override systemProfileServiceFactoryOverride(
    SystemProfileCallbacks callbacks = {});

}  // namespace tambrel::members
