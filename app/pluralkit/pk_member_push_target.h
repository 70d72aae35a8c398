#pragma once

// The application's member push target: a member editor save writes the changed PluralKit
// fields back at once with the system's own token, "Create in PluralKit too?" creates the
// member there, and the companion-bot fields go to the member's alters.

#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "members/member_pushes.h"
#include "systems/pk_echo_guard.h"
#include "systems/system_registry.h"

namespace tambrel::pluralkit {

class PkMemberPushTarget final : public members::MemberPushTarget {
public:
    // `address` none: the active system.
    PkMemberPushTarget(state::Ref ref, std::optional<systems::WillowAddress> address);

    // PATCH of the member with the PluralKit body of the changed fields (the description the
    // member sends: its PluralKit description unless blank). Nothing without a token for the
    // system; a success stamps "last_synced_at_millis" on the member. Failures reach the caller.
    QCoro::Task<void> updatePkMember(std::string pkId, Json patch) override;
    // The member's alters on each companion-bot instance (pushMemberToTallowquillInstances).
    QCoro::Task<void> writeCompanionAlter(std::string memberId, Json patch,
                                          Json instanceValues) override;
    // POST of the member; StateError without a token for the system.
    QCoro::Task<std::string> createPkMember(Json fields) override;
    std::shared_ptr<MemberPushTarget> forSystem(
        const std::optional<systems::WillowAddress>& address) override;

private:
    [[nodiscard]] std::optional<std::string> token();
    [[nodiscard]] systems::StoreRef store();
    // The echo guard of the system this target writes (none without an address).
    [[nodiscard]] std::shared_ptr<systems::PkEchoGuard> echoGuard();

    state::Ref m_ref;
    std::optional<systems::WillowAddress> m_address;
};

struct PkMemberPushResult {
    int candidates = 0;
    int pushed = 0;
    int failed = 0;
    // False when nothing could be asked: no loaded store, no token, or write-back off.
    bool connected = false;
    bool operator==(const PkMemberPushResult&) const = default;
};

// Creates every local-only alter of the system (none: the active one) on PluralKit: members
// without a PluralKit id that are not archived, in store order, each linked to the id PluralKit
// gives. Nothing unless the system is loaded, has a token and has write-back on. A failed
// creation counts as failed and the others are still tried; the store is saved when one was
// pushed.
[[nodiscard]] QCoro::Task<PkMemberPushResult> pushLocalOnlyMembersToPk(
    state::Container& container, std::optional<systems::WillowAddress> address);

// Installs PkMemberPushTarget as the container's member push target.
[[nodiscard]] state::Override pkMemberPushTargetOverride();

}  // namespace tambrel::pluralkit
