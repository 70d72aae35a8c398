#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/clock.h"
#include "core/secret_buffer.h"
#include "keys/credential.h"
#include "keys/secure_random.h"

namespace tambrel::keys {

inline constexpr std::string_view kPasskeyChannelName = "tambrel/passkeys";
// The first PRF salt of every enrolment and of every assertion that wants a PRF output.
inline constexpr std::string_view kRootSeedPrfSalt = "tambrel.prf.rootseed.v1";
inline constexpr int64_t kPasskeyCallTimeoutMs = 180'000;
inline constexpr int64_t kPrfRetryDelayMs = 2'000;

// An error answer of the platform side: a code and, when the platform gave one, a message.
struct PasskeyPlatformError : std::exception {
    PasskeyPlatformError(std::string c, std::optional<std::string> m)
        : code(std::move(c)), message(std::move(m)) {}
    [[nodiscard]] const char* what() const noexcept override { return code.c_str(); }
    std::string code;
    std::optional<std::string> message;
};

// The platform side of the "tambrel/passkeys" channel: answers the method calls "enroll" and
// "assert" with their argument maps (values: QString, QByteArray, QVariantList, bool). The
// answer is a QVariantMap, or a null QVariant for no answer; a platform failure throws
// PasskeyPlatformError. This desktop build has no handler (passkeys need a platform
// authenticator channel Linux does not offer here); tests install fakes.
class PasskeyPlatformHandler {
public:
    virtual ~PasskeyPlatformHandler() = default;
    [[nodiscard]] virtual QCoro::Task<QVariant> call(QString method, QVariantMap arguments) = 0;
};

struct PasskeyEnrollment {
    base::Bytes credentialId;
    std::optional<SecretBuffer> prfFirst;
};

struct PasskeyAssertion {
    base::Bytes credentialId;
    base::Bytes authenticatorData;
    base::Bytes clientDataJson;
    base::Bytes signature;
    std::optional<base::Bytes> userHandle;
    std::optional<SecretBuffer> prfFirst;
    std::optional<SecretBuffer> prfSecond;
};

struct PasskeyEnrollRequest {
    std::optional<std::string> relyingPartyId;  // the default when none
    std::string namespaceHex;                   // the user handle
    std::string label;                          // empty: named after the namespace
    std::vector<base::Bytes> excludeCredentials;
};

struct PasskeyAssertRequest {
    std::optional<std::string> relyingPartyId;  // the default when none
    base::Bytes credentialId;                   // empty: any passkey of the relying party
    base::Bytes challenge;
    base::Bytes prfSalt;  // empty when no PRF output is wanted
};

// The application's side of the passkey channel: builds the argument maps, waits at most 180 s
// for the platform, checks and converts the answers, and turns every failure into a
// PasskeyPlatformException ("UNAVAILABLE" without a handler, "TIMEOUT", "NO_RESULT",
// "BAD_RESPONSE", "BAD_CREDENTIAL", or the platform's own code such as "CANCELED").
//
// `handler` may be null (no platform support); when set it, `clock` and the channel outlive
// every call. Keeps no state between calls. UI thread only.
class PasskeyChannel {
public:
    PasskeyChannel(PasskeyPlatformHandler* handler, Clock& clock, std::string defaultRelyingPartyId,
                   RandomSource random = secureRandom());

    // Whether a platform handler is registered; without one every call fails "UNAVAILABLE".
    [[nodiscard]] bool isAvailable() const { return m_handler != nullptr; }
    [[nodiscard]] const std::string& defaultRelyingPartyId() const { return m_defaultRpId; }

    [[nodiscard]] QCoro::Task<PasskeyEnrollment> enroll(PasskeyEnrollRequest request);
    [[nodiscard]] QCoro::Task<PasskeyAssertion> assertion(PasskeyAssertRequest request);

    // An assertion for an enrolled passkey credential, without PRF: the proof of presence that
    // unlocks a locked system. Fails "BAD_CREDENTIAL" when the credential has no
    // "credentialIdB64Url".
    [[nodiscard]] QCoro::Task<PasskeyAssertion> assertForCredential(base::Bytes challenge,
                                                                    Credential credential);

    // The 32-byte first PRF output of an enrolment: the one the enrolment returned, or else,
    // after `delayMs`, that of an assertion for the credential (`credentialId`, else the
    // enrolled one) with the root-seed salt. None when the assertion answered for another
    // credential or gave no 32-byte output.
    [[nodiscard]] QCoro::Task<std::optional<SecretBuffer>> evaluatePrfAfterEnrolment(
        const PasskeyEnrollment& enrollment, std::optional<base::Bytes> credentialId = {},
        int64_t delayMs = kPrfRetryDelayMs);

private:
    QCoro::Task<QVariantMap> callPlatform(QString method, QVariantMap arguments);

    PasskeyPlatformHandler* m_handler;
    Clock& m_clock;
    std::string m_defaultRpId;
    RandomSource m_random;
};

// What the restore pickers may offer: whether passkeys, and their PRF extension, work here.
struct PasskeyCapability {
    bool passkeysSupported = false;
    bool prfSupported = false;
    bool operator==(const PasskeyCapability&) const = default;
};

// The answer the restore-method picker starts from: no passkeys and no PRF, given at once
// without asking the platform (this desktop build has no authenticator channel), so the picker
// explains instead of offering "Passkey".
[[nodiscard]] inline PasskeyCapability defaultRestoreOptions(const PasskeyChannel&) { return {}; }

}  // namespace tambrel::keys
