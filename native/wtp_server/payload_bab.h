#pragma once

#include "wtp_server/payload_slicer.h"

namespace tambrel::wtp_server {

// The payload-slice producer of the server: the Bab payload hashing task. Its refusals (a first
// chunk beyond the payload, skip counts deeper than the boundary chunks) become SliceRefused; a
// broken invariant inside the task becomes an error, which fails the session step. The value of
// a slice is the number of chunks its stream covers. Thread-safe; blocks while it hashes.
[[nodiscard]] PayloadSliceProducer bab_payload_slicer();

}  // namespace tambrel::wtp_server
