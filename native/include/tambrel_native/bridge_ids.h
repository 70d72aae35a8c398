#pragma once

// The numbers of api.h as scoped C++ enumerators, for both sides of the bridge: the
// application's client and the library's dispatchers name function ids, crypto operations and
// result codes with these, never with bare numbers. The values are api.h's own (the C table is
// the one list); only the C++ names are added here. C++ only: api.h stays the C interface.

#include <cstdint>

#include "tambrel_native/api.h"

namespace tambrel::native_api {

// The function ids of the two dispatchers.
enum class FunctionId : int32_t {
    CryptoOp = TAMBREL_FN_CRYPTO_OP,
    CryptoOpSync = TAMBREL_FN_CRYPTO_OP_SYNC,
    Ed25519BatchSign = TAMBREL_FN_ED25519_BATCH_SIGN,
    Ed25519BatchVerify = TAMBREL_FN_ED25519_BATCH_VERIFY,
    LanBrowse = TAMBREL_FN_LAN_BROWSE,
    LanServerStart = TAMBREL_FN_LAN_SERVER_START,
    LanServerStatus = TAMBREL_FN_LAN_SERVER_STATUS,
    LanServerStop = TAMBREL_FN_LAN_SERVER_STOP,
    BatchDigest = TAMBREL_FN_BATCH_DIGEST,
};

// The crypto operation codes (the `op` byte of function ids 1 and 2). The byte may hold any of
// its 256 values on the wire; those without an enumerator are no operation.
enum class CryptoOp : uint8_t {
    Digest = TAMBREL_OP_DIGEST,
    DigestKeyed = TAMBREL_OP_DIGEST_KEYED,  // a second code of Digest
    ChunkLabel = TAMBREL_OP_CHUNK_LABEL,
    ParentLabel = TAMBREL_OP_PARENT_LABEL,
    Sha256 = TAMBREL_OP_SHA256,
    HmacSha256 = TAMBREL_OP_HMAC_SHA256,
    HkdfSha256 = TAMBREL_OP_HKDF_SHA256,
    SealEnvelope = TAMBREL_OP_SEAL_ENVELOPE,
    OpenEnvelope = TAMBREL_OP_OPEN_ENVELOPE,
    Gzip = TAMBREL_OP_GZIP,
    Gunzip = TAMBREL_OP_GUNZIP,
    ReceiverOpen = TAMBREL_OP_RECEIVER_OPEN,
    ReceiverFeed = TAMBREL_OP_RECEIVER_FEED,
    ReceiverTake = TAMBREL_OP_RECEIVER_TAKE,
    ReceiverClose = TAMBREL_OP_RECEIVER_CLOSE,
    BatchDigest = TAMBREL_OP_BATCH_DIGEST,
    SealPathComponent = TAMBREL_OP_SEAL_PATH_COMPONENT,
    OpenPathComponent = TAMBREL_OP_OPEN_PATH_COMPONENT,
    SealPath = TAMBREL_OP_SEAL_PATH,
    OpenPath = TAMBREL_OP_OPEN_PATH,
    DerivePathKey = TAMBREL_OP_DERIVE_PATH_KEY,
    SealAndDigest = TAMBREL_OP_SEAL_AND_DIGEST,
};

// Whether `op` is one of the receiver commands (open, feed, take, close), which keep state in a
// receiver table between calls.
[[nodiscard]] constexpr bool is_receiver_op(CryptoOp op) {
    return op == CryptoOp::ReceiverOpen || op == CryptoOp::ReceiverFeed ||
           op == CryptoOp::ReceiverTake || op == CryptoOp::ReceiverClose;
}

// The first byte of every result buffer.
enum class BridgeResultCode : uint8_t {
    Success = TAMBREL_RESULT_SUCCESS,
    Error = TAMBREL_RESULT_ERROR,
    Panic = TAMBREL_RESULT_PANIC,
};

}  // namespace tambrel::native_api
