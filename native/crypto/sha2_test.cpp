#include "crypto/sha2.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/test_hex.h"

namespace tambrel::crypto {
namespace {

using testing::hex_of;

// FIPS 180-4 examples (one block, two blocks) and the empty message.
struct ShaCase {
    std::string message;
    const char* sha256;
    const char* sha512;
};
const ShaCase kShaCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
};

TEST(Sha2, KnownAnswers) {
    for (const auto& c : kShaCases) {
        EXPECT_EQ(hex_of(sha256(base::as_bytes(c.message))), c.sha256) << c.message;
        EXPECT_EQ(hex_of(sha512(base::as_bytes(c.message))), c.sha512) << c.message;
    }
}

TEST(Sha2, IncrementalMatchesOneShotAcrossBlockBoundaries) {
    const std::string text(300, 'x');
    for (size_t split : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{128},
                         size_t{129}, size_t{300}}) {
        Sha256 a;
        a.update(base::as_bytes(std::string_view(text).substr(0, split)));
        a.update(base::as_bytes(std::string_view(text).substr(split)));
        EXPECT_EQ(a.finish(), sha256(base::as_bytes(text))) << split;
        Sha512 b;
        b.update(base::as_bytes(std::string_view(text).substr(0, split)));
        b.update(base::as_bytes(std::string_view(text).substr(split)));
        EXPECT_EQ(b.finish(), sha512(base::as_bytes(text))) << split;
    }
}

}  // namespace
}  // namespace tambrel::crypto
