#include "william3/william3.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "william3/multi_lane.h"

// The rounds only run fast when every helper is inlined into one loop body; at -O2 the
// compiler's size heuristics would otherwise keep the larger helpers out of line.
#define TAMBREL_W3_INLINE inline __attribute__((always_inline))

namespace tambrel::william3 {

namespace {

TAMBREL_W3_INLINE uint32_t load_le32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    } else {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
               (uint32_t{p[3]} << 24);
    }
}

TAMBREL_W3_INLINE void store_le32(uint8_t* p, uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &w, 4);
    } else {
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        p[2] = static_cast<uint8_t>(w >> 16);
        p[3] = static_cast<uint8_t>(w >> 24);
    }
}

TAMBREL_W3_INLINE void mix(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t x,
                           uint32_t y) {
    a = a + b + x;
    d = std::rotr(d ^ a, 16);
    c = c + d;
    b = std::rotr(b ^ c, 12);
    a = a + b + y;
    d = std::rotr(d ^ a, 8);
    c = c + d;
    b = std::rotr(b ^ c, 7);
}

template <int R>
TAMBREL_W3_INLINE void round(uint32_t v[16], const uint32_t m[16]) {
    constexpr const uint8_t* s = kMessageSchedule[R];
    mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// The compression proper, over a block already read as words.
TAMBREL_W3_INLINE void compress_words(uint32_t cv[8], const uint32_t m[16], uint32_t blockLen,
                                      uint64_t counter, uint32_t flags) {
    uint32_t v[16] = {
        cv[0],
        cv[1],
        cv[2],
        cv[3],
        cv[4],
        cv[5],
        cv[6],
        cv[7],
        kStartingConstant[0],
        kStartingConstant[1],
        kStartingConstant[2],
        kStartingConstant[3],
        static_cast<uint32_t>(counter),
        static_cast<uint32_t>(counter >> 32),
        blockLen,
        flags,
    };
    round<0>(v, m);
    round<1>(v, m);
    round<2>(v, m);
    round<3>(v, m);
    round<4>(v, m);
    round<5>(v, m);
    round<6>(v, m);
    for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

TAMBREL_W3_INLINE void compress_block(uint32_t cv[8], const uint8_t block[64], uint32_t blockLen,
                                      uint64_t counter, uint32_t flags) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
    compress_words(cv, m, blockLen, counter, flags);
}

TAMBREL_W3_INLINE void store_cv(const uint32_t cv[8], uint8_t out[32]) {
    for (int i = 0; i < 8; ++i) store_le32(out + 4 * i, cv[i]);
}

// Whole blocks are read straight from the caller's bytes; only a final short block (or the one
// empty block of an empty chunk) is copied into a zero-filled buffer.
void chunk_cv(const uint8_t* bytes, size_t length, const uint32_t key[8], uint64_t counter,
              uint8_t flags, uint8_t startFlags, uint8_t endFlags, uint32_t cv[8]) {
    assert(length <= kChunkLen);
    std::memcpy(cv, key, 32);
    const size_t blocks = length == 0 ? 1 : (length + kBlockLen - 1) / kBlockLen;
    for (size_t b = 0; b < blocks; ++b) {
        uint32_t blockFlags = flags;
        if (b == 0) blockFlags |= startFlags;
        if (b + 1 == blocks) blockFlags |= endFlags;
        const size_t offset = b * kBlockLen;
        const size_t len = length - offset < kBlockLen ? length - offset : kBlockLen;
        if (len == kBlockLen) {
            compress_block(cv, bytes + offset, kBlockLen, counter, blockFlags);
        } else {
            uint8_t last[kBlockLen] = {};
            if (len > 0) std::memcpy(last, bytes + offset, len);
            compress_block(cv, last, static_cast<uint32_t>(len), counter, blockFlags);
        }
    }
}

// `flags` are the tree's base flags (the keyed flag in a keyed tree), which parents carry as
// chunks do.
TAMBREL_W3_INLINE void parent_cv(const uint8_t left[32], const uint8_t right[32],
                                 const uint32_t key[8], uint64_t byteCount, uint8_t flags,
                                 bool root, uint32_t cv[8]) {
    uint8_t block[kBlockLen];
    std::memcpy(block, left, 32);
    std::memcpy(block + 32, right, 32);
    std::memcpy(cv, key, 32);
    compress_block(cv, block, kBlockLen, byteCount,
                   static_cast<uint8_t>(flags | kParent | (root ? kRoot : 0)));
}

// Bytes of the left subtree of a string of n > 1024 bytes: the largest power of two strictly
// below n, which is a whole number of chunks.
TAMBREL_W3_INLINE uint64_t left_length(uint64_t n) { return std::bit_floor(n - 1); }

TAMBREL_W3_INLINE size_t chunk_count(uint64_t n) {
    return n == 0 ? 1 : static_cast<size_t>((n + kChunkLen - 1) / kChunkLen);
}

// Portable tree: a chunk, or a parent over the two halves.
void tree_cv(const uint8_t* bytes, uint64_t n, const uint32_t key[8], uint8_t flags, bool root,
             uint8_t out[32]) {
    uint32_t cv[8];
    if (n <= kChunkLen) {
        chunk_cv(bytes, n, key, 0, flags, kChunkStart, kChunkEnd | (root ? kRoot : 0), cv);
    } else {
        const uint64_t s = left_length(n);
        uint8_t children[64];
        tree_cv(bytes, s, key, flags, false, children);
        tree_cv(bytes + s, n - s, key, flags, false, children + 32);
        parent_cv(children, children + 32, key, n, flags, root, cv);
    }
    store_cv(cv, out);
}

// Multi-lane tree for strings of more than `lanes` chunks. A subtree comes back as a short run
// of consecutive node chaining values (at most `lanes`, at least 2) with the bytes each covers;
// a layer of parents is then compressed `lanes` at a time, each parent's counter being the sum
// of its children's byte counts. Pairing neighbours level by level builds the same tree as the
// recursive split, because the left part of every split holds a power-of-two number of chunks.
// This keeps the parents on the vector units too, which the chunk-only scheme leaves on one
// lane (about a quarter of the time at Avx2).
class WideTree {
public:
    WideTree(SimdLevel level, const uint32_t key[8], uint8_t flags)
        : m_level(level), m_lanes(lane_count(level)), m_key(key), m_flags(flags) {}

    static constexpr size_t kMaxLanes = 8;

    // Writes the node chaining values of [bytes, bytes + n) to out (32 bytes each) and their
    // byte counts to outLens; returns how many.
    size_t subtree(const uint8_t* bytes, uint64_t n, uint8_t* out, uint64_t* outLens) const {
        const size_t chunks = chunk_count(n);
        if (chunks <= m_lanes) {
            ChunkInput inputs[kMaxLanes];
            for (size_t i = 0; i < chunks; ++i) {
                const uint64_t offset = uint64_t{i} * kChunkLen;
                const uint64_t len = n - offset < kChunkLen ? n - offset : kChunkLen;
                inputs[i] = {bytes + offset, static_cast<size_t>(len), 0, m_flags, kChunkStart,
                             kChunkEnd};
                outLens[i] = len;
            }
            detail::hash_chunk_lanes(m_level, inputs, chunks, m_key, out);
            return chunks;
        }
        const uint64_t s = left_length(n);
        uint8_t cvs[2 * kMaxLanes * 32];
        uint64_t lens[2 * kMaxLanes];
        const size_t leftCount = subtree(bytes, s, cvs, lens);
        const size_t rightCount = subtree(bytes + s, n - s, cvs + 32 * leftCount, lens + leftCount);
        return parents(cvs, lens, leftCount + rightCount, out, outLens);
    }

    // One layer of parents over count nodes; an odd last node moves up unchanged. `out` may be
    // `cvs` itself: output i is written only after inputs 2i and 2i + 1 have been read.
    size_t parents(const uint8_t* cvs, const uint64_t* lens, size_t count, uint8_t* out,
                   uint64_t* outLens) const {
        const size_t pairs = count / 2;
        ChunkInput inputs[kMaxLanes];
        uint8_t results[kMaxLanes * 32];
        uint64_t resultLens[kMaxLanes];
        for (size_t done = 0; done < pairs;) {
            const size_t group = pairs - done < m_lanes ? pairs - done : m_lanes;
            for (size_t i = 0; i < group; ++i) {
                const size_t p = done + i;
                resultLens[i] = lens[2 * p] + lens[2 * p + 1];
                inputs[i] = {cvs + 64 * p,
                             kBlockLen,
                             resultLens[i],
                             static_cast<uint8_t>(m_flags | kParent),
                             0,
                             0};
            }
            detail::hash_chunk_lanes(m_level, inputs, group, m_key, results);
            std::memcpy(out + 32 * done, results, 32 * group);
            for (size_t i = 0; i < group; ++i) outLens[done + i] = resultLens[i];
            done += group;
        }
        if (count % 2 == 1) {
            std::memmove(out + 32 * pairs, cvs + 32 * (count - 1), 32);
            outLens[pairs] = lens[count - 1];
        }
        return pairs + count % 2;
    }

private:
    SimdLevel m_level;
    size_t m_lanes;
    const uint32_t* m_key;
    uint8_t m_flags;
};

SimdLevel clamp_to_processor(SimdLevel level) {
    static const SimdLevel kProcessor = william3_detect_simd_level();
    return static_cast<uint8_t>(level) > static_cast<uint8_t>(kProcessor) ? kProcessor : level;
}

}  // namespace

KeyWords william3_key_words(const uint8_t key[32]) { return william3_cv_words(key); }

William3Digest william3_cv_bytes(const ChainingValue& cv) {
    William3Digest out;
    store_cv(cv.data(), out.data());
    return out;
}

ChainingValue william3_cv_words(const uint8_t bytes[32]) {
    ChainingValue cv;
    for (int i = 0; i < 8; ++i) cv[i] = load_le32(bytes + 4 * i);
    return cv;
}

void william3_compress(ChainingValue& cv, const uint8_t block[64], uint8_t block_len,
                       uint64_t counter, uint8_t flags) {
    compress_block(cv.data(), block, block_len, counter, flags);
}

William3Digest william3_hash_chunk(const uint8_t* bytes, size_t length, const KeyWords& key_words,
                                   uint64_t counter, uint8_t flags, uint8_t start_flags,
                                   uint8_t end_flags) {
    uint32_t cv[8];
    chunk_cv(bytes, length, key_words.data(), counter, flags, start_flags, end_flags, cv);
    William3Digest out;
    store_cv(cv, out.data());
    return out;
}

William3Digest william3_merge_cvs(const William3Digest* cvs, size_t count, uint64_t byte_count,
                                  const KeyWords& key_words, uint8_t flags, bool root) {
    assert(count >= 1 && count == chunkCount(byte_count));
    if (count == 1) return cvs[0];
    const uint64_t s = left_length(byte_count);
    const size_t leftCount = static_cast<size_t>(s / kChunkLen);
    const William3Digest left = william3_merge_cvs(cvs, leftCount, s, key_words, flags, false);
    const William3Digest right = william3_merge_cvs(cvs + leftCount, count - leftCount,
                                                    byte_count - s, key_words, flags, false);
    uint32_t cv[8];
    parent_cv(left.data(), right.data(), key_words.data(), byte_count, flags, root, cv);
    William3Digest out;
    store_cv(cv, out.data());
    return out;
}

William3Digest william3_hash(SimdLevel level, const uint8_t* bytes, size_t length,
                             const KeyWords& key_words, uint8_t flags, bool root) {
    level = clamp_to_processor(level);
    const uint32_t* key = key_words.data();
    William3Digest out;
    const size_t lanes = lane_count(level);
    if (level == SimdLevel::Portable) {
        tree_cv(bytes, length, key, flags, root, out.data());
        return out;
    }
    if (length <= kChunkLen) {
        const ChunkInput chunk{bytes,       length,
                               0,           flags,
                               kChunkStart, static_cast<uint8_t>(kChunkEnd | (root ? kRoot : 0))};
        detail::hash_chunk_sse41(chunk, key, out.data());
        return out;
    }
    const size_t chunks = chunk_count(length);
    if (chunks <= lanes) {
        // Every chunk in one multi-lane call, then the few parents above them.
        ChunkInput inputs[WideTree::kMaxLanes];
        William3Digest cvs[WideTree::kMaxLanes];
        for (size_t i = 0; i < chunks; ++i) {
            const size_t offset = i * kChunkLen;
            const size_t len = length - offset < kChunkLen ? length - offset : kChunkLen;
            inputs[i] = {bytes + offset, len, 0, flags, kChunkStart, kChunkEnd};
        }
        detail::hash_chunk_lanes(level, inputs, chunks, key, cvs[0].data());
        return william3_merge_cvs(cvs, chunks, length, key_words, flags, root);
    }
    const WideTree tree(level, key, flags);
    uint8_t cvs[WideTree::kMaxLanes * 32];
    uint64_t lens[WideTree::kMaxLanes];
    size_t count = tree.subtree(bytes, length, cvs, lens);
    while (count > 2) count = tree.parents(cvs, lens, count, cvs, lens);
    uint32_t cv[8];
    parent_cv(cvs, cvs + 32, key, length, flags, root, cv);
    store_cv(cv, out.data());
    return out;
}

William3Digest william3_digest(const uint8_t* bytes, size_t length) {
    return william3_hash(william3_simd_level(), bytes, length, william3_default_key_words, 0, true);
}

namespace detail {

void hash_chunk_lanes(SimdLevel level, const ChunkInput* inputs, size_t n,
                      const uint32_t key_words[8], uint8_t* out) {
    assert(n >= 1);
    const size_t lanes = lane_count(level);
    for (size_t done = 0; done < n;) {
        const size_t group = n - done < lanes ? n - done : lanes;
        if (group == 1 && level != SimdLevel::Portable) {
            hash_chunk_sse41(inputs[done], key_words, out + 32 * done);
            ++done;
            continue;
        }
        switch (level) {
            case SimdLevel::Avx2:
                // Half a vector of work or less goes faster through the 4-lane kernel.
                if (group <= lane_count(SimdLevel::Sse41)) {
                    william3_compress_sse41(inputs + done, group, key_words, out + 32 * done);
                } else {
                    william3_compress_avx2(inputs + done, group, key_words, out + 32 * done);
                }
                break;
            case SimdLevel::Sse41:
                william3_compress_sse41(inputs + done, group, key_words, out + 32 * done);
                break;
            case SimdLevel::Portable: {
                const ChunkInput& in = inputs[done];
                uint32_t cv[8];
                chunk_cv(in.bytes, in.length, key_words, in.counter, in.flags, in.start_flags,
                         in.end_flags, cv);
                store_cv(cv, out + 32 * done);
                break;
            }
        }
        done += group;
    }
}

}  // namespace detail

}  // namespace tambrel::william3
