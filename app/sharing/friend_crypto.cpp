/*
 * Builds the grants with which a friend can read chosen categories of a system, and seals messages
 * to that friend's key. buildGrant leads: it derives the path key once, then for each granted
 * category encrypts the path prefix, derives the key of the subtree below it, delegates a read
 * capability for exactly that prefix and adds the content key. The toJson methods turn the result
 * into JSON with binary values in base64, and sealLinkMessage seals such text for the friend. The
 * native crypto and the clock are held as plain pointers and must outlive the object and its
 * tasks.
 */
#include "sharing/friend_crypto.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "bridge/native_errors.h"
#include "core/clock.h"
#include "core/errors.h"
#include "crypto/sealed_box.h"
#include "keys/base64_url_padded.h"
#include "keys/byte_text.h"
#include "keys/willow_keystore.h"
#include "sharing/bucket_publisher.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"

namespace tambrel::sharing {
namespace {

// Copies the bytes of each component as they are, without checking or normalising the text; an
// empty component stays as an empty entry.
std::vector<base::Bytes> utf8Of(const std::vector<std::string>& components) {
    std::vector<base::Bytes> out;
    out.reserve(components.size());
    for (const std::string& c : components) out.emplace_back(c.begin(), c.end());
    return out;
}

std::string base64Of(const SecretBuffer& secret) { return keys::base64Encode(secret.view()); }

// Throws unless the key has exactly 32 bytes, so the copy fills the whole id.
willow::Id32 friendKeyOf(base::ByteView friendKey) {
    if (friendKey.size() != 32) throw ArgumentError("delegatee must be 32 bytes");
    willow::Id32 id{};
    std::copy(friendKey.begin(), friendKey.end(), id.begin());
    return id;
}

}  // namespace

// Both lists run in path order, so entry i of one belongs to entry i of the other. The plain
// components are encoded from their bytes too: "pub" becomes "cHVi".
Json PathGrant::toJson() const {
    Json plain = Json::array();
    for (const std::string& c : plaintext) {
        plain.push_back(keys::base64Encode(
            base::ByteView(reinterpret_cast<const uint8_t*>(c.data()), c.size())));
    }
    Json sealed = Json::array();
    for (const base::Bytes& c : ciphertext) sealed.push_back(keys::base64Encode(c));
    Json out = Json::object();
    out["plaintext"] = std::move(plain);
    out["ciphertext"] = std::move(sealed);
    out["subtreeKey"] = base64Of(subtreeKey);
    return out;
}

Json BucketGrant::toJson() const {
    Json out = Json::object();
    out["bucket"] = std::string(nameOf(bucket));
    out["access"] = std::string(nameOf(access));
    out["cap"] = keys::base64Encode(capability);
    out["pathGrant"] = pathGrant.toJson();
    out["contentKey"] = base64Of(contentKey);
    return out;
}

// The buckets keep the order of the vector, which buildGrant fills in the order of
// kPrivacyBuckets.
Json FriendGrant::toJson() const {
    Json list = Json::array();
    for (const BucketGrant& grant : buckets) list.push_back(grant.toJson());
    Json out = Json::object();
    out["tambrelFriendGrant"] = 1;
    out["holder"] = holder;
    out["issuedAt"] = issuedAt;
    out["buckets"] = std::move(list);
    return out;
}

Json LinkMessage::toJson() const {
    Json out = Json::object();
    out["tambrelLink"] = 1;
    out["kind"] = "regrant";
    out["at"] = at;
    out["bundle"] = bundle.toJson();
    return out;
}

// These are the bytes that get sealed, so the message's format is the JSON text exactly as
// toJsonText writes it.
base::Bytes LinkMessage::bytes() const {
    const std::string text = toJsonText(toJson());
    return base::Bytes(text.begin(), text.end());
}

// Two hex digits for each byte: a key of 32 bytes gives a scope of 64 characters.
std::string linkScopeOf(base::ByteView friendKey) { return base::to_hex(friendKey); }

// Gives the message that must be signed to delegate the capability; a failure result is turned
// into an ArgumentError with its text.
base::Bytes capabilityHandover(const willow::McCapability& capability) {
    auto message = capability.handover(0);
    if (!message.ok()) throw ArgumentError(message.error().text);
    return std::move(message).value();
}

// Folds the components into the key one at a time: for pub, front and a scope, the path key goes
// through three steps, each starting from the key before it. Without components the result is a
// copy of the path key itself. The order of the components matters.
SecretBuffer subtreePathKeyInApp(const std::vector<std::string>& components,
                                 const SecretBuffer& pathKey) {
    SecretBuffer key = pathKey.clone();
    for (const base::Bytes& component : utf8Of(components)) {
        key = sync::nextPathKey(key, component);
    }
    return key;
}

// Gives the subtree key through the native crypto when that is ready and in the app otherwise;
// both must agree, since friends cannot tell which one was used. `pathKey` is a reference and has
// to live until the task ends.
QCoro::Task<SecretBuffer> subtreePathKey(sync::NativeCrypto* native,
                                         std::vector<std::string> components,
                                         const SecretBuffer& pathKey) {
    if (native == nullptr || !native->ready()) co_return subtreePathKeyInApp(components, pathKey);
    if (pathKey.size() != sync::kPathKeySize) throw ArgumentError("path key must be 32 bytes");
    base::Bytes key;
    try {
        auto running =
            native->run(sync::CryptoOp::DerivePathKey, sync::framePathItems(utf8Of(components)),
                        base::Bytes(pathKey.view().begin(), pathKey.view().end()), 0, false);
        key = co_await std::move(running);
    } catch (const bridge::NativeCallException&) {
        // Callers see one exception type for a failed native call and for a result of the wrong
        // length; other exceptions pass through unchanged.
        throw sync::PathCryptoException("path key derivation failed");
    }
    if (key.size() != sync::kPathKeySize) {
        throw sync::PathCryptoException("path key derivation failed");
    }
    SecretBuffer out(std::span<const uint8_t>(key.data(), key.size()));
    // The key now lives in `out`, so the plain copy is overwritten. Writing through a volatile
    // pointer keeps the compiler from dropping stores to memory that is not read again.
    volatile uint8_t* left = key.data();
    for (size_t i = 0; i < key.size(); ++i) left[i] = 0;
    co_return out;
}

QCoro::Task<PathGrant> grantPathSubtree(sync::NativeCrypto* native,
                                        std::vector<std::string> components,
                                        const SecretBuffer& pathKey) {
    PathGrant grant;
    // Copied here because `components` is moved away further down, after the encryption has used
    // it too.
    grant.plaintext = components;
    auto encrypting = sync::encryptPathChain(native, utf8Of(components), pathKey);
    grant.ciphertext = co_await std::move(encrypting);
    auto deriving = subtreePathKey(native, std::move(components), pathKey);
    grant.subtreeKey = co_await std::move(deriving);
    co_return grant;
}

base::Bytes sealToFriendKey(base::ByteView friendKey, base::ByteView message) {
    auto sealed = crypto::seal_to_ed25519_key(friendKey, message);
    if (!sealed.ok()) throw ArgumentError(sealed.error().text);
    return std::move(sealed).value();
}

FriendCrypto::FriendCrypto(std::shared_ptr<keys::WillowKeystore> keystore,
                           sync::NativeCrypto* native, const Clock* clock)
    : m_keystore(std::move(keystore)), m_native(native), m_clock(clock) {
    if (!m_keystore) throw ArgumentError("friend crypto needs the keystore");
}

// Without a clock of its own the object uses the system clock.
const Clock& FriendCrypto::clock() const { return m_clock != nullptr ? *m_clock : systemClock(); }

// The capability code takes signers that answer at once, while the keystore signs in tasks. Each
// signature is therefore awaited first and then handed over by a small lambda that just returns
// it.
QCoro::Task<willow::McCapability> FriendCrypto::delegateReadCapability(
    willow::WillowArea area, base::Bytes friendKey, willow::WillowAddress address) {
    const willow::Id32 delegatee = friendKeyOf(friendKey);
    std::optional<willow::Signature64> initial;
    // The root of an owned namespace needs a signature over the read mode and the subspace id. For
    // a communal address `initial` stays empty.
    if (address.isOwned()) {
        base::Bytes message =
            willow::minting_message(willow::McAccessMode::Read, address.subspaceId);
        auto signing = m_keystore->sign(address, std::move(message));
        initial = co_await std::move(signing);
    }
    // Reads `initial` without a check, so it may be called only for an owned address.
    const willow::MessageSigner rootSigner =
        [&initial](base::ByteView) -> base::Result<willow::Signature64> { return *initial; };
    auto root = willow::mintCapability(address, willow::McAccessMode::Read, rootSigner);
    if (!root.ok()) throw ArgumentError(root.error().text);

    // The handover message does not cover the delegation's own signature: build it once with a
    // placeholder, sign its message, then build it with the real signature.
    const willow::MessageSigner placeholder =
        [](base::ByteView) -> base::Result<willow::Signature64> { return willow::Signature64{}; };
    auto draft = root->delegate(area, delegatee, placeholder);
    if (!draft.ok()) throw ArgumentError(draft.error().text);
    // Signed with the subspace's key, as the delegation comes from the holder of the root
    // capability.
    auto signing = m_keystore->signAsSubspace(address, capabilityHandover(*draft));
    const willow::Signature64 signature = co_await std::move(signing);
    const willow::MessageSigner signer =
        [&signature](base::ByteView) -> base::Result<willow::Signature64> { return signature; };
    // Area and delegatee must be the same as in the draft, because the signature was made over the
    // draft's message.
    auto capability = root->delegate(area, delegatee, signer);
    if (!capability.ok()) throw ArgumentError(capability.error().text);
    co_return std::move(capability).value();
}

// A friend key of the wrong length fails before the keystore is asked for anything. An empty
// `access` gives a grant without buckets.
QCoro::Task<FriendGrant> FriendCrypto::buildGrant(OutboundAccess access,
                                                  std::optional<std::string> scope,
                                                  base::Bytes friendKey,
                                                  willow::WillowAddress address) {
    (void)friendKeyOf(friendKey);
    auto derivingPath = deriveBucketPathKey(*m_keystore, address);
    const SecretBuffer pathKey = co_await std::move(derivingPath);
    const std::string linkScope = linkScopeOf(friendKey);
    FriendGrant grant;
    grant.holder = address.key();
    // Walking the fixed list instead of `access` gives the grant's buckets a fixed order;
    // categories that were not granted are left out.
    for (const PrivacyBucket bucket : kPrivacyBuckets) {
        const auto granted = access.find(bucket);
        if (granted == access.end()) continue;
        // Link rows lie under the friend's own key, so each friend gets a separate subtree there;
        // the other categories share the caller's scope.
        const std::optional<std::string> prefixScope =
            bucket == PrivacyBucket::link ? std::optional<std::string>(linkScope) : scope;
        std::vector<std::string> prefix{"pub", std::string(nameOf(bucket))};
        // Must match bucketRowComponents without the row id: {"pub", "front", scope}, or {"pub",
        // "member"} without a scope. Otherwise the grant would point at a subtree in which no rows
        // are published.
        if (prefixScope) prefix.push_back(*prefixScope);

        BucketGrant entry;
        entry.bucket = bucket;
        entry.access = granted->second;
        auto granting = grantPathSubtree(m_native, prefix, pathKey);
        entry.pathGrant = co_await std::move(granting);
        std::vector<std::string> encrypted;
        for (const base::Bytes& c : entry.pathGrant.ciphertext) {
            // The path is built from text components, so the encrypted bytes go in as padded
            // base64url.
            encrypted.push_back(keys::base64UrlPaddedEncode(c));
        }
        auto prefixPath = willow::WillowPath::create(encrypted);
        if (!prefixPath.ok()) throw ArgumentError(prefixPath.error().text);
        willow::WillowArea area;
        // The area is narrowed twice, to this one subspace and to paths below the encrypted
        // prefix.
        area.subspace = willow::SubspaceRangeExact{address.subspaceId};
        area.path = willow::PathRangePrefix{std::move(prefixPath).value()};
        auto delegating = delegateReadCapability(std::move(area), friendKey, address);
        const willow::McCapability capability = co_await std::move(delegating);
        auto encoded = capability.encode();
        if (!encoded.ok()) throw ArgumentError(encoded.error().text);
        entry.capability = std::move(encoded).value();
        // Passes the caller's scope even for link, where the label leaves the scope out, so the
        // key is the same either way.
        auto derivingContent = deriveBucketContentKey(*m_keystore, address, bucket, scope);
        entry.contentKey = co_await std::move(derivingContent);
        grant.buckets.push_back(std::move(entry));
    }
    // Stamped after the last bucket is done, in microseconds, so it marks the end of the work and
    // not its start.
    grant.issuedAt = clock().nowMicros();
    co_return grant;
}

base::Bytes FriendCrypto::sealLinkMessage(const LinkMessage& message,
                                          base::ByteView friendKey) const {
    return sealToFriendKey(friendKey, message.bytes());
}

}  // namespace tambrel::sharing
