#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/async/debouncer.h"
#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/state/state_container.h"
#include "systems/system_registry.h"

namespace tambrel::fronts {
class FrontService;
}

namespace tambrel::systems {

class MemberService;
class PkEchoGuard;
class SyncNotifier;

// How long saves wait before the graph version is bumped; every save within the window moves
// the bump back, so a burst of writes wakes dependants once.
inline constexpr int64_t kGraphVersionDebounceMs = 16;

// A save could not make sure of key material for the system it writes: the address is not the
// user's own namespace, or it is a friend's system, and no key for it is on this device. The
// change stays in the loaded store; it is not written to disk.
class MissingKeyMaterialError : public Error {
    TAMBREL_ERROR_CLASS(MissingKeyMaterialError)
public:
    explicit MissingKeyMaterialError(const WillowAddress& address);
    [[nodiscard]] const WillowAddress& address() const { return m_address; }

private:
    WillowAddress m_address;
};

namespace detail {

// What every scope of one notifier shares: the notifier's ref (which stops working once the
// notifier's container is gone), the one save debouncer, and the addresses re-keyed because
// their key material was missing.
struct SyncCore : std::enable_shared_from_this<SyncCore> {
    SyncCore(state::Ref notifierRef, Clock& clock);

    // Bumps the graph version now when the container is still there.
    void bumpNow();

    struct Rekey {
        std::shared_ptr<SharedResult<WillowAddress>> replacement;
        bool filesRetired = false;
    };

    state::Ref ref;
    Debouncer debouncer;
    std::map<WillowAddress, Rekey> rekeys;
};

}  // namespace detail

// The handle through which a change to one system is saved: it knows which system it is for,
// finds that system's store, makes sure the address has key material, saves the graph file and
// then bumps the graph version. A scope bound to an address always means that system; the
// default scope (no bound address) means the registry's active system. Nothing ambient decides
// the target: a caller that writes another system than the active one holds a scope bound to it
// and passes it down.
//
// A small value; copies share the notifier's state. Every operation needs the notifier's
// container to be alive (they throw StateError after it was disposed). UI thread only.
class SyncScope {
public:
    SyncScope(std::shared_ptr<detail::SyncCore> core, std::optional<WillowAddress> bound)
        : m_core(std::move(core)), m_bound(std::move(bound)) {}

    [[nodiscard]] const std::optional<WillowAddress>& boundAddress() const { return m_bound; }
    // A scope of the same notifier bound to another address (the default one for none).
    [[nodiscard]] SyncScope boundTo(std::optional<WillowAddress> address) const {
        return SyncScope(m_core, std::move(address));
    }
    // The bound address, else the active one.
    [[nodiscard]] std::optional<WillowAddress> address() const;
    // Bound to an address other than the active one.
    [[nodiscard]] bool isForeignAddress() const;
    // The foreign system's store (none when not loaded), else activeStoreProvider's value.
    [[nodiscard]] StoreRef activeStore() const;
    // The registry's store of an address; activeStoreProvider's value for none.
    [[nodiscard]] StoreRef storeFor(const std::optional<WillowAddress>& address) const;
    // The address when it differs from the active one, else none (the active system is reached
    // through activeStoreProvider).
    [[nodiscard]] std::optional<WillowAddress> resolveAddress(
        const std::optional<WillowAddress>& address) const;

    // ensureAddressKeys, then GraphPersistence.saveGraph of the store under the address it gave,
    // then the graph version: at once with `immediate`, else after the shared debounce. A
    // failure reaches the caller and bumps nothing.
    [[nodiscard]] QCoro::Task<void> saveStore(StoreRef store,
                                              std::optional<WillowAddress> address = std::nullopt,
                                              bool immediate = false) const;

    // The address a save writes to: the given one, else the bound one, else the active one.
    //  - none at all: a fresh owned address is minted (and a store that is registered nowhere
    //    is registered under it, so the next save finds it);
    //  - a foreign scope asked without an address: its address, keys unchecked;
    //  - an address with key material: itself;
    //  - otherwise the system is re-keyed once: a fresh owned address is minted, the registry
    //    moves the system (store, entry, active flag) to it, and every later save of the old
    //    address goes to the new one. Addresses that are not the user's own namespace, and
    //    friends' systems, are never re-keyed: MissingKeyMaterialError.
    // Fails with the keystore's errors (not installed, minting impossible).
    [[nodiscard]] QCoro::Task<WillowAddress> ensureAddressKeys(
        std::optional<WillowAddress> address = std::nullopt, StoreRef store = nullptr) const;

    // Re-arms the shared 16 ms timer that bumps the graph version.
    void bumpGraphVersion() const;
    // Cancels the timer and bumps at once.
    void flushNow() const;

    // The notifier's ref, to read providers (the registry, the history stack).
    [[nodiscard]] state::Ref& ref() const { return m_core->ref; }

private:
    std::shared_ptr<detail::SyncCore> m_core;
    std::optional<WillowAddress> m_bound;
};

// A mutation service that a notifier builds on first use and keeps for its life, whose type
// belongs to a module above this one (which depends on this module, so the notifier cannot name
// its constructor). The factory is a provider of the container: that module gives the override
// that fills it, and start-up makes the root container with it, so each container builds its
// services with its own factory:
//
//   // in the fronting module:
//   state::Override frontServiceFactoryOverride() {
//       return systems::frontServiceSlot.factoryOverride([](systems::SyncNotifier& notifier) {
//           return std::make_shared<fronts::FrontService>(...);   // from notifier.scopeFor(), ...
//       });
//   }
//   // anywhere:
//   std::shared_ptr<fronts::FrontService> fronts = notifier.frontService();
//
// The factory runs at most once per notifier. Declared once as a global constant; the slot
// itself holds no state. UI thread only.
template <typename Service>
class NotifierServiceSlot {
public:
    using Factory = std::function<std::shared_ptr<Service>(SyncNotifier& notifier)>;

    explicit NotifierServiceSlot(const char* name)
        : m_name(name),
          m_factory(std::string(name) + "Factory", [](state::Ref&) { return Factory(); }) {}
    NotifierServiceSlot(const NotifierServiceSlot&) = delete;
    NotifierServiceSlot& operator=(const NotifierServiceSlot&) = delete;

    // A container made with this override builds the slot's service with `factory`.
    [[nodiscard]] state::Override factoryOverride(Factory factory) const {
        return m_factory.overrideWithValue(std::move(factory));
    }
    // The container's factory; empty when it was made without one.
    [[nodiscard]] const state::Provider<Factory>& factoryProvider() const { return m_factory; }
    [[nodiscard]] const char* name() const { return m_name; }

private:
    const char* m_name;
    state::Provider<Factory> m_factory;
};

// The front mutation service (the fronting module's FrontService): that module gives the
// factory.
inline const NotifierServiceSlot<fronts::FrontService> frontServiceSlot{"frontService"};

// Which integration a published job state concerns: the PluralKit status follows only its own.
enum class SyncJobSource { PluralKit, Other };

// What the notifier's integration job is doing: nothing, a pull that started, members being
// read, the apply running, the apply done, a failure, or a pull waiting for the user's review.
enum class SyncJobKind {
    SyncIdle,
    SyncStarted,
    SyncImportProgress,
    SyncApplying,
    SyncCompleted,
    SyncFailed,
    SyncAwaitingReview
};

// What a waiting review holds (the integration that stopped for the review subclasses it).
class SyncReviewPayload {
public:
    virtual ~SyncReviewPayload() = default;
};

// What a failed job's sentence was made of, for a screen that words it in the app's language
// (the integration that failed subclasses it).
class SyncFailureCause {
public:
    virtual ~SyncFailureCause() = default;
};

// A failure of type T as a job's cause.
template <typename T>
class SyncFailureOf final : public SyncFailureCause {
public:
    explicit SyncFailureOf(T failure) : m_failure(std::move(failure)) {}
    [[nodiscard]] const T& failure() const { return m_failure; }

private:
    T m_failure;
};

// The notifier's state: its job's kind and source with what that kind carries. Each publish
// takes the next serial, so a new state wakes listeners even when it repeats the last one.
struct SyncJobState {
    SyncJobKind kind = SyncJobKind::SyncIdle;
    SyncJobSource source = SyncJobSource::Other;
    int64_t serial = 0;
    // SyncFailed: the user's sentence. SyncImportProgress: the progress text, when any.
    std::string message;
    // SyncImportProgress: members read so far and in all, when known.
    std::optional<int64_t> done;
    std::optional<int64_t> total;
    // SyncApplying: switches fetched so far, when front history is being read.
    std::optional<int64_t> switchCount;
    // SyncAwaitingReview: the plan and summary the review shows.
    std::shared_ptr<const SyncReviewPayload> review;
    // SyncFailed: what `message` was made of, when the integration keeps it; none where the
    // message is all there is.
    std::shared_ptr<const SyncFailureCause> cause;

    bool operator==(const SyncJobState&) const = default;
};

// SyncFailed from `source` with the sentence `message` (in the source language, for the places
// that keep text), carrying `failure` for the screens that word it.
template <typename T>
[[nodiscard]] SyncJobState syncFailedWith(SyncJobSource source, std::string message, T failure) {
    SyncJobState failed;
    failed.kind = SyncJobKind::SyncFailed;
    failed.source = source;
    failed.message = std::move(message);
    failed.cause = std::make_shared<const SyncFailureOf<T>>(std::move(failure));
    return failed;
}

// The failure of type T a failed job state carries; none when it carries another.
template <typename T>
[[nodiscard]] const T* syncFailureOf(const SyncJobState& state) {
    if (state.kind != SyncJobKind::SyncFailed) return nullptr;
    const auto* cause = dynamic_cast<const SyncFailureOf<T>*>(state.cause.get());
    return cause ? &cause->failure() : nullptr;
}

// A pull of an integration is under way: started, reading, applying or waiting for review.
[[nodiscard]] bool isSyncJobRunning(SyncJobKind kind);

// The state holder through which changes to systems are saved: it hands out scopes (the
// default one and one bound to any address) that share one save debouncer, and publishes the
// job state of its integrations (SyncJobState).
//
// Lives as long as its container. UI thread only.
class SyncNotifier : public state::Notifier<SyncJobState> {
public:
    // Scopes held past the notifier (by work still waiting for an answer) keep its core: its
    // pending bump is dropped now, while the container's clock is still there.
    ~SyncNotifier() override;

    // Publishes a new job state of that kind and source; listeners are woken every time.
    void publishJobState(SyncJobKind kind, SyncJobSource source);
    // The same with what the kind carries (the serial is the notifier's own).
    void publishJobState(SyncJobState state);

    // The default scope for none (the same object every time); a new scope bound to the address
    // otherwise.
    [[nodiscard]] SyncScope scopeFor(const std::optional<WillowAddress>& address = std::nullopt);

    [[nodiscard]] QCoro::Task<void> saveStore(StoreRef store,
                                              std::optional<WillowAddress> address = std::nullopt,
                                              bool immediate = false);
    void bumpGraphVersion();
    void flushNow();
    [[nodiscard]] QCoro::Task<WillowAddress> ensureActiveAddressKeys(
        std::optional<WillowAddress> address = std::nullopt);
    // The integrations' save of another system: the same as saveStore under that address. (A
    // system without key material is re-keyed or refused as saveStore does, never skipped with
    // the change reported as saved.)
    [[nodiscard]] QCoro::Task<void> saveWithKeys(StoreRef store, WillowAddress address);

    // The PluralKit token of the registry's active address, through the member service's token
    // lookup (none without an active address, or without a token).
    [[nodiscard]] std::optional<std::string> readActivePkToken();

    // The system's record of what this device just wrote to PluralKit: made on first use with
    // the container's clock, then the same object for that address.
    [[nodiscard]] std::shared_ptr<PkEchoGuard> echoGuardFor(const WillowAddress& address);

    // ---- Services built on first use and kept -------------------------------------------------
    // The member mutation service over the default scope.
    [[nodiscard]] std::shared_ptr<MemberService> memberService();
    // The fronting module's front service; StateError when the container has no factory for it.
    [[nodiscard]] std::shared_ptr<fronts::FrontService> frontService() {
        return service(frontServiceSlot);
    }
    // The service of any slot: built by the container's factory of the slot on first use, then
    // the same object.
    template <typename Service>
    [[nodiscard]] std::shared_ptr<Service> service(const NotifierServiceSlot<Service>& slot) {
        if (auto it = m_services.find(&slot); it != m_services.end() && it->second) {
            return std::static_pointer_cast<Service>(it->second);
        }
        const auto factory = ref().read(slot.factoryProvider());
        if (!factory) {
            throw StateError(QStringLiteral("no factory installed for the notifier's ") +
                             QString::fromLatin1(slot.name()));
        }
        std::shared_ptr<Service> built = factory(*this);
        m_services[&slot] = built;
        return built;
    }

protected:
    SyncJobState build(state::Ref& ref) override;

private:
    std::shared_ptr<detail::SyncCore> m_core;
    std::optional<SyncScope> m_defaultScope;
    std::shared_ptr<MemberService> m_memberService;
    Clock* m_clock = nullptr;
    std::map<WillowAddress, std::shared_ptr<PkEchoGuard>> m_echoGuards;
    // Slot -> its service, type-erased (each slot knows its type).
    std::map<const void*, std::shared_ptr<void>> m_services;
};

extern const state::NotifierProvider<SyncNotifier> syncNotifierProvider;

}  // namespace tambrel::systems
