/*
 * Runs Argon2id by filling the reference library's context struct and calling argon2_ctx once. The
 * context only borrows the caller's buffers, and the result is written straight into SecretBytes.
 * Limits on cost, salt and output length are left to the library, whose error code is then turned
 * into an Error.
 */
#include "crypto/argon2.h"

#include <argon2.h>

#include <limits>
#include <string>

namespace tambrel::crypto {

namespace {
uint8_t* mutable_ptr(base::ByteView bytes) {
    // The reference API takes non-const pointers; it only reads these buffers (we never set
    // the flags that would make it clear them).
    return bytes.empty() ? nullptr : const_cast<uint8_t*>(bytes.data());
}

bool fits32(size_t n) { return n <= std::numeric_limits<uint32_t>::max(); }
}  // namespace

base::Result<base::SecretBytes> argon2id(base::ByteView password, base::ByteView salt,
                                         const Argon2idParams& params, size_t outputLength,
                                         base::ByteView secret, base::ByteView associatedData) {
    // The context holds 32-bit lengths. Without this check the casts below would cut an input of
    // 2^32 + 8 bytes down to 8.
    if (!fits32(password.size()) || !fits32(salt.size()) || !fits32(secret.size()) ||
        !fits32(associatedData.size()) || !fits32(outputLength)) {
        return base::Error::invalid_argument("argon2id input too large");
    }
    base::SecretBytes out(outputLength);

    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(outputLength);
    ctx.pwd = mutable_ptr(password);
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = mutable_ptr(salt);
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.secret = mutable_ptr(secret);
    ctx.secretlen = static_cast<uint32_t>(secret.size());
    ctx.ad = mutable_ptr(associatedData);
    ctx.adlen = static_cast<uint32_t>(associatedData.size());
    ctx.t_cost = params.iterations;
    ctx.m_cost = params.memoryKib;
    ctx.lanes = params.parallelism;
    ctx.threads = params.parallelism;
    ctx.version = ARGON2_VERSION_13;
    // Null callbacks make the library allocate and free its working memory itself.
    ctx.allocate_cbk = nullptr;
    ctx.free_cbk = nullptr;
    ctx.flags = ARGON2_DEFAULT_FLAGS;

    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) {
        std::string text = std::string("argon2id failed: ") + argon2_error_message(rc);
        // Only a lack of memory or a thread failure is told apart; the other codes are reported as
        // bad arguments.
        if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) return base::Error::unavailable(text);
        if (rc == ARGON2_THREAD_FAIL) return base::Error::internal(text);
        return base::Error::invalid_argument(text);
    }
    return out;
}

}  // namespace tambrel::crypto
