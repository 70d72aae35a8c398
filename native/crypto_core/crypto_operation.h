#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "tambrel_native/bridge_ids.h"

namespace tambrel::william3 {
class LazyWilliam3Pool;
}  // namespace tambrel::william3

namespace tambrel::crypto_core {

class ReceiverTable;

// The operation codes of run_crypto_operation, shared with the application (api.h's table).
// Code 1 is a second name of Digest; 15, 16 and 24 to 255 are no operation.
using native_api::CryptoOp;
// Whether `op` is one of the receiver commands, which use the calling thread's receiver table.
using native_api::is_receiver_op;

// One request: an operation code, the main input `a`, the key or second input `b`, a numeric
// parameter `g` and a flag `h`. Owns its bytes, except a main input it borrows (`borrowed_a`,
// `a` then stays empty): that one lies in a buffer its owner keeps alive and unchanged until the
// request has been run, so that a large input (a receiver's stream) is not copied on its way.
// `b` (often key material) is overwritten with zeros when the request is released.
struct CryptoRequest {
    CryptoOp op = CryptoOp::Digest;
    base::Bytes a;
    base::Bytes b;
    uint64_t g = 0;
    bool h = false;
    std::optional<base::ByteView> borrowed_a;
    // Bytes a receiver's take (code 13) leaves free in front of the payload, for the frame of
    // the result its caller builds there; 0 for the payload alone. Other codes ignore it.
    size_t frame_room = 0;

    // The main input: the borrowed one when set, else `a`.
    [[nodiscard]] base::ByteView input() const {
        return borrowed_a ? *borrowed_a : base::ByteView(a);
    }

    CryptoRequest() = default;
    CryptoRequest(CryptoOp op_, base::Bytes a_, base::Bytes b_, uint64_t g_, bool h_)
        : op(op_), a(std::move(a_)), b(std::move(b_)), g(g_), h(h_) {}
    ~CryptoRequest();
    CryptoRequest(CryptoRequest&&) noexcept = default;
    CryptoRequest& operator=(CryptoRequest&&) noexcept = default;
    CryptoRequest(const CryptoRequest&) = delete;
    CryptoRequest& operator=(const CryptoRequest&) = delete;
};

// Bytes on success (possibly empty), or an error whose text is the whole message.
using CryptoResult = base::Result<base::Bytes>;

// Error texts of the operations outside the envelope, path and receiver families.
inline constexpr std::string_view kUnknownCryptoOperation = "unknown crypto operation";
inline constexpr std::string_view kWilliam3KeySize = "WILLIAM3 key must be 32 bytes";
inline constexpr std::string_view kChunkTooLong = "chunk exceeds 1024 bytes";
inline constexpr std::string_view kParentSize = "parent requires two 32-byte labels";
inline constexpr std::string_view kInvalidVersion = "invalid version";
inline constexpr std::string_view kShortBatchHeader = "short batch header";
inline constexpr std::string_view kShortBatchInput = "short batch input";

// What the operations that keep or share state use, borrowed from their owner for one call:
// the calling thread's receiver table (codes 11 to 14) and the WILLIAM3 pool code 17 hashes on.
// Whoever runs operations owns these (the bridge context, the crypto worker); a code whose
// member is null fails as an unknown operation.
struct CryptoState {
    ReceiverTable* receivers = nullptr;
    william3::LazyWilliam3Pool* batchPool = nullptr;
};

// Runs one operation to completion and returns its result. Borrows `a`, `b` and `state` for the
// call.
//
// Codes 11 to 14 read and change `state.receivers`, which belongs to the calling thread; code 17
// hashes on `state.batchPool` and waits for it. Every other code touches no state, so any
// number may run at once on any threads.
//
// `frame_room` as in CryptoRequest.
[[nodiscard]] CryptoResult run_crypto_operation(CryptoOp op, base::ByteView a, base::ByteView b,
                                                uint64_t g, bool h, const CryptoState& state,
                                                size_t frame_room = 0);

[[nodiscard]] inline CryptoResult run_crypto_operation(const CryptoRequest& request,
                                                       const CryptoState& state) {
    return run_crypto_operation(request.op, request.input(), request.b, request.g, request.h, state,
                                request.frame_room);
}

// Overwrites a byte string with zeros, in a way the compiler keeps.
void wipe_bytes(base::Bytes& bytes);

}  // namespace tambrel::crypto_core
