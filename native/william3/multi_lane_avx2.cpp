// Eight chunks at once with AVX2. Built with -mavx2; called only when the processor has AVX2.
//
// The state is held transposed: one 256-bit vector per state word, one lane per chunk. Each
// lane walks its own chunk; a lane whose chunk has fewer blocks than the longest one goes
// inactive after its last block and keeps its chaining value while the others go on.

#include <cstdint>
#include <cstring>

#include "william3/multi_lane.h"
#include "william3/william3_constants.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "william3/multi_lane_driver.h"
#endif

namespace tambrel::william3 {

#if defined(__AVX2__)

// The helpers only run fast when inlined into the loops; -O2 would keep the larger ones out of
// line.
#define TAMBREL_W3_INLINE inline __attribute__((always_inline))

namespace {

constexpr size_t kLanes = 8;

alignas(32) constexpr uint8_t kRot16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                            2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(32) constexpr uint8_t kRot8[32] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                           1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

// The seven rounds as one asm block. State word j lives in ymm j, except word 8, which stays in
// memory at %[spill] and is brought into ymm8 only where a mix adds to it: ymm8 is the free
// register that holds the rotation mask and the temporary of the shift-pair rotations.
// The message words are memory operands at %[m] + 32 * index, so a round's message order is a
// list of immediate offsets. Written out because the compiler, left to the intrinsics, spills
// several state words every round and runs well below this.
// clang-format off
#define TAMBREL_W3_ADDM(k, a) "vpaddd 32*" #k "(%[m]), %%ymm" #a ", %%ymm" #a "\n\t"
#define TAMBREL_W3_ADD(a, b) "vpaddd %%ymm" #b ", %%ymm" #a ", %%ymm" #a "\n\t"
// c += d where c is word 8: reload it from memory in the same instruction.
#define TAMBREL_W3_ADD8(a, b) "vpaddd %[spill], %%ymm" #b ", %%ymm8\n\t"
#define TAMBREL_W3_XOR(d, a) "vpxor %%ymm" #a ", %%ymm" #d ", %%ymm" #d "\n\t"
#define TAMBREL_W3_SHUF(d) "vpshufb %%ymm8, %%ymm" #d ", %%ymm" #d "\n\t"
#define TAMBREL_W3_ROT(b, right, left)                \
    "vpsrld $" #right ", %%ymm" #b ", %%ymm8\n\t"     \
    "vpslld $" #left ", %%ymm" #b ", %%ymm" #b "\n\t" \
    "vpor %%ymm8, %%ymm" #b ", %%ymm" #b "\n\t"
// One quarter of four side-by-side mixes: a += m[k]; a += b; d = rot(d ^ a) by shuffle;
// c += d; b = rot(b ^ c) by shifts. addC0..addC3 say which c is word 8.
#define TAMBREL_W3_QUARTER(a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3, k0, \
                           k1, k2, k3, mask, right, left, addC0, addC1, addC2, addC3)          \
    TAMBREL_W3_ADDM(k0, a0) TAMBREL_W3_ADDM(k1, a1) TAMBREL_W3_ADDM(k2, a2)                   \
    TAMBREL_W3_ADDM(k3, a3) TAMBREL_W3_ADD(a0, b0) TAMBREL_W3_ADD(a1, b1)                     \
    TAMBREL_W3_ADD(a2, b2) TAMBREL_W3_ADD(a3, b3) TAMBREL_W3_XOR(d0, a0)                      \
    TAMBREL_W3_XOR(d1, a1) TAMBREL_W3_XOR(d2, a2) TAMBREL_W3_XOR(d3, a3)                      \
    "vmovdqa %[" #mask "], %%ymm8\n\t" TAMBREL_W3_SHUF(d0) TAMBREL_W3_SHUF(d1)                \
    TAMBREL_W3_SHUF(d2) TAMBREL_W3_SHUF(d3) addC0(c0, d0) addC1(c1, d1) addC2(c2, d2)        \
    addC3(c3, d3) TAMBREL_W3_XOR(b0, c0) TAMBREL_W3_XOR(b1, c1) TAMBREL_W3_XOR(b2, c2)        \
    TAMBREL_W3_XOR(b3, c3) "vmovdqa %%ymm8, %[spill]\n\t" TAMBREL_W3_ROT(b0, right, left)   \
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
TAMBREL_W3_INLINE void compress_rounds(__m256i v[16], const __m256i m[16]) {
    __m256i spill;
    __asm__(
        "vmovdqa 8*32(%[v]), %%ymm8\n\t"
        "vmovdqa %%ymm8, %[spill]\n\t"
        "vmovdqa 0*32(%[v]), %%ymm0\n\t"
        "vmovdqa 1*32(%[v]), %%ymm1\n\t"
        "vmovdqa 2*32(%[v]), %%ymm2\n\t"
        "vmovdqa 3*32(%[v]), %%ymm3\n\t"
        "vmovdqa 4*32(%[v]), %%ymm4\n\t"
        "vmovdqa 5*32(%[v]), %%ymm5\n\t"
        "vmovdqa 6*32(%[v]), %%ymm6\n\t"
        "vmovdqa 7*32(%[v]), %%ymm7\n\t"
        "vmovdqa 9*32(%[v]), %%ymm9\n\t"
        "vmovdqa 10*32(%[v]), %%ymm10\n\t"
        "vmovdqa 11*32(%[v]), %%ymm11\n\t"
        "vmovdqa 12*32(%[v]), %%ymm12\n\t"
        "vmovdqa 13*32(%[v]), %%ymm13\n\t"
        "vmovdqa 14*32(%[v]), %%ymm14\n\t"
        "vmovdqa 15*32(%[v]), %%ymm15\n\t"
        TAMBREL_W3_ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
        TAMBREL_W3_ROUND(2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8)
        TAMBREL_W3_ROUND(3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1)
        TAMBREL_W3_ROUND(10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6)
        TAMBREL_W3_ROUND(12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4)
        TAMBREL_W3_ROUND(9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7)
        TAMBREL_W3_ROUND(11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13)
        "vpxor %[spill], %%ymm0, %%ymm0\n\t"
        "vpxor %%ymm9, %%ymm1, %%ymm1\n\t"
        "vpxor %%ymm10, %%ymm2, %%ymm2\n\t"
        "vpxor %%ymm11, %%ymm3, %%ymm3\n\t"
        "vpxor %%ymm12, %%ymm4, %%ymm4\n\t"
        "vpxor %%ymm13, %%ymm5, %%ymm5\n\t"
        "vpxor %%ymm14, %%ymm6, %%ymm6\n\t"
        "vpxor %%ymm15, %%ymm7, %%ymm7\n\t"
        "vmovdqa %%ymm0, 0*32(%[v])\n\t"
        "vmovdqa %%ymm1, 1*32(%[v])\n\t"
        "vmovdqa %%ymm2, 2*32(%[v])\n\t"
        "vmovdqa %%ymm3, 3*32(%[v])\n\t"
        "vmovdqa %%ymm4, 4*32(%[v])\n\t"
        "vmovdqa %%ymm5, 5*32(%[v])\n\t"
        "vmovdqa %%ymm6, 6*32(%[v])\n\t"
        "vmovdqa %%ymm7, 7*32(%[v])\n\t"
        : "+m"(*reinterpret_cast<__m256i(*)[16]>(v)), [spill] "=&m"(spill)
        : [v] "r"(v), [m] "r"(m), "m"(*reinterpret_cast<const __m256i(*)[16]>(m)),
          [r16] "m"(*reinterpret_cast<const __m256i*>(kRot16)),
          [r8] "m"(*reinterpret_cast<const __m256i*>(kRot8))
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

// Rows r[i] (eight words of lane i) become columns (word j of every lane), in place.
TAMBREL_W3_INLINE void transpose8x8(__m256i r[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
    const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
    const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
    const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
    const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The message of one block for every lane, transposed: m[k] holds word k of lanes 0 to 7. Each
// 16-byte quarter of lanes i and i + 4 is loaded into one vector, so a 4x4 transpose inside
// the 128-bit halves finishes the job without crossing them.
TAMBREL_W3_INLINE void load_message(const uint8_t* const blocks[kLanes], __m256i m[16]) {
#pragma GCC unroll 4
    for (size_t q = 0; q < 4; ++q) {
        __m256i r[4];
#pragma GCC unroll 4
        for (size_t i = 0; i < 4; ++i) {
            const __m128i low =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[i] + 16 * q));
            const __m128i high =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[i + 4] + 16 * q));
            r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        }
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
        const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
        const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        m[4 * q + 0] = _mm256_unpacklo_epi64(t0, t2);
        m[4 * q + 1] = _mm256_unpackhi_epi64(t0, t2);
        m[4 * q + 2] = _mm256_unpacklo_epi64(t1, t3);
        m[4 * q + 3] = _mm256_unpackhi_epi64(t1, t3);
    }
}

// The chaining values of the first n lanes, 32 bytes each, from the transposed state.
TAMBREL_W3_INLINE void store_lanes(__m256i v[8], size_t n, uint8_t* out) {
    transpose8x8(v);
    for (size_t i = 0; i < n; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), v[i]);
    }
}

// The vector operations the lane driver needs, on eight 32-bit lanes.
struct Avx2Kernel {
    using Vec = __m256i;
    static constexpr size_t kLanes = 8;
    static Vec set1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static Vec load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }
    static Vec or_v(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    static Vec and_v(Vec a, Vec b) { return _mm256_and_si256(a, b); }
    static Vec cmp_eq(Vec a, Vec b) { return _mm256_cmpeq_epi32(a, b); }
    static Vec cmp_gt(Vec a, Vec b) { return _mm256_cmpgt_epi32(a, b); }
    static Vec blend(Vec a, Vec b, Vec mask) { return _mm256_blendv_epi8(a, b, mask); }
    static bool any_set(Vec x) { return !_mm256_testz_si256(x, x); }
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

void william3_compress_avx2(const ChunkInput* inputs, size_t n, const uint32_t key_words[8],
                            uint8_t* out) {
    LaneDriver<Avx2Kernel>::compress(inputs, n, key_words, out);
}

#else  // no AVX2 in this build: never selected by level detection, kept correct regardless.

void william3_compress_avx2(const ChunkInput* inputs, size_t n, const uint32_t key_words[8],
                            uint8_t* out) {
    detail::hash_chunk_lanes(SimdLevel::Portable, inputs, n, key_words, out);
}

#endif

}  // namespace tambrel::william3
