/*
 * Ties the identity registry, the credential vault, libsodium's start and the keyring notice to
 * the state container. Work that runs on its own, such as a load or a last write, is a detached
 * coroutine whose frame holds a shared reference to what it uses. The two counters listen to the
 * registry and rebuild when its provider gives another one. The vault and the keyring notice reach
 * secure storage through the keystore installed in the container.
 */
#include "keys/keys_providers.h"

#include <qcoro/qcorofuture.h>
#include <sodium.h>

#include <QtConcurrent/QtConcurrent>
#include <exception>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/log.h"
#include "crypto/init.h"
#include "keys/keys_errors.h"
#include "keys/willow_keystore.h"

namespace tambrel::keys {

namespace {

// The task's parameter keeps the registry alive until its load has ended.
QCoro::Task<void> loadInBackground(std::shared_ptr<IdentityRegistry> registry) {
    // The caller discards this task, so an exception that left it would reach nobody; the log line
    // is the only trace of a failed load from here.
    try {
        QCoro::Task<void> loading = registry->ensureLoaded();
        co_await std::move(loading);
    } catch (...) {
        logError("IdentityRegistry",
                 "identity registry load failed: " + errorMessage(std::current_exception()));
    }
}

// Keeps a disposed registry alive until its running load and writes have ended: they refer to
// the registry, and a write must not be cut off half way.
QCoro::Task<void> keepUntilIdle(std::shared_ptr<IdentityRegistry> registry) {
    // Only a load already running is awaited. In the NotLoaded state ensureLoaded() would start a
    // new load for a registry that has been disposed.
    if (registry->loadState() == IdentityRegistry::LoadState::Loading) {
        try {
            QCoro::Task<void> loading = registry->ensureLoaded();
            co_await std::move(loading);
        } catch (...) {
            // Already logged by the load started with the provider.
        }
    }
    // Comes after the load. The frame gives up its reference only once this wait ends, which may
    // be what destroys the registry.
    QCoro::Task<void> settling = registry->savesSettled();
    co_await std::move(settling);
}

}  // namespace

// ---- Identity registry ------------------------------------------------------------------------

std::shared_ptr<IdentityRegistry> buildIdentityRegistry(state::Ref& ref) {
    auto registry = std::make_shared<IdentityRegistry>(
        IdentityRegistryFile(IdentityRegistryFile::defaultPath()));
    (void)loadInBackground(registry);
    // The callback owns a reference, so the registry is still there at disposal. keepUntilIdle()
    // takes a further one of its own, because the callback's goes away with the callback.
    ref.onDispose([registry] {
        registry->dispose();
        (void)keepUntilIdle(registry);
    });
    return registry;
}

int64_t IdentityVersionNotifier::build(state::Ref& ref) {
    std::shared_ptr<IdentityRegistry> registry = ref.watch(identityRegistryProvider);
    // A rebuild follows a new registry: that is a change too.
    if (m_built) ++m_count;
    // Stays set across rebuilds of the same notifier: the first build answers 0, and a build onto
    // a replacement registry with no notification in between answers 1.
    m_built = true;
    const IdentityRegistry::ListenerId id = registry->addListener([this] {
        // Raised before catchUp(), because target() answers m_count and the counter follows that
        // value.
        ++m_count;
        catchUp();
    });
    // A weak reference keeps this callback from prolonging the registry's life; if the registry
    // has gone, its listener list went with it. The removal matters because the listener holds a
    // bare `this`.
    std::weak_ptr<IdentityRegistry> weak = registry;
    ref.onDispose([weak, id] {
        if (auto r = weak.lock()) r->removeListener(id);
    });
    return m_count;
}

int64_t IdentityProblemNotifier::build(state::Ref& ref) {
    std::shared_ptr<IdentityRegistry> registry = ref.watch(identityRegistryProvider);
    m_registry = registry;
    const IdentityRegistry::ListenerId id = registry->addProblemListener([this] { catchUp(); });
    std::weak_ptr<IdentityRegistry> weak = registry;
    ref.onDispose([weak, id] {
        if (auto r = weak.lock()) r->removeListener(id);
    });
    // m_count is a pointer to a member function, so one class serves both problem counts. Starting
    // from the present count includes problems that came before this notifier was built.
    return ((*registry).*m_count)();
}

int64_t IdentityProblemNotifier::target() const {
    const auto registry = m_registry.lock();
    // With the registry gone the present state is the target, so the count shown neither moves nor
    // drops to 0.
    return registry ? ((*registry).*m_count)() : state();
}

// Takes `ref` by value so that the coroutine's frame owns it across the wait. A failed load throws
// out of the co_await and becomes this provider's error.
QCoro::Task<bool> awaitIdentityHydration(state::Ref ref) {
    std::shared_ptr<IdentityRegistry> registry = ref.watch(identityRegistryProvider);
    QCoro::Task<void> loading = registry->ensureLoaded();
    co_await std::move(loading);
    co_return true;
}

// ---- Credential vault -------------------------------------------------------------------------

CredentialVaultContext::CredentialVaultContext(SecureStorage& storage, QString credentialsFolder,
                                               RandomSource random, Clock& clockRef)
    : keyStorage(storage),
      clock(clockRef),
      vault(keyStorage, std::move(credentialsFolder), std::move(random), clockRef) {}

std::shared_ptr<CredentialVaultContext> buildCredentialVaultContext(state::Ref& ref) {
    // The container's keystore's storage is the application's one secure storage, which start-up
    // keeps for the life of the process.
    SecureStorage& storage = WillowKeystore::installedIn(ref)->keyStorage().storage();
    return std::make_shared<CredentialVaultContext>(storage, CredentialVault::defaultFolder());
}

// ---- libsodium --------------------------------------------------------------------------------

namespace {

// Both parameters are values, so the detached frame keeps the future and the result alive after
// startSodium() has timed out and returned.
QCoro::Task<void> settleFrom(QFuture<bool> future, std::shared_ptr<SharedResult<bool>> result) {
    try {
        const bool ok = co_await std::move(future);
        result->resolve(ok);
    } catch (...) {
        result->fail(std::current_exception());
    }
}

}  // namespace

// Races the worker's answer against a timer: both settle one SharedResult, and the first to do so
// decides what the co_await below gives.
QCoro::Task<SodiumLibrary> startSodium(Clock& clock, std::function<bool()> initialize,
                                       int64_t timeoutMs) {
    auto result = std::make_shared<SharedResult<bool>>();
    // The worker is not stopped by the time-out, so whatever `initialize` refers to must stay
    // valid until it returns, not just until this task ends.
    QFuture<bool> future = QtConcurrent::run(std::move(initialize));
    // Runs on by itself: a start that answers after the time-out settles nothing.
    (void)settleFrom(future, result);
    // The message shows whole seconds by integer division: 20000 ms reads "20 s", and 1500 ms
    // would read "1 s".
    const Clock::TimerId timer = clock.startTimer(timeoutMs, [result, timeoutMs] {
        result->fail(std::make_exception_ptr(TimeoutError(
            "libsodium did not start within " + std::to_string(timeoutMs / 1000) + " s")));
    });
    bool ok = false;
    try {
        ok = co_await *result;
    } catch (...) {
        // Reached by a time-out and by an exception from the worker. In the second case the timer
        // is still pending and would otherwise keep the result alive until it fired.
        clock.cancelTimer(timer);
        throw;
    }
    clock.cancelTimer(timer);
    if (!ok) throw StateError(QStringLiteral("libsodium failed to initialise"));
    co_return SodiumLibrary{sodium_version_string()};
}

QCoro::Task<SodiumLibrary> startSodium() {
    return startSodium(systemClock(), [] { return crypto::initialize().ok(); });
}

QCoro::Task<void> awaitSodiumAtStartup(state::Container& container) {
    try {
        QCoro::Task<SodiumLibrary> starting = container.future(sodiumSumoProvider);
        (void)co_await std::move(starting);
        log(LogLevel::Info, "sodium", "initialized (sumo), friend-comms codec ready");
    } catch (...) {
        log(LogLevel::Warning, "sodium",
            "init failed, friend comms disabled: " + errorMessage(std::current_exception()));
    }
}

const state::Provider<std::shared_ptr<IdentityRegistry>> identityRegistryProvider{
    "identityRegistryProvider", buildIdentityRegistry};

const state::NotifierProvider<IdentityVersionNotifier> identityVersionProvider{
    "identityVersionProvider"};

const state::NotifierProvider<IdentityProblemNotifier> identitySaveFailuresProvider{
    "identitySaveFailuresProvider",
    [] { return std::make_unique<IdentityProblemNotifier>(&IdentityRegistry::failedSaves); }};

const state::NotifierProvider<IdentityProblemNotifier> identityLoadProblemsProvider{
    "identityLoadProblemsProvider",
    [] { return std::make_unique<IdentityProblemNotifier>(&IdentityRegistry::loadProblems); }};

const state::AsyncProvider<bool> identityHydratedProvider{"identityHydratedProvider",
                                                          awaitIdentityHydration};

const state::Provider<std::shared_ptr<CredentialVaultContext>> credentialVaultContextProvider{
    "credentialVaultContextProvider", buildCredentialVaultContext};

const state::NotifierProviderFamily<CredentialSetNotifier, willow::WillowAddress>
    credentialSetProvider{"credentialSetProvider", [](const willow::WillowAddress& address) {
                              return std::make_unique<CredentialSetNotifier>(address);
                          }};

// The lambda picks the overload without arguments and ignores its Ref, so this provider watches
// nothing that could make it start libsodium again.
const state::AsyncProvider<SodiumLibrary> sodiumSumoProvider{
    "sodiumSumoProvider", [](state::Ref) { return startSodium(); }};

namespace {

QCoro::Task<std::optional<KeyringNotice>> keyringNoticeOf(state::Container& container,
                                                          UnlockAsk ask) {
    // Kept in the coroutine's frame: the storage reference taken below belongs to this keystore
    // and is used across the co_await.
    std::shared_ptr<WillowKeystore> keystore;
    try {
        keystore = WillowKeystore::installedIn(container);
    } catch (const WillowKeystoreException&) {
        // Without a keystore there are no keys to unlock, so there is nothing to tell. Only this
        // exception type is taken as that case.
        co_return std::nullopt;
    }
    SecureStorage& storage = keystore->keyStorage().storage();
    if (ask == UnlockAsk::ByPerson) {
        auto asking = tambrel::keyringNoticeAfterUnlockAsked(storage);
        co_return co_await std::move(asking);
    }
    auto asking = tambrel::keyringNoticeAtStart(storage);
    co_return co_await std::move(asking);
}

}  // namespace

QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAtStart(state::Container& container) {
    return keyringNoticeOf(container, UnlockAsk::OnItsOwn);
}

QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAfterUnlockAsked(
    state::Container& container) {
    return keyringNoticeOf(container, UnlockAsk::ByPerson);
}

}  // namespace tambrel::keys
