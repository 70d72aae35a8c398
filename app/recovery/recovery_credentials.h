#pragma once

// Adding and removing a system's recovery credentials: an email and password, a recovery phrase
// or a passkey. An addition seals the system's root seed for the new credential, files the
// envelope in the online envelope vault and then records the credential in the system's
// credential set, so a credential in the set has its envelopes in the vault. The one exception is
// a recovery phrase made while the vault could not be reached: it is recorded with the slots
// still to fill, and its kit opens it meanwhile. A removal deletes the envelopes with signed
// requests and then drops the credential.
//
// Every operation takes the application's container (the keystore, the root-seed cache, the
// credential vault, each system's credential set, the session-unlock registry and
// envelopeCloudVaultFactoryProvider), which must outlive it. UI thread only; the screens that
// call these run one at a time, and the operations themselves take no lock.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "core/state/state_container.h"
#include "keys/credential.h"
#include "willow/willow_address.h"

namespace tambrel::keys {
class PasskeyChannel;
}

namespace tambrel::recovery {

// Labels and public keys of the credentials written here.
inline constexpr std::string_view kRecoveryPhraseLabel = "Recovery phrase";
inline constexpr std::string_view kPasskeyLabel = "Passkey";
// The label a passkey credential is stored under: "Passkey (" + label + ")", or "Passkey" for
// an empty label.
[[nodiscard]] inline std::string passkeyCredentialLabel(const std::string& label) {
    return label.empty() ? std::string(kPasskeyLabel) : "Passkey (" + label + ")";
}
// The public key of the vault slots a credential's envelope object is still to be filed under
// (an array of locator texts, in filing order). Absent once everything is filed; readers that
// do not know it keep it as one more public value.
inline constexpr const char* kPendingUploadKey = "pendingUploadLocators";

// The locators a credential's object still waits for, in order; empty when none (or when the
// stored value is not an array of texts).
[[nodiscard]] std::vector<std::string> pendingUploadLocators(const keys::Credential& credential);

// The system's root seed: the one unlocked in this run, else the one in this device's wrap file
// (which is then kept unlocked). None when neither exists or the wrap file does not open.
[[nodiscard]] QCoro::Task<std::optional<SecretBuffer>> rootSeedFor(state::Container& container,
                                                                   willow::WillowAddress address);

// A password login for `email`: the root seed sealed under the password's Argon2id wrap key,
// filed under the email's locator and then the namespace's, then added to the set. RootSeedLocked
// before anything is written when the root seed is not at hand; a failed put leaves the set as
// it was (envelopes put before it stay in the vault).
[[nodiscard]] QCoro::Task<keys::Credential> addPasswordLogin(state::Container& container,
                                                             std::string email,
                                                             std::string password,
                                                             willow::WillowAddress address);

struct AddedRecoveryPhrase {
    std::vector<std::string> words;  // 12
    SecretBuffer recoveryCode;       // 16 bytes
    base::Bytes kit;                 // the offline recovery kit
    keys::Credential credential;
    // False when the vault could not be reached: the phrase then works only with its kit until
    // flushPendingRecoveryUploads files it.
    bool uploaded = true;
};

// A new random recovery phrase, sealed here and filed under the code's locator and the
// namespace's, then added to the set. When the vault cannot be reached (VaultPutUnreachable)
// the locators not filed yet are recorded under kPendingUploadKey and the phrase is still
// added, with `uploaded` false: words and kit open it with no vault at all. A refusal of the
// vault (VaultPutRefused) adds nothing. The caller shows the words and removes the credential
// again (removeRecoveryPhrase) when the user leaves without confirming them.
[[nodiscard]] QCoro::Task<AddedRecoveryPhrase> addRecoveryPhrase(state::Container& container,
                                                                 willow::WillowAddress address);

// How a round of pending uploads ended.
enum class PendingUploadResult {
    NothingPending,  // no credential of the system waited
    Uploaded,        // every waiting object is filed now
    Unreachable,     // the vault could not be reached; what was filed before is recorded
    Locked,          // the system's session is locked: nothing can be signed until unlocked
};

// Files the envelope objects that the system's credentials still wait for: each object is
// rebuilt from the stored credential (its sealed root seed and credential id; no words are
// needed), put under its pending locators in order, and the credential is stored again without
// the ones filed. A refusal of the vault (VaultPutRefused) passes on with the credential left
// waiting. Runs after a successful online pass of the system, at start after the keychain pass
// and from the recovery keys card.
[[nodiscard]] QCoro::Task<PendingUploadResult> flushPendingRecoveryUploads(
    state::Container& container, willow::WillowAddress address);

// Whether the system may have an object waiting: false only when its credential set is loaded
// and none of its credentials waits. With `loadedOnly`, also false while the set still loads.
// Lets a background pass skip the flush without a wait.
[[nodiscard]] bool mayHavePendingUploads(state::Container& container,
                                         const willow::WillowAddress& address,
                                         bool loadedOnly = false);

// flushPendingRecoveryUploads for a background pass: every failure is logged, never thrown.
QCoro::Task<void> flushPendingRecoveryUploadsQuietly(state::Container& container,
                                                     willow::WillowAddress address);

// The credential ids of the system's passkey credentials, revoked ones included; ids that do
// not decode are skipped. Empty without a set.
[[nodiscard]] QCoro::Task<std::vector<base::Bytes>> existingPasskeyIds(
    state::Container& container, willow::WillowAddress address);

// The id of a passkey the user picks on the authenticator, or none when it names none.
[[nodiscard]] QCoro::Task<std::optional<base::Bytes>> findPasskeyOnAuthenticator(
    keys::PasskeyChannel& channel);

// A passkey enrolled for the system (or, when the authenticator already holds one of the
// system's passkeys, that one) whose PRF output wraps the root seed; filed under the namespace's
// locator, then added to the set. PasskeyPrfUnavailable without a PRF output; the platform's
// failures otherwise pass on ("UNAVAILABLE" on this desktop). `channel` outlives the call.
[[nodiscard]] QCoro::Task<keys::Credential> addPasskey(state::Container& container,
                                                       keys::PasskeyChannel& channel,
                                                       willow::WillowAddress address,
                                                       std::string label);

// Removals by credential id (Credential::id). Each deletes the credential's vault objects with
// one vault client and then drops it from the set; nothing happens for an id the set does not
// hold. Slots an object was never filed under (kPendingUploadKey) are not asked, so a phrase
// that never reached the vault goes without a request. A failed delete (VaultDeleteException)
// ends the removal and the credential stays; objects deleted before it stay deleted.
QCoro::Task<void> removeRecoveryPhrase(state::Container& container, std::string credentialId,
                                       willow::WillowAddress address);
QCoro::Task<void> removePasswordLogin(state::Container& container, std::string credentialId,
                                      willow::WillowAddress address);
QCoro::Task<void> removePasskey(state::Container& container, std::string credentialId,
                                willow::WillowAddress address);

// The removal of the credential's route ("recovery.phrase", "login.password", "passkey"; any
// other route does nothing). After a passkey the system's session gate is brought up to date.
QCoro::Task<void> removeCredential(state::Container& container, keys::Credential credential,
                                   willow::WillowAddress address);

}  // namespace tambrel::recovery
