#include "wtp_server/cap_verify.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "wtp_server/session_test_util.h"

namespace tambrel::wtp_server {
namespace {

using testing::communalSystem;
using testing::encodeCapability;
using testing::keyPair;
using testing::ownedSystem;
using testing::signerFor;
using willow::McAccessMode;
using willow::testing::concat;
using willow::testing::idOf;
using willow::testing::pathOf;

enum class Check { Read, Write };

std::optional<CapabilityCheckError> run(Check check, const base::Bytes& bytes,
                                        const willow::Id32& receiver, const willow::Id32& ns) {
    auto result = check == Check::Read ? check_read_capability(bytes, receiver, ns)
                                       : check_write_capability(bytes, receiver, ns);
    if (result.ok()) return std::nullopt;
    return result.error();
}

base::Bytes flipped(base::Bytes bytes, size_t index) {
    bytes.at(index) ^= 0x01;
    return bytes;
}

base::Bytes withoutLast(base::Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

TEST(CapabilityCheckTest, Table) {
    const auto owned = ownedSystem(1);
    const auto communal = communalSystem(2);
    const auto other = keyPair(9);
    // A communal capability that claims the owned namespace: its kind does not match the id.
    const base::Bytes wrongKind =
        encodeCapability(willow::McCapability::create(owned.ns(), McAccessMode::Read,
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
    const Case cases[] = {
        {"owned read", Check::Read, owned.readCap(), owned.ss(), owned.ns(), std::nullopt},
        {"owned write", Check::Write, owned.writeCap(), owned.ss(), owned.ns(), std::nullopt},
        {"communal read", Check::Read, communal.readCap(), communal.ss(), communal.ns(),
         std::nullopt},
        {"communal write", Check::Write, communal.writeCap(), communal.ss(), communal.ns(),
         std::nullopt},
        {"trailing bytes are ignored", Check::Read, concat({owned.readCap(), base::Bytes{1, 2}}),
         owned.ss(), owned.ns(), std::nullopt},
        {"write capability for a read", Check::Read, owned.writeCap(), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"read capability for a write", Check::Write, owned.readCap(), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"empty", Check::Read, {}, owned.ss(), owned.ns(), CapabilityCheckError::Invalid},
        {"cut short", Check::Read, withoutLast(owned.readCap()), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"tampered initial authorisation", Check::Read, flipped(owned.readCap(), 70), owned.ss(),
         owned.ns(), CapabilityCheckError::Invalid},
        {"tampered user key", Check::Read, flipped(owned.readCap(), 40), owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"kind does not match the namespace", Check::Read, wrongKind, owned.ss(), owned.ns(),
         CapabilityCheckError::Invalid},
        {"wrong receiver", Check::Read, owned.readCap(), other.publicKey(), owned.ns(),
         CapabilityCheckError::WrongReceiver},
        {"wrong namespace", Check::Write, owned.writeCap(), owned.ss(), communal.ns(),
         CapabilityCheckError::WrongNamespace},
        // Mode and validity come before the receiver: a write capability of someone else is
        // still Invalid for a read.
        {"write capability of another receiver", Check::Read, owned.writeCap(), other.publicKey(),
         owned.ns(), CapabilityCheckError::Invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.check, c.bytes, c.receiver, c.ns), c.expected) << c.name;
    }
}

// The client delegates its root capability to another device's key: the chain it signed is
// accepted for that key only, and a chain with a tampered delegation is not.
TEST(CapabilityCheckTest, ClientSignedChain) {
    const auto system = ownedSystem(3);
    const auto device = keyPair(30);
    willow::WillowArea area;
    area.subspace = willow::SubspaceRangeExact{system.ss()};
    area.path = willow::PathRangePrefix{pathOf({"n"})};
    auto delegated = system.capability(McAccessMode::Read)
                         .delegate(area, device.publicKey(), signerFor(system.subspaceKey));
    ASSERT_TRUE(delegated.ok()) << delegated.error().text;
    const base::Bytes bytes = encodeCapability(*delegated);

    EXPECT_EQ(run(Check::Read, bytes, device.publicKey(), system.ns()), std::nullopt);
    // The user key plays no part once the capability is delegated.
    EXPECT_EQ(run(Check::Read, bytes, system.ss(), system.ns()),
              CapabilityCheckError::WrongReceiver);
    // The delegation's signature is the last 64 bytes.
    EXPECT_EQ(run(Check::Read, flipped(bytes, bytes.size() - 10), device.publicKey(), system.ns()),
              CapabilityCheckError::Invalid);
    // A delegation signed by a key other than the previous holder's.
    auto forged =
        system.capability(McAccessMode::Read).delegate(area, device.publicKey(), signerFor(device));
    EXPECT_EQ(run(Check::Read, encodeCapability(*forged), device.publicKey(), system.ns()),
              CapabilityCheckError::Invalid);
}

TEST(CapabilityGrantsTest, RootCapabilities) {
    const auto owned = ownedSystem(4);
    const auto communal = communalSystem(5);
    const auto ownedCap = owned.capability(McAccessMode::Write);
    const auto communalCap = communal.capability(McAccessMode::Write);
    EXPECT_TRUE(capability_grants_entry(ownedCap, idOf(0x77), pathOf({"x"}), 5));
    EXPECT_TRUE(capability_grants_entry(communalCap, communal.ss(), pathOf({"x"}), 5));
    EXPECT_FALSE(capability_grants_entry(communalCap, idOf(0x77), pathOf({"x"}), 5));
    EXPECT_TRUE(capability_grants_place(communalCap, communal.ss(), WillowPath()));
    EXPECT_FALSE(capability_grants_place(communalCap, idOf(0x77), WillowPath()));
}

TEST(CapabilityGrantsTest, DelegatedArea) {
    const auto system = ownedSystem(6);
    const auto device = keyPair(60);
    willow::WillowArea area;
    area.subspace = willow::SubspaceRangeExact{system.ss()};
    area.path = willow::PathRangePrefix{pathOf({"a"})};
    area.time = willow::EntryTimeRangeBounded{10, 20};
    const auto cap = system.capability(McAccessMode::Read)
                         .delegate(area, device.publicKey(), signerFor(system.subspaceKey))
                         .value();
    struct Case {
        const char* name;
        willow::Id32 subspace;
        WillowPath path;
        uint64_t timestamp;
        bool entry;
        bool place;
    };
    const Case cases[] = {
        {"inside", system.ss(), pathOf({"a", "b"}), 10, true, true},
        {"the prefix itself", system.ss(), pathOf({"a"}), 19, true, true},
        {"time end is open", system.ss(), pathOf({"a"}), 20, false, true},
        {"before the start", system.ss(), pathOf({"a"}), 9, false, true},
        {"other path", system.ss(), pathOf({"b"}), 10, false, false},
        {"parent path", system.ss(), WillowPath(), 10, false, false},
        {"other subspace", idOf(0x78), pathOf({"a"}), 10, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capability_grants_entry(cap, c.subspace, c.path, c.timestamp), c.entry) << c.name;
        EXPECT_EQ(capability_grants_place(cap, c.subspace, c.path), c.place) << c.name;
    }
}

TEST(CapabilityGrantsTest, UnrepresentableEntriesAreNotGranted) {
    const auto cap = ownedSystem(7).capability(McAccessMode::Write);
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    EXPECT_TRUE(
        capability_grants_entry(cap, idOf(1), WillowPath(), std::numeric_limits<int64_t>::max()));
    EXPECT_FALSE(capability_grants_entry(cap, idOf(1), WillowPath(), uint64_t{1} << 63));
    EXPECT_FALSE(capability_grants_entry(cap, idOf(1), WillowPath(), max));
    const WillowPath tooLong = WillowPath::create({std::string(4097, 'x')}).value();
    EXPECT_FALSE(capability_grants_entry(cap, idOf(1), tooLong, 1));
    EXPECT_FALSE(capability_grants_place(cap, idOf(1), tooLong));
}

TEST(CommunalCapabilityTest, EncodesAndDecodesAsTheDripdropToken) {
    const auto system = communalSystem(8);
    const base::Bytes bytes = encode_communal_capability(system.ns(), system.ss());
    ASSERT_EQ(bytes.size(), 65u);
    EXPECT_EQ(bytes[0], 0x40);
    auto decoded = decode_write_capability(bytes);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->isOwned());
    EXPECT_EQ(decoded->accessMode(), McAccessMode::Write);
    EXPECT_EQ(decoded->grantedNamespace(), system.ns());
    EXPECT_EQ(decoded->userKey(), system.ss());
    EXPECT_TRUE(decoded->delegations().empty());
    // The same bytes as the client's minted communal write capability.
    EXPECT_EQ(bytes, system.writeCap());
    EXPECT_EQ(run(Check::Read, bytes, system.ss(), system.ns()), CapabilityCheckError::Invalid);
}

}  // namespace
}  // namespace tambrel::wtp_server
