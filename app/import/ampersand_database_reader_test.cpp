/*
 * Builds binary backups by hand and checks what AmpersandDatabaseReader::read makes of them. The
 * small writer functions return MessagePack fragments as strings, which tests join with + in file
 * order. The tests then compare the decoded object with JSON text, or the exception's text with
 * the expected sentence. Most rules are covered by tables of named cases, so a failure prints the
 * name of the case. Truncated and forged inputs come from cutting or padding these strings, or
 * from writing a length that the data does not honour.
 */
#include "import/ampersand_database_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "import/import_document.h"

namespace tambrel::importing {
namespace {

using graph::testing::J;

// --- A small MessagePack writer for the fixtures -------------------------------------------

std::string be(uint64_t v, int bytes) {
    std::string out;
    // Starts with the highest byte: be(0xBEEF, 2) takes shift 8 and then shift 0, giving BE EF.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }
// Up to 31 bytes the length sits in the marker, so "members" starts with 0xA7. Longer texts go
// straight to the four-byte length; cases for one-byte and two-byte lengths write their markers
// themselves.
std::string str(const std::string& s) {
    if (s.size() < 32) return byte(0xA0 | static_cast<int>(s.size())) + s;
    return byte(0xDB) + be(s.size(), 4) + s;
}
// Writes only the head. The caller must append exactly n keys, each followed by its value, or the
// result is a broken file.
std::string map(int n) { return n < 16 ? byte(0x80 | n) : byte(0xDE) + be(static_cast<uint64_t>(n), 2); }
// Sixteen items or more use the four-byte count, which the value limit test needs for its nearly
// two million items.
std::string arr(size_t n) { return n < 16 ? byte(0x90 | static_cast<int>(n)) : byte(0xDD) + be(n, 4); }
std::string nil() { return byte(0xC0); }

// The zero bytes need the explicit length 5, since a plain literal would stop at the first of
// them. The version 2 lands at index 7 of the header.
const std::string kDbHeader = std::string("AMPDB") + std::string("\0\0\x02\0\0", 5);
std::string archiveHeader(int version) { return std::string("AMPAR") + std::string("\0\0", 2) + byte(version) + std::string("\0\0", 2); }

// A database file holding the map {"v": <value>}.
std::string dbWith(const std::string& value) { return kDbHeader + map(1) + str("v") + value; }

// One archive record: a map naming its table and holding the already encoded data.
std::string record(const std::string& table, const std::string& data) {
    return map(2) + str("table") + str(table) + str("data") + data;
}

std::string gzip(const std::string& content) {
    z_stream s{};
    // 16 added to the window size makes zlib write a gzip wrapper, the form the reader recognises
    // by its first two bytes.
    EXPECT_EQ(deflateInit2(&s, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // With deflateBound bytes of room, a single deflate call with Z_FINISH completes the stream;
    // total_out then gives the true length to cut back to.
    std::string out(deflateBound(&s, content.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    s.avail_in = static_cast<uInt>(content.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::optional<Json> readBytes(const std::string& bytes) { return AmpersandDatabaseReader::read(base::as_bytes(bytes)); }

// The reader's refusal text, or "" when it read.
std::string refusal(const std::string& bytes) {
    // Only FormatError is caught, so any other exception fails the test. Bytes in no Ampersand
    // form also give "", as nothing is thrown for them.
    try {
        (void)readBytes(bytes);
    } catch (const FormatError& e) {
        return e.what();
    }
    return "";
}

TEST(AmpersandDatabaseReaderTest, FilesInNoAmpersandFormGiveNone) {
    // The four letters "AMPD" are too short for a magic, and the lone 0x1F is half of the gzip
    // mark. The third input has a correct header tail behind foreign letters.
    for (const std::string& bytes : {std::string(), std::string("AMPD"), std::string("XYZDB\0\0\x02\0\0\x80\x80", 12),
                                    std::string("{\"database\":{}}"), std::string("\x1F", 1)}) {
        EXPECT_FALSE(readBytes(bytes).has_value()) << bytes.size();
    }
}

TEST(AmpersandDatabaseReaderTest, DatabaseFileReadsItsMap) {
    // 0xD0 0xFE is a one-byte signed integer, 254 - 256 = -2. The unsigned value with all 64 bits
    // set is expected as -1, since the reader holds integers in int64_t.
    const std::string bytes = kDbHeader + map(3) + str("members") + arr(1) + map(2) + str("uuid") + str("m1") +
                              str("age") + byte(0xD0) + byte(0xFE) + str("systems") + arr(0) + str("n") +
                              byte(0xCF) + be(0xFFFFFFFFFFFFFFFFull, 8);
    const auto read = readBytes(bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, J(R"({"members":[{"uuid":"m1","age":-2}],"systems":[],"n":-1})"));
    // The map that was read must also be recognised as an Ampersand export once it is wrapped
    // under "database".
    EXPECT_EQ(recogniseForeignExport(Json{{"database", *read}}), ForeignShape::Ampersand);
}

TEST(AmpersandDatabaseReaderTest, ValuesOfEveryWidthDecode) {
    // Each value is encoded with its marker spelled out, so that it tests one width. Some worked
    // values: 0xC004000000000000 is -(1.25 * 2) = -2.5; 1500 ns keeps one whole microsecond;
    // second -1 plus 500,000,000 ns is half a second before the epoch.
    struct Case {
        const char* name;
        std::string value;
        const char* json;
    } cases[] = {
        {"negative fixint", byte(0xFF), "-1"},
        {"uint16", byte(0xCD) + be(0xBEEF, 2), "48879"},
        {"uint32", byte(0xCE) + be(0xDEADBEEF, 4), "3735928559"},
        {"int16", byte(0xD1) + be(0x8000, 2), "-32768"},
        {"int32", byte(0xD2) + be(0xFFFFFFFE, 4), "-2"},
        {"int64", byte(0xD3) + be(0x8000000000000000ull, 8), "-9223372036854775808"},
        {"float32", byte(0xCA) + be(0x3FC00000, 4), "1.5"},
        {"float64", byte(0xCB) + be(0xC004000000000000ull, 8), "-2.5"},
        {"str8", byte(0xD9) + be(2, 1) + "hi", "\"hi\""},
        {"str16 utf-8", byte(0xDA) + be(2, 2) + "\xC3\xA9", "\"\xC3\xA9\""},
        {"bin8 becomes byte list", byte(0xC4) + be(3, 1) + std::string("\x00\x7F\xFF", 3), "[0,127,255]"},
        {"array16", byte(0xDC) + be(2, 2) + byte(0xC2) + byte(0xC3), "[false,true]"},
        {"map32", byte(0xDF) + be(1, 4) + str("k") + nil(), R"({"k":null})"},
        {"timestamp 32", byte(0xD6) + byte(0xFF) + be(86400, 4), "\"1970-01-02T00:00:00.000Z\""},
        {"timestamp 64 zero", byte(0xD7) + byte(0xFF) + be(0, 8), "\"1970-01-01T00:00:00.000Z\""},
        {"timestamp 64 nanos", byte(0xD7) + byte(0xFF) + be((uint64_t{1500} << 34) | 1, 8),
         "\"1970-01-01T00:00:01.000001Z\""},
        {"timestamp 96 before the epoch", byte(0xC7) + be(12, 1) + byte(0xFF) + be(500'000'000, 4) +
                                              be(static_cast<uint64_t>(-1), 8),
         "\"1969-12-31T23:59:59.500Z\""},
    };
    for (const Case& c : cases) {
        const auto read = readBytes(dbWith(c.value));
        // An assertion rather than an expectation, because the next line dereferences the result.
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ((*read)["v"], J(c.json)) << c.name;
    }
}

TEST(AmpersandDatabaseReaderTest, EveryBrokenRuleHasItsOwnMessage) {
    // Under the top map: 80 lists and the null inside the innermost, 81 levels.
    std::string deep81;
    // The top map has depth 0, so the lists take depths 1 to 80 and the null would be read at 81,
    // one past the limit.
    for (int i = 0; i < 80; ++i) deep81 += arr(1);
    deep81 += nil();
    std::string forgedMap = kDbHeader + map(1) + str("v") + byte(0xDE) + be(40000, 2);
    // 16 bytes are written so far, so 84 zeros follow. They could hold at most 42 entries, far
    // from the claimed 40000, and the count must be refused before any entry is read.
    forgedMap += std::string(100 - forgedMap.size(), '\0');
    // The messages are compared in full, so a fault caught by the wrong check fails its case even
    // though the file is refused.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"nine-byte header", std::string("AMPDB\0\0\x02\0", 9), "Unsupported Ampersand archive header."},
        {"unknown magic", std::string("AMPXY\0\0\x02\0\0", 10) + map(0), "Unsupported Ampersand archive header."},
        {"reserved byte set", std::string("AMPDB\0\x01\x02\0\0", 10) + map(0), "Unsupported Ampersand archive header."},
        {"last reserved byte set", std::string("AMPDB\0\0\x02\0\x01", 10) + map(0), "Unsupported Ampersand archive header."},
        {"database version 1", std::string("AMPDB\0\0\x01\0\0", 10) + map(0), "Unsupported Ampersand archive header."},
        {"database version 3", std::string("AMPDB\0\0\x03\0\0", 10) + map(0), "Unsupported Ampersand archive header."},
        {"archive version 3", archiveHeader(3) + record("__revision", byte(1)), "Unsupported Ampersand archive header."},
        {"top value a list", kDbHeader + arr(0), "Malformed Ampersand backup."},
        {"bytes after the map", kDbHeader + map(0) + nil(), "Malformed Ampersand backup."},
        {"nothing after the header", kDbHeader, "Truncated Ampersand MessagePack data."},
        {"text past the end", dbWith(byte(0xA5) + "abc"), "Truncated Ampersand MessagePack data."},
        {"length bytes past the end", dbWith(byte(0xDB) + be(1, 2)), "Truncated Ampersand MessagePack data."},
        {"array count past the end", dbWith(byte(0xDD) + be(0xFFFFFFFF, 4)), "Truncated Ampersand MessagePack data."},
        {"map16 of 40000 in 100 bytes", forgedMap, "Truncated Ampersand MessagePack data."},
        {"marker 0xC1", dbWith(byte(0xC1)), "Unsupported MessagePack marker."},
        {"NaN", dbWith(byte(0xCB) + be(0x7FF8000000000000ull, 8)), "Non-finite MessagePack number."},
        {"infinity as float32", dbWith(byte(0xCA) + be(0x7F800000, 4)), "Non-finite MessagePack number."},
        {"integer key", kDbHeader + map(1) + byte(1) + nil(), "Invalid or duplicate MessagePack map key."},
        {"repeated key", kDbHeader + map(2) + str("a") + nil() + str("a") + nil(),
         "Invalid or duplicate MessagePack map key."},
        {"ext of another type", dbWith(byte(0xD4) + byte(0x01) + byte(0)), "Unsupported MessagePack extension."},
        {"timestamp of 16 bytes", dbWith(byte(0xD8) + byte(0xFF) + std::string(16, '\0')),
         "Unsupported MessagePack extension."},
        {"timestamp nanos too large", dbWith(byte(0xC7) + be(12, 1) + byte(0xFF) + be(1'000'000'000, 4) + be(0, 8)),
         "Invalid MessagePack timestamp."},
        {"81 levels below the top", dbWith(deep81), "Ampersand archive is too complex."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.message) << c.name;

    // Repeats in a map large enough to be checked through a set.
    std::string large = kDbHeader + map(20);
    // Writes 19 of the 20 announced entries; the two checks below each add the last one. Twenty is
    // above the 16 entries up to which readMap scans for repeats.
    for (int i = 0; i < 19; ++i) large += str("k" + std::to_string(i)) + nil();
    EXPECT_EQ(refusal(large + str("k7") + nil()), "Invalid or duplicate MessagePack map key.");
    // The same map with a new last key must be read, which shows that the refusal above came from
    // the repeat and not from the size.
    EXPECT_EQ(refusal(large + str("k19") + nil()), "");
    // Malformed UTF-8 is a format error of its own.
    EXPECT_NE(refusal(dbWith(str("\xC3("))), "");
}

TEST(AmpersandDatabaseReaderTest, NestingAndValueCountStopExactlyAtTheirLimits) {
    // Under the top map: 79 lists and the null inside the innermost, 80 levels.
    std::string deep80;
    // One list fewer than in the failing case puts the null at depth 80, the deepest level
    // allowed.
    for (int i = 0; i < 79; ++i) deep80 += arr(1);
    EXPECT_EQ(refusal(dbWith(deep80 + nil())), "");

    // The map, its key and the list are three values: 1,999,997 items reach the limit exactly.
    const auto withItems = [](size_t n) { return dbWith(arr(n) + std::string(n, '\xC0')); };
    EXPECT_EQ(refusal(withItems(1'999'997)), "");
    // One item more: when the last one is due, 2,000,000 values have already been counted.
    EXPECT_EQ(refusal(withItems(1'999'998)), "Ampersand archive is too complex.");
}

TEST(AmpersandDatabaseReaderTest, TaggedValuesAreResolved) {
    // "abc" is YWJj in base64. The text "ÿa" stands for the bytes FF 61, which give /2E=; its
    // literal is split so that the "a" is not taken as another hex digit. In the map case the key
    // 7 becomes "7", and the byte string 05 becomes the list [5].
    struct Case {
        const char* name;
        std::string value;
        const char* json;
    } cases[] = {
        {"file from bytes", map(2) + str("_meta") + map(2) + str("type") + str("file") + str("mimeType") +
                                str("image/png") + str("value") + byte(0xC4) + be(3, 1) + "abc",
         R"({"_meta":{"type":"file","mimeType":"image/png"},"value":"data:image/png;base64,YWJj"})"},
        {"file from text without a type", map(2) + str("_meta") + map(1) + str("type") + str("file") + str("value") +
                                              str("\xC3\xBF" "a"),
         R"({"_meta":{"type":"file"},"value":"data:application/octet-stream;base64,/2E="})"},
        {"set", map(2) + str("_meta") + map(1) + str("type") + str("set") + str("value") + arr(2) + byte(1) + byte(2),
         "[1,2]"},
        {"map with a number key", map(2) + str("_meta") + map(1) + str("type") + str("map") + str("value") + arr(2) +
                                      arr(2) + str("a") + byte(1) + arr(2) + byte(7) + byte(0xC4) + be(1, 1) + "\x05",
         R"({"a":1,"7":[5]})"},
        {"escaped meta", map(3) + str("x") + byte(1) + str("_meta") + map(2) + str("type") + str("escaped-meta") +
                             str("value") + map(1) + str("own") + byte(0xC3) + str("y") + nil(),
         R"({"x":1,"_meta":{"own":true},"y":null})"},
        {"unknown type stays a map", map(2) + str("_meta") + map(1) + str("type") + str("other") + str("value") +
                                         byte(0xC4) + be(1, 1) + "\x09",
         R"({"_meta":{"type":"other"},"value":[9]})"},
    };
    for (const Case& c : cases) {
        const auto read = readBytes(dbWith(c.value));
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ((*read)["v"], J(c.json)) << c.name;
    }
}

TEST(AmpersandDatabaseReaderTest, GzipFormReadsOneMapAndRefusesDamage) {
    const std::string content = map(1) + str("members") + arr(1) + map(1) + str("uuid") + str("a");
    const std::string packed = gzip(content);
    EXPECT_EQ(readBytes(packed), J(R"({"members":[{"uuid":"a"}]})"));
    // A second, empty gzip member adds no bytes, so the result stays the same while the decoder
    // has to go on past the first member's end.
    EXPECT_EQ(readBytes(packed + gzip(std::string())), J(R"({"members":[{"uuid":"a"}]})"));

    EXPECT_EQ(refusal(gzip(arr(0))), "Malformed Ampersand backup.");
    // The expanded content is held to the same rule as a database file: one map and nothing behind
    // it.
    EXPECT_EQ(refusal(gzip(content + nil())), "Malformed Ampersand backup.");
    EXPECT_EQ(refusal(gzip(byte(0xC1))), "Unsupported MessagePack marker.");
    // The trailer is eight bytes long. Without its last three, the content is decoded in full but
    // the stream never reports its end.
    EXPECT_EQ(refusal(packed.substr(0, packed.size() - 3)), "The gzip stream is truncated.");
    // The two mark bytes alone already select the gzip path, so this is an error and not an
    // unknown form.
    EXPECT_EQ(refusal(std::string("\x1F\x8B", 2)), "The gzip stream is truncated.");
    std::string corrupt = packed;
    // The trailer holds the four checksum bytes and then the four length bytes, so the eighth byte
    // from the end belongs to the checksum.
    corrupt[corrupt.size() - 8] = static_cast<char>(corrupt[corrupt.size() - 8] ^ 0x55);  // the checksum
    EXPECT_EQ(refusal(corrupt), "The gzip stream is corrupt.");
    // "xy" does not start with the gzip mark, so it cannot be taken for another member.
    EXPECT_EQ(refusal(packed + "xy"), "The gzip stream has trailing data.");
}

TEST(AmpersandDatabaseReaderTest, ExpandedContentStopsAt128MiB) {
    const std::string exact(kMaxAmpersandExpandedBytes, '\0');
    {
        BoundedArchiveSink sink;
        // Content of exactly the limit must pass. The block ends right after the check, which
        // frees the sink's 128 MiB before the next case allocates again.
        gunzipIntoSink(base::as_bytes(gzip(exact)), sink);
        EXPECT_EQ(sink.bytes().size(), kMaxAmpersandExpandedBytes);
    }
    const std::string bomb = gzip(exact + "x");
    // The packed input is under 1 MiB, so the refusal can only come from the expanded size.
    EXPECT_LT(bomb.size(), size_t{1} << 20);
    EXPECT_EQ(refusal(bomb), "The expanded archive exceeds 128 MB.");

    BoundedArchiveSink small(3);
    small.write(reinterpret_cast<const uint8_t*>("ab"), 2);
    small.write('c');
    // Two bytes and one more fill the limit of 3 exactly, and the fourth is refused. The check
    // after this shows that the failed write left the content alone.
    EXPECT_THROW(small.write('d'), FormatError);
    EXPECT_EQ(base::to_string(small.bytes()), "abc");
}

TEST(AmpersandDatabaseReaderTest, ArchiveCollectsTablesAndMetadata) {
    // "system" is expected under "systems", and "tags" gets a list of its own at its first record.
    // Metadata may stand between and after table records; "__config" loses its underscores, while
    // "__extra" keeps its name.
    const std::string bytes = archiveHeader(2) + record("__revision", byte(7)) +
                              record("system", map(1) + str("uuid") + str("s1")) +
                              record("members", map(1) + str("uuid") + str("m1")) +
                              record("__config", map(1) + str("theme") + str("dark")) +
                              record("tags", map(1) + str("uuid") + str("t1")) + record("__extra", byte(0xC3));
    EXPECT_EQ(readBytes(bytes), J(R"({"database":{"systems":[{"uuid":"s1"}],"members":[{"uuid":"m1"}],
        "tags":[{"uuid":"t1"}]},"archive_version":2,"__revision":7,"config":{"theme":"dark"},"__extra":true})"));
    // Version 1 starts without a revision, and the result then has no "__revision" entry. An empty
    // map still counts as a record, and "systems" is present though empty.
    EXPECT_EQ(readBytes(archiveHeader(1) + record("members", map(0))),
              J(R"({"database":{"systems":[],"members":[{}]},"archive_version":1})"));
}

TEST(AmpersandDatabaseReaderTest, ArchiveRecordRulesAreEnforced) {
    const std::string rev = record("__revision", byte(1));
    const std::string member = record("members", map(0));
    // Several cases leave out the revision on purpose: a record's shape is checked before its
    // place in the order, so they expect the malformed record message. The case cut by three bytes
    // ends inside the key "data", where two of the four announced letters are left.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"revision in version 1", archiveHeader(1) + rev + member, "Invalid Ampersand archive revision."},
        {"second revision", archiveHeader(2) + rev + rev + member, "Invalid Ampersand archive revision."},
        {"revision as text", archiveHeader(2) + record("__revision", str("1")) + member,
         "Invalid Ampersand archive revision."},
        {"members before the revision", archiveHeader(2) + member + rev, "Ampersand archive revision must come first."},
        {"only the revision", archiveHeader(2) + rev, "The Ampersand archive contains no database records."},
        {"empty version 2", archiveHeader(2), "The Ampersand archive contains no database records."},
        {"only metadata", archiveHeader(1) + record("__config", map(0)),
         "The Ampersand archive contains no database records."},
        {"metadata twice", archiveHeader(2) + rev + record("__config", map(0)) + record("__config", map(0)) + member,
         "Duplicate archive metadata."},
        {"table data not a map", archiveHeader(2) + rev + record("members", arr(0)), "Invalid Ampersand table record."},
        {"record without data", archiveHeader(2) + map(1) + str("table") + str("members"),
         "Malformed Ampersand archive record."},
        {"table not a text", archiveHeader(2) + map(2) + str("table") + byte(1) + str("data") + map(0),
         "Malformed Ampersand archive record."},
        {"record not a map", archiveHeader(2) + arr(0), "Malformed Ampersand archive record."},
        {"record cut short", archiveHeader(2) + rev + member.substr(0, member.size() - 3),
         "Truncated Ampersand MessagePack data."},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.message) << c.name;
}

}  // namespace
}  // namespace tambrel::importing
