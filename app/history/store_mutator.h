#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/state/state_container.h"
#include "graph/device_id.h"
#include "history/history_stack.h"
#include "keys/identity_registry.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel {
class Clock;
}

namespace tambrel::history {

using systems::StoreRef;
using systems::SyncScope;
using systems::SystemRegistry;
using systems::WillowAddress;

// The first identity whose addresses hold `address`.
[[nodiscard]] std::optional<keys::Identity> identityContaining(
    const keys::IdentityRegistry& identities, const WillowAddress& address);

// Saves the registry's store of `address` (when it holds one) through graph persistence, then
// bumps the graph version at once. What runs after a node patch or an applied history entry.
[[nodiscard]] QCoro::Task<void> saveSystemAndBump(std::shared_ptr<SystemRegistry> registry,
                                                  SyncScope scope, WillowAddress address);

// One system's node writer outside the sync notifier (the headspace editor, the portable
// documents view, the undo applier). Users test isReadOnly first and do nothing when it holds.
//
// Keeps the registry, history stack, identity registry and device identity it was built with
// (shared); the clock must outlive it. UI thread only.
class StoreMutator {
public:
    using OnChanged = std::function<QCoro::Task<void>()>;

    StoreMutator(std::shared_ptr<SystemRegistry> registry, std::shared_ptr<HistoryStack> history,
                 WillowAddress address, std::shared_ptr<keys::IdentityRegistry> identities,
                 OnChanged onChanged, std::shared_ptr<graph::DeviceIdentity> deviceIds = nullptr,
                 const Clock* clock = nullptr);

    // The mutator of an address (none for none): reads the registry, the history stack and the
    // identity registry, and watches the identity version so that providers built on it follow
    // identity changes. Its change step saves the system and bumps the graph version.
    [[nodiscard]] static std::shared_ptr<const StoreMutator> forAddress(
        state::Ref& ref, const std::optional<systems::SystemId>& address);

    // A collection (collectathon mode), or a system held by an identity that fans in online.
    [[nodiscard]] bool isReadOnly() const;

    [[nodiscard]] const std::shared_ptr<SystemRegistry>& registry() const { return m_registry; }
    [[nodiscard]] const std::shared_ptr<HistoryStack>& historyStack() const { return m_history; }
    [[nodiscard]] const WillowAddress& address() const { return m_address; }
    [[nodiscard]] const std::shared_ptr<keys::IdentityRegistry>& identityRegistry() const {
        return m_identities;
    }
    // After a write: saves the system (when loaded) and bumps the graph version.
    [[nodiscard]] QCoro::Task<void> onChanged() const { return m_onChanged(); }
    // The registry's store of the address; none when it is not loaded.
    [[nodiscard]] StoreRef store() const;

    // One undoable edit of one node: every key of `fields` replaces the node's value whole (no
    // deep merge), the node is written (stamped by the store), the changed tracked fields get
    // manualEdit field atoms at one nextUniqueMillis revision, a node-write entry with `label`
    // is pushed onto the history stack, and the change step saves the system. Does nothing on a
    // read-only system, without a loaded store, or when the node is missing or tombstoned, and
    // answers whether the node was written, so a caller never takes "nothing written" for a
    // save. Failures of the atoms or of the change step reach the caller; the node stays
    // written.
    [[nodiscard]] QCoro::Task<bool> patchNode(std::string nodeId, std::string label,
                                              Json fields) const;

private:
    std::shared_ptr<SystemRegistry> m_registry;
    std::shared_ptr<HistoryStack> m_history;
    WillowAddress m_address;
    std::shared_ptr<keys::IdentityRegistry> m_identities;
    OnChanged m_onChanged;
    std::shared_ptr<graph::DeviceIdentity> m_deviceIds;
    const Clock* m_clock;
};

}  // namespace tambrel::history
