#pragma once

// The lane driver shared by the multi-lane kernels: it lays out up to kLanes chunks of any
// lengths and flags, walks their blocks and leaves each lane's chaining value. The kernel
// supplies the vector type and the few vector operations, the message load, the compression
// and the store.
//
// Include this only from a kernel's own .cpp, after the intrinsics of its instruction set. All
// of it sits in an anonymous namespace on purpose: each kernel file is built with its own -m
// flags, and a shared inline function or template instantiated in both would be merged by the
// linker into one copy, so that AVX2 code could run on a processor with SSE4.1 only. Internal
// linkage gives every kernel file a copy of its own, built for its own instruction set.
//
// A kernel K provides:
//   using Vec = <vector type>;  static constexpr size_t kLanes;
//   static Vec set1(uint32_t);  static Vec load(const void* aligned);
//   static Vec or_v(Vec, Vec);  static Vec and_v(Vec, Vec);
//   static Vec cmp_eq(Vec, Vec);  static Vec cmp_gt(Vec, Vec);  (signed 32-bit lanes)
//   static Vec blend(Vec a, Vec b, Vec mask);  (b where mask, else a)
//   static bool any_set(Vec);
//   static void load_message(const uint8_t* const blocks[kLanes], Vec m[16]);
//   static void compress_rounds(Vec v[16], const Vec m[16]);
//   static void store_lanes(Vec v[8], size_t n, uint8_t* out);

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "william3/multi_lane.h"
#include "william3/william3_constants.h"

namespace tambrel::william3 {
namespace {

template <typename K>
struct LaneDriver {
    using Vec = typename K::Vec;
    static constexpr size_t kLanes = K::kLanes;
    static constexpr size_t kAlign = sizeof(Vec);

    alignas(kAlign) static constexpr uint8_t kZeroBlock[kBlockLen] = {};

    // Output i is exactly william3_hash_chunk of inputs[i]. Requires: 1 <= n <= kLanes.
    static void compress(const ChunkInput* inputs, size_t n, const uint32_t key_words[8],
                         uint8_t* out) {
        // Lanes past n repeat the last input; their results are dropped.
        const auto lane = [&](size_t i) -> const ChunkInput& { return inputs[i < n ? i : n - 1]; };

        alignas(kAlign) uint32_t counterLo[kLanes];
        alignas(kAlign) uint32_t counterHi[kLanes];
        for (size_t i = 0; i < kLanes; ++i) {
            counterLo[i] = static_cast<uint32_t>(lane(i).counter);
            counterHi[i] = static_cast<uint32_t>(lane(i).counter >> 32);
        }
        // v[0..7] carries the chaining values from block to block; of v[8..15] only the block
        // length and flags change between blocks.
        alignas(kAlign) Vec v[16];
        for (int j = 0; j < 8; ++j) v[j] = K::set1(key_words[j]);
        for (int j = 0; j < 4; ++j) v[8 + j] = K::set1(kStartingConstant[j]);
        v[12] = K::load(counterLo);
        v[13] = K::load(counterHi);
        alignas(kAlign) Vec m[16];

        // The common calls (runs of whole chunks, layers of parents) have lanes of one shape:
        // the same whole number of blocks and the same flags. They need no per-lane bookkeeping.
        bool sameShape = inputs[0].length > 0 && inputs[0].length % kBlockLen == 0;
        for (size_t i = 1; i < n && sameShape; ++i) {
            sameShape = inputs[i].length == inputs[0].length &&
                        inputs[i].flags == inputs[0].flags &&
                        inputs[i].start_flags == inputs[0].start_flags &&
                        inputs[i].end_flags == inputs[0].end_flags;
        }
        if (sameShape) {
            v[14] = K::set1(static_cast<uint32_t>(kBlockLen));
            const size_t last = inputs[0].length / kBlockLen - 1;
            for (size_t b = 0; b <= last; ++b) {
                const uint8_t* blocks[kLanes];
                for (size_t i = 0; i < kLanes; ++i) {
                    blocks[i] = lane(i).bytes + b * kBlockLen;
                    prefetch(blocks[i]);
                }
                K::load_message(blocks, m);
                uint32_t blockFlags = inputs[0].flags;
                if (b == 0) blockFlags |= inputs[0].start_flags;
                if (b == last) blockFlags |= inputs[0].end_flags;
                v[15] = K::set1(blockFlags);
                K::compress_rounds(v, m);
            }
            K::store_lanes(v, n, out);
            return;
        }

        // Per lane: where its blocks start, its last block index and length, and a zero-filled
        // copy of a short last block.
        alignas(kAlign) uint8_t tails[kLanes][kBlockLen];
        const uint8_t* starts[kLanes];
        const uint8_t* lastBlocks[kLanes];
        alignas(kAlign) int32_t lastIndex[kLanes];
        alignas(kAlign) int32_t lastLen[kLanes];
        alignas(kAlign) uint32_t flags[kLanes];
        alignas(kAlign) uint32_t startFlags[kLanes];
        alignas(kAlign) uint32_t endFlags[kLanes];
        int32_t maxLast = 0;
        int32_t minLast = 15;
        for (size_t i = 0; i < kLanes; ++i) {
            const ChunkInput& in = lane(i);
            const size_t blocks = in.length == 0 ? 1 : (in.length + kBlockLen - 1) / kBlockLen;
            const size_t last = blocks - 1;
            const size_t tail = in.length - last * kBlockLen;
            starts[i] = in.bytes;
            if (tail == kBlockLen) {
                lastBlocks[i] = in.bytes + last * kBlockLen;
            } else {
                std::memset(tails[i], 0, kBlockLen);
                if (tail > 0) std::memcpy(tails[i], in.bytes + last * kBlockLen, tail);
                lastBlocks[i] = tails[i];
            }
            lastIndex[i] = static_cast<int32_t>(last);
            lastLen[i] = static_cast<int32_t>(tail);
            flags[i] = in.flags;
            startFlags[i] = in.start_flags;
            endFlags[i] = in.end_flags;
            if (lastIndex[i] > maxLast) maxLast = lastIndex[i];
            if (lastIndex[i] < minLast) minLast = lastIndex[i];
        }

        const Vec lastIndexV = K::load(lastIndex);
        const Vec lastLenV = K::load(lastLen);
        const Vec flagsV = K::load(flags);
        const Vec startFlagsV = K::load(startFlags);
        const Vec endFlagsV = K::load(endFlags);
        const Vec fullLenV = K::set1(static_cast<uint32_t>(kBlockLen));

        // Blocks before every lane's last one: all lanes active, whole blocks straight from the
        // callers' bytes, flags alone (plus the start flags on block 0).
        int32_t b = 0;
        for (; b < minLast; ++b) {
            const uint8_t* blocks[kLanes];
            for (size_t i = 0; i < kLanes; ++i) {
                blocks[i] = starts[i] + size_t(b) * kBlockLen;
                prefetch(blocks[i]);
            }
            K::load_message(blocks, m);
            v[14] = fullLenV;
            v[15] = b == 0 ? K::or_v(flagsV, startFlagsV) : flagsV;
            K::compress_rounds(v, m);
        }
        // The rest: each lane's last block comes from its own place (or its zero-filled tail),
        // and lanes past their last block keep their chaining value.
        for (; b <= maxLast; ++b) {
            const uint8_t* blocks[kLanes];
            for (size_t i = 0; i < kLanes; ++i) {
                blocks[i] = b < lastIndex[i]    ? starts[i] + size_t(b) * kBlockLen
                            : b == lastIndex[i] ? lastBlocks[i]
                                                : kZeroBlock;
            }
            K::load_message(blocks, m);

            const Vec bV = K::set1(static_cast<uint32_t>(b));
            const Vec isLast = K::cmp_eq(bV, lastIndexV);
            const Vec inactive = K::cmp_gt(bV, lastIndexV);
            Vec blockFlags = K::or_v(flagsV, K::and_v(isLast, endFlagsV));
            if (b == 0) blockFlags = K::or_v(blockFlags, startFlagsV);

            const bool someInactive = K::any_set(inactive);
            Vec previous[8];
            if (someInactive) {
                for (int j = 0; j < 8; ++j) previous[j] = v[j];
            }
            v[14] = K::blend(fullLenV, lastLenV, isLast);
            v[15] = blockFlags;
            K::compress_rounds(v, m);
            if (someInactive) {
                for (int j = 0; j < 8; ++j) v[j] = K::blend(v[j], previous[j], inactive);
            }
        }

        K::store_lanes(v, n, out);
    }

    // Each lane streams its own chunk; ask for the bytes two blocks ahead (a prefetch never
    // faults, so the last blocks of a lane may ask past its end).
    static void prefetch(const uint8_t* block) {
        __builtin_prefetch(
            reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(block) + 2 * kBlockLen));
    }
};

}  // namespace
}  // namespace tambrel::william3
