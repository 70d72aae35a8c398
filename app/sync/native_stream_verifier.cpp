#include "sync/native_stream_verifier.h"

#include <algorithm>

#include "base/coding.h"
#include "bridge/native_client.h"
#include "core/errors.h"
#include "drop/verified_stream.h"

namespace tambrel::sync {

NativeCryptoRunner nativeCryptoRunner(bridge::NativeClient& native) {
    return [&native](bridge::CryptoOp op, base::Bytes data,
                     uint64_t parameter) -> QCoro::Task<base::Bytes> {
        co_return co_await native.runNativeCryptoOp(op, std::move(data), {}, parameter);
    };
}

QCoro::Task<NativeStreamVerifier> NativeStreamVerifier::open(NativeCryptoRunner run,
                                                             base::Bytes digest,
                                                             uint64_t length) {
    const base::Bytes answer = co_await run(bridge::CryptoOp::ReceiverOpen, std::move(digest), length);
    if (answer.size() < 8) throw FormatError("a receiver id is 8 bytes");
    const auto handle = static_cast<int64_t>(base::decode_fixed64_le(answer.data()));
    co_return NativeStreamVerifier(std::move(run), handle, bridge::payloadChunkCount(length));
}

QCoro::Task<void> NativeStreamVerifier::feed(base::Bytes bytes, uint64_t firstChunk) {
    base::Bytes message;
    message.reserve(8 + bytes.size());
    base::put_fixed64_le(message, firstChunk);
    message.insert(message.end(), bytes.begin(), bytes.end());
    bytes = {};
    base::Bytes answer;
    bool failed = false;
    try {
        answer = co_await m_run(bridge::CryptoOp::ReceiverFeed, std::move(message),
                                static_cast<uint64_t>(m_handle));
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
    co_return co_await m_run(bridge::CryptoOp::ReceiverTake, {}, static_cast<uint64_t>(m_handle));
}

QCoro::Task<void> NativeStreamVerifier::close() {
    (void)co_await m_run(bridge::CryptoOp::ReceiverClose, {}, static_cast<uint64_t>(m_handle));
}

}  // namespace tambrel::sync
