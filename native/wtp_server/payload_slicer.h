#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/willow_types.h"

namespace tambrel::wtp_server {

// The payload section of a ResponseGet that asks for an authenticated slice: the stream bytes
// that cover the requested chunks, and the value handed back with them (the number of chunks
// they cover).
struct PayloadSlice {
    uint64_t value = 0;
    base::Bytes bytes;
};

// The producer will not serve this slice (for example a first chunk beyond the payload); the
// request is answered tooAnnoying. The reason is for logs, never for the peer.
struct SliceRefused {
    std::string reason;
};

// A slice, a refusal, or a failure of the producer itself (which makes the session step fail).
using PayloadSliceResult = std::variant<PayloadSlice, SliceRefused, base::Error>;

// Produces the slice of `payload` (whose WILLIAM3 digest is `digest`, as its entry names it) that
// a RequestGet with payload-slice options asks for: the request's offset (the first chunk), its
// limit (the number of chunks, 0 for all up to the end) and its three option bytes, passed
// through unchanged. The payload is borrowed for the call.
// Called on the thread that runs the session step; it may block. Must be thread-safe when
// sessions run concurrently.
using PayloadSliceProducer =
    std::function<PayloadSliceResult(const willow::Id32& digest, base::ByteView payload,
                                     uint64_t offset, uint64_t limit,
                                     const std::array<uint8_t, 3>& options)>;

}  // namespace tambrel::wtp_server
