/*
 * Decides whether an Ed25519 signature is acceptable, cheapest rule first: sizes, then the key
 * blocklist, then the range of S, and libsodium's own verification last. The blocklist and the
 * group order are kept as hex text and parsed once into function-local statics, whose
 * initialisation C++ makes thread-safe. After that first use the tables are only read, so
 * concurrent callers share them without a lock.
 */
#include "willow/ed25519_strict.h"

#include <sodium.h>

#include <array>
#include <string_view>

#include "base/constant_time.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

namespace {

// The group order ℓ, little-endian.
constexpr std::string_view kGroupOrderHex =
    "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

constexpr std::array<std::string_view, 9> kBlockedKeyHex = {
    "0100000000000000000000000000000000000000000000000000000000000000",  // identity
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p - 1, order 2
    "0000000000000000000000000000000000000000000000000000000000000000",  // y = 0, order 4
    "0000000000000000000000000000000000000000000000000000000000000080",  // y = 0, sign bit
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // y = p - 1, sign bit
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8, sign bit
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8, sign bit
};

Id32 from_hex32(std::string_view hex) {
    // Bytes keep their text order, so the first two digits become out[0], the least significant
    // byte. The copy is bounded by both sizes; positions without input stay zero.
    base::Bytes bytes;
    (void)base::from_hex(hex, bytes);
    Id32 out{};
    for (size_t i = 0; i < out.size() && i < bytes.size(); ++i) out[i] = bytes[i];
    return out;
}

// Built once, at first use, from the texts above.
const std::array<Id32, 9>& blocked_keys() {
    static const std::array<Id32, 9> keys = [] {
        std::array<Id32, 9> out{};
        for (size_t i = 0; i < out.size(); ++i) out[i] = from_hex32(kBlockedKeyHex[i]);
        return out;
    }();
    return keys;
}

const Id32& group_order() {
    static const Id32 order = from_hex32(kGroupOrderHex);
    return order;
}

bool sodium_ready() {
    // sodium_init() gives 0 the first time, 1 when already initialised and -1 on failure, hence >=
    // 0. The outcome is kept, a failure too.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

bool isBlockedPublicKey(base::ByteView key) {
    if (key.size() != 32) return false;
    // Every candidate is compared in full, so the time does not tell which one matched.
    bool blocked = false;
    for (const Id32& candidate : blocked_keys()) {
        // |= evaluates its right side even after a match; || would stop early.
        blocked |= base::constant_time_equal(candidate, key);
    }
    return blocked;
}

bool isCanonicalScalar(base::ByteView scalar) {
    if (scalar.size() != 32) return false;
    const Id32& order = group_order();
    // Runs from byte 31, the most significant, down to 0, and the first difference decides. For ℓ
    // - 1 only byte 0 differs, 0xec against 0xed, giving true.
    for (size_t i = 32; i-- > 0;) {
        if (scalar[i] != order[i]) return scalar[i] < order[i];
    }
    return false;  // equal to the order
}

bool passes_strict_pre_checks(base::ByteView publicKey, base::ByteView signature) {
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    if (isBlockedPublicKey(publicKey)) return false;
    // The size check above has to come first: subspan needs all 64 bytes.
    return isCanonicalScalar(signature.subspan(32, 32));
}

bool verify_ed25519_strict(base::ByteView publicKey, base::ByteView message,
                           base::ByteView signature) {
    if (!passes_strict_pre_checks(publicKey, signature)) return false;
    if (!sodium_ready()) return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       publicKey.data()) == 0;
}

}  // namespace tambrel::willow
