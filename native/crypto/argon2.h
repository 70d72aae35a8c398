#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace tambrel::crypto {

// The cost of one Argon2id run.
struct Argon2idParams {
    uint32_t memoryKib = 65536;  // m, in KiB; at least 8 × parallelism
    uint32_t iterations = 3;     // t, at least 1
    uint32_t parallelism = 1;    // p, lanes (1 to 2^24 - 1); also the number of threads used
};

// Argon2id version 0x13 (RFC 9106) through the reference implementation. `secret` (K) and
// `associatedData` (X) are optional; the salt must be at least 8 bytes; the output 4 bytes or
// more. Memory is allocated for the run and wiped afterwards.
//
// Slow on purpose (tens to hundreds of milliseconds at the default cost): call it on a worker
// thread, never on the UI thread. Thread-safe.
[[nodiscard]] base::Result<base::SecretBytes> argon2id(base::ByteView password,
                                                       base::ByteView salt,
                                                       const Argon2idParams& params,
                                                       size_t outputLength,
                                                       base::ByteView secret = {},
                                                       base::ByteView associatedData = {});

}  // namespace tambrel::crypto
