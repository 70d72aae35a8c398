/*
 * Checks the range and area types in two ways: membership tests on hand-built values, and byte or
 * JSON forms compared with fixed text. The area encoding gets a table of exact bytes, failure
 * cases, times at the ends of int64_t, and random areas that must survive a round trip. Reading
 * back needs the same outer area that was used for writing, since the bytes are relative to it.
 */
#include "willow/ranges.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"
#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::concat;
using testing::entry_of;
using testing::hex;
using testing::id_ending;
using testing::id_of;
using testing::path_of;

AreaBounds bounds(std::optional<Id32> subspace, WillowPath path, int64_t start,
                  std::optional<int64_t> end) {
    return AreaBounds{subspace, std::move(path), start, end};
}

TEST(Ranges, Inclusion) {
    SubspaceRange bounded = SubspaceRangeBounded{id_of(0), id_ending(5)};
    EXPECT_TRUE(includes(bounded, id_ending(4)));
    EXPECT_TRUE(includes(bounded, id_of(0)));
    EXPECT_FALSE(includes(bounded, id_ending(5)));
    EXPECT_TRUE(includes(SubspaceRange{SubspaceRangeAny{}}, id_of(0xFF)));
    EXPECT_TRUE(includes(SubspaceRange{SubspaceRangeExact{id_of(3)}}, id_of(3)));
    EXPECT_FALSE(includes(SubspaceRange{SubspaceRangeExact{id_of(3)}}, id_of(4)));

    // The empty path is a prefix of every path, so this range accepts whatever PathRangeAll would.
    PathRange everything = PathRangePrefix{WillowPath()};
    PathRange underA = PathRangePrefix{path_of({"a"})};
    EXPECT_TRUE(includes(everything, path_of({"zz", "y"})));
    EXPECT_TRUE(includes(underA, path_of({"a"})));
    EXPECT_TRUE(includes(underA, path_of({"a", "b"})));
    // Prefixes match whole components, not characters: "ab" begins with the letter a, but its
    // first component is not "a".
    EXPECT_FALSE(includes(underA, path_of({"ab"})));
    PathRange between = PathRangeBetween{path_of({"b"}), path_of({"d"})};
    EXPECT_TRUE(includes(between, path_of({"b"})));
    EXPECT_TRUE(includes(between, path_of({"c", "x"})));
    EXPECT_FALSE(includes(between, path_of({"d"})));
    EXPECT_FALSE(includes(between, path_of({"a", "z"})));

    WillowEntry entry = entry_of(id_of(1), id_ending(2), path_of({"a", "b"}), 5, 0, id_of(0));
    EXPECT_TRUE(entryInRange(Range3d{bounded, underA, EntryTimeRangeBounded{0, 1}}, entry));
    EXPECT_FALSE(entryInRange(Range3d{bounded, PathRangePrefix{path_of({"b"})}}, entry));
}

TEST(AreaBounds, ConversionsAndInclusion) {
    EXPECT_EQ(AreaBounds::full().toArea(), WillowArea::full());
    AreaBounds since5 = AreaBounds::full();
    since5.start = 5;
    // A start of 0 with no end becomes the open range, as the full area above shows; a later start
    // with no end becomes a since range.
    EXPECT_EQ(since5.toArea().time, EntryTimeRange{EntryTimeRangeSince{5}});
    AreaBounds closed = bounds(id_of(7), path_of({"p"}), 1, 9);
    WillowArea area = closed.toArea();
    EXPECT_EQ(area.subspace, AreaSubspace{SubspaceRangeExact{id_of(7)}});
    EXPECT_EQ(area.path, AreaPath{PathRangePrefix{path_of({"p"})}});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(area.time, (EntryTimeRange{EntryTimeRangeBounded{1, 9}}));
    EXPECT_EQ(AreaBounds::fromArea(area), closed);

    struct Case {
        AreaBounds outer, inner;
        bool included;
    };
    // The rows vary the outer area around closed, which holds one subspace, path p and times 1 to
    // 9. An outer end of 9 passes because equal ends count as inside, while an end of 8 is too
    // early and a start of 2 too late. In the last row an open inner end does not fit a closed
    // outer one.
    const Case cases[] = {
        {AreaBounds::full(), closed, true},
        {closed, AreaBounds::full(), false},
        {AreaBounds::ofSubspace(id_of(7)), closed, true},
        {AreaBounds::ofSubspace(id_of(8)), closed, false},
        {AreaBounds::ofSubspace(id_of(7)), AreaBounds::full(), false},
        {bounds(std::nullopt, path_of({"p"}), 0, std::nullopt), closed, true},
        {bounds(std::nullopt, path_of({"q"}), 0, std::nullopt), closed, false},
        {bounds(std::nullopt, WillowPath(), 2, std::nullopt), closed, false},
        {bounds(std::nullopt, WillowPath(), 0, 9), closed, true},
        {bounds(std::nullopt, WillowPath(), 0, 8), closed, false},
        {bounds(std::nullopt, WillowPath(), 0, 100),
         bounds(std::nullopt, WillowPath(), 5, std::nullopt), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].outer.includes(cases[i].inner), cases[i].included) << i;
    }
    // Bounds with and without a pinned subspace differ; two with the same subspace agree.
    EXPECT_EQ(bounds(std::nullopt, WillowPath(), 0, std::nullopt),
              bounds(std::nullopt, WillowPath(), 0, std::nullopt));
    EXPECT_NE(bounds(id_of(1), WillowPath(), 0, std::nullopt),
              bounds(std::nullopt, WillowPath(), 0, std::nullopt));
    EXPECT_EQ(bounds(id_of(1), WillowPath(), 0, std::nullopt),
              bounds(id_of(1), WillowPath(), 0, std::nullopt));
    // The first differing byte outranks length: 00ff is longer than 01 but still smaller. Length
    // counts only when one string is a prefix of the other, as 01 is of 0100.
    EXPECT_LT(compareIds(hex("00ff"), hex("01")), 0);
    EXPECT_LT(compareIds(hex("01"), hex("0100")), 0);
}

struct AreaCase {
    const char* name;
    AreaBounds outer;
    AreaBounds inner;
    base::Bytes bytes;
};

TEST(AreaInArea, TableBothDirections) {
    const Id32 x = id_of(0x5A);
    // For 10..20 in 0..100 the offsets are 0a and 14, both counted from the outer start; for
    // 90..100 they are 0a and 00, both counted back from the outer end. The first byte tells the
    // reader which bound was used, 30 against 00. 70000 is 0x11170, too large for two bytes, so
    // its offset takes four and the first byte changes from 60 to 68. In the last row only the
    // added component b is written, not the outer a.
    const AreaCase cases[] = {
        {"full in full", AreaBounds::full(), AreaBounds::full(), hex("60 00 00")},
        {"pinned subspace in full", AreaBounds::full(), AreaBounds::ofSubspace(x),
         concat({hex("e0"), x, hex("00 00")})},
        {"10..20 in 0..100", bounds(std::nullopt, WillowPath(), 0, 100),
         bounds(std::nullopt, WillowPath(), 10, 20), hex("30 0a 14 00")},
        {"90..100 in 0..100, both from the end", bounds(std::nullopt, WillowPath(), 0, 100),
         bounds(std::nullopt, WillowPath(), 90, 100), hex("00 0a 00 00")},
        {"since 5 in full", AreaBounds::full(), bounds(std::nullopt, WillowPath(), 5, std::nullopt),
         hex("60 05 00")},
        {"start needing four bytes", AreaBounds::full(),
         bounds(std::nullopt, WillowPath(), 70000, std::nullopt), hex("68 00011170 00")},
        {"longer prefix", bounds(x, path_of({"a"}), 0, std::nullopt),
         bounds(x, path_of({"a", "b"}), 0, std::nullopt), hex("60 00 1162")},
    };
    for (const AreaCase& c : cases) {
        auto encoded = encodeInArea(c.inner, c.outer);
        ASSERT_OK(encoded);
        EXPECT_EQ(base::to_hex(*encoded), base::to_hex(c.bytes)) << c.name;
        // Decoding starts from the table's bytes, not from the encoder's output, so matching
        // mistakes in the two directions cannot cancel out.
        ByteReader reader(c.bytes);
        auto decoded = readAreaInArea(reader, c.outer);
        ASSERT_OK(decoded);
        EXPECT_EQ(*decoded, c.inner) << c.name;
        EXPECT_TRUE(reader.at_end()) << c.name;
    }
}

TEST(AreaInArea, Errors) {
    auto outside = encodeInArea(bounds(std::nullopt, WillowPath(), 5, 10),
                                bounds(std::nullopt, WillowPath(), 6, 10));
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().text, "area cannot be encoded relative to a non-including area");
    EXPECT_EQ(kind_of(outside.error()), CodecErrorKind::Argument);

    // e0 is the first byte of the pinned-subspace row in the table above, so these bytes carry a
    // subspace id while the outer area already names one.
    base::Bytes flagged = concat({hex("e0"), id_of(1), hex("0000")});
    ByteReader reader(flagged);
    auto pinned = readAreaInArea(reader, AreaBounds::ofSubspace(id_of(2)));
    ASSERT_FALSE(pinned.ok());
    EXPECT_EQ(pinned.error().text, "area-in-area: subspace flag set but rel pins a subspace");
    EXPECT_EQ(kind_of(pinned.error()), CodecErrorKind::Format);
    EXPECT_EQ(reader.position(), 0u);

    // Start counted back from an end that the outer area does not have.
    base::Bytes fromOpenEnd = hex("40 00 00");
    ByteReader open(fromOpenEnd);
    EXPECT_FALSE(readAreaInArea(open, AreaBounds::full()).ok());
}

TEST(AreaInArea, ExtremeTimesRoundTrip) {
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    AreaBounds outer = bounds(std::nullopt, WillowPath(), lo, std::nullopt);
    // The start offset is INT64_MAX - 1 - INT64_MIN = 2^64 - 2, which overflows int64_t but fits
    // in uint64_t, so the difference must not be taken in signed arithmetic.
    AreaBounds inner = bounds(std::nullopt, WillowPath(), hi - 1, hi);
    auto encoded = encodeInArea(inner, outer);
    ASSERT_OK(encoded);
    ByteReader reader(*encoded);
    EXPECT_EQ(readAreaInArea(reader, outer).value(), inner);
}

TEST(AreaInArea, RandomAreasRoundTripAndTruncationsFail) {
    testing::RandomWillow random(7);
    for (int i = 0; i < 400; ++i) {
        AreaBounds outer = random.area();
        AreaBounds inner = random.area_inside(outer);
        ASSERT_TRUE(outer.includes(inner)) << i;
        auto encoded = encodeInArea(inner, outer);
        ASSERT_OK(encoded);
        ByteReader reader(*encoded);
        auto decoded = readAreaInArea(reader, outer);
        ASSERT_OK(decoded);
        EXPECT_EQ(*decoded, inner) << i;
        EXPECT_TRUE(reader.at_end());
        // The step grows with the length, so an encoding is cut at no more than 16 places: 15
        // bytes give 15 cuts one byte apart, 40 bytes give 14 cuts three apart. The first cut
        // leaves no bytes at all.
        for (size_t n = 0; n < encoded->size(); n += 1 + encoded->size() / 16) {
            base::ByteView cut(encoded->data(), n);
            ByteReader r(cut);
            auto partial = readAreaInArea(r, outer);
            ASSERT_FALSE(partial.ok());
            // Running out of input is reported as State, unlike the Format error for bytes that
            // contradict the outer area.
            EXPECT_EQ(kind_of(partial.error()), CodecErrorKind::State) << partial.error().text;
            EXPECT_EQ(r.position(), 0u);
        }
    }
}

TEST(RangeEncodings, ListingRequestBytes) {
    EXPECT_EQ(base::to_hex(encodeSubspaceRange(SubspaceRangeAny{})), "00");
    EXPECT_EQ(base::to_hex(encodeSubspaceRange(SubspaceRangeExact{id_of(1)})),
              "01" + base::to_hex(id_of(1)));
    EXPECT_EQ(base::to_hex(encodeSubspaceRange(SubspaceRangeBounded{id_of(1), id_of(2)})),
              "02" + base::to_hex(id_of(1)) + base::to_hex(id_of(2)));
    EXPECT_EQ(base::to_hex(encodePathRange(PathRangeAll{})), "00");
    EXPECT_EQ(base::to_hex(encodePathRange(PathRangePrefix{path_of({"a"})})), "01010161");
    // The empty start path takes the single byte 00, so the end path 01 01 62 follows directly
    // after it.
    EXPECT_EQ(base::to_hex(encodePathRange(PathRangeBetween{WillowPath(), path_of({"b"})})),
              "0200010162");
    EXPECT_EQ(base::to_hex(encodeOpenTimeRange()), "00");
}

TEST(RangeJson, Forms) {
    // The range must be wrapped by hand: SubspaceRangeAny and SubspaceRangeExact convert to both
    // SubspaceRange and AreaSubspace, and toJson is overloaded on both, so a bare value would be
    // ambiguous.
    EXPECT_EQ(toJson(SubspaceRange{SubspaceRangeAny{}}).dump(), "{\"type\":\"open\"}");
    EXPECT_EQ(toJson(SubspaceRange{SubspaceRangeExact{id_of(0xAB)}}).dump(),
              "{\"type\":\"exact\",\"subspaceId\":\"" + base::to_hex(id_of(0xAB)) + "\"}");
    EXPECT_EQ(toJson(SubspaceRange{SubspaceRangeBounded{}}).dump(), "null");
    EXPECT_EQ(toJson(EntryTimeRange{EntryTimeRangeOpen{}}).dump(), "{\"type\":\"open\"}");
    EXPECT_EQ(toJson(EntryTimeRange{EntryTimeRangeSince{5}}).dump(),
              "{\"type\":\"since\",\"start\":5}");
    EXPECT_EQ(toJson(EntryTimeRange{EntryTimeRangeBounded{1, 2}}).dump(),
              "{\"type\":\"bounded\",\"start\":1,\"end\":2}");
    // The path is left out, so two areas that differ only in their path give the same text.
    EXPECT_EQ(toJson(WillowArea::full()).dump(),
              "{\"subspaceRange\":{\"type\":\"open\"},\"timeRange\":{\"type\":\"open\"}}");
}

}  // namespace
}  // namespace tambrel::willow
