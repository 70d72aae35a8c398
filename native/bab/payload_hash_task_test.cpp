/*
 * Runs the task over a table of payload lengths, ranges and skips, and checks either the exact
 * refusal text or the stream. A success is checked against a hand-computed byte count and against
 * a stream from the test helper, so an error shared by the task and the helper can still show in
 * the size.
 */
#include "bab/payload_hash_task.h"

#include <gtest/gtest.h>

#include "bab/bab_test_util.h"

namespace tambrel::bab {
namespace {

struct TaskCase {
    const char* name;
    size_t length;
    uint64_t from, sliceLength;
    uint8_t omit, left, right;
    const char* error;     // nullptr: success
    uint64_t chunks;       // on success
    uint64_t streamBytes;  // on success
};

class PayloadHashTaskTest : public ::testing::TestWithParam<TaskCase> {};

TEST_P(PayloadHashTaskTest, ServesOrRefuses) {
    const TaskCase& c = GetParam();
    const base::Bytes payload = testing::pattern(c.length);
    // The request gets its own copy, as the original is needed below to build the expected stream.
    auto result = bab_payload_hash_task({payload, c.from, c.sliceLength, c.omit, c.left, c.right});
    if (c.error) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text, c.error);
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->chunk_count, c.chunks);
    EXPECT_EQ(result->stream.size(), c.streamBytes);
    // Built from the chunks expected after the cut, not the requested length, which may be 0 or
    // run past the end.
    EXPECT_EQ(result->stream,
              testing::expected_stream(payload, c.from, c.chunks, {1, c.omit, 0, c.left, c.right}));
}

// 5000 bytes make four chunks of 1024 and one of 904. Chunks 2 to 4 need the label pairs of nodes
// 0, 1 and 5, hence 3 * 64 + 2048 + 904. Chunk 4 has depth 1, so a left skip of 1 removes its only
// pair and 2 is refused. When both skips are too deep, the left one is reported.
INSTANTIATE_TEST_SUITE_P(
    Examples, PayloadHashTaskTest,
    ::testing::Values(
        TaskCase{"Empty", 0, 0, 0, 0, 0, 0, nullptr, 1, 0},
        TaskCase{"EmptyFromOne", 0, 1, 0, 0, 0, 0, kSliceFromBeyondEnd, 0, 0},
        TaskCase{"OneChunk", 1000, 0, 0, 0, 0, 0, nullptr, 1, 1000},
        TaskCase{"OneChunkLeftSkip", 1000, 0, 0, 0, 1, 0, kLeftSkipTooDeep, 0, 0},
        TaskCase{"OneChunkRightSkip", 1000, 0, 0, 0, 0, 1, kRightSkipTooDeep, 0, 0},
        TaskCase{"OneChunkBothSkips", 1000, 0, 0, 0, 1, 1, kLeftSkipTooDeep, 0, 0},
        TaskCase{"FiveFromFive", 5000, 5, 0, 0, 0, 0, kSliceFromBeyondEnd, 0, 0},
        TaskCase{"FiveFromTwoToTheEnd", 5000, 2, 0, 0, 0, 0, nullptr, 3, 3 * 64 + 2048 + 904},
        TaskCase{"FiveFromTwoCut", 5000, 2, 10, 0, 0, 0, nullptr, 3, 3 * 64 + 2048 + 904},
        TaskCase{"FiveMiddle", 5000, 2, 2, 0, 0, 0, nullptr, 2, 2240},
        TaskCase{"FiveMiddleBoundaryOnly", 5000, 2, 2, 64, 0, 0, nullptr, 2, 2112},
        TaskCase{"FiveLastLeftSkipOne", 5000, 4, 1, 0, 1, 0, nullptr, 1, 904},
        TaskCase{"FiveLastLeftSkipTwo", 5000, 4, 1, 0, 2, 0, kLeftSkipTooDeep, 0, 0},
        TaskCase{"FourChunksRightSkipThree", 5000, 0, 4, 0, 0, 3, nullptr, 4,
                 4096 + 64 * 3 - 64 * 2},
        TaskCase{"FourChunksRightSkipFour", 5000, 0, 4, 0, 0, 4, kRightSkipTooDeep, 0, 0},
        TaskCase{"BothSkipsTooDeep", 5000, 4, 1, 0, 2, 9, kLeftSkipTooDeep, 0, 0}),
    [](const ::testing::TestParamInfo<TaskCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tambrel::bab
