/*
 * Checks the walker against DropReader on files assembled byte by byte. Good files go through the
 * reader, a walk from the start and walks resumed at saved points, and the entries must be equal
 * as DropEntry values; bad files must fail in each with the same class and text. Helpers supply
 * fixed ids, digest, capability and signature, so a case spells out little more than the bytes it
 * is about. Further tests cover where payload views point, the header check, the way from entry to
 * view and back, and the payload checks.
 */
#include "drop/drop_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "bab/slice_stream_encoder.h"
#include "bab/stream_walk.h"
#include "drop/drop_errors.h"
#include "drop/drop_reader.h"
#include "drop/drop_test_util.h"
#include "drop/drop_writer.h"
#include "william3/william3.h"
#include "willow/willow_codec.h"
#include "willow/willow_test_util.h"

namespace tambrel::drop {
namespace {

using testing::wholePayloadStream;

using willow::testing::concat;
using willow::testing::hex;

// Each of these fields repeats a byte value of its own, so one read from the wrong place shows up
// in a comparison.
const base::Bytes kNs = base::Bytes(32, 0x11);
const base::Bytes kSs = base::Bytes(32, 0x22);
const base::Bytes kOtherSs = base::Bytes(32, 0x23);
// Not the digest of any payload used here: reading and walking hand the digest on without
// comparing it.
const base::Bytes kDigest = base::Bytes(32, 0x44);
const base::Bytes kSig = base::Bytes(64, 0x33);
// Auth byte 00, the length 0x41 = 65, then the 65 bytes the walker skips: 0x40 and kNs twice. It
// has to stay below kNs, since constants of one file are initialized in the order they are
// defined.
const base::Bytes kCapV4 = concat({hex("00 41 40"), kNs, kNs});
// The whole five-byte header, magic and version 4, so the first entry's flags are at position 5.
const base::Bytes kV4 = hex("57 32 35 44 04");

std::string lettersOf(size_t length) {
    std::string text(length, 'a');
    // The text changes with the position, which lets a comparison notice chunks that are missing
    // or out of order.
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

base::Bytes compactByte(uint64_t value) {
    base::Bytes out;
    // Needed for lengths such as 3000, which do not fit in the tag byte itself.
    willow::append_compact_u64_byte(out, value);
    return out;
}

// An entry head of the given flags with inherited ids, path ["x"], timestamp 9, payload length
// `length`, the fixed digest, capability and signature.
base::Bytes head(const char* flags, uint64_t length) {
    // The flags may choose the form and the last bit, but must leave the id bits and the timestamp
    // tag at 0: no ids are written, and the timestamp is the single byte 09. With a one-byte
    // length the head is 1 + 4 + 1 + 32 + 67 + 64 = 169 bytes.
    return concat({hex(flags), hex("00 11 78 09"), compactByte(length), kDigest, kCapV4, kSig});
}

// The entries a walk from the start gives, and those walks restarted from every `step`-th point
// of a first walk give, as DropEntry values.
std::vector<DropEntry> walkAll(const base::Bytes& bytes, bool gather) {
    std::vector<DropEntry> out;
    // Each view is turned into an owned entry before the next step overwrites it. With gather
    // false, a payload in pieces becomes an empty one, so only a gathering walk can be compared
    // with the reader.
    DropWalker walker(bytes, gather);
    while (!walker.atEnd()) out.push_back(toDropEntry(walker.next()));
    return out;
}

std::vector<DropEntry> walkFromPoints(const base::Bytes& bytes, size_t step) {
    std::vector<DropWalkPoint> points;
    size_t count = 0;
    {
        // This walk does not gather, while the resumed ones do: a point must not depend on that
        // choice. The walker is gone before its points are used, as their paths point into the
        // bytes and not into the walker.
        DropWalker walker(bytes, false);
        while (!walker.atEnd()) {
            // Saved before the step, so point k stands in front of entry k * step.
            if (walker.index() % step == 0) points.push_back(walker.point());
            (void)walker.next();
        }
        count = walker.index();
    }
    std::vector<DropEntry> out;
    for (size_t k = 0; k < points.size(); ++k) {
        DropWalker walker(bytes, points[k], true);
        // Each resumed walk gives only its own stretch, and together they give every entry once.
        // For 21 entries and step 2 there are 11 points, and the last stretch is cut to one entry
        // by count.
        for (size_t i = k * step; i < std::min(count, (k + 1) * step); ++i) {
            out.push_back(toDropEntry(walker.next()));
        }
    }
    return out;
}

void expectSameEntries(const std::vector<DropEntry>& actual, const std::vector<DropEntry>& read) {
    // A fatal check, because the loop indexes both vectors by the size of read.
    ASSERT_EQ(actual.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].entry, read[i].entry);
        EXPECT_EQ(actual[i].signature, read[i].signature);
        EXPECT_EQ(actual[i].payload, read[i].payload);
        EXPECT_EQ(actual[i].firstChunk, read[i].firstChunk);
    }
}

// Files of every payload form and of the ways entries inherit from the one before.
TEST(DropWalker, GivesTheEntriesOfTheReaderFromTheStartAndFromEveryPoint) {
    const std::string three = lettersOf(3000);
    // Each slice is a stream of its own for one chunk of the three, as a single slice or a frame
    // carries it.
    const base::Bytes slice1 =
        bab::encode_bab_slice_stream(base::as_bytes(three), 1, 1, bab::kAllLabels);
    const base::Bytes slice0 =
        bab::encode_bab_slice_stream(base::as_bytes(three), 0, 1, bab::kAllLabels);
    const base::Bytes slice2 =
        bab::encode_bab_slice_stream(base::as_bytes(three), 2, 1, bab::kAllLabels);
    const base::Bytes whole = wholePayloadStream(base::as_bytes(three));
    // In the case with inherited ids the paths become [n, a], then [n, b] by sharing 1, then [n,
    // b, c]: the third asks for 5 shared components and gets the 2 there are. Its flags 0x41 mark
    // it as the last entry, so the bytes ff ff after it must be ignored.
    struct Case {
        const char* name;
        base::Bytes bytes;
    } cases[] = {
        {"header alone", kV4},
        {"inherited ids, relative paths, trailing bytes", concat({kV4,
                                                                  hex("35"),
                                                                  kNs,
                                                                  kSs,
                                                                  hex("00 22 01 6e 61 01 2c 02"),
                                                                  kDigest,
                                                                  kCapV4,
                                                                  kSig,
                                                                  hex("68 69"),
                                                                  hex("10"),
                                                                  kOtherSs,
                                                                  hex("01 11 62 07 00"),
                                                                  kDigest,
                                                                  kCapV4,
                                                                  kSig,
                                                                  hex("41 05 11 63 07 02"),
                                                                  kDigest,
                                                                  kCapV4,
                                                                  kSig,
                                                                  hex("68 69"),
                                                                  hex("ff ff")})},
        {"path shares more than the previous has",
         concat({kV4, hex("30"), kNs, kSs, hex("00 11 61 01 00"), kDigest, kCapV4, kSig,
                 hex("40 09 22 01 62 63 01 00"), kDigest, kCapV4, kSig})},
        {"empty path and empty payload",
         concat({kV4, hex("71"), kNs, kSs, hex("00 00 09 00"), kDigest, kCapV4, kSig})},
        {"raw", concat({kV4, hex("71"), kNs, kSs, hex("00 11 78 09 02"), kDigest, kCapV4, kSig,
                        hex("68 69")})},
        {"stream of one chunk", concat({kV4, hex("72"), kNs, kSs, hex("00 11 78 09 02"), kDigest,
                                        kCapV4, kSig, hex("01 68 69")})},
        {"whole stream of three chunks",
         concat({kV4, hex("32"), kNs, kSs, hex("00 11 78 09"), compactByte(3000), kDigest, kCapV4,
                 kSig, hex("03"), whole, head("43", 2), hex("00 00 01 68 69")})},
        {"partial slice", concat({kV4, hex("33"), kNs, kSs, hex("00 11 78 09"), compactByte(3000),
                                  kDigest, kCapV4, kSig, hex("00 01 01"), slice1, head("40", 0)})},
        {"frames with a gap",
         concat({kV4, hex("33"), kNs, kSs, hex("00 11 78 09"), compactByte(3000), kDigest, kCapV4,
                 kSig, hex("81"), slice0, hex("91"), slice2, head("40", 0)})},
        {"frames of no chunks", concat({kV4, hex("73"), kNs, kSs, hex("00 11 78 09 02"), kDigest,
                                        kCapV4, kSig, hex("80")})},
        {"frame run at the end of the file",
         concat({kV4, hex("73"), kNs, kSs, hex("00 11 78 09 02"), kDigest, kCapV4, kSig})},
        {"many entries",
         [] {
             // One entry that sets the ids and 20 that inherit them, 21 in all, so that each step
             // below yields several points.
             base::Bytes file = concat({kV4, hex("31"), kNs, kSs, hex("00 11 61 00 01"), kDigest,
                                        kCapV4, kSig, hex("61")});
             for (int i = 0; i < 20; ++i) {
                 // Flags 0x41 add the last bit to the twentieth entry. Sharing 0 components makes
                 // each path a single letter that does not depend on the entry before.
                 const base::Bytes more =
                     concat({hex(i == 19 ? "41" : "01"), hex("00 11"),
                             base::Bytes{static_cast<uint8_t>('a' + i)}, hex("00 01"), kDigest,
                             kCapV4, kSig, base::Bytes{static_cast<uint8_t>('A' + i)}});
                 file.insert(file.end(), more.begin(), more.end());
             }
             return file;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader's result is the expectation, so a case needs no entries written out by hand.
        const std::vector<DropEntry> read = DropReader::read(c.bytes);
        expectSameEntries(walkAll(c.bytes, true), read);
        // With step 1 every entry is the first of some walk and must get its inherited ids and
        // path from the point alone. Larger steps also test going on from there.
        for (size_t step : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(step);
            expectSameEntries(walkFromPoints(c.bytes, step), read);
        }
    }
}

// Without gathering, a payload in one piece is still given in place; one in pieces is not.
TEST(DropWalker, PayloadsInOnePieceStayInTheFile) {
    const std::string three = lettersOf(3000);
    // A raw payload lies in one piece. The 3000 bytes after it come as a stream of three chunks
    // with labels between them, so they cannot be a single view into the file.
    const base::Bytes file =
        concat({kV4, hex("31"), kNs, kSs, hex("00 11 78 09 02"), kDigest, kCapV4, kSig,
                hex("68 69"), hex("42 00 11 79 09"), compactByte(3000), kDigest, kCapV4, kSig,
                hex("03"), wholePayloadStream(base::as_bytes(three))});
    for (bool gather : {false, true}) {
        SCOPED_TRACE(gather);
        DropWalker walker(file, gather);
        const DropEntryView& raw = walker.next();
        EXPECT_EQ(raw.payload, "hi");
        EXPECT_FALSE(raw.payloadGathered);
        // The view has to point into the file's own bytes; equal text alone would also hold for a
        // copy.
        EXPECT_GE(raw.payload.data(), reinterpret_cast<const char*>(file.data()));
        EXPECT_LT(raw.payload.data(), reinterpret_cast<const char*>(file.data() + file.size()));
        // Both references name the walker's one view, so everything about the raw entry has to be
        // checked before this step.
        const DropEntryView& stream = walker.next();
        EXPECT_TRUE(stream.hasPayload);
        EXPECT_EQ(stream.payloadGathered, gather);
        // Without gathering, hasPayload still says that there is a payload, but its text is empty.
        EXPECT_EQ(stream.payload, gather ? three : "");
        EXPECT_TRUE(walker.atEnd());
    }
}

std::string failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        // typeid on the reference gives the class actually thrown. The name is the mangled one of
        // the Itanium C++ ABI, which is why the expected texts start with forms like
        // N7tambrel11FormatErrorE.
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return "no error";
}

// Every error of a version-4 read, with its class and text, from the reader and from the walk;
// for each, also from a walk that starts at the entry before the fault.
TEST(DropWalker, FailsAsTheReaderDoes) {
    // One entry before the fault.
    const base::Bytes good =
        concat({hex("31"), kNs, kSs, hex("00 11 78 09 00"), kDigest, kCapV4, kSig});
    // Ends right after the digest, so that a case can go on with the auth byte of its choice.
    const base::Bytes entryHead = concat({hex("40 00 11 78 09 02"), kDigest});
    // Tag ff and an eight-byte body of 2^63, the smallest length that is negative as a signed
    // value. Its case uses form 0: with a payload to read, running out of bytes would be reported
    // first.
    const base::Bytes hugeLength = hex("ff 80 00 00 00 00 00 00 00");
    struct Case {
        const char* name;
        // This part starts at position 5 + 233 = 238, since `good` has 1 + 64 + 5 + 32 + 67 + 64
        // bytes. The positions in the texts follow from that: a lone flags byte leaves the next
        // read at 239, and a full head of 169 bytes ends at 407. Changing `good` shifts them all.
        base::Bytes rest;      // after the header and `good`
        // Examples of how the values arise: in 0d 10 01 the count tag 13 takes two bytes, 0x1001 =
        // 4097; in 32 05 the total is 3 but the first component has 5 bytes, leaving -2 for the
        // last.
        const char* expected;  // the class and text
    } cases[] = {
        {"ends inside an id", hex("30"),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow: need 32 bytes at 239, have 0"},
        {"ends after the flags", hex("40"),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow at 239"},
        {"marker bit", hex("80"), "N7tambrel11FormatErrorE: Drop v4 entry: marker bit set (0x80)"},
        {"path count", hex("40 00 0d 10 01"),
         "N7tambrel11FormatErrorE: Path count 4097 exceeds max"},
        {"path total", hex("40 00 e1 01 00 00 01"),
         "N7tambrel11FormatErrorE: Path total length 16777217 exceeds max"},
        {"component too long", hex("40 00 d1 10 01"),
         "N7tambrel11FormatErrorE: Invalid path component length 4097"},
        {"component lengths beyond the total", hex("40 00 32 05 61 62 63 64 65"),
         "N7tambrel11FormatErrorE: Invalid path component length -2"},
        {"total beyond the components", hex("40 00 30"),
         "N7tambrel11FormatErrorE: Path declares 3 bytes but its components hold 0"},
        {"path cut short", hex("40 00 21 61"),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow: need 2 bytes at 241, have 1"},
        {"component not UTF-8", hex("40 00 22 01 61 ff"),
         "N7tambrel11FormatErrorE: path component 1 is not valid UTF-8: malformed byte 0xff at "
         "offset 0"},
        {"ends inside the timestamp", hex("44 00 11 78"),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow: need 2 bytes at 242, have 0"},
        {"ends inside the digest", hex("40 00 11 78 09 02 44 44"),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow: need 32 bytes at 244, have 2"},
        {"relative auth", concat({entryHead, hex("01")}),
         "N7tambrel4drop25UnsupportedOperationErrorE: Drop v4 relative auth tokens (flag 0x01) are "
         "not supported by this reader; lurren writes opaque tokens by default"},
        {"unknown auth", concat({entryHead, hex("02")}),
         "N7tambrel11FormatErrorE: Drop v4 auth: unknown flag 2"},
        {"capability past the end", concat({hex("40 00 11 78 09 00"), kDigest, hex("00 7f")}),
         "N7tambrel10StateErrorE: Bad state: Cannot skip 127 bytes at 278"},
        {"ends inside the signature",
         concat({hex("40 00 11 78 09 00"), kDigest, kCapV4, hex("33 33")}),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow: need 64 bytes at 343, have 2"},
        {"raw payload past the end", concat({head("41", 5), hex("68 69")}),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow: need 5 bytes at 407, have 2"},
        {"k-grouping", concat({head("43", 2), hex("05")}),
         "N7tambrel11FormatErrorE: Drop v4 slice: unsupported k-grouping 5"},
        {"stream cut short", concat({head("43", 2), hex("00 00 01 68")}),
         "N7tambrel11FormatErrorE: bab stream truncated: buffer ended before the slice completed"},
        {"slice of no chunks", concat({head("43", 2), hex("00 00 00")}),
         "N7tambrel13ArgumentErrorE: sliceLength must not be zero"},
        {"slice past the payload", concat({head("43", 2), hex("00 01 01 68 69")}),
         "N7tambrel13ArgumentErrorE: slice exceeds the chunk count"},
        {"frame past the payload", concat({head("43", 2), hex("91 68 69")}),
         "N7tambrel13ArgumentErrorE: slice exceeds the chunk count"},
        {"stream count missing", head("42", 2),
         "N7tambrel10StateErrorE: Bad state: Buffer underflow at 407"},
        {"payload length beyond the signed range",
         concat({hex("40 00 11 78 09"), hugeLength, kDigest, kCapV4, kSig}),
         "N7tambrel13ArgumentErrorE: payloadLength must be non-negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const base::Bytes file = concat({kV4, good, c.rest});
        const std::string expected = c.expected;
        EXPECT_EQ(failureOf([&] { (void)DropReader::read(file); }), expected);
        // Gathering must not change which check fails, so the walk runs both ways.
        EXPECT_EQ(failureOf([&] { (void)walkAll(file, false); }), expected);
        EXPECT_EQ(failureOf([&] { (void)walkAll(file, true); }), expected);
        // From the point after the good entry.
        DropWalker first(file, false);
        (void)first.next();
        // Taken after `good`, which the walk from the start accepts. The resumed walk must give
        // the same text, including positions counted from the start of the file.
        const DropWalkPoint point = first.point();
        EXPECT_EQ(failureOf([&] {
                      DropWalker again(file, point, true);
                      while (!again.atEnd()) (void)again.next();
                  }),
                  expected);
    }
}

TEST(DropWalker, HeaderCheckMatchesTheReader) {
    // In turn: one byte short of a header, a wrong last magic byte, a version above the range, one
    // below it, and no bytes at all.
    for (const char* bytes :
         {"57 32 35 44", "57 32 35 45 04", "57 32 35 44 05", "57 32 35 44 01", ""}) {
        SCOPED_TRACE(bytes);
        const base::Bytes file = hex(bytes);
        // The reader supplies the expected text, so only agreement is tested here, not the
        // wording.
        const std::string expected = failureOf([&] { (void)DropReader::read(file); });
        EXPECT_EQ(failureOf([&] { (void)checkDropHeader(file); }), expected);
    }
    // The check accepts all three versions, although the walker itself reads only version 4.
    for (uint8_t version : {2, 3, 4}) {
        EXPECT_EQ(checkDropHeader(concat({hex("57 32 35 44"), base::Bytes{version}})), version);
    }
}

TEST(DropWalker, ViewOfAReadEntryGivesItBack) {
    // The second entry has form 0 and shares one component, giving [n, b] without a payload. So
    // the round trip covers both a payload and its absence.
    const base::Bytes file =
        concat({kV4, hex("35"), kNs, kSs, hex("00 22 01 6e 61 01 2c 02"), kDigest, kCapV4, kSig,
                hex("68 69"), hex("40 01 11 62 07 00"), kDigest, kCapV4, kSig});
    // Reused for both entries: viewOf replaces its contents, and toDropEntry has copied the
    // strings by then.
    std::vector<std::string_view> path;
    for (const DropEntry& entry : DropReader::read(file)) {
        const DropEntry back = toDropEntry(viewOf(entry, path));
        EXPECT_EQ(back.entry, entry.entry);
        EXPECT_EQ(back.payload, entry.payload);
        EXPECT_EQ(back.signature, entry.signature);
    }
}

TEST(DropWalker, DigestAndUtf8ChecksOfAPayload) {
    const std::string payload = "{\"id\":\"x\"}";
    const auto digest = william3::william3_digest(base::as_bytes(payload));
    willow::Id32 id{};
    std::copy(digest.begin(), digest.end(), id.begin());
    EXPECT_TRUE(payloadMatchesDigest(payload, id));
    // One flipped bit in the last byte must be enough, so the comparison has to cover the digest
    // to its end.
    id[31] ^= 1;
    EXPECT_FALSE(payloadMatchesDigest(payload, id));

    const std::vector<std::string_view> path = {"n", "x"};
    EXPECT_EQ(pathListText(path), "[n, x]");
    // An empty path still gets its brackets, so a log line does not show a blank.
    EXPECT_EQ(pathListText(std::vector<std::string_view>{}), "[]");
    EXPECT_EQ(payloadUtf8Error(path, payload), "");
    // The byte ff occurs nowhere in valid UTF-8.
    const std::string fault = payloadUtf8Error(path, "a\xff");
    // Only the start of the text is compared, as the rest comes from utf8_fault. rfind with
    // position 0 matches at the start or not at all.
    EXPECT_EQ(fault.rfind("payload of [n, x] is not valid UTF-8: ", 0), 0u) << fault;
}

}  // namespace
}  // namespace tambrel::drop
