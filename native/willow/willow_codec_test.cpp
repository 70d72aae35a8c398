/*
 * Checks the encoders and ByteReader against each other and against literal bytes, so that a
 * mistake shared by both directions still shows. Tables cover the size boundaries of integers and
 * the shapes of paths, and the error tests compare kind and exact text through expect_error. Many
 * failure cases also require the reader's position to be back at its start, since a failed
 * compound read must consume nothing. The last test repeats the round trips on generated data and
 * decodes truncated copies of some of it.
 */
#include "willow/willow_codec.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/test_util.h"
#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::concat;
using testing::entry_of;
using testing::hex;
using testing::id_of;
using testing::path_of;

// Compares the text and the kind of an error. The ASSERT leaves this helper when the result is a
// success, so error() is not read then; the calling test carries on with its next check.
template <typename T>
void expect_error(const base::Result<T>& result, CodecErrorKind kind, const std::string& text) {
    ASSERT_FALSE(result.ok()) << "expected: " << text;
    EXPECT_EQ(result.error().text, text);
    EXPECT_EQ(kind_of(result.error()), kind) << text;
}

// ---- integers ----

struct VarU64Case {
    uint64_t value;
    const char* hex;
};
// The rows sit where the length changes: 127 is the last one-byte value, and 128 has seven zero
// low bits, hence 80 01. UINT64_MAX needs ten bytes, nine groups of 7 bits making 63 and a last
// byte 01 for bit 63.
const VarU64Case kVarU64Cases[] = {
    {0, "00"},
    {1, "01"},
    {127, "7f"},
    {128, "8001"},
    {300, "ac02"},
    {16384, "808001"},
    {UINT64_MAX, "ffffffffffffffffff01"},
};

TEST(VarU64, TableBothDirections) {
    for (const auto& c : kVarU64Cases) {
        base::Bytes out;
        append_var_u64(out, c.value);
        EXPECT_EQ(base::to_hex(out), c.hex) << c.value;
        base::Bytes bytes = hex(c.hex);
        ByteReader reader(bytes);
        auto value = reader.readVarU64();
        ASSERT_OK(value);
        EXPECT_EQ(*value, c.value);
        // Matching values are not enough: a byte left over would mean that writer and reader
        // disagree on the length.
        EXPECT_TRUE(reader.at_end());
    }
    // The checked signed entry point must give the same bytes as append_var_u64 does for 300 in
    // the table.
    auto signedOk = encodeVarU64(300);
    ASSERT_OK(signedOk);
    EXPECT_EQ(base::to_hex(*signedOk), "ac02");
}

TEST(VarU64, Errors) {
    expect_error(encodeVarU64(-5), CodecErrorKind::Argument, "VarU64 must be non-negative, got -5");
    // Ten bytes with the continuation bit set ask for an eleventh, more than 64 bits can need, so
    // this is an overflow and not an underflow.
    base::Bytes tenContinued = hex("ffffffffffffffffffff");
    ByteReader overflow(tenContinued);
    expect_error(overflow.readVarU64(), CodecErrorKind::State, "VarU64 overflow");
    EXPECT_EQ(overflow.position(), 0u);
    // The continuation bit of ff promises another byte. The error names offset 1, where that byte
    // is absent, yet the position returns to 0.
    base::Bytes cut = hex("ff");
    ByteReader underflow(cut);
    expect_error(underflow.readVarU64(), CodecErrorKind::State, "Buffer underflow at 1");
    EXPECT_EQ(underflow.position(), 0u);
}

struct CompactCase {
    uint64_t value;
    int width;
    uint8_t tag;
    const char* body;
};
// For width 8, M is 256, so 251 is the last value held in the tag and 252 the first with a body;
// the later rows straddle the steps from 1 to 2, 4 and 8 body bytes. The narrow widths move the
// first limit: 4 for width 3, 12 for width 4, 60 for width 6, and 0 for width 2.
const CompactCase kCompactCases[] = {
    {251, 8, 251, ""},
    {252, 8, 252, "fc"},
    {255, 8, 252, "ff"},
    {256, 8, 253, "0100"},
    {65535, 8, 253, "ffff"},
    {65536, 8, 254, "00010000"},
    {4294967295ull, 8, 254, "ffffffff"},
    {4294967296ull, 8, 255, "0000000100000000"},
    {0, 2, 0, "00"},
    {3, 3, 3, ""},
    {4, 3, 4, "04"},
    {11, 4, 11, ""},
    {12, 4, 12, "0c"},
    {59, 6, 59, ""},
    {60, 6, 60, "3c"},
};

TEST(CompactU64, TableBothDirections) {
    for (const auto& c : kCompactCases) {
        // The cast cannot turn a row negative, as the largest value in the table is 2^32.
        auto encoded = encodeCompactU64(static_cast<int64_t>(c.value), c.width);
        ASSERT_OK(encoded);
        EXPECT_EQ(encoded->tag, c.tag) << c.value << " w" << c.width;
        EXPECT_EQ(base::to_hex(encoded->body), c.body) << c.value << " w" << c.width;

        base::Bytes body = hex(c.body);
        // The tag is passed separately, so the reader holds the body alone. For tag-only rows it
        // is empty and must be at its end without having read anything.
        ByteReader reader(body);
        auto decoded = reader.readCompactU64(c.tag, c.width);
        ASSERT_OK(decoded);
        EXPECT_EQ(*decoded, c.value);
        EXPECT_TRUE(reader.at_end());
        // Decodes the same tag and body without a reader; both decoders have to agree.
        auto folded = compactU64Body(c.tag, c.width, body);
        ASSERT_OK(folded);
        EXPECT_EQ(*folded, c.value);
    }
}

TEST(CompactU64, WidthsAndErrors) {
    EXPECT_EQ(*compactU64Width(15, 4), 8);
    EXPECT_EQ(*compactU64Width(12, 4), 1);
    EXPECT_EQ(*compactU64Width(11, 4), 0);
    // Width 4 allows tags 0 to 15, so 16 is the first that does not fit.
    expect_error(compactU64Width(16, 4), CodecErrorKind::Format,
                 "Invalid compact U64 tag 16 (width=4)");
    // Value and width are both wrong here, which fixes the order of the checks: the value is
    // reported first.
    expect_error(encodeCompactU64(-1, 9), CodecErrorKind::Argument,
                 "CompactU64 value must be non-negative, got -1");
    expect_error(encodeCompactU64(5, 9), CodecErrorKind::Argument, "tagWidth must be 2..8, got 9");
    expect_error(encodeCompactU64(5, 1), CodecErrorKind::Argument, "tagWidth must be 2..8, got 1");
    // Tag 254 is M - 2 and announces four body bytes, of which two are given.
    expect_error(compactU64Body(254, 8, hex("0001")), CodecErrorKind::State,
                 "CompactU64 body too short: need 4, have 2");

    // A non-minimal body is accepted.
    base::Bytes body = hex("0005");
    ByteReader reader(body);
    // Tag 253 announces two bytes, and 00 05 folds to 5, a value the encoder would have put in the
    // tag.
    EXPECT_EQ(*reader.readCompactU64(253, 8), 5u);

    base::Bytes shortBody = hex("00");
    ByteReader cut(shortBody);
    expect_error(cut.readCompactU64(253, 8), CodecErrorKind::State,
                 "Buffer underflow: need 2 bytes at 0, have 1");
}

// ---- the reader's primitives ----

TEST(ByteReader, PrimitivesCheckWhatIsLeft) {
    base::Bytes data(63, 0x07);
    ByteReader reader(data);
    // One byte more than the buffer holds. The message gives the need, the offset and what is
    // left, and the next line shows that nothing was consumed.
    expect_error(reader.readBytes(64), CodecErrorKind::State,
                 "Buffer underflow: need 64 bytes at 0, have 63");
    EXPECT_EQ(reader.position(), 0u);
    ASSERT_OK(reader.skip(60));
    // Three bytes remain after the first skip, so five are refused and the position stays at 60.
    // The peek and rest calls that follow do not move it either.
    expect_error(reader.skip(5), CodecErrorKind::State, "Cannot skip 5 bytes at 60");
    EXPECT_EQ(reader.peek(), std::optional<uint8_t>(0x07));
    EXPECT_EQ(reader.rest().size(), 3u);
    EXPECT_EQ(reader.position(), 60u);
    ASSERT_OK(reader.readBytes(3));
    // At the end peek answers with an empty optional, while readByte treats the same situation as
    // an error.
    EXPECT_EQ(reader.peek(), std::nullopt);
    expect_error(reader.readByte(), CodecErrorKind::State, "Buffer underflow at 63");

    base::Bytes le = hex("0807060504030201");
    ByteReader u64(le);
    EXPECT_EQ(*u64.readU64LE(), 0x0102030405060708ull);
    // The writer's counterpart: the lowest byte, 08, comes first whatever the byte order of the
    // host.
    EXPECT_EQ(base::to_hex(u64LE(0x0102030405060708ull)), "0807060504030201");
}

// ---- paths ----

struct PathCase {
    WillowPath path;
    const char* compact;
    const char* var;
};

TEST(PathCodec, TableBothDirections) {
    // An empty path and a path with one empty component have to stay distinct: 00 against 01,
    // where the count in the low nibble differs. Two empty components give 02 00, the 00 being the
    // length of the first, as the last has none. Lengths count UTF-8 bytes and not characters, so
    // c3 a9 has length 2.
    const PathCase cases[] = {
        {WillowPath(), "00", "00"},
        {path_of({"abc"}), "31616263", "0103616263"},
        {path_of({"a", "bc"}), "3201616263", "020161026263"},
        {path_of({""}), "01", "0100"},
        {path_of({"", ""}), "0200", "020000"},
        {path_of({"\xC3\xA9"}), "21c3a9", "0102c3a9"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(base::to_hex(encodeCompactPath(c.path)), c.compact) << c.path.toString();
        EXPECT_EQ(base::to_hex(encodeVarPath(c.path)), c.var) << c.path.toString();
        base::Bytes compact = hex(c.compact);
        ByteReader r1(compact);
        auto read = r1.readPath();
        ASSERT_OK(read);
        EXPECT_EQ(*read, c.path);
        EXPECT_TRUE(r1.at_end());
        base::Bytes var = hex(c.var);
        ByteReader r2(var);
        auto readVar = r2.readVarPath();
        ASSERT_OK(readVar);
        EXPECT_EQ(*readVar, c.path);
        EXPECT_TRUE(r2.at_end());
    }
}

TEST(PathCodec, CompactReaderLimitsAndChecks) {
    struct Case {
        base::Bytes bytes;
        const char* error;
    };
    // Nibble d is 13, the width-4 tag for a two-byte total, here 0x1001 = 4097. With a single
    // component the whole total is its length, one past the 4096 limit.
    base::Bytes longComponent = concat({hex("d1 1001"), base::Bytes(4097, 'a')});
    // The header nibbles choose which check is reached. In e1 the tag 14 announces a four-byte
    // total, 0x01000001 = 16777217. In d2 the total is 0x1388 = 5000, and fd 13 88 is a width-8
    // length of 5000 for the first component. In 12 03 the total is 1 and the first length 3,
    // leaving 1 - 3 = -2 for the last.
    const Case cases[] = {
        {hex("50"), "Path declares 5 bytes but its components hold 0"},
        // 4097 components, refused before any component is read (none follow).
        {hex("0d 1001"), "Path count 4097 exceeds max"},
        {hex("e1 01000001"), "Path total length 16777217 exceeds max"},
        {longComponent, "Invalid path component length 4097"},
        // Two components, the first claiming 5000 bytes.
        {hex("d2 1388 fd1388"), "Invalid path component length 5000"},
        // Total 1, the first of two components claims 3: the last would be -2 bytes.
        {hex("12 03 616263"), "Invalid path component length -2"},
        {hex("11 ff"), "path component 0 is not valid UTF-8: malformed byte 0xff at offset 0"},
    };
    for (const Case& c : cases) {
        ByteReader reader(c.bytes);
        expect_error(reader.readPath(), CodecErrorKind::Format, c.error);
        // Some of these fail after the header or a length has been read, so the reader has to
        // rewind to where the path began.
        EXPECT_EQ(reader.position(), 0u);
    }
    // One component of one byte: the VarU64 path goes through the same UTF-8 check and reports it
    // in the same words.
    base::Bytes badUtf8 = hex("01 01 ff");
    ByteReader var(badUtf8);
    expect_error(var.readVarPath(), CodecErrorKind::Format,
                 "path component 0 is not valid UTF-8: malformed byte 0xff at offset 0");
}

TEST(Utf8Fault, FindsTheFirstFaultAfterAnyRunOfPlainText) {
    // Plain text is checked eight bytes at a time: put each sequence after runs of every length
    // around a word, and after a run that follows a multi-byte sequence.
    const struct {
        std::string bytes;
        std::string fault;  // with the sequence at offset N; empty when well-formed
    } cases[] = {
        {"\xc3\xa9", ""},
        {"\xe2\x82\xac", ""},
        {"\xf0\x9f\x98\x80", ""},
        {"\x7f", ""},
        {"\xff", "malformed byte 0xff at offset N"},
        {"\x80", "malformed byte 0x80 at offset N"},
        {"\xc0\x80", "malformed byte 0xc0 at offset N"},          // overlong
        {"\xed\xa0\x80", "malformed byte 0xed at offset N"},      // surrogate
        {"\xf4\x90\x80\x80", "malformed byte 0xf4 at offset N"},  // past U+10FFFF
        {"\xe2\x82", "malformed byte 0xe2 at offset N"},          // cut at the end
    };
    for (const auto& c : cases) {
        for (const std::string lead : {"", "\xc3\xa9"}) {
            // Runs of 0 to 17 bytes put the sequence at each offset within an eight-byte word, and
            // go past two full words.
            for (size_t run = 0; run < 18; ++run) {
                const std::string text = lead + std::string(run, 'a') + c.bytes;
                SCOPED_TRACE(text);
                std::string expected = c.fault;
                if (const size_t n = expected.find('N'); n != std::string::npos) {
                    // Offsets count bytes from the start of the whole text, so the two-byte lead
                    // adds 2: with a run of 5 the fault is at offset 7.
                    expected.replace(n, 1, std::to_string(lead.size() + run));
                }
                EXPECT_EQ(detail::utf8_fault(text), expected);
                // Plain text after the sequence changes nothing.
                EXPECT_EQ(detail::utf8_fault(text + std::string(9, 'b')), expected);
            }
        }
    }
}

TEST(PathCodec, RelativePaths) {
    const WillowPath reference = path_of({"a", "b", "c"});
    struct Case {
        const char* bytes;
        WillowPath expected;
    };
    // Each row is the shared count, then a compact path of what follows it. In 01 11 78 one
    // component is kept, and 11 announces one component of one byte, "x". In 03 00 the whole
    // reference is kept and nothing is added.
    const Case cases[] = {
        {"05 1164", path_of({"a", "b", "c", "d"})},  // n above the count keeps the whole reference
        {"01 1178", path_of({"a", "x"})},
        {"00 00", WillowPath()},
        {"03 00", reference},
    };
    for (const Case& c : cases) {
        base::Bytes bytes = hex(c.bytes);
        ByteReader reader(bytes);
        auto path = reader.readRelativePath(reference);
        ASSERT_OK(path);
        EXPECT_EQ(*path, c.expected) << c.bytes;
    }
    EXPECT_EQ(base::to_hex(encode_relative_path(path_of({"a", "x"}), reference)), "011178");
    // Identical paths share all three components, which leaves the empty path, 00.
    EXPECT_EQ(base::to_hex(encode_relative_path(reference, reference)), "0300");
}

TEST(PathCodec, SuffixAgainstPrefix) {
    auto suffix = encodePathSuffix(path_of({"a", "b"}), path_of({"a"}));
    ASSERT_OK(suffix);
    // Only "b" is stored: header 11 for one byte in one component, then 62. The reader therefore
    // needs the prefix again to rebuild the full path.
    EXPECT_EQ(base::to_hex(*suffix), "1162");
    ByteReader reader(*suffix);
    EXPECT_EQ(*reader.readPathSuffix(path_of({"a"})), path_of({"a", "b"}));
    expect_error(encodePathSuffix(path_of({"a"}), path_of({"b"})), CodecErrorKind::Argument,
                 "path is not prefixed by prefix in path_extends_path");
    // A prefix longer than the path is refused in the same way as one that differs.
    expect_error(encodePathSuffix(path_of({"a"}), path_of({"a", "b"})), CodecErrorKind::Argument,
                 "path is not prefixed by prefix in path_extends_path");
}

// ---- entries ----

TEST(EntryCodec, WireAndCompactBytes) {
    WillowEntry entry = entry_of(id_of(0x11), id_of(0x22), path_of({"a"}), 1, 3, id_of(0x33));
    const base::Bytes ns(32, 0x11), ss(32, 0x22), digest(32, 0x33);
    // The two layouts keep the same field order and differ in the path and the integers. The wire
    // form takes 32 + 32 + 3 + 8 + 8 + 32 = 115 bytes, and the compact one 32 + 32 + 2 + 1 + 1 +
    // 32 = 100.
    base::Bytes wire = concat({ns, ss, hex("010161"), hex("0100000000000000"),
                               hex("0300000000000000"), digest});
    base::Bytes compact = concat({ns, ss, hex("1161"), hex("01"), hex("03"), digest});
    EXPECT_EQ(base::to_hex(entry.encode()), base::to_hex(wire));
    EXPECT_EQ(base::to_hex(entry.encodeCompact()), base::to_hex(compact));

    ByteReader reader(wire);
    auto read = reader.readEntry();
    ASSERT_OK(read);
    EXPECT_EQ(*read, entry);

    Signature64 token{};
    token.fill(0x44);
    AuthorisedEntry authorised(entry, token);
    base::Bytes authorisedBytes = authorised.encode();
    // The token follows the entry directly, with no length in front of it.
    EXPECT_EQ(authorisedBytes.size(), wire.size() + 64);
    ByteReader reader2(authorisedBytes);
    auto readAuthorised = reader2.readAuthorisedEntry();
    ASSERT_OK(readAuthorised);
    EXPECT_EQ(*readAuthorised, authorised);
}

TEST(EntryCodec, SignedFieldsReadAsTheirBitPattern) {
    const base::Bytes ns(32, 0x11), ss(32, 0x22), digest(32, 0x33);
    // Eight ff bytes are the two's complement pattern of -1, which a timestamp may hold.
    base::Bytes negativeTime =
        concat({ns, ss, hex("00"), hex("ffffffffffffffff"), hex("0000000000000000"), digest});
    ByteReader reader(negativeTime);
    auto entry = reader.readEntry();
    ASSERT_OK(entry);
    EXPECT_EQ(entry->timestamp(), -1);

    // In little-endian order the final 80 is the top byte, so the sign bit is set. A negative
    // payload length is refused with an Argument error, unlike the Format errors of malformed
    // paths.
    base::Bytes negativeLength =
        concat({ns, ss, hex("00"), hex("0000000000000000"), hex("0000000000000080"), digest});
    ByteReader bad(negativeLength);
    expect_error(bad.readEntry(), CodecErrorKind::Argument, "payloadLength must be non-negative");
    EXPECT_EQ(bad.position(), 0u);
}

// ---- truncations and round trips ----

using Decoder = std::function<base::Status(ByteReader&)>;

// Decodes each proper prefix of full, from empty to one byte short. These formats carry enough
// lengths for a reader to notice the missing end, so a prefix must not pass for a shorter valid
// value.
void expect_every_truncation_fails(const base::Bytes& full, const Decoder& decode,
                                   const std::string& what) {
    for (size_t n = 0; n < full.size(); ++n) {
        base::ByteView cut(full.data(), n);
        ByteReader reader(cut);
        base::Status status = decode(reader);
        ASSERT_FALSE(status.ok()) << what << " decoded from " << n << " of " << full.size();
        // State, not Format: a cut input must be reported differently from a malformed one.
        EXPECT_EQ(kind_of(status.error()), CodecErrorKind::State) << status.error().text;
        // Searching backwards from position 0 can match there alone, so this tests how the text
        // begins; the offsets after it vary with n.
        EXPECT_EQ(status.error().text.rfind("Buffer underflow", 0), 0u) << status.error().text;
        EXPECT_EQ(reader.position(), 0u) << what;
    }
}

// Drops the decoded value so that readers with different result types fit the one Decoder
// signature.
template <typename T>
base::Status as_status(const base::Result<T>& r) {
    if (r.ok()) return {};
    return r.error();
}

TEST(CodecProperties, RandomPathsAndEntriesRoundTripAndTruncationsFail) {
    // A fixed seed makes a failing iteration repeatable.
    testing::RandomWillow random(20240611);
    for (int i = 0; i < 300; ++i) {
        WillowPath path = random.path();
        WillowPath reference = random.path();

        base::Bytes compact = encodeCompactPath(path);
        ByteReader r1(compact);
        ASSERT_EQ(r1.readPath().value(), path);
        EXPECT_TRUE(r1.at_end());

        base::Bytes var = encodeVarPath(path);
        ByteReader r2(var);
        ASSERT_EQ(r2.readVarPath().value(), path);
        EXPECT_TRUE(r2.at_end());

        base::Bytes relative = encode_relative_path(path, reference);
        ByteReader r3(relative);
        // The reader must be given the reference used for encoding, since the bytes hold a count
        // of shared components and not their text.
        ASSERT_EQ(r3.readRelativePath(reference).value(), path);
        EXPECT_TRUE(r3.at_end());

        WillowEntry entry = random.entry();
        base::Bytes wire = entry.encode();
        ByteReader r4(wire);
        ASSERT_EQ(r4.readEntry().value(), entry);
        EXPECT_TRUE(r4.at_end());

        // One iteration in ten, 30 in all, because this check decodes the input once for each of
        // its lengths.
        if (i % 10 == 0) {
            expect_every_truncation_fails(
                compact, [](ByteReader& r) { return as_status(r.readPath()); }, "compact path");
            expect_every_truncation_fails(
                var, [](ByteReader& r) { return as_status(r.readVarPath()); }, "var path");
            expect_every_truncation_fails(
                relative, [&](ByteReader& r) { return as_status(r.readRelativePath(reference)); },
                "relative path");
            AuthorisedEntry authorised(entry, random.signature());
            expect_every_truncation_fails(
                authorised.encode(),
                [](ByteReader& r) { return as_status(r.readAuthorisedEntry()); },
                "authorised entry");
        }
    }
}

}  // namespace
}  // namespace tambrel::willow
