// Four chunks at once with SSE4.1. Built with -msse4.1; called only when the processor has it.
//
// The state is held transposed: one 128-bit vector per state word, one lane per chunk. Each
// lane walks its own chunk; a lane whose chunk has fewer blocks than the longest one goes
// inactive after its last block and keeps its chaining value while the others go on.

#include <cstdint>
#include <cstring>

#include "william3/multi_lane.h"
#include "william3/william3_constants.h"

#if defined(__SSE4_1__)
#include <immintrin.h>

#include "william3/multi_lane_driver.h"
#endif

namespace tambrel::william3 {

#if defined(__SSE4_1__)

// The helpers only run fast when inlined into the loops; -O2 would keep the larger ones out of
// line.
#define TAMBREL_W3_INLINE inline __attribute__((always_inline))

namespace {

constexpr size_t kLanes = 4;

alignas(16) constexpr uint8_t kRot16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) constexpr uint8_t kRot8[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

// The seven rounds as one asm block, laid out as the AVX2 kernel's: state word j lives in
// xmm j, except word 8, which stays in memory at %[spill] and is brought into xmm8 only where a
// mix adds to it; xmm8 holds the rotation mask and the temporary of the shift-pair rotations.
// The message words are memory operands at %[m] + 16 * index (16-byte aligned, as the legacy
// encodings require).
// clang-format off
#define TAMBREL_W3_ADDM(k, a) "paddd 16*" #k "(%[m]), %%xmm" #a "\n\t"
#define TAMBREL_W3_ADD(a, b) "paddd %%xmm" #b ", %%xmm" #a "\n\t"
// c += d where c is word 8: d + the word kept in memory, into xmm8.
#define TAMBREL_W3_ADD8(a, b) "movdqa %%xmm" #b ", %%xmm8\n\t" "paddd %[spill], %%xmm8\n\t"
#define TAMBREL_W3_XOR(d, a) "pxor %%xmm" #a ", %%xmm" #d "\n\t"
#define TAMBREL_W3_SHUF(d) "pshufb %%xmm8, %%xmm" #d "\n\t"
#define TAMBREL_W3_ROT(b, right, left)      \
    "movdqa %%xmm" #b ", %%xmm8\n\t"        \
    "psrld $" #right ", %%xmm8\n\t"         \
    "pslld $" #left ", %%xmm" #b "\n\t"     \
    "por %%xmm8, %%xmm" #b "\n\t"
// One quarter of four side-by-side mixes: a += m[k]; a += b; d = rot(d ^ a) by shuffle;
// c += d; b = rot(b ^ c) by shifts. addC0..addC3 say which c is word 8.
#define TAMBREL_W3_QUARTER(a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, k0, \
                           k1, k2, k3, mask, right, left, addC0, addC1, addC2, addC3)          \
    TAMBREL_W3_ADDM(k0, a0) TAMBREL_W3_ADDM(k1, a1) TAMBREL_W3_ADDM(k2, a2)                   \
    TAMBREL_W3_ADDM(k3, a3) TAMBREL_W3_ADD(a0, b0) TAMBREL_W3_ADD(a1, b1)                     \
    TAMBREL_W3_ADD(a2, b2) TAMBREL_W3_ADD(a3, b3) TAMBREL_W3_XOR(d0, a0)                      \
    TAMBREL_W3_XOR(d1, a1) TAMBREL_W3_XOR(d2, a2) TAMBREL_W3_XOR(d3, a3)                      \
    "movdqa %[" #mask "], %%xmm8\n\t" TAMBREL_W3_SHUF(d0) TAMBREL_W3_SHUF(d1)                 \
    TAMBREL_W3_SHUF(d2) TAMBREL_W3_SHUF(d3) addC0(c0, d0) addC1(c1, d1) addC2(c2, d2)        \
    addC3(c3, d3) TAMBREL_W3_XOR(b0, c0) TAMBREL_W3_XOR(b1, c1) TAMBREL_W3_XOR(b2, c2)        \
    TAMBREL_W3_XOR(b3, c3) "movdqa %%xmm8, %[spill]\n\t" TAMBREL_W3_ROT(b0, right, left)     \
    TAMBREL_W3_ROT(b1, right, left) TAMBREL_W3_ROT(b2, right, left)                           \
    TAMBREL_W3_ROT(b3, right, left)
// One round with message order s0..s15 (a row of kMessageSchedule): the mixing function on the
// four columns, then on the four diagonals.
#define TAMBREL_W3_ROUND(s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15)  \
    TAMBREL_W3_QUARTER(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, s0, s2, s4, s6,    \
                       r16, 12, 20, TAMBREL_W3_ADD8, TAMBREL_W3_ADD, TAMBREL_W3_ADD,            \
                       TAMBREL_W3_ADD)                                                          \
    TAMBREL_W3_QUARTER(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, s1, s3, s5, s7,    \
                       r8, 7, 25, TAMBREL_W3_ADD8, TAMBREL_W3_ADD, TAMBREL_W3_ADD,              \
                       TAMBREL_W3_ADD)                                                          \
    TAMBREL_W3_QUARTER(0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14, s8, s10, s12, s14, \
                       r16, 12, 20, TAMBREL_W3_ADD, TAMBREL_W3_ADD, TAMBREL_W3_ADD8,            \
                       TAMBREL_W3_ADD)                                                          \
    TAMBREL_W3_QUARTER(0, 1, 2, 3, 5, 6, 7, 4, 10, 11, 8, 9, 15, 12, 13, 14, s9, s11, s13, s15, \
                       r8, 7, 25, TAMBREL_W3_ADD, TAMBREL_W3_ADD, TAMBREL_W3_ADD8,              \
                       TAMBREL_W3_ADD)

// v: the sixteen state vectors; 0..7 are replaced by the new chaining value (v[j] ^ v[j + 8]),
// 8..15 are left as they were. m: the sixteen transposed message vectors.
void compress_rounds(__m128i v[16], const __m128i m[16]) {
    __m128i spill;
    __asm__(
        "movdqa 8*16(%[v]), %%xmm8\n\t"
        "movdqa %%xmm8, %[spill]\n\t"
        "movdqa 0*16(%[v]), %%xmm0\n\t"
        "movdqa 1*16(%[v]), %%xmm1\n\t"
        "movdqa 2*16(%[v]), %%xmm2\n\t"
        "movdqa 3*16(%[v]), %%xmm3\n\t"
        "movdqa 4*16(%[v]), %%xmm4\n\t"
        "movdqa 5*16(%[v]), %%xmm5\n\t"
        "movdqa 6*16(%[v]), %%xmm6\n\t"
        "movdqa 7*16(%[v]), %%xmm7\n\t"
        "movdqa 9*16(%[v]), %%xmm9\n\t"
        "movdqa 10*16(%[v]), %%xmm10\n\t"
        "movdqa 11*16(%[v]), %%xmm11\n\t"
        "movdqa 12*16(%[v]), %%xmm12\n\t"
        "movdqa 13*16(%[v]), %%xmm13\n\t"
        "movdqa 14*16(%[v]), %%xmm14\n\t"
        "movdqa 15*16(%[v]), %%xmm15\n\t"
        TAMBREL_W3_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
        TAMBREL_W3_ROUND(2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8)
        TAMBREL_W3_ROUND(3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1)
        TAMBREL_W3_ROUND(10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6)
        TAMBREL_W3_ROUND(12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4)
        TAMBREL_W3_ROUND(9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7)
        TAMBREL_W3_ROUND(11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13)
        "pxor %[spill], %%xmm0\n\t"
        "pxor %%xmm9, %%xmm1\n\t"
        "pxor %%xmm10, %%xmm2\n\t"
        "pxor %%xmm11, %%xmm3\n\t"
        "pxor %%xmm12, %%xmm4\n\t"
        "pxor %%xmm13, %%xmm5\n\t"
        "pxor %%xmm14, %%xmm6\n\t"
        "pxor %%xmm15, %%xmm7\n\t"
        "movdqa %%xmm0, 0*16(%[v])\n\t"
        "movdqa %%xmm1, 1*16(%[v])\n\t"
        "movdqa %%xmm2, 2*16(%[v])\n\t"
        "movdqa %%xmm3, 3*16(%[v])\n\t"
        "movdqa %%xmm4, 4*16(%[v])\n\t"
        "movdqa %%xmm5, 5*16(%[v])\n\t"
        "movdqa %%xmm6, 6*16(%[v])\n\t"
        "movdqa %%xmm7, 7*16(%[v])\n\t"
        : "+m"(*reinterpret_cast<__m128i(*)[16]>(v)), [spill] "=&m"(spill)
        : [v] "r"(v), [m] "r"(m), "m"(*reinterpret_cast<const __m128i(*)[16]>(m)),
          [r16] "m"(*reinterpret_cast<const __m128i*>(kRot16)),
          [r8] "m"(*reinterpret_cast<const __m128i*>(kRot8))
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
          "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

#undef TAMBREL_W3_ROUND
#undef TAMBREL_W3_QUARTER
#undef TAMBREL_W3_ROT
#undef TAMBREL_W3_SHUF
#undef TAMBREL_W3_XOR
#undef TAMBREL_W3_ADD8
#undef TAMBREL_W3_ADD
#undef TAMBREL_W3_ADDM
// clang-format on

// Rows r[i] (four words of lane i) become columns (word j of every lane), in place.
TAMBREL_W3_INLINE void transpose4x4(__m128i r[4]) {
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
    const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);
    const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t2);
    r[1] = _mm_unpackhi_epi64(t0, t2);
    r[2] = _mm_unpacklo_epi64(t1, t3);
    r[3] = _mm_unpackhi_epi64(t1, t3);
}

// The message of one block for every lane, transposed: m[k] holds word k of lanes 0 to 3.
TAMBREL_W3_INLINE void load_message(const uint8_t* const blocks[kLanes], __m128i m[16]) {
#pragma GCC unroll 4
    for (size_t q = 0; q < 4; ++q) {
#pragma GCC unroll 4
        for (size_t i = 0; i < kLanes; ++i) {
            m[4 * q + i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[i] + 16 * q));
        }
        transpose4x4(m + 4 * q);
    }
}

// The chaining values of the first n lanes, 32 bytes each, from the transposed state: v[0..3]
// hold words 0-3 and v[4..7] words 4-7 of every lane.
TAMBREL_W3_INLINE void store_lanes(__m128i v[8], size_t n, uint8_t* out) {
    transpose4x4(v);
    transpose4x4(v + 4);
    for (size_t i = 0; i < n; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), v[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), v[4 + i]);
    }
}

// One chunk on its own, a block at a time with the state in rows: row 0 = words 0-3, row 1 =
// words 4-7, row 2 = words 8-11, row 3 = words 12-15. The diagonal step turns rows 1 to 3 left
// by 1, 2 and 3 words so that it becomes a column step, and back. The message is held as the
// four vectors the round consumes: (s0, s2, s4, s6), (s1, s3, s5, s7), (s8, s10, s12, s14) and
// (s9, s11, s13, s15) of the round's message order; moving from one round to the next is the
// same fixed rearrangement of those sixteen words, done with shuffles and blends.

TAMBREL_W3_INLINE __m128i rot16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kRot16)));
}
TAMBREL_W3_INLINE __m128i rot8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(kRot8)));
}
TAMBREL_W3_INLINE __m128i rot12(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
TAMBREL_W3_INLINE __m128i rot7(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

TAMBREL_W3_INLINE void mix_rows(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3, __m128i x,
                                __m128i y) {
    r0 = _mm_add_epi32(_mm_add_epi32(r0, x), r1);
    r3 = rot16(_mm_xor_si128(r3, r0));
    r2 = _mm_add_epi32(r2, r3);
    r1 = rot12(_mm_xor_si128(r1, r2));
    r0 = _mm_add_epi32(_mm_add_epi32(r0, y), r1);
    r3 = rot8(_mm_xor_si128(r3, r0));
    r2 = _mm_add_epi32(r2, r3);
    r1 = rot7(_mm_xor_si128(r1, r2));
}

#define TAMBREL_W3_SHUFPS(a, b, imm) \
    _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), (imm)))

// From round r's four message vectors to round r + 1's:
//   a' = (a1, b1, b3, a2)  b' = (a3, c1, a0, d2)  c' = (b0, c2, d0, d3)  d' = (d1, b2, c3, c0)
TAMBREL_W3_INLINE void next_message(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i na = _mm_shuffle_epi32(TAMBREL_W3_SHUFPS(a, b, _MM_SHUFFLE(3, 1, 2, 1)),
                                         _MM_SHUFFLE(1, 3, 2, 0));
    const __m128i nb =
        _mm_blend_epi16(_mm_shuffle_epi32(TAMBREL_W3_SHUFPS(a, c, _MM_SHUFFLE(1, 1, 0, 3)),
                                          _MM_SHUFFLE(0, 1, 2, 0)),
                        _mm_shuffle_epi32(d, _MM_SHUFFLE(2, 2, 2, 2)), 0xC0);
    const __m128i nc = _mm_blend_epi16(TAMBREL_W3_SHUFPS(b, d, _MM_SHUFFLE(3, 0, 0, 0)),
                                       _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 2, 2)), 0x0C);
    const __m128i nd = TAMBREL_W3_SHUFPS(TAMBREL_W3_SHUFPS(d, b, _MM_SHUFFLE(2, 2, 1, 1)),
                                         TAMBREL_W3_SHUFPS(c, c, _MM_SHUFFLE(0, 3, 0, 3)),
                                         _MM_SHUFFLE(1, 0, 2, 0));
    a = na;
    b = nb;
    c = nc;
    d = nd;
}

#undef TAMBREL_W3_SHUFPS

TAMBREL_W3_INLINE void compress_rows(__m128i& cvLow, __m128i& cvHigh, const uint8_t* block,
                                     uint32_t blockLen, uint64_t counter, uint32_t flags) {
    const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
    const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
    const __m128i q3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48));
    const auto evens = [](__m128i x, __m128i y) {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(2, 0, 2, 0)));
    };
    const auto odds = [](__m128i x, __m128i y) {
        return _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(3, 1, 3, 1)));
    };
    __m128i a = evens(q0, q1);
    __m128i b = odds(q0, q1);
    __m128i c = evens(q2, q3);
    __m128i d = odds(q2, q3);

    __m128i r0 = cvLow;
    __m128i r1 = cvHigh;
    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kStartingConstant));
    __m128i r3 = _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32),
                                static_cast<int>(blockLen), static_cast<int>(flags));
#pragma GCC unroll 7
    for (int round = 0; round < kRounds; ++round) {
        mix_rows(r0, r1, r2, r3, a, b);
        r1 = _mm_shuffle_epi32(r1, _MM_SHUFFLE(0, 3, 2, 1));
        r2 = _mm_shuffle_epi32(r2, _MM_SHUFFLE(1, 0, 3, 2));
        r3 = _mm_shuffle_epi32(r3, _MM_SHUFFLE(2, 1, 0, 3));
        mix_rows(r0, r1, r2, r3, c, d);
        r1 = _mm_shuffle_epi32(r1, _MM_SHUFFLE(2, 1, 0, 3));
        r2 = _mm_shuffle_epi32(r2, _MM_SHUFFLE(1, 0, 3, 2));
        r3 = _mm_shuffle_epi32(r3, _MM_SHUFFLE(0, 3, 2, 1));
        if (round + 1 < kRounds) next_message(a, b, c, d);
    }
    cvLow = _mm_xor_si128(r0, r2);
    cvHigh = _mm_xor_si128(r1, r3);
}

// The vector operations the lane driver needs, on four 32-bit lanes.
struct Sse41Kernel {
    using Vec = __m128i;
    static constexpr size_t kLanes = 4;
    static Vec set1(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static Vec load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
    static Vec or_v(Vec a, Vec b) { return _mm_or_si128(a, b); }
    static Vec and_v(Vec a, Vec b) { return _mm_and_si128(a, b); }
    static Vec cmp_eq(Vec a, Vec b) { return _mm_cmpeq_epi32(a, b); }
    static Vec cmp_gt(Vec a, Vec b) { return _mm_cmpgt_epi32(a, b); }
    static Vec blend(Vec a, Vec b, Vec mask) { return _mm_blendv_epi8(a, b, mask); }
    static bool any_set(Vec x) { return !_mm_testz_si128(x, x); }
    TAMBREL_W3_INLINE static void load_message(const uint8_t* const blocks[kLanes], Vec m[16]) {
        tambrel::william3::load_message(blocks, m);
    }
    TAMBREL_W3_INLINE static void compress_rounds(Vec v[16], const Vec m[16]) {
        tambrel::william3::compress_rounds(v, m);
    }
    static void store_lanes(Vec v[8], size_t n, uint8_t* out) {
        tambrel::william3::store_lanes(v, n, out);
    }
};

}  // namespace

namespace detail {

void hash_chunk_sse41(const ChunkInput& input, const uint32_t key_words[8], uint8_t out[32]) {
    __m128i cvLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_words));
    __m128i cvHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_words + 4));
    const size_t blocks = input.length == 0 ? 1 : (input.length + kBlockLen - 1) / kBlockLen;
    for (size_t b = 0; b < blocks; ++b) {
        uint32_t blockFlags = input.flags;
        if (b == 0) blockFlags |= input.start_flags;
        if (b + 1 == blocks) blockFlags |= input.end_flags;
        const size_t offset = b * kBlockLen;
        const size_t len = input.length - offset < kBlockLen ? input.length - offset : kBlockLen;
        if (len == kBlockLen) {
            compress_rows(cvLow, cvHigh, input.bytes + offset, kBlockLen, input.counter,
                          blockFlags);
        } else {
            alignas(16) uint8_t last[kBlockLen] = {};
            if (len > 0) std::memcpy(last, input.bytes + offset, len);
            compress_rows(cvLow, cvHigh, last, static_cast<uint32_t>(len), input.counter,
                          blockFlags);
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), cvLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), cvHigh);
}

}  // namespace detail

void william3_compress_sse41(const ChunkInput* inputs, size_t n, const uint32_t key_words[8],
                             uint8_t* out) {
    LaneDriver<Sse41Kernel>::compress(inputs, n, key_words, out);
}

#else  // no SSE4.1 in this build: never selected by level detection, kept correct regardless.

void william3_compress_sse41(const ChunkInput* inputs, size_t n, const uint32_t key_words[8],
                             uint8_t* out) {
    detail::hash_chunk_lanes(SimdLevel::Portable, inputs, n, key_words, out);
}

namespace detail {

void hash_chunk_sse41(const ChunkInput& input, const uint32_t key_words[8], uint8_t out[32]) {
    hash_chunk_lanes(SimdLevel::Portable, &input, 1, key_words, out);
}

}  // namespace detail

#endif

}  // namespace tambrel::william3
