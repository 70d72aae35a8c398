#include "bab/bab_labels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "william3/multi_lane.h"
#include "william3/william3.h"

namespace tambrel::bab {

namespace {

using william3::KeyWords;

KeyWords key_words(const Label* key) {
    return key ? william3::william3_key_words(key->data()) : william3::william3_default_key_words;
}

void chunk_labels(const ChunkToLabel* chunks, size_t count, const Label* key, Label* out) {
    constexpr size_t kBatch = 16;
    const KeyWords words = key_words(key);
    const uint8_t flags = key ? william3::kKeyedHash : 0;
    william3::ChunkInput inputs[kBatch];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kBatch, count - done);
        for (size_t i = 0; i < n; ++i) {
            inputs[i] = {chunks[done + i].bytes, chunks[done + i].length, 0, flags,
                         william3::kChunkStart,  william3::kChunkEnd};
        }
        william3::detail::hash_chunk_lanes(william3::william3_simd_level(), inputs, n, words.data(),
                                           out[done].data());
        done += n;
    }
}

// A parent is compressed like a chunk of one 64-byte block carrying the parent flag (with the
// keyed flag in a keyed tree, and the root flag), with the byte count as its counter.
void inner_labels(const PairToLabel* pairs, size_t count, const Label* key, Label* out) {
    constexpr size_t kBatch = 16;
    const KeyWords words = key_words(key);
    const uint8_t base = key ? william3::kKeyedHash : 0;
    william3::ChunkInput inputs[kBatch];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kBatch, count - done);
        for (size_t i = 0; i < n; ++i) {
            const PairToLabel& p = pairs[done + i];
            const uint8_t flags =
                static_cast<uint8_t>(base | william3::kParent | (p.root ? william3::kRoot : 0));
            inputs[i] = {p.pair, 64, p.byte_count, flags, 0, 0};
        }
        william3::detail::hash_chunk_lanes(william3::william3_simd_level(), inputs, n, words.data(),
                                           out[done].data());
        done += n;
    }
}

}  // namespace

void bab_chunk_label(const uint8_t* bytes, size_t length, bool root, const Label* key, Label& out) {
    const uint8_t end = root ? william3::kChunkEnd | william3::kRoot : william3::kChunkEnd;
    out = william3::william3_hash_chunk(bytes, length, key_words(key), 0,
                                        key ? william3::kKeyedHash : 0, william3::kChunkStart, end);
}

void bab_inner_label(const Label& left, const Label& right, uint64_t byte_count, bool root,
                     const Label* key, Label& out) {
    uint8_t block[64];
    std::memcpy(block, left.data(), 32);
    std::memcpy(block + 32, right.data(), 32);
    // william3_compress of the key words over the block, through the lane code so that a
    // processor with SSE4.1 compresses it with vector instructions; the value is the same.
    const PairToLabel pair{block, byte_count, root};
    inner_labels(&pair, 1, key, &out);
    std::memset(block, 0, sizeof block);
}

HashScheme william3_scheme() {
    HashScheme scheme;
    scheme.chunk_label = bab_chunk_label;
    scheme.inner_label = bab_inner_label;
    scheme.chunk_labels = chunk_labels;
    scheme.inner_labels = inner_labels;
    return scheme;
}

}  // namespace tambrel::bab
