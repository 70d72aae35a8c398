#pragma once

// Test support for the drop tests (header only; used by *_test.cpp files).

#include "bab/bab_geometry.h"
#include "bab/bab_labels.h"
#include "bab/slice_stream_encoder.h"
#include "base/bytes.h"
#include "drop/drop_format.h"

namespace tambrel::drop::testing {

// The Bab stream of every chunk of `payload` with every label (what a form-3 slice and a form-2
// stream carry), built whole: the writer appends it in place. A payload of one chunk is its own
// stream.
inline base::Bytes wholePayloadStream(base::ByteView payload) {
    // One chunk is a single leaf: its stream carries no label, only the bytes.
    if (payload.size() <= format::kChunkSize) return {payload.begin(), payload.end()};
    return bab::encode_bab_slice_stream(payload, 0, bab::chunk_count_for_length(payload.size()),
                                        bab::kAllLabels);
}

}  // namespace tambrel::drop::testing
