/*
 * Exercises the capability checks and grant functions on capabilities made from numbered test
 * systems and key pairs. The first tests send encoded bytes through the full checks, with and
 * without a memory of verified capabilities, and compare the exact error. The later ones call the
 * grant functions on capability objects directly, then take the communal encoding through a round
 * trip. Most expectations sit next to a case that differs in one respect, so a failure points to
 * the rule that changed.
 */
#include "wtp_server/cap_verify.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "wtp_server/session_test_util.h"

namespace tambrel::wtp_server {
namespace {

using testing::communal_system;
using testing::encode_capability;
using testing::key_pair;
using testing::owned_system;
using testing::signer_for;
using willow::McAccessMode;
using willow::testing::concat;
using willow::testing::id_of;
using willow::testing::path_of;

enum class Check { Read, Write };

// Reduces either check to its error, with nullopt for an accepted capability, so that tables can
// compare one value. The decoded capability is dropped.
std::optional<CapabilityCheckError> run(Check check, const base::Bytes& bytes,
                                        const willow::Id32& receiver, const willow::Id32& ns,
                                        VerifiedCapabilities* verified = nullptr) {
    auto result = check == Check::Read ? check_read_capability(bytes, receiver, ns, verified)
                                       : check_write_capability(bytes, receiver, ns, verified);
    if (result.ok()) return std::nullopt;
    return result.error();
}

// Changes one bit and keeps the length, so decoding can get as far as the validity check. at()
// throws for an index past the end, so a wrong offset fails the test instead of writing outside
// the buffer.
base::Bytes flipped(base::Bytes bytes, size_t index) {
    bytes.at(index) ^= 0x01;
    return bytes;
}

// The input must not be empty, since pop_back() on an empty vector is undefined.
base::Bytes without_last(base::Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

TEST(CapabilityCheckTest, Table) {
    // The owned system supplies most cases, the communal one also serves as the wrong namespace,
    // and the third key is used only as a receiver that does not match.
    const auto owned = owned_system(1);
    const auto communal = communal_system(2);
    const auto other = key_pair(9);
    // A communal capability that claims the owned namespace: its kind does not match the id.
    const base::Bytes wrongKind =
        encode_capability(willow::McCapability::create(owned.ns(), McAccessMode::Read,
                                                       willow::WillowArea::full(), owned.ss())
                              .value());
    struct Case {
        const char* name;
        Check check;
        base::Bytes bytes;
        willow::Id32 receiver;
        willow::Id32 ns;
        std::optional<CapabilityCheckError> expected;
    };
    // The tamper offsets follow the encoding: one leading byte, then the 32-byte namespace and
    // user keys. The user key therefore takes bytes 33 to 64 and the initial authorisation starts
    // at 65, which puts index 40 in the first and 70 in the second.
    const Case cases[] = {
        {"owned read", Check::Read, owned.read_cap(), owned.ss(), owned.ns(), std::nullopt},
        {"owned write", Check::Write, owned.write_cap(), owned.ss(), owned.ns(), std::nullopt},
        {"communal read", Check::Read, communal.read_cap(), communal.ss(), communal.ns(),
         std::nullopt},
        {"communal write", Check::Write, communal.write_cap(), communal.ss(), communal.ns(),
         std::nullopt},
        {"trailing bytes are ignored", Check::Read, concat({owned.read_cap(), base::Bytes{1, 2}}),
         owned.ss(), owned.ns(), std::nullopt},
        {"write capability for a read", Check::Read, owned.write_cap(), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"read capability for a write", Check::Write, owned.read_cap(), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"empty", Check::Read, {}, owned.ss(), owned.ns(), CapabilityCheckError::Invalid},
        {"cut short", Check::Read, without_last(owned.read_cap()), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"tampered initial authorisation", Check::Read, flipped(owned.read_cap(), 70), owned.ss(),
         owned.ns(), CapabilityCheckError::Invalid},
        {"tampered user key", Check::Read, flipped(owned.read_cap(), 40), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"kind does not match the namespace", Check::Read, wrongKind, owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"wrong receiver", Check::Read, owned.read_cap(), other.public_key(), owned.ns(),
         CapabilityCheckError::WrongReceiver},
        {"wrong namespace", Check::Write, owned.write_cap(), owned.ss(), communal.ns(),
         CapabilityCheckError::WrongNamespace},
        // Mode and validity come before the receiver: a write capability of someone else is
        // still Invalid for a read.
        {"write capability of another receiver", Check::Read, owned.write_cap(), other.public_key(),
         owned.ns(), CapabilityCheckError::Invalid},
    };
    // Without a memory each case gets the full check, which sets the answers the passes below must
    // reproduce.
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.check, c.bytes, c.receiver, c.ns), c.expected) << c.name;
    }
    // With a session's memory of verified capabilities every answer stays the same, the first
    // time and again; the second time each capability that proved valid is found there (its
    // signatures are not checked again), and no changed bytes are ever taken for it.
    VerifiedCapabilities verified;
    for (int pass = 0; pass < 2; ++pass) {
        const uint64_t hitsBefore = verified.hits();
        uint64_t valid = 0;
        for (const Case& c : cases) {
            EXPECT_EQ(run(c.check, c.bytes, c.receiver, c.ns, &verified), c.expected)
                << c.name << " (pass " << pass << ")";
            // A wrong receiver or namespace counts too, because those checks run only after the
            // lookup has succeeded or the signatures have held. That makes seven cases: five
            // accepted and two with a holder mismatch.
            if (c.expected != CapabilityCheckError::Invalid) ++valid;
        }
        // Hits are compared only in the second pass, since in the first an encoding misses when it
        // is first met. The seven cases use four encodings (read and write for each system), fewer
        // than kSlots, so none is evicted between passes.
        if (pass == 1) {
            EXPECT_EQ(verified.hits() - hitsBefore, valid);
        }
    }
}

// Only the most recently used capabilities are kept: one pushed out is checked in full again.
TEST(CapabilityCheckTest, VerifiedCapabilitiesKeepTheMostRecentlyUsed) {
    VerifiedCapabilities verified;
    std::vector<base::Bytes> caps;
    // The bound is inclusive on purpose: with kSlots at 8 this makes nine capabilities, one more
    // than fits. The ninth pushes out the first, which has the oldest stamp.
    for (size_t i = 0; i <= VerifiedCapabilities::kSlots; ++i) {
        caps.push_back(owned_system(static_cast<uint8_t>(100 + i)).read_cap());
        // Called directly, without a validity check: remember() stores the digest of whatever it
        // is given, and keeping invalid bytes out is up to decode_with_mode.
        verified.remember(caps.back());
    }
    // A miss changes no slot, so this question does not disturb the eight entries asked about
    // next.
    EXPECT_FALSE(verified.contains(caps.front()));
    for (size_t i = 1; i < caps.size(); ++i) EXPECT_TRUE(verified.contains(caps[i])) << i;
}

// The client delegates its root capability to another device's key: the chain it signed is
// accepted for that key only, and a chain with a tampered delegation is not.
TEST(CapabilityCheckTest, ClientSignedChain) {
    const auto system = owned_system(3);
    const auto device = key_pair(30);
    willow::WillowArea area;
    area.subspace = willow::SubspaceRangeExact{system.ss()};
    area.path = willow::PathRangePrefix{path_of({"n"})};
    // The signer is the system's subspace key because the root capability's receiver is its user
    // key, and a delegation must be signed by the current receiver.
    auto delegated = system.capability(McAccessMode::Read)
                         .delegate(area, device.public_key(), signer_for(system.subspaceKey));
    ASSERT_TRUE(delegated.ok()) << delegated.error().text;
    const base::Bytes bytes = encode_capability(*delegated);

    EXPECT_EQ(run(Check::Read, bytes, device.public_key(), system.ns()), std::nullopt);
    // The user key plays no part once the capability is delegated.
    EXPECT_EQ(run(Check::Read, bytes, system.ss(), system.ns()),
              CapabilityCheckError::WrongReceiver);
    // The delegation's signature is the last 64 bytes.
    EXPECT_EQ(run(Check::Read, flipped(bytes, bytes.size() - 10), device.public_key(), system.ns()),
              CapabilityCheckError::Invalid);
    // A delegation signed by a key other than the previous holder's.
    auto forged = system.capability(McAccessMode::Read)
                      .delegate(area, device.public_key(), signer_for(device));
    // Receiver and namespace both match here, so the refusal can come only from the delegation's
    // signature. delegate() itself does not refuse the wrong signer; the check of the encoded
    // bytes does.
    EXPECT_EQ(run(Check::Read, encode_capability(*forged), device.public_key(), system.ns()),
              CapabilityCheckError::Invalid);
}

TEST(CapabilityGrantsTest, RootCapabilities) {
    const auto owned = owned_system(4);
    const auto communal = communal_system(5);
    const auto ownedCap = owned.capability(McAccessMode::Write);
    const auto communalCap = communal.capability(McAccessMode::Write);
    // Subspace 0x77 belongs to neither system: the owned root reaches it, while the communal root
    // is refused for the same id two lines on.
    EXPECT_TRUE(capability_grants_entry(ownedCap, id_of(0x77), path_of({"x"}), 5));
    EXPECT_TRUE(capability_grants_entry(communalCap, communal.ss(), path_of({"x"}), 5));
    EXPECT_FALSE(capability_grants_entry(communalCap, id_of(0x77), path_of({"x"}), 5));
    // The empty path is the widest place to ask about; a communal root still passes there, as only
    // its subspace is restricted.
    EXPECT_TRUE(capability_grants_place(communalCap, communal.ss(), WillowPath()));
    EXPECT_FALSE(capability_grants_place(communalCap, id_of(0x77), WillowPath()));
}

TEST(CapabilityGrantsTest, DelegatedArea) {
    const auto system = owned_system(6);
    const auto device = key_pair(60);
    willow::WillowArea area;
    area.subspace = willow::SubspaceRangeExact{system.ss()};
    area.path = willow::PathRangePrefix{path_of({"a"})};
    // The start is included and the end is not, so timestamps 10 to 19 are granted.
    area.time = willow::EntryTimeRangeBounded{10, 20};
    const auto cap = system.capability(McAccessMode::Read)
                         .delegate(area, device.public_key(), signer_for(system.subspaceKey))
                         .value();
    // `entry` and `place` are the expected answers of the two grant functions for the same
    // location; the timestamp matters only to the first.
    struct Case {
        const char* name;
        willow::Id32 subspace;
        WillowPath path;
        uint64_t timestamp;
        bool entry;
        bool place;
    };
    // Timestamps 20 and 9 lie just outside the range, so the entry is refused while the place is
    // still allowed. The parent path fails both, because the granted prefix has one component and
    // the empty path has none.
    const Case cases[] = {
        {"inside", system.ss(), path_of({"a", "b"}), 10, true, true},
        {"the prefix itself", system.ss(), path_of({"a"}), 19, true, true},
        {"time end is open", system.ss(), path_of({"a"}), 20, false, true},
        {"before the start", system.ss(), path_of({"a"}), 9, false, true},
        {"other path", system.ss(), path_of({"b"}), 10, false, false},
        {"parent path", system.ss(), WillowPath(), 10, false, false},
        {"other subspace", id_of(0x78), path_of({"a"}), 10, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capability_grants_entry(cap, c.subspace, c.path, c.timestamp), c.entry) << c.name;
        EXPECT_EQ(capability_grants_place(cap, c.subspace, c.path), c.place) << c.name;
    }
}

TEST(CapabilityGrantsTest, UnrepresentableEntriesAreNotGranted) {
    // An owned root covers any subspace, so the refusals below are due to the timestamp or the
    // path alone.
    const auto cap = owned_system(7).capability(McAccessMode::Write);
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    EXPECT_TRUE(
        capability_grants_entry(cap, id_of(1), WillowPath(), std::numeric_limits<int64_t>::max()));
    // One above the largest accepted timestamp, the first value that does not fit a signed 64-bit
    // integer.
    EXPECT_FALSE(capability_grants_entry(cap, id_of(1), WillowPath(), uint64_t{1} << 63));
    EXPECT_FALSE(capability_grants_entry(cap, id_of(1), WillowPath(), max));
    // create() accepts this path although its single component is too long, so it is the grant
    // functions that must refuse it. Timestamp 1 is in range and cannot be the cause.
    const WillowPath tooLong = WillowPath::create({std::string(4097, 'x')}).value();
    EXPECT_FALSE(capability_grants_entry(cap, id_of(1), tooLong, 1));
    EXPECT_FALSE(capability_grants_place(cap, id_of(1), tooLong));
}

TEST(CommunalCapabilityTest, EncodesAndDecodesAsTheDripdropToken) {
    const auto system = communal_system(8);
    const base::Bytes bytes = encode_communal_capability(system.ns(), system.ss());
    // ASSERT rather than EXPECT, so the test stops before indexing into bytes of the wrong length.
    ASSERT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes[0], 0x40);
    // Decoding includes the validity check, so this also shows that the minted bytes hold as a
    // capability without any signature.
    auto decoded = decode_write_capability(bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->is_owned());
    EXPECT_EQ(decoded->accessMode(), McAccessMode::Write);
    EXPECT_EQ(decoded->grantedNamespace(), system.ns());
    EXPECT_EQ(decoded->userKey(), system.ss());
    EXPECT_TRUE(decoded->delegations().empty());
    // The same bytes as the client's minted communal write capability.
    EXPECT_EQ(bytes, system.write_cap());
    // Receiver and namespace match, so the write mode alone makes this Invalid.
    EXPECT_EQ(run(Check::Read, bytes, system.ss(), system.ns()), CapabilityCheckError::Invalid);
}

}  // namespace
}  // namespace tambrel::wtp_server
