/*
 * Checks the order in which StreamWalk visits nodes and chunks, and the labels it leaves out. The
 * table-driven cases drain a walk through walk_all, which turns each item into a short string by
 * way of describe, and compare the result with hand-written lists. Those strings carry neither
 * height nor first_chunk, so two further tests sweep many tree sizes and ranges and compare these
 * fields with node_height and node_first_chunk. The remaining tests pin down the edges: too large
 * a skip count on either side, and what the walk reports once it has run out.
 */
#include "bab/stream_walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"

namespace tambrel::bab {
namespace {

using ::testing::ElementsAreArray;

// "c2@6": chunk 2 at node 6. "n5:LR/lr": node 5 sends its Left and Right labels, both children
// in range; "skip" for a skipped node, nothing between ':' and '/' for a node that sends no
// label.
std::string describe(const StreamItem& item) {
    // Chunks return early because the label and range flags below describe inner nodes.
    if (item.kind == StreamItem::Kind::Chunk) {
        return "c" + std::to_string(item.chunk_index) + "@" + std::to_string(item.node_number);
    }
    std::string out = "n" + std::to_string(item.node_number) + ":";
    if (item.skip_node) {
        out += "skip";
    } else {
        if (!item.skip_left) out += "L";
        if (!item.skip_right) out += "R";
    }
    out += "/";
    // Each side keeps its place, with a dash for a child outside the range, so "l-" and "-r" tell
    // which way a one-sided descent went.
    out += item.left_in_range ? "l" : "-";
    out += item.right_in_range ? "r" : "-";
    return out;
}

std::vector<std::string> walk_all(uint64_t first, uint64_t count, uint64_t chunks,
                                  StreamParameters params) {
    StreamWalk walk(first, count, chunks, params);
    std::vector<std::string> out;
    // The cap turns a walk that fails to reach End into a list mismatch instead of a hang. The
    // longest expected list in the table has 15 items, far below it.
    for (int guard = 0; guard < 10000; ++guard) {
        const StreamItem item = walk.next_item();
        if (item.kind == StreamItem::Kind::End) break;
        out.push_back(describe(item));
    }
    return out;
}

struct WalkCase {
    // Becomes part of the GoogleTest test name through the lambda at the end of the suite, so it
    // must be unique in the table and hold only letters, digits and underscores.
    const char* name;
    uint64_t first, count, chunks;
    // Brace lists in the table fill this in wire order: level_modulus, omit_height,
    // level_remainder, left_skip, right_skip.
    StreamParameters params;
    std::vector<std::string> items;
};

class StreamWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(StreamWalkTest, YieldsTheItemsInStreamOrder) {
    const WalkCase& c = GetParam();
    // Compares length and order as well as content, so an extra, missing or swapped item fails.
    EXPECT_THAT(walk_all(c.first, c.count, c.chunks, c.params), ElementsAreArray(c.items));
}

// Nodes are numbered in pre-order, chunks included. In EightChunksOmitHeightOne the range is
// chunks 3 to 5: n5 has height 1 but still sends L, since chunk 2 lies outside the range and its
// label can't be computed, while n9, also of height 1, sends nothing. n8 has height 2, above
// omit_height, and sends both. With modulus 2 and remainder 0, heights 3 and 1 drop their left
// label and height 2 keeps it; remainder 1 swaps this.
INSTANTIATE_TEST_SUITE_P(
    Examples, StreamWalkTest,
    ::testing::Values(
        WalkCase{"OneChunk", 0, 1, 1, kAllLabels, {"c0@0"}},
        WalkCase{"OneChunkAnyParameters", 0, 1, 1, {3, 64, 2, 0, 0}, {"c0@0"}},
        WalkCase{"FiveChunksWhole",
                 0,
                 5,
                 5,
                 kAllLabels,
                 {"n0:LR/lr", "n1:LR/lr", "n2:LR/lr", "c0@3", "c1@4", "n5:LR/lr", "c2@6", "c3@7",
                  "c4@8"}},
        WalkCase{"FiveChunksMiddle",
                 2,
                 2,
                 5,
                 kAllLabels,
                 {"n0:LR/l-", "n1:LR/-r", "n5:LR/lr", "c2@6", "c3@7"}},
        WalkCase{"FiveChunksMiddleBoundaryOnly",
                 2,
                 2,
                 5,
                 kBoundaryLabelsOnly,
                 {"n0:R/l-", "n1:L/-r", "n5:/lr", "c2@6", "c3@7"}},
        WalkCase{"FiveChunksMiddleSkipOne",
                 2,
                 2,
                 5,
                 {1, 0, 0, 1, 1},
                 {"n0:skip/l-", "n1:LR/-r", "n5:LR/lr", "c2@6", "c3@7"}},
        WalkCase{"FiveChunksMiddleSkipTwo",
                 2,
                 2,
                 5,
                 {1, 0, 0, 2, 2},
                 {"n0:skip/l-", "n1:skip/-r", "n5:LR/lr", "c2@6", "c3@7"}},
        WalkCase{
            "EightChunksOmitHeightOne",
            3,
            3,
            8,
            {1, 1, 0, 0, 0},
            {"n0:LR/lr", "n1:LR/-r", "n5:L/-r", "c3@7", "n8:LR/l-", "n9:/lr", "c4@10", "c5@11"}},
        WalkCase{"EightChunksOddHeightsOmitLeft",
                 0,
                 8,
                 8,
                 {2, 0, 0, 0, 0},
                 {"n0:R/lr", "n1:LR/lr", "n2:R/lr", "c0@3", "c1@4", "n5:R/lr", "c2@6", "c3@7",
                  "n8:LR/lr", "n9:R/lr", "c4@10", "c5@11", "n12:R/lr", "c6@13", "c7@14"}},
        WalkCase{"EightChunksEvenHeightsOmitLeft",
                 0,
                 8,
                 8,
                 {2, 0, 1, 0, 0},
                 {"n0:LR/lr", "n1:R/lr", "n2:LR/lr", "c0@3", "c1@4", "n5:LR/lr", "c2@6", "c3@7",
                  "n8:R/lr", "n9:LR/lr", "c4@10", "c5@11", "n12:LR/lr", "c6@13", "c7@14"}},
        WalkCase{"TwoChunksSecondLeftSkip", 1, 1, 2, {1, 0, 0, 1, 0}, {"n0:skip/-r", "c1@2"}},
        WalkCase{"ThreeChunksLastRightSkip", 2, 1, 3, {1, 0, 0, 0, 1}, {"n0:skip/-r", "c2@4"}}),
    [](const ::testing::TestParamInfo<WalkCase>& p) { return p.param.name; });

// With two chunks, chunk 0 is one step below the root, so a left_skip of 2 exceeds its depth. The
// constructor accepts this; the panic comes from the first next_item call.
TEST(StreamWalkPanicTest, LeftSkipBeyondTheFirstChunkStopsBeforeAnyItem) {
    StreamWalk walk(0, 1, 2, {1, 0, 0, 2, 0});
    EXPECT_THROW((void)walk.next_item(), BabPanic);
}

// Unlike left_skip, a right_skip deeper than the path is no error: of the 5, one is spent on the
// root and the other four have no effect.
TEST(StreamWalkPanicTest, LeftoverRightSkipIsIgnored) {
    EXPECT_THAT(walk_all(0, 2, 2, {1, 0, 0, 0, 5}),
                ElementsAreArray({"n0:skip/lr", "c0@1", "c1@2"}));
}

TEST(StreamWalkTest, ItemsNameTheFirstChunkBelowThem) {
    // Covers a lone chunk, complete trees (2 and 8) and trees with a shorter right side (5 and
    // 13), each with every valid range. Boundary-only labels show that leaving labels out doesn't
    // disturb the position fields.
    for (uint64_t n : {1, 2, 5, 8, 13}) {
        for (uint64_t first = 0; first < n; ++first) {
            for (uint64_t count = 1; first + count <= n; ++count) {
                StreamWalk walk(first, count, n, kBoundaryLabelsOnly);
                for (StreamItem item = walk.next_item(); item.kind != StreamItem::Kind::End;
                     item = walk.next_item()) {
                    ASSERT_EQ(item.first_chunk, node_first_chunk(item.node_number, n))
                        << n << " " << first << "+" << count << " node " << item.node_number;
                    // A chunk item leaves height at its default of 0, which is also the height of
                    // a leaf.
                    ASSERT_EQ(item.height, item.kind == StreamItem::Kind::Chunk
                                               ? 0
                                               : node_height(item.node_number, n));
                }
            }
        }
    }
}

TEST(StreamWalkTest, EndRepeatsAndNextNodeFollowsTheWalk) {
    StreamWalk walk(0, 2, 2, kAllLabels);
    EXPECT_EQ(walk.next_node(), 0u);
    (void)walk.next_item();
    EXPECT_EQ(walk.next_node(), 1u);
    (void)walk.next_item();
    (void)walk.next_item();
    // The walk has yielded the root and both chunks, so next_node is already empty before End has
    // been returned once.
    EXPECT_EQ(walk.next_node(), std::nullopt);
    EXPECT_EQ(walk.next_item().kind, StreamItem::Kind::End);
    EXPECT_EQ(walk.next_item().kind, StreamItem::Kind::End);
}

// The walk derives the heights of the nodes it visits without walking down from the root;
// every one must be the node's height, for trees of every shape and ranges starting and ending
// anywhere.
TEST(StreamWalkTest, HeightsAndFirstChunksMatchTheTree) {
    for (uint64_t c = 1; c <= 70; ++c) {
        for (uint64_t first = 0; first < c; ++first) {
            // The stride grows with the room left, giving at most five range ends per start: for c
            // = 70 and first = 0 it is 15, so last takes 0, 15, 30, 45 and 60. With fewer than
            // five chunks left, every end is tried.
            for (uint64_t last = first; last < c; last += 1 + (c - first) / 5) {
                StreamWalk walk(first, last - first + 1, c, kAllLabels);
                for (StreamItem item = walk.next_item(); item.kind != StreamItem::Kind::End;
                     item = walk.next_item()) {
                    // In a one-chunk tree the chunk is itself the root, node 0.
                    const uint64_t node =
                        item.kind == StreamItem::Kind::Chunk && c == 1 ? 0 : item.node_number;
                    const uint8_t height = item.kind == StreamItem::Kind::Chunk ? 0 : item.height;
                    ASSERT_EQ(height, node_height(node, c))
                        << "c " << c << " range " << first << ".." << last << " node " << node;
                    if (c > 1) {
                        ASSERT_EQ(item.first_chunk, node_first_chunk(node, c))
                            << "c " << c << " range " << first << ".." << last << " node " << node;
                    }
                }
            }
        }
    }
    // A large odd tree, whole.
    const uint64_t c = 100003;
    // Yields 200005 items, 100003 chunks and 100002 inner nodes, so it is stepped directly:
    // walk_all would stop at 10000.
    StreamWalk walk(0, c, c, kAllLabels);
    for (StreamItem item = walk.next_item(); item.kind != StreamItem::Kind::End;
         item = walk.next_item()) {
        if (item.kind == StreamItem::Kind::Node) {
            ASSERT_EQ(item.height, node_height(item.node_number, c)) << item.node_number;
        }
    }
}

}  // namespace
}  // namespace tambrel::bab
