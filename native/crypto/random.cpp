/*
 * Draws bytes from libsodium's generator, into a caller's span or, through random_secret, into a
 * new SecretBytes that random_fill then fills.
 */
#include "crypto/random.h"

#include <sodium.h>

#include "crypto/init.h"

namespace tambrel::crypto {

base::Status random_fill(std::span<uint8_t> out) {
    TAMBREL_RETURN_IF_ERROR(initialize());
    // An empty span may carry a null pointer, so it succeeds without the call.
    if (!out.empty()) randombytes_buf(out.data(), out.size());
    return base::ok_status();
}

base::Result<base::SecretBytes> random_secret(size_t size) {
    base::SecretBytes out(size);
    TAMBREL_RETURN_IF_ERROR(random_fill({out.data(), out.size()}));
    return out;
}

}  // namespace tambrel::crypto
