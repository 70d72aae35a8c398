/*
 * Pins the stream, hash, id and tag path functions to exact results, so a change that would alter
 * generated data fails here. Most stream tests start from kState, which bypasses the seed mixing
 * and lets one known run of low words explain the expected values of several operations. The seed
 * tests cover the mixing separately, and the last tests check text forms and path limits.
 */
#include "devmode/synth/synth_random.h"

#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"

namespace tambrel::synth {
namespace {

// Draws from a fixed state, worked out by hand from the multiply-with-carry rule.
constexpr uint64_t kState = 0x0123456789ABCDEFull;

TEST(SynthStream, OperationsMatchFixedDraws) {
    struct Case {
        const char* name;
        std::function<std::vector<uint64_t>(SynthStream&)> draw;
        std::vector<uint64_t> expected;
    };
    auto repeat = [](int times, auto fn) {
        return [times, fn](SynthStream& s) {
            std::vector<uint64_t> out;
            for (int i = 0; i < times; ++i) out.push_back(fn(s));
            return out;
        };
    };
    // The words of the first case explain the others: 0xaaaad2f6 is 2863321846, which leaves 6
    // when divided by 10 and also has 6 in its low three bits.
    const Case cases[] = {
        {"steps",
         repeat(3, [](SynthStream& s) { return s.step(); }),
         {0xaaaad2f6u, 0xd91524e9u, 0xc833202au}},
        {"nextInt 10 (remainder)",
         repeat(5, [](SynthStream& s) { return s.nextInt(10); }),
         {6, 7, 0, 6, 9}},
        {"nextInt 8 (mask)",
         repeat(5, [](SynthStream& s) { return s.nextInt(8); }),
         {6, 1, 2, 4, 3}},
        {"nextInt 2^32",
         repeat(2, [](SynthStream& s) { return s.nextInt(1ull << 32); }),
         {2863321846u, 3642041577u}},
        // The second and third low words lie in the last, partial range and are drawn again.
        {"nextInt 3e9 (rejection)",
         repeat(2, [](SynthStream& s) { return s.nextInt(3'000'000'000ull); }),
         {2863321846u, 497940716u}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh stream, so its numbers do not depend on the cases before it.
        SynthStream s = SynthStream::atState(kState);
        EXPECT_EQ(c.draw(s), c.expected) << c.name;
    }
}

TEST(SynthStream, NextDoubleTakesTwoDrawsHighFirst) {
    SynthStream s = SynthStream::atState(kState);
    // The first draw sets the leading digits: the low 26 bits of 0xaaaad2f6 are 44749558, and that
    // over 2^26 is about 0.66682.
    EXPECT_DOUBLE_EQ(s.nextDouble(), 0.6668203791279242);
    EXPECT_EQ(s.state(), 0xaaaab9e1d91524e9ull);  // exactly two steps
}

TEST(SynthStream, ListOperationsMatchFixedDraws) {
    const std::vector<char> letters = {'a', 'b', 'c', 'd', 'e', 'f'};
    {
        SynthStream s = SynthStream::atState(kState);
        std::vector<char> shuffled = letters;
        shuffleInPlace(s, shuffled);
        // The first word leaves 4 when divided by 6, so places 5 and 4 swap first, giving abcdfe.
        EXPECT_EQ(std::string(shuffled.begin(), shuffled.end()), "abdfce");
    }
    // The places drawn, read as letters of the list.
    const auto drawnLetters = [&](size_t size, size_t count) {
        SynthStream s = SynthStream::atState(kState);
        std::string out;
        for (const size_t at : drawPlacesWithoutReplacement(s, size, count)) out += letters[at];
        return out;
    };
    // The first two draws take places 4 and 2. The third draws 2 again, which maps to 3 because 2
    // is gone, and the fourth draws 2 and passes 2, 3 and 4 to reach 5.
    EXPECT_EQ(drawnLetters(6, 4), "ecdf");
    // Asking for more than the list holds stops when it runs out.
    EXPECT_EQ(drawnLetters(3, 5), "bca");
    {
        SynthStream s = SynthStream::atState(kState);
        EXPECT_EQ(pickOne(s, std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), 16);
    }
}

TEST(SynthStream, BoundsOutsideTheRangeThrow) {
    SynthStream s(7);
    EXPECT_THROW((void)s.nextInt(0), ArgumentError);
    EXPECT_THROW((void)s.nextInt((1ull << 32) + 1), ArgumentError);
    // The lowest legal bound; the highest, 2^32, is among the fixed draws above.
    EXPECT_NO_THROW((void)s.nextInt(1));
}

TEST(SynthStream, SeedsGiveTheirOwnSequences) {
    // Seeds next to each other, zero included, must not share or stall a sequence.
    std::set<std::vector<uint32_t>> seen;
    for (uint32_t seed : {0u, 1u, 2u, 0xFFFFFFFFu, 13477964u}) {
        SynthStream s(seed);
        std::vector<uint32_t> draws;
        for (int i = 0; i < 8; ++i) draws.push_back(s.step());
        EXPECT_TRUE(seen.insert(draws).second) << seed;
        // A set of size 1 would mean that the stream repeats a single word.
        EXPECT_NE(std::set<uint32_t>(draws.begin(), draws.end()).size(), 1u) << seed;
    }
    SynthStream a(99), b(99);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a.nextInt(1000), b.nextInt(1000));
}

TEST(SynthHashes, FnvOverUtf16Units) {
    EXPECT_EQ(streamSeed(13477964, "members"), 0xd5d5965cu);
    EXPECT_EQ(streamSeed(13477964, "coverage"), 0x8b253c57u);
    // No unit is hashed for an empty text, so the FNV starting value comes out unchanged.
    EXPECT_EQ(hashHex8(""), "811c9dc5");
    EXPECT_EQ(hashHex8("a"), "e40c292c");
    // A letter outside ASCII is one unit, an emoji two.
    EXPECT_EQ(hashHex8("\u00E9\U0001F3A4"), "82d0bca4");
    // The text hashed here is 3|1700000000000.
    EXPECT_EQ(synthId("front", {3, int64_t(1700000000000)}), "front_605e3756");
    // Seven digits, because the unpadded form drops the leading zero that hashHex8 would keep.
    EXPECT_EQ(synthAvatarToken("Aster Ashgrove", "#cda84c"), "touhou:ba7bfa5");
}

TEST(SynthHashes, PluralKitIdForms) {
    SynthStream s(5);
    const std::string dashed = randomPkUuid(s, true);
    ASSERT_EQ(dashed.size(), 36u);
    // 32 digits and 4 dashes make 36 characters, with the dashes after digits 8, 12, 16 and 20.
    for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(dashed[i], '-') << i;
    const std::string plain = randomPkUuid(s, false);
    ASSERT_EQ(plain.size(), 32u);
    EXPECT_EQ(plain.find_first_not_of("0123456789abcdef"), std::string::npos);
    size_t fives = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string id = randomPkShortId(s);
        ASSERT_TRUE(id.size() == 5 || id.size() == 6) << id;
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
        fives += id.size() == 5;
    }
    // A quarter of 400 is 100, and the limits lie more than four standard deviations away. The
    // seed is fixed, so the count is the same on every run.
    EXPECT_GT(fives, 60u);
    EXPECT_LT(fives, 140u);
}

TEST(TagPath, RootFirstAndCutToEightLevels) {
    // A chain of ten: t0 is the root, t9 the deepest.
    Json tags = Json::array();
    for (int i = 0; i < 10; ++i) {
        Json tag = {{"id", "t" + std::to_string(i)}, {"label", "L" + std::to_string(i)}};
        tag["parentId"] = i == 0 ? Json(nullptr) : Json("t" + std::to_string(i - 1));
        tags.push_back(tag);
    }
    EXPECT_EQ(tagPath(Json::array(), tags), "");
    // Only the first id counts: t9 is ignored although it lies deeper.
    EXPECT_EQ(tagPath(Json::array({"t3", "t9"}), tags), "L0 / L1 / L2 / L3");
    // The climb starts at t9 and stops after eight labels, so the root end, L0 and L1, is what
    // gets lost.
    EXPECT_EQ(tagPath(Json::array({"t9"}), tags), "L2 / L3 / L4 / L5 / L6 / L7 / L8 / L9");
    EXPECT_EQ(tagPath(Json::array({"missing"}), tags), "");
}

}  // namespace
}  // namespace tambrel::synth
