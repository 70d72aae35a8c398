#pragma once

#include <cstdint>
#include <optional>

// The stream-order walk: the one order in which every producer and every reader of a Bab
// verifiable stream visits the nodes and chunks of a chunk range, and which labels it sends.
// For a range of chunks s to e it yields the inner nodes on the path from the root to chunk s
// (root first), then every node from chunk s's leaf to chunk e's leaf in pre-order, then End.

namespace tambrel::bab {

// The five bytes that decide which labels a stream carries, in their wire order.
struct StreamParameters {
    // At least 1. The left label of a node whose height modulo level_modulus differs from
    // level_remainder is left out when the reader can compute it.
    uint8_t level_modulus = 1;
    // Labels of nodes of height at most omit_height are left out when the reader can compute
    // them: 0 keeps every label, 64 only those the reader cannot compute.
    uint8_t omit_height = 0;
    uint8_t level_remainder = 0;
    // The first left_skip nodes of the path from the root to the range's first chunk, and the
    // first right_skip of the path to its last chunk, send nothing: the reader holds them.
    uint8_t left_skip = 0;
    uint8_t right_skip = 0;

    friend bool operator==(const StreamParameters&, const StreamParameters&) = default;
};

// Every label of every yielded node (filling a store; a whole string's full stream).
inline constexpr StreamParameters kAllLabels{1, 0, 0, 0, 0};
// Only the labels of subtrees beside the range (the drop export).
inline constexpr StreamParameters kBoundaryLabelsOnly{1, 64, 0, 0, 0};

struct StreamItem {
    enum class Kind { Chunk, Node, End };

    Kind kind = Kind::End;
    uint64_t chunk_index = 0;     // Chunk only
    uint64_t node_number = 0;     // Chunk and Node
    uint64_t first_chunk = 0;     // Chunk and Node: the first chunk below the node
    uint8_t height = 0;           // Node only
    bool skip_node = false;       // send nothing for this node
    bool skip_left = false;       // leave out the left child's label
    bool skip_right = false;      // leave out the right child's label
    bool left_in_range = false;   // the left child's subtree holds a chunk of the range
    bool right_in_range = false;  // the right child's subtree holds a chunk of the range

    // Bytes a producer sends for a Node item.
    [[nodiscard]] uint64_t label_bytes() const {
        return skip_node ? 0 : (skip_left ? 0 : 32) + (skip_right ? 0 : 32);
    }
};

// A position on the way down to one chunk: the target chunk relative to the subtree, the
// subtree's chunk count, and its root's node number.
struct DescentCursor {
    uint64_t target = 0;
    uint64_t chunks = 0;
    uint64_t node = 0;

    // One step down; true when it went left. Stops (BabPanic) below a leaf.
    bool advance();
};

// The walk over chunks first .. first + count - 1 of a string of chunk_count chunks. Plain data
// owned by one operation; copying it gives an independent walk at the same place.
class StreamWalk {
public:
    // Requires: count >= 1 and first + count <= chunk_count.
    StreamWalk(uint64_t first, uint64_t count, uint64_t chunk_count, StreamParameters params);

    // The next item; End forever after the last one. Stops with the standard equality
    // assertion ("assertion `left == right` failed" with the remaining count and 0) when
    // left_skip is larger than the depth of the first chunk.
    StreamItem next_item();

    // The node number of the item next_item() will yield, or nullopt once the walk is done.
    [[nodiscard]] std::optional<uint64_t> next_node() const {
        if (m_phase == 2) return std::nullopt;
        return m_current;
    }

private:
    StreamItem phase_zero();
    StreamItem phase_one();
    // The height of m_current: known when the walk stepped into a left child (one less than its
    // parent's, since left subtrees are complete), computed otherwise.
    uint8_t current_height();

    int m_phase = 0;
    uint64_t m_current = 0;
    DescentCursor m_a;
    DescentCursor m_b;
    uint64_t m_nextPathNode = 0;
    uint64_t m_chunksYielded = 0;
    int m_knownHeight = -1;
    uint64_t m_currentFirstChunk = 0;  // phase 1: the first chunk below m_current
    uint64_t m_first;
    uint64_t m_count;
    uint64_t m_chunkCount;
    StreamParameters m_params;
};

}  // namespace tambrel::bab
