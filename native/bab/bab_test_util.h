#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "bab/bab_geometry.h"
#include "bab/bab_labels.h"
#include "bab/slice_stream_encoder.h"
#include "bab/stream_walk.h"
#include "base/bytes.h"
#include "william3/william3.h"

// Test oracles for Bab streams, built on WILLIAM3's own tree hash rather than on the Bab code:
// the label of a subtree is the WILLIAM3 chaining value of the bytes below it (chunk counters
// are always 0 and a parent's counter is its byte count, so a subtree hashes like a string of
// its own), and the label of the root is the digest.
namespace tambrel::bab::testing {

// Byte i is i mod 251: no period that lines up with chunks.
inline base::Bytes pattern(size_t n, uint8_t salt = 0) {
    base::Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i + salt) % 251);
    return bytes;
}

inline base::Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    base::Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

inline Label digest_of(base::ByteView payload) { return william3::william3_digest(payload); }

// The chunks below a node: (first chunk, chunk count).
inline std::pair<uint64_t, uint64_t> subtree_chunks(uint64_t node, uint64_t n) {
    uint64_t first = 0;
    uint64_t d = n;
    while (node != 0) {
        const uint64_t p = d < 2 ? 1 : uint64_t{1} << (64 - __builtin_clzll(d - 1));
        const uint64_t f = d < 2 ? 0 : p - 1;
        const uint64_t h = (f + 1) / 2;
        if (node <= f) {
            node -= 1;
            d = h;
        } else {
            node -= f + 1;
            first += h;
            d -= h;
        }
    }
    return {first, d};
}

// The label of chunks first .. first + count - 1 as a subtree (never the root).
inline Label range_label(base::ByteView payload, uint64_t first, uint64_t count) {
    const uint64_t begin = first * kChunkSize;
    const uint64_t end = std::min<uint64_t>((first + count) * kChunkSize, payload.size());
    return william3::william3_hash(william3::SimdLevel::Portable, payload.data() + begin,
                                   end - begin, william3::william3_default_key_words, 0, false);
}

inline Label node_label(base::ByteView payload, uint64_t node) {
    const uint64_t n = chunk_count_for_length(payload.size());
    if (node == 0) return digest_of(payload);
    auto [first, count] = subtree_chunks(node, n);
    return range_label(payload, first, count);
}

inline void append_label(base::Bytes& out, const Label& label) {
    out.insert(out.end(), label.begin(), label.end());
}

// The stream of chunks first .. first + count - 1, built from the walk and the oracle labels.
inline base::Bytes expected_stream(base::ByteView payload, uint64_t first, uint64_t count,
                                   StreamParameters params) {
    const uint64_t n = chunk_count_for_length(payload.size());
    base::Bytes out;
    StreamWalk walk(first, count, n, params);
    while (true) {
        const StreamItem item = walk.next_item();
        if (item.kind == StreamItem::Kind::End) return out;
        if (item.kind == StreamItem::Kind::Chunk) {
            const uint64_t begin = item.chunk_index * kChunkSize;
            const uint64_t len = chunk_length(item.chunk_index, n, payload.size());
            out.insert(out.end(), payload.begin() + static_cast<ptrdiff_t>(begin),
                       payload.begin() + static_cast<ptrdiff_t>(begin + len));
            continue;
        }
        if (item.skip_node) continue;
        auto [nodeFirst, nodeCount] = subtree_chunks(item.node_number, n);
        const uint64_t leftCount = uint64_t{1} << (63 - __builtin_clzll(nodeCount - 1));
        if (!item.skip_left) append_label(out, range_label(payload, nodeFirst, leftCount));
        if (!item.skip_right) {
            append_label(out, range_label(payload, nodeFirst + leftCount, nodeCount - leftCount));
        }
    }
}

// The stream through a store filled from `payload` and stream_out_range: the reference the
// direct encoder is checked against byte for byte.
inline base::Bytes encode_bab_slice_stream_via_store(base::ByteView payload, uint64_t start,
                                                     uint64_t count,
                                                     const StreamParameters& params) {
    MemoryBackend backend;
    const SingleSliceStore store = fill_from_trusted_string(backend, william3_scheme(), payload);
    base::Bytes out;
    const auto status = stream_out_range(store, start, count, params, out);
    EXPECT_TRUE(status.ok()) << (status.ok() ? std::string() : status.error().to_text());
    return out;
}

}  // namespace tambrel::bab::testing
