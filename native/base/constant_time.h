#pragma once

#include "base/bytes.h"

namespace tambrel::base {

// Whether two byte strings are equal, in time that depends only on their lengths: the lengths
// are compared first (lengths are not secret), then every byte is visited with no early exit.
// For MACs, tags, keys, check bytes and ids whose comparison must not tell where they differ.
// The one such compare of the native code: crypto/constant_time.h and SecretBytes use it too.
[[nodiscard]] bool constant_time_equal(ByteView a, ByteView b);

}  // namespace tambrel::base
