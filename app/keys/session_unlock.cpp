/*
 * Holds back signing in a namespace until a passkey prompt has succeeded. The registry installs a
 * callback in the keystore that looks up the namespace's gate and awaits its ensureUnlocked; a
 * namespace without a gate is allowed. A gate opens for kLifetimeMicros after a successful prompt,
 * and callers arriving during a prompt share its result. Failed prompts are logged and answered
 * with false, not thrown.
 */
#include "keys/session_unlock.h"

#include <utility>

#include "core/log.h"
#include "keys/keys_errors.h"
#include "keys/willow_keystore.h"

namespace tambrel::keys {

// ---- SessionUnlockGate --------------------------------------------------------------------

SessionUnlockGate::SessionUnlockGate(willow::WillowAddress address, Credential credential,
                                     PasskeyChannel& channel, Clock& clock, RandomSource random)
    : m_address(address),
      m_credential(std::move(credential)),
      m_channel(channel),
      m_clock(clock),
      m_random(std::move(random)) {}

QCoro::Task<bool> SessionUnlockGate::ensureUnlocked() {
    // Expiry is noticed only here, with no timer: at exactly m_unlockedUntilMicros the gate counts
    // as expired, and the call goes on to start a new prompt.
    if (m_state == State::Unlocked && m_clock.nowMicros() < m_unlockedUntilMicros) co_return true;
    if (m_state == State::Unlocking) {
        // One prompt serves every waiter: hold the shared result, not the gate's member.
        auto pending = m_pending;
        co_return co_await *pending;
    }
    // The local copy is needed because the attempt resets m_pending when it ends, which may happen
    // before attemptUnlock even returns.
    auto pending = std::make_shared<SharedResult<bool>>();
    m_pending = pending;
    m_state = State::Unlocking;
    // The number ties the prompt to this call, so an attempt that ends late cannot change the
    // state of a newer one.
    const uint64_t attempt = ++m_attempt;
    // Not awaited: a QCoro task starts running at once, and its outcome arrives through pending,
    // for this caller and the later waiters alike.
    attemptUnlock(pending, attempt);
    co_return co_await *pending;
}

QCoro::Task<void> SessionUnlockGate::attemptUnlock(std::shared_ptr<SharedResult<bool>> pending,
                                                   uint64_t attempt) {
    // Keep this gate alive while the prompt is open, even if the registry replaces it.
    auto self = shared_from_this();
    // Nobody awaits this task, so an escaping exception would leave every waiter suspended. Each
    // path therefore ends by resolving pending.
    try {
        base::Bytes challenge = randomBytes(m_random, 32);
        (void)co_await m_channel.assertForCredential(std::move(challenge), m_credential);
        // The assertion's contents are not inspected: its successful return is the proof of
        // presence.
        if (m_state != State::Unlocking || m_attempt != attempt) {
            pending->resolve(false);
            co_return;
        }
        // State and expiry are set before resolve, so a resumed waiter that asks again finds the
        // gate open and does not prompt twice.
        m_state = State::Unlocked;
        // Counted from the end of the prompt, so the time the user takes to answer does not
        // shorten the unlocked period.
        m_unlockedUntilMicros = m_clock.nowMicros() + kLifetimeMicros;
        m_pending.reset();
        pending->resolve(true);
    } catch (const std::exception& e) {
        log("SessionUnlock", std::string("assertion failed: ") + e.what());
        if (m_state == State::Unlocking && m_attempt == attempt) {
            m_state = State::Locked;
            m_pending.reset();
        }
        pending->resolve(false);
    } catch (...) {
        log("SessionUnlock", "assertion failed: unknown error");
        if (m_state == State::Unlocking && m_attempt == attempt) {
            m_state = State::Locked;
            m_pending.reset();
        }
        pending->resolve(false);
    }
}

// ---- SessionUnlockRegistry ----------------------------------------------------------------

namespace {
// Both parameters are by value because they are used after the suspension; the shared pointer also
// keeps a gate usable that is unregistered meanwhile.
QCoro::Task<bool> askGate(std::shared_ptr<SessionUnlockGate> gate, willow::WillowAddress address) {
    if (!gate) co_return true;
    const bool allowed = co_await gate->ensureUnlocked();
    if (!allowed) log("SessionUnlockRegistry", "gate refused sign for " + address.namespace_hex());
    co_return allowed;
}
}  // namespace

SessionUnlockRegistry::SessionUnlockRegistry(WillowKeystore& keystore, PasskeyChannel& channel,
                                             Clock& clock, RandomSource random)
    : m_shared(std::make_shared<Shared>()),
      m_channel(channel),
      m_clock(clock),
      m_random(std::move(random)) {
    // The keystore's callback may outlive the registry, so it holds the gates weakly and does not
    // capture this. Once they are gone it finds no gate, and askGate answers true.
    std::weak_ptr<Shared> weak = m_shared;
    keystore.setGate([weak](const willow::WillowAddress& address) -> QCoro::Task<bool> {
        std::shared_ptr<SessionUnlockGate> gate;
        if (auto shared = weak.lock()) {
            auto it = shared->gates.find(address.namespace_hex());
            if (it != shared->gates.end()) gate = it->second;
        }
        // address is a reference owned by the caller; askGate copies it before anything here can
        // suspend.
        co_return co_await askGate(std::move(gate), address);
    });
}

SessionUnlockRegistry& SessionUnlockRegistry::attach(state::Container& container,
                                                     PasskeyChannel& channel, Clock& clock) {
    // A second attach returns the first registry and ignores the channel and clock passed this
    // time.
    if (SessionUnlockRegistry* made = existing(container)) return *made;
    std::shared_ptr<WillowKeystore> keystore = WillowKeystore::installedIn(container);
    auto registry = std::make_shared<SessionUnlockRegistry>(*keystore, channel, clock);
    container.notifier(sessionUnlockRegistryProvider).set(registry);
    return *registry;
}

SessionUnlockRegistry* SessionUnlockRegistry::existing(state::Container& container) {
    return container.read(sessionUnlockRegistryProvider).get();
}

QCoro::Task<bool> SessionUnlockRegistry::check(willow::WillowAddress address) {
    co_return co_await askGate(gateFor(address), address);
}

bool SessionUnlockRegistry::registerGate(const willow::WillowAddress& address,
                                         Credential passkeyCredential) {
    // The key is the namespace alone, so addresses that differ only in their subspace share one
    // gate.
    const std::string key = address.namespace_hex();
    if (!m_channel.isAvailable()) {
        // An earlier gate is dropped too, since its prompt needs the same channel. The address is
        // then ungated, which the false result tells the caller.
        m_shared->gates.erase(key);
        log("SessionUnlock", "passkey bridge unavailable; not locking " + address.short_label());
        return false;
    }
    // Registering again puts a new gate in place, without the old one's unlock time. A prompt
    // still open on the old gate runs to its end and answers only its own waiters.
    m_shared->gates[key] = std::make_shared<SessionUnlockGate>(
        address, std::move(passkeyCredential), m_channel, m_clock, m_random);
    return true;
}

void SessionUnlockRegistry::unregisterGate(const willow::WillowAddress& address) {
    m_shared->gates.erase(address.namespace_hex());
}

bool SessionUnlockRegistry::hasGate(const willow::WillowAddress& address) const {
    return m_shared->gates.contains(address.namespace_hex());
}

// Answers shared ownership, so the gate stays valid for the caller after it is erased from the
// map; null means the namespace has no gate.
std::shared_ptr<SessionUnlockGate> SessionUnlockRegistry::gateFor(
    const willow::WillowAddress& address) const {
    auto it = m_shared->gates.find(address.namespace_hex());
    return it == m_shared->gates.end() ? nullptr : it->second;
}

// Starts as null, which is how existing reports that attach has not yet run for the container.
const state::NotifierProvider<state::SimpleValueNotifier<std::shared_ptr<SessionUnlockRegistry>>>
    sessionUnlockRegistryProvider =
        state::simpleValueProvider<std::shared_ptr<SessionUnlockRegistry>>(
            "sessionUnlockRegistryProvider", nullptr);

}  // namespace tambrel::keys
