#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "base/bytes.h"
#include "bridge/native_bridge.h"

namespace tambrel::bridge {
class NativeClient;
}

namespace tambrel::sync {

// Runs one crypto operation of the native library on its worker (bridge function 1) with the
// given data and parameter, no key and the default flag. Every command of one receiver goes
// through the same runner, so the receiver id always refers to the same receiver table.
using NativeCryptoRunner =
    std::function<QCoro::Task<base::Bytes>(bridge::CryptoOp op, base::Bytes data,
                                           uint64_t parameter)>;

// The runner over a native client's asynchronous crypto function. Requires: the client outlives
// the runner and is ready.
[[nodiscard]] NativeCryptoRunner nativeCryptoRunner(bridge::NativeClient& native);

// The application's handle on one verifying receiver of the native library: opened for a
// payload of known digest and length, fed the verifiable stream piece by piece, each piece from
// the chunk where it starts, then finished (the verified payload) and closed.
//
// A value; the runner it holds must stay usable until close. The caller closes it on every way
// out. UI thread only.
class NativeStreamVerifier {
public:
    NativeStreamVerifier(NativeCryptoRunner run, int64_t handle, uint64_t chunkCount)
        : m_run(std::move(run)), m_handle(handle), m_chunkCount(chunkCount) {}

    // Opens a receiver: the digest as data, the length as parameter; the handle is the answer's
    // first 8 bytes, little-endian. Throws FormatError for a shorter answer and the runner's
    // errors.
    [[nodiscard]] static QCoro::Task<NativeStreamVerifier> open(NativeCryptoRunner run,
                                                                base::Bytes digest,
                                                                uint64_t length);

    [[nodiscard]] int64_t handle() const { return m_handle; }
    [[nodiscard]] uint64_t chunkCount() const { return m_chunkCount; }
    // The next chunk the receiver needs; none once it holds the whole payload.
    [[nodiscard]] std::optional<uint64_t> frontier() const { return m_frontier; }

    // Feeds `bytes`, which start at chunk `firstChunk`. An answer of all 0xFF bytes (or none)
    // means complete, else its first 8 bytes are the new frontier. Every failure (a native
    // error, an answer too short to hold a frontier) throws drop::BabVerificationException
    // carrying `firstChunk`, and leaves the frontier as it was.
    [[nodiscard]] QCoro::Task<void> feed(base::Bytes bytes, uint64_t firstChunk);
    // The verified payload.
    [[nodiscard]] QCoro::Task<base::Bytes> finish();
    // Frees the receiver in the library.
    [[nodiscard]] QCoro::Task<void> close();

private:
    NativeCryptoRunner m_run;
    int64_t m_handle;
    uint64_t m_chunkCount;
    std::optional<uint64_t> m_frontier = 0;
};

}  // namespace tambrel::sync
