/*
 * Feeds hand-built byte sequences of versions 2, 3 and 4 to the reader and compares the decoded
 * entries with values worked out by hand. The fixtures are joined from shared filler ids, digest,
 * capability and signature plus short hex runs, so a change in the byte layout shows up as a
 * failed comparison. One version 4 test also encodes the same entry with the writer and expects
 * identical bytes. The last test runs malformed or unsupported inputs and checks both the
 * exception class and its exact text.
 */
#include "drop/drop_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bab/slice_stream_encoder.h"
#include "bab/stream_walk.h"
#include "drop/drop_errors.h"
#include "drop/drop_test_util.h"
#include "drop/drop_writer.h"
#include "willow/mc_capability.h"
#include "willow/willow_codec.h"
#include "willow/willow_test_util.h"

namespace tambrel::drop {
namespace {

using testing::wholePayloadStream;

using willow::testing::concat;
using willow::testing::hex;
using willow::testing::id_of;
using willow::testing::path_of;

// Hand-built pieces, laid out as the format tables give them.
const base::Bytes kNs = base::Bytes(32, 0x11);
// Each filler field has its own byte value, so an id read from the wrong place does not compare
// equal.
const base::Bytes kSs = base::Bytes(32, 0x22);
// Not the hash of any payload used below. The tests can use it because the reader neither hashes
// payloads nor verifies signatures; adding such a check to the reader would break these fixtures.
const base::Bytes kDigest = base::Bytes(32, 0x44);
const base::Bytes kSig = base::Bytes(64, 0x33);
// The graph file's capability: write, communal form, no delegations, the namespace id twice.
const base::Bytes kCap = concat({hex("40"), kNs, kNs});
// Version 4 carries it with its width-8 length (65).
const base::Bytes kCapV4 = concat({hex("00 41"), kCap});

// Builds the array form of a filler signature, so that sigOf(0x33) can be compared with the bytes
// of kSig.
willow::Signature64 sigOf(uint8_t fill) {
    willow::Signature64 sig{};
    sig.fill(fill);
    return sig;
}

std::string text(const std::optional<std::string>& payload) { return payload.value_or("<none>"); }

std::vector<DropEntry> readHex(const base::Bytes& bytes) { return DropReader::read(bytes); }

TEST(DropReaderV4, ReadsTwoEntriesWithInheritedIdsAndRelativePath) {
    // The second entry sets neither id flag and shares one path component, so its ids and the
    // leading "n" can only come from the first entry.
    const base::Bytes file = concat({
        hex("57 32 35 44 04"),
        // flags: namespace + subspace follow, timestamp tag 1 (2 bytes), raw payload
        hex("35"), kNs, kSs,
        hex("00 22 01 6e 61"),  // shares 0; total 2, count 2; "n" with length; last "a"
        hex("01 2c"),           // timestamp 300
        hex("02"), kDigest, kCapV4, kSig, hex("68 69"),
        // flags: last, nothing inherited is repeated, timestamp tag 0, no payload
        hex("40"),
        hex("01 11 62"),  // shares 1 component; then ["b"]
        hex("07"), hex("00"), kDigest, kCapV4, kSig,
        hex("ff ff"),  // after the last entry: ignored
    });
    const auto entries = readHex(file);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].entry.namespaceId(), id_of(0x11));
    EXPECT_EQ(entries[0].entry.subspaceId(), id_of(0x22));
    EXPECT_EQ(entries[0].entry.path(), path_of({"n", "a"}));
    EXPECT_EQ(entries[0].entry.timestamp(), 300);
    EXPECT_EQ(entries[0].entry.payloadLength(), 2);
    EXPECT_EQ(text(entries[0].payload), "hi");
    EXPECT_EQ(entries[0].signature, sigOf(0x33));
    EXPECT_EQ(entries[1].entry.namespaceId(), id_of(0x11));
    EXPECT_EQ(entries[1].entry.subspaceId(), id_of(0x22));
    EXPECT_EQ(entries[1].entry.path(), path_of({"n", "b"}));
    // Version 4 timestamps are absolute: 7 follows 300 without any delta being applied.
    EXPECT_EQ(entries[1].entry.timestamp(), 7);
    EXPECT_FALSE(entries[1].payload.has_value());
}

// An entry with the last flag is not required: when nothing follows the header, the walk is
// already at its end and the list stays empty.
TEST(DropReaderV4, HeaderAloneIsAnEmptyDrop) {
    EXPECT_TRUE(readHex(hex("57 32 35 44 04")).empty());
}

// The timestamp's width-2 CompactU64: the tag sits in flag bits 3-2, always 1 to 8 body bytes.
// The writer must choose the same shortest form.
TEST(DropReaderV4, TimestampWidthsMatchTheWriter) {
    // The rows sit on both sides of a width change: 255 is the largest value in one byte, and 256
    // the first that needs two.
    struct Case {
        int64_t timestamp;
        uint8_t tag;
        const char* body;
    } cases[] = {
        {0, 0, "00"},
        {5, 0, "05"},
        {255, 0, "ff"},
        {256, 1, "01 00"},
        {70000, 2, "00 01 11 70"},
        {int64_t{1} << 33, 3, "00 00 00 02 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timestamp);
        // 0x70 is last entry plus both ids, with payload form 0. The tag is shifted into bits 3-2,
        // so tag 1 gives 0x74 and tag 3 gives 0x7c.
        const uint8_t flags = static_cast<uint8_t>(0x70 | (c.tag << 2));
        const base::Bytes file =
            concat({hex("57 32 35 44 04"), base::Bytes{flags}, kNs, kSs, hex("00 11 78"),
                    hex(c.body), hex("00"), kDigest, kCapV4, kSig});
        const auto entries = readHex(file);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].entry.timestamp(), c.timestamp);

        // The entry repeats the fixture's values field by field, including the capability, whose
        // encoding has to equal kCap for the comparison below to hold.
        DropV4Writer writer;
        writer.add(
            DropWriterEntry{willow::WillowEntry::create(kNs, kSs, path_of({"x"}), c.timestamp, 0,
                                                        willow::PayloadDigest(id_of(0x44)))
                                .value(),
                            std::make_shared<const willow::McCapability>(
                                willow::McCapability::namespaceWrite(id_of(0x11))),
                            sigOf(0x33),
                            {}});
        // Compared as hex text so that a mismatch prints readable bytes.
        EXPECT_EQ(base::to_hex(writer.encode()), base::to_hex(file));
    }
}

// The payload length's width-8 CompactU64: tags below 252 are the value, 252..255 announce 1,
// 2, 4 and 8 big-endian bytes.
TEST(DropReaderV4, PayloadLengthWidths) {
    // 251 is the last length held in the tag byte itself; 252 already needs the announcing byte fc
    // and one more, giving "fc fc".
    struct Case {
        const char* encoded;
        int64_t length;
    } cases[] = {
        {"00", 0},
        {"fb", 251},
        {"fc fc", 252},
        {"fc ff", 255},
        {"fd 01 00", 256},
        {"fe 00 01 11 70", 70000},
        {"ff 00 00 00 02 00 00 00 00", int64_t{1} << 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        // The bytes 00 11 78 09 are the path "x" and timestamp 9. Flags 0x70 carry form 0, so even
        // the length of 2^33 needs no payload bytes in the file.
        const base::Bytes file = concat({hex("57 32 35 44 04 70"), kNs, kSs, hex("00 11 78 09"),
                                         hex(c.encoded), kDigest, kCapV4, kSig});
        const auto entries = readHex(file);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].entry.payloadLength(), c.length);
        EXPECT_FALSE(entries[0].payload.has_value());
    }
}

TEST(DropReaderV4, PayloadForms) {
    // Four encodings of the same two bytes. The slice row reads as k-grouping 0, first chunk 0,
    // one chunk; in the frame row, 0x81 is the frame bit with gap 0 and count 1. A stream of a
    // single chunk has no labels before its bytes.
    struct Case {
        const char* name;
        uint8_t form;
        const char* payload;
    } cases[] = {
        {"raw", 1, "68 69"},
        {"stream of one chunk", 2, "01 68 69"},
        {"one slice", 3, "00 00 01 68 69"},
        {"one frame", 3, "81 68 69"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The form goes into the two lowest flag bits: 0x70 | 3 gives 0x73. The 02 after the
        // timestamp is the payload length, which all four rows share.
        const base::Bytes file =
            concat({hex("57 32 35 44 04"), base::Bytes{static_cast<uint8_t>(0x70 | c.form)}, kNs,
                    kSs, hex("00 11 78 09 02"), kDigest, kCapV4, kSig, hex(c.payload)});
        const auto entries = readHex(file);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(text(entries[0].payload), "hi");
        EXPECT_EQ(entries[0].firstChunk, 0u);
    }
}

// A slice of a longer payload: the Bab stream of chunk 1 of 3 (labels included) is read to its
// exact end, so the next entry is found; the entry carries the chunk and its first chunk.
TEST(DropReaderV4, PartialSliceOfAMultiChunkPayload) {
    std::string payload(3000, 'p');
    // The 26-letter pattern does not divide 1024, so chunks start differently: chunk 0 with 'a',
    // chunk 1 with 'k', chunk 2 with 'u'. Returning the wrong chunk would therefore fail the
    // comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    const base::Bytes stream =
        bab::encode_bab_slice_stream(base::as_bytes(payload), 1, 1, bab::kAllLabels);
    // Flags 0x33 mean both ids and form 3, without the last flag. The length fd 0b b8 is 3000, so
    // there are three chunks, and 00 01 01 selects one chunk starting at chunk 1. The entry for
    // "y" follows the stream directly.
    const base::Bytes file = concat({
        hex("57 32 35 44 04 33"),
        kNs,
        kSs,
        hex("00 11 78 09 fd 0b b8"),
        kDigest,
        kCapV4,
        kSig,
        hex("00 01 01"),
        stream,
        hex("40 00 11 79 09 00"),
        kDigest,
        kCapV4,
        kSig,
    });
    const auto entries = readHex(file);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].firstChunk, 1u);
    // Only the 1024 carried bytes are returned, without stream labels and without padding for the
    // missing chunk 0.
    EXPECT_EQ(text(entries[0].payload), payload.substr(1024, 1024));
    // If the stream were measured a byte too short or too long, the next flags byte would be taken
    // from the wrong position and this path would not come out as "y".
    EXPECT_EQ(entries[1].entry.path(), path_of({"y"}));
}

TEST(DropReaderV4, WholeStreamOfManyChunksRoundTripsThroughTheWriter) {
    // The lengths cover one full chunk, a second chunk of a single byte, two full chunks, and five
    // chunks with a partial last one.
    for (size_t length : {1024u, 1025u, 2048u, 5000u}) {
        SCOPED_TRACE(length);
        std::string payload(length, 'q');
        // A distinct final byte shows that the end of the last chunk is kept.
        payload[length - 1] = 'z';
        const base::Bytes stream = wholePayloadStream(base::as_bytes(payload));
        // The test helper's stream must equal a slice covering all chunks. The count is rounded
        // up: 1025 bytes give (1025 + 1023) / 1024 = 2.
        EXPECT_EQ(stream, bab::encode_bab_slice_stream(base::as_bytes(payload), 0,
                                                       (length + 1023) / 1024, bab::kAllLabels));
        base::Bytes count;
        willow::append_compact_u64_byte(count, (length + 1023) / 1024);
        base::Bytes len;
        willow::append_compact_u64_byte(len, length);
        // Flags 0x72 are last entry, both ids and form 2, so the chunk count comes right before
        // the stream.
        const base::Bytes file = concat({hex("57 32 35 44 04 72"), kNs, kSs, hex("00 11 78 09"),
                                         len, kDigest, kCapV4, kSig, count, stream});
        const auto entries = readHex(file);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(text(entries[0].payload), payload);
    }
}

// Version 3: one namespace for the file, time deltas with a sign bit, width-3 payload lengths
// and payload pieces.
TEST(DropReaderV3, DeltasPiecesAndInheritedSubspace) {
    // Version 3 carries the capability without a length prefix, hence kCap here and not kCapV4.
    const base::Bytes file = concat({
        hex("57 32 35 44 03"),
        kNs,
        // subspace follows, delta added, delta tag 1 (2 bytes), length tag 2 (the value 2)
        hex("6a"),
        kSs,
        hex("00 22 01 6e 61"),
        hex("03 e8"),
        kDigest,
        kCap,
        kSig,
        hex("02 68 69"),
        // last, delta subtracted, delta tag 1, length tag 4 (1 byte: 200); pieces end early
        hex("8c"),
        hex("01 11 62"),
        hex("01 2c"),
        hex("c8"),
        kDigest,
        kCap,
        kSig,
        hex("00 00"),
    });
    const auto entries = readHex(file);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].entry.namespaceId(), id_of(0x11));
    EXPECT_EQ(entries[0].entry.subspaceId(), id_of(0x22));
    EXPECT_EQ(entries[0].entry.timestamp(), 1000);
    EXPECT_EQ(text(entries[0].payload), "hi");
    EXPECT_EQ(entries[1].entry.path(), path_of({"n", "b"}));
    EXPECT_EQ(entries[1].entry.subspaceId(), id_of(0x22));
    // The first delta is added to 0 and gives 1000; the second, 300, is subtracted from that.
    EXPECT_EQ(entries[1].entry.timestamp(), 700);
    EXPECT_EQ(entries[1].entry.payloadLength(), 200);
    EXPECT_FALSE(entries[1].payload.has_value()) << "pieces that stop short carry no payload";
}

TEST(DropReaderV3, PayloadLengthWidthThreeTags) {
    // Tags 0 to 3 are the length itself and take no body bytes; 4, 5 and 6 announce 1, 2 and 4
    // bytes.
    struct Case {
        uint8_t tag;
        const char* body;
        int64_t length;
    } cases[] = {
        {0, "", 0}, {3, "", 3}, {4, "c8", 200}, {5, "01 2c", 300}, {6, "00 01 11 70", 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // Flag 0x80 ends the list after this entry, and the final 00 00 ends the pieces before any
        // byte is carried. For length 0 no piece is read at all, so those two bytes stay unread.
        const base::Bytes file =
            concat({hex("57 32 35 44 03"), kNs, base::Bytes{static_cast<uint8_t>(0x80 | c.tag)},
                    hex("00 11 78 00"), hex(c.body), kDigest, kCap, kSig, hex("00 00")});
        const auto entries = readHex(file);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].entry.payloadLength(), c.length);
        EXPECT_EQ(entries[0].entry.timestamp(), 0);
    }
}

TEST(DropReaderV2, CountedEntriesWithDeltas) {
    // Version 2 has no last flag: the count byte 02 after the header decides how many entries are
    // read.
    const base::Bytes file = concat({
        hex("57 32 35 44 02"),
        hex("02"),
        kNs,
        // payload follows, subspace follows, delta added (tag 0: 1 byte), length tag 0 (1 byte)
        hex("e0"),
        kSs,
        hex("00 22 01 6e 61"),
        hex("05"),
        hex("02"),
        kDigest,
        kCap,
        kSig,
        hex("68 69"),
        // no payload, delta subtracted
        hex("00"),
        hex("01 11 62"),
        hex("02"),
        hex("00"),
        kDigest,
        kCap,
        kSig,
    });
    const auto entries = readHex(file);
    ASSERT_EQ(entries.size(), 2u);
    // The delta 5 is added to the starting 0, and the second entry subtracts 2 from it, which
    // gives 3.
    EXPECT_EQ(entries[0].entry.timestamp(), 5);
    EXPECT_EQ(entries[0].entry.subspaceId(), id_of(0x22));
    EXPECT_EQ(text(entries[0].payload), "hi");
    EXPECT_EQ(entries[1].entry.timestamp(), 3);
    EXPECT_EQ(entries[1].entry.path(), path_of({"n", "b"}));
    // Without the 0x80 flag the payload is absent, not an empty string, although the length is 0.
    EXPECT_FALSE(entries[1].payload.has_value());
}

enum class Kind { Header, State, Format, Unsupported, Argument };

// Runs fn and reports which listed class it threw, with the text in message. Any other exception
// type passes through and fails the test in GoogleTest.
Kind kindOf(const std::function<void()>& fn, std::string& message) {
    try {
        fn();
    } catch (const DropHeaderException& e) {
        message = e.what();
        return Kind::Header;
    } catch (const StateError& e) {
        message = e.what();
        return Kind::State;
    } catch (const FormatError& e) {
        message = e.what();
        return Kind::Format;
    } catch (const UnsupportedOperationError& e) {
        message = e.what();
        return Kind::Unsupported;
    } catch (const ArgumentError& e) {
        message = e.what();
        return Kind::Argument;
    }
    // The return value below is only a filler; the failure is already recorded, and message is
    // left as the caller passed it.
    ADD_FAILURE() << "no error";
    return Kind::Header;
}

// One fixture per error the reader raises, with the class the load-failure sorting relies on.
TEST(DropReaderErrors, Table) {
    const base::Bytes v4 = hex("57 32 35 44 04");
    // Runs up to the place of the auth kind byte, so that a case chooses the auth kind by what it
    // appends.
    const base::Bytes entryHead = concat({hex("40 00 11 78 09 02"), kDigest});  // 45 bytes in
    // Positions in the messages count from the start of the file. After the 5-byte header and the
    // flags byte the reader stands at 6; the capability case adds path, timestamp, length, digest,
    // auth kind and length byte to reach 45. In the path case, 10 01 is the count 4097, refused
    // before any component is read, as the file ends there.
    struct Case {
        const char* name;
        base::Bytes bytes;
        Kind kind;
        std::string message;
    } cases[] = {
        {"4 bytes", hex("57 32 35 44"), Kind::Header,
         "DropHeaderException: Drop too short to contain header (4 bytes)"},
        {"bad magic", hex("57 32 35 45 04"), Kind::Header,
         "DropHeaderException: Bad Drop magic: expected W25D, got 57323545"},
        {"version 5", hex("57 32 35 44 05"), Kind::Header,
         "DropHeaderException: Unsupported Drop version 0x5 (expected 0x02..0x4)"},
        {"version 1", hex("57 32 35 44 01"), Kind::Header,
         "DropHeaderException: Unsupported Drop version 0x1 (expected 0x02..0x4)"},
        {"ends inside an id", concat({v4, hex("30")}), Kind::State,
         "Bad state: Buffer underflow: need 32 bytes at 6, have 0"},
        {"ends after the flags", concat({v4, hex("40")}), Kind::State,
         "Bad state: Buffer underflow at 6"},
        {"marker bit", concat({v4, hex("80")}), Kind::Format,
         "Drop v4 entry: marker bit set (0x80)"},
        {"path count", concat({v4, hex("40 00 0d 10 01")}), Kind::Format,
         "Path count 4097 exceeds max"},
        {"relative auth", concat({v4, entryHead, hex("01")}), Kind::Unsupported,
         "Drop v4 relative auth tokens (flag 0x01) are not supported by this reader; lurren "
         "writes opaque tokens by default"},
        {"unknown auth", concat({v4, entryHead, hex("02")}), Kind::Format,
         "Drop v4 auth: unknown flag 2"},
        {"capability past the end", concat({v4, hex("40 00 11 78 09 00"), kDigest, hex("00 7f")}),
         Kind::State, "Bad state: Cannot skip 127 bytes at 45"},
        {"k-grouping", concat({v4, hex("43 00 11 78 09 02"), kDigest, kCapV4, kSig, hex("05")}),
         Kind::Format, "Drop v4 slice: unsupported k-grouping 5"},
        {"stream cut short",
         concat({v4, hex("43 00 11 78 09 02"), kDigest, kCapV4, kSig, hex("00 00 01 68")}),
         Kind::Format, "bab stream truncated: buffer ended before the slice completed"},
        {"slice past the payload",
         concat({v4, hex("43 00 11 78 09 02"), kDigest, kCapV4, kSig, hex("00 01 01 68 69")}),
         Kind::Argument, "slice exceeds the chunk count"},
        {"sparse v3 payload",
         concat({hex("57 32 35 44 03"), kNs, hex("82 00 11 78 00"), kDigest, kCap, kSig,
                 hex("00 07")}),
         Kind::Unsupported, "sparse Drop payloads (gap=7) are not supported by this reader"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_EQ(kindOf([&] { (void)DropReader::read(c.bytes); }, message), c.kind);
        // The full text is compared because callers that see only the message sort failures by its
        // form, so rewording an error is a contract change.
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
}  // namespace tambrel::drop
