/*
 * Signs and verifies batches of Ed25519 messages that arrive as one joined byte string plus a list
 * of lengths. Both entry points first require the lengths to add up to exactly the size of that
 * string, which lets their loops cut messages out with a running offset and no further bounds
 * checks. Signatures and keys have fixed sizes, so item i is found by multiplication instead. A
 * malformed batch fails the whole call, while a signature that does not verify is only a false in
 * the result.
 */
#include "crypto_core/ed25519_batch.h"

#include <sodium.h>

#include <algorithm>
#include <string>

#include "crypto/ed25519.h"
#include "crypto/init.h"
#include "willow/ed25519_strict.h"

namespace tambrel::crypto_core {

namespace {

base::Error failure(std::string text) { return base::Error::invalid_argument(std::move(text)); }

// The lengths are added in 64 bits: a list of 2^31 maximal lengths cannot wrap around.
base::Status check_lengths(base::ByteView messages, const std::vector<uint32_t>& messageLens) {
    uint64_t sum = 0;
    for (uint32_t n : messageLens) sum += n;
    // Equality rather than an upper bound, so bytes that no length covers are refused as well:
    // lengths {3, 4} over 8 bytes fail with a sum of 7.
    if (sum != messages.size()) {
        return failure("message_lens sum to " + std::to_string(sum) + " but messages holds " +
                       std::to_string(messages.size()) + " bytes");
    }
    return base::ok_status();
}

}  // namespace

base::Result<base::Bytes> ed25519_batch_sign(base::ByteView seed, base::ByteView messages,
                                             const std::vector<uint32_t>& messageLens) {
    // libsodium gets only a pointer and reads 32 bytes from it, so the size must be settled before
    // the key is expanded.
    if (seed.size() != crypto::kEd25519SeedSize) {
        return failure("seed must be 32 bytes (got " + std::to_string(seed.size()) + ")");
    }
    TAMBREL_RETURN_IF_ERROR(crypto::initialize());
    // The expanded key is a working copy on this stack, wiped before return on every path.
    // Guarded memory would cost a fresh mapping per call, and concurrent jobs would queue on the
    // kernel's memory-map lock for it: batches of one are the common case.
    struct WipedKey {
        uint8_t secret[crypto_sign_ed25519_SECRETKEYBYTES];
        uint8_t publicKey[crypto_sign_ed25519_PUBLICKEYBYTES];
        ~WipedKey() { sodium_memzero(secret, sizeof secret); }
    } key;
    crypto_sign_ed25519_seed_keypair(key.publicKey, key.secret, seed.data());
    TAMBREL_RETURN_IF_ERROR(check_lengths(messages, messageLens));

    base::Bytes out(messageLens.size() * crypto::kEd25519SignatureSize);
    size_t offset = 0;
    for (size_t i = 0; i < messageLens.size(); ++i) {
        crypto_sign_ed25519_detached(out.data() + i * crypto::kEd25519SignatureSize, nullptr,
                                     messages.data() + offset, messageLens[i], key.secret);
        // An empty message leaves the offset where it is: lengths {2, 0, 1} are read at offsets 0,
        // 2 and 2, yet each one still gets its own 64-byte slot in the output.
        offset += messageLens[i];
    }
    return out;
}

base::Result<std::vector<bool>> ed25519_batch_verify(base::ByteView messages,
                                                     const std::vector<uint32_t>& messageLens,
                                                     base::ByteView signatures,
                                                     base::ByteView publicKeys) {
    TAMBREL_RETURN_IF_ERROR(check_lengths(messages, messageLens));
    const uint64_t n = messageLens.size();
    // Exact sizes keep the fixed-stride subspans below in range. For n = 2 that means 128
    // signature bytes and 64 key bytes.
    if (signatures.size() != n * crypto::kEd25519SignatureSize) {
        return failure("signatures must hold " + std::to_string(n * crypto::kEd25519SignatureSize) +
                       " bytes (got " + std::to_string(signatures.size()) + ")");
    }
    if (publicKeys.size() != n * crypto::kEd25519PublicKeySize) {
        return failure("public_keys must hold " +
                       std::to_string(n * crypto::kEd25519PublicKeySize) + " bytes (got " +
                       std::to_string(publicKeys.size()) + ")");
    }

    std::vector<bool> out;
    out.reserve(n);
    size_t offset = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto message = messages.subspan(offset, messageLens[i]);
        const auto key =
            publicKeys.subspan(i * crypto::kEd25519PublicKeySize, crypto::kEd25519PublicKeySize);
        const auto signature =
            signatures.subspan(i * crypto::kEd25519SignatureSize, crypto::kEd25519SignatureSize);
        // A false does not end the loop, so the result has one entry per message, in message
        // order.
        out.push_back(willow::verify_ed25519_strict(key, message, signature));
        offset += messageLens[i];
    }
    return out;
}

}  // namespace tambrel::crypto_core
