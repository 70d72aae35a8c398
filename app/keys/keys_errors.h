#pragma once

#include <string>

#include "core/errors.h"
#include "graph/willow_keystore_interface.h"

namespace tambrel::keys {

// The failures of the keys subsystem. Each carries one message and prints as its class name,
// ": " and the message; message() gives the bare message. None ever holds secret material:
// messages name namespaces by their (public) ids only.

namespace detail {
// Shared shape: reason() and what() are "<ClassName>: <message>".
class NamedKeysError : public Error {
public:
    NamedKeysError(const char* className, std::string message)
        : Error(std::string(className) + ": " + message), m_message(std::move(message)) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};
}  // namespace detail

// The keystore could not serve a key or a signature. Declared beside the keystore interface in
// the graph module, which the keystore implements, so that callers on either side catch one
// class.
using WillowKeystoreException = graph::WillowKeystoreException;

// A root-seed envelope or one of the derivations that open and seal it failed.
class EnvelopeOpenFailure : public detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(EnvelopeOpenFailure)
public:
    explicit EnvelopeOpenFailure(std::string message)
        : NamedKeysError("EnvelopeOpenFailure", std::move(message)) {}
};

// Sealing a root seed was refused before anything was encrypted: bad input, or a root seed that
// does not reproduce the namespace it is sealed for.
class ReMintGuardFailure : public detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(ReMintGuardFailure)
public:
    explicit ReMintGuardFailure(std::string message)
        : NamedKeysError("ReMintGuardFailure", std::move(message)) {}
};

// Deleting an envelope object from the online vault failed.
class VaultDeleteException : public detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(VaultDeleteException)
public:
    explicit VaultDeleteException(std::string message)
        : NamedKeysError("VaultDeleteException", std::move(message)) {}
};

// Putting an envelope object into the online vault failed. Its text form is the state error's
// ("Bad state: " + the sentence); message() is the bare sentence a screen shows.
class VaultPutFailure : public StateError {
    TAMBREL_ERROR_CLASS(VaultPutFailure)
public:
    explicit VaultPutFailure(const QString& message) : StateError(message), m_message(message) {}
    [[nodiscard]] const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The vault could not be reached: the request was not sent or no answer came. Whatever was to
// be filed can be filed again later.
class VaultPutUnreachable : public VaultPutFailure {
    TAMBREL_ERROR_CLASS(VaultPutUnreachable)
public:
    VaultPutUnreachable()
        : VaultPutFailure(QStringLiteral(
              "Could not save the recovery key online. Check your connection and try again.")) {}

protected:
    explicit VaultPutUnreachable(const QString& message) : VaultPutFailure(message) {}
};

// The vault answered with a failure of its own (a 5xx status): it took nothing, and the same
// object can be filed again once it works, as after no answer at all. status() is for the log.
class VaultPutServerFailure : public VaultPutUnreachable {
    TAMBREL_ERROR_CLASS(VaultPutServerFailure)
public:
    explicit VaultPutServerFailure(int status)
        : VaultPutUnreachable(QStringLiteral(
              "The recovery vault had a problem on its side and saved nothing online. Try again "
              "in a while.")),
          m_status(status) {}
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

// The vault answered and refused the object (a 4xx status, or another that is neither a success
// nor a failure of the vault's own).
class VaultPutRefused : public VaultPutFailure {
    TAMBREL_ERROR_CLASS(VaultPutRefused)
public:
    VaultPutRefused(const QString& message, int status)
        : VaultPutFailure(message), m_status(status) {}
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

// A typed recovery phrase is not a valid phrase.
class InvalidMnemonicException : public detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(InvalidMnemonicException)
public:
    explicit InvalidMnemonicException(std::string message)
        : NamedKeysError("InvalidMnemonicException", std::move(message)) {}
};

// The credential vault could not read or write a system's credentials.
class CredentialVaultException : public detail::NamedKeysError {
    TAMBREL_ERROR_CLASS(CredentialVaultException)
public:
    explicit CredentialVaultException(std::string message)
        : NamedKeysError("CredentialVaultException", std::move(message)) {}
};

// The platform's passkey support failed or is missing. code() is one of "UNAVAILABLE",
// "TIMEOUT", "NO_RESULT", "BAD_RESPONSE", "BAD_CREDENTIAL", "CANCELED", "EXCLUDED_MATCH" or a
// code the platform gave. Prints as "PasskeyPlatformException(" + code + "): " + message.
class PasskeyPlatformException : public Error {
    TAMBREL_ERROR_CLASS(PasskeyPlatformException)
public:
    PasskeyPlatformException(std::string code, std::string message)
        : Error("PasskeyPlatformException(" + code + "): " + message),
          m_code(std::move(code)),
          m_message(std::move(message)) {}
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_code;
    std::string m_message;
};

}  // namespace tambrel::keys
