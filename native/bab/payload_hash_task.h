#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"

namespace tambrel::bab {

// A request for an authenticated slice of an entry's payload: chunks from slice_from, as a
// verifiable stream a reader checks against the payload's digest.
struct PayloadSliceRequest {
    base::Bytes payload;        // the task's own copy
    uint64_t slice_from = 0;    // first chunk
    uint64_t slice_length = 0;  // chunks; 0 = up to the last chunk
    uint8_t omit_height = 0;
    uint8_t left_skip = 0;
    uint8_t right_skip = 0;
};

struct PayloadSlice {
    base::Bytes stream;
    uint64_t chunk_count = 0;  // chunks the stream covers
};

inline constexpr const char* kSliceFromBeyondEnd = "slice_from beyond final chunk";
inline constexpr const char* kLeftSkipTooDeep = "left_skip exceeds the first chunk's depth";
inline constexpr const char* kRightSkipTooDeep = "right_skip exceeds the final chunk's depth";

// Checks the request against the payload's tree (failing, with an invalid-argument error, with
// one of the three texts above, in that order of tests), hashes the whole payload into a private
// in-memory store and returns the stream of the range under the parameters 1, omit_height, 0,
// left_skip, right_skip. A slice length past the end is cut at the last chunk.
//
// Blocking (it hashes the whole payload, whatever the range); the server runs it on a thread
// for blocking work. Broken invariants throw BabPanic, which the runner reports as a failed
// task. Owns everything it touches; any number may run at once.
[[nodiscard]] base::Result<PayloadSlice> bab_payload_hash_task(PayloadSliceRequest request);

}  // namespace tambrel::bab
