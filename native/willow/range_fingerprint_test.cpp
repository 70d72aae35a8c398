/*
 * Pins down the fingerprint of entry sets, the three ways a range is cut in two, and the walk that
 * finds foreign subspaces. The split tests build on one another: fixed cases come first, then
 * expect_exact_halves halves ranges recursively and probes which half takes a path, and
 * expect_narrows bounds how many splits a large set of paths may cost. The walk tests have
 * run_walk drive a SubspaceWalk against a FakeServer, answering each query step before asking for
 * the next step. Both sides count requests, so a request that the walk miscounts shows up as a
 * mismatch.
 */
#include "willow/range_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/test_util.h"
#include "willow/subspace_walk.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::entry_of;
using testing::hex;
using testing::id_ending;
using testing::id_of;
using testing::path_of;

// Only digest, path and subspace vary between the entries built here; every other argument is
// fixed, so a differing result can come from nothing else.
WillowEntry with_digest(const Id32& digest, WillowPath path = WillowPath(),
                        const Id32& subspace = id_of(0)) {
    return entry_of(id_of(9), subspace, std::move(path), 0, 0, digest);
}

TEST(RangeFingerprint, XorAndCount) {
    EXPECT_EQ(fingerprintOf({}), RangeFingerprint::empty());
    std::vector<WillowEntry> ab = {with_digest(id_of(0x0F)), with_digest(id_of(0xF1))};
    // The same two entries in reverse: XOR is commutative, so the order in which entries are
    // listed must not matter.
    std::vector<WillowEntry> ba = {ab[1], ab[0]};
    EXPECT_EQ(fingerprintOf(ab), fingerprintOf(ba));
    // The digests combine byte by byte: 0x0F ^ 0xF1 = 0xFE.
    EXPECT_EQ(fingerprintOf(ab).xorBytes, id_of(0xFE));
    std::vector<WillowEntry> twice = {ab[0], ab[0]};
    // A digest XORed with itself cancels to zero, which is also the XOR of no entries at all. The
    // count of 2 is what keeps this set distinct from the empty one.
    EXPECT_EQ(fingerprintOf(twice).xorBytes, id_of(0));
    EXPECT_EQ(fingerprintOf(twice).count, 2u);
    EXPECT_NE(fingerprintOf(twice), RangeFingerprint::empty());
    // All 32 bytes differ in all 8 bits, which gives 256.
    EXPECT_EQ(RangeFingerprint::empty().bitDistance(RangeFingerprint{id_of(0xFF), 0}), 256);
    // 0x03 has two bits set, so the distance is 2. The count of 7 against 0 adds nothing, because
    // only the XOR bytes are compared.
    EXPECT_EQ(RangeFingerprint::empty().bitDistance(RangeFingerprint{id_ending(0x03), 7}), 2);
}

TEST(SuccessorBytes, Cases) {
    // The successor keeps the length and carries like an addition: the two trailing ff bytes roll
    // over to 00 and the leading 00 becomes 01. When every byte is ff the carry has nowhere to go,
    // so there is no successor.
    EXPECT_EQ(successorBytes(hex("00ffff")), std::optional<base::Bytes>(hex("010000")));
    EXPECT_EQ(successorBytes(hex("ffff")), std::nullopt);
    EXPECT_EQ(successorBytes(hex("0a")), std::optional<base::Bytes>(hex("0b")));
    EXPECT_EQ(successor_id(id_of(0xFF)), std::nullopt);
}

TEST(SplitByPathMedian, Cases) {
    // Listed out of order on purpose: the median must come from the sorted paths a, b, c, where b
    // is in the middle, and not from the position in the input, where a is.
    std::vector<WillowEntry> abc = {with_digest(id_of(1), path_of({"c"})),
                                    with_digest(id_of(2), path_of({"a"})),
                                    with_digest(id_of(3), path_of({"b"}))};
    auto halves = splitByPathMedian(Range3d{SubspaceRangeAny{}, PathRangeAll{}}, abc);
    ASSERT_TRUE(halves.has_value());
    // PathRangeAll has no bounds of its own, so the halves get the empty path as the low end and
    // ceiling_path() as the high end. Both halves name b, but ranges exclude their end, so b
    // belongs to the second one only.
    EXPECT_EQ(halves->first.path, PathRange(PathRangeBetween{WillowPath(), path_of({"b"})}));
    EXPECT_EQ(halves->second.path, PathRange(PathRangeBetween{path_of({"b"}), ceiling_path()}));
    EXPECT_EQ(ceiling_path(), path_of({"\xEF\xBF\xBF\xEF\xBF\xBF"}));

    // A prefix range is not split even though these three entries would give it a usable median.
    EXPECT_FALSE(splitByPathMedian(Range3d{SubspaceRangeAny{}, PathRangePrefix{WillowPath()}}, abc));
    EXPECT_FALSE(splitByPathMedian(Range3d{}, std::vector<WillowEntry>{abc[0]}));
    // A median equal to the low bound gives no split.
    std::vector<WillowEntry> atLow = {with_digest(id_of(1), path_of({"b"})),
                                      with_digest(id_of(2), path_of({"b"}))};
    // Cutting at b would leave [b, b), which is empty, and [b, c), which is the range itself, so a
    // caller that keeps splitting would never get further.
    EXPECT_FALSE(splitByPathMedian(
        Range3d{SubspaceRangeAny{}, PathRangeBetween{path_of({"b"}), path_of({"c"})}}, atLow));
}

TEST(SplitBySubspaceMidpoint, Cases) {
    auto split = [](const Id32& start, const Id32& end) {
        return splitBySubspaceMidpoint(Range3d{SubspaceRangeBounded{start, end}, PathRangeAll{}});
    };
    // The ids are added as 256-bit big-endian numbers and halved: (0 + 2) / 2 = 1.
    auto two = split(id_of(0), id_ending(2));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->first.subspace, SubspaceRange(SubspaceRangeBounded{id_of(0), id_ending(1)}));
    EXPECT_EQ(two->second.subspace,
              SubspaceRange(SubspaceRangeBounded{id_ending(1), id_ending(2)}));
    // (0 + 1) / 2 rounds down to 0, the start itself, so one half would be empty. A range with
    // equal bounds fails for the same reason.
    EXPECT_FALSE(split(id_of(0), id_ending(1)).has_value());
    EXPECT_FALSE(split(id_ending(5), id_ending(5)).has_value());
    auto wide = split(id_of(0), id_of(0xFF));
    ASSERT_TRUE(wide.has_value());
    // 0 + FF..FF halved is 7F FF..FF: the bit shifted out of each byte must arrive at the top of
    // the next one.
    Id32 mid = id_of(0xFF);
    mid[0] = 0x7F;
    EXPECT_EQ(std::get<SubspaceRangeBounded>(wide->first.subspace).end, mid);
    // The carry of start + end reaches the top bit.
    auto high = split(id_of(0xF0), id_of(0xFF));
    ASSERT_TRUE(high.has_value());
    // F0F0..F0 + FFFF..FF = 1 F0F0..EF, halved: F8 7878..78 77.
    Id32 highMid = id_of(0x78);
    highMid[0] = 0xF8;
    highMid[31] = 0x77;
    EXPECT_EQ(std::get<SubspaceRangeBounded>(high->first.subspace).end, highMid);
    // The midpoint needs two bounds to work from, and SubspaceRangeAny has none.
    EXPECT_FALSE(splitBySubspaceMidpoint(Range3d{SubspaceRangeAny{}, PathRangeAll{}}));
}

// Paths near a range's bounds and its middle, for checking which half takes each.
std::vector<WillowPath> probes_around(const std::vector<WillowPath>& marks) {
    std::vector<WillowPath> out = {WillowPath(),   path_of({""}),       path_of({"a"}),
                                   path_of({"n"}), path_of({"n", "k"}), ceiling_path()};
    for (const WillowPath& mark : marks) {
        out.push_back(mark);
        // Each proper prefix of the mark, from the empty path up, sorts before the mark and checks
        // the lower side of a cut.
        for (size_t n = 0; n < mark.size(); ++n) out.push_back(mark.prefix(n));
        // Each string is tried twice, as a further component and as bytes added to the last
        // component, because the two sort differently: ["n", "0"] comes before ["n0"]. The empty
        // string as a further component gives the very next path after the mark, the tightest
        // probe there is above it.
        for (const char* more : {"", "\x01", "0", "z", "\xF4\x8F\xBF\xBF"}) {
            out.push_back(mark.concat(path_of({more})));
            if (!mark.empty()) {
                std::vector<std::string> longer = mark.components().toVector();
                longer.back() += more;
                out.push_back(*WillowPath::create(std::move(longer)));
            }
        }
    }
    return out;
}

// A range without explicit path bounds is read as running from the empty path to the ceiling. For
// a PathRangeBetween the result refers into the range passed in, so that range must outlive it.
const WillowPath& low_of(const Range3d& range) {
    static const WillowPath empty;
    const auto* between = std::get_if<PathRangeBetween>(&range.path);
    return between ? between->start : empty;
}
const WillowPath& high_of(const Range3d& range) {
    const auto* between = std::get_if<PathRangeBetween>(&range.path);
    return between ? between->end : ceiling_path();
}

// The halves of a range and of each half again, some levels down: each meets the other at a
// path strictly between the bounds, and every path of the range lies in exactly one of them.
void expect_exact_halves(const Range3d& range, int levels) {
    auto halves = splitByPathMidpoint(range);
    ASSERT_TRUE(halves.has_value());
    const WillowPath& low = low_of(range);
    const WillowPath& high = high_of(range);
    const auto* lower = std::get_if<PathRangeBetween>(&halves->first.path);
    const auto* upper = std::get_if<PathRangeBetween>(&halves->second.path);
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(lower->start, low);
    EXPECT_EQ(upper->end, high);
    const WillowPath& mid = lower->end;
    EXPECT_EQ(upper->start, mid);
    // Strict on both sides: a middle equal to either bound would leave one half empty and the
    // other as large as before.
    EXPECT_TRUE(low < mid && mid < high) << mid.toString();
    EXPECT_TRUE(mid.within_limits());
    EXPECT_EQ(halves->first.subspace, range.subspace);
    EXPECT_EQ(halves->second.subspace, range.subspace);
    for (const WillowPath& probe : probes_around({low, high, mid})) {
        // Counting the halves that include the probe catches both errors at once: 0 means a gap at
        // the cut, 2 an overlap.
        const int in = (includes(halves->first.path, probe) ? 1 : 0) +
                       (includes(halves->second.path, probe) ? 1 : 0);
        // All paths end at the ceiling, which no path of the client reaches.
        const bool inRange = includes(range.path, probe) && probe < high;
        EXPECT_EQ(in, inRange ? 1 : 0) << probe.toString();
    }
    if (levels == 0) return;
    for (const Range3d* half : {&halves->first, &halves->second}) {
        // A half may already be too narrow to split, which is no failure, so it is tried first.
        // Starting from 5 levels, one case checks at most 1 + 2 + 4 + 8 + 16 + 32 = 63 ranges.
        if (splitByPathMidpoint(*half)) expect_exact_halves(*half, levels - 1);
    }
}

// The exact subspace gives expect_exact_halves something other than a default value to find again
// in both halves.
Range3d between(WillowPath start, WillowPath end) {
    return Range3d{SubspaceRangeExact{id_of(4)},
                   PathRangeBetween{std::move(start), std::move(end)}};
}

// A name with a zero byte added is the next possible name, so from "n" up to "n\0" lie exactly the
// paths whose first component is "n". Such strings are built with an explicit length, since the
// zero byte would otherwise end them. In AcrossTheSurrogates the bounds are U+D7FF and U+E000,
// with no encodable code point between them, so a middle has to grow longer than the low bound
// instead of taking a character in between.
TEST(SplitByPathMidpoint, HalvesMeetStrictlyBetweenTheBoundsAndCoverTheRange) {
    const std::string top = "\xF4\x8F\xBF\xBF";  // U+10FFFF
    const struct {
        const char* name;
        Range3d range;
    } cases[] = {
        {"AllPaths", Range3d{SubspaceRangeAny{}, PathRangeAll{}}},
        {"FromTheEmptyPath", between(WillowPath(), path_of({"a"}))},
        {"PrefixAsEqualBetween", between(path_of({"n"}), path_of({std::string("n\0", 2)}))},
        {"LongerPrefixAsEqualBetween",
         between(path_of({".graph", "x"}), path_of({".graph", std::string("x\0", 2)}))},
        {"NeighbouringCodePoints", between(path_of({"a"}), path_of({"b"}))},
        {"UpToTheCeiling", between(path_of({"m"}), ceiling_path())},
        {"FromTheCeiling", between(ceiling_path(), path_of({top}))},
        {"HighestCodePointPrefix", between(path_of({top + top}), path_of({top + top + '\0'}))},
        {"UnderTheHighestPath", between(path_of({top}), path_of({top, top}))},
        {"AcrossTheSurrogates", between(path_of({"\xED\x9F\xBF"}), path_of({"\xEE\x80\x80"}))},
        {"UnderAZeroCodePoint", between(path_of({"a"}), path_of({std::string("a\0b", 3)}))},
        {"AboveAnEmptyComponent", between(path_of({"a"}), path_of({"a", "", "x"}))},
        {"EmptyComponentToItsSuccessor", between(path_of({""}), path_of({std::string(1, '\0')}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_exact_halves(c.range, 5);
    }
}

// Holding one path is not enough for a split, as the middle must lie strictly above the low bound.
// ["a", ""] directly follows ["a"], so the range between them holds just ["a"] and cannot be cut.
TEST(SplitByPathMidpoint, NoneWhenNoPathLiesBetween) {
    // One short of the limit, so that adding a single letter below gives components of exactly the
    // longest allowed length.
    const std::string full(static_cast<size_t>(kMaxPathComponentLength) - 1, 'a');
    const struct {
        const char* name;
        Range3d range;
    } cases[] = {
        {"OnlyTheEmptyPath", between(WillowPath(), path_of({""}))},
        {"OnlyThePathItself", between(path_of({"a"}), path_of({"a", ""}))},
        {"EmptyRange", between(path_of({"a"}), path_of({"a"}))},
        {"Reversed", between(path_of({"b"}), path_of({"a"}))},
        {"Prefix", Range3d{SubspaceRangeAny{}, PathRangePrefix{path_of({"n"})}}},
        // The only middles are longer than a component may be.
        {"BeyondTheLimits", between(path_of({full + "a"}), path_of({full + "b"}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(splitByPathMidpoint(c.range).has_value());
    }
}

// Halving whichever range holds more than `most` of the paths until none does: every path ends
// in exactly one range, within `splitsAtMost` splits.
void expect_narrows(const Range3d& root, const std::vector<WillowPath>& paths, size_t most,
                    int splitsAtMost) {
    // A range still to be judged, together with those of the given paths that fell into it.
    struct Part {
        Range3d range;
        std::vector<WillowPath> paths;
    };
    std::vector<Part> open = {{root, paths}};
    std::vector<Part> done;
    int splits = 0;
    while (!open.empty()) {
        Part part = std::move(open.back());
        open.pop_back();
        if (part.paths.size() <= most) {
            done.push_back(std::move(part));
            continue;
        }
        // Checked before each split, so a range that never narrows ends the test here instead of
        // looping forever.
        ASSERT_LT(splits, splitsAtMost);
        auto halves = splitByPathMidpoint(part.range);
        // Having too many paths and yet no middle would mean that the range cannot be narrowed any
        // further.
        ASSERT_TRUE(halves.has_value()) << splits;
        ++splits;
        Part lower{halves->first, {}};
        Part upper{halves->second, {}};
        // The upper half takes whatever the lower one refuses, without being asked. Whether it
        // really includes the path is checked at the end, over the finished parts.
        for (WillowPath& p : part.paths) {
            (includes(lower.range.path, p) ? lower : upper).paths.push_back(std::move(p));
        }
        open.push_back(std::move(lower));
        open.push_back(std::move(upper));
    }
    size_t total = 0;
    for (const Part& part : done) {
        total += part.paths.size();
        for (const WillowPath& p : part.paths) ASSERT_TRUE(includes(part.range.path, p));
        // One path of each part is tried against all the others, a sample that shows overlapping
        // ranges. Empty parts are skipped because they have no front().
        for (const Part& other : done) {
            if (&other == &part || part.paths.empty()) continue;
            ASSERT_FALSE(includes(other.range.path, part.paths.front()));
        }
    }
    EXPECT_EQ(total, paths.size());
}

TEST(SplitByPathMidpoint, NarrowsClustersOfPathsInFewSteps) {
    // A fixed seed: the sequence of mt19937 is set by the standard, so the paths, and with them
    // the split counts, are the same in every run.
    std::mt19937 random(5);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    auto sealed = [&] {
        std::string text;
        for (int i = 0; i < 43; ++i) text.push_back(alphabet[random() % alphabet.size()]);
        return text + "=";
    };
    std::vector<WillowPath> graph;
    std::vector<WillowPath> deep;
    std::vector<WillowPath> numbered;
    for (int i = 0; i < 2000; ++i) {
        graph.push_back(path_of({".graph", sealed()}));
        deep.push_back(path_of({".graph", sealed(), sealed()}));
        // The numbers run from 10000 to 11999, all five digits long, so their byte order is also
        // their numeric order.
        numbered.push_back(path_of({"n", "k" + std::to_string(10000 + i)}));
    }
    // Entries under one sealed component: the split walks through it a few steps a character.
    const std::string shared = sealed();
    std::vector<WillowPath> under;
    for (int i = 0; i < 2000; ++i) under.push_back(path_of({".graph", shared, sealed()}));
    const WillowPath root = path_of({".graph"});
    const WillowPath rootEnd = path_of({std::string(".graph\0", 7)});
    // Each split adds one part, and 2000 paths at no more than 100 a part need at least 20 parts,
    // so 19 splits is the least possible. The limits leave room above that for halves that cut off
    // few paths or none.
    const struct {
        const char* name;
        Range3d range;
        const std::vector<WillowPath>& paths;
        int splitsAtMost;
    } cases[] = {
        {"SealedUnderTheGraphRoot", between(root, rootEnd), graph, 60},
        {"SealedFromAllPaths", Range3d{}, graph, 140},
        {"TwoSealedComponents", between(root, rootEnd), deep, 60},
        {"UnderOneSealedComponent", between(root, rootEnd), under, 500},
        {"NumberedNames", between(path_of({"n"}), path_of({std::string("n\0", 2)})), numbered, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_narrows(c.range, c.paths, 100, c.splitsAtMost);
    }
}

// A server that holds entries in some subspaces and answers fingerprint and last-entry queries.
struct FakeServer {
    std::map<Id32, int> counts;  // subspace -> number of entries
    int fingerprints = 0;
    int listings = 0;

    // Stands in for a fingerprint query by returning only the number of entries. The path part of
    // the range is ignored, as the entries here have no paths.
    uint64_t count(const Range3d& range) {
        ++fingerprints;
        uint64_t n = 0;
        for (const auto& [id, c] : counts) {
            if (includes(range.subspace, id)) n += static_cast<uint64_t>(c);
        }
        return n;
    }
    // Lists the subspace id of each matching entry, one per entry and in ascending order, without
    // the first skip of them. With two entries in A and two in B, a skip of 3 leaves just the last
    // B.
    std::vector<Id32> last(const Range3d& range, uint64_t skip) {
        ++listings;
        std::vector<Id32> listed;
        for (const auto& [id, c] : counts) {
            for (int i = 0; i < c; ++i) {
                if (includes(range.subspace, id)) listed.push_back(id);
            }
        }
        // Beyond this point begin() + skip must lie inside the list; a larger skip would step past
        // its end.
        if (skip >= listed.size()) return {};
        return {listed.begin() + static_cast<ptrdiff_t>(skip), listed.end()};
    }
};

struct WalkRun {
    std::vector<Id32> reconciled;
    bool truncated = false;
    int requests = 0;
};

// Plays the session for the walk until it reports Done. The walk is told that the session is
// usable for the first usableSteps calls of next() and lost from then on; 0 means lost from the
// very start. With misbehave set, each listing is answered with the own id, whatever range was
// asked for.
WalkRun run_walk(FakeServer& server, const Id32& own, int usableSteps = 1 << 20,
                 bool misbehave = false) {
    SubspaceWalk walk(own, PathRangeAll{});
    WalkRun run;
    using Kind = SubspaceWalk::Step::Kind;
    int steps = 0;
    for (auto step = walk.next(steps < usableSteps); step.kind != Kind::Done;
         step = walk.next(++steps < usableSteps)) {
        switch (step.kind) {
            case Kind::QueryFingerprint:
                walk.fingerprint_answered(server.count(step.range));
                break;
            case Kind::ListLastEntry:
                if (misbehave) {
                    ++server.listings;
                    walk.listing_answered(std::vector<Id32>{own});
                } else {
                    walk.listing_answered(server.last(step.range, step.skipCount));
                }
                break;
            case Kind::ReconcileForeign:
                // A foreign subspace is handed out as an exact range on its own id, never as the
                // wider gap in which it was found.
                EXPECT_EQ(step.range.subspace, SubspaceRange(SubspaceRangeExact{step.subspace}));
                run.reconciled.push_back(step.subspace);
                break;
            case Kind::Done: break;
        }
    }
    run.truncated = walk.truncated();
    run.requests = walk.request_count();
    // Only fingerprints and listings are requests; a ReconcileForeign step must not be counted as
    // one.
    EXPECT_EQ(run.requests, server.fingerprints + server.listings);
    EXPECT_EQ(walk.foreign_visited(), static_cast<int>(run.reconciled.size()));
    return run;
}

// The three queries cover the ids below the own one, those above it, and the all-0xFF id by
// itself. That last one needs its own query because a bounded range excludes its end and no id
// follows FF..FF to serve as one.
TEST(SubspaceWalk, OnlyTheOwnSubspaceCostsThreeFingerprints) {
    FakeServer server;
    server.counts[id_of(0x40)] = 3;
    WalkRun run = run_walk(server, id_of(0x40));
    EXPECT_TRUE(run.reconciled.empty());
    EXPECT_FALSE(run.truncated);
    EXPECT_EQ(server.fingerprints, 3);
    EXPECT_EQ(server.listings, 0);

    FakeServer allOnes;
    allOnes.counts[id_of(0xFF)] = 1;
    WalkRun top = run_walk(allOnes, id_of(0xFF));
    // When the own id is FF..FF nothing lies above it, so the gap below is all there is to ask
    // about.
    EXPECT_EQ(allOnes.fingerprints, 1);
    EXPECT_TRUE(top.reconciled.empty());
}

TEST(SubspaceWalk, FindsEveryForeignSubspaceIncludingAllOnes) {
    FakeServer server;
    const Id32 own = id_of(0x40);
    server.counts[own] = 2;
    // Chosen for the edges: the lowest and highest possible ids, two ids close together at the
    // bottom, and one close above the own id.
    const std::vector<Id32> foreign = {id_of(0x00), id_of(0x10), id_ending(7),
                                       id_of(0x41), id_of(0x90), id_of(0xFF)};
    for (const Id32& id : foreign) server.counts[id] = 2;
    WalkRun run = run_walk(server, own);
    std::vector<Id32> found = run.reconciled;
    // Both lists are sorted, so the test fixes which subspaces are found but not in what order.
    std::sort(found.begin(), found.end());
    std::vector<Id32> expected = foreign;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(run.truncated);
}

TEST(SubspaceWalk, StopsTruncatedAfterThirtyTwoForeignSubspaces) {
    FakeServer server;
    // Forty foreign ids, all below the own one, so eight are still unvisited when the walk stops
    // at 32.
    for (int i = 0; i < 40; ++i) server.counts[id_ending(static_cast<uint8_t>(i + 1))] = 1;
    WalkRun run = run_walk(server, id_of(0x80));
    EXPECT_EQ(run.reconciled.size(), 32u);
    EXPECT_TRUE(run.truncated);
}

TEST(SubspaceWalk, LostSessionAndStrayListingsTruncate) {
    FakeServer server;
    server.counts[id_of(0x10)] = 1;
    // With no usable step the walk has to end before its first request, and report that it is
    // incomplete.
    WalkRun lost = run_walk(server, id_of(0x40), 0);
    EXPECT_TRUE(lost.truncated);
    EXPECT_EQ(server.fingerprints, 0);

    FakeServer stray;
    stray.counts[id_of(0x10)] = 1;
    WalkRun run = run_walk(stray, id_of(0x40), 1 << 20, true);
    EXPECT_TRUE(run.truncated);
    EXPECT_TRUE(run.reconciled.empty());
    // The walk went on with the gap above the own id; the all-0xFF id is not queried once the
    // walk is truncated.
    EXPECT_EQ(stray.fingerprints, 2);
}

TEST(SubspaceWalk, ProxyEntriesAndProgress) {
    std::vector<WillowEntry> own = {with_digest(id_of(1), path_of({"i", "p"}), id_of(0x40))};
    auto proxies = proxy_entries(own, id_of(0x41));
    // The proxy keeps path and digest and changes only the subspace, so it stands for the same
    // content under the other id.
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(proxies[0].subspaceId(), id_of(0x41));
    EXPECT_EQ(proxies[0].path(), own[0].path());
    EXPECT_EQ(proxies[0].payloadDigest(), own[0].payloadDigest());

    ProgressSum sum;
    // Nothing has been counted yet, so there is nothing to report.
    EXPECT_EQ(sum.report(0, 0), std::nullopt);
    EXPECT_EQ(sum.report(2, 4), (std::optional<std::pair<uint64_t, uint64_t>>({2, 4})));
    // Moves the last report of the run, 2 of 4, into the base for later runs. A new run starting
    // at 0 of 0 therefore still shows 2 of 4, and 1 of 3 becomes 2 + 1 = 3 of 4 + 3 = 7, so the
    // progress never jumps back.
    sum.run_finished();
    EXPECT_EQ(sum.report(0, 0), (std::optional<std::pair<uint64_t, uint64_t>>({2, 4})));
    EXPECT_EQ(sum.report(1, 3), (std::optional<std::pair<uint64_t, uint64_t>>({3, 7})));
}

}  // namespace
}  // namespace tambrel::willow
