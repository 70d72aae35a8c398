/*
 * Checks the tree arithmetic of the Bab geometry functions against tables of literal numbers for
 * small trees of 1 to 16 chunks, plus the upper limit of the level count. Most tables use five or
 * eight chunks, so an uneven tree and a complete one are both walked. Offsets are checked for the
 * full stream and for streams that start at a later chunk. Arguments outside the tree must throw
 * BabPanic with its exact text, since callers see that text.
 */
#include "bab/bab_geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "bab/bab_panic.h"

namespace tambrel::bab {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Element a of the result is f(a). Widening to uint64_t lets the uint8_t depths and heights be
// compared and printed as numbers.
template <typename F>
std::vector<uint64_t> for_nodes(uint64_t count, F f) {
    std::vector<uint64_t> out;
    for (uint64_t a = 0; a < count; ++a) out.push_back(f(a));
    return out;
}

TEST(BabGeometryTest, LevelCount) {
    struct Case {
        uint64_t n;
        uint8_t levels;
    };
    // Five chunks round up to 8 = 2^3, which gives 3 + 1 = 4 levels. 2^63 is the largest count
    // accepted, because the next power of two does not fit in 64 bits.
    const Case cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 4}, {8, 4}, {9, 5}, {uint64_t{1} << 63, 64}};
    for (const auto& c : cases) EXPECT_EQ(level_count(c.n), c.levels) << c.n;
    EXPECT_THAT([] { (void)level_count((uint64_t{1} << 63) + 1); },
                ThrowsMessage<BabPanic>("argument of integer logarithm must be positive"));
}

TEST(BabGeometryTest, OneChunk) {
    EXPECT_EQ(node_of_chunk(0, 1), 0u);
    EXPECT_EQ(node_depth(0, 1), 0);
    EXPECT_EQ(node_height(0, 1), 0);
    EXPECT_EQ(chunk_offset(0, 1, 0), 0u);
}

TEST(BabGeometryTest, TwoChunks) {
    EXPECT_EQ(node_of_chunk(0, 2), 1u);
    EXPECT_EQ(node_of_chunk(1, 2), 2u);
    EXPECT_EQ(node_offset(0, 2, 0), 0u);
    EXPECT_EQ(chunk_offset(0, 2, 0), 64u);
    // The root's 64-byte pair and the 1024 bytes of chunk 0 come first.
    EXPECT_EQ(chunk_offset(1, 2, 0), 1088u);
}

TEST(BabGeometryTest, ThreeChunksHeightsAndDepths) {
    // The root's left child, node 1, holds chunks 0 and 1 as leaves 2 and 3; chunk 2 is leaf 4,
    // directly below the root.
    EXPECT_THAT(for_nodes(5, [](uint64_t a) { return node_height(a, 3); }),
                ElementsAreArray({2, 1, 0, 0, 0}));
    EXPECT_THAT(for_nodes(5, [](uint64_t a) { return node_depth(a, 3); }),
                ElementsAreArray({0, 1, 2, 2, 1}));
    EXPECT_EQ(level_count(3), 3);
}

TEST(BabGeometryTest, NodeOffsets) {
    struct Case {
        uint64_t n;
        uint64_t start;
        std::vector<uint64_t> nodes;
        std::vector<uint64_t> offsets;
    };
    // Starting at chunk 2 drops leaves 3 and 4 but keeps the pairs of nodes 0 and 1, so node 5
    // lies at 128. Node 8 follows node 5's pair and two chunks: 128 + 64 + 2048 = 2240.
    const Case cases[] = {
        {5, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 64, 128, 192, 1216, 2240, 2304, 3328, 4352}},
        {5, 2, {5, 8}, {128, 2240}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.nodes.size(); ++i) {
            EXPECT_EQ(node_offset(c.nodes[i], c.n, c.start), c.offsets[i])
                << "n=" << c.n << " s=" << c.start << " node " << c.nodes[i];
        }
    }
}

TEST(BabGeometryTest, ChunkOffsets) {
    struct Case {
        uint64_t n;
        uint64_t start;
        std::vector<uint64_t> offsets;  // of chunks start .. n - 1
    };
    // With eight chunks from chunk 3, the pairs of nodes 0, 1 and 5 come first (192). Chunk 4
    // follows chunk 3 and the pairs of nodes 8 and 9: 192 + 1024 + 128 = 1344.
    const Case cases[] = {
        {5, 0, {192, 1216, 2304, 3328, 4352}},
        {5, 2, {192, 1216, 2240}},
        {8, 3, {192, 1344, 2368, 3456, 4480}},
    };
    for (const auto& c : cases) {
        for (uint64_t i = c.start; i < c.n; ++i) {
            EXPECT_EQ(chunk_offset(i, c.n, c.start), c.offsets[i - c.start])
                << "n=" << c.n << " s=" << c.start << " chunk " << i;
        }
    }
}

TEST(BabGeometryTest, FullStreamLength) {
    // A 5000-byte string (5 chunks) streams in 5000 + 4 * 64 bytes: its last chunk ends there.
    EXPECT_EQ(chunk_offset(4, 5, 0) + (5000 - 4096), 5256u);
}

TEST(BabGeometryTest, StreamLengthFrom) {
    struct Case {
        uint64_t d, s, length;
    };
    // From chunk 1 of 4, three chunks and all three pairs remain: 3072 + 192 = 3264. A start at or
    // past the end leaves nothing.
    const Case cases[] = {{4, 0, 4288}, {4, 1, 3264}, {4, 3, 1152}, {8, 7, 1216},
                          {8, 8, 0},    {1, 0, 1024}, {1, 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(stream_length_from(c.d, c.s), c.length) << c.d << "," << c.s;
    }
}

TEST(BabGeometryTest, NodeFirstChunk) {
    EXPECT_THAT(for_nodes(15, [](uint64_t a) { return node_first_chunk(a, 8); }),
                ElementsAreArray({0, 0, 0, 0, 1, 2, 2, 3, 4, 4, 4, 5, 6, 6, 7}));
    const char* message = "node_number greater than possible for the given chunk_count";
    EXPECT_THAT([] { (void)node_first_chunk(15, 8); }, ThrowsMessage<BabPanic>(message));
    EXPECT_THAT([] { (void)node_first_chunk(9, 5); }, ThrowsMessage<BabPanic>(message));
    // A count of zero is a case of its own, because the bound 2 * 0 - 2 would wrap around and let
    // every node through.
    EXPECT_EQ(node_first_chunk(0, 0), 0u);
    EXPECT_THAT([] { (void)node_first_chunk(1, 0); }, ThrowsMessage<BabPanic>(message));
}

TEST(BabGeometryTest, NodeOfChunk) {
    EXPECT_THAT(for_nodes(5, [](uint64_t i) { return node_of_chunk(i, 5); }),
                ElementsAreArray({3, 4, 6, 7, 8}));
    EXPECT_THAT([] { (void)node_of_chunk(5, 5); },
                ThrowsMessage<BabPanic>("assertion failed: chunk_index < chunk_count"));
}

TEST(BabGeometryTest, DescentSteps) {
    // Node 7 is the leaf of chunk 3. Nodes 0, 1, 6 and 7 hold it and give their own depth; node 2
    // parts from it below node 1, at depth 1, and gives 2.
    EXPECT_THAT(for_nodes(9, [](uint64_t a) { return descent_steps(a, 7, 5); }),
                ElementsAreArray({0, 1, 2, 2, 2, 2, 3, 3, 1}));
}

TEST(BabGeometryTest, SubtreeByteLength) {
    struct Case {
        uint64_t node, length, bytes;
    };
    // Node 8 is the last of five chunks and holds 5000 - 4096 = 904 bytes.
    const Case cases[] = {{0, 1025, 1025}, {0, 5000, 5000}, {1, 5000, 4096},
                          {2, 5000, 2048}, {5, 5000, 2048}, {8, 5000, 904},
                          {1, 1025, 1024}, {2, 1025, 1},    {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(subtree_byte_length(c.node, c.length), c.bytes) << c.node << "/" << c.length;
    }
}

TEST(BabGeometryTest, FrontierSkipDepth) {
    struct Case {
        uint64_t count, frontier;
        uint8_t depth;
    };
    // The nodes from the root down to where chunks frontier - 1 and frontier part.
    const Case cases[] = {{8, 4, 1}, {8, 2, 2}, {8, 1, 3}, {16, 6, 3}, {6, 5, 2}, {2, 1, 1}};
    // For 6 chunks and frontier 5, chunks 4 and 5 share the root and its right child, which gives
    // 2.
    for (const auto& c : cases) {
        EXPECT_EQ(frontier_skip_depth(c.count, c.frontier - 1, c.frontier), c.depth)
            << c.count << "/" << c.frontier;
    }
}

}  // namespace
}  // namespace tambrel::bab
