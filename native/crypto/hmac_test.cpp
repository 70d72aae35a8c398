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
};

TEST(Hmac, Rfc4231) {
    const HmacCase cases[] = {
        {"1", repeated(0x0b, 20), base::to_bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", base::to_bytes("Jefe"), base::to_bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", repeated(0xaa, 131),
         base::to_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeated(0xaa, 131),
         base::to_bytes("This is a test using a larger than block-size key and a larger than "
                        "block-size data. The key needs to be hashed before being used by the HMAC "
                        "algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_of(hmac_sha256(c.key, c.data)), c.sha256) << "case " << c.name;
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
    };
    const Case cases[] = {
        {"empty message", {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {"short message", base::to_bytes("Hi There"),
         "e48411262715c8370cd5e7bf8e82bef53bd53712d007f3429351843b77c7bb9b"},
    };
    const base::ByteView noKey;
    ASSERT_EQ(noKey.data(), nullptr);
    for (const auto& c : cases) {
        const base::ByteView message = c.data.empty() ? base::ByteView{} : base::ByteView(c.data);
        EXPECT_EQ(hex_of(hmac_sha256(noKey, message)), c.sha256) << c.name;
        EXPECT_EQ(hmac_sha256(noKey, message), hmac_sha256(repeated(0, 64), message)) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::crypto
