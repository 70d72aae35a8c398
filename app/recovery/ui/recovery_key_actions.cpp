/*
 * Fills a table of std::function slots with the recovery module's free functions, each bound to
 * one container captured by pointer. Passkey slots don't reach the model: the probe answers with a
 * default-constructed capability, and adding ends in an exception.
 */
#include "recovery/ui/recovery_key_actions.h"

#include "keys/keys_errors.h"
#include "recovery/reroot.h"

namespace tambrel::recovery::ui {

namespace {

QCoro::Task<keys::PasskeyCapability> noPasskeys() { co_return keys::PasskeyCapability{}; }

// The unreachable co_return makes this function a coroutine, so the exception is kept in the task
// and reaches the caller at its co_await, where failures of the other operations are handled too.
QCoro::Task<keys::Credential> passkeysUnavailable() {
    throw keys::PasskeyPlatformException("UNAVAILABLE", "passkeys are not available here");
    co_return keys::Credential{};
}

}  // namespace

RecoveryKeyActions RecoveryKeyActions::defaults(state::Container& container) {
    // Plain lambdas that hand back the model's tasks: none of them is a coroutine, so nothing a
    // task needs lives in the lambda's captures.
    state::Container* c = &container;
    RecoveryKeyActions a;
    a.passkeySupport = [] { return noPasskeys(); };
    a.needsReroot = [c](willow::WillowAddress address) {
        return recovery::needsReroot(*c, std::move(address));
    };
    a.reroot = [c](willow::WillowAddress address) {
        return recovery::rerootOntoFreshSeed(*c, std::move(address));
    };
    // Each argument arrives by value and is moved on, so the caller's strings need not outlive the
    // call.
    a.addPassword = [c](std::string email, std::string password, willow::WillowAddress address) {
        return recovery::addPasswordLogin(*c, std::move(email), std::move(password),
                                          std::move(address));
    };
    // Address and label are ignored, because this slot fails for whatever it is given.
    a.addPasskey = [](willow::WillowAddress, std::string) { return passkeysUnavailable(); };
    a.addPhrase = [c](willow::WillowAddress address) {
        return recovery::addRecoveryPhrase(*c, std::move(address));
    };
    a.removePhrase = [c](std::string id, willow::WillowAddress address) {
        return recovery::removeRecoveryPhrase(*c, std::move(id), std::move(address));
    };
    a.removeCredential = [c](keys::Credential credential, willow::WillowAddress address) {
        return recovery::removeCredential(*c, std::move(credential), std::move(address));
    };
    a.retryUploads = [c](willow::WillowAddress address) {
        return recovery::flushPendingRecoveryUploads(*c, std::move(address));
    };
    return a;
}

}  // namespace tambrel::recovery::ui
