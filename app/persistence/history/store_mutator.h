#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "graph/systems/sync_notifier.h"
#include "graph/systems/system_session.h"
#include "keys/identity_registry.h"
#include "persistence/history/history_stack.h"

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
// Keeps the registry, history stack and identity registry it was built with (shared). UI thread
// only.
class StoreMutator {
public:
    using OnChanged = std::function<QCoro::Task<void>()>;

    StoreMutator(std::shared_ptr<SystemRegistry> registry, std::shared_ptr<HistoryStack> history,
                 WillowAddress address, std::shared_ptr<keys::IdentityRegistry> identities,
                 OnChanged onChanged);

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

private:
    std::shared_ptr<SystemRegistry> m_registry;
    std::shared_ptr<HistoryStack> m_history;
    WillowAddress m_address;
    std::shared_ptr<keys::IdentityRegistry> m_identities;
    OnChanged m_onChanged;
};

}  // namespace tambrel::history
