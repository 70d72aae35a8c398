#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include "crypto/test_hex.h"

namespace tambrel::crypto {
namespace {

using testing::hex;
using testing::hex_of;
using testing::repeated;

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (case 5 is a truncated output and tests nothing of
// ours). Cases 6 and 7 use a 131-byte key, longer than the block, which HMAC hashes first.
struct HmacCase {
    const char* name;
    base::Bytes key;
    base::Bytes data;
    const char* sha256;
    const char* sha512;
};

TEST(Hmac, Rfc4231) {
    const HmacCase cases[] = {
        {"1", repeated(0x0b, 20), base::to_bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274ea"
         "e"
         "a3f4e4be9d914eeb61f1702e696c203a126854"},
        {"2", base::to_bytes("Jefe"), base::to_bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f"
         "8"
         "f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47"
         "e"
         "67c807b946a337bee8942674278859e13292fb"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc"
         "5"
         "788063a5f19741120c4f2de2adebeb10a298dd"},
        {"6", repeated(0xaa, 131),
         base::to_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215"
         "d"
         "6a1e5295e64f73f63f0aec8b915a985d786598"},
        {"7", repeated(0xaa, 131),
         base::to_bytes("This is a test using a larger than block-size key and a larger than "
                        "block-size data. The key needs to be hashed before being used by the HMAC "
                        "algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c"
         "3"
         "e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_of(hmac_sha256(c.key, c.data)), c.sha256) << "case " << c.name;
        EXPECT_EQ(hex_of(hmac_sha512(c.key, c.data)), c.sha512) << "case " << c.name;
    }
}

// An empty key is a valid key, padded with zeros to the block like any short one, so it must
// give the MAC of an all-zero block-sized key. The views carry no address at all, as empty
// spans often do.
TEST(Hmac, EmptyKey) {
    struct Case {
        const char* name;
        base::Bytes data;
        const char* sha256;
        const char* sha512;
    };
    const Case cases[] = {
        {"empty message",
         {},
         "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
         "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c515421b327ec1d69402e"
         "53dfb49ad7381eb067b338fd7b0cb22247225d47"},
        {"short message", base::to_bytes("Hi There"),
         "e48411262715c8370cd5e7bf8e82bef53bd53712d007f3429351843b77c7bb9b",
         "f7688a104326d36c1940f6d28d746c0661d383e0d14fe8a04649444777610f5dd9565a36846ab9e9e734cf38"
         "0d3a070d8ef021b5f3a50c481710a464968e3419"},
    };
    const base::ByteView noKey;
    ASSERT_EQ(noKey.data(), nullptr);
    for (const auto& c : cases) {
        const base::ByteView message = c.data.empty() ? base::ByteView{} : base::ByteView(c.data);
        EXPECT_EQ(hex_of(hmac_sha256(noKey, message)), c.sha256) << c.name;
        EXPECT_EQ(hex_of(hmac_sha512(noKey, message)), c.sha512) << c.name;
        EXPECT_EQ(hmac_sha256(noKey, message), hmac_sha256(repeated(0, 64), message)) << c.name;
        EXPECT_EQ(hmac_sha512(noKey, message), hmac_sha512(repeated(0, 128), message)) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::crypto
