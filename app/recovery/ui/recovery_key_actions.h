#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "keys/credential.h"
#include "keys/passkey_channel.h"
#include "recovery/recovery_credentials.h"
#include "willow/willow_address.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::recovery::ui {

// What the recovery screens ask of the model: the credential operations, the re-root check and
// move, and the passkey probe. The screens take them as a value so that a test can script each
// answer; `defaults` wires them to the application's container.
struct RecoveryKeyActions {
    std::function<QCoro::Task<keys::PasskeyCapability>()> passkeySupport;
    std::function<QCoro::Task<bool>(willow::WillowAddress)> needsReroot;
    std::function<QCoro::Task<willow::WillowAddress>(willow::WillowAddress)> reroot;
    std::function<QCoro::Task<keys::Credential>(std::string email, std::string password,
                                                willow::WillowAddress)>
        addPassword;
    std::function<QCoro::Task<keys::Credential>(willow::WillowAddress, std::string label)>
        addPasskey;
    std::function<QCoro::Task<AddedRecoveryPhrase>(willow::WillowAddress)> addPhrase;
    std::function<QCoro::Task<void>(std::string credentialId, willow::WillowAddress)> removePhrase;
    std::function<QCoro::Task<void>(keys::Credential, willow::WillowAddress)> removeCredential;
    // Files what the system's credentials still wait for (flushPendingRecoveryUploads).
    std::function<QCoro::Task<PendingUploadResult>(willow::WillowAddress)> retryUploads;

    // The operations of app/recovery over `container`, which must outlive every call. This
    // desktop has no authenticator channel: the probe answers that passkeys are not offered, and
    // adding one fails as the platform does ("UNAVAILABLE").
    [[nodiscard]] static RecoveryKeyActions defaults(state::Container& container);
};

}  // namespace tambrel::recovery::ui
