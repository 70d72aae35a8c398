/*
 * Pins the text key, ordering, hash and display forms of WillowAddress against literal values.
 * owned() and communal() supply the fixtures: they share a subspace and differ in the last
 * namespace byte, 0x01 against 0x02, because ownership follows the lowest bit of that byte. The
 * key tests go through key() and parseKey() in both directions, and the rest build addresses
 * directly or through create(), which checks the id lengths.
 */
#include "willow/willow_address.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "testing/test_util.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::id_ending;
using testing::id_of;

WillowAddress owned() { return WillowAddress{id_ending(0x01), id_of(0x22)}; }
WillowAddress communal() { return WillowAddress{id_ending(0x02), id_of(0x22)}; }

TEST(WillowAddress, KeyRoundTripsAndCarriesOwnership) {
    for (const WillowAddress& address : {owned(), communal()}) {
        auto parsed = WillowAddress::parseKey(address.key());
        ASSERT_TRUE(parsed.has_value()) << address.key();
        EXPECT_EQ(*parsed, address);
    }
    EXPECT_EQ(owned().key(), std::string(62, '0') + "01:" + std::string(64, '2') + ":o");
    // Offset 129 is 64 namespace digits, one colon and 64 subspace digits, so what remains is the
    // second colon and the ownership letter.
    EXPECT_EQ(communal().key().substr(129), ":c");
    EXPECT_TRUE(owned().isOwned());
    EXPECT_FALSE(communal().isOwned());
}

TEST(WillowAddress, ParseKeyRefusesMalformedKeys) {
    const std::string ns(64, 'a');
    const std::string ss(64, 'b');
    const char* bad[] = {
        "", "01:02:o", "aa:bb:cc:o", ":", "::",
    };
    for (const char* key : bad) EXPECT_FALSE(WillowAddress::parseKey(key).has_value()) << key;
    const std::string more[] = {
        ns + ":" + ss + ":O",
        ns + ":" + ss + ":x",
        ns + ":" + ss + ":",
        ns + ":" + ss + ":o:o",
        ns.substr(1) + ":" + ss + ":o",
        ns + "0:" + ss + ":o",
        ns.substr(2) + "zz:" + ss + ":o",
        ns + ":" + ss,
    };
    for (const auto& key : more) EXPECT_FALSE(WillowAddress::parseKey(key).has_value()) << key;
}

TEST(WillowAddress, ParseKeyAcceptsUpperCaseAndFollowsTheNamespaceBit) {
    std::string upper = owned().key();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-casing also turned the ownership letter into 'O', which parseKey refuses, so the
    // lower-case form is put back.
    upper.back() = 'o';
    EXPECT_EQ(WillowAddress::parseKey(upper), owned());

    std::string flagged = owned().key();
    flagged.back() = 'c';
    // The letter now says communal while the namespace still ends in 0x01; parsing succeeds and
    // the namespace decides.
    auto parsed = WillowAddress::parseKey(flagged);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->isOwned());
}

TEST(WillowAddress, CreateChecksTheNamespaceFirst) {
    base::Bytes ns31(31), ss33(33), ok(32);
    // Both ids have a wrong length here, so the message shows which check runs first.
    auto both = WillowAddress::create(ns31, ss33);
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().text, "namespaceId must be 32 bytes (got 31)");
    auto sub = WillowAddress::create(ok, ss33);
    ASSERT_FALSE(sub.ok());
    EXPECT_EQ(sub.error().text, "subspaceId must be 32 bytes (got 33)");
    EXPECT_OK(WillowAddress::create(ok, ok));
}

TEST(WillowAddress, EqualityAndHash) {
    WillowAddress a = owned();
    WillowAddress b = owned();
    WillowAddress c{a.namespaceId, id_of(0x23)};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, c);
    std::unordered_set<WillowAddress> set{a, b, c};
    EXPECT_EQ(set.size(), 2u);
    // The namespace outranks the subspace: 0x01 sorts before 0x02 even though 0xFF is above 0x00.
    EXPECT_LT(WillowAddress({id_of(0x01), id_of(0xFF)}), WillowAddress({id_of(0x02), id_of(0x00)}));

    // FNV-1a 32 over 64 zero bytes.
    uint32_t h = 2166136261u;
    // XOR with zero leaves h unchanged, so each round is a bare multiplication modulo 2^32.
    for (int i = 0; i < 64; ++i) h = (h ^ 0u) * 16777619u;
    EXPECT_EQ(WillowAddress{}.hash(), h);
}

TEST(WillowAddress, TextForms) {
    WillowAddress a{id_of(0xAB), id_of(0x01)};
    a.namespaceId[31] = 0xAB;  // odd: owned
    EXPECT_EQ(a.short_label(), "abababab");
    EXPECT_EQ(a.toString(), "WillowAddress(abababab/o)");
    EXPECT_EQ(communal().toString(), "WillowAddress(00000000/c)");
    EXPECT_EQ(a.toJson().dump(), "{\"namespaceId\":\"" + a.namespace_hex() +
                                     "\",\"subspaceId\":\"" + base::to_hex(a.subspaceId) +
                                     "\",\"isOwned\":true}");
}

}  // namespace
}  // namespace tambrel::willow
