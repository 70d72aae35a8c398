/*
 * Turns an operation code and its raw byte inputs into one call of the hashing, MAC, envelope,
 * gzip, path or receiver code. run_crypto_operation is the single entry: its switch picks the
 * branch, and the helpers above it check lengths and keys, do the work and lay out the result
 * bytes. Bad input comes back as an error value with a fixed text. State is touched just by the
 * receiver codes and the batch digest, through the pointers in CryptoState, which are tested for
 * null before use.
 */
#include "crypto_core/crypto_operation.h"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "base/coding.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto/sha2.h"
#include "crypto_core/envelope.h"
#include "crypto_core/gzip_codec.h"
#include "crypto_core/path_crypto.h"
#include "crypto_core/receiver_table.h"
#include "william3/william3.h"
#include "william3/william3_pool.h"

namespace tambrel::crypto_core {

namespace {

base::Error failure(std::string_view text) {
    return base::Error::invalid_argument(std::string(text));
}

base::Bytes to_bytes(const william3::William3Digest& digest) {
    return base::Bytes(digest.begin(), digest.end());
}

// The key words and the base flags of codes 0 to 3: the default words when `b` is empty, `b`'s
// words with the keyed flag when it is 32 bytes.
struct Keying {
    william3::KeyWords words;
    uint8_t flags;
};

// Absence of a key is told by length alone: an empty `b` selects the unkeyed hash, 32 bytes the
// keyed one, and any other length, 31 or 33 for example, is an error rather than being padded or
// cut.
base::Result<Keying> keying_from(base::ByteView b) {
    if (b.empty()) return Keying{william3::william3_default_key_words, 0};
    if (b.size() != 32) return failure(kWilliam3KeySize);
    return Keying{william3::william3_key_words(b.data()), william3::kKeyedHash};
}

CryptoResult digest(base::ByteView a, base::ByteView b) {
    if (b.empty()) return to_bytes(william3::william3_digest(a));
    auto keying = keying_from(b);
    if (!keying.ok()) return std::move(keying).error();
    return to_bytes(william3::william3_hash(william3::william3_simd_level(), a.data(), a.size(),
                                            keying->words, keying->flags, true));
}

// The length is checked before the key, so an input that breaks both rules reports the chunk
// error; the tests pin that order. With `root` set the label of a string of up to 1024 bytes
// equals its digest; without it the label is an inner value, to be joined by parent_label.
CryptoResult chunk_label(base::ByteView a, base::ByteView b, bool root) {
    if (a.size() > william3::kChunkLen) return failure(kChunkTooLong);
    auto keying = keying_from(b);
    if (!keying.ok()) return std::move(keying).error();
    const uint8_t endFlags = william3::kChunkEnd | (root ? william3::kRoot : 0);
    return to_bytes(william3::william3_hash_chunk(a.data(), a.size(), keying->words, 0,
                                                  keying->flags, william3::kChunkStart, endFlags));
}

// `a` is the left label followed by the right one, 32 bytes each, and its size is checked before
// the key. `counter` is the caller's `g`, passed to the compression unchanged: for the root over
// two full chunks the tests give 2048, the length of the whole input.
CryptoResult parent_label(base::ByteView a, base::ByteView b, uint64_t counter, bool root) {
    if (a.size() != 64) return failure(kParentSize);
    auto keying = keying_from(b);
    if (!keying.ok()) return std::move(keying).error();
    // Inner nodes carry the keyed flag of a keyed tree, as its chunks do.
    william3::ChainingValue cv = keying->words;
    // The compression works in place: `cv` goes in holding the key words and comes out as the
    // label.
    william3::william3_compress(
        cv, a.data(), 64, counter,
        static_cast<uint8_t>(keying->flags | william3::kParent | (root ? william3::kRoot : 0)));
    return to_bytes(william3::william3_cv_bytes(cv));
}

// The main input is the info and the second input the keying material, so swapping them gives a
// different key without any error. The salt is left empty, which HKDF treats as 32 zero bytes, and
// the output is fixed at 32 bytes.
CryptoResult hkdf(base::ByteView info, base::ByteView ikm) {
    auto key = crypto::hkdf_sha256(ikm, {}, info, 32);
    if (!key.ok()) return std::move(key).error();
    return base::Bytes(key->view().begin(), key->view().end());
}

CryptoResult batch_digest(base::ByteView a, william3::LazyWilliam3Pool& pool) {
    // Every record is parsed before anything is hashed, so a bad list hashes nothing.
    std::vector<base::ByteView> records;
    // The records are views into `a`, not copies, so `a` has to stay alive until the digests are
    // back. An empty `a` is a valid list of no records and gives an empty result.
    base::ByteReader reader(a);
    while (!reader.empty()) {
        auto length = reader.u32_be();
        if (!length) return failure(kShortBatchHeader);
        // A length larger than what is left fails here: 00000005 followed by a single byte is a
        // short input.
        auto record = reader.take(*length);
        if (!record) return failure(kShortBatchInput);
        records.push_back(*record);
    }
    auto digests = william3::batch_digest(pool, std::span<const base::ByteView>(records));
    if (!digests.ok()) return std::move(digests).error();
    base::Bytes out;
    out.reserve(digests->size() * 32);
    // Digests are joined without separators in the order of the records, so record i has its
    // digest at byte 32 * i.
    for (const auto& d : *digests) out.insert(out.end(), d.begin(), d.end());
    return out;
}

// The result is the digest of the sealed envelope (32 bytes), its length as a little-endian u64 (8
// bytes) and, with `append`, the envelope itself. Without it the caller gets just those 40 bytes.
// The digest is unkeyed; `b` is used for sealing alone.
CryptoResult seal_and_digest(base::ByteView a, base::ByteView b, uint8_t version, bool append) {
    auto envelope = seal_envelope(a, b, version);
    if (!envelope.ok()) return envelope;
    const auto d = william3::william3_digest(*envelope);
    base::Bytes out(d.begin(), d.end());
    base::put_fixed64_le(out, envelope->size());
    if (append) out.insert(out.end(), envelope->begin(), envelope->end());
    return out;
}

}  // namespace

CryptoRequest::~CryptoRequest() { wipe_bytes(b); }

void wipe_bytes(base::Bytes& bytes) {
    // The string keeps its length and only its contents become zero. The test for empty keeps a
    // possibly null data pointer out of the call.
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

// `g` and `h` mean something different for each code: a counter, a version, an output limit or a
// receiver parameter for `g`, the root or append flag for `h`. Branches that have no use for an
// argument ignore it without an error.
CryptoResult run_crypto_operation(CryptoOp op, base::ByteView a, base::ByteView b, uint64_t g,
                                  bool h, const CryptoState& state, size_t frame_room) {
    switch (op) {
        case CryptoOp::Digest:
        case CryptoOp::DigestKeyed:
            return digest(a, b);
        case CryptoOp::ChunkLabel:
            return chunk_label(a, b, h);
        case CryptoOp::ParentLabel:
            return parent_label(a, b, g, h);
        case CryptoOp::Sha256: {
            const auto d = crypto::sha256(a);
            return base::Bytes(d.begin(), d.end());
        }
        case CryptoOp::HmacSha256: {
            // The key goes first here, while the operation takes the message as `a` and the key as
            // `b`.
            const auto mac = crypto::hmac_sha256(b, a);
            return base::Bytes(mac.begin(), mac.end());
        }
        case CryptoOp::HkdfSha256:
            return hkdf(a, b);
        case CryptoOp::SealEnvelope:
            // Checked before the narrowing cast, which would otherwise turn 0x131 into the
            // different version 0x31.
            if (g > 255) return failure(kInvalidVersion);
            return seal_envelope(a, b, static_cast<uint8_t>(g));
        case CryptoOp::OpenEnvelope:
            if (g > 255) return failure(kInvalidVersion);
            return open_envelope(a, b, static_cast<uint8_t>(g));
        case CryptoOp::Gzip:
            return gzip_compress(a);
        // The parameter is the largest output the caller accepts; 0 leaves the default limit.
        case CryptoOp::Gunzip:
            return gzip_decompress(a, g == 0 ? kDefaultGunzipLimit : g);
        case CryptoOp::ReceiverOpen:
        case CryptoOp::ReceiverFeed:
        case CryptoOp::ReceiverTake:
        case CryptoOp::ReceiverClose:
            if (state.receivers == nullptr) return failure(kUnknownCryptoOperation);
            return state.receivers->run(op, a, g, frame_room);
        case CryptoOp::BatchDigest:
            if (state.batchPool == nullptr) return failure(kUnknownCryptoOperation);
            return batch_digest(a, *state.batchPool);
        case CryptoOp::SealPathComponent:
            return seal_path_component(a, b);
        case CryptoOp::OpenPathComponent:
            return open_path_component(a, b);
        case CryptoOp::SealPath:
            return run_path_chain(PathChainMode::Seal, a, b);
        case CryptoOp::OpenPath:
            return run_path_chain(PathChainMode::Open, a, b);
        case CryptoOp::DerivePathKey:
            return run_path_chain(PathChainMode::Derive, a, b);
        case CryptoOp::SealAndDigest:
            if (g > 255) return failure(kInvalidVersion);
            return seal_and_digest(a, b, static_cast<uint8_t>(g), h);
        // Codes arrive as plain numbers cast to the enum, so values without a name can get here
        // and must end in an error.
        default:
            return failure(kUnknownCryptoOperation);
    }
}

}  // namespace tambrel::crypto_core
