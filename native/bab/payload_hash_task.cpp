/*
 * Turns a slice request into a stream by checking it against the payload's tree, filling a private
 * store and emitting the range from it. The range test must come first, because the cut slice
 * length and the last chunk's depth assume a start inside the payload. Hashing begins after the
 * checks, so a refused request costs none.
 */
#include "bab/payload_hash_task.h"

#include <algorithm>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"
#include "bab/slice_stream_encoder.h"

namespace tambrel::bab {

namespace {

// The number of inner nodes on chunk i's path from the root.
uint8_t chunk_depth(uint64_t chunk, uint64_t chunkCount) {
    return node_depth(node_of_chunk(chunk, chunkCount), chunkCount);
}

}  // namespace

base::Result<PayloadSlice> bab_payload_hash_task(PayloadSliceRequest request) {
    // The payload copy goes with `request` on every path out.
    const base::Bytes payload = std::move(request.payload);
    const uint64_t c = chunk_count_for_length(payload.size());
    if (request.slice_from >= c) return base::Error::invalid_argument(kSliceFromBeyondEnd);
    const uint64_t left = c - request.slice_from;
    // Capping by what is left also keeps slice_from + k - 1 from overflowing, however large the
    // requested length.
    const uint64_t k = request.slice_length == 0 ? left : std::min(request.slice_length, left);

    if (c == 1) {
        if (request.left_skip != 0) return base::Error::invalid_argument(kLeftSkipTooDeep);
        if (request.right_skip != 0) return base::Error::invalid_argument(kRightSkipTooDeep);
    } else {
        if (request.left_skip > chunk_depth(request.slice_from, c)) {
            return base::Error::invalid_argument(kLeftSkipTooDeep);
        }
        // Measured at the last chunk after the cut: with 5 chunks, from 2 and length 10, k is 3
        // and the chunk is 4.
        if (request.right_skip > chunk_depth(request.slice_from + k - 1, c)) {
            return base::Error::invalid_argument(kRightSkipTooDeep);
        }
    }

    MemoryBackend backend;
    const SingleSliceStore store = fill_from_trusted_string(backend, william3_scheme(), payload);
    PayloadSlice slice;
    slice.chunk_count = k;
    const StreamParameters params{1, request.omit_height, 0, request.left_skip, request.right_skip};
    auto status = stream_out_range(store, request.slice_from, k, params, slice.stream);
    if (!status.ok()) {
        bab_panic("emitting from an in-memory backend is infallible: " + status.error().to_text());
    }
    return slice;
}

}  // namespace tambrel::bab
