/*
 * Pins SHA-256 to published digests through the one-shot sha256, then holds the incremental Sha256
 * class to the one-shot result for the same text.
 */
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
};
const ShaCase kShaCases[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Sha2, KnownAnswers) {
    for (const auto& c : kShaCases) {
        EXPECT_EQ(hex_of(sha256(base::as_bytes(c.message))), c.sha256) << c.message;
    }
}

TEST(Sha2, IncrementalMatchesOneShotAcrossBlockBoundaries) {
    // 300 bytes are four whole 64-byte blocks and 44 bytes more, so the final padding also starts
    // inside a block.
    const std::string text(300, 'x');
    // The splits fall on and beside the block edges at 64 and 128, where buffered input is handed
    // on; 0 and 300 make one of the two updates empty.
    for (size_t split : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{128},
                         size_t{129}, size_t{300}}) {
        Sha256 a;
        a.update(base::as_bytes(std::string_view(text).substr(0, split)));
        a.update(base::as_bytes(std::string_view(text).substr(split)));
        EXPECT_EQ(a.finish(), sha256(base::as_bytes(text))) << split;
    }
}

}  // namespace
}  // namespace tambrel::crypto
