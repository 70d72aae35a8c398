#include "sync/native_stream_verifier.h"

#include <algorithm>
#include <array>

#include "base/coding.h"
#include "bridge/native_client.h"
#include "core/errors.h"
#include "drop/verified_stream.h"

namespace tambrel::sync {

base::Bytes joinedCryptoData(NativeCryptoData data) {
    size_t size = 0;
    for (const base::ByteView piece : data) size += piece.size();
    base::Bytes out;
    out.reserve(size);
    for (const base::ByteView piece : data) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// Each call's task is held in a named local and awaited as an lvalue, so that it owns the
// callee's frame until the await has resumed, whatever the awaited expression's temporaries do.

NativeCryptoRunner nativeCryptoRunner(bridge::NativeClient& native) {
    return [&native](bridge::CryptoOp op, NativeCryptoData data,
                     uint64_t parameter) -> QCoro::Task<base::Bytes> {
        bridge::NativeBridge* bridge = native.nativeBridge();
        // Without a bridge the client raises its own error.
        if (bridge == nullptr) {
            QCoro::Task<base::Bytes> refused =
                native.runNativeCryptoOp(op, joinedCryptoData(data), {}, parameter);
            co_return co_await refused;
        }
        QCoro::Task<base::Bytes> ran = bridge->nativeCryptoOpPieces(op, data, {}, parameter, true);
        co_return co_await ran;
    };
}

QCoro::Task<NativeStreamVerifier> NativeStreamVerifier::open(NativeCryptoRunner run,
                                                             base::Bytes digest, uint64_t length) {
    const base::ByteView pieces[] = {digest};
    QCoro::Task<base::Bytes> opened = run(bridge::CryptoOp::ReceiverOpen, pieces, length);
    const base::Bytes answer = co_await opened;
    if (answer.size() < 8) throw FormatError("a receiver id is 8 bytes");
    const auto handle = static_cast<int64_t>(base::decode_fixed64_le(answer.data()));
    co_return NativeStreamVerifier(std::move(run), handle, bridge::payloadChunkCount(length));
}

QCoro::Task<void> NativeStreamVerifier::feed(base::ByteView bytes, uint64_t firstChunk) {
    // The command is the first chunk (8 bytes little-endian) and the stream bytes; they go to the
    // library as two pieces, so the stream is copied only into its argument buffer.
    std::array<uint8_t, 8> first{};
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<uint8_t>(firstChunk >> (8 * i));
    }
    const base::ByteView pieces[] = {first, bytes};
    base::Bytes answer;
    bool failed = false;
    try {
        QCoro::Task<base::Bytes> fed =
            m_run(bridge::CryptoOp::ReceiverFeed, pieces, static_cast<uint64_t>(m_handle));
        answer = co_await fed;
    } catch (...) {
        failed = true;
    }
    // Whatever went wrong in the library, the caller only needs to know where the fed bytes
    // began: that is where a retry would start.
    if (failed) throw drop::BabVerificationException(firstChunk);
    if (std::all_of(answer.begin(), answer.end(), [](uint8_t b) { return b == 0xFF; })) {
        m_frontier.reset();
        co_return;
    }
    if (answer.size() < 8) throw drop::BabVerificationException(firstChunk);
    const uint64_t frontier = base::decode_fixed64_le(answer.data());
    // A frontier outside the payload would send the resume loop past the end.
    if (frontier >= m_chunkCount) throw drop::BabVerificationException(firstChunk);
    m_frontier = frontier;
}

QCoro::Task<base::Bytes> NativeStreamVerifier::finish() {
    QCoro::Task<base::Bytes> taken =
        m_run(bridge::CryptoOp::ReceiverTake, NativeCryptoData{}, static_cast<uint64_t>(m_handle));
    co_return co_await taken;
}

QCoro::Task<void> NativeStreamVerifier::close() {
    QCoro::Task<base::Bytes> closed =
        m_run(bridge::CryptoOp::ReceiverClose, NativeCryptoData{}, static_cast<uint64_t>(m_handle));
    (void)co_await closed;
}

}  // namespace tambrel::sync
