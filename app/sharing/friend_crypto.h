#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/json.h"
#include "core/secret_buffer.h"
#include "sharing/friends_store.h"
#include "willow/mc_capability.h"
#include "willow/ranges.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
}
namespace tambrel::keys {
class WillowKeystore;
}
namespace tambrel::sync {
class NativeCrypto;
}

// What a friend needs to read a system's shared rows of one category: a read capability
// delegated to the friend's key for the part of the namespace below the category's encrypted
// prefix, the path keys of that prefix, and the category's content key. Grants travel inside
// link messages, sealed to the friend's key.

namespace tambrel::sharing {

// The prefix components, their encryptions under the bucket path-key chain, and the chain key
// after the whole prefix (which encrypts the row ids below it).
struct PathGrant {
    std::vector<std::string> plaintext;
    std::vector<base::Bytes> ciphertext;
    SecretBuffer subtreeKey;

    PathGrant() = default;
    PathGrant(PathGrant&&) noexcept = default;
    PathGrant& operator=(PathGrant&&) noexcept = default;
    PathGrant(const PathGrant& other)
        : plaintext(other.plaintext),
          ciphertext(other.ciphertext),
          subtreeKey(other.subtreeKey.clone()) {}
    PathGrant& operator=(const PathGrant& other) {
        if (this != &other) *this = PathGrant(other);
        return *this;
    }

    // {"plaintext", "ciphertext", "subtreeKey"}, every byte string in standard base64.
    [[nodiscard]] Json toJson() const;
};

struct BucketGrant {
    PrivacyBucket bucket = PrivacyBucket::profile;
    BucketAccess access = BucketAccess::read;
    base::Bytes capability;  // the encoded read capability
    PathGrant pathGrant;
    SecretBuffer contentKey;

    BucketGrant() = default;
    BucketGrant(BucketGrant&&) noexcept = default;
    BucketGrant& operator=(BucketGrant&&) noexcept = default;
    BucketGrant(const BucketGrant& other)
        : bucket(other.bucket),
          access(other.access),
          capability(other.capability),
          pathGrant(other.pathGrant),
          contentKey(other.contentKey.clone()) {}
    BucketGrant& operator=(const BucketGrant& other) {
        if (this != &other) *this = BucketGrant(other);
        return *this;
    }

    // {"bucket", "access", "cap", "pathGrant", "contentKey"}.
    [[nodiscard]] Json toJson() const;
};

struct FriendGrant {
    std::string holder;  // the granting system's address key
    int64_t issuedAt = 0;
    std::vector<BucketGrant> buckets;  // in category order

    // {"tambrelFriendGrant": 1, "holder", "issuedAt", "buckets"}.
    [[nodiscard]] Json toJson() const;
};

// The message that carries a grant to a friend.
struct LinkMessage {
    int64_t at = 0;
    FriendGrant bundle;

    // {"tambrelLink": 1, "kind": "regrant", "at", "bundle"}.
    [[nodiscard]] Json toJson() const;
    // The UTF-8 of the compact JSON.
    [[nodiscard]] base::Bytes bytes() const;
};

// The lower-case hex of the friend key: the scope of the friend's link rows.
[[nodiscard]] std::string linkScopeOf(base::ByteView friendKey);

// The message the root holder signs to hand a capability to its first delegatee. Throws
// ArgumentError "delegationIndex: Value not in range" for a capability without delegations.
[[nodiscard]] base::Bytes capabilityHandover(const willow::McCapability& capability);

// The chain key reached from `pathKey` after `components` (UTF-8): the native library's when it
// is ready, else the same chain in the application. Requires: `pathKey` outlives the task.
[[nodiscard]] SecretBuffer subtreePathKeyInApp(const std::vector<std::string>& components,
                                               const SecretBuffer& pathKey);
[[nodiscard]] QCoro::Task<SecretBuffer> subtreePathKey(sync::NativeCrypto* native,
                                                       std::vector<std::string> components,
                                                       const SecretBuffer& pathKey);
[[nodiscard]] QCoro::Task<PathGrant> grantPathSubtree(sync::NativeCrypto* native,
                                                      std::vector<std::string> components,
                                                      const SecretBuffer& pathKey);

// Seals `message` to a friend's Ed25519 key (converted to its X25519 form). Throws ArgumentError
// when the key is not 32 bytes or not a usable public key.
[[nodiscard]] base::Bytes sealToFriendKey(base::ByteView friendKey, base::ByteView message);

// Builds grants and seals link messages for the systems of one keystore. Requires: the clock and
// the native crypto (may be null) outlive the object. UI thread only.
class FriendCrypto {
public:
    FriendCrypto(std::shared_ptr<keys::WillowKeystore> keystore, sync::NativeCrypto* native,
                 const Clock* clock = nullptr);

    // A grant of the categories in `access` (in category order), under `scope` for all but
    // link, whose prefix is always the friend key's hex. Fails with the keystore's failure
    // (nothing partial), or ArgumentError "delegatee must be 32 bytes" for a friend key of
    // another size.
    [[nodiscard]] QCoro::Task<FriendGrant> buildGrant(OutboundAccess access,
                                                      std::optional<std::string> scope,
                                                      base::Bytes friendKey,
                                                      willow::WillowAddress address);

    // Read access to `area`, rooted in the address (with the namespace key's initial
    // authorisation when owned) and delegated once to `friendKey`, signed with the subspace key.
    [[nodiscard]] QCoro::Task<willow::McCapability> delegateReadCapability(
        willow::WillowArea area, base::Bytes friendKey, willow::WillowAddress address);

    // The sealed box of the message's bytes for the friend key.
    [[nodiscard]] base::Bytes sealLinkMessage(const LinkMessage& message,
                                              base::ByteView friendKey) const;

private:
    [[nodiscard]] const Clock& clock() const;

    std::shared_ptr<keys::WillowKeystore> m_keystore;
    sync::NativeCrypto* m_native;
    const Clock* m_clock;
};

}  // namespace tambrel::sharing
