#include "base/coding.h"

#include <gtest/gtest.h>

#include <limits>

namespace tambrel::base {
namespace {

TEST(Coding, FixedWidthByteOrder) {
    Bytes out;
    put_fixed32_le(out, 0x01020304);
    put_fixed32_be(out, 0x01020304);
    put_fixed16_le(out, 0xA1B2);
    put_fixed64_be(out, 0x0102030405060708ull);
    EXPECT_EQ(to_hex(out),
              "04030201"
              "01020304"
              "b2a1"
              "0102030405060708");
    EXPECT_EQ(decode_fixed32_le(out.data()), 0x01020304u);
    EXPECT_EQ(decode_fixed32_be(out.data() + 4), 0x01020304u);
    EXPECT_EQ(decode_fixed16_le(out.data() + 8), 0xA1B2u);
    EXPECT_EQ(decode_fixed64_be(out.data() + 10), 0x0102030405060708ull);
}

struct VarintCase {
    uint64_t value;
    const char* hex;
};

TEST(Coding, VarintsDecodeAtWidthBoundaries) {
    const VarintCase cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7f"},
        {128, "8001"},
        {16383, "ff7f"},
        {16384, "808001"},
        {std::numeric_limits<uint64_t>::max(), "ffffffffffffffffff01"},
    };
    for (const auto& c : cases) {
        Bytes in;
        ASSERT_TRUE(from_hex(c.hex, in));
        ByteReader reader(in);
        auto decoded = reader.varint64();
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.value);
        EXPECT_TRUE(reader.empty());
    }
}

TEST(Coding, MalformedVarintsAreRejectedWithoutMoving) {
    const char* cases[] = {
        "",                      // nothing
        "80",                    // continuation without end
        "ffffffffffffffffff02",  // overflows 64 bits
        "ffffffffffffffffffff01",  // eleven bytes
    };
    for (const char* hex : cases) {
        Bytes in;
        ASSERT_TRUE(from_hex(hex, in));
        ByteReader reader(in);
        EXPECT_FALSE(reader.varint64().has_value()) << hex;
        EXPECT_EQ(reader.position(), 0u) << hex;
    }
}

TEST(Coding, ReaderChecksLengths) {
    Bytes in = {1, 2, 3};
    ByteReader reader(in);
    EXPECT_FALSE(reader.u32_le().has_value());
    EXPECT_EQ(reader.u16_be(), 0x0102);
    EXPECT_FALSE(reader.take(2).has_value());
    EXPECT_EQ(reader.u8(), 3);
    EXPECT_FALSE(reader.u8().has_value());
}

TEST(Coding, HexRejectsOddLengthAndBadDigits) {
    Bytes out = {9};
    EXPECT_FALSE(from_hex("abc", out));
    EXPECT_FALSE(from_hex("zz", out));
    EXPECT_EQ(out, Bytes{9});
    EXPECT_TRUE(from_hex("ABcd", out));
    EXPECT_EQ(out, (Bytes{0xab, 0xcd}));
}

}  // namespace
}  // namespace tambrel::base
