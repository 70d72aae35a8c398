/*
 * Loads one system's credential set in the background and serialises changes to it. build starts a
 * load and returns the loading state; the load sets the state first and then wakes those waiting
 * in current. Changes pass through a shared queue, wait for the load through current, write to the
 * vault and only then publish. Since the notifier can disappear at a suspension, coroutines keep
 * what they need in locals and check a liveness token before touching members again.
 */
#include "keys/credential_set_notifier.h"

#include <exception>

#include "core/async/next_turn.h"
#include "core/errors.h"
#include "keys/keys_providers.h"

namespace tambrel::keys {

namespace {

StateError disposedError() {
    return StateError(QStringLiteral("the credential set was disposed before the change ran"));
}

}  // namespace

// The outcome of one build's read of the vault file, shared by everyone waiting for it.
struct CredentialSetNotifier::Load {
    // The value carries nothing beyond "ended"; waiters read the set from the state, and a failure
    // travels as the exception.
    SharedResult<bool> done;
};

CredentialSetNotifier::CredentialSetNotifier(willow::WillowAddress address) : m_address(address) {}

CredentialSetNotifier::~CredentialSetNotifier() = default;

CredentialSetNotifier::Value CredentialSetNotifier::build(state::Ref& ref) {
    m_context = ref.read(credentialVaultContextProvider);
    // Each build gets its own Load. An earlier read still settles the one it was given, so its
    // waiters wake and can move on to the new one.
    m_load = std::make_shared<Load>();
    (void)runLoad(m_load);
    return Value::loading();
}

QCoro::Task<void> CredentialSetNotifier::runLoad(std::shared_ptr<Load> load) {
    // Everything the read needs is taken now: this notifier may be rebuilt or gone later.
    const state::Liveness alive = liveness();
    std::shared_ptr<CredentialVaultContext> context = m_context;
    const willow::WillowAddress address = m_address;
    // Gives way first, so build can return the loading state before a quick read sets its result.
    co_await NextTurn{};
    std::optional<CredentialSet> set;
    std::exception_ptr error;
    try {
        QCoro::Task<std::optional<CredentialSet>> reading = context->vault.read(address);
        set = co_await std::move(reading);
    } catch (...) {
        error = std::current_exception();
    }
    // A notifier that was rebuilt or disposed keeps its state untouched, yet the load is still
    // settled below so that waiters do not hang.
    if (alive) {
        try {
            setState(error ? Value::error(error) : Value::data(set));
        } catch (...) {
            // Nothing to do: the state stays loading, and waiters still hear the outcome below.
        }
    }
    // Settled after the state is set: a waiter that woke earlier would still find the state
    // loading.
    if (error) {
        load->done.fail(error);
    } else {
        load->done.resolve(true);
    }
}

QCoro::Task<std::optional<CredentialSet>> CredentialSetNotifier::current() {
    const std::weak_ptr<bool> life = m_life;
    for (;;) {
        std::shared_ptr<Load> load = m_load;
        if (!load) throw StateError(QStringLiteral("the credential set was never built"));
        (void)co_await load->done;
        // After the wait this check comes before the first use of a member, since the notifier may
        // be gone by now.
        if (life.expired()) throw disposedError();
        const Value& value = state();
        if (value.hasData()) co_return std::optional<CredentialSet>(value.value());
        if (value.hasError()) std::rethrow_exception(value.error());
        // Loading again: the provider was rebuilt meanwhile; wait for that load.
    }
}

QCoro::Task<void> CredentialSetNotifier::addCredential(Credential credential, bool makePrimary) {
    // The queue is held here, not only by the notifier, so that it outlives this change even
    // when the notifier is disposed half way.
    std::shared_ptr<SerialQueue> queue = m_changes;
    // Points into this coroutine's own frame, which stays alive because it awaits the job below;
    // runAdd moves the credential out of it.
    Credential* given = &credential;
    const std::weak_ptr<bool> life = m_life;
    QCoro::Task<void> job = queue->run([this, life, given, makePrimary]() -> QCoro::Task<void> {
        // The job may have waited behind other changes, so the notifier is checked again before
        // its members are used.
        if (life.expired()) throw disposedError();
        QCoro::Task<void> adding = runAdd(given, makePrimary);
        co_await std::move(adding);
    });
    co_await std::move(job);
}

// The index is applied when the job's turn comes, not when the call is made: on a, b, c, two
// queued calls with 0 remove a and then b.
QCoro::Task<void> CredentialSetNotifier::removeAt(size_t index) {
    std::shared_ptr<SerialQueue> queue = m_changes;
    const std::weak_ptr<bool> life = m_life;
    QCoro::Task<void> job = queue->run([this, life, index]() -> QCoro::Task<void> {
        if (life.expired()) throw disposedError();
        QCoro::Task<void> removing = runRemove(index);
        co_await std::move(removing);
    });
    co_await std::move(job);
}

QCoro::Task<void> CredentialSetNotifier::runAdd(Credential* credential, bool makePrimary) {
    const std::weak_ptr<bool> life = m_life;
    std::shared_ptr<CredentialVaultContext> context = m_context;
    const willow::WillowAddress address = m_address;
    QCoro::Task<std::optional<CredentialSet>> loading = current();
    std::optional<CredentialSet> set = co_await std::move(loading);
    const int64_t now = context->clock.nowMicros() / 1000;
    CredentialSet next = set ? set->withCredential(std::move(*credential), makePrimary, now)
                             : CredentialSet::single(std::move(*credential), address, now);
    // If the write throws, publish is not reached and the state keeps the old set. If the notifier
    // went away meanwhile, the file is still written and only the state update is skipped.
    QCoro::Task<void> writing = context->vault.putCredentialSet(next);
    co_await std::move(writing);
    if (!life.expired()) publish(std::move(next));
}

QCoro::Task<void> CredentialSetNotifier::runRemove(size_t index) {
    const std::weak_ptr<bool> life = m_life;
    std::shared_ptr<CredentialVaultContext> context = m_context;
    const willow::WillowAddress address = m_address;
    QCoro::Task<std::optional<CredentialSet>> loading = current();
    std::optional<CredentialSet> set = co_await std::move(loading);
    if (!set || index >= set->credentials.size()) co_return;
    CredentialSet next = *set;
    // Taken before the erase, which shifts another credential into this position. With a, b, c and
    // primary a, removing index 0 makes b primary.
    const std::string removedId = next.credentials[index].id;
    next.credentials.erase(next.credentials.begin() + static_cast<std::ptrdiff_t>(index));
    if (removedId == next.primaryId) {
        next.primaryId = next.credentials.empty() ? std::string() : next.credentials.front().id;
    }
    next.updatedAt = context->clock.nowMicros() / 1000;
    // Deleting the file, not storing an empty list, makes the next load find none, matching the
    // published state.
    if (next.credentials.empty()) {
        QCoro::Task<void> deleting = context->vault.remove(address);
        co_await std::move(deleting);
        if (!life.expired()) publish(std::nullopt);
    } else {
        QCoro::Task<void> writing = context->vault.putCredentialSet(next);
        co_await std::move(writing);
        if (!life.expired()) publish(std::move(next));
    }
}

void CredentialSetNotifier::publish(std::optional<CredentialSet> set) {
    setState(Value::data(std::move(set)));
}

}  // namespace tambrel::keys
