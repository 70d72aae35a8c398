/*
 * Checks the WTP primitive encodings byte for byte: variable-length integers, fixed-size reads,
 * length-prefixed bytes and paths. The round-trip tests write a value, compare the bytes with a
 * literal, then put a tag byte in front and read the value back through a WtpReader. The failure
 * tests compare whole CodecError values, so the reported position, need and have are part of what
 * is fixed here. Positions count from the tag byte at 0, which is why the first byte after it is
 * 1.
 */
#include "wtp_server/wtp_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "willow/willow_test_util.h"

namespace tambrel::wtp_server {
namespace {

using willow::testing::concat;
using willow::testing::hex;
using willow::testing::path_of;

TEST(VarU64Test, WritesAndReadsBack) {
    struct Case {
        uint64_t value;
        const char* bytes;
    };
    // The values sit on both sides of the points where the encoding grows by a byte. For 300, the
    // low seven bits 0x2C get the continuation bit and become AC, and 300 >> 7 leaves 02.
    const Case cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7F"},
        {128, "80 01"},
        {300, "AC 02"},
        {16383, "FF 7F"},
        {16384, "80 80 01"},
        {uint64_t{1} << 63, "80 80 80 80 80 80 80 80 80 01"},
        {std::numeric_limits<uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
    };
    for (const Case& c : cases) {
        base::Bytes out;
        write_var_u64(out, c.value);
        EXPECT_EQ(out, hex(c.bytes)) << c.value;
        // The reader starts at position 1 and skips the tag without looking at it, so its value
        // does not matter here.
        base::Bytes message = concat({hex("10"), out});
        WtpReader reader(message);
        auto read = reader.read_var_u64();
        ASSERT_TRUE(read.ok()) << c.value;
        EXPECT_EQ(*read, c.value);
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(VarU64Test, ReadsLongerEncodingsAndTheTenthByte) {
    struct Case {
        const char* bytes;
        uint64_t value;
        size_t consumed;
    };
    // Reading stops at the first byte with a clear high bit, or at the tenth byte. In "FF 00 55"
    // the groups 7F and 0 give 127, and 55 stays unread.
    const Case cases[] = {
        {"80 00", 0, 2},
        {"FF 00 55", 127, 2},
        // Only the lowest bit of a tenth byte counts.
        {"FF FF FF FF FF FF FF FF FF 7F", std::numeric_limits<uint64_t>::max(), 10},
        {"80 80 80 80 80 80 80 80 80 7E", 0, 10},
        {"80 80 80 80 80 80 80 80 80 00 01", 0, 10},
    };
    for (const Case& c : cases) {
        base::Bytes message = concat({hex("00"), hex(c.bytes)});
        WtpReader reader(message);
        auto read = reader.read_var_u64();
        ASSERT_TRUE(read.ok()) << c.bytes;
        EXPECT_EQ(*read, c.value) << c.bytes;
        EXPECT_EQ(reader.position(), 1 + c.consumed) << c.bytes;
    }
}

TEST(VarU64Test, Failures) {
    struct Case {
        const char* bytes;
        CodecError expected;
    };
    // An underflow names the position of the missing byte: nine FF bytes fill positions 1 to 9, so
    // the shortage is at 10. A tenth byte with its high bit set is an overflow whether or not
    // another byte follows.
    const Case cases[] = {
        {"", CodecError::underflow(1, 1, 0)},
        {"80", CodecError::underflow(2, 1, 0)},
        {"FF FF FF FF FF FF FF FF FF", CodecError::underflow(10, 1, 0)},
        {"FF FF FF FF FF FF FF FF FF FF", CodecError::var_u64_overflow()},
        {"FF FF FF FF FF FF FF FF FF FF 00", CodecError::var_u64_overflow()},
    };
    for (const Case& c : cases) {
        base::Bytes message = concat({hex("00"), hex(c.bytes)});
        WtpReader reader(message);
        auto read = reader.read_var_u64();
        ASSERT_FALSE(read.ok()) << c.bytes;
        EXPECT_EQ(read.error(), c.expected) << read.error().debug_string();
    }
}

TEST(FixedReadsTest, UnderflowKeepsThePosition) {
    base::Bytes message = hex("10 01 02 03");
    struct Case {
        const char* name;
        CodecError expected;
        // The reads return different types, so each captureless lambda reduces its result to an
        // int to fit one function pointer type. Only the error is compared.
        CodecResult<int> (*read)(WtpReader&);
    };
    const Case cases[] = {
        {"id32", CodecError::underflow(1, 32, 3),
         [](WtpReader& r) -> CodecResult<int> {
             TAMBREL_WTP_TRY(v, r.read_id32());
             return static_cast<int>(v[0]);
         }},
        {"signature", CodecError::underflow(1, 64, 3),
         [](WtpReader& r) -> CodecResult<int> {
             TAMBREL_WTP_TRY(v, r.read_signature());
             return static_cast<int>(v[0]);
         }},
        {"u64", CodecError::underflow(1, 8, 3),
         [](WtpReader& r) -> CodecResult<int> {
             TAMBREL_WTP_TRY(v, r.read_u64_le());
             return static_cast<int>(v);
         }},
        {"exact 4", CodecError::underflow(1, 4, 3),
         [](WtpReader& r) -> CodecResult<int> {
             TAMBREL_WTP_TRY(v, r.read_exact_bytes(4));
             return static_cast<int>(v.size());
         }},
    };
    // Each case gets a fresh reader, because the position after a failed read is unspecified.
    for (const Case& c : cases) {
        WtpReader reader(message);
        auto result = c.read(reader);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name << ": " << result.error().debug_string();
    }
}

TEST(LengthPrefixedBytesTest, ReadsAndReportsShortage) {
    {
        // Tag 14, length 03, three bytes, and DD left over: the position ends at 1 + 1 + 3 = 5.
        base::Bytes message = hex("14 03 AA BB CC DD");
        WtpReader reader(message);
        auto bytes = reader.decode_length_prefixed_bytes();
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(*bytes, hex("AA BB CC"));
        EXPECT_EQ(reader.position(), 5u);
    }
    {
        // The length itself is read, so the shortage is reported at position 2, just after it.
        base::Bytes message = hex("14 05 AA BB");
        WtpReader reader(message);
        auto bytes = reader.decode_length_prefixed_bytes();
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(bytes.error(), CodecError::underflow(2, 5, 2));
    }
}

TEST(PathCodecTest, EncodesTheEmptyPathAndEmptyComponents) {
    struct Case {
        WillowPath path;
        const char* bytes;
    };
    // The empty path (count 0) and a path of one empty component (count 1, length 0) must stay
    // distinct. Lengths count bytes, not characters: C3 A9 is one character with length 2.
    const Case cases[] = {
        {WillowPath(), "00"},
        {path_of({""}), "01 00"},
        {path_of({"a", "bc"}), "02 01 61 02 62 63"},
        {path_of({"\xC3\xA9"}), "01 02 C3 A9"},
    };
    for (const Case& c : cases) {
        base::Bytes out;
        encode_path(out, c.path);
        EXPECT_EQ(out, hex(c.bytes));
        base::Bytes message = concat({hex("10"), out});
        WtpReader reader(message);
        auto decoded = reader.decode_path();
        ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
        EXPECT_EQ(*decoded, c.path);
        EXPECT_TRUE(reader.at_end());
    }
}

TEST(PathCodecTest, Failures) {
    struct Case {
        const char* name;
        base::Bytes bytes;  // after the tag
        CodecError expected;
    };
    // 1,000,000 components announced, three empty ones present: the fourth length is missing.
    base::Bytes huge;
    write_var_u64(huge, 1000000);
    huge.insert(huge.end(), {0, 0, 0});
    // The count 1,000,000 takes three bytes, so huge holds six and the missing length is at
    // position 7. In the last case C3 opens a two-byte sequence that 28 cannot continue.
    const Case cases[] = {
        {"no count", {}, CodecError::underflow(1, 1, 0)},
        {"huge count", huge, CodecError::underflow(1 + huge.size(), 1, 0)},
        {"short component", hex("01 04 61 62"), CodecError::underflow(3, 4, 2)},
        {"component length overflow", hex("01 FF FF FF FF FF FF FF FF FF FF"),
         CodecError::var_u64_overflow()},
        {"invalid utf-8", hex("01 02 C3 28"),
         CodecError::invalid_utf8({0xC3, 0x28}, Utf8Error{0, 1})},
    };
    for (const Case& c : cases) {
        base::Bytes message = concat({hex("10"), c.bytes});
        WtpReader reader(message);
        auto decoded = reader.decode_path();
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_EQ(decoded.error(), c.expected) << c.name << ": " << decoded.error().debug_string();
    }
    // The index in the text is relative to the component, not the message, where C3 stands at
    // position 3.
    base::Bytes message = concat({hex("10"), hex("01 02 C3 28")});
    WtpReader reader(message);
    EXPECT_EQ(reader.decode_path().error().to_text(),
              "invalid UTF-8 in path component: invalid utf-8 sequence of 1 bytes from index 0");
}

}  // namespace
}  // namespace tambrel::wtp_server
