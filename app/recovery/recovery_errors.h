#pragma once

#include <string>

#include "core/errors.h"
#include "keys/keys_errors.h"

namespace tambrel::recovery {

// The system's root seed is neither unlocked in this run nor wrapped for this device, so no new
// recovery credential can be sealed for it. Carries the namespace id hex.
class RootSeedLocked : public keys::detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(RootSeedLocked)
public:
    explicit RootSeedLocked(std::string namespaceHex)
        : NamedKeysError("RootSeedLocked", std::move(namespaceHex)) {}
    [[nodiscard]] const std::string& namespaceHex() const { return message(); }
};

// The passkey gave no 32-byte PRF output, so it cannot wrap a root seed.
class PasskeyPrfUnavailable : public keys::detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(PasskeyPrfUnavailable)
public:
    PasskeyPrfUnavailable()
        : NamedKeysError("PasskeyPrfUnavailable",
                         "this passkey cannot wrap a root seed (no PRF support) \u2014 use email + "
                         "password instead.") {}
};

// The online envelope vault did not answer a read.
class RecoveryVaultUnreachable : public Error {
    TAMBREL_ERROR_CLASS(RecoveryVaultUnreachable)
public:
    RecoveryVaultUnreachable()
        : Error(std::string(
              "Couldn't reach the recovery vault, so your phrase could not be checked. Try again "
              "on a better connection, or use your recovery kit file to restore without one.")) {}
};

}  // namespace tambrel::recovery
