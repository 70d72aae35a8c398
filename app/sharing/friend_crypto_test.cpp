/*
 * Runs real grants, handovers and sealed messages through the fixture's keystore and checks them
 * against keys, paths and signatures worked out separately in the tests. Most tests start from the
 * JSON form of a grant, decode a bucket's capability or keys from it, and compare them with what
 * the derivation functions give for the same address. Asynchronous calls go through `runTask`,
 * which hands back the result or lets the failure surface as an exception. The clock and keystore
 * belong to the fixture, so a test that advances the one or gates the other changes what its later
 * calls see.
 */
#include "sharing/friend_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sealed_box.h"
#include "crypto/testing/peer_crypto.h"
#include "keys/byte_text.h"
#include "sharing/friends_test_support.h"
#include "sync/owned_content_key.h"
#include "willow/byte_reader.h"
#include "willow/mc_capability.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

// Has the length of a 32-byte key in hex, as a link scope has, but is not the friend's hex. A link
// prefix that wrongly took the caller's scope would therefore show up as a mismatch.
const std::string kScope(64, 'c');

willow::McCapability capabilityOf(const Json& bucketGrant) {
    const base::Bytes bytes = *keys::base64Decode(bucketGrant.at("cap").get<std::string>());
    willow::ByteReader reader(bytes);
    return willow::readCapability(reader).value();
}

// Gives the keys in iteration order. The lists they are compared with are not alphabetical, so
// those checks hold only while the JSON type keeps insertion order.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

SecretBuffer keyOf(const Json& text) {
    const base::Bytes bytes = *keys::base64Decode(text.get<std::string>());
    return SecretBuffer(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

class FriendCryptoTest : public testing::FriendsServerTest {};

TEST_F(FriendCryptoTest, AGrantCarriesEachCategoryInOrderWithItsKeysAndCapability) {
    // The categories are written here as link, member, profile, while the grant must list profile,
    // member, link. The output order therefore cannot be the order of this list.
    const Json grant = grantFor(m_address,
                                {{PrivacyBucket::link, BucketAccess::read},
                                 {PrivacyBucket::member, BucketAccess::read},
                                 {PrivacyBucket::profile, BucketAccess::write}},
                                kScope);
    EXPECT_EQ(keysOf(grant),
              (std::vector<std::string>{"tambrelFriendGrant", "holder", "issuedAt", "buckets"}));
    EXPECT_EQ(grant.at("tambrelFriendGrant"), 1);
    EXPECT_EQ(grant.at("holder"), m_address.key());
    EXPECT_EQ(grant.at("issuedAt"), clock.nowMicros());
    std::vector<std::string> order;
    for (const Json& b : grant.at("buckets")) order.push_back(b.at("bucket"));
    EXPECT_EQ(order, (std::vector<std::string>{"profile", "member", "link"}));

    // One path key serves the whole address. The buckets differ only in the components run through
    // its chain, so it is derived once, outside the loop.
    const SecretBuffer pathKey = runTask(deriveBucketPathKey(*m_keystore, m_address));
    const std::string friendHex = base::to_hex(friendKey());
    for (const Json& entry : grant.at("buckets")) {
        const std::string name = entry.at("bucket");
        SCOPED_TRACE(name);
        EXPECT_EQ(keysOf(entry),
                  (std::vector<std::string>{"bucket", "access", "cap", "pathGrant", "contentKey"}));
        EXPECT_EQ(keysOf(entry.at("pathGrant")),
                  (std::vector<std::string>{"plaintext", "ciphertext", "subtreeKey"}));
        EXPECT_EQ(entry.at("access"), name == "profile" ? "write" : "read");
        const PrivacyBucket bucket = *privacyBucketNamed(name);
        const std::string scope = bucket == PrivacyBucket::link ? friendHex : kScope;
        // For the member bucket this is {"pub", "member", "ccc…"}, for link {"pub", "link",
        // friend's hex}.
        const std::vector<std::string> prefix{"pub", name, scope};

        // The prefix in both forms, and the subtree key the chain reaches after it.
        Json plaintext = Json::array();
        for (const std::string& c : prefix) {
            plaintext.push_back(keys::base64Encode(base::Bytes(c.begin(), c.end())));
        }
        EXPECT_EQ(entry.at("pathGrant").at("plaintext"), plaintext);
        const willow::WillowPath encrypted = sync::encryptPathComponentsInApp(prefix, pathKey);
        std::vector<std::string> ciphertext;
        for (const Json& c : entry.at("pathGrant").at("ciphertext")) {
            // The grant writes standard base64, while path components are base64url text with
            // padding. The bytes are decoded and encoded again because the same bytes can differ
            // as text: "+" and "/" in one are "-" and "_" in the other.
            ciphertext.push_back(
                keys::base64UrlPaddedEncode(*keys::base64Decode(c.get<std::string>())));
        }
        EXPECT_EQ(ciphertext, encrypted.components());
        EXPECT_EQ(base::to_hex(keyOf(entry.at("pathGrant").at("subtreeKey")).view()),
                  base::to_hex(subtreePathKeyInApp(prefix, pathKey).view()));

        // The content key of the category (link's without the scope).
        const SecretBuffer content =
            runTask(deriveBucketContentKey(*m_keystore, m_address, bucket, kScope));
        EXPECT_EQ(entry.at("contentKey"), keys::base64Encode(content.view()));

        // A valid read capability for the friend, below the encrypted prefix only.
        const willow::McCapability cap = capabilityOf(entry);
        EXPECT_TRUE(cap.is_valid());
        // Holds for the profile bucket too, whose access is "write": that label does not turn the
        // capability into a write capability.
        EXPECT_EQ(cap.accessMode(), willow::McAccessMode::Read);
        EXPECT_EQ(cap.receiver(), m_friend.subspaceId);
        EXPECT_TRUE(cap.is_owned());
        ASSERT_EQ(cap.delegations().size(), 1u);
        const willow::WillowPath rowPath =
            willow::WillowPath::create(rowPathOf(entry, "r")).value();
        EXPECT_TRUE(cap.grants_entry(m_address.subspaceId, rowPath, 1));
        willow::Id32 other = m_address.subspaceId;
        // Flipping one bit gives an id that differs from the owner's as little as possible, which
        // shows that the granted area is tied to the exact subspace.
        other[0] ^= 1;
        EXPECT_FALSE(cap.grants_entry(other, rowPath, 1));
        // A path of one component cannot lie below a prefix of three, so the capability must not
        // reach up to it.
        EXPECT_FALSE(
            cap.grants_entry(m_address.subspaceId, willow::WillowPath::create({"pub"}).value(), 1));
    }
}

TEST_F(FriendCryptoTest, GrantsAreStableForOneAudienceAndUnscopedWithoutOne) {
    const OutboundAccess access{{PrivacyBucket::front, BucketAccess::read}};
    const Json first = grantFor(m_address, access, kScope);
    clock.advance(5);
    const Json second = grantFor(m_address, access, kScope);
    // Advancing the clock must show in the issue time but leave the path grant and content key
    // alone, so a friend's earlier keys still match after a regrant.
    EXPECT_NE(first.at("issuedAt"), second.at("issuedAt"));
    const Json a = bucketGrantOf(first, "front"), b = bucketGrantOf(second, "front");
    EXPECT_EQ(a.at("pathGrant"), b.at("pathGrant"));
    EXPECT_EQ(a.at("contentKey"), b.at("contentKey"));
    EXPECT_EQ(first.at("buckets").size(), 1u);  // no link unless asked for

    const Json unscoped = bucketGrantOf(grantFor(m_address, access, std::nullopt), "front");
    // Two strings in braces build a JSON array, since the elements are not themselves pairs. The
    // outer parentheses keep the commas from splitting the macro's arguments.
    EXPECT_EQ(unscoped.at("pathGrant").at("plaintext"),
              (Json{keys::base64Encode(base::Bytes{'p', 'u', 'b'}),
                    keys::base64Encode(base::Bytes{'f', 'r', 'o', 'n', 't'})}));
    const SecretBuffer content =
        runTask(deriveBucketContentKey(*m_keystore, m_address, PrivacyBucket::front, std::nullopt));
    EXPECT_EQ(unscoped.at("contentKey"), keys::base64Encode(content.view()));
    // The scope goes into the content key as well as the path, so the unscoped key must differ
    // from the scoped one.
    EXPECT_NE(unscoped.at("contentKey"), a.at("contentKey"));
}

TEST_F(FriendCryptoTest, HandoverBytesFollowTheNamespaceKind) {
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned" : "communal");
        const willow::WillowAddress system = owned ? m_address : mintCommunalAddress();
        const Json entry = bucketGrantOf(
            grantFor(system, {{PrivacyBucket::space, BucketAccess::read}}, kScope), "space");
        const willow::McCapability cap = capabilityOf(entry);
        EXPECT_TRUE(cap.is_valid());
        EXPECT_EQ(cap.is_owned(), owned);
        const base::Bytes handover = capabilityHandover(cap);
        // Both end with the delegatee.
        ASSERT_GT(handover.size(), 97u);
        EXPECT_EQ(base::Bytes(handover.end() - 32, handover.end()), friendKey());
        if (owned) {
            // ... after the 64-byte initial authorisation, which signs 0x02 and the subspace.
            const willow::Signature64& auth = *cap.initialAuthorization();
            // The tail is 64 bytes of authorisation followed by 32 bytes of friend key, so the
            // authorisation runs from 96 to 32 bytes before the end. The size assertion above
            // keeps these slices in range.
            EXPECT_EQ(base::Bytes(handover.end() - 96, handover.end() - 32),
                      base::Bytes(auth.begin(), auth.end()));
            EXPECT_TRUE(crypto::ed25519_verify(
                system.namespaceId,
                willow::minting_message(willow::McAccessMode::Read, system.subspaceId), auth));
        } else {
            // A communal handover starts with a single 0 byte, so the 32-byte namespace id
            // occupies positions 1 to 32.
            EXPECT_EQ(handover[0], 0);
            EXPECT_EQ(base::Bytes(handover.begin() + 1, handover.begin() + 33),
                      base::Bytes(system.namespaceId.begin(), system.namespaceId.end()));
        }
        // The first delegation is signed with the subspace key over exactly these bytes. Any
        // change to the handover layout makes this verification fail, for both kinds of namespace.
        EXPECT_TRUE(
            crypto::ed25519_verify(system.subspaceId, handover, cap.delegations()[0].signature));
    }

    const willow::McCapability root = willow::McCapability::namespaceWrite(m_address.namespaceId);
    // Catching by hand allows the message text to be compared, which `EXPECT_THROW` does not do.
    try {
        (void)capabilityHandover(root);
        ADD_FAILURE() << "a capability without delegations has no handover";
    } catch (const ArgumentError& error) {
        EXPECT_STREQ(error.what(), "delegationIndex: Value not in range");
    }
}

TEST_F(FriendCryptoTest, AFriendKeyOfAnotherSizeOrALockedKeystoreFailsTheGrant) {
    FriendCrypto crypto(m_keystore, nullptr, &clock);
    const OutboundAccess access{{PrivacyBucket::front, BucketAccess::read}};
    try {
        (void)runTask(crypto.buildGrant(access, kScope, base::Bytes(31, 1), m_address));
        ADD_FAILURE() << "a short friend key was taken";
    } catch (const ArgumentError& error) {
        EXPECT_STREQ(error.what(), "delegatee must be 32 bytes");
    }
    // The gate is closed only after the size check, so the earlier failure cannot come from a
    // locked keystore. `crypto` shares the keystore pointer and thus meets the new gate although
    // it was built before.
    m_keystore->setGate([](const willow::WillowAddress&) -> QCoro::Task<bool> { co_return false; });
    EXPECT_THROW((void)runTask(crypto.buildGrant(access, kScope, friendKey(), m_address)),
                 graph::WillowKeystoreException);
}

TEST_F(FriendCryptoTest, TheSubtreeKeyIsThePathChainsNativelyAndInTheApplication) {
    const std::vector<uint8_t> rootBytes(32, 1);
    const SecretBuffer root{std::span<const uint8_t>(rootBytes)};
    std::string scope;
    // Thirty-two times "ab" gives 64 characters, the length of a friend key in hex.
    for (int i = 0; i < 32; ++i) scope += "ab";
    const std::vector<std::string> prefix{"pub", "front", scope};
    // The fixed root and prefix pin the application's chain to a known value. The native result is
    // compared with that chain below, so it is pinned to the same value.
    EXPECT_EQ(base::to_hex(subtreePathKeyInApp(prefix, root).view()),
              "c92221a404c83ac4b5a7591c3fafa3ad7d2c8d8676283602daba1e1437a1e554");
    sync::NativeClientCrypto native(m_native);
    // Must stop the test here: when the library is not ready, `subtreePathKey` falls back to the
    // application's chain, and the next comparison would only compare that chain with itself.
    ASSERT_TRUE(native.ready());
    EXPECT_EQ(base::to_hex(runTask(subtreePathKey(&native, prefix, root)).view()),
              base::to_hex(subtreePathKeyInApp(prefix, root).view()));
    const PathGrant nativeGrant = runTask(grantPathSubtree(&native, prefix, root));
    const PathGrant appGrant = runTask(grantPathSubtree(nullptr, prefix, root));
    EXPECT_EQ(nativeGrant.ciphertext, appGrant.ciphertext);
    EXPECT_EQ(base::to_hex(nativeGrant.subtreeKey.view()),
              base::to_hex(appGrant.subtreeKey.view()));
}

TEST_F(FriendCryptoTest, ALinkMessageOpensOnlyWithTheFriendsKey) {
    FriendCrypto crypto(m_keystore, nullptr, &clock);
    LinkMessage message;
    message.at = 42;
    message.bundle = runTask(crypto.buildGrant({{PrivacyBucket::link, BucketAccess::read}}, kScope,
                                               friendKey(), m_address));
    const std::string text = toJsonText(message.toJson());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this string. It fixes the key order and the compact form.
    EXPECT_EQ(
        text.rfind(R"({"tambrelLink":1,"kind":"regrant","at":42,"bundle":{"tambrelFriendGrant":1,)",
                   0),
        0u);
    const base::Bytes sealed = crypto.sealLinkMessage(message, friendKey());
    // The box adds a constant number of bytes, so this also shows that the compact JSON is sealed
    // without padding or wrapping.
    EXPECT_EQ(sealed.size(), text.size() + crypto::kSealedBoxOverhead);
    EXPECT_EQ(toJsonText(openLinkMessage(keys::base64Encode(sealed))), text);

    // Another key does not open it; a key with no X25519 form is refused.
    const auto stranger = crypto::Ed25519KeyPair::generate().value();
    EXPECT_FALSE(crypto::open_with_ed25519_seed(stranger.seed(), sealed).ok());
    EXPECT_THROW((void)sealToFriendKey(base::Bytes(32, 0), message.bytes()), ArgumentError);
    EXPECT_THROW((void)sealToFriendKey(base::Bytes(31, 1), message.bytes()), ArgumentError);
}

}  // namespace
}  // namespace tambrel::sharing
