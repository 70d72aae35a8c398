/*
 * Compares argon2id with known outputs, with and without the optional inputs, and checks that
 * out-of-range parameters give InvalidArgument. Memory costs are tiny, at most 64 KiB, which keeps
 * the runs short.
 */
#include "crypto/argon2.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/test_hex.h"
#include "testing/test_util.h"

namespace tambrel::crypto {
namespace {

using testing::hex_of;
using testing::repeated;

// RFC 9106 section 5.3: Argon2id, version 0x13, with secret and associated data and four lanes.
TEST(Argon2id, Rfc9106Vector) {
    // 32 KiB is the least memory that four lanes allow (8 × 4).
    auto tag = argon2id(repeated(0x01, 32), repeated(0x02, 16),
                        Argon2idParams{.memoryKib = 32, .iterations = 3, .parallelism = 4}, 32,
                        repeated(0x03, 8), repeated(0x04, 12));
    ASSERT_OK(tag);
    EXPECT_EQ(hex_of(tag->view()),
              "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The form the keys module uses (no secret, no associated data, one lane), cross-checked
// against an independent Argon2id implementation.
TEST(Argon2id, WithoutSecretOrAssociatedData) {
    auto tag = argon2id(base::as_bytes("password"), base::as_bytes("somesaltsomesalt"),
                        Argon2idParams{.memoryKib = 64, .iterations = 2, .parallelism = 1}, 32);
    ASSERT_OK(tag);
    EXPECT_EQ(hex_of(tag->view()),
              "1a98fba8e6394425c9bdc333a9c750aaf811df070f5fb4a5788e1cf4db5793a1");
}

TEST(Argon2id, InvalidParametersFail) {
    const auto password = base::as_bytes("pw");
    const auto salt = repeated(9, 16);
    // Each row breaks one limit and keeps the rest valid. 31 KiB is one below the 32 that four
    // lanes need, a 7-byte salt is one below the minimum of 8, and a 3-byte output is one below 4.
    struct Case {
        const char* name;
        Argon2idParams params;
        size_t saltSize;
        size_t outputLength;
    } cases[] = {
        {"no iterations", {.memoryKib = 64, .iterations = 0, .parallelism = 1}, 16, 32},
        {"no lanes", {.memoryKib = 64, .iterations = 1, .parallelism = 0}, 16, 32},
        {"memory under 8 per lane", {.memoryKib = 31, .iterations = 1, .parallelism = 4}, 16, 32},
        {"short salt", {.memoryKib = 64, .iterations = 1, .parallelism = 1}, 7, 32},
        {"short output", {.memoryKib = 64, .iterations = 1, .parallelism = 1}, 16, 3},
    };
    for (const auto& c : cases) {
        // The salt buffer is 16 bytes long; min keeps first() within it if a row asks for more.
        auto tag = argon2id(password, base::ByteView(salt).first(std::min<size_t>(c.saltSize, 16)),
                            c.params, c.outputLength);
        ASSERT_FALSE(tag.ok()) << c.name;
        EXPECT_EQ(tag.error().code, base::ErrorCode::InvalidArgument) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::crypto
