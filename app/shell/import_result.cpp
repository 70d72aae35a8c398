#include "shell/import_result.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "fronts/front_derivation.h"
#include "graph/node_type.h"
#include "graph/store_records.h"
#include "history/member_dedupe.h"
#include "import/file_import.h"
#include "keys/keys_providers.h"
#include "recovery/keychain_boot_passes.h"
#include "recovery/recovery_credentials.h"
#include "services/simplyplural/sp_sync.h"
#include "systems/system_session.h"

namespace tambrel::shell {

namespace {

// Whether this container's boot passes have been started. Activating the primary system changes
// the registry, which rebuilds the provider: the run that loaded the primary is superseded by
// the one that finds it active, so "once per container" is what keeps the passes to one start.
struct BootPassesState {
    bool started = false;
};
const state::Provider<std::shared_ptr<BootPassesState>> bootPassesStateProvider{
    "bootPassesStateProvider", [](state::Ref&) { return std::make_shared<BootPassesState>(); }};

// The keychain pass comes first; the vault migration only after it, and only while the
// container lives, because the migration writes into its providers.
QCoro::Task<void> keychainThenVault(ImportPasses passes,
                                    std::shared_ptr<systems::SystemRegistry> registry,
                                    std::weak_ptr<BootPassesState> container) {
    if (passes.keychainBootPass) {
        QCoro::Task<void> pass = passes.keychainBootPass(registry);
        co_await std::move(pass);
    }
    if (!passes.migrateCredentialVault || container.expired()) co_return;
    QCoro::Task<std::pair<int, int>> migrating = passes.migrateCredentialVault();
    const auto [migrated, seen] = co_await std::move(migrating);
    if (migrated > 0) {
        log("ImportNotifier", "credential vault migrated " + std::to_string(migrated) + "/" +
                                  std::to_string(seen) + " systems");
    }
}

// The systems registered when the boot passes started: the vault migration visits only these.
// A system created while the passes run is made in the current shape by its own flow, which
// registers it before it writes its credentials; an anchor written in between would be a second
// device credential.
using BootSystems = std::shared_ptr<std::vector<willow::WillowAddress>>;

QCoro::Task<void> runKeychainPass(state::Container* container, std::weak_ptr<BootPassesState> alive,
                                  BootSystems bootSystems,
                                  std::shared_ptr<systems::SystemRegistry> registry) {
    if (alive.expired() || !registry) co_return;
    *bootSystems = registry->addresses();
    // Everything the pass uses is taken from the container now; after a suspension only the
    // liveness test looks at the boot again.
    recovery::BootPassContext context = recovery::bootPassContextOf(*container);
    context.alive = [alive] { return !alive.expired(); };
    std::exception_ptr failure;
    try {
        QCoro::Task<void> pass = recovery::runKeychainSyncBootPass(std::move(context), registry);
        co_await std::move(pass);
    } catch (...) {
        failure = std::current_exception();
    }
    // A recovery key made while the vault was out of reach is filed now, when it can be; a
    // failed keychain pass does not keep it waiting.
    const std::vector<willow::WillowAddress> systems = *bootSystems;
    for (const willow::WillowAddress& address : systems) {
        if (alive.expired()) break;
        if (!recovery::mayHavePendingUploads(*container, address)) continue;
        QCoro::Task<void> filing =
            recovery::flushPendingRecoveryUploadsQuietly(*container, address);
        co_await std::move(filing);
    }
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<std::pair<int, int>> runVaultMigration(state::Container* container,
                                                   std::weak_ptr<BootPassesState> alive,
                                                   BootSystems bootSystems) {
    if (alive.expired()) co_return std::pair<int, int>{0, 0};
    recovery::BootPassContext context = recovery::bootPassContextOf(*container);
    context.alive = [alive] { return !alive.expired(); };
    std::shared_ptr<systems::SystemRegistry> registry =
        container->read(systems::systemRegistryProvider);
    std::vector<systems::SystemRegistryEntry> entries;
    for (const systems::SystemRegistryEntry& entry : recovery::entriesInOrder(*registry)) {
        if (std::find(bootSystems->begin(), bootSystems->end(), entry.address) !=
            bootSystems->end()) {
            entries.push_back(entry);
        }
    }
    QCoro::Task<recovery::CredentialMigrationResult> migrating =
        recovery::migrateCredentialVault(std::move(context), std::move(entries));
    const recovery::CredentialMigrationResult result = co_await std::move(migrating);
    // A screen that read a system's credentials before its anchor was written reads them again.
    if (result.migrated > 0 && !alive.expired()) {
        for (const willow::WillowAddress& address : *bootSystems) {
            container->invalidate(keys::credentialSetProvider(address));
        }
    }
    // A pass that ended at a failure has logged that failure and reports nothing migrated.
    co_return std::pair<int, int>{result.failed ? 0 : result.migrated, result.total};
}

}  // namespace

ImportPasses bootImportPasses(state::Ref& ref) {
    ImportPasses passes = defaultImportPasses();
    state::Container* container = &ref.container();
    std::weak_ptr<BootPassesState> alive = ref.read(bootPassesStateProvider);
    auto bootSystems = std::make_shared<std::vector<willow::WillowAddress>>();
    passes.keychainBootPass = [container, alive,
                               bootSystems](std::shared_ptr<systems::SystemRegistry> registry) {
        return runKeychainPass(container, alive, bootSystems, std::move(registry));
    };
    passes.migrateCredentialVault = [container, alive, bootSystems]() {
        return runVaultMigration(container, alive, bootSystems);
    };
    // The Simply Plural avatars of the primary system that are not in its image store yet.
    // A system the last run was still importing when it ended goes before anything loads it.
    passes.hydration.beforeListing = [container]() {
        return importing::removeInterruptedImport(*container);
    };
    passes.spAvatarBackfill = [container, alive](StoreRef store) -> QCoro::Task<void> {
        if (alive.expired()) co_return;
        auto fetching = services::runSpAvatarBackfill(*container, std::move(store));
        co_await std::move(fetching);
    };
    return passes;
}

ImportPasses defaultImportPasses() {
    ImportPasses passes;
    passes.hydration.dedupeMembersByPkUuid =
        [](graph::InMemoryGraphStore& store) -> QCoro::Task<int> {
        co_return history::dedupeMembersByPkUuid(store);
    };
    passes.hydration.queueFrontEventStalenessCheck =
        [](const StoreRef& store, const std::string& deviceId, int64_t nowMs) {
            // Queued on the store's derivation queue; the load does not wait for it.
            startDetached(
                [](StoreRef held, fronts::DerivationContext context) -> QCoro::Task<void> {
                    auto checking = fronts::checkFrontEventsStale(std::move(held), context);
                    (void)co_await std::move(checking);
                }(store, fronts::DerivationContext{nowMs, deviceId}),
                "Boot", "front event staleness check");
        };
    return passes;
}

namespace {

void sortForView(std::vector<graph::Member>& members) {
    std::sort(members.begin(), members.end(), [](const graph::Member& a, const graph::Member& b) {
        return graph::byArchivedThenNaturalName(a, b) < 0;
    });
}

// From this many members the view is read on a worker, from a snapshot of the store's records:
// reading and ordering them all holds a thread for longer than a frame.
constexpr size_t kMemberViewWorkerThreshold = 2000;

// memberViewOf, off the calling thread when the system is large.
QCoro::Task<MemberView> memberViewOffThread(StoreRef store) {
    std::vector<uint32_t> positions = store->nodeIndicesOfType(graph::NodeType::Member);
    if (positions.size() < kMemberViewWorkerThreshold) co_return memberViewOf(store);
    auto read = [records = store->records(), positions = std::move(positions)] {
        std::vector<graph::Member> members;
        members.reserve(positions.size());
        for (const uint32_t at : positions) {
            const graph::GraphNode& node = records.node(at);
            if (!node.isTombstoned()) members.push_back(graph::memberFromNode(node));
        }
        sortForView(members);
        return members;
    };
    auto task = onWorker<std::vector<graph::Member>>(std::move(read));
    MemberView view;
    view.members = co_await std::move(task);
    view.store = heldForReleaseOnWorker(std::move(store));
    co_return view;
}

}  // namespace

MemberView memberViewOf(const StoreRef& store) {
    MemberView view;
    if (!store) return view;
    view.store = heldForReleaseOnWorker(store);
    store->forEachNodeOfType(graph::NodeType::Member, [&view](const graph::GraphNode& node) {
        view.members.push_back(graph::memberFromNode(node));
    });
    sortForView(view.members);
    return view;
}

QCoro::Task<std::optional<MemberView>> buildImportResult(state::Ref ref) {
    QCoro::Task<StoreRef> hydration =
        history::hydrateDeviceSystems(ref, ref.read(importPassesProvider).hydration);
    StoreRef primary = co_await std::move(hydration);
    if (!ref.isAlive()) co_return std::nullopt;

    // The passes that need a loaded system start once, in the background, when the container's
    // first current run finds a primary system. A start that found none has nothing of an older
    // installation to bring up to date: systems made later (onboarding, import) are made in the
    // current shape, and a pass started while one is being made would race its creation.
    std::shared_ptr<BootPassesState> state = ref.read(bootPassesStateProvider);
    if (!primary) {
        state->started = true;
        co_return std::nullopt;
    }
    if (!state->started) {
        state->started = true;
        const ImportPasses passes = ref.read(importPassesProvider);
        if (passes.keychainBootPass || passes.migrateCredentialVault) {
            startDetached(
                keychainThenVault(passes, ref.read(systems::systemRegistryProvider), state),
                "ImportNotifier", "keychain boot pass");
        }
        if (passes.spAvatarBackfill) {
            startDetached(runSpAvatarBackfill(passes.spAvatarBackfill, primary), "ImportNotifier",
                          "avatar backfill");
        }
    }
    auto view = memberViewOffThread(std::move(primary));
    co_return co_await std::move(view);
}

QCoro::Task<void> runSpAvatarBackfill(std::function<QCoro::Task<void>(StoreRef)> backfill,
                                      StoreRef store) {
    try {
        QCoro::Task<void> running = backfill(std::move(store));
        co_await std::move(running);
    } catch (...) {
        log("ImportNotifier",
            "SP avatar backfill failed: " + errorMessage(std::current_exception()));
    }
}

const state::Provider<ImportPasses> importPassesProvider{"importPassesProvider", bootImportPasses};

const state::AsyncProvider<std::optional<MemberView>> importResultProvider{"importResultProvider",
                                                                           buildImportResult};

}  // namespace tambrel::shell
