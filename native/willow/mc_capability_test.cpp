#include "willow/mc_capability.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"
#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/entry_signing.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::concat;
using testing::hex;
using testing::idOf;
using testing::pathOf;

// An Ed25519 key made from a seed; `owned` picks a seed whose public key marks an owned (odd
// last byte) or communal (even) namespace.
struct Key {
    base::Bytes seed;
    Id32 publicKey{};

    MessageSigner signer() const {
        return [seed = seed](base::ByteView message) -> base::Result<Signature64> {
            auto signatures = signEntries(seed, {base::Bytes(message.begin(), message.end())});
            if (!signatures) return std::move(signatures).error();
            return signatures->front();
        };
    }
};

Key keyFrom(uint8_t tag, std::optional<bool> owned = std::nullopt) {
    for (int i = 0;; ++i) {
        Key key;
        key.seed = base::Bytes(32, tag);
        key.seed[0] = static_cast<uint8_t>(i);
        key.publicKey = publicKeyForSeed(key.seed).value();
        if (!owned || ((key.publicKey[31] & 1) != 0) == *owned) return key;
    }
}

MessageSigner failingSigner() {
    return [](base::ByteView) -> base::Result<Signature64> {
        return base::Error::unavailable("session locked for namespace x");
    };
}

WillowArea subspaceArea(const Id32& id, WillowPath prefix = WillowPath(),
                        EntryTimeRange time = EntryTimeRangeOpen{}) {
    WillowArea area;
    area.subspace = SubspaceRangeExact{id};
    if (!prefix.empty()) area.path = PathRangePrefix{std::move(prefix)};
    area.time = time;
    return area;
}

class McCapabilityTest : public ::testing::Test {
protected:
    Key ns = keyFrom(0x10, true);
    Key communalNs = keyFrom(0x20, false);
    Key user = keyFrom(0x30);
    Key friendKey = keyFrom(0x40);
    Key third = keyFrom(0x50);

    WillowAddress ownedAddress() const { return WillowAddress{ns.publicKey, user.publicKey}; }
    WillowAddress communalAddress() const {
        return WillowAddress{communalNs.publicKey, user.publicKey};
    }
};

TEST_F(McCapabilityTest, MintedCapabilitiesEncodeAsTheRootLayout) {
    auto ownedWrite = mintCapability(ownedAddress(), McAccessMode::Write, ns.signer());
    ASSERT_OK(ownedWrite);
    auto encoded = ownedWrite->encode();
    ASSERT_OK(encoded);
    ASSERT_EQ(encoded->size(), 129u);
    EXPECT_EQ(base::toHex(*encoded),
              base::toHex(concat({hex("c0"), ns.publicKey, user.publicKey,
                                  *ownedWrite->initialAuthorization()})));

    bool called = false;
    MessageSigner never = [&](base::ByteView) -> base::Result<Signature64> {
        called = true;
        return Signature64{};
    };
    auto communalRead = mintCapability(communalAddress(), McAccessMode::Read, never);
    ASSERT_OK(communalRead);
    EXPECT_FALSE(called);
    EXPECT_EQ(base::toHex(communalRead->encode().value()),
              base::toHex(concat({hex("00"), communalNs.publicKey, user.publicKey})));

    EXPECT_EQ(mintingMessage(McAccessMode::Read, user.publicKey)[0], 0x02);
    EXPECT_EQ(mintingMessage(McAccessMode::Write, user.publicKey)[0], 0x03);
    EXPECT_EQ(mintingMessage(McAccessMode::Write, user.publicKey).size(), 33u);

    auto locked = mintCapability(ownedAddress(), McAccessMode::Read, failingSigner());
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().text, "session locked for namespace x");
}

TEST_F(McCapabilityTest, DecodingACommunalRootGivesTheUserSubspace) {
    base::Bytes bytes = concat({hex("00"), communalNs.publicKey, user.publicKey, hex("ffff")});
    ByteReader reader(bytes);
    auto cap = readCapability(reader);
    ASSERT_OK(cap);
    EXPECT_EQ(reader.remaining(), 2u);  // bytes after the capability are left
    EXPECT_EQ(cap->receiver(), user.publicKey);
    EXPECT_EQ(cap->grantedArea(), subspaceArea(user.publicKey));
    EXPECT_EQ(cap->initialUserKey(), std::optional<Id32>(user.publicKey));
    EXPECT_EQ(cap->accessMode(), McAccessMode::Read);
    EXPECT_FALSE(cap->isOwned());
}

TEST_F(McCapabilityTest, NamespaceWriteAndTextForms) {
    McCapability cap = McCapability::namespaceWrite(idOf(0xAB));
    EXPECT_EQ(base::toHex(cap.encode().value()),
              base::toHex(concat({hex("40"), idOf(0xAB), idOf(0xAB)})));
    EXPECT_EQ(cap.toString(), "McCapability(ns=abababababababab\u2026 write recv=abababababababab\u2026)");

    auto minted = mintCapability(ownedAddress(), McAccessMode::Read, ns.signer()).value();
    EXPECT_EQ(minted.toJson().dump(),
              "{\"grantedNamespace\":\"" + base::toHex(ns.publicKey) +
                  "\",\"accessMode\":\"read\",\"grantedArea\":{\"subspaceRange\":{\"type\":"
                  "\"open\"},\"timeRange\":{\"type\":\"open\"}},\"receiver\":\"" +
                  base::toHex(user.publicKey) + "\",\"delegations\":[]}");
}

TEST_F(McCapabilityTest, ConstructorChecks) {
    base::Bytes b31(31), b32(32), b63(63);
    struct Case {
        base::Result<McCapability> result;
        const char* error;
    };
    Case cases[] = {
        {McCapability::create(b31, McAccessMode::Read, {}, b31), "grantedNamespace must be 32 bytes"},
        {McCapability::create(b32, McAccessMode::Read, {}, b31), "receiver must be 32 bytes"},
        {McCapability::create(b32, McAccessMode::Read, {}, b32, {}, base::ByteView(b63),
                              base::ByteView(b31)),
         "initialAuthorization must be 64 bytes"},
        {McCapability::create(b32, McAccessMode::Read, {}, b32, {}, std::nullopt,
                              base::ByteView(b31)),
         "initialUserKey must be 32 bytes"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result.ok()) << c.error;
        EXPECT_EQ(c.result.error().text, c.error);
    }
    auto d1 = McDelegation::create(b31, {}, b63);
    ASSERT_FALSE(d1.ok());
    EXPECT_EQ(d1.error().text, "delegatee must be 32 bytes");
    auto d2 = McDelegation::create(b32, {}, b63);
    ASSERT_FALSE(d2.ok());
    EXPECT_EQ(d2.error().text, "signature must be 64 bytes");
}

TEST_F(McCapabilityTest, HandoverLayouts) {
    auto owned = mintCapability(ownedAddress(), McAccessMode::Read, ns.signer()).value();
    auto delegated = owned.delegate(WillowArea::full(), friendKey.publicKey, user.signer()).value();
    auto message = delegated.handover(0);
    ASSERT_OK(message);
    EXPECT_EQ(base::toHex(*message), base::toHex(concat({hex("600000"),
                                                        *owned.initialAuthorization(),
                                                        friendKey.publicKey})));
    // The delegation is written as 60 00 00, the delegatee and the signature.
    base::Bytes encoded = delegated.encode().value();
    EXPECT_EQ(encoded[0], 0x81);
    EXPECT_EQ(base::toHex(base::ByteView(encoded).subspan(129)),
              base::toHex(concat({hex("600000"), friendKey.publicKey,
                                  delegated.delegations()[0].signature})));

    auto communal = mintCapability(communalAddress(), McAccessMode::Read, ns.signer()).value();
    auto shared = communal.delegate(subspaceArea(user.publicKey, pathOf({"pub"})),
                                    friendKey.publicKey, user.signer())
                      .value();
    auto communalMessage = shared.handover(0).value();
    EXPECT_EQ(communalMessage[0], 0x00);
    EXPECT_EQ(base::toHex(base::ByteView(communalMessage).subspan(1, 32)),
              base::toHex(communalNs.publicKey));
    EXPECT_EQ(base::toHex(base::ByteView(communalMessage).subspan(33)),
              base::toHex(concat({hex("60 00 31 707562"), friendKey.publicKey})));

    auto chained = shared.delegate(subspaceArea(user.publicKey, pathOf({"pub", "x"})),
                                   third.publicKey, friendKey.signer())
                       .value();
    EXPECT_EQ(base::toHex(chained.handover(1).value()),
              base::toHex(concat({hex("60 00 11 78"), shared.delegations()[0].signature,
                                  third.publicKey})));

    auto none = owned.handover(0);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text, "delegationIndex: Value not in range");
}

TEST_F(McCapabilityTest, EncodeRefusesADelegationOutsideItsPredecessor) {
    auto communal = mintCapability(communalAddress(), McAccessMode::Write, ns.signer()).value();
    // The communal root is the user's subspace; a full-area delegation lies outside it.
    auto widened = McCapability::create(
        communal.grantedNamespace(), McAccessMode::Write, WillowArea::full(), friendKey.publicKey,
        {McDelegation{friendKey.publicKey, WillowArea::full(), Signature64{}}}, std::nullopt,
        base::ByteView(user.publicKey));
    ASSERT_OK(widened);
    auto encoded = widened->encode();
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().text, "area cannot be encoded relative to a non-including area");
    EXPECT_FALSE(widened->isValid());
}

// Minted, delegated, encoded, decoded and checked, as a server checks what a client presents.
TEST_F(McCapabilityTest, MintDelegateAndCheck) {
    const int64_t now = 1'700'000'000'000'000;
    auto root = mintCapability(ownedAddress(), McAccessMode::Read, ns.signer()).value();
    auto granted = root.delegate(subspaceArea(user.publicKey, pathOf({"pub"}),
                                              EntryTimeRangeBounded{now - 1000, now + 1000}),
                                 friendKey.publicKey, user.signer())
                       .value();
    base::Bytes bytes = granted.encode().value();

    auto decode = [](const base::Bytes& b) {
        ByteReader reader(b);
        return readCapability(reader);
    };
    auto presented = decode(bytes);
    ASSERT_OK(presented);
    EXPECT_EQ(presented->encode().value(), bytes);

    // Valid, for the friend, inside the granted area.
    EXPECT_TRUE(presented->isValid());
    EXPECT_EQ(presented->receiver(), friendKey.publicKey);
    EXPECT_TRUE(presented->grantsEntry(user.publicKey, pathOf({"pub", "row"}), now));

    // Wrong receiver: the holder is the friend, not the root user or anyone else.
    EXPECT_NE(presented->receiver(), user.publicKey);
    // Signed by a key other than the previous holder's: invalid.
    auto forged = root.delegate(subspaceArea(user.publicKey), friendKey.publicKey, third.signer());
    ASSERT_OK(forged);
    EXPECT_FALSE(forged->isValid());

    // Expired area: an entry after the granted time range, or outside its path or subspace.
    EXPECT_FALSE(presented->grantsEntry(user.publicKey, pathOf({"pub", "row"}), now + 1000));
    EXPECT_FALSE(presented->grantsEntry(user.publicKey, pathOf({"priv"}), now));
    EXPECT_FALSE(presented->grantsEntry(third.publicKey, pathOf({"pub"}), now));
    // A further delegation cannot stretch the time range past its predecessor's.
    auto stretched = presented->delegate(
        subspaceArea(user.publicKey, pathOf({"pub"}), EntryTimeRangeBounded{now - 1000, now + 5000}),
        third.publicKey, friendKey.signer());
    EXPECT_FALSE(stretched.ok());  // not even encodable relative to its predecessor
    auto narrowed = presented->delegate(
        subspaceArea(user.publicKey, pathOf({"pub"}), EntryTimeRangeBounded{now, now + 10}),
        third.publicKey, friendKey.signer());
    ASSERT_OK(narrowed);
    EXPECT_TRUE(narrowed->isValid());

    // Tampered signatures: the delegation's, or the initial authorisation.
    for (size_t offset : {bytes.size() - 1, size_t{65 + 10}}) {
        base::Bytes tampered = bytes;
        tampered[offset] ^= 0x01;
        auto cap = decode(tampered);
        ASSERT_OK(cap);
        EXPECT_FALSE(cap->isValid()) << offset;
    }
    // A signature whose S is pushed past the group order (S + ℓ) is refused before any curve
    // arithmetic.
    {
        base::Bytes tampered = bytes;
        static const base::Bytes order =
            hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
        unsigned carry = 0;
        for (size_t i = 0; i < 32; ++i) {
            size_t at = tampered.size() - 32 + i;
            unsigned sum = tampered[at] + order[i] + carry;
            tampered[at] = static_cast<uint8_t>(sum);
            carry = sum >> 8;
        }
        EXPECT_FALSE(decode(tampered)->isValid());
    }
}

TEST_F(McCapabilityTest, BlockedKeysAndKindMismatchAreInvalid) {
    // An owned namespace id that is a blocked small-order encoding (its last byte is odd).
    Id32 blockedNs{};
    base::Bytes blocked =
        hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    std::copy(blocked.begin(), blocked.end(), blockedNs.begin());
    auto cap = McCapability::create(blockedNs, McAccessMode::Read, WillowArea::full(),
                                    user.publicKey, {}, base::ByteView(Signature64{}));
    ASSERT_OK(cap);
    EXPECT_FALSE(cap->isValid());

    // A chain that hands the right to the blocked identity key cannot be continued by it.
    Id32 identity{};
    identity[0] = 0x01;
    auto root = mintCapability(communalAddress(), McAccessMode::Read, ns.signer()).value();
    auto toIdentity = root.delegate(subspaceArea(user.publicKey), identity, user.signer()).value();
    EXPECT_TRUE(toIdentity.isValid());
    auto fromIdentity = toIdentity.delegate(
        subspaceArea(user.publicKey), friendKey.publicKey,
        [](base::ByteView) -> base::Result<Signature64> { return Signature64{}; });
    ASSERT_OK(fromIdentity);
    EXPECT_FALSE(fromIdentity->isValid());

    // An owned capability over a communal namespace, and a communal one over an owned namespace.
    Key fakeNs = communalNs;
    auto ownedOverCommunal =
        mintCapability(WillowAddress{communalNs.publicKey, user.publicKey}, McAccessMode::Read,
                       fakeNs.signer())
            .value();
    EXPECT_FALSE(ownedOverCommunal.isOwned());  // communal addresses mint communal roots
    auto forcedOwned = McCapability::create(
        communalNs.publicKey, McAccessMode::Read, WillowArea::full(), user.publicKey, {},
        base::ByteView(fakeNs.signer()(mintingMessage(McAccessMode::Read, user.publicKey)).value()));
    EXPECT_FALSE(forcedOwned->isValid());
    auto communalOverOwned = McCapability::create(ns.publicKey, McAccessMode::Write,
                                                  WillowArea::full(), user.publicKey);
    EXPECT_FALSE(communalOverOwned->isValid());
    EXPECT_TRUE(mintCapability(ownedAddress(), McAccessMode::Write, ns.signer())->isValid());
    EXPECT_TRUE(root.isValid());
}

TEST_F(McCapabilityTest, GrantsWithoutDelegations) {
    auto owned = mintCapability(ownedAddress(), McAccessMode::Write, ns.signer()).value();
    auto communal = mintCapability(communalAddress(), McAccessMode::Write, ns.signer()).value();
    EXPECT_TRUE(owned.grantsEntry(third.publicKey, pathOf({"any"}), -5));
    EXPECT_TRUE(communal.grantsEntry(user.publicKey, pathOf({"any"}), 0));
    EXPECT_FALSE(communal.grantsEntry(third.publicKey, pathOf({"any"}), 0));
    std::vector<std::string> tooMany(4097, "x");
    EXPECT_FALSE(owned.grantsEntry(user.publicKey, WillowPath::create(tooMany).value(), 0));
}

TEST_F(McCapabilityTest, RandomChainsRoundTripAndTruncationsFail) {
    testing::RandomWillow random(99);
    for (int i = 0; i < 40; ++i) {
        const bool owned = i % 2 == 0;
        WillowAddress address = owned ? ownedAddress() : communalAddress();
        McAccessMode mode = i % 3 == 0 ? McAccessMode::Write : McAccessMode::Read;
        McCapability cap = mintCapability(address, mode, ns.signer()).value();
        const Key* holder = &user;
        const Key* keys[] = {&friendKey, &third, &user};
        for (uint64_t d = 0, n = random.below(4); d < n; ++d) {
            AreaBounds area = random.areaInside(
                d == 0 ? cap.rootArea() : AreaBounds::fromArea(cap.delegations().back().area));
            const Key* next = keys[random.below(3)];
            cap = cap.delegate(area.toArea(), next->publicKey, holder->signer()).value();
            holder = next;
        }
        EXPECT_TRUE(cap.isValid()) << i;
        base::Bytes bytes = cap.encode().value();
        ByteReader reader(bytes);
        auto decoded = readCapability(reader);
        ASSERT_OK(decoded);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(decoded->encode().value(), bytes);
        EXPECT_EQ(decoded->receiver(), cap.receiver());
        EXPECT_EQ(decoded->delegations(), cap.delegations());
        EXPECT_TRUE(decoded->isValid());
        for (size_t n = 0; n < bytes.size(); ++n) {
            base::ByteView cut(bytes.data(), n);
            ByteReader r(cut);
            auto partial = readCapability(r);
            ASSERT_FALSE(partial.ok()) << n;
            EXPECT_EQ(kindOf(partial.error()), CodecErrorKind::State) << partial.error().text;
            EXPECT_EQ(r.position(), 0u);
        }
    }
}

}  // namespace
}  // namespace tambrel::willow
