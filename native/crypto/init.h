#pragma once

#include "base/result.h"

namespace tambrel::crypto {

// Initialises libsodium. Start-up calls it once and stops when it fails; every wrapper of this
// module also calls it on first use, so library code never depends on the order of start-up.
// Safe to call from any thread and any number of times.
[[nodiscard]] base::Status initialize();

}  // namespace tambrel::crypto
