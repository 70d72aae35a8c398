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
using testing::entryOf;
using testing::hex;
using testing::idOf;
using testing::pathOf;

template <typename T>
void expectError(const base::Result<T>& result, CodecErrorKind kind, const std::string& text) {
    ASSERT_FALSE(result.ok()) << "expected: " << text;
    EXPECT_EQ(result.error().text, text);
    EXPECT_EQ(kindOf(result.error()), kind) << text;
}

// ---- integers ----

struct VarU64Case {
    uint64_t value;
    const char* hex;
};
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
        appendVarU64(out, c.value);
        EXPECT_EQ(base::toHex(out), c.hex) << c.value;
        base::Bytes bytes = hex(c.hex);
        ByteReader reader(bytes);
        auto value = reader.readVarU64();
        ASSERT_OK(value);
        EXPECT_EQ(*value, c.value);
        EXPECT_TRUE(reader.atEnd());
    }
    auto signedOk = encodeVarU64(300);
    ASSERT_OK(signedOk);
    EXPECT_EQ(base::toHex(*signedOk), "ac02");
}

TEST(VarU64, Errors) {
    expectError(encodeVarU64(-5), CodecErrorKind::Argument, "VarU64 must be non-negative, got -5");
    base::Bytes tenContinued = hex("ffffffffffffffffffff");
    ByteReader overflow(tenContinued);
    expectError(overflow.readVarU64(), CodecErrorKind::State, "VarU64 overflow");
    EXPECT_EQ(overflow.position(), 0u);
    base::Bytes cut = hex("ff");
    ByteReader underflow(cut);
    expectError(underflow.readVarU64(), CodecErrorKind::State, "Buffer underflow at 1");
    EXPECT_EQ(underflow.position(), 0u);
}

struct CompactCase {
    uint64_t value;
    int width;
    uint8_t tag;
    const char* body;
};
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
        auto encoded = encodeCompactU64(static_cast<int64_t>(c.value), c.width);
        ASSERT_OK(encoded);
        EXPECT_EQ(encoded->tag, c.tag) << c.value << " w" << c.width;
        EXPECT_EQ(base::toHex(encoded->body), c.body) << c.value << " w" << c.width;

        base::Bytes body = hex(c.body);
        ByteReader reader(body);
        auto decoded = reader.readCompactU64(c.tag, c.width);
        ASSERT_OK(decoded);
        EXPECT_EQ(*decoded, c.value);
        EXPECT_TRUE(reader.atEnd());
        auto folded = compactU64Body(c.tag, c.width, body);
        ASSERT_OK(folded);
        EXPECT_EQ(*folded, c.value);
    }
}

TEST(CompactU64, WidthsAndErrors) {
    EXPECT_EQ(*compactU64Width(15, 4), 8);
    EXPECT_EQ(*compactU64Width(12, 4), 1);
    EXPECT_EQ(*compactU64Width(11, 4), 0);
    expectError(compactU64Width(16, 4), CodecErrorKind::Format,
                "Invalid compact U64 tag 16 (width=4)");
    expectError(encodeCompactU64(-1, 9), CodecErrorKind::Argument,
                "CompactU64 value must be non-negative, got -1");
    expectError(encodeCompactU64(5, 9), CodecErrorKind::Argument, "tagWidth must be 2..8, got 9");
    expectError(encodeCompactU64(5, 1), CodecErrorKind::Argument, "tagWidth must be 2..8, got 1");
    expectError(compactU64Body(254, 8, hex("0001")), CodecErrorKind::State,
                "CompactU64 body too short: need 4, have 2");

    // A non-minimal body is accepted.
    base::Bytes body = hex("0005");
    ByteReader reader(body);
    EXPECT_EQ(*reader.readCompactU64(253, 8), 5u);

    base::Bytes shortBody = hex("00");
    ByteReader cut(shortBody);
    expectError(cut.readCompactU64(253, 8), CodecErrorKind::State,
                "Buffer underflow: need 2 bytes at 0, have 1");
}

// ---- the reader's primitives ----

TEST(ByteReader, PrimitivesCheckWhatIsLeft) {
    base::Bytes data(63, 0x07);
    ByteReader reader(data);
    expectError(reader.readBytes(64), CodecErrorKind::State,
                "Buffer underflow: need 64 bytes at 0, have 63");
    EXPECT_EQ(reader.position(), 0u);
    ASSERT_OK(reader.skip(60));
    expectError(reader.skip(5), CodecErrorKind::State, "Cannot skip 5 bytes at 60");
    EXPECT_EQ(reader.peek(), std::optional<uint8_t>(0x07));
    EXPECT_EQ(reader.rest().size(), 3u);
    EXPECT_EQ(reader.position(), 60u);
    ASSERT_OK(reader.readBytes(3));
    EXPECT_EQ(reader.peek(), std::nullopt);
    expectError(reader.readByte(), CodecErrorKind::State, "Buffer underflow at 63");

    base::Bytes le = hex("0807060504030201");
    ByteReader u64(le);
    EXPECT_EQ(*u64.readU64LE(), 0x0102030405060708ull);
    EXPECT_EQ(base::toHex(u64LE(0x0102030405060708ull)), "0807060504030201");
}

// ---- paths ----

struct PathCase {
    WillowPath path;
    const char* compact;
    const char* var;
};

TEST(PathCodec, TableBothDirections) {
    const PathCase cases[] = {
        {WillowPath(), "00", "00"},
        {pathOf({"abc"}), "31616263", "0103616263"},
        {pathOf({"a", "bc"}), "3201616263", "020161026263"},
        {pathOf({""}), "01", "0100"},
        {pathOf({"", ""}), "0200", "020000"},
        {pathOf({"\xC3\xA9"}), "21c3a9", "0102c3a9"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(base::toHex(encodeCompactPath(c.path)), c.compact) << c.path.toString();
        EXPECT_EQ(base::toHex(encodeVarPath(c.path)), c.var) << c.path.toString();
        base::Bytes compact = hex(c.compact);
        ByteReader r1(compact);
        auto read = r1.readPath();
        ASSERT_OK(read);
        EXPECT_EQ(*read, c.path);
        EXPECT_TRUE(r1.atEnd());
        base::Bytes var = hex(c.var);
        ByteReader r2(var);
        auto readVar = r2.readVarPath();
        ASSERT_OK(readVar);
        EXPECT_EQ(*readVar, c.path);
        EXPECT_TRUE(r2.atEnd());
    }
}

TEST(PathCodec, CompactReaderLimitsAndChecks) {
    struct Case {
        base::Bytes bytes;
        const char* error;
    };
    base::Bytes longComponent = concat({hex("d1 1001"), base::Bytes(4097, 'a')});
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
        expectError(reader.readPath(), CodecErrorKind::Format, c.error);
        EXPECT_EQ(reader.position(), 0u);
    }
    base::Bytes badUtf8 = hex("01 01 ff");
    ByteReader var(badUtf8);
    expectError(var.readVarPath(), CodecErrorKind::Format,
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
            for (size_t run = 0; run < 18; ++run) {
                const std::string text = lead + std::string(run, 'a') + c.bytes;
                SCOPED_TRACE(text);
                std::string expected = c.fault;
                if (const size_t n = expected.find('N'); n != std::string::npos) {
                    expected.replace(n, 1, std::to_string(lead.size() + run));
                }
                EXPECT_EQ(detail::utf8Fault(text), expected);
                // Plain text after the sequence changes nothing.
                EXPECT_EQ(detail::utf8Fault(text + std::string(9, 'b')), expected);
            }
        }
    }
}

TEST(PathCodec, RelativePaths) {
    const WillowPath reference = pathOf({"a", "b", "c"});
    struct Case {
        const char* bytes;
        WillowPath expected;
    };
    const Case cases[] = {
        {"05 1164", pathOf({"a", "b", "c", "d"})},  // n above the count keeps the whole reference
        {"01 1178", pathOf({"a", "x"})},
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
    EXPECT_EQ(base::toHex(encodeRelativePath(pathOf({"a", "x"}), reference)), "011178");
    EXPECT_EQ(base::toHex(encodeRelativePath(reference, reference)), "0300");
}

TEST(PathCodec, SuffixAgainstPrefix) {
    auto suffix = encodePathSuffix(pathOf({"a", "b"}), pathOf({"a"}));
    ASSERT_OK(suffix);
    EXPECT_EQ(base::toHex(*suffix), "1162");
    ByteReader reader(*suffix);
    EXPECT_EQ(*reader.readPathSuffix(pathOf({"a"})), pathOf({"a", "b"}));
    expectError(encodePathSuffix(pathOf({"a"}), pathOf({"b"})), CodecErrorKind::Argument,
                "path is not prefixed by prefix in path_extends_path");
    expectError(encodePathSuffix(pathOf({"a"}), pathOf({"a", "b"})), CodecErrorKind::Argument,
                "path is not prefixed by prefix in path_extends_path");
}

// ---- entries ----

TEST(EntryCodec, WireAndCompactBytes) {
    WillowEntry entry = entryOf(idOf(0x11), idOf(0x22), pathOf({"a"}), 1, 3, idOf(0x33));
    const base::Bytes ns(32, 0x11), ss(32, 0x22), digest(32, 0x33);
    base::Bytes wire = concat({ns, ss, hex("010161"), hex("0100000000000000"),
                               hex("0300000000000000"), digest});
    base::Bytes compact = concat({ns, ss, hex("1161"), hex("01"), hex("03"), digest});
    EXPECT_EQ(base::toHex(entry.encode()), base::toHex(wire));
    EXPECT_EQ(base::toHex(entry.encodeCompact()), base::toHex(compact));

    ByteReader reader(wire);
    auto read = reader.readEntry();
    ASSERT_OK(read);
    EXPECT_EQ(*read, entry);

    Signature64 token{};
    token.fill(0x44);
    AuthorisedEntry authorised(entry, token);
    base::Bytes authorisedBytes = authorised.encode();
    EXPECT_EQ(authorisedBytes.size(), wire.size() + 64);
    ByteReader reader2(authorisedBytes);
    auto readAuthorised = reader2.readAuthorisedEntry();
    ASSERT_OK(readAuthorised);
    EXPECT_EQ(*readAuthorised, authorised);
}

TEST(EntryCodec, SignedFieldsReadAsTheirBitPattern) {
    const base::Bytes ns(32, 0x11), ss(32, 0x22), digest(32, 0x33);
    base::Bytes negativeTime =
        concat({ns, ss, hex("00"), hex("ffffffffffffffff"), hex("0000000000000000"), digest});
    ByteReader reader(negativeTime);
    auto entry = reader.readEntry();
    ASSERT_OK(entry);
    EXPECT_EQ(entry->timestamp(), -1);

    base::Bytes negativeLength =
        concat({ns, ss, hex("00"), hex("0000000000000000"), hex("0000000000000080"), digest});
    ByteReader bad(negativeLength);
    expectError(bad.readEntry(), CodecErrorKind::Argument, "payloadLength must be non-negative");
    EXPECT_EQ(bad.position(), 0u);
}

// ---- truncations and round trips ----

using Decoder = std::function<base::Status(ByteReader&)>;

void expectEveryTruncationFails(const base::Bytes& full, const Decoder& decode,
                                const std::string& what) {
    for (size_t n = 0; n < full.size(); ++n) {
        base::ByteView cut(full.data(), n);
        ByteReader reader(cut);
        base::Status status = decode(reader);
        ASSERT_FALSE(status.ok()) << what << " decoded from " << n << " of " << full.size();
        EXPECT_EQ(kindOf(status.error()), CodecErrorKind::State) << status.error().text;
        EXPECT_EQ(status.error().text.rfind("Buffer underflow", 0), 0u) << status.error().text;
        EXPECT_EQ(reader.position(), 0u) << what;
    }
}

template <typename T>
base::Status asStatus(const base::Result<T>& r) {
    if (r.ok()) return {};
    return r.error();
}

TEST(CodecProperties, RandomPathsAndEntriesRoundTripAndTruncationsFail) {
    testing::RandomWillow random(20240611);
    for (int i = 0; i < 300; ++i) {
        WillowPath path = random.path();
        WillowPath reference = random.path();

        base::Bytes compact = encodeCompactPath(path);
        ByteReader r1(compact);
        ASSERT_EQ(r1.readPath().value(), path);
        EXPECT_TRUE(r1.atEnd());

        base::Bytes var = encodeVarPath(path);
        ByteReader r2(var);
        ASSERT_EQ(r2.readVarPath().value(), path);
        EXPECT_TRUE(r2.atEnd());

        base::Bytes relative = encodeRelativePath(path, reference);
        ByteReader r3(relative);
        ASSERT_EQ(r3.readRelativePath(reference).value(), path);
        EXPECT_TRUE(r3.atEnd());

        WillowEntry entry = random.entry();
        base::Bytes wire = entry.encode();
        ByteReader r4(wire);
        ASSERT_EQ(r4.readEntry().value(), entry);
        EXPECT_TRUE(r4.atEnd());

        if (i % 10 == 0) {
            expectEveryTruncationFails(compact, [](ByteReader& r) { return asStatus(r.readPath()); },
                                       "compact path");
            expectEveryTruncationFails(var, [](ByteReader& r) { return asStatus(r.readVarPath()); },
                                       "var path");
            expectEveryTruncationFails(
                relative, [&](ByteReader& r) { return asStatus(r.readRelativePath(reference)); },
                "relative path");
            AuthorisedEntry authorised(entry, random.signature());
            expectEveryTruncationFails(
                authorised.encode(),
                [](ByteReader& r) { return asStatus(r.readAuthorisedEntry()); },
                "authorised entry");
        }
    }
}

}  // namespace
}  // namespace tambrel::willow
