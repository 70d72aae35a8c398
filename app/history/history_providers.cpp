/*
 * Wires the undo/redo stack into the state container. The stack is built first and starts its
 * archive load in the background; the version notifier and the applier bootstrap both read that
 * same stack. Disposal callbacks hold it weakly, so they do not prolong its life.
 */
#include "history/history_providers.h"

#include "bridge/native_client_provider.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "history/history_applier.h"
#include "systems/clock_provider.h"

namespace tambrel::history {

std::shared_ptr<HistoryStack> buildHistoryStack(state::Ref& ref) {
    Clock* clock = ref.read(systems::clockProvider);
    auto stack = std::make_shared<HistoryStack>(
        HistoryArchive(QString(), *clock, ref.read(bridge::nativeClientProvider)));
    std::weak_ptr<HistoryStack> weak = stack;
    ref.onDispose([weak] {
        if (auto s = weak.lock()) s->dispose();
    });
    // The coroutine's parameter keeps the stack alive while the load runs.
    auto load = [](std::shared_ptr<HistoryStack> s) -> QCoro::Task<void> {
        try {
            auto task = s->startArchiveLoad();
            co_await std::move(task);
        } catch (...) {
            // startArchiveLoad() rethrows a failed read. It ends here in the log, and the session
            // goes on with the entries it has.
            log("history", "archive load failed: " + errorMessage(std::current_exception()));
        }
    };
    startDetached(load(stack), "history", "background task");
    return stack;
}

int64_t HistoryVersionNotifier::build(state::Ref& ref) {
    m_count = 0;
    auto stack = ref.read(historyStackProvider);
    const auto id = stack->addListener([this] {
        // Raised before catchUp(), because target() reports m_count.
        ++m_count;
        catchUp();
    });
    std::weak_ptr<HistoryStack> weak = stack;
    // The listener captures the notifier by raw pointer, so it has to leave the stack when this
    // build is disposed of.
    ref.onDispose([weak, id] {
        if (auto s = weak.lock()) s->removeListener(id);
    });
    return 0;
}

int64_t buildHistoryApplierBootstrap(state::Ref& ref) {
    auto stack = ref.read(historyStackProvider);
    auto registry = ref.read(systems::systemRegistryProvider);
    auto identities = ref.read(systems::identityRegistryProvider);
    SyncScope scope = ref.notifier(systems::syncNotifierProvider).scopeFor(std::nullopt);
    // Until an applier is set, step() treats each entry as applied and moves it between the lists
    // without touching a store.
    stack->setApplier(makeHistoryApplier(registry, stack, identities, scope));
    return 1;
}

const state::Provider<std::shared_ptr<HistoryStack>> historyStackProvider{"historyStackProvider",
                                                                          buildHistoryStack};

const state::NotifierProvider<HistoryVersionNotifier> historyVersionProvider{
    "historyVersionProvider"};

const state::Provider<int64_t> historyApplierBootstrapProvider{"historyApplierBootstrapProvider",
                                                               buildHistoryApplierBootstrap};

const state::Provider<std::shared_ptr<const StoreMutator>> storeMutatorProvider{
    "storeMutatorProvider", [](state::Ref& ref) {
        // Watched, not read, so a change of active address builds a new mutator.
        return StoreMutator::forAddress(ref, ref.watch(systems::activeAddressProvider));
    }};

const state::Provider<std::shared_ptr<const StoreMutator>> viewStoreMutatorProvider{
    "viewStoreMutatorProvider",
    [](state::Ref& ref) {
        return StoreMutator::forAddress(ref, ref.watch(systems::viewAddressProvider));
    },
    {.dependencies = state::dependsOn({&systems::viewAddressProvider})}};

}  // namespace tambrel::history
