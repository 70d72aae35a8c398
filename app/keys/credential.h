#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/json.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

// Route ids: the kinds of credential.
inline constexpr std::string_view kRouteLocalDevice = "local.device";
inline constexpr std::string_view kRouteLoginPassword = "login.password";
inline constexpr std::string_view kRouteRecoveryPhrase = "recovery.phrase";
inline constexpr std::string_view kRoutePasskey = "passkey";

inline constexpr int kCredentialSetSchema = 3;

// One way of opening or bringing back a system: this device, an email and password, a recovery
// phrase, a passkey. An immutable value; the "public" map holds what screens may show, the
// "secret" map what only the encrypted vault file keeps (the sealed root seed).
struct Credential {
    std::string id;  // a random version-4 UUID text when none is given
    std::string routeId;
    std::string label;
    Json publicFields = Json::object();
    Json secret = Json::object();
    base::Bytes delegation;
    int64_t enrolledAt = 0;  // epoch ms
    std::optional<int64_t> revokedAt;
    std::optional<int64_t> lastUnlockAt;
    int rotationCount = 0;

    // A fresh random version-4 UUID text ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
    [[nodiscard]] static std::string newId();

    // The text of public[key], or the empty text when absent or not a text.
    [[nodiscard]] std::string publicText(std::string_view key) const;

    // Not revoked and its secret holds "rootSeedEnvelope".
    [[nodiscard]] bool isRecoveryCredential() const;

    // Keys in order "id", "routeId", "label", "public", then "secret" and "delegation" when not
    // empty, "enrolledAt", "revokedAt" and "lastUnlockAt" when set, "rotationCount" when > 0.
    [[nodiscard]] Json toJson() const;
    // Throws FormatError for a value of the wrong type (see the reading rules in the .cpp).
    [[nodiscard]] static Credential fromJson(const Json& json);

    bool operator==(const Credential&) const = default;
};

// The route id is "passkey" and the credential is not revoked.
[[nodiscard]] bool isLivePasskeyCredential(const Credential& credential);

// A system's credentials, in insertion order (a replaced credential keeps its place). An
// immutable value: every change makes a new set.
struct CredentialSet {
    willow::WillowAddress systemAddress;
    std::string primaryId;  // empty when none
    std::vector<Credential> credentials;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;

    // A set holding only `credential`, which is primary; both times `nowMs`.
    [[nodiscard]] static CredentialSet single(Credential credential,
                                              const willow::WillowAddress& address,
                                              int64_t nowMs);

    // A copy with `credential` replacing its match in place, or appended. The match is the
    // first credential of the same route that is, for "local.device", of the same label; for
    // other routes, of the same non-empty public "credentialIdB64Url" when both have one, else
    // of the same id. The credential becomes primary when asked or when there was none.
    [[nodiscard]] CredentialSet withCredential(Credential credential, bool makePrimary,
                                               int64_t nowMs) const;

    // {"schema":3,"systemAddress","primaryId","createdAt","updatedAt","credentials"}.
    [[nodiscard]] Json toJson() const;
    // None when "schema" is not 3 or "systemAddress" does not parse; throws FormatError for a
    // value of the wrong type.
    [[nodiscard]] static std::optional<CredentialSet> fromJson(const Json& json);

    bool operator==(const CredentialSet&) const = default;
};

}  // namespace tambrel::keys
