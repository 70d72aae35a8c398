#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/state/state_container.h"
#include "keys/credential.h"
#include "keys/passkey_channel.h"
#include "keys/secure_random.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

class WillowKeystore;

// The passkey prompt in front of one user-locked system. Locked at first; one successful
// passkey assertion unlocks signing for 24 hours. Concurrent callers while a prompt is open
// share that one prompt and its outcome.
//
// States: locked → unlocking (a call of ensureUnlocked) → unlocked until now + 24 h (the
// assertion returned) or locked again (it failed; the failure is only logged). Once the time has
// passed the next call prompts again.
//
// Owned by the registry through a shared_ptr; a running attempt keeps its gate alive, so an
// attempt on a gate that was replaced still answers its waiters. The channel and clock outlive
// it. UI thread only.
class SessionUnlockGate : public std::enable_shared_from_this<SessionUnlockGate> {
public:
    static constexpr int64_t kLifetimeMicros = 86'400'000'000;

    enum class State { Locked, Unlocking, Unlocked };

    SessionUnlockGate(willow::WillowAddress address, Credential credential, PasskeyChannel& channel,
                      Clock& clock, RandomSource random);

    // True when signing is allowed now, prompting when needed; never throws.
    [[nodiscard]] QCoro::Task<bool> ensureUnlocked();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const willow::WillowAddress& address() const { return m_address; }

private:
    QCoro::Task<void> attemptUnlock(std::shared_ptr<SharedResult<bool>> pending, uint64_t attempt);

    willow::WillowAddress m_address;
    Credential m_credential;
    PasskeyChannel& m_channel;
    Clock& m_clock;
    RandomSource m_random;

    State m_state = State::Locked;
    int64_t m_unlockedUntilMicros = 0;
    uint64_t m_attempt = 0;  // identifies the unlocking state of the running attempt
    std::shared_ptr<SharedResult<bool>> m_pending;
};

// The session-unlock gates of the device's user-locked systems, by namespace hex. Its check()
// is attached to the keystore as its gate: a namespace without a gate signs freely.
//
// On a device without a passkey bridge (this desktop build) no gate is ever registered: a gate
// there could never open, and its system could then never be signed or saved.
//
// The application's registry lives in its container (sessionUnlockRegistryProvider), made by
// attach() over that container's keystore; tests may also make their own. Holds references to
// the channel and clock, which must outlive it. The keystore's gate refers to the registry
// weakly: once the registry is gone its gate allows everything. UI thread only.
class SessionUnlockRegistry {
public:
    SessionUnlockRegistry(WillowKeystore& keystore, PasskeyChannel& channel, Clock& clock,
                          RandomSource random = secureRandom());
    SessionUnlockRegistry(const SessionUnlockRegistry&) = delete;
    SessionUnlockRegistry& operator=(const SessionUnlockRegistry&) = delete;

    // The container's registry, created on first use over the container's keystore (throws the
    // keystore's install-guard error when there is none) and attached as its gate.
    static SessionUnlockRegistry& attach(state::Container& container, PasskeyChannel& channel,
                                         Clock& clock);
    // The container's registry when attach() has made it, else null.
    [[nodiscard]] static SessionUnlockRegistry* existing(state::Container& container);

    // No gate → true; otherwise the gate's answer, logging a refusal.
    [[nodiscard]] QCoro::Task<bool> check(willow::WillowAddress address);

    // Puts a new locked gate for the namespace, replacing any gate there. Returns false (and
    // registers nothing, removing any earlier gate) when the passkey bridge is unavailable.
    bool registerGate(const willow::WillowAddress& address, Credential passkeyCredential);
    void unregisterGate(const willow::WillowAddress& address);
    [[nodiscard]] bool hasGate(const willow::WillowAddress& address) const;
    [[nodiscard]] std::shared_ptr<SessionUnlockGate> gateFor(
        const willow::WillowAddress& address) const;

private:
    struct Shared {
        std::map<std::string, std::shared_ptr<SessionUnlockGate>> gates;
    };

    std::shared_ptr<Shared> m_shared;
    PasskeyChannel& m_channel;
    Clock& m_clock;
    RandomSource m_random;
};

// The registry attach() made for a container; none before.
extern const state::NotifierProvider<
    state::SimpleValueNotifier<std::shared_ptr<SessionUnlockRegistry>>>
    sessionUnlockRegistryProvider;

}  // namespace tambrel::keys
