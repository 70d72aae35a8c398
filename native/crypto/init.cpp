#include "crypto/init.h"

#include <sodium.h>

namespace tambrel::crypto {

base::Status initialize() {
    // sodium_init returns 0 on the first success, 1 when already initialised, -1 on failure.
    // The outcome is kept so that the hot paths that call this pay only for a static read.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return base::Error::internal("libsodium could not be initialised");
    return base::ok_status();
}

}  // namespace tambrel::crypto
