#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member.h"
#include "history/boot_hydration.h"
#include "systems/system_registry_entry.h"

namespace tambrel::shell {

using systems::StoreRef;

// The active system's member view: its store and the members it holds. None (no value in the
// optional) means no system is stored on the device, and the route redirect leads to onboarding.
// The view's hold on the store is let go on a worker: a view replaced by a newer one may be the
// last to hold a large system, which takes longer than a frame to free.
struct MemberView {
    StoreRef store;
    std::vector<graph::Member> members;
    bool operator==(const MemberView& other) const {
        return store == other.store && members.size() == other.members.size() &&
               std::equal(members.begin(), members.end(), other.members.begin(),
                          [](const graph::Member& a, const graph::Member& b) {
                              return a.id == b.id && a.name == b.name;
                          });
    }
};
[[nodiscard]] MemberView memberViewOf(const StoreRef& store);

// What the boot hydration uses of subsystems that come later. Every field may be empty: that
// pass is skipped. A container that has them overrides importPassesProvider.
struct ImportPasses {
    history::HydrationHooks hydration;
    // The keychain boot pass over the registry (runs in the background once the primary system
    // is active).
    std::function<QCoro::Task<void>(std::shared_ptr<systems::SystemRegistry>)> keychainBootPass;
    // The credential vault migration after the keychain pass: answers (migrated, seen).
    std::function<QCoro::Task<std::pair<int, int>>()> migrateCredentialVault;
    // The avatar backfill of the primary store: the fetcher is made, used and closed inside.
    std::function<QCoro::Task<void>(StoreRef)> spAvatarBackfill;
};
// The passes that need no container: the duplicate-member merge of the loaded systems.
[[nodiscard]] ImportPasses defaultImportPasses();
// Those and the container's keychain passes: the keychain sync and session-unlock pass, then the
// credential vault migration, both over the container's keystore, vault and registries; and the
// Simply Plural avatar backfill into the active image store (the fetcher made, used and closed
// inside). They do nothing once the container has gone. What importPassesProvider holds by
// default.
[[nodiscard]] ImportPasses bootImportPasses(state::Ref& ref);
extern const state::Provider<ImportPasses> importPassesProvider;

// One run of the boot hydration: hydrateDeviceSystems first (the migrations, the primary system,
// the siblings in the background, the active store). When the container's first current run has
// a primary, it then starts, without waiting, the keychain pass followed by the vault migration
// (over the systems registered at that moment), and the avatar backfill; a first run without one
// starts none of them later. Answers the primary's member view, or none.
[[nodiscard]] QCoro::Task<std::optional<MemberView>> buildImportResult(state::Ref ref);

// The active system's member view, loaded on first read (the route redirect reads it when the
// first route is resolved) and again after every registry change; later runs find the active
// store at once.
extern const state::AsyncProvider<std::optional<MemberView>> importResultProvider;

// Runs the avatar backfill of the primary store; a failure is logged
// "[ImportNotifier] SP avatar backfill failed: <error>". Never throws.
QCoro::Task<void> runSpAvatarBackfill(std::function<QCoro::Task<void>(StoreRef)> backfill,
                                      StoreRef store);

}  // namespace tambrel::shell
