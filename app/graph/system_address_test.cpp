/*
 * Pins the length checks of an address, the hex helpers, the labels and UUID made from an address,
 * and the keystore's storage key and its error when none is installed. Addresses are filled with
 * one repeated byte, so the expected hex can be read off the fill value. Messages are compared in
 * full, so rewording one breaks a test here.
 */
#include "graph/system_address.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "graph/willow_keystore_interface.h"

namespace tambrel::graph {
namespace {

using testing::makeWillowAddress;

std::vector<uint8_t> bytes(uint8_t fill, size_t n = 32) { return std::vector<uint8_t>(n, fill); }

TEST(SystemAddressTest, CreateReportsTheNamespaceLengthFirst) {
    const auto create = [](const std::vector<uint8_t>& ns, const std::vector<uint8_t>& sub) {
        return WillowAddress::create(base::ByteView(ns), base::ByteView(sub));
    };
    // Both lengths are wrong, 31 and 33, yet the error names only the namespace, which shows that
    // it is checked first.
    const auto both = create(bytes(1, 31), bytes(1, 33));
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().text, "namespaceId must be 32 bytes (got 31)");
    // The namespace keeps its default 32 bytes, so the subspace check is reached.
    const auto subspace = create(bytes(1), bytes(1, 0));
    ASSERT_FALSE(subspace.ok());
    EXPECT_EQ(subspace.error().text, "subspaceId must be 32 bytes (got 0)");
    EXPECT_TRUE(makeWillowAddress(bytes(1), bytes(2)).isOwned());
}

TEST(SystemAddressTest, HexHelpers) {
    EXPECT_EQ(bytesToHex({0, 15, 255}), "000fff");
    EXPECT_EQ(bytesToHex({}), "");
    const std::string hex64(64, 'a');
    EXPECT_EQ(hexToBytes(hex64 + "b").size(), 32u);  // the odd last character is ignored
    EXPECT_EQ(hexToBytes("0Aff"), (std::vector<uint8_t>{0x0a, 0xff}));
    EXPECT_THROW((void)hexToBytes("zz"), FormatError);
}

TEST(SystemAddressTest, SystemIdEqualityHashAndLabels) {
    const auto owned = makeWillowAddress(bytes(0xab), bytes(2));
    const SystemId a{owned};
    const SystemId b{makeWillowAddress(bytes(0xab), bytes(2))};
    // Shares its namespace with the other two and differs only in the subspace: it is a different
    // id, although its label would read the same.
    const SystemId c{makeWillowAddress(bytes(0xab), bytes(3))};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(std::hash<SystemId>()(a), std::hash<SystemId>()(b));
    EXPECT_EQ(a.toString(), "SystemId(abababab)");
    EXPECT_EQ(shortAddressLabel(owned), "abababab");
    std::unordered_set<SystemId> set = {a, b, c};
    // The equal pair collapses into one entry, which needs both equality and equal hashes.
    EXPECT_EQ(set.size(), 2u);
}

TEST(SystemAddressTest, SystemUuidIsVersion5OfTheNamespaceName) {
    const auto address = makeWillowAddress(bytes(0), bytes(0));
    const std::string uuid = systemUuidFor(address);
    // uuid5(NAMESPACE_URL, "tambrel:system/" + "00" * 32), as Python's uuid module computes it.
    EXPECT_EQ(uuid, "aac6a01d-4c50-594e-af7b-082110c383c6");
    EXPECT_EQ(systemUuidFor(makeWillowAddress(bytes(0), bytes(9))),
              uuid);  // the subspace plays no part
}

TEST(WillowKeystoreTest, StorageKeyAndTheNotInstalledError) {
    const auto address = makeWillowAddress(bytes(0x01), bytes(2));
    std::string hex;
    // Spells out the 32 namespace bytes; the subspace bytes do not appear in the key.
    for (int i = 0; i < 32; ++i) hex += "01";
    EXPECT_EQ(WillowKeystoreInterface::storageKeyFor(address), "willow.kp." + hex);
    state::Container container;
    // Reading the provider directly gives null; the exception comes from the helper called below.
    EXPECT_EQ(container.read(willowKeystoreProvider), nullptr);
    // Caught by hand because both message() and what() are checked; FAIL covers the case where
    // nothing is thrown.
    try {
        (void)installedWillowKeystore(container);
        FAIL() << "expected an error";
    } catch (const WillowKeystoreException& e) {
        EXPECT_EQ(e.message(), "WillowKeystore.install(...) must be called before use");
        EXPECT_STREQ(
            e.what(),
            "WillowKeystoreException: WillowKeystore.install(...) must be called before use");
    }
}

}  // namespace
}  // namespace tambrel::graph
