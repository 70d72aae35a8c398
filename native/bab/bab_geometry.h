#pragma once

#include <cstdint>

// The shape of a Bab tree over a string cut into 1024-byte chunks, its pre-order node numbers,
// and the byte positions of nodes and chunks in the full verifiable stream.
//
// A tree over n >= 2 chunks has an inner root whose left subtree holds the largest power of two
// of chunks strictly below n and whose right subtree holds the rest; one chunk is a single leaf.
// Nodes are numbered in pre-order: the root is 0, the left child of v is v + 1, its right child
// v + 2·(chunks of the left subtree). An inner node's content in a stream is its label pair (the
// left child's 32-byte label, then the right child's), a leaf's the chunk's bytes.
//
// Every function is pure and allocation-free. Functions documented to stop throw BabPanic with
// the text given; they are programming errors of the caller.

namespace tambrel::bab {

inline constexpr uint64_t kChunkSize = 1024;
inline constexpr uint64_t kLabelSize = 32;
inline constexpr uint64_t kPairSize = 64;

// ceil(length / 1024), and 1 for the empty string.
[[nodiscard]] constexpr uint64_t chunk_count_for_length(uint64_t length) {
    return length == 0 ? 1 : length / kChunkSize + (length % kChunkSize != 0);
}

// Bytes of chunk i of a string of `length` bytes in `chunk_count` chunks.
[[nodiscard]] constexpr uint64_t chunk_length(uint64_t chunk_index, uint64_t chunk_count,
                                              uint64_t length) {
    return chunk_index + 1 < chunk_count ? kChunkSize : length - kChunkSize * (chunk_count - 1);
}

// log2 of the smallest power of two >= n (n < 2: 0) plus 1. Stops with "argument of integer
// logarithm must be positive" when n > 2^63.
[[nodiscard]] uint8_t level_count(uint64_t n);

// Edges from the root down to node a. No range test.
[[nodiscard]] uint8_t node_depth(uint64_t a, uint64_t n);

// Edges on the leftmost path from node a down to a leaf (a leaf: 0). Requires: n >= 1.
[[nodiscard]] uint8_t node_height(uint64_t a, uint64_t n);

// Node number of chunk i's leaf. Stops with "assertion failed: chunk_index < chunk_count" when
// i >= n.
[[nodiscard]] uint64_t node_of_chunk(uint64_t chunk_index, uint64_t chunk_count);

// The first chunk of node a's subtree. Stops with "node_number greater than possible for the
// given chunk_count" when a > 2n - 2 (with n = 0 only node 0 is accepted).
[[nodiscard]] uint64_t node_first_chunk(uint64_t node_number, uint64_t chunk_count);

// For a leaf b at or after a in pre-order: the depth of a when b lies in a's subtree, else one
// more than the depth of the deepest node whose subtree holds both.
[[nodiscard]] uint8_t descent_steps(uint64_t a, uint64_t b, uint64_t n);

// Bytes of the full stream of a complete subtree of d chunks (d a power of two) from chunk s on.
[[nodiscard]] uint64_t stream_length_from(uint64_t d, uint64_t s);

// Byte offset of node a's content in the full stream from chunk s, for a node whose subtree
// holds a chunk with index s or more.
[[nodiscard]] uint64_t node_offset(uint64_t a, uint64_t n, uint64_t start_offset);

// Byte offset of chunk i's bytes in the full stream from chunk s. Requires: s <= i < n, n >= 1.
[[nodiscard]] uint64_t chunk_offset(uint64_t chunk_index, uint64_t n, uint64_t start_offset);

// The number of string bytes below node n of a string of `length` bytes (the counter of its
// inner label).
[[nodiscard]] uint64_t subtree_byte_length(uint64_t node_number, uint64_t length);

// The number of nodes from the root down to the node where chunks a and b = a + 1 part, the
// root counted as 1: the nodes a receiver that verified chunks up to a already holds on the path
// to b. Requires: b < chunk_count.
[[nodiscard]] uint8_t frontier_skip_depth(uint64_t chunk_count, uint64_t a, uint64_t b);

}  // namespace tambrel::bab
