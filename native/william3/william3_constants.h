#pragma once

#include <cstdint>

// Constants shared by the portable code and the multi-lane kernels. Plain arrays on purpose: the
// kernels are compiled for newer instruction sets, and anything with out-of-line inline
// functions included there could be picked by the linker for code that runs on every processor.

namespace tambrel::william3 {

// Key words of unkeyed hashing; words 0 to 3 also fill state words 8 to 11 of every compression.
inline constexpr uint32_t kStartingConstant[8] = {
    0xC88F633Bu, 0x4168FBF2u, 0x6BA32583u, 0xB0FF1847u,
    0xAC57E47Du, 0xA8931330u, 0x796A4645u, 0x6B28A3EEu,
};

// Block flags.
inline constexpr uint8_t kChunkStart = 1;
inline constexpr uint8_t kChunkEnd = 2;
inline constexpr uint8_t kParent = 4;
inline constexpr uint8_t kRoot = 8;
inline constexpr uint8_t kKeyedHash = 16;

inline constexpr uint32_t kBlockLen = 64;
inline constexpr uint32_t kChunkLen = 1024;
inline constexpr int kRounds = 7;

// Message word order of each round: row 0 is the identity and row r+1 is row r permuted by
// 2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8. Spelled out so that the unrolled rounds
// index the message with constants instead of shuffling it between rounds.
inline constexpr uint8_t kMessageSchedule[kRounds][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

}  // namespace tambrel::william3
