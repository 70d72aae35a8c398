#pragma once

#include "base/bytes.h"

namespace tambrel::crypto {

// Whether two byte strings are equal, in time that depends only on their lengths: the lengths
// are compared first (lengths are not secret), then every byte pair is XORed and ORed together
// with no early exit. For MACs, tags, keys and check bytes.
[[nodiscard]] bool constant_time_equal(base::ByteView a, base::ByteView b);

}  // namespace tambrel::crypto
