#include "crypto/init.h"

#include <openssl/crypto.h>
#include <sodium.h>

namespace tambrel::crypto {

base::Status initialize() {
    // sodium_init returns 0 on the first success, 1 when already initialised, -1 on failure.
    // The outcome is kept so that the hot paths that call this pay only for a static read.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return base::Error::internal("libsodium could not be initialised");
    return base::ok_status();
}

void keepOpenSslStateUntilExit() {
    // Only the first initialisation decides whether the exit handler is installed.
    (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace tambrel::crypto
