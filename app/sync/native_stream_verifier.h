#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "bridge/native_bridge.h"

namespace tambrel::bridge {
class NativeClient;
}

namespace tambrel::sync {

// The data of one call as pieces: the library gets them one after another as one byte string,
// copied once, straight from where they lie into its argument buffer. Borrowed for the call.
using NativeCryptoData = std::span<const base::ByteView>;

// The pieces joined into one byte string.
[[nodiscard]] base::Bytes joinedCryptoData(NativeCryptoData data);

// Runs one crypto operation of the native library on its worker (bridge function 1) with the
// given data and parameter, no key and the default flag. Every command of one receiver goes
// through the same runner, so the receiver id always refers to the same receiver table. The
// data stays borrowed until the returned task completes.
using NativeCryptoRunner = std::function<QCoro::Task<base::Bytes>(
    bridge::CryptoOp op, NativeCryptoData data, uint64_t parameter)>;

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

    // Feeds `bytes`, which start at chunk `firstChunk` and stay borrowed until the returned task
    // completes; the library gets them without an intermediate copy. An answer of all 0xFF bytes
    // (or none) means complete, else its first 8 bytes are the new frontier. Every failure (a
    // native error, an answer too short to hold a frontier) throws drop::BabVerificationException
    // carrying `firstChunk`, and leaves the frontier as it was.
    [[nodiscard]] QCoro::Task<void> feed(base::ByteView bytes, uint64_t firstChunk);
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
