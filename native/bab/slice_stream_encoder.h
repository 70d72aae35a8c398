#pragma once

#include <cstdint>

#include "bab/bab_errors.h"
#include "bab/slice_store.h"
#include "bab/stream_walk.h"
#include "base/bytes.h"

// Streaming chunk ranges of a payload out as Bab verifiable streams: a store is filled from the
// whole trusted payload, then the range is walked out of it.

namespace tambrel::bab {

// A store of the whole payload on `backend` (key 0): every chunk and every inner node's label
// pair in place, slice_start 0, slice_length = chunk_count, no verified frontier, and the
// computed root label as its digest. The data area is allocated once, before any hashing.
[[nodiscard]] SingleSliceStore fill_from_trusted_string(MemoryBackend& backend,
                                                        const HashScheme& scheme,
                                                        base::ByteView payload);

// Appends the stream of `count` chunks from chunk `start` (counted from the store's slice
// start) to `sink`, under `params`. A count of 0, a start at or beyond the available chunks (the
// slice, or the verified part of it) or an absolute start beyond 2^54 - 2 append nothing; a
// count past the end is cut there.
[[nodiscard]] BabStatus<StreamProduceError> stream_out_range(const SingleSliceStore& store,
                                                             uint64_t start, uint64_t count,
                                                             const StreamParameters& params,
                                                             base::Bytes& sink);

// Appends to `sink` exactly what stream_out_range appends for a store filled from `payload`
// with fill_from_trusted_string, without the store: the labels of the tree are computed side by
// side into a table (2 labels per chunk, wiped when done), then the walk takes chunks straight
// from `payload` and label pairs from the table. `payload` is borrowed for the call.
void append_bab_slice_stream(const HashScheme& scheme, base::ByteView payload, uint64_t start,
                             uint64_t count, const StreamParameters& params, base::Bytes& sink);

// The verifiable stream of `count` chunks from `start` of `payload` (the WILLIAM3 scheme,
// unkeyed), through append_bab_slice_stream. The drop export passes kBoundaryLabelsOnly. No
// failure result.
[[nodiscard]] base::Bytes encode_bab_slice_stream(base::ByteView payload, uint64_t start,
                                                  uint64_t count, const StreamParameters& params);

}  // namespace tambrel::bab
