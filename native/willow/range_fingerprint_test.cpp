#include "willow/range_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "testing/test_util.h"
#include "willow/subspace_walk.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::entryOf;
using testing::hex;
using testing::idEnding;
using testing::idOf;
using testing::pathOf;

WillowEntry withDigest(const Id32& digest, WillowPath path = WillowPath(),
                       const Id32& subspace = idOf(0)) {
    return entryOf(idOf(9), subspace, std::move(path), 0, 0, digest);
}

TEST(RangeFingerprint, XorAndCount) {
    EXPECT_EQ(fingerprintOf({}), RangeFingerprint::empty());
    std::vector<WillowEntry> ab = {withDigest(idOf(0x0F)), withDigest(idOf(0xF1))};
    std::vector<WillowEntry> ba = {ab[1], ab[0]};
    EXPECT_EQ(fingerprintOf(ab), fingerprintOf(ba));
    EXPECT_EQ(fingerprintOf(ab).xorBytes, idOf(0xFE));
    std::vector<WillowEntry> twice = {ab[0], ab[0]};
    EXPECT_EQ(fingerprintOf(twice).xorBytes, idOf(0));
    EXPECT_EQ(fingerprintOf(twice).count, 2u);
    EXPECT_NE(fingerprintOf(twice), RangeFingerprint::empty());
    EXPECT_EQ(RangeFingerprint::empty().bitDistance(RangeFingerprint{idOf(0xFF), 0}), 256);
    EXPECT_EQ(RangeFingerprint::empty().bitDistance(RangeFingerprint{idEnding(0x03), 7}), 2);
}

TEST(SuccessorBytes, Cases) {
    EXPECT_EQ(successorBytes(hex("00ffff")), std::optional<base::Bytes>(hex("010000")));
    EXPECT_EQ(successorBytes(hex("ffff")), std::nullopt);
    EXPECT_EQ(successorBytes(hex("0a")), std::optional<base::Bytes>(hex("0b")));
    EXPECT_EQ(successorId(idOf(0xFF)), std::nullopt);
}

TEST(SplitByPathMedian, Cases) {
    std::vector<WillowEntry> abc = {withDigest(idOf(1), pathOf({"c"})),
                                    withDigest(idOf(2), pathOf({"a"})),
                                    withDigest(idOf(3), pathOf({"b"}))};
    auto halves = splitByPathMedian(Range3d{SubspaceRangeAny{}, PathRangeAll{}}, abc);
    ASSERT_TRUE(halves.has_value());
    EXPECT_EQ(halves->first.path, PathRange(PathRangeBetween{WillowPath(), pathOf({"b"})}));
    EXPECT_EQ(halves->second.path, PathRange(PathRangeBetween{pathOf({"b"}), ceilingPath()}));
    EXPECT_EQ(ceilingPath(), pathOf({"\xEF\xBF\xBF\xEF\xBF\xBF"}));

    EXPECT_FALSE(splitByPathMedian(Range3d{SubspaceRangeAny{}, PathRangePrefix{WillowPath()}}, abc));
    EXPECT_FALSE(splitByPathMedian(Range3d{}, std::vector<WillowEntry>{abc[0]}));
    // A median equal to the low bound gives no split.
    std::vector<WillowEntry> atLow = {withDigest(idOf(1), pathOf({"b"})),
                                      withDigest(idOf(2), pathOf({"b"}))};
    EXPECT_FALSE(splitByPathMedian(
        Range3d{SubspaceRangeAny{}, PathRangeBetween{pathOf({"b"}), pathOf({"c"})}}, atLow));
}

TEST(SplitBySubspaceMidpoint, Cases) {
    auto split = [](const Id32& start, const Id32& end) {
        return splitBySubspaceMidpoint(Range3d{SubspaceRangeBounded{start, end}, PathRangeAll{}});
    };
    auto two = split(idOf(0), idEnding(2));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->first.subspace, SubspaceRange(SubspaceRangeBounded{idOf(0), idEnding(1)}));
    EXPECT_EQ(two->second.subspace, SubspaceRange(SubspaceRangeBounded{idEnding(1), idEnding(2)}));
    EXPECT_FALSE(split(idOf(0), idEnding(1)).has_value());
    EXPECT_FALSE(split(idEnding(5), idEnding(5)).has_value());
    auto wide = split(idOf(0), idOf(0xFF));
    ASSERT_TRUE(wide.has_value());
    Id32 mid = idOf(0xFF);
    mid[0] = 0x7F;
    EXPECT_EQ(std::get<SubspaceRangeBounded>(wide->first.subspace).end, mid);
    // The carry of start + end reaches the top bit.
    auto high = split(idOf(0xF0), idOf(0xFF));
    ASSERT_TRUE(high.has_value());
    // F0F0..F0 + FFFF..FF = 1 F0F0..EF, halved: F8 7878..78 77.
    Id32 highMid = idOf(0x78);
    highMid[0] = 0xF8;
    highMid[31] = 0x77;
    EXPECT_EQ(std::get<SubspaceRangeBounded>(high->first.subspace).end, highMid);
    EXPECT_FALSE(splitBySubspaceMidpoint(Range3d{SubspaceRangeAny{}, PathRangeAll{}}));
}

// A server that holds entries in some subspaces and answers fingerprint and last-entry queries.
struct FakeServer {
    std::map<Id32, int> counts;  // subspace -> number of entries
    int fingerprints = 0;
    int listings = 0;

    uint64_t count(const Range3d& range) {
        ++fingerprints;
        uint64_t n = 0;
        for (const auto& [id, c] : counts) {
            if (includes(range.subspace, id)) n += static_cast<uint64_t>(c);
        }
        return n;
    }
    std::vector<Id32> last(const Range3d& range, uint64_t skip) {
        ++listings;
        std::vector<Id32> listed;
        for (const auto& [id, c] : counts) {
            for (int i = 0; i < c; ++i) {
                if (includes(range.subspace, id)) listed.push_back(id);
            }
        }
        if (skip >= listed.size()) return {};
        return {listed.begin() + static_cast<ptrdiff_t>(skip), listed.end()};
    }
};

struct WalkRun {
    std::vector<Id32> reconciled;
    bool truncated = false;
    int requests = 0;
};

WalkRun runWalk(FakeServer& server, const Id32& own, int usableSteps = 1 << 20,
                bool misbehave = false) {
    SubspaceWalk walk(own, PathRangeAll{});
    WalkRun run;
    using Kind = SubspaceWalk::Step::Kind;
    int steps = 0;
    for (auto step = walk.next(steps < usableSteps); step.kind != Kind::Done;
         step = walk.next(++steps < usableSteps)) {
        switch (step.kind) {
            case Kind::QueryFingerprint: walk.fingerprintAnswered(server.count(step.range)); break;
            case Kind::ListLastEntry:
                if (misbehave) {
                    ++server.listings;
                    walk.listingAnswered(std::vector<Id32>{own});
                } else {
                    walk.listingAnswered(server.last(step.range, step.skipCount));
                }
                break;
            case Kind::ReconcileForeign:
                EXPECT_EQ(step.range.subspace, SubspaceRange(SubspaceRangeExact{step.subspace}));
                run.reconciled.push_back(step.subspace);
                break;
            case Kind::Done: break;
        }
    }
    run.truncated = walk.truncated();
    run.requests = walk.requestCount();
    EXPECT_EQ(run.requests, server.fingerprints + server.listings);
    EXPECT_EQ(walk.foreignVisited(), static_cast<int>(run.reconciled.size()));
    return run;
}

TEST(SubspaceWalk, OnlyTheOwnSubspaceCostsThreeFingerprints) {
    FakeServer server;
    server.counts[idOf(0x40)] = 3;
    WalkRun run = runWalk(server, idOf(0x40));
    EXPECT_TRUE(run.reconciled.empty());
    EXPECT_FALSE(run.truncated);
    EXPECT_EQ(server.fingerprints, 3);
    EXPECT_EQ(server.listings, 0);

    FakeServer allOnes;
    allOnes.counts[idOf(0xFF)] = 1;
    WalkRun top = runWalk(allOnes, idOf(0xFF));
    EXPECT_EQ(allOnes.fingerprints, 1);
    EXPECT_TRUE(top.reconciled.empty());
}

TEST(SubspaceWalk, FindsEveryForeignSubspaceIncludingAllOnes) {
    FakeServer server;
    const Id32 own = idOf(0x40);
    server.counts[own] = 2;
    const std::vector<Id32> foreign = {idOf(0x00), idOf(0x10), idEnding(7), idOf(0x41), idOf(0x90),
                                       idOf(0xFF)};
    for (const Id32& id : foreign) server.counts[id] = 2;
    WalkRun run = runWalk(server, own);
    std::vector<Id32> found = run.reconciled;
    std::sort(found.begin(), found.end());
    std::vector<Id32> expected = foreign;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(run.truncated);
}

TEST(SubspaceWalk, StopsTruncatedAfterThirtyTwoForeignSubspaces) {
    FakeServer server;
    for (int i = 0; i < 40; ++i) server.counts[idEnding(static_cast<uint8_t>(i + 1))] = 1;
    WalkRun run = runWalk(server, idOf(0x80));
    EXPECT_EQ(run.reconciled.size(), 32u);
    EXPECT_TRUE(run.truncated);
}

TEST(SubspaceWalk, LostSessionAndStrayListingsTruncate) {
    FakeServer server;
    server.counts[idOf(0x10)] = 1;
    WalkRun lost = runWalk(server, idOf(0x40), 0);
    EXPECT_TRUE(lost.truncated);
    EXPECT_EQ(server.fingerprints, 0);

    FakeServer stray;
    stray.counts[idOf(0x10)] = 1;
    WalkRun run = runWalk(stray, idOf(0x40), 1 << 20, true);
    EXPECT_TRUE(run.truncated);
    EXPECT_TRUE(run.reconciled.empty());
    // The walk went on with the gap above the own id; the all-0xFF id is not queried once the
    // walk is truncated.
    EXPECT_EQ(stray.fingerprints, 2);
}

TEST(SubspaceWalk, ProxyEntriesAndProgress) {
    std::vector<WillowEntry> own = {withDigest(idOf(1), pathOf({"i", "p"}), idOf(0x40))};
    auto proxies = proxyEntries(own, idOf(0x41));
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(proxies[0].subspaceId(), idOf(0x41));
    EXPECT_EQ(proxies[0].path(), own[0].path());
    EXPECT_EQ(proxies[0].payloadDigest(), own[0].payloadDigest());

    ProgressSum sum;
    EXPECT_EQ(sum.report(0, 0), std::nullopt);
    EXPECT_EQ(sum.report(2, 4), (std::optional<std::pair<uint64_t, uint64_t>>({2, 4})));
    sum.runFinished();
    EXPECT_EQ(sum.report(0, 0), (std::optional<std::pair<uint64_t, uint64_t>>({2, 4})));
    EXPECT_EQ(sum.report(1, 3), (std::optional<std::pair<uint64_t, uint64_t>>({3, 7})));
}

}  // namespace
}  // namespace tambrel::willow
