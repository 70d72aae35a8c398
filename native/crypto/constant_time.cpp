/*
 * Compares two byte views through OpenSSL, so that timing may show their lengths but not where
 * they differ.
 */
#include "crypto/constant_time.h"

#include <openssl/crypto.h>

namespace tambrel::crypto {

bool constant_time_equal(base::ByteView a, base::ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tambrel::crypto
