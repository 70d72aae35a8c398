/*
 * Checks NativeStreamVerifier from two sides: first with a fake runner that records each crypto
 * call and answers from a table, then with the real native library. The fake half pins down the
 * message a feed sends and how the answer becomes a new frontier, completion or an exception. The
 * real half encodes slices of a known payload, feeds each from the chunk where the one before
 * ended, and expects finish to give the payload back. runTask drives every coroutine to its end,
 * so the tests read as plain sequential code.
 */
#include "sync/native_stream_verifier.h"

#include <gtest/gtest.h>

#include "base/coding.h"
#include "bridge/native_client.h"
#include "bridge/native_errors.h"
#include "core/errors.h"
#include "drop/verified_stream.h"
#include "testing/case_name.h"
#include "testing/run_task.h"
#include "william3/william3.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::runTask;

// What the library answers a feed with, or an error it raises.
struct FeedCase {
    const char* name;
    base::Bytes answer;
    bool nativeError;
    uint64_t firstChunk;
    std::optional<uint64_t> frontier;  // after the feed
    bool throws;
};

// Builds both the frontier answers of the table and the chunk prefix of the expected message:
// le64(3) is the byte 03 followed by seven zero bytes.
base::Bytes le64(uint64_t v) {
    base::Bytes out;
    base::put_fixed64_le(out, v);
    return out;
}

class FeedTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedTest, TheAnswerSetsTheFrontierOrFailsAtTheFedChunk) {
    const FeedCase& c = GetParam();
    std::vector<std::pair<bridge::CryptoOp, base::Bytes>> calls;
    std::vector<uint64_t> parameters;
    NativeCryptoRunner run = [&](bridge::CryptoOp op, NativeCryptoData data,
                                 uint64_t parameter) -> QCoro::Task<base::Bytes> {
        calls.emplace_back(op, joinedCryptoData(data));
        parameters.push_back(parameter);
        // Raised inside the coroutine, so the verifier meets it when it awaits the call and has to
        // turn it into its own exception type.
        if (c.nativeError) throw bridge::NativeCallException("receiver refused the stream");
        co_return c.answer;
    };
    // 42 is the handle expected back as the parameter; 10 is the chunk count that frontier answers
    // are measured against.
    NativeStreamVerifier verifier(run, 42, 10);
    const std::optional<uint64_t> before = verifier.frontier();
    bool threw = false;
    try {
        const base::Bytes bytes = {7, 8, 9};
        runTask(verifier.feed(bytes, c.firstChunk));
    } catch (const drop::BabVerificationException& e) {
        threw = true;
        EXPECT_EQ(e.nextNode(), c.firstChunk);
        EXPECT_EQ(std::string(e.what()), "BabVerificationException: stream invalid (next node " +
                                             std::to_string(c.firstChunk) + ")");
    }
    EXPECT_EQ(threw, c.throws);
    // A refused feed must leave the frontier where it was, so in the throwing rows the table's
    // frontier value is not read.
    EXPECT_EQ(verifier.frontier(), c.throws ? before : c.frontier);
    // The feed message: the first chunk as 8 bytes little-endian, then the bytes as given; the
    // handle as the parameter.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, bridge::CryptoOp::ReceiverFeed);
    base::Bytes expected = le64(c.firstChunk);
    expected.insert(expected.end(), {7, 8, 9});
    EXPECT_EQ(calls[0].second, expected);
    // The runner appends to both vectors in the same call, so the size check on `calls` covers
    // this index too.
    EXPECT_EQ(parameters[0], 42u);
}

// Completion has two forms, an empty answer and eight FF bytes. Four bytes cannot hold a 64-bit
// frontier, and 10 is refused because the chunks of a 10-chunk stream run from 0 to 9.
INSTANTIATE_TEST_SUITE_P(
    Answers, FeedTest,
    ::testing::Values(FeedCase{"Frontier", le64(3), false, 0, 3, false},
                      FeedCase{"EightFFBytesMeanComplete", base::Bytes(8, 0xFF), false, 0,
                               std::nullopt, false},
                      FeedCase{"EmptyMeansComplete", {}, false, 2, std::nullopt, false},
                      FeedCase{"FourBytesAreTooShort", {1, 2, 3, 4}, false, 3, 0, true},
                      FeedCase{"NativeErrorFromChunkFive", {}, true, 5, 0, true},
                      FeedCase{"FrontierPastTheEnd", le64(10), false, 1, 0, true}),
    tambrel::testing::ByCaseName());

// Through the real library: open, feed a whole correct payload from chunk 0, finish, close.
TEST(NativeStreamVerifierTest, AWholeCorrectPayloadCompletesTheReceiver) {
    bridge::NativeClient native;
    runTask(native.ensureNativeReady());
    // 5000 bytes are four full chunks of 1024 and a last one of 904, hence the 5 chunks expected
    // below.
    base::Bytes payload(5000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    const auto digest = william3::william3_digest(payload);
    auto verifier = runTask(NativeStreamVerifier::open(
        nativeCryptoRunner(native), base::Bytes(digest.begin(), digest.end()), payload.size()));
    EXPECT_EQ(verifier.chunkCount(), 5u);
    EXPECT_EQ(verifier.frontier(), 0u);
    // The first two chunks, then the rest from the frontier they leave.
    runTask(verifier.feed(drop::encodeBabSlice(payload, 0, 2, drop::babResumeOptions(5, 0)), 0));
    // An assertion that ends the test, because the next slice is encoded for a receiver that
    // stands at chunk 2 and would mean nothing to one standing elsewhere.
    ASSERT_EQ(verifier.frontier(), 2u);
    runTask(verifier.feed(drop::encodeBabSlice(payload, 2, 3, drop::babResumeOptions(5, 2)), 2));
    // Chunks 2, 3 and 4 were the rest, and a completed stream has no frontier rather than a
    // frontier of 5.
    EXPECT_EQ(verifier.frontier(), std::nullopt);
    EXPECT_EQ(runTask(verifier.finish()), payload);
    runTask(verifier.close());
}

// Through the real library, the stream in pieces cut at the given chunks, each handed over as
// a view into a larger buffer (bytes before and after it that are not the stream's); one piece
// possibly damaged.
struct PieceCase {
    const char* name;
    size_t length;
    std::vector<uint64_t> cuts;  // the chunks each later piece starts at
    // Counts pieces from 0, where piece 0 is the one before the first cut: cuts {16, 48} with 1
    // here damage the piece of chunks 16 to 47.
    std::optional<size_t> damagedPiece;
};

class PiecesTest : public ::testing::TestWithParam<PieceCase> {};

TEST_P(PiecesTest, OnlyTheViewedBytesAreFedAndADamagedPieceFails) {
    const PieceCase& c = GetParam();
    bridge::NativeClient native;
    runTask(native.ensureNativeReady());
    base::Bytes payload(c.length);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 11 + 3);
    const auto digest = william3::william3_digest(payload);
    auto verifier = runTask(NativeStreamVerifier::open(
        nativeCryptoRunner(native), base::Bytes(digest.begin(), digest.end()), payload.size()));
    const uint64_t chunks = verifier.chunkCount();
    std::vector<uint64_t> starts{0};
    starts.insert(starts.end(), c.cuts.begin(), c.cuts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t from = starts[i];
        // A piece ends where the next begins, and the last one at the chunk count. Cuts {1, 32,
        // 33, 64} of 71 chunks give pieces of 1, 31, 1, 31 and 7 chunks.
        const uint64_t to = i + 1 < starts.size() ? starts[i + 1] : chunks;
        const base::Bytes piece =
            drop::encodeBabSlice(payload, from, to - from, drop::babResumeOptions(chunks, from));
        base::Bytes around(7, 0xEE);
        around.insert(around.end(), piece.begin(), piece.end());
        around.insert(around.end(), 9, 0xEE);
        // Flips one bit in the middle of the piece itself; the offset of 7 skips the filler in
        // front. Without a damaged piece the empty optional equals no index.
        if (c.damagedPiece == i) around[7 + piece.size() / 2] ^= 1;
        // Taken only after the last insert, since growing `around` may move its bytes and leave an
        // earlier view dangling.
        const base::ByteView view = base::ByteView(around).subspan(7, piece.size());
        if (c.damagedPiece == i) {
            EXPECT_THROW(runTask(verifier.feed(view, from)), drop::BabVerificationException);
            // The frontier still names the first chunk of the refused piece, so nothing of that
            // piece counts as received.
            EXPECT_EQ(verifier.frontier(), from);
            runTask(verifier.close());
            return;
        }
        runTask(verifier.feed(view, from));
        EXPECT_EQ(verifier.frontier(), to == chunks ? std::nullopt : std::optional<uint64_t>(to));
    }
    EXPECT_EQ(runTask(verifier.finish()), payload);
    runTask(verifier.close());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiecesTest,
    ::testing::Values(PieceCase{"Empty", 0, {}, std::nullopt},
                      PieceCase{"OneChunkExactly", 1024, {}, std::nullopt},
                      // The last chunk is partial; cuts where subtrees part and where not.
                      PieceCase{"Pieces", 70 * 1024 + 1, {1, 32, 33, 64}, std::nullopt},
                      PieceCase{"DamagedMiddlePiece", 70 * 1024 + 1, {16, 48}, 1},
                      PieceCase{"DamagedOnlyPiece", 3000, {}, 0}),
    tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::sync
