#include "keys/secure_random.h"

#include <stdexcept>

#include "crypto/random.h"

namespace tambrel::keys {

const RandomSource& secureRandom() {
    static const RandomSource source = [](std::span<uint8_t> out) {
        // The kernel's generator does not fail once libsodium is up; start-up stops when it
        // cannot be initialised, so a failure here is a broken process.
        if (!crypto::random_fill(out).ok()) throw std::runtime_error("secure random unavailable");
    };
    return source;
}

SecretBuffer randomSecret(const RandomSource& source, size_t size) {
    SecretBuffer out(size);
    source({out.data(), out.size()});
    return out;
}

base::Bytes randomBytes(const RandomSource& source, size_t size) {
    base::Bytes out(size);
    source(out);
    return out;
}

}  // namespace tambrel::keys
