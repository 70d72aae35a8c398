/*
 * Exercises capabilities from minting to checking, on keys derived from fixed seeds so that
 * signatures come from real key pairs. A fixture supplies an owned and a communal namespace and
 * three users; mintCapability makes a root from them, and delegate extends it with the signature
 * of whoever holds it at that point. The result goes through encode and readCapability before
 * is_valid and grants_entry judge it. The tests pin down which stage refuses what: create checks
 * lengths, encode and delegate check that areas nest, and signatures, blocked keys and namespace
 * kind come to light only in is_valid.
 */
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
using testing::id_of;
using testing::path_of;

// An Ed25519 key made from a seed; `owned` picks a seed whose public key marks an owned (odd
// last byte) or communal (even) namespace.
struct Key {
    base::Bytes seed;
    Id32 publicKey{};

    // The lambda holds its own copy of the seed, so the signer stays usable after the Key it came
    // from is gone. signEntries takes a list of messages; a list of one goes in and its single
    // signature comes out.
    MessageSigner signer() const {
        return [seed = seed](base::ByteView message) -> base::Result<Signature64> {
            auto signatures = signEntries(seed, {base::Bytes(message.begin(), message.end())});
            if (!signatures) return std::move(signatures).error();
            return signatures->front();
        };
    }
};

// Tries seeds that differ only in byte 0 until the parity of the public key's last byte matches;
// without `owned` the first seed is taken. key_from(0x30) thus has the seed 00 30 30 … 30. The
// other 31 bytes hold the tag, so different tags cannot produce the same seed.
Key key_from(uint8_t tag, std::optional<bool> owned = std::nullopt) {
    for (int i = 0;; ++i) {
        Key key;
        key.seed = base::Bytes(32, tag);
        key.seed[0] = static_cast<uint8_t>(i);
        key.publicKey = testing::public_key_for_seed(key.seed);
        if (!owned || ((key.publicKey[31] & 1) != 0) == *owned) return key;
    }
}

// Stands for a signer that cannot sign; its text is compared later to show that the error reaches
// the caller unchanged.
MessageSigner failing_signer() {
    return [](base::ByteView) -> base::Result<Signature64> {
        return base::Error::unavailable("session locked for namespace x");
    };
}

// An empty prefix leaves the path range at the default of WillowArea instead of setting a prefix
// range of no components.
WillowArea subspace_area(const Id32& id, WillowPath prefix = WillowPath(),
                         EntryTimeRange time = EntryTimeRangeOpen{}) {
    WillowArea area;
    area.subspace = SubspaceRangeExact{id};
    if (!prefix.empty()) area.path = PathRangePrefix{std::move(prefix)};
    area.time = time;
    return area;
}

// GoogleTest builds a new fixture for each test, and the seeds are fixed, so every test starts
// from the same keys.
class McCapabilityTest : public ::testing::Test {
protected:
    // The parity asked for here decides which kind of root mintCapability makes: odd gives an
    // owned one, even a communal one.
    Key ns = key_from(0x10, true);
    Key communalNs = key_from(0x20, false);
    Key user = key_from(0x30);
    Key friendKey = key_from(0x40);
    Key third = key_from(0x50);

    WillowAddress owned_address() const { return WillowAddress{ns.publicKey, user.publicKey}; }
    WillowAddress communal_address() const {
        return WillowAddress{communalNs.publicKey, user.publicKey};
    }
};

TEST_F(McCapabilityTest, MintedCapabilitiesEncodeAsTheRootLayout) {
    auto ownedWrite = mintCapability(owned_address(), McAccessMode::Write, ns.signer());
    ASSERT_OK(ownedWrite);
    auto encoded = ownedWrite->encode();
    ASSERT_OK(encoded);
    // 1 header byte + 32 namespace + 32 user key + 64 signature = 129.
    ASSERT_EQ(encoded->size(), 129u);
    EXPECT_EQ(base::to_hex(*encoded), base::to_hex(concat({hex("c0"), ns.publicKey, user.publicKey,
                                                           *ownedWrite->initialAuthorization()})));

    // A communal root needs no signature from the namespace key, so this signer records whether it
    // was called at all.
    bool called = false;
    MessageSigner never = [&](base::ByteView) -> base::Result<Signature64> {
        called = true;
        return Signature64{};
    };
    auto communalRead = mintCapability(communal_address(), McAccessMode::Read, never);
    ASSERT_OK(communalRead);
    EXPECT_FALSE(called);
    // Without an authorisation the root is just 1 + 32 + 32 = 65 bytes.
    EXPECT_EQ(base::to_hex(communalRead->encode().value()),
              base::to_hex(concat({hex("00"), communalNs.publicKey, user.publicKey})));

    // The signed message is the mode byte followed by the 32-byte user key, 33 bytes in all, so a
    // signature for reading cannot serve for writing.
    EXPECT_EQ(minting_message(McAccessMode::Read, user.publicKey)[0], 0x02);
    EXPECT_EQ(minting_message(McAccessMode::Write, user.publicKey)[0], 0x03);
    EXPECT_EQ(minting_message(McAccessMode::Write, user.publicKey).size(), 33u);

    auto locked = mintCapability(owned_address(), McAccessMode::Read, failing_signer());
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
    // The area is not in the bytes: a communal root implies it from the user key.
    EXPECT_EQ(cap->grantedArea(), subspace_area(user.publicKey));
    EXPECT_EQ(cap->initialUserKey(), std::optional<Id32>(user.publicKey));
    EXPECT_EQ(cap->accessMode(), McAccessMode::Read);
    EXPECT_FALSE(cap->is_owned());
}

TEST_F(McCapabilityTest, NamespaceWriteAndTextForms) {
    // The one id serves as both namespace and receiver, and the encoding has no signature.
    McCapability cap = McCapability::namespaceWrite(id_of(0xAB));
    EXPECT_EQ(base::to_hex(cap.encode().value()),
              base::to_hex(concat({hex("40"), id_of(0xAB), id_of(0xAB)})));
    EXPECT_EQ(cap.toString(), "McCapability(ns=abababababababab\u2026 write recv=abababababababab\u2026)");

    auto minted = mintCapability(owned_address(), McAccessMode::Read, ns.signer()).value();
    // The expected JSON holds no signature, and an area without a path prefix shows no path
    // member.
    EXPECT_EQ(minted.toJson().dump(),
              "{\"grantedNamespace\":\"" + base::to_hex(ns.publicKey) +
                  "\",\"accessMode\":\"read\",\"grantedArea\":{\"subspaceRange\":{\"type\":"
                  "\"open\"},\"timeRange\":{\"type\":\"open\"}},\"receiver\":\"" +
                  base::to_hex(user.publicKey) + "\",\"delegations\":[]}");
}

TEST_F(McCapabilityTest, ConstructorChecks) {
    base::Bytes b31(31), b32(32), b63(63);
    struct Case {
        base::Result<McCapability> result;
        const char* error;
    };
    // Some rows break two lengths at once and so fix the order of the checks: the namespace is
    // reported before the receiver, and the authorisation before the user key.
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
    // Both arguments have a wrong length here; the delegatee is reported first.
    auto d1 = McDelegation::create(b31, {}, b63);
    ASSERT_FALSE(d1.ok());
    EXPECT_EQ(d1.error().text, "delegatee must be 32 bytes");
    auto d2 = McDelegation::create(b32, {}, b63);
    ASSERT_FALSE(d2.ok());
    EXPECT_EQ(d2.error().text, "signature must be 64 bytes");
}

TEST_F(McCapabilityTest, HandoverLayouts) {
    auto owned = mintCapability(owned_address(), McAccessMode::Read, ns.signer()).value();
    auto delegated = owned.delegate(WillowArea::full(), friendKey.publicKey, user.signer()).value();
    auto message = delegated.handover(0);
    ASSERT_OK(message);
    // The first handover of an owned root includes the initial authorisation, which ties the
    // delegation to that very root.
    EXPECT_EQ(
        base::to_hex(*message),
        base::to_hex(concat({hex("600000"), *owned.initialAuthorization(), friendKey.publicKey})));
    // The delegation is written as 60 00 00, the delegatee and the signature.
    base::Bytes encoded = delegated.encode().value();
    // 0x80 for an owned read root plus 1 for its single delegation.
    EXPECT_EQ(encoded[0], 0x81);
    // The owned root takes up the first 129 bytes, so the delegation starts there.
    EXPECT_EQ(base::to_hex(base::ByteView(encoded).subspan(129)),
              base::to_hex(concat(
                  {hex("600000"), friendKey.publicKey, delegated.delegations()[0].signature})));

    auto communal = mintCapability(communal_address(), McAccessMode::Read, ns.signer()).value();
    auto shared = communal
                      .delegate(subspace_area(user.publicKey, path_of({"pub"})),
                                friendKey.publicKey, user.signer())
                      .value();
    auto communalMessage = shared.handover(0).value();
    // A communal root has no authorisation to tie to, so the message carries the namespace key in
    // its place, at bytes 1 to 32.
    EXPECT_EQ(communalMessage[0], 0x00);
    EXPECT_EQ(base::to_hex(base::ByteView(communalMessage).subspan(1, 32)),
              base::to_hex(communalNs.publicKey));
    EXPECT_EQ(base::to_hex(base::ByteView(communalMessage).subspan(33)),
              base::to_hex(concat({hex("60 00 31 707562"), friendKey.publicKey})));

    auto chained = shared
                       .delegate(subspace_area(user.publicKey, path_of({"pub", "x"})),
                                 third.publicKey, friendKey.signer())
                       .value();
    // Later handovers include the previous delegation's signature. The path is written relative to
    // the previous area: "pub" is shared, so only "x" (0x78) appears.
    EXPECT_EQ(base::to_hex(chained.handover(1).value()),
              base::to_hex(concat(
                  {hex("60 00 11 78"), shared.delegations()[0].signature, third.publicKey})));

    // delegate returned a new capability and left `owned` with no delegations, so even index 0 is
    // out of range.
    auto none = owned.handover(0);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text, "delegationIndex: Value not in range");
}

TEST_F(McCapabilityTest, EncodeRefusesADelegationOutsideItsPredecessor) {
    auto communal = mintCapability(communal_address(), McAccessMode::Write, ns.signer()).value();
    // The communal root is the user's subspace; a full-area delegation lies outside it.
    auto widened = McCapability::create(
        communal.grantedNamespace(), McAccessMode::Write, WillowArea::full(), friendKey.publicKey,
        {McDelegation{friendKey.publicKey, WillowArea::full(), Signature64{}}}, std::nullopt,
        base::ByteView(user.publicKey));
    // create does not compare the areas, which is why a badly nested chain can be built here at
    // all.
    ASSERT_OK(widened);
    auto encoded = widened->encode();
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().text, "area cannot be encoded relative to a non-including area");
    EXPECT_FALSE(widened->is_valid());
}

// Minted, delegated, encoded, decoded and checked, as a server checks what a client presents.
TEST_F(McCapabilityTest, MintDelegateAndCheck) {
    const int64_t now = 1'700'000'000'000'000;
    auto root = mintCapability(owned_address(), McAccessMode::Read, ns.signer()).value();
    // The end of the time range is exclusive: an entry at now + 1000 is refused below, while one
    // at `now` passes.
    auto granted = root.delegate(subspace_area(user.publicKey, path_of({"pub"}),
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
    EXPECT_TRUE(presented->is_valid());
    EXPECT_EQ(presented->receiver(), friendKey.publicKey);
    EXPECT_TRUE(presented->grants_entry(user.publicKey, path_of({"pub", "row"}), now));

    // Wrong receiver: the holder is the friend, not the root user or anyone else.
    EXPECT_NE(presented->receiver(), user.publicKey);
    // Signed by a key other than the previous holder's: invalid.
    auto forged = root.delegate(subspace_area(user.publicKey), friendKey.publicKey, third.signer());
    // delegate does not compare the signature with the holder's key, so the wrong signer shows
    // only in is_valid.
    ASSERT_OK(forged);
    EXPECT_FALSE(forged->is_valid());

    // Expired area: an entry after the granted time range, or outside its path or subspace.
    EXPECT_FALSE(presented->grants_entry(user.publicKey, path_of({"pub", "row"}), now + 1000));
    EXPECT_FALSE(presented->grants_entry(user.publicKey, path_of({"priv"}), now));
    EXPECT_FALSE(presented->grants_entry(third.publicKey, path_of({"pub"}), now));
    // A further delegation cannot stretch the time range past its predecessor's.
    auto stretched =
        presented->delegate(subspace_area(user.publicKey, path_of({"pub"}),
                                          EntryTimeRangeBounded{now - 1000, now + 5000}),
                            third.publicKey, friendKey.signer());
    EXPECT_FALSE(stretched.ok());  // not even encodable relative to its predecessor
    // [now, now + 10) lies inside the predecessor's [now - 1000, now + 1000), so this one can be
    // encoded.
    auto narrowed = presented->delegate(
        subspace_area(user.publicKey, path_of({"pub"}), EntryTimeRangeBounded{now, now + 10}),
        third.publicKey, friendKey.signer());
    ASSERT_OK(narrowed);
    EXPECT_TRUE(narrowed->is_valid());

    // Tampered signatures: the delegation's, or the initial authorisation.
    for (size_t offset : {bytes.size() - 1, size_t{65 + 10}}) {
        // The initial authorisation starts at 1 + 32 + 32 = 65, so offset 75 falls inside it; the
        // last byte belongs to the delegation's signature. Neither flip disturbs the layout, so
        // decoding still succeeds.
        base::Bytes tampered = bytes;
        tampered[offset] ^= 0x01;
        auto cap = decode(tampered);
        ASSERT_OK(cap);
        EXPECT_FALSE(cap->is_valid()) << offset;
    }
    // A signature whose S is pushed past the group order (S + ℓ) is refused before any curve
    // arithmetic.
    {
        base::Bytes tampered = bytes;
        static const base::Bytes order =
            hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
        // S is the second half of an Ed25519 signature, stored little-endian, so the addition runs
        // from the lowest byte up. S is below ℓ, and 2ℓ fits in 32 bytes, so no carry is left at
        // the end.
        unsigned carry = 0;
        for (size_t i = 0; i < 32; ++i) {
            size_t at = tampered.size() - 32 + i;
            unsigned sum = tampered[at] + order[i] + carry;
            tampered[at] = static_cast<uint8_t>(sum);
            carry = sum >> 8;
        }
        // Adding ℓ leaves the product of S and the base point unchanged, so only a range check on
        // S can tell this signature from the original.
        EXPECT_FALSE(decode(tampered)->is_valid());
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
    EXPECT_FALSE(cap->is_valid());

    // A chain that hands the right to the blocked identity key cannot be continued by it.
    Id32 identity{};
    identity[0] = 0x01;
    auto root = mintCapability(communal_address(), McAccessMode::Read, ns.signer()).value();
    auto toIdentity = root.delegate(subspace_area(user.publicKey), identity, user.signer()).value();
    // Handing over to the blocked key is still valid: the user signed it, and the blocked key has
    // signed nothing yet.
    EXPECT_TRUE(toIdentity.is_valid());
    // No seed is at hand for the identity key, so the signer returns a fixed zero signature.
    auto fromIdentity = toIdentity.delegate(
        subspace_area(user.publicKey), friendKey.publicKey,
        [](base::ByteView) -> base::Result<Signature64> { return Signature64{}; });
    ASSERT_OK(fromIdentity);
    EXPECT_FALSE(fromIdentity->is_valid());

    // An owned capability over a communal namespace, and a communal one over an owned namespace.
    Key fakeNs = communalNs;
    auto ownedOverCommunal =
        mintCapability(WillowAddress{communalNs.publicKey, user.publicKey}, McAccessMode::Read,
                       fakeNs.signer())
            .value();
    EXPECT_FALSE(ownedOverCommunal.is_owned());  // communal addresses mint communal roots
    // The signature is genuine and covers the right message, which leaves the even namespace id as
    // the reason for refusal.
    auto forcedOwned = McCapability::create(
        communalNs.publicKey, McAccessMode::Read, WillowArea::full(), user.publicKey, {},
        base::ByteView(
            fakeNs.signer()(minting_message(McAccessMode::Read, user.publicKey)).value()));
    EXPECT_FALSE(forcedOwned->is_valid());
    // Passing no initial authorisation makes this the communal form, here over an odd id.
    auto communalOverOwned = McCapability::create(ns.publicKey, McAccessMode::Write,
                                                  WillowArea::full(), user.publicKey);
    EXPECT_FALSE(communalOverOwned->is_valid());
    // Counterparts with matching kinds, showing that the refusals above do not come from the keys
    // themselves.
    EXPECT_TRUE(mintCapability(owned_address(), McAccessMode::Write, ns.signer())->is_valid());
    EXPECT_TRUE(root.is_valid());
}

TEST_F(McCapabilityTest, GrantsWithoutDelegations) {
    auto owned = mintCapability(owned_address(), McAccessMode::Write, ns.signer()).value();
    auto communal = mintCapability(communal_address(), McAccessMode::Write, ns.signer()).value();
    // An owned root covers the whole namespace: another user's subspace and a negative timestamp
    // are both granted.
    EXPECT_TRUE(owned.grants_entry(third.publicKey, path_of({"any"}), -5));
    EXPECT_TRUE(communal.grants_entry(user.publicKey, path_of({"any"}), 0));
    EXPECT_FALSE(communal.grants_entry(third.publicKey, path_of({"any"}), 0));
    // WillowPath::create accepts 4097 components, so grants_entry has to refuse the path itself,
    // even for a root without path limits.
    std::vector<std::string> tooMany(4097, "x");
    EXPECT_FALSE(owned.grants_entry(user.publicKey, WillowPath::create(tooMany).value(), 0));
}

TEST_F(McCapabilityTest, RandomChainsRoundTripAndTruncationsFail) {
    // The fixed seed makes a failing round repeatable by its index.
    testing::RandomWillow random(99);
    for (int i = 0; i < 40; ++i) {
        const bool owned = i % 2 == 0;
        WillowAddress address = owned ? owned_address() : communal_address();
        // Cycles of 2 and 3 together meet all four pairs of kind and mode within six rounds, for
        // example i = 0 owned write and i = 3 communal write.
        McAccessMode mode = i % 3 == 0 ? McAccessMode::Write : McAccessMode::Read;
        McCapability cap = mintCapability(address, mode, ns.signer()).value();
        // Tracks the current receiver, whose key must sign the next delegation. The user is among
        // the candidates too, so a key can turn up more than once in a chain.
        const Key* holder = &user;
        const Key* keys[] = {&friendKey, &third, &user};
        for (uint64_t d = 0, n = random.below(4); d < n; ++d) {
            // Each area is drawn inside the one before it, the first inside the root's; otherwise
            // delegate would fail and value() would have no result to give.
            AreaBounds area = random.area_inside(
                d == 0 ? cap.root_area() : AreaBounds::fromArea(cap.delegations().back().area));
            const Key* next = keys[random.below(3)];
            // The old holder signs, so `holder` may move on only after this call.
            cap = cap.delegate(area.toArea(), next->publicKey, holder->signer()).value();
            holder = next;
        }
        EXPECT_TRUE(cap.is_valid()) << i;
        base::Bytes bytes = cap.encode().value();
        ByteReader reader(bytes);
        auto decoded = readCapability(reader);
        ASSERT_OK(decoded);
        EXPECT_TRUE(reader.at_end());
        EXPECT_EQ(decoded->encode().value(), bytes);
        EXPECT_EQ(decoded->receiver(), cap.receiver());
        EXPECT_EQ(decoded->delegations(), cap.delegations());
        EXPECT_TRUE(decoded->is_valid());
        // Every proper prefix must fail, even one ending right after a complete root, because the
        // header already announces the delegations. The reader must be back at position 0, so that
        // a caller can retry once more bytes arrive.
        for (size_t n = 0; n < bytes.size(); ++n) {
            base::ByteView cut(bytes.data(), n);
            ByteReader r(cut);
            auto partial = readCapability(r);
            ASSERT_FALSE(partial.ok()) << n;
            EXPECT_EQ(kind_of(partial.error()), CodecErrorKind::State) << partial.error().text;
            EXPECT_EQ(r.position(), 0u);
        }
    }
}

}  // namespace
}  // namespace tambrel::willow
