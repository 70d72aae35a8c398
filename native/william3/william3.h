#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "william3/simd_level.h"
#include "william3/william3_constants.h"

// WILLIAM3: the tree hash over 1024-byte chunks behind every payload digest and Bab label. It is
// built from BLAKE3's compression function but is not BLAKE3: it has its own starting constant,
// every chunk is compressed with counter 0, a parent carries the number of bytes below it as its
// counter, and only chunk blocks carry the keyed flag. Every value here is part of the data
// format and must come out the same on every machine and at every SimdLevel.
//
// All functions are plain and re-entrant: they work on their arguments only, allocate nothing
// and cannot fail on valid arguments. Byte pointers are borrowed for the call.

namespace tambrel::william3 {

// Eight 32-bit words: a chaining value, or the key words every chunk and parent starts from.
using ChainingValue = std::array<uint32_t, 8>;
using KeyWords = ChainingValue;

// 32 bytes: a chaining value written as little-endian words. A root's is the digest.
using William3Digest = std::array<uint8_t, 32>;

inline constexpr size_t kDigestLen = 32;

// The key words of unkeyed hashing (the starting constant).
inline constexpr KeyWords william3_default_key_words = {
    kStartingConstant[0], kStartingConstant[1], kStartingConstant[2], kStartingConstant[3],
    kStartingConstant[4], kStartingConstant[5], kStartingConstant[6], kStartingConstant[7],
};

// A 32-byte key read as eight little-endian words, for keyed hashing (flags kKeyedHash).
[[nodiscard]] KeyWords william3_key_words(const uint8_t key[32]);

// A chaining value as 32 bytes, and back.
[[nodiscard]] William3Digest william3_cv_bytes(const ChainingValue& cv);
[[nodiscard]] ChainingValue william3_cv_words(const uint8_t bytes[32]);

// Replaces `cv` by the compression of one 64-byte block (`block_len` of its bytes are real, the
// rest are zero; 0 to 64) under the 64-bit counter and flags.
void william3_compress(ChainingValue& cv, const uint8_t block[64], uint8_t block_len,
                       uint64_t counter, uint8_t flags);

// Chaining value of one chunk of `length` bytes (0 to 1024; 0 is one empty block): the first
// block carries flags | start_flags, the last flags | end_flags (a one-block chunk both), the
// others flags alone; every block uses `counter`.
[[nodiscard]] William3Digest william3_hash_chunk(const uint8_t* bytes, size_t length,
                                                 const KeyWords& key_words, uint64_t counter,
                                                 uint8_t flags, uint8_t start_flags,
                                                 uint8_t end_flags);

// Chaining value of a whole string (root set: its digest) or of a subtree (root clear). flags is
// 0 with william3_default_key_words, or kKeyedHash with a key's words. `level` picks how chunks
// are compressed (a level the processor lacks runs as the highest it has); never the result.
[[nodiscard]] William3Digest william3_hash(SimdLevel level, const uint8_t* bytes, size_t length,
                                           const KeyWords& key_words, uint8_t flags, bool root);

// Folds the chaining values of the consecutive chunks of one subtree into the subtree's
// chaining value. `byte_count` is the number of bytes the chunks cover; `flags` are the tree's
// base flags as for william3_hash. Requires: count >= 1 and count == max(1, ceil(byte_count /
// 1024)).
[[nodiscard]] William3Digest william3_merge_cvs(const William3Digest* cvs, size_t count,
                                                uint64_t byte_count, const KeyWords& key_words,
                                                uint8_t flags, bool root);

// The unkeyed 32-byte digest of a string, at the process-wide level (william3_simd_level()).
[[nodiscard]] William3Digest william3_digest(const uint8_t* bytes, size_t length);
[[nodiscard]] inline William3Digest william3_digest(base::ByteView bytes) {
    return william3_digest(bytes.data(), bytes.size());
}

}  // namespace tambrel::william3
