#pragma once

#include <optional>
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

// What a vault read was for: the way back in that could not be checked without it.
enum class VaultCheck { Phrase, Password, Passkey, SystemKeys };

// The sentence of an unanswered vault read for `check`; with `server`, the vault asked was the
// one beside that sync server (its label), which the sentence names.
[[nodiscard]] std::string vaultUnreachableSentence(VaultCheck check,
                                                   const std::optional<std::string>& server = {});

// The online envelope vault did not answer a read.
class RecoveryVaultUnreachable : public Error {
    TAMBREL_ERROR_CLASS(RecoveryVaultUnreachable)
public:
    explicit RecoveryVaultUnreachable(VaultCheck check = VaultCheck::Phrase)
        : Error(vaultUnreachableSentence(check)), m_check(check) {}
    [[nodiscard]] VaultCheck check() const { return m_check; }

private:
    VaultCheck m_check;
};

// The vault answered, but the recovery slot held no envelope of the kind being restored.
class NoRecoveryEnvelopeFound : public Error {
    TAMBREL_ERROR_CLASS(NoRecoveryEnvelopeFound)
public:
    NoRecoveryEnvelopeFound()
        : Error(std::string(
              "No recovery key was found online. On the original device, save a recovery kit or "
              "add a recovery key, then try again.")) {}
};

// No password envelope filed for the email opened with the password, and none may be created.
class PasswordRecoveryFailed : public Error {
    TAMBREL_ERROR_CLASS(PasswordRecoveryFailed)
public:
    PasswordRecoveryFailed()
        : Error(
              std::string("No existing system could be recovered with that email and password.")) {}
};

// The passkey the user picked is not one this application enrolled for a system: its user
// handle is not a namespace id, or a second prompt answered for another passkey.
class PasskeyNotARecoveryCredential : public keys::detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(PasskeyNotARecoveryCredential)
public:
    PasskeyNotARecoveryCredential()
        : NamedKeysError("PasskeyNotARecoveryCredential",
                         "that passkey does not carry a namespace handle Tambrel recognizes.") {}
};

}  // namespace tambrel::recovery
