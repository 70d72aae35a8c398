#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QFuture>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/secret_bytes.h"
#include "bridge/native_bridge.h"
#include "bridge/native_library.h"
#include "core/async/shared_start.h"
#include "drop/payload_digest.h"

// The application's client of the native library: setting the bridge up, the memoised
// readiness every native user waits on, the wrappers of the nine functions over the client's
// bridge, and the hooks other subsystems test to choose the native path. Each NativeClient owns
// all of that; the application's lives in its root container (bridge/native_client_provider.h)
// and is handed to the services that call the library.
//
//   co_await native.ensureNativeReady();      // start-up; later calls share the same start
//   auto digest = co_await native.runNativeCryptoOp(CryptoOp::Digest, payload);
//   if (const auto& hook = native.nativeHooks().nativeDigestHook) ...  // native path available
//
// Everything here runs on the UI thread.

namespace tambrel::bridge {

// ---- Verified payload streams in the library ----------------------------------------------------

// 1024-byte chunks of a payload: the length divided by 1024 rounded up, and 1 for 0.
[[nodiscard]] constexpr uint64_t payloadChunkCount(uint64_t length) {
    return length == 0 ? 1 : length / 1024 + (length % 1024 != 0 ? 1 : 0);
}

class NativeClient;

// A receiver in the library (the receiver operations on its crypto worker) that checks a
// payload of known digest against its verifiable stream, piece by piece.
//
// Requires: outlives its calls; `client` outlives the verifier. UI thread only.
class NativePayloadVerifier {
public:
    NativePayloadVerifier(NativeClient& client, int64_t handle, uint64_t chunkCount)
        : m_client(&client), m_handle(handle), m_chunkCount(chunkCount) {}

    [[nodiscard]] int64_t handle() const { return m_handle; }
    [[nodiscard]] uint64_t chunkCount() const { return m_chunkCount; }
    // The first chunk not verified yet; none once the whole payload is.
    [[nodiscard]] std::optional<uint64_t> nextUnverifiedChunk() const { return m_position; }

    // Feeds stream bytes that start at chunk `fromChunk` (ReceiverFeed).
    QCoro::Task<void> append(base::Bytes stream, uint64_t fromChunk);
    // The verified payload (ReceiverTake).
    QCoro::Task<base::Bytes> read();
    // Closes the receiver (ReceiverClose).
    QCoro::Task<void> release();

private:
    NativeClient* m_client;
    int64_t m_handle;
    uint64_t m_chunkCount;
    std::optional<uint64_t> m_position = 0;
};

// ---- Hooks ------------------------------------------------------------------------------------

using NativeCryptoSyncHook = std::function<base::Bytes(
    CryptoOp op, base::ByteView data, base::ByteView key, uint64_t parameter, bool flag)>;
using NativeDigestHook = std::function<QCoro::Task<base::Bytes>(base::Bytes data)>;
using NativeDigestBatchHook =
    std::function<QCoro::Task<std::vector<base::Bytes>>(std::vector<base::Bytes> items)>;
using NativeVerifyOneHook = std::function<QCoro::Task<bool>(
    base::Bytes message, base::Bytes publicKey, base::Bytes signature)>;
using NativeOp11Hook =
    std::function<QCoro::Task<NativePayloadVerifier>(base::Bytes digest, uint64_t length)>;

// Empty until prepareNativeHooks has run; other subsystems use their in-app implementation while
// a hook is empty. The hooks call their client, which must outlive every use of them.
struct NativeHooks {
    NativeCryptoSyncHook nativeCryptoSyncHook;    // CryptoOpSync
    NativeDigestHook nativeDigestHook;            // CryptoOp, Digest
    NativeDigestBatchHook nativeDigestBatchHook;  // BatchDigest
    NativeVerifyOneHook nativeVerifyOneHook;      // Ed25519BatchVerify with one message
    NativeOp11Hook nativeOp11Hook;                // CryptoOp, ReceiverOpen
};

// One client of the native library (see the top of this file). Several may live in one process
// (two containers in one test): each has its own bridge, starts and hooks, and the results of
// each bridge reach that bridge only.
//
// The payload digests of the drop room take the native path through this client's hooks:
// payloadDigests() gives them once the client is ready, so a digest never reaches another
// client's library.
//
// Requires: outlives every start, call and hook it hands out. UI thread only.
class NativeClient {
public:
    NativeClient();
    ~NativeClient();
    NativeClient(const NativeClient&) = delete;
    NativeClient& operator=(const NativeClient&) = delete;

    // ---- Setting the bridge up ----------------------------------------------------------------

    // The client's bridge; null until initNativeBridge has succeeded.
    [[nodiscard]] NativeBridge* nativeBridge() const { return m_bridge.get(); }

    // Sets the bridge up over `library`, or over the file openNativeLibrary finds when it is
    // null: checks the content hash, binds the exports, registers for results, builds the API.
    // Throws StateError when the bridge is already set up (the first one stays), when the
    // content hash differs, and NativeLibraryError when the library cannot be opened.
    void initNativeBridge(std::unique_ptr<NativeLibrary> library = nullptr);

    // Tries the exports of the running process first; when that fails for any reason, opens
    // the library file. Completes with the second attempt's failure.
    QCoro::Task<void> initNativeLibrary();

    // initNativeLibrary, memoised (one start in flight or done).
    QCoro::Task<void> startNativeLibrary();

    // Awaits startNativeLibrary, then sets the five hooks. A failed start sets none.
    QCoro::Task<void> prepareNativeHooks();

    // prepareNativeHooks, memoised: what start-up, session openers and digest users wait on.
    QCoro::Task<void> ensureNativeReady();
    // The signing path's and the LAN server control's own shared waits on ensureNativeReady.
    QCoro::Task<void> awaitNativeForSigning();
    QCoro::Task<void> awaitNativeForLan();

    [[nodiscard]] const NativeHooks& nativeHooks() const { return m_hooks; }
    // The payload digests over this client's hooks once prepareNativeHooks has set them; the
    // in-app path before that (and after a failed start).
    [[nodiscard]] const drop::PayloadDigests& payloadDigests() const { return m_digests; }

    // ---- The nine functions over the client's bridge ------------------------------------------
    //
    // Each raises StateError, sending nothing, when the bridge is not set up yet. Functions that
    // can fail raise NativeCallException with the library's message; a native fault raises
    // NativePanicException.

    QCoro::Task<base::Bytes> nativeCryptoOp(CryptoOp op, base::Bytes data, base::Bytes key,
                                            uint64_t parameter, bool flag);
    [[nodiscard]] base::Bytes nativeCryptoOpSync(CryptoOp op, base::ByteView data,
                                                 base::ByteView key, uint64_t parameter, bool flag);
    QCoro::Task<base::Bytes> nativeSignBatch(const base::SecretBytes& seed, base::Bytes messages,
                                             std::vector<uint32_t> messageLengths);
    QCoro::Task<std::vector<bool>> nativeVerifyBatch(base::Bytes messages,
                                                     std::vector<uint32_t> messageLengths,
                                                     base::Bytes signatures,
                                                     base::Bytes publicKeys);
    QCoro::Task<std::vector<LanPeer>> nativeBrowseLanPeers(uint64_t milliseconds);
    QCoro::Task<LanServerInfo> nativeStartLanServer(LanServerStartArgs args);
    [[nodiscard]] std::optional<LanServerInfo> nativeLanServerStatus();
    QCoro::Task<void> nativeStopLanServer();
    QCoro::Task<std::vector<base::Bytes>> nativeDigestBatch(std::vector<base::Bytes> items);

    // Convenience forms over functions 1 and 2: an empty key, parameter 0 and flag true unless
    // given.
    QCoro::Task<base::Bytes> runNativeCryptoOp(CryptoOp op, base::Bytes data, base::Bytes key = {},
                                               uint64_t parameter = 0, bool flag = true);
    [[nodiscard]] base::Bytes runNativeCryptoOpSync(CryptoOp op, base::ByteView data,
                                                    base::ByteView key = {}, uint64_t parameter = 0,
                                                    bool flag = true);

    // Verifies one Ed25519 signature with a verify batch of one.
    QCoro::Task<bool> verifySignatureNatively(base::Bytes publicKey, base::Bytes message,
                                              base::Bytes signature);

    // Opens a receiver for a payload of `length` bytes whose WILLIAM3 digest is `digest`
    // (ReceiverOpen): the handle is the answer's first 8 bytes, little-endian.
    QCoro::Task<NativePayloadVerifier> openNativePayloadVerifier(base::Bytes digest,
                                                                 uint64_t length);

private:
    [[nodiscard]] NativeBridge& requireNativeBridge() const;

    std::unique_ptr<NativeBridge> m_bridge;
    NativeHooks m_hooks;
    drop::PayloadDigests m_digests;
    SharedStart m_libraryStart{[this] { return initNativeLibrary(); }};
    SharedStart m_ready{[this] { return prepareNativeHooks(); }};
    SharedStart m_forSigning{[this] { return ensureNativeReady(); }};
    SharedStart m_forLan{[this] { return ensureNativeReady(); }};
};

}  // namespace tambrel::bridge
