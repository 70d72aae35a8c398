/*
 * Saves a system's graph under an address that has keys, then announces that stored graphs
 * changed. A save enters through the notifier or a scope and reaches saveImpl, which lets
 * ensureKeys settle the address, writes the file, refreshes the registry's member count and bumps
 * the graph version, at once or debounced. The scopes a notifier hands out share its SyncCore,
 * with the debouncer and the re-key records, so saves through different scopes agree on where a
 * moved system lives. The build method creates that core and has to run before the methods that
 * use it.
 */
#include "systems/sync_notifier.h"

#include <QtCore/QTimer>
#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "graph/system_address.h"
#include "graph/willow_keystore_interface.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/graph_version.h"
#include "systems/member_service.h"
#include "systems/pk_echo_guard.h"
#include "systems/system_session.h"

namespace tambrel::systems {

// The message carries only the short label; the full address is kept in m_address. It is thrown by
// rekey for a system that cannot be given a new address.
MissingKeyMaterialError::MissingKeyMaterialError(const WillowAddress& address)
    : Error("no key material for system " + graph::shortAddressLabel(address) +
            " on this device; the change was kept but not saved"),
      m_address(address) {}

namespace detail {

SyncCore::SyncCore(state::Ref notifierRef, Clock& clock)
    : ref(std::move(notifierRef)),
      debouncer(clock, kGraphVersionDebounceMs, [this] { bumpNow(); }) {}

// Recounts the members and bumps the version without throwing to its caller, which may be a timer:
// a StateError is retried on the next turn, and other errors are logged.
void SyncCore::bumpNow() {
    // A timer that outlives its container does nothing.
    if (!ref.isAlive()) return;
    try {
        // Every save path ends here (an edit's, an undo's, a sync's): the switcher's counts
        // follow what the stores hold, not only what the last edit's save counted.
        if (const auto registry = ref.read(systemRegistryProvider)) registry->recountMembers();
        bumpGraphPersistenceVersion(ref);
    } catch (const StateError&) {
        // Asked from inside some provider's build, where the container refuses changes: the
        // bump happens on the next turn of the event loop instead of being lost.
        std::weak_ptr<SyncCore> weak = weak_from_this();
        // The weak handle lets the core go while the retry waits; the retry then does nothing. It
        // needs the core to be owned by a shared_ptr, as build makes it.
        QTimer::singleShot(0, [weak] {
            if (auto core = weak.lock()) core->bumpNow();
        });
    } catch (...) {
        logError("system_registry",
                 "graph version bump failed: " + errorMessage(std::current_exception()));
    }
}

}  // namespace detail

namespace {

using detail::SyncCore;

std::shared_ptr<SystemRegistry> registryOf(SyncCore& core) {
    return core.ref.read(systemRegistryProvider);
}

// An unbound scope is not foreign, as it follows the active system. A bound one is foreign when
// its address is not the active one, and so also when no system is active.
bool isForeign(SyncCore& core, const std::optional<WillowAddress>& bound) {
    if (!bound) return false;
    return *bound != registryOf(core)->activeAddress();
}

// Mints the replacement of an address whose key material is gone and moves the system there.
// One mint per address: saves that race for it wait on the same result.
QCoro::Task<WillowAddress> rekey(std::shared_ptr<SyncCore> core, WillowAddress old) {
    if (auto it = core->rekeys.find(old); it != core->rekeys.end()) {
        // The shared result is copied out of the map before waiting, because a failed mint erases
        // its entry while others still wait on it.
        auto pending = it->second.replacement;
        const WillowAddress replacement = co_await *pending;
        co_return replacement;
    }
    auto registry = registryOf(*core);
    const auto entry = registry->entryFor(old);
    // Only an owned address can be replaced by a freshly minted one. For other addresses, and for
    // remote social systems, the save ends here with an error and nothing is written.
    if (!old.isOwned() || (entry && entry->kind == graph::SystemKind::RemoteSocial)) {
        throw MissingKeyMaterialError(old);
    }
    log("SyncNotifier", "active address " + graph::shortAddressLabel(old) +
                            " has no key material, minting a fresh keypair for persistence");
    auto pending = std::make_shared<SharedResult<WillowAddress>>();
    // The record goes in before the first wait below. There is no suspension between the lookup
    // above and this line, so a second save cannot slip through and mint another address.
    core->rekeys[old] = detail::SyncCore::Rekey{pending, false};
    WillowAddress minted;
    try {
        const auto keystore = graph::installedWillowKeystore(core->ref);
        minted = co_await keystore->mintOwnedAddress();
    } catch (...) {
        auto error = std::current_exception();
        // Erasing the record lets a later save try again, while failing the shared result passes
        // this error to the saves already waiting.
        core->rekeys.erase(old);
        pending->fail(error);
        std::rethrow_exception(error);
    }
    // The record stays in the map after success. Later saves aimed at the old address are led to
    // the new one by it, and saveImpl uses it to find the old files.
    pending->resolve(minted);
    // The registry follows the system to its new address (and keeps it active when it was), so
    // the registry and the file agree from now on.
    registry->moveSystem(old, minted);
    co_return minted;
}

// Settles the address to save under: the given one, else the scope's bound one, else the active
// one, else a new one. With A given, B bound and C active, it starts from A. The result can still
// differ from that choice when the system was moved to new keys.
QCoro::Task<WillowAddress> ensureKeys(std::shared_ptr<SyncCore> core,
                                      std::optional<WillowAddress> bound,
                                      std::optional<WillowAddress> given, StoreRef store) {
    auto registry = registryOf(*core);
    std::optional<WillowAddress> r = given;
    if (!r) r = bound;
    if (!r) r = registry->activeAddress();
    if (!r) {
        const auto keystore = graph::installedWillowKeystore(core->ref);
        const WillowAddress minted = co_await keystore->mintOwnedAddress();
        // Without this the next save of the same store would mint yet another address.
        if (store && !registry->addressForStore(store.get())) {
            (void)registry->load(minted, store,
                                 buildSystemRegistryEntry(minted, *store, std::nullopt));
        }
        co_return minted;
    }
    // A system moved off an address without keys is saved at its new address from then on.
    if (auto it = core->rekeys.find(*r); it != core->rekeys.end()) {
        auto pending = it->second.replacement;
        const WillowAddress replacement = co_await *pending;
        co_return replacement;
    }
    // This comes after the re-key lookup, so a bound system that was moved is still redirected. A
    // foreign scope without a given address otherwise skips the key check; a given address is
    // checked even when it is foreign.
    if (isForeign(*core, bound) && !given) co_return *r;
    const auto keystore = graph::installedWillowKeystore(core->ref);
    const bool hasKeys = co_await keystore->hasKeyMaterial(*r);
    if (hasKeys) co_return *r;
    auto task = rekey(core, *r);
    const WillowAddress replacement = co_await std::move(task);
    co_return replacement;
}

// The parameters are taken by value because the coroutine keeps using them after its caller has
// returned. An error from settling the address or writing the file reaches the caller before any
// count, retirement or version bump happens.
QCoro::Task<void> saveImpl(std::shared_ptr<SyncCore> core, std::optional<WillowAddress> bound,
                           StoreRef store, std::optional<WillowAddress> given, bool immediate) {
    auto keysTask = ensureKeys(core, bound, given, store);
    const WillowAddress target = co_await std::move(keysTask);
    auto ops = core->ref.read(graphFileOpsProvider);
    auto saveTask = ops->save(store, target);
    co_await std::move(saveTask);
    // The registry's entry counts the members the system holds now: the switcher shows it.
    if (const auto registry = registryOf(*core)) {
        if (const std::optional<SystemRegistryEntry> entry = registry->entryFor(target)) {
            const int64_t members = liveMemberCount(*store);
            // The entry is put back only when the count changed, so saves that add or remove no
            // member do not notify the registry's listeners from here.
            if (entry->memberCount != members) {
                registry->putEntryAndNotify(entry->copyWith({.memberCount = members}));
            }
        }
    }

    // A system moved off an address without keys: once its graph is safely under the new
    // address, the old files are taken out of the way so the next start does not load them.
    for (auto& [old, rekey] : core->rekeys) {
        // A mint still under way is passed over, since waiting for it would hold up a save that
        // may have nothing to do with it.
        if (rekey.filesRetired || !rekey.replacement->settled()) continue;
        const WillowAddress replacement = co_await *rekey.replacement;
        if (replacement != target) continue;
        // Set before the wait below, so an overlapping save does not retire the same files again.
        // A failure to retire is logged and does not fail the save, whose graph is already
        // written.
        rekey.filesRetired = true;
        try {
            auto retire = ops->retireMoved(old, replacement);
            co_await std::move(retire);
        } catch (...) {
            logError("system_registry", "could not set aside the files of re-keyed system " +
                                            graph::shortAddressLabel(old) + ": " +
                                            errorMessage(std::current_exception()));
        }
        break;
    }

    // An immediate save cancels the pending bump and does it now, so listeners hear once, not
    // twice. Other saves trigger the debouncer, which lets a run of edits share a bump.
    if (immediate) {
        core->debouncer.cancel();
        core->bumpNow();
    } else {
        core->debouncer.trigger();
    }
}

}  // namespace

// ---- SyncScope ------------------------------------------------------------------------------

std::optional<WillowAddress> SyncScope::address() const {
    if (m_bound) return m_bound;
    return registryOf(*m_core)->activeAddress();
}

bool SyncScope::isForeignAddress() const { return isForeign(*m_core, m_bound); }

// A foreign scope asks the registry for its own store; otherwise the active store provider
// answers. The choice is made on every call, so it changes when another system becomes active.
StoreRef SyncScope::activeStore() const {
    if (isForeignAddress()) return registryOf(*m_core)->storeFor(*m_bound);
    return m_core->ref.read(activeStoreProvider);
}

// Without an address this is the active store even in a bound scope; activeStore is the one that
// respects the binding.
StoreRef SyncScope::storeFor(const std::optional<WillowAddress>& address) const {
    if (!address) return m_core->ref.read(activeStoreProvider);
    return registryOf(*m_core)->storeFor(*address);
}

// Turns the active address into none, the form in which the other calls mean the active system,
// and passes any other address through.
std::optional<WillowAddress> SyncScope::resolveAddress(
    const std::optional<WillowAddress>& address) const {
    if (!address) return std::nullopt;
    auto active = m_core->ref.read(activeAddressProvider);
    if (active && active->address == *address) return std::nullopt;
    return address;
}

QCoro::Task<void> SyncScope::saveStore(StoreRef store, std::optional<WillowAddress> address,
                                       bool immediate) const {
    // The core and the bound address are handed over as copies, so a save under way does not
    // depend on this scope staying alive.
    return saveImpl(m_core, m_bound, std::move(store), std::move(address), immediate);
}

QCoro::Task<WillowAddress> SyncScope::ensureAddressKeys(std::optional<WillowAddress> address,
                                                        StoreRef store) const {
    return ensureKeys(m_core, m_bound, std::move(address), std::move(store));
}

void SyncScope::bumpGraphVersion() const { m_core->debouncer.trigger(); }

void SyncScope::flushNow() const {
    // Cancelled first so that a bump already scheduled does not follow this one.
    m_core->debouncer.cancel();
    m_core->bumpNow();
}

// ---- SyncNotifier -----------------------------------------------------------------------------

SyncNotifier::~SyncNotifier() {
    // Scopes share the core and can outlive the notifier, so the pending bump is stopped here and
    // not left to the core's end. The core is null if build never ran.
    if (m_core) m_core->debouncer.cancel();
}

SyncJobState SyncNotifier::build(state::Ref& ref) {
    // The clock comes first because the core's debouncer is built on it.
    m_clock = ref.read(clockProvider);
    m_core = std::make_shared<detail::SyncCore>(ref, *m_clock);
    m_defaultScope.emplace(m_core, std::nullopt);
    return {};
}

void SyncNotifier::publishJobState(SyncJobKind kind, SyncJobSource source) {
    SyncJobState next;
    next.kind = kind;
    next.source = source;
    publishJobState(std::move(next));
}

void SyncNotifier::publishJobState(SyncJobState next) {
    // The serial is taken from the current state, whatever the caller put there: after serial 4
    // the next is 5. Two reports of the same kind can thus be told apart.
    next.serial = state().serial + 1;
    setState(std::move(next));
}

// Waiting for a review counts as running, since the job has not ended. A value outside the listed
// kinds counts as not running.
bool isSyncJobRunning(SyncJobKind kind) {
    switch (kind) {
        case SyncJobKind::SyncStarted:
        case SyncJobKind::SyncImportProgress:
        case SyncJobKind::SyncApplying:
        case SyncJobKind::SyncAwaitingReview:
            return true;
        case SyncJobKind::SyncIdle:
        case SyncJobKind::SyncCompleted:
        case SyncJobKind::SyncFailed:
            return false;
    }
    return false;
}

// Without an address the caller gets a copy of the default scope, which follows the active system.
// With one, the scope stays bound to it, even if it is the active address now and another is
// later.
SyncScope SyncNotifier::scopeFor(const std::optional<WillowAddress>& address) {
    if (!address) return *m_defaultScope;
    return SyncScope(m_core, address);
}

QCoro::Task<void> SyncNotifier::saveStore(StoreRef store, std::optional<WillowAddress> address,
                                          bool immediate) {
    return m_defaultScope->saveStore(std::move(store), std::move(address), immediate);
}

void SyncNotifier::bumpGraphVersion() { m_defaultScope->bumpGraphVersion(); }

void SyncNotifier::flushNow() { m_defaultScope->flushNow(); }

QCoro::Task<WillowAddress> SyncNotifier::ensureActiveAddressKeys(
    std::optional<WillowAddress> address) {
    return m_defaultScope->ensureAddressKeys(std::move(address));
}

QCoro::Task<void> SyncNotifier::saveWithKeys(StoreRef store, WillowAddress address) {
    return m_defaultScope->saveStore(std::move(store), address);
}

std::optional<std::string> SyncNotifier::readActivePkToken() {
    const auto active = registryOf(*m_core)->activeAddress();
    return memberService()->callbacks().pkTokenFor(active);
}

std::shared_ptr<PkEchoGuard> SyncNotifier::echoGuardFor(const WillowAddress& address) {
    // The lookup adds an empty slot for a new address and the guard is filled in once, so the code
    // that notes a write and the code that looks for its echo share one guard.
    std::shared_ptr<PkEchoGuard>& guard = m_echoGuards[address];
    if (!guard) {
        Clock* clock = m_clock;
        // The guard holds the clock's pointer and not the notifier, so reading the time does not
        // depend on the notifier's life.
        guard = std::make_shared<PkEchoGuard>([clock] { return clock->nowMs(); });
    }
    return guard;
}

std::shared_ptr<MemberService> SyncNotifier::memberService() {
    if (!m_memberService) {
        MemberServiceCallbacks callbacks = defaultMemberServiceCallbacks(*m_defaultScope);
        // Replaces the default that answers no guard. It calls back into this notifier, so it may
        // be used only while the notifier lives.
        callbacks.pkEchoGuardFor = [this](const WillowAddress& address) {
            return echoGuardFor(address);
        };
        m_memberService = std::make_shared<MemberService>(*m_defaultScope, std::move(callbacks));
    }
    return m_memberService;
}

const state::NotifierProvider<SyncNotifier> syncNotifierProvider{"syncNotifierProvider"};

}  // namespace tambrel::systems
