#pragma once

#include "base/result.h"

namespace tambrel::crypto {

// Initialises libsodium. Start-up calls it once and stops when it fails; every wrapper of this
// module also calls it on first use, so library code never depends on the order of start-up.
// Safe to call from any thread and any number of times.
[[nodiscard]] base::Status initialize();

// Leaves OpenSSL's state to the end of the process instead of freeing it from an exit handler.
// Threads of Qt's network stack may still be ending while the process exits, and OpenSSL's clean-up
// frees their thread-local state a second time under them. The first call in main(), before
// anything else touches OpenSSL; later calls do nothing.
void keepOpenSslStateUntilExit();

}  // namespace tambrel::crypto
