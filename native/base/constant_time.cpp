#include "base/constant_time.h"

#include <sodium.h>

namespace tambrel::base {

bool constant_time_equal(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    // libsodium's compare needs no sodium_init(): it is plain code, kept out of the optimiser's
    // reach, so it serves the willow decoders that run without the crypto library too.
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tambrel::base
