/*
 * Checks the random source by properties, since its output has no known answers, and
 * constant_time_equal by a small table of cases.
 */
#include "crypto/random.h"

#include <gtest/gtest.h>

#include <array>

#include "crypto/constant_time.h"
#include "testing/test_util.h"

namespace tambrel::crypto {
namespace {

TEST(Random, SizesAndFreshness) {
    // Size 0 is included because an empty request must succeed, not fail.
    for (size_t size : {size_t{0}, size_t{1}, size_t{12}, size_t{24}, size_t{32}, size_t{1000}}) {
        base::Bytes a(size);
        EXPECT_OK(random_fill(a));
        auto s = random_secret(size);
        ASSERT_OK(s);
        EXPECT_EQ(s->size(), size);
    }
    base::Bytes a(32);
    base::Bytes b(32);
    ASSERT_OK(random_fill(a));
    ASSERT_OK(random_fill(b));
    // Two independent 32-byte draws agree with probability 2^-256, so equality means the source
    // repeated itself.
    EXPECT_NE(a, b);
}

TEST(Random, EveryByteValueOccurs) {
    // 64 KiB of uniform bytes miss a given value with probability about 256 · e^-256.
    base::Bytes bytes(65536);
    ASSERT_OK(random_fill(bytes));
    std::array<bool, 256> seen{};
    for (uint8_t b : bytes) seen[b] = true;
    for (size_t v = 0; v < 256; ++v) EXPECT_TRUE(seen[v]) << v;
}

TEST(ConstantTimeEqual, ComparesLengthThenBytes) {
    const base::Bytes a{1, 2, 3};
    struct Case {
        base::Bytes other;
        // The unequal cases differ in the last byte, in the first byte, by a missing byte and by
        // an extra one.
        bool equal;
    } cases[] = {{{1, 2, 3}, true}, {{1, 2, 4}, false}, {{0, 2, 3}, false}, {{1, 2}, false},
                 {{1, 2, 3, 0}, false}};
    for (const auto& c : cases) EXPECT_EQ(constant_time_equal(a, c.other), c.equal);
    EXPECT_TRUE(constant_time_equal({}, {}));
}

}  // namespace
}  // namespace tambrel::crypto
