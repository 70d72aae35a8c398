/*
 * Checks the incremental verifier for chunk ranges of a hashed payload by feeding it encoded
 * streams and comparing its answers with the payload itself. A typical test hashes a payload,
 * encodes a range under some StreamParameters, perhaps cuts or damages the bytes, and feeds them
 * to a VerifiableStream or a BabPayloadReceiver; outcome, frontier, next node and readable bytes
 * are then compared. Encoder and decoder must agree on the parameters and on the starting chunk,
 * so a resumed reply is built from the decoder's own frontier just before it is fed. Streams keep
 * state between feeds, and taking the verified bytes ends all reading, so reads and framed views
 * are checked before takes. The random generators have fixed seeds, so a failing choice of ranges
 * or cuts comes back on the next run.
 */
#include "bab/verifiable_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bab/bab_geometry.h"
#include "bab/bab_test_util.h"
#include "bab/slice_stream_encoder.h"
#include "testing/release_watch/released_bytes_watch.h"
#include "testing/test_util.h"

namespace tambrel::bab {
namespace {

using testing::digest_of;
using testing::expected_stream;
using testing::pattern;
using testing::random_bytes;

// Both ends are clamped to the payload, so a range that reaches the short last chunk gives what is
// there: for 5000 bytes, chunks 3 and 4 give bytes 3072 to 4999, 1928 in all. A count of 0 gives
// no bytes, which callers rely on when nothing has verified yet.
base::Bytes slice_bytes(const base::Bytes& payload, uint64_t first, uint64_t count) {
    const size_t begin = std::min<size_t>(first * 1024, payload.size());
    const size_t end = std::min<size_t>((first + count) * 1024, payload.size());
    return {payload.begin() + static_cast<ptrdiff_t>(begin),
            payload.begin() + static_cast<ptrdiff_t>(end)};
}

// EXPECT is used because the ASSERT macros return from the function without a value and so need a
// void function. The range has to be valid for the payload, since the result is unwrapped straight
// after the check.
VerifiableStream make_stream(const base::Bytes& payload, uint64_t first, uint64_t count) {
    auto stream = VerifiableStream::create(digest_of(payload), payload.size(), first, count);
    EXPECT_TRUE(stream.ok());
    return std::move(stream).value();
}

// The parameter sets the walk allows: every grouping height and level pattern in use, and some
// that are not.
std::vector<StreamParameters> parameter_sets() {
    // Six pairs of modulus and remainder (one for m = 1, two for m = 2, three for m = 3) times
    // four omit heights make 24 sets. Both skips stay 0, because the streams these are used on
    // start with nothing verified and a skip would be refused.
    std::vector<StreamParameters> out;
    for (uint8_t m : {1, 2, 3}) {
        for (uint8_t t : {0, 1, 2, 64}) {
            // The remainder runs below the modulus, so each level pattern of that modulus is met
            // exactly once.
            for (uint8_t r = 0; r < m; ++r) out.push_back({m, t, r, 0, 0});
        }
    }
    return out;
}

std::string describe(size_t length, uint64_t first, uint64_t count, const StreamParameters& p) {
    return "length " + std::to_string(length) + " range " + std::to_string(first) + "+" +
           std::to_string(count) + " params " + std::to_string(p.level_modulus) + "," +
           std::to_string(p.omit_height) + "," + std::to_string(p.level_remainder) + "," +
           std::to_string(p.left_skip) + "," + std::to_string(p.right_skip);
}

// 3000 bytes make 3 chunks, so the slice 2+2 would end at chunk 4 and is refused, while 2+1 ends
// exactly at the last chunk and is accepted. The error texts are compared word for word, so
// rewording them breaks this test.
TEST(VerifiableStreamTest, CreateChecksTheSlice) {
    const Label digest = digest_of(pattern(3000));
    auto zero = VerifiableStream::create(digest, 3000, 0, 0);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().text, "sliceLength must not be zero");
    auto beyond = VerifiableStream::create(digest, 3000, 2, 2);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().text, "slice exceeds the chunk count");
    EXPECT_TRUE(VerifiableStream::create(digest, 3000, 2, 1).ok());
}

// An empty payload still counts as one chunk, of length zero, which is why the slice is 0+1 and
// not 0+0. That chunk has no bytes to wait for, so a feed of nothing completes the stream.
TEST(VerifiableStreamTest, EmptyPayloadVerifiesFromAnEmptyStream) {
    VerifiableStream stream = make_stream({}, 0, 1);
    auto outcome = stream.feed({}, kAllLabels);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->complete);
    EXPECT_EQ(outcome->bytes_read, 0u);
    EXPECT_EQ(stream.read_verified(100).value(), base::Bytes{});
}

// One flipped bit in the expected digest is enough: the reply itself is undamaged, but its first
// labels cannot hash to the wrong digest. The failure therefore names node 0, and no chunk is
// committed.
TEST(VerifiableStreamTest, WrongDigestFailsAtTheRoot) {
    const base::Bytes payload = pattern(3000);
    Label wrong = digest_of(payload);
    wrong[0] ^= 1;
    auto stream = VerifiableStream::create(wrong, payload.size(), 0, 3).value();
    auto outcome = stream.feed(encode_bab_slice_stream(payload, 0, 3, kAllLabels), kAllLabels);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_text(), "VerificationError { next_node: 0 }");
    EXPECT_EQ(stream.committed_frontier(), 0u);
}

TEST(VerifiableStreamTest, FrontierAdvancesChunkByChunkWithEveryLabel) {
    // A 1025-byte payload: the root's labels, 1024 bytes of chunk 0, 1 byte of chunk 1.
    const base::Bytes payload = pattern(1025);
    const base::Bytes full = encode_bab_slice_stream(payload, 0, 2, kAllLabels);
    // 64 bytes of root labels plus 1025 payload bytes.
    ASSERT_EQ(full.size(), 1089u);
    struct Case {
        size_t cut;
        uint64_t frontier;
    };
    // Cuts on both sides of each boundary: 63 stops inside the label pair, 64 has the labels but
    // no chunk, 1087 is one byte short of chunk 0, 1088 = 64 + 1024 ends it, and 1089 adds the
    // single byte of chunk 1. A feed that stops early is no error; it just leaves the frontier
    // where the last whole chunk put it.
    const Case cases[] = {{0, 0}, {63, 0}, {64, 0}, {1087, 0}, {1088, 1}, {1089, 2}};
    for (const auto& c : cases) {
        VerifiableStream stream = make_stream(payload, 0, 2);
        auto outcome = stream.feed({full.data(), c.cut}, kAllLabels);
        ASSERT_TRUE(outcome.ok()) << c.cut;
        EXPECT_EQ(stream.committed_frontier(), c.frontier) << c.cut;
        EXPECT_EQ(outcome->complete, c.frontier == 2) << c.cut;
        // The limit of 5000 is above the payload length, so it never shortens the result and the
        // frontier alone decides how much comes back.
        EXPECT_EQ(stream.read_verified(5000).value(), slice_bytes(payload, 0, c.frontier)) << c.cut;
    }
}

TEST(VerifiableStreamTest, EveryRangeAndParameterSetVerifiesBack) {
    std::vector<size_t> lengths = {0, 1, 1023, 1024, 1025, 2048, 3000, 4096, 5000, 8192, 9000};
    std::mt19937 rng(7);
    // Lengths from 1 to 40960 bytes, so at most 40 chunks; the fixed seed picks the same four each
    // run.
    for (int i = 0; i < 4; ++i) lengths.push_back(rng() % (40 * 1024) + 1);
    lengths.push_back(40 * 1024);

    for (size_t length : lengths) {
        const base::Bytes payload = random_bytes(length, static_cast<uint32_t>(length) + 1);
        const uint64_t n = chunk_count_for_length(length);
        MemoryBackend backend;
        const auto store = fill_from_trusted_string(backend, william3_scheme(), payload);
        for (uint64_t first = 0; first < n; ++first) {
            // Ranges that run to the last chunk are kept whatever the generator draws: with n =
            // 40, the range 38+2 has count == n - first and is tested. Up to 12 chunks the first
            // condition is already false, so no range is left out.
            for (uint64_t count = 1; first + count <= n; ++count) {
                // Larger payloads: a sample of the ranges.
                if (n > 12 && rng() % 16 != 0 && count != n - first) continue;
                for (const auto& params : parameter_sets()) {
                    base::Bytes bytes;
                    ASSERT_TRUE(stream_out_range(store, first, count, params, bytes).ok());
                    // A new stream for each parameter set, since one that completed earlier would
                    // read nothing and answer complete regardless of these bytes.
                    VerifiableStream stream = make_stream(payload, first, count);
                    auto outcome = stream.feed(bytes, params);
                    const std::string what = describe(length, first, count, params);
                    ASSERT_TRUE(outcome.ok()) << what << ": " << outcome.error().to_text();
                    ASSERT_TRUE(outcome->complete) << what;
                    // Completion alone would not show unused bytes at the end of the stream; equal
                    // counts show that encoder and decoder agree on where it ends.
                    ASSERT_EQ(outcome->bytes_read, bytes.size()) << what;
                    ASSERT_EQ(stream.read_verified(UINT64_MAX).value(),
                              slice_bytes(payload, first, count))
                        << what;
                }
            }
        }
    }
}

// The node of the item whose bytes hold stream byte `at`, under kAllLabels.
uint64_t item_holding_byte(uint64_t length, uint64_t first, uint64_t count, size_t at) {
    // Replays the decoder's walk and adds up item sizes until the running end passes `at`. For a
    // 1025-byte payload the root labels end at 64, so byte 63 belongs to node 0 and byte 64 to the
    // item of chunk 0, which ends at 1088.
    const uint64_t n = chunk_count_for_length(length);
    StreamWalk walk(first, count, n, kAllLabels);
    uint64_t pos = 0;
    while (true) {
        const StreamItem item = walk.next_item();
        // Only reached when `at` lies at or past the end of the stream. The value matches the one
        // the caller puts in place of an absent next node.
        if (item.kind == StreamItem::Kind::End) return UINT64_MAX;
        // Chunk items are measured by chunk index because the last chunk may be shorter than 1024
        // bytes; other items carry their own label size.
        pos += item.kind == StreamItem::Kind::Chunk ? chunk_length(item.chunk_index, n, length)
                                                    : item.label_bytes();
        if (at < pos) return item.node_number;
    }
}

TEST(VerifiableStreamTest, EveryFlippedByteFailsWhereTheUntouchedPrefixStops) {
    struct Case {
        size_t length;
        uint64_t first, count;
        StreamParameters params;
    };
    const Case cases[] = {
        {1000, 0, 1, kAllLabels},          {5000, 0, 5, kAllLabels},
        {5000, 0, 5, kBoundaryLabelsOnly}, {5000, 2, 2, kAllLabels},
        {5000, 2, 2, kBoundaryLabelsOnly}, {9 * 1024 + 3, 1, 7, {1, 1, 0, 0, 0}},
        {8192, 0, 8, {2, 0, 1, 0, 0}},     {40 * 1024, 0, 40, kAllLabels},
    };
    for (const auto& c : cases) {
        const base::Bytes payload = random_bytes(c.length, 99);
        const base::Bytes good = expected_stream(payload, c.first, c.count, c.params);
        std::mt19937 rng(static_cast<uint32_t>(c.length));
        for (size_t at = 0; at < good.size(); ++at) {
            // Large streams: every label byte and a sample of the chunk bytes.
            if (good.size() > 20000 && rng() % 64 != 0) continue;
            const std::string what = describe(c.length, c.first, c.count, c.params) +
                                     " flipped byte " + std::to_string(at);
            // Where verification must stand: as far as the stream cut before the damage gets.
            VerifiableStream prefix = make_stream(payload, c.first, c.count);
            // The undamaged prefix is the yardstick: it holds exactly the bytes before the damaged
            // one, and since a short feed succeeds, its next node and frontier show how far any
            // decoder could have come.
            ASSERT_TRUE(prefix.feed({good.data(), at}, c.params).ok()) << what;

            base::Bytes bad = good;
            // The flipped bit moves with the position, so all eight bit places get their turn:
            // byte 10 has 10 % 8 = 2 and is changed by 0x04.
            bad[at] ^= static_cast<uint8_t>(1u << (at % 8));
            VerifiableStream stream = make_stream(payload, c.first, c.count);
            auto outcome = stream.feed(bad, c.params);
            ASSERT_FALSE(outcome.ok()) << what;
            EXPECT_EQ(outcome.error().kind, StreamVerifyError::Kind::VerificationError) << what;
            // With labels left out, a subtree can only be checked once its chunks are in, so the
            // failing node may come well before the damaged byte in the stream. Comparing with the
            // prefix's next node holds for both kinds of parameters.
            EXPECT_EQ(outcome.error().next_node, prefix.next_node().value_or(UINT64_MAX)) << what;
            if (c.params == kAllLabels) {
                // Every piece is checked as it is read: the failure names the item holding the
                // damaged byte.
                EXPECT_EQ(outcome.error().next_node,
                          item_holding_byte(payload.size(), c.first, c.count, at))
                    << what;
            }
            EXPECT_EQ(stream.committed_frontier(), prefix.committed_frontier()) << what;
            // The frontier is an absolute chunk index, while slice_bytes wants a count, hence the
            // subtraction. For the slice 2+2 with the frontier at 3, one chunk is expected: bytes
            // 2048 to 3071. Chunks verified before the damage stay readable after the failure.
            EXPECT_EQ(stream.read_verified(UINT64_MAX).value(),
                      slice_bytes(payload, c.first, prefix.committed_frontier() - c.first))
                << what;
        }
    }
}

// Copies the data area from its start to the end of the last chunk. Even an empty payload has one
// chunk, so n - 1 does not wrap. The copy is independent of the store, which lets callers pass a
// temporary one.
base::Bytes stream_region(const SingleSliceStore& store) {
    const uint64_t n = store.chunk_count();
    base::Bytes out(chunk_offset(n - 1, n, 0) + store.chunk_length(n - 1));
    EXPECT_TRUE(store.storage().read_data(0, out).ok());
    return out;
}

TEST(VerifiableStreamTest, VerifiedStoreHoldsTheTrustedLayout) {
    // What a reader verified lies in its data area exactly where a store filled from the
    // trusted payload holds it, labels included: in one feed with every label, in one with only
    // the boundary labels, and in resumed replies.
    for (size_t length : {1025, 5000, 8192, 23 * 1024 + 7}) {
        const base::Bytes payload = random_bytes(length, 4);
        const uint64_t n = chunk_count_for_length(length);
        MemoryBackend backend;
        const base::Bytes want =
            stream_region(fill_from_trusted_string(backend, william3_scheme(), payload));
        for (const auto& params : {kAllLabels, kBoundaryLabelsOnly}) {
            VerifiableStream stream = make_stream(payload, 0, n);
            ASSERT_TRUE(
                stream.feed(encode_bab_slice_stream(payload, 0, n, params), params)->complete);
            EXPECT_EQ(stream_region(stream.store()), want) << length;
        }
        VerifiableStream resumed = make_stream(payload, 0, n);
        // Each round asks for n / 3 + 1 chunks from wherever the stream stands, without clamping
        // to the end. For 5000 bytes (n = 5) the replies start at chunks 0, 2 and 4, and the last
        // asks for two chunks where one is left.
        while (!resumed.is_complete()) {
            const uint64_t f = *resumed.next_unverified_chunk();
            const StreamParameters p = bab_resume_parameters(n, f);
            ASSERT_TRUE(resumed.feed(encode_bab_slice_stream(payload, f, n / 3 + 1, p), p).ok());
            // Without progress the loop would build the same reply forever, so a frontier that
            // stays put ends the test here.
            ASSERT_NE(resumed.next_unverified_chunk(), f);
        }
        EXPECT_EQ(stream_region(resumed.store()), want) << length;
    }
}

// 5 chunks are cut into pieces at 0, 2 and 4, the last holding a single chunk. Each piece goes to
// a stream of its own that knows only the payload's digest and length, so a piece has to bring the
// labels that tie it to the root.
TEST(VerifiableStreamTest, ExporterPiecesVerifyOnTheirOwn) {
    const base::Bytes payload = pattern(5000);
    for (uint64_t start = 0; start < 5; start += 2) {
        const uint64_t count = std::min<uint64_t>(2, 5 - start);
        const auto bytes = encode_bab_slice_stream(payload, start, count, kBoundaryLabelsOnly);
        VerifiableStream stream = make_stream(payload, start, count);
        auto outcome = stream.feed(bytes, kBoundaryLabelsOnly);
        ASSERT_TRUE(outcome.ok()) << start;
        EXPECT_TRUE(outcome->complete);
        EXPECT_EQ(stream.read_verified(UINT64_MAX).value(), slice_bytes(payload, start, count));
    }
}

TEST(VerifiableStreamTest, ReadVerifiedOfASliceBeforeTheEndGivesWholeChunks) {
    const base::Bytes payload = pattern(5000);
    VerifiableStream middle = make_stream(payload, 1, 2);
    ASSERT_TRUE(middle.feed(encode_bab_slice_stream(payload, 1, 2, kAllLabels), kAllLabels).ok());
    // Two whole chunks, as the slice stops before the short last one.
    EXPECT_EQ(middle.read_verified(UINT64_MAX)->size(), 2048u);
    const base::Bytes firstHundred(payload.begin() + 1024, payload.begin() + 1124);
    // The limit counts bytes from the start of the slice, not of the payload, and may end inside a
    // chunk.
    EXPECT_EQ(middle.read_verified(100).value(), firstHundred);
    VerifiableStream tail = make_stream(payload, 3, 2);
    ASSERT_TRUE(tail.feed(encode_bab_slice_stream(payload, 3, 2, kAllLabels), kAllLabels).ok());
    // Chunk 3 gives 1024 bytes and chunk 4 the remaining 904, together 1928.
    EXPECT_EQ(tail.read_verified(UINT64_MAX)->size(), 5000u - 3072u);
}

// A left skip of 1 leaves the root's labels out of the stream. The decoder has to refuse this at
// node 0, since accepting the skip would mean going on without any link between the chunks and the
// digest.
TEST(VerifiableStreamTest, SkippedNodesMustAlreadyBeVerified) {
    const base::Bytes payload = pattern(2048);
    VerifiableStream stream = make_stream(payload, 0, 2);
    // The receiver has verified nothing, yet the stream claims it holds the root.
    auto outcome =
        stream.feed(encode_bab_slice_stream(payload, 0, 2, {1, 0, 0, 1, 0}), {1, 0, 0, 1, 0});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().to_text(), "VerificationError { next_node: 0 }");
}

// The second feed offers the whole stream again and gets a success with zero bytes read, so a
// caller may pass surplus bytes after completion without having to treat that as a failure.
TEST(VerifiableStreamTest, FeedAfterCompletionReadsNothing) {
    const base::Bytes payload = pattern(3000);
    VerifiableStream stream = make_stream(payload, 0, 3);
    const auto bytes = encode_bab_slice_stream(payload, 0, 3, kAllLabels);
    ASSERT_TRUE(stream.feed(bytes, kAllLabels)->complete);
    auto again = stream.feed(bytes, kAllLabels);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->bytes_read, 0u);
    EXPECT_TRUE(again->complete);
}

// One feed of a run, `repeat` times: `chunks` chunks from the decoder's next unverified chunk
// under `params` (or the resume parameters of that frontier), cut after `cut` bytes, one byte
// flipped.
struct TestFeed {
    // May be larger than what is left; the count is clamped to the end of the slice when the reply
    // is encoded.
    uint64_t chunks;
    StreamParameters params;
    // When set, `params` is ignored and the parameters are worked out from the frontier at the
    // time of the feed.
    bool resume = false;
    // SIZE_MAX keeps the whole reply, because a cut only applies when it is below the reply's
    // length.
    size_t cut = SIZE_MAX;
    // Offset in the encoded reply, labels included, not in the payload. It is applied after the
    // cut, so an offset at or past the cut changes nothing.
    size_t flip = SIZE_MAX;
    // Repeats start from the new frontier each time. With a cut of 2100 bytes a resumed reply
    // yields one chunk, as a second one would need at least one label pair as well: 64 + 2 * 1024
    // = 2112. So 500 repeats verify chunks 0 to 499 of the 701 and the feed after them brings the
    // rest.
    int repeat = 1;
};

// An in-place decoder answers every feed exactly as one that copies the chunks: same outcome,
// same failure and node, same frontier and verified chunks, including feeds that skip nodes an
// earlier feed verified (whose pairs the in-place decoder keeps on its own).
TEST(VerifiableStreamTest, InPlaceAndCollectingAnswerEveryFeedAsTheCopyingDecoder) {
    // `first` and `count` are the slice all four decoders are created for; the chunks of one feed
    // are counted separately in TestFeed.
    struct Case {
        const char* name;
        size_t length;
        uint64_t first, count;
        std::vector<TestFeed> feeds;
        int64_t claimedLengthDelta = 0;  // the decoder is told a wrong length
        bool wrongDigest = false;
        bool refused = false;  // some feed must fail: the fixture shows damage
    };
    const StreamParameters omitLow{1, 1, 0, 0, 0};
    const StreamParameters everyOther{2, 0, 1, 0, 0};
    // Flip offsets follow the stream layout. With 16 chunks and every label, four label pairs (256
    // bytes) come before chunk 0. Byte 70 is thus in the labels of node 1, which fill bytes 64 to
    // 127. Byte 3000 is in chunk 2: 256 + 2048 bytes for the first two chunks, 64 for the next
    // pair, so chunk 2 starts at 2368. A case in which some feed fails must set `refused`, and one
    // without it must complete.
    const std::vector<Case> cases = {
        {"whole, every label", 40 * 1024 + 5, 0, 41, {{41, kAllLabels}}},
        {"whole, boundary only", 40 * 1024 + 5, 0, 41, {{41, kBoundaryLabelsOnly}}},
        {"empty payload", 0, 0, 1, {{1, kAllLabels}}},
        {"one chunk", 700, 0, 1, {{1, kAllLabels}}},
        {"slice, omitted low labels", 9 * 1024 + 3, 1, 7, {{7, omitLow}}},
        {"slice, every other level", 8192, 2, 5, {{5, everyOther}}},
        {"slice, boundary only", 5000, 2, 2, {{2, kBoundaryLabelsOnly}}},
        {"tampered chunk",
         16 * 1024,
         0,
         16,
         {{16, kAllLabels, false, SIZE_MAX, 3000}},
         0,
         false,
         true},
        {"tampered label",
         16 * 1024,
         0,
         16,
         {{16, kAllLabels, false, SIZE_MAX, 70}},
         0,
         false,
         true},
        {"tampered chunk, boundary only",
         16 * 1024,
         0,
         16,
         {{16, kBoundaryLabelsOnly, false, SIZE_MAX, 9000}},
         0,
         false,
         true},
        {"truncated, then resumed",
         23 * 1024 + 7,
         0,
         24,
         {{24, kAllLabels, false, 5000}, {24, kAllLabels, true}}},
        {"resumed replies",
         37 * 1024 + 11,
         0,
         38,
         {{5, kAllLabels, true},
          {7, kAllLabels, true},
          {1, kAllLabels, true},
          {40, kAllLabels, true}}},
        {"resumed reply tampered after the skip",
         37 * 1024 + 11,
         0,
         38,
         {{6, kAllLabels, true}, {40, kAllLabels, true, SIZE_MAX, 10}, {40, kAllLabels, true}},
         0,
         false,
         true},
        {"skip of nodes never verified", 2048, 0, 2, {{2, {1, 0, 0, 1, 0}}}, 0, false, true},
        {"resumed with left and right skips",
         23 * 1024 + 7,
         0,
         24,
         {{9, kAllLabels}, {30, {1, 0, 0, 2, 1}}}},
        {"many small replies past the held pairs",
         600 * 1024 + 9,
         0,
         601,
         {{3, kAllLabels, true},
          {250, kAllLabels, true},
          {1, kAllLabels, true},
          {77, kAllLabels, true},
          {200, kAllLabels, true},
          {2, kAllLabels, true},
          {700, kAllLabels, true}}},
        {"hundreds of short replies, cut inside",
         700 * 1024 + 1,
         0,
         701,
         {{3, kAllLabels, true, 2100, SIZE_MAX, 500}, {800, kAllLabels, true}}},
        {"boundary only, then resumed",
         300 * 1024,
         0,
         300,
         {{130, kBoundaryLabelsOnly}, {400, kAllLabels, true}}},
        // Subtrees of many chunks with every label left out are hashed level by level.
        {"boundary only, slice of whole subtrees",
         300 * 1024 + 5,
         64,
         192,
         {{192, kBoundaryLabelsOnly}}},
        {"boundary only, slice to the ragged end",
         300 * 1024 + 5,
         96,
         205,
         {{205, kBoundaryLabelsOnly}}},
        {"boundary only, above the largest subtree hashed at once",
         9000 * 1024 + 17,
         0,
         9001,
         {{9001, kBoundaryLabelsOnly, false, 6000 * 1024 + 3}, {9001, kAllLabels, true}}},
        {"boundary only, cut inside a large subtree",
         300 * 1024 + 5,
         0,
         301,
         {{301, kBoundaryLabelsOnly, false, 200 * 1024 + 77}, {400, kAllLabels, true}}},
        {"boundary only, tampered deep in a large subtree",
         300 * 1024 + 5,
         0,
         301,
         {{301, kBoundaryLabelsOnly, false, SIZE_MAX, 150 * 1024 + 9}},
         0,
         false,
         true},
        {"boundary only, large, told a shorter length",
         100 * 1024,
         0,
         100,
         {{100, kBoundaryLabelsOnly}},
         -500,
         false,
         true},
        {"wrong length", 5000, 0, 5, {{5, kAllLabels}}, 1, false, true},
        {"wrong length, shorter", 5000, 0, 5, {{5, kAllLabels}}, -500, false, true},
        {"wrong digest", 3000, 0, 3, {{3, kAllLabels}}, 0, true, true},
    };
    for (const auto& c : cases) {
        const base::Bytes payload = random_bytes(c.length, static_cast<uint32_t>(c.length) + 3);
        Label digest = digest_of(payload);
        if (c.wrongDigest) digest[5] ^= 0x10;
        // A negative delta turns into a huge unsigned number and the sum wraps back to the right
        // value: 5000 with -500 gives 4500. The claimed length must still cover the slice, or
        // unwrapping the create calls below fails. 4500 and 5001 are both 5 chunks, and 102400 -
        // 500 = 101900 is still 100.
        const uint64_t claimed = c.length + static_cast<uint64_t>(c.claimedLengthDelta);
        const uint64_t n = chunk_count_for_length(c.length);
        VerifiableStream copying =
            VerifiableStream::create(digest, claimed, c.first, c.count).value();
        VerifiableStream inPlace =
            VerifiableStream::create_in_place(digest, claimed, c.first, c.count).value();
        VerifiableStream collecting =
            VerifiableStream::create_collecting(digest, claimed, c.first, c.count).value();
        // Front room for the framed stream, so that its slice does not begin where its buffer
        // does.
        constexpr size_t kRoom = 5;
        VerifiableStream framed =
            VerifiableStream::create_collecting_framed(digest, claimed, c.first, c.count, kRoom)
                .value();
        ASSERT_TRUE(inPlace.in_place()) << c.name;
        ASSERT_FALSE(copying.in_place()) << c.name;
        ASSERT_FALSE(collecting.in_place()) << c.name;
        std::vector<TestFeed> feeds;
        // Repeats are unrolled, so the feed number in a failure message counts actual feeds and
        // not table entries.
        for (const TestFeed& f : c.feeds) feeds.insert(feeds.end(), size_t(f.repeat), f);
        bool anyFailed = false;
        for (size_t i = 0; i < feeds.size(); ++i) {
            const TestFeed& f = feeds[i];
            const std::string what = std::string(c.name) + ", feed " + std::to_string(i);
            // All later steps take the copying decoder's position as everyone's, so a difference
            // has to stop the test before a reply is built from it.
            ASSERT_EQ(copying.next_unverified_chunk(), inPlace.next_unverified_chunk()) << what;
            // Unrolled repeats may go on after the slice is done. The check also guards the next
            // line, which needs a next unverified chunk to exist.
            if (copying.is_complete()) break;
            const uint64_t from = *copying.next_unverified_chunk();
            const uint64_t end = std::min(c.first + c.count, n);
            // Both the start chunk and the resume parameters come from the same frontier. In the
            // case "resumed replies" the feeds start at chunks 0, 5, 12 and 13, and the last one's
            // 40 chunks are clamped to 38 - 13 = 25.
            const StreamParameters params = f.resume ? bab_resume_parameters(n, from) : f.params;
            base::Bytes bytes =
                encode_bab_slice_stream(payload, from, std::min(f.chunks, end - from), params);
            if (f.cut < bytes.size()) bytes.resize(f.cut);
            if (f.flip < bytes.size()) bytes[f.flip] ^= 0x04;
            // The copying decoder is fed first and its answer is the reference for the other
            // three. A failure does not end the run: later feeds still go to all four, so their
            // answers after a failure are compared too.
            auto want = copying.feed(bytes, params);
            anyFailed = anyFailed || !want.ok();
            for (VerifiableStream* other : {&inPlace, &collecting, &framed}) {
                const std::string who = what + (other == &inPlace  ? ", in place"
                                                : other == &framed ? ", framed"
                                                                   : ", collecting");
                auto got = other->feed(bytes, params);
                // Has to stop the test on a mismatch, since the lines below read either the
                // outcome or the error depending on `want`.
                ASSERT_EQ(got.ok(), want.ok()) << who;
                if (want.ok()) {
                    EXPECT_EQ(got->bytes_read, want->bytes_read) << who;
                    EXPECT_EQ(got->complete, want->complete) << who;
                } else {
                    EXPECT_EQ(got.error().to_text(), want.error().to_text()) << who;
                }
                EXPECT_EQ(other->committed_frontier(), copying.committed_frontier()) << who;
                EXPECT_EQ(other->next_node(), copying.next_node()) << who;
                // Goes over the chunks of the whole payload, so chunks outside the slice must get
                // the same answer as well.
                for (uint64_t chunk = 0; chunk < n; ++chunk) {
                    ASSERT_EQ(other->chunk_verified(chunk), copying.chunk_verified(chunk))
                        << who << " chunk " << chunk;
                }
            }
            // The bytes verified so far (whole chunks before completion), or the same refusal.
            for (const uint64_t max : {uint64_t{1500}, UINT64_MAX}) {
                // The limit of 1500 ends 476 bytes into the second chunk of the slice, so a read
                // that rounds to whole chunks would show up. The in-place decoder is left out
                // because it refuses reads, which is checked after the feeds.
                auto kept = copying.read_verified(max);
                for (VerifiableStream* other : {&collecting, &framed}) {
                    auto collected = other->read_verified(max);
                    ASSERT_EQ(collected.ok(), kept.ok()) << what;
                    if (kept.ok()) {
                        EXPECT_TRUE(*collected == *kept) << what << " up to " << max;
                    } else {
                        EXPECT_EQ(collected.error().text, kept.error().text) << what;
                    }
                }
            }
        }
        // The fixtures must show what they are named for: damage is caught, clean runs finish.
        EXPECT_EQ(anyFailed, c.refused) << c.name;
        // Looking at the in-place decoder is enough here: completion and frontier were compared
        // after each feed, so the others stand at the same place.
        if (!c.refused) {
            EXPECT_TRUE(inPlace.is_complete()) << c.name;
            EXPECT_EQ(copying.read_verified(UINT64_MAX).value(),
                      slice_bytes(payload, c.first, c.count))
                << c.name;
        }
        // The refusal does not depend on progress: a complete in-place stream answers the same as
        // an unfinished one.
        auto read = inPlace.read_verified(UINT64_MAX);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().text, "verified bytes are not kept in place") << c.name;
        auto inPlaceTake = inPlace.take_verified();
        ASSERT_FALSE(inPlaceTake.ok()) << c.name;
        EXPECT_EQ(inPlaceTake.error().text, "verified bytes are not kept in place") << c.name;
        // Only a collecting stream keeps its bytes together; a framed one lends them out behind
        // its room, as often as asked, once the whole slice verified.
        EXPECT_EQ(copying.framed_verified().error().text, "verified bytes are not collected");
        EXPECT_EQ(inPlace.framed_verified().error().text, "verified bytes are not kept in place");
        // Starts as the room alone, in zeros, and gets the slice appended once the stream is
        // complete. It then serves to check both the lent view and the taken buffer.
        base::Bytes framedSlice(kRoom, 0);
        if (copying.is_complete()) {
            const base::Bytes slice = slice_bytes(payload, c.first, c.count);
            framedSlice.insert(framedSlice.end(), slice.begin(), slice.end());
            auto lent = framed.framed_verified();
            ASSERT_OK(lent);
            EXPECT_TRUE(base::Bytes(lent->begin(), lent->end()) == framedSlice) << c.name;
            std::fill_n(lent->begin(), kRoom, uint8_t{0xA5});  // the room is the caller's
            auto again = framed.framed_verified();
            ASSERT_OK(again);
            // The same address both times means the view is lent from the stream's own buffer and
            // not copied for each call.
            EXPECT_EQ(again->data(), lent->data()) << c.name;
            // A plain read leaves the room out, and what the caller wrote there has not reached
            // the slice.
            EXPECT_TRUE(framed.read_verified(UINT64_MAX).value() == slice) << c.name;
            // The take below hands over this very buffer with whatever the room holds, so the room
            // is set back to zeros to match `framedSlice`.
            std::fill_n(lent->begin(), kRoom, uint8_t{0});
        } else {
            EXPECT_EQ(framed.framed_verified().error().text, "slice is incomplete") << c.name;
        }
        // Taking hands over what a read gives, and only once the whole slice verified; a taken
        // stream refuses every later read and take, and still answers where it stands. A framed
        // stream's buffer comes with its room in front.
        auto framedTake = framed.take_verified();
        ASSERT_EQ(framedTake.ok(), copying.is_complete()) << c.name;
        if (framedTake.ok()) {
            EXPECT_TRUE(*framedTake == framedSlice) << c.name;
            EXPECT_EQ(framed.framed_verified().error().text, "verified bytes already taken");
        }
        auto kept = copying.take_verified();
        auto collected = collecting.take_verified();
        // A refused take on an unfinished stream is the expected answer, not a test failure; the
        // two branches below cover both.
        ASSERT_EQ(kept.ok(), copying.is_complete()) << c.name;
        ASSERT_EQ(collected.ok(), kept.ok()) << c.name;
        if (kept.ok()) {
            EXPECT_EQ(*kept, slice_bytes(payload, c.first, c.count)) << c.name;
            EXPECT_TRUE(*collected == *kept) << c.name;
        } else {
            EXPECT_EQ(kept.error().text, "slice is incomplete") << c.name;
            EXPECT_EQ(collected.error().text, kept.error().text) << c.name;
        }
        for (VerifiableStream* taken : {&copying, &collecting}) {
            if (!kept.ok()) break;
            const std::string who = std::string(c.name) + (taken == &copying ? ", copying" : "");
            // Both calls come after a successful take. Even a read of one byte is refused with an
            // error, so a taken stream cannot be mistaken for one that has verified nothing.
            for (const auto& again : {taken->read_verified(1), taken->take_verified()}) {
                ASSERT_FALSE(again.ok()) << who;
                EXPECT_EQ(again.error().text, "verified bytes already taken") << who;
            }
            EXPECT_TRUE(taken->is_complete()) << who;
            // The in-place stream had nothing taken from it, so its frontier still tells where the
            // taken one should stand.
            EXPECT_EQ(taken->committed_frontier(), inPlace.committed_frontier()) << who;
        }
    }
}

TEST(VerifiableStreamTest, InPlaceCreateChecksTheSlice) {
    const Label digest = digest_of(pattern(3000));
    struct Case {
        uint64_t length, first, count;
        const char* error;
    };
    // The first two rows have a valid length and a bad slice. In the third the slice 0+1 is fine
    // and the length alone, one above the limit, causes the refusal.
    const Case cases[] = {
        {3000, 0, 0, "sliceLength must not be zero"},
        {3000, 2, 2, "slice exceeds the chunk count"},
        {kMaxVerifiedPayloadLength + 1, 0, 1, "payload too large to verify"},
    };
    for (const auto& c : cases) {
        auto stream = VerifiableStream::create_in_place(digest, c.length, c.first, c.count);
        ASSERT_FALSE(stream.ok()) << c.error;
        EXPECT_EQ(stream.error().text, c.error);
    }
    EXPECT_TRUE(VerifiableStream::create_in_place(digest, 3000, 2, 1).ok());
}

// A reply from `frontier` as a server sends it: the payload hashing task's stream under the
// receiver's resume parameters, `chunks` chunks long.
base::Bytes reply(const base::Bytes& payload, const BabPayloadReceiver& receiver, uint64_t chunks) {
    // The receiver must be unfinished, since the frontier is dereferenced without a check.
    // Frontier and parameters are both read at this moment, so a reply is good only until the
    // receiver moves on; build a new one after each feed that advances it. A large `chunks` simply
    // means everything that is left.
    const uint64_t f = *receiver.frontier();
    return encode_bab_slice_stream(payload, f, std::min(chunks, receiver.chunk_count() - f),
                                   receiver.resume_parameters());
}

TEST(BabPayloadReceiverTest, ResumeSkipsTheNodesAboveTheCommonAncestor) {
    // 16 chunks, 0 to 5 verified: the reply from chunk 6 leaves out the root, node 1 (chunks
    // 0-7) and node 9 (chunks 4-7), and starts with the labels of node 13 (chunks 6 and 7).
    const base::Bytes payload = random_bytes(16 * 1024, 3);
    BabPayloadReceiver receiver =
        BabPayloadReceiver::create(digest_of(payload), payload.size()).value();
    const base::Bytes first = reply(payload, receiver, 6);
    ASSERT_TRUE(receiver.feed(first).ok());
    ASSERT_EQ(receiver.frontier(), 6u);
    const StreamParameters params = receiver.resume_parameters();
    // The left skip of 3 counts the root, node 1 and node 9. The right skip is 0: on the path to
    // the last chunk, the node below the root covers chunks 8 to 15, starts after the frontier and
    // so is not held yet.
    EXPECT_EQ(params, (StreamParameters{1, 0, 0, 3, 0}));

    const base::Bytes next = reply(payload, receiver, 100);
    const Label node13Left = testing::range_label(payload, 6, 1);
    // The next line looks at 32 bytes, so a shorter reply has to stop the test here.
    ASSERT_GE(next.size(), 32u);
    EXPECT_EQ(base::to_hex({next.data(), 32}), base::to_hex(node13Left));
    auto outcome = receiver.feed(next);
    ASSERT_TRUE(outcome.ok()) << outcome.error().to_text();
    EXPECT_TRUE(receiver.is_complete());
    EXPECT_EQ(receiver.read_payload().value(), payload);
}

// Holds for each frontier from 1 to 37 of 38 chunks: what the resume parameters leave out is
// exactly what came earlier in the full stream. At frontier 37 the parent of chunks 36 and 37 is
// already held, so the rest is just the last chunk's 11 bytes.
TEST(BabPayloadReceiverTest, ResumedStreamIsTheRestOfTheFullStream) {
    const base::Bytes payload = random_bytes(37 * 1024 + 11, 5);
    const uint64_t n = chunk_count_for_length(payload.size());
    const base::Bytes full = encode_bab_slice_stream(payload, 0, n, kAllLabels);
    for (uint64_t f = 1; f < n; ++f) {
        const base::Bytes rest =
            encode_bab_slice_stream(payload, f, n - f, bab_resume_parameters(n, f));
        // Keeps the iterator below from being moved back past the start of `full`.
        ASSERT_LE(rest.size(), full.size());
        EXPECT_TRUE(
            std::equal(rest.begin(), rest.end(), full.end() - static_cast<ptrdiff_t>(rest.size())))
            << "frontier " << f;
    }
}

TEST(BabPayloadReceiverTest, RepliesCutAnywhereCompleteTheDownload) {
    for (size_t length : {0, 1000, 1025, 5000, 16 * 1024, 29 * 1024 + 100}) {
        const base::Bytes payload = random_bytes(length, static_cast<uint32_t>(length) + 17);
        BabPayloadReceiver receiver =
            BabPayloadReceiver::create(digest_of(payload), payload.size()).value();
        std::mt19937 rng(static_cast<uint32_t>(length));
        int replies = 0;
        while (!receiver.is_complete()) {
            // A reply may be cut to nothing and bring no progress, so the number of rounds has no
            // fixed value; the cap turns a receiver that is stuck into a failure instead of an
            // endless loop.
            ASSERT_LT(++replies, 1000) << length;
            const uint64_t before = receiver.committed_frontier();
            // One to five chunks, clamped near the end of the payload.
            base::Bytes bytes = reply(payload, receiver, 1 + rng() % 5);
            // Cut the reply short now and then: the frontier only ever moves forward.
            if (rng() % 3 == 0) bytes.resize(rng() % (bytes.size() + 1));
            auto outcome = receiver.feed(bytes);
            ASSERT_TRUE(outcome.ok()) << length << ": " << outcome.error().to_text();
            ASSERT_GE(receiver.committed_frontier(), before) << length;
        }
        EXPECT_EQ(receiver.read_payload().value(), payload) << length;
    }
}

TEST(BabPayloadReceiverTest, AResumeCutInsideItsFirstNodeKeepsTheFrontier) {
    const base::Bytes payload = random_bytes(16 * 1024, 8);
    BabPayloadReceiver receiver =
        BabPayloadReceiver::create(digest_of(payload), payload.size()).value();
    ASSERT_TRUE(receiver.feed(reply(payload, receiver, 6)).ok());
    ASSERT_EQ(receiver.frontier(), 6u);
    const base::Bytes next = reply(payload, receiver, 4);
    // 40 bytes are less than the 64-byte label pair of node 13, so nothing in them can be checked.
    // They are not carried over either: the reply that completes the payload begins with node 13's
    // labels again.
    ASSERT_TRUE(receiver.feed({next.data(), 40}).ok());
    EXPECT_EQ(receiver.frontier(), 6u);
    // An empty reply, too.
    ASSERT_TRUE(receiver.feed({}).ok());
    EXPECT_EQ(receiver.frontier(), 6u);
    ASSERT_TRUE(receiver.feed(reply(payload, receiver, 100)).ok());
    EXPECT_TRUE(receiver.is_complete());
}

TEST(BabPayloadReceiverTest, ResumeWithFewerSkipsOrRightSkipsAlsoVerifies) {
    // Any skip counts up to what the receiver holds are accepted: on the left the nodes down to
    // where the frontier chunk parts from the one before; on the right the nodes of the path to
    // the last chunk whose subtree starts before the frontier.
    const base::Bytes payload = random_bytes(23 * 1024 + 7, 21);
    const uint64_t n = chunk_count_for_length(payload.size());
    for (uint64_t f = 1; f < n; ++f) {
        // Number of nodes from the root down to the one where chunks f - 1 and f part, that node
        // included. With 24 chunks and f = 20, chunks 19 and 20 are together in the root and in
        // the node of chunks 16 to 23, then part, which gives 2.
        const uint8_t leftHeld = frontier_skip_depth(n, f - 1, f);
        uint8_t rightHeld = 0;
        // Walks from the root towards the last chunk. `target` is the last chunk's index within
        // the current subtree, so (n - 1) - target is the subtree's first chunk. With n = 24 and f
        // = 20 the starts are 0, 16 and 20; the first two lie below the frontier, so `rightHeld`
        // is 2. Single chunks end the walk because they have no label pair to skip.
        for (DescentCursor c{n - 1, n, 0}; c.chunks >= 2 && (n - 1) - c.target < f; c.advance()) {
            ++rightHeld;
        }
        for (uint8_t left = 0; left <= leftHeld; ++left) {
            for (uint8_t right = 0; right <= rightHeld; ++right) {
                // The setup is repeated for each pair of skips, because the second feed completes
                // the stream. At f = 20 that makes 3 * 3 = 9 streams, the pair 0,0 included, which
                // sends the held labels again.
                VerifiableStream stream = make_stream(payload, 0, n);
                ASSERT_TRUE(
                    stream.feed(encode_bab_slice_stream(payload, 0, f, kAllLabels), kAllLabels)
                        .ok());
                ASSERT_EQ(stream.next_unverified_chunk(), f);
                const StreamParameters params{1, 0, 0, left, right};
                auto outcome =
                    stream.feed(encode_bab_slice_stream(payload, f, n - f, params), params);
                ASSERT_TRUE(outcome.ok()) << "frontier " << f << " skips " << int(left) << ","
                                          << int(right) << ": " << outcome.error().to_text();
                ASSERT_TRUE(outcome->complete);
                ASSERT_EQ(stream.read_verified(UINT64_MAX).value(), payload);
            }
        }
    }
}

// The length is refused when the receiver is made, before any reply arrives.
TEST(BabPayloadReceiverTest, RefusesAPayloadTooLongToHold) {
    auto receiver = BabPayloadReceiver::create(Label{}, kMaxVerifiedPayloadLength + 1);
    ASSERT_FALSE(receiver.ok());
    EXPECT_EQ(receiver.error().text, "payload too large to verify");
}

TEST(BabPayloadReceiverTest, ReadBeforeCompletionFails) {
    const base::Bytes payload = pattern(3000);
    BabPayloadReceiver receiver =
        BabPayloadReceiver::create(digest_of(payload), payload.size()).value();
    auto read = receiver.read_payload();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, "payload is incomplete");
    // With nothing verified there is no node to skip, so the first request and a resumed one can
    // share the same code.
    EXPECT_EQ(receiver.resume_parameters(), kAllLabels);
}

// A receiver made with front room lends its payload out behind that room, where it verified:
// for payloads of one byte, exactly one chunk, a length that is not a whole number of chunks
// and many chunks, fed in replies cut short now and then. Nothing is lent before the last chunk
// verified, and a corrupted chunk in the middle leaves nothing to lend.
TEST(BabPayloadReceiverTest, FramedPayloadLiesBehindItsRoomWhereItVerified) {
    struct Case {
        size_t length;
        uint64_t chunksPerReply;
        // Offset in the payload, not in the reply; empty for an undamaged run.
        std::optional<size_t> corruptedByte;
    };
    const Case cases[] = {
        {1, 1, {}},          {1024, 1, {}},
        {1025, 1, {}},       {29 * 1024 + 100, 3, {}},
        {64 * 1024, 64, {}}, {29 * 1024 + 100, 4, 14 * 1024 + 7},
    };
    constexpr size_t kRoom = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.length << " bytes, " << c.chunksPerReply << " chunks a reply");
        const base::Bytes payload = random_bytes(c.length, static_cast<uint32_t>(c.length) + 5);
        base::Bytes sent = payload;
        // Replies are encoded from `sent`, labels included, while the receiver keeps the digest of
        // `payload`. The labels above the damaged chunk therefore differ as well.
        if (c.corruptedByte) sent[*c.corruptedByte] ^= 0x20;
        BabPayloadReceiver receiver =
            BabPayloadReceiver::create(digest_of(payload), payload.size(), kRoom).value();
        std::mt19937 rng(static_cast<uint32_t>(c.length));
        bool failed = false;
        for (int replies = 0; !receiver.is_complete() && !failed; ++replies) {
            ASSERT_LT(replies, 1000);
            // Asked before each reply, so a partly verified payload is covered and so is one that
            // has received nothing.
            EXPECT_EQ(receiver.framed_payload().error().text, "payload is incomplete");
            base::Bytes bytes = reply(sent, receiver, c.chunksPerReply);
            if (rng() % 3 == 0) bytes.resize(rng() % (bytes.size() + 1));
            failed = !receiver.feed(bytes).ok();
        }
        if (c.corruptedByte) {
            ASSERT_TRUE(failed);
            // An upper bound and not an exact value, since the changed labels can be refused
            // before the damaged chunk is reached. Byte 14 * 1024 + 7 lies in chunk 14, so chunk
            // 14 must not have been committed.
            EXPECT_LE(receiver.committed_frontier(), *c.corruptedByte / 1024);
            EXPECT_EQ(receiver.framed_payload().error().text, "payload is incomplete");
            EXPECT_EQ(receiver.take_payload().error().text, "payload is incomplete");
            continue;
        }
        auto lent = receiver.framed_payload();
        ASSERT_OK(lent);
        ASSERT_EQ(lent->size(), kRoom + payload.size());
        // The room reads as zeros until the caller writes to it.
        EXPECT_EQ(base::Bytes(lent->begin(), lent->begin() + kRoom), base::Bytes(kRoom, 0));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), lent->begin() + kRoom));
        // The room is the caller's to write; the payload behind it stays as it verified.
        std::fill_n(lent->begin(), kRoom, uint8_t{0xFF});
        EXPECT_EQ(receiver.read_payload().value(), payload);
        // Neither the write to the room nor the read in between has moved the buffer.
        EXPECT_EQ(receiver.framed_payload()->data(), lent->data());
    }
}

TEST(BabPayloadReceiverTest, TakeHandsTheVerifiedPayloadOverOnce) {
    const base::Bytes payload = random_bytes(5 * 1024 + 300, 41);
    BabPayloadReceiver receiver =
        BabPayloadReceiver::create(digest_of(payload), payload.size()).value();
    // Two chunks verified of six: nothing is handed out yet.
    ASSERT_TRUE(receiver.feed(reply(payload, receiver, 2)).ok());
    // The refused take must not mark the payload as taken: the same receiver goes on to finish and
    // hands it over below.
    auto early = receiver.take_payload();
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error().text, "payload is incomplete");
    ASSERT_TRUE(receiver.feed(reply(payload, receiver, 4)).ok());
    ASSERT_TRUE(receiver.is_complete());
    // A read leaves the payload in place, so it may come before the take; the other order is
    // refused.
    EXPECT_EQ(receiver.read_payload().value(), payload);
    EXPECT_EQ(receiver.take_payload().value(), payload);
    for (const auto& again : {receiver.read_payload(), receiver.take_payload()}) {
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().text, "verified bytes already taken");
    }
    EXPECT_TRUE(receiver.is_complete());
    // Taking the bytes does not reset progress: the receiver still counts all six chunks as
    // committed.
    EXPECT_EQ(receiver.committed_frontier(), receiver.chunk_count());
}

// The verified payload is the data in the clear: its buffer is wiped before it goes back to the
// heap, whether the receiver is destroyed or another is assigned over it.
TEST(BabPayloadReceiverTest, TheVerifiedPayloadIsWipedBeforeItsBufferIsFreed) {
    const base::Bytes payload = random_bytes(5 * 1024 + 300, 43);
    constexpr size_t kRoom = 5;
    for (const bool assignedOver : {false, true}) {
        SCOPED_TRACE(assignedOver ? "assigned over" : "destroyed");
        // Held by pointer so that the test decides when the destructor runs and can look at the
        // watch afterwards.
        auto receiver = std::make_unique<BabPayloadReceiver>(
            BabPayloadReceiver::create(digest_of(payload), payload.size(), kRoom).value());
        ASSERT_TRUE(receiver->feed(reply(payload, *receiver, 2)).ok());
        ASSERT_TRUE(receiver->feed(reply(payload, *receiver, 4)).ok());
        // The framed view starts where the buffer does: the room, then the payload.
        auto framed = receiver->framed_payload();
        ASSERT_OK(framed);
        // Shows that the payload really is in the watched range beforehand; otherwise a wiped
        // buffer would prove nothing.
        ASSERT_TRUE(std::equal(payload.begin(), payload.end(), framed->begin() + kRoom));
        // Set up while the buffer is still alive, over room and payload together, 5 + 5420 bytes.
        // Once the receiver is gone or replaced, `framed` points to freed memory and must not be
        // read.
        tambrel::testing::ReleasedBytesWatch watch(framed->data(), framed->size());
        if (assignedOver) {
            *receiver = BabPayloadReceiver::create(digest_of(payload), payload.size()).value();
        } else {
            receiver.reset();
        }
        // Checked first, because the question whether the bytes were wiped on release only has an
        // answer once the buffer has been released.
        ASSERT_TRUE(watch.released());
        EXPECT_TRUE(watch.released_wiped());
    }
}

}  // namespace
}  // namespace tambrel::bab
