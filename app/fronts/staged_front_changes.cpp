#include "fronts/staged_front_changes.h"

#include <algorithm>
#include <memory>
#include <set>

#include "core/async/serial_queue.h"
#include "core/preferences/preference_providers.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "history/edit_gate.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"

namespace tambrel::fronts {

// ---- StagedFrontChanges -----------------------------------------------------------------------

StagedFrontChanges::StagedFrontChanges(std::initializer_list<Entry> entries) {
    for (const auto& [id, on] : entries) set(id, on);
}

std::optional<bool> StagedFrontChanges::find(std::string_view memberId) const {
    for (const auto& [id, on] : m_entries) {
        if (id == memberId) return on;
    }
    return std::nullopt;
}

void StagedFrontChanges::set(const std::string& memberId, bool on) {
    for (auto& entry : m_entries) {
        if (entry.first == memberId) {
            entry.second = on;
            return;
        }
    }
    m_entries.emplace_back(memberId, on);
}

void StagedFrontChanges::erase(std::string_view memberId) {
    std::erase_if(m_entries, [&](const Entry& e) { return e.first == memberId; });
}

void StagedFrontChanges::eraseAll(bool on) {
    std::erase_if(m_entries, [&](const Entry& e) { return e.second == on; });
}

// ---- Pure edits ---------------------------------------------------------------------------

namespace {

bool holds(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

StagedFrontChanges toggledStagedChanges(const StagedFrontChanges& staged,
                                        const std::string& memberId, bool frontingNow,
                                        FrontActionMode mode,
                                        const std::vector<std::string>& currentIds) {
    StagedFrontChanges next = staged;
    if (next.contains(memberId)) {
        next.erase(memberId);
        if (!frontingNow && mode == FrontActionMode::SetAsFront) {
            for (const auto& id : currentIds) {
                if (next.find(id) == false) next.erase(id);
            }
        }
        return next;
    }
    if (frontingNow || mode == FrontActionMode::AddToFront) {
        next.set(memberId, !frontingNow);
        return next;
    }
    next.eraseAll(true);
    for (const auto& id : currentIds) next.set(id, false);
    next.set(memberId, true);
    return next;
}

StagedFrontChanges stagedWith(const StagedFrontChanges& staged, const std::string& memberId,
                              bool on, const std::vector<std::string>& currentIds) {
    StagedFrontChanges next = staged;
    if (holds(currentIds, memberId) == on) {
        next.erase(memberId);
    } else {
        next.set(memberId, on);
    }
    return next;
}

std::vector<std::string> fronterIdsAfter(const std::vector<std::string>& currentIds,
                                         const StagedFrontChanges& staged) {
    std::vector<std::string> ids;
    for (const auto& id : currentIds) {
        if (!holds(ids, id)) ids.push_back(id);
    }
    for (const auto& [id, on] : staged.entries()) {
        if (on) {
            if (!holds(ids, id)) ids.push_back(id);
        } else {
            std::erase(ids, id);
        }
    }
    return ids;
}

StagedFrontChanges withoutCommitted(const StagedFrontChanges& now,
                                    const StagedFrontChanges& committed) {
    StagedFrontChanges left;
    for (const auto& [id, on] : now.entries()) {
        if (committed.find(id) != on) left.set(id, on);
    }
    return left;
}

// ---- State ----------------------------------------------------------------------------------

void StagedFrontStore::setFor(const StagedKey& key, StagedFrontChanges changes) {
    auto next = state();
    if (changes.empty()) {
        next.erase(key);
    } else {
        next[key] = std::move(changes);
    }
    setState(std::move(next));
}

StagedFrontChanges StagedFrontStore::changesFor(const StagedKey& key) const {
    const auto& all = state();
    const auto it = all.find(key);
    return it == all.end() ? StagedFrontChanges() : it->second;
}

StagedKey stagedKeyOf(const std::optional<graph::SystemId>& viewed) {
    if (!viewed) return std::nullopt;
    return viewed->address;
}

StagedFrontChanges buildStagedFrontChanges(state::Ref& ref) {
    const StagedKey key = stagedKeyOf(ref.watch(systems::viewAddressProvider));
    const auto& all = ref.watch(stagedFrontStoreProvider);
    const auto it = all.find(key);
    return it == all.end() ? StagedFrontChanges() : it->second;
}

// ---- Operations -----------------------------------------------------------------------------

std::vector<std::string> currentFronterIds(state::Container& container) {
    std::vector<std::string> ids;
    try {
        const auto fronters = container.read(currentFrontersProvider);
        if (!fronters.hasData()) return ids;
        for (const auto& member : fronters.value()) ids.push_back(member.id);
    } catch (const std::exception&) {
        // A failed list counts as no fronters, as while it loads.
    }
    return ids;
}

void writeStagedFrontChanges(state::Container& container, StagedFrontChanges changes) {
    const StagedKey key = stagedKeyOf(container.read(systems::viewAddressProvider));
    container.notifier(stagedFrontStoreProvider).setFor(key, std::move(changes));
}

void discardStagedFrontChanges(state::Container& container) {
    writeStagedFrontChanges(container, {});
}

bool stagesFrontChanges(state::Container& container) {
    return container.read(frontConfirmationProvider) ||
           !container.read(stagedFrontChangesProvider).empty();
}

namespace {

// A front service over one bound scope and what it refers to, for as long as one operation
// runs on it.
struct ScopedFronts {
    ScopedFronts(systems::SyncScope scope, const Clock& clock,
                 std::shared_ptr<graph::DeviceIdentity> deviceIds)
        : target(std::move(scope)),
          deviceIdentity(std::move(deviceIds)),
          service(target, pushes, clock, deviceIdentity.get()) {}

    SyncScopeFrontTarget target;
    NoOpFrontPushes pushes;
    std::shared_ptr<graph::DeviceIdentity> deviceIdentity;
    FrontService service;
};

// One queue of front writes per system, shared by every panel and view that shows it. A front
// write reads the live front, which on a long history leaves the UI thread, and then switches
// it: two writes for one system that overlapped would both start from the same front, and the
// later would undo the earlier. Queued, each starts from what the one before it wrote.
//
// A front write that failed in its save (a locked keyring, a full disk) has already changed the
// graph in memory. The same change asked again finds nothing to change and would write nothing,
// so the system is marked until a front write has saved it.
struct FrontWriteQueues {
    std::map<StagedKey, std::shared_ptr<SerialQueue>> bySystem;
    std::set<StagedKey> unsaved;
};
inline const state::Provider<std::shared_ptr<FrontWriteQueues>> frontWriteQueuesProvider{
    "frontWriteQueuesProvider", [](state::Ref&) { return std::make_shared<FrontWriteQueues>(); }};

// The container at the top of a screen's scopes, which lives as long as the application.
state::Container& rootOf(state::Container& container) {
    state::Container* root = &container;
    while (root->parent() != nullptr) root = root->parent();
    return *root;
}

// The container, among `container` and its parents, that holds the element `container` sees for
// `provider` (read just before).
state::Container& holderOf(state::Container& container, const state::ProviderBase& provider) {
    for (state::Container* c = &container; c != nullptr; c = c->parent()) {
        if (c->holds(provider)) return *c;
    }
    return rootOf(container);
}

// Where a front write from a screen goes, taken when the screen asks for it. The screen and its
// container may be gone before the write runs or ends (a view is built again when its system
// moves to a new address), so the write holds only what outlives every screen.
struct FrontWriteTarget {
    state::Container* root = nullptr;
    history::ContainerWriter writer;
    StagedKey key;
    std::shared_ptr<FrontWriteQueues> queues;
    std::shared_ptr<SerialQueue> queue;
};

FrontWriteTarget frontWriteTargetOf(state::Container& container) {
    FrontWriteTarget target;
    target.root = &rootOf(container);
    target.writer = container.read(history::containerWriterProvider);
    target.key = stagedKeyOf(container.read(systems::viewAddressProvider));
    target.queues = container.read(frontWriteQueuesProvider);
    auto& queue = target.queues->bySystem[target.key];
    if (!queue) queue = std::make_shared<SerialQueue>();
    target.queue = queue;
    return target;
}

using FrontWrite = std::function<QCoro::Task<void>(systems::SyncNotifier&, systems::SyncScope)>;

// Runs one front write on the target's system, and saves the graph after it while an earlier
// front write of that system failed in its save. Fails with readOnlyFrontError (nothing run) when
// the viewed system may not be written.
QCoro::Task<bool> writeFrontNow(FrontWriteTarget target, FrontWrite write) {
    if (!target.writer.writable) throw readOnlyFrontError();
    systems::SyncNotifier& notifier = target.root->notifier(systems::syncNotifierProvider);
    std::function<QCoro::Task<bool>(systems::SyncNotifier&, systems::SyncScope)> action =
        [write, queues = target.queues, key = target.key](
            systems::SyncNotifier& n, systems::SyncScope scope) -> QCoro::Task<bool> {
        const systems::StoreRef graph = scope.activeStore();
        // Read when the write runs: a write queued before this one may have failed.
        const bool resave = queues->unsaved.contains(key);
        try {
            auto run = write(n, scope);
            co_await std::move(run);
            if (resave && graph) {
                auto save = scope.saveStore(graph);
                co_await std::move(save);
            }
        } catch (...) {
            queues->unsaved.insert(key);
            throw;
        }
        queues->unsaved.erase(key);
        co_return true;
    };
    auto run = history::runWithTargetSystem<bool>(std::move(action), target.writer.targetAddress,
                                                  notifier);
    co_return co_await std::move(run);
}

// Queues the write behind the other front writes of the target's system.
QCoro::Task<bool> queueFrontWrite(FrontWriteTarget target, FrontWrite write) {
    const std::shared_ptr<SerialQueue> queue = target.queue;
    auto queued = queue->run([target = std::move(target), write = std::move(write)] {
        return writeFrontNow(target, write);
    });
    co_return co_await std::move(queued);
}

// The commit's fronters: a staged member that is not fronting now must still have a live
// member node in the system written, as the preview asks of the member list.
std::vector<std::string> existingFronterIds(const systems::StoreRef& store,
                                            const std::vector<std::string>& current,
                                            const StagedFrontChanges& staged) {
    StagedFrontChanges kept;
    for (const auto& [id, on] : staged.entries()) {
        if (on && !holds(current, id)) {
            std::optional<graph::GraphNode> node;
            if (store) node = store->nodeById(id);
            if (!node || node->type != graph::NodeType::Member) continue;
        }
        kept.set(id, on);
    }
    return fronterIdsAfter(current, kept);
}

}  // namespace

DeclinedError readOnlyFrontError() { return history::readOnlyWriteError(); }

QCoro::Task<void> writeFront(state::Container& container,
                             std::function<QCoro::Task<void>(FrontService&)> operation) {
    FrontWrite write = [operation = std::move(operation)](
                           systems::SyncNotifier& notifier,
                           systems::SyncScope scope) -> QCoro::Task<void> {
        auto run = runOnFrontService(notifier, std::move(scope), operation);
        co_await std::move(run);
    };
    auto queued = queueFrontWrite(frontWriteTargetOf(container), std::move(write));
    (void)co_await std::move(queued);
}

QCoro::Task<void> writeFrontOnScope(state::Container& container, FrontWrite write) {
    auto queued = queueFrontWrite(frontWriteTargetOf(container), std::move(write));
    (void)co_await std::move(queued);
}

QCoro::Task<void> runOnFrontService(systems::SyncNotifier& notifier, systems::SyncScope scope,
                                    std::function<QCoro::Task<void>(FrontService&)> operation) {
    if (!scope.boundAddress()) {
        std::shared_ptr<FrontService> service = notifier.frontService();
        auto run = operation(*service);
        co_await std::move(run);
        co_return;
    }
    Clock* clock = scope.ref().read(systems::clockProvider);
    auto deviceIds = scope.ref().read(systems::deviceIdentityProvider);
    auto fronts = std::make_unique<ScopedFronts>(std::move(scope), *clock, std::move(deviceIds));
    auto run = operation(fronts->service);
    co_await std::move(run);
}

QCoro::Task<void> toggleFrontStaged(state::Container& container, std::string memberId,
                                    bool frontingNow, FrontActionMode mode) {
    if (!stagesFrontChanges(container)) {
        auto write = writeFront(container, [memberId, frontingNow, mode](FrontService& service) {
            if (frontingNow) return service.removeFromFront(memberId);
            if (mode == FrontActionMode::AddToFront) return service.addToFront(memberId);
            return service.setFront({memberId});
        });
        co_await std::move(write);
        co_return;
    }
    writeStagedFrontChanges(
        container, toggledStagedChanges(container.read(stagedFrontChangesProvider), memberId,
                                        frontingNow, mode, currentFronterIds(container)));
}

QCoro::Task<void> setFrontStaged(state::Container& container, std::string memberId, bool on) {
    if (!stagesFrontChanges(container)) {
        auto write = writeFront(container, [memberId, on](FrontService& service) {
            return on ? service.addToFront(memberId) : service.removeFromFront(memberId);
        });
        co_await std::move(write);
        co_return;
    }
    writeStagedFrontChanges(container, stagedWith(container.read(stagedFrontChangesProvider),
                                                  memberId, on, currentFronterIds(container)));
}

QCoro::Task<void> commitStagedFrontChanges(state::Container& container, FronterOrder order) {
    const StagedFrontChanges committed = container.read(stagedFrontChangesProvider);
    if (committed.empty()) co_return;
    // The staging store and the saving flag are the whole application's, so they are reached
    // through the root container: the screen's own container may be gone by the time the switch
    // is written (its system moved to a new address and the view was built again).
    state::Container& root = rootOf(container);
    if (root.notifier(stagedFrontSavingProvider).state()) co_return;
    // The batch that ends is the one of the system viewed now, even if the view moves on while
    // the switch is written.
    FrontWriteTarget target = frontWriteTargetOf(container);
    const StagedKey key = target.key;
    (void)container.read(currentFrontersProvider);
    state::Container& fronters = holderOf(container, currentFrontersProvider);
    root.notifier(stagedFrontSavingProvider).set(true);

    std::exception_ptr failure;
    bool declined = false;
    try {
        // The switch replaces the whole front, so fronters still loading are waited for rather
        // than taken as none, which would drop every current fronter. They are awaited where
        // they live, which fails rather than resumes into a container that went away.
        auto loading = fronters.future(currentFrontersProvider);
        const std::vector<graph::Member> live = co_await std::move(loading);
        std::vector<std::string> current;
        for (const auto& member : live) current.push_back(member.id);
        FrontWrite write = [current, committed, order](
                               systems::SyncNotifier& notifier,
                               systems::SyncScope scope) -> QCoro::Task<void> {
            const std::vector<std::string> ids =
                order(existingFronterIds(scope.activeStore(), current, committed));
            auto run = runOnFrontService(notifier, std::move(scope),
                                         [ids](FrontService& s) { return s.setFront(ids); });
            co_await std::move(run);
        };
        auto queued = queueFrontWrite(std::move(target), std::move(write));
        (void)co_await std::move(queued);
    } catch (const DeclinedError&) {
        // A system that takes no writes never will: its batch ends with the refusal.
        declined = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    auto& store = root.notifier(stagedFrontStoreProvider);
    if (!failure || declined) {
        store.setFor(key, withoutCommitted(store.changesFor(key), committed));
    }
    root.notifier(stagedFrontSavingProvider).set(false);
    if (failure) std::rethrow_exception(failure);
}

const state::NotifierProvider<StagedFrontStore> stagedFrontStoreProvider{
    "stagedFrontStoreProvider"};

const state::Provider<StagedFrontChanges> stagedFrontChangesProvider{
    "stagedFrontChangesProvider",
    buildStagedFrontChanges,
    {.dependencies = state::dependsOn({&systems::viewAddressProvider})}};

const state::NotifierProvider<state::SimpleValueNotifier<bool>> stagedFrontSavingProvider =
    state::simpleValueProvider<bool>("stagedFrontSavingProvider", false);

}  // namespace tambrel::fronts
