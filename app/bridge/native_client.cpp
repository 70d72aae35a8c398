/*
 * Sets up a client's bridge to the native library and passes every call through it. Start-up runs
 * from ensureNativeReady through prepareNativeHooks and startNativeLibrary to initNativeBridge,
 * and the shared starts on the way let many callers wait on the same attempt. The calls reach the
 * bridge through requireNativeBridge, which throws until that set-up has succeeded. A payload
 * verifier holds just a receiver's id and its position, and sends each step back through the
 * client as a crypto operation.
 */
#include "bridge/native_client.h"

#include <qcoro/qcorofuture.h>

#include <QtCore/QPromise>
#include <exception>
#include <string>

#include "base/coding.h"
#include "bridge/native_errors.h"
#include "core/errors.h"
#include "drop/payload_digest.h"

namespace tambrel::bridge {

// ---- Set-up -----------------------------------------------------------------------------------

NativeClient::NativeClient() = default;

NativeClient::~NativeClient() = default;

// In the coroutine wrappers this exception is stored in the task and appears when the task is
// awaited; the synchronous ones throw it straight to their caller.
NativeBridge& NativeClient::requireNativeBridge() const {
    if (m_bridge == nullptr) {
        throw StateError(QStringLiteral(
            "the native bridge has not been initialised; await ensureNativeReady() before "
            "calling the native library"));
    }
    return *m_bridge;
}

// The member is assigned last, after the hash check and the binding, so a failure at any step
// leaves the client without a bridge and another attempt possible. initNativeLibrary relies on
// this for its second try.
void NativeClient::initNativeBridge(std::unique_ptr<NativeLibrary> library) {
    if (m_bridge) {
        throw StateError(QStringLiteral("the native bridge is already set up"));
    }
    if (!library) library = openNativeLibrary(nativeLibraryLoaderConfig());
    checkNativeContentHash(*library);
    library->bindExports();
    m_bridge = createNativeApi(std::move(library));
}

// Whatever goes wrong with the process's own exports is dropped, a wrong content hash included,
// and the file gets its turn. When the bridge is already set up, the second attempt throws
// StateError as well, so the caller still hears of it.
QCoro::Task<void> NativeClient::initNativeLibrary() {
    try {
        initNativeBridge(nativeLibraryFromProcess());
        co_return;
    } catch (...) {
        // Not linked into this process (the usual case): open the file instead.
    }
    initNativeBridge(nullptr);
}

QCoro::Task<void> NativeClient::startNativeLibrary() { return m_libraryStart.run(); }

QCoro::Task<void> NativeClient::prepareNativeHooks() {
    // A failed start throws here, before the first hook is assigned, so other subsystems find the
    // hooks empty and stay on their in-app path.
    co_await startNativeLibrary();
    NativeHooks& hooks = m_hooks;
    hooks.nativeCryptoSyncHook = [this](CryptoOp op, base::ByteView data, base::ByteView key,
                                        uint64_t parameter, bool flag) {
        return runNativeCryptoOpSync(op, data, key, parameter, flag);
    };
    hooks.nativeDigestHook = [this](base::Bytes data) {
        return runNativeCryptoOp(CryptoOp::Digest, std::move(data));
    };
    hooks.nativeDigestBatchHook = [this](std::vector<base::Bytes> items) {
        return nativeDigestBatch(std::move(items));
    };
    hooks.nativeVerifyOneHook = [this](base::Bytes message, base::Bytes publicKey,
                                       base::Bytes signature) {
        // The hook takes the message first and the key second, while the method takes them the
        // other way round. All three are plain byte strings, so the compiler would not notice a
        // swap.
        return verifySignatureNatively(std::move(publicKey), std::move(message),
                                       std::move(signature));
    };
    hooks.nativeOp11Hook = [this](base::Bytes digest, uint64_t length) {
        return openNativePayloadVerifier(std::move(digest), length);
    };
    // The payload digests of the drop room take the same native paths. (Their interface takes
    // the operation code as its byte.)
    m_digests = drop::PayloadDigests(drop::NativeDigestHooks{
        [sync = hooks.nativeCryptoSyncHook](uint8_t op, base::ByteView first, base::ByteView second,
                                            uint64_t number, bool flag) {
            // The lambda holds its own copy of the synchronous hook, so the digests do not depend
            // on later changes to the hooks struct. They still call this client through the
            // captured pointer.
            return sync(static_cast<CryptoOp>(op), first, second, number, flag);
        },
        hooks.nativeDigestHook, hooks.nativeDigestBatchHook});
}

// The signing and LAN waits each have their own shared start, but both lead into this one, so the
// library is set up once whichever of them comes first.
QCoro::Task<void> NativeClient::ensureNativeReady() { return m_ready.run(); }
QCoro::Task<void> NativeClient::awaitNativeForSigning() { return m_forSigning.run(); }
QCoro::Task<void> NativeClient::awaitNativeForLan() { return m_forLan.run(); }

// ---- Wrappers ---------------------------------------------------------------------------------

QCoro::Task<base::Bytes> NativeClient::nativeCryptoOp(CryptoOp op, base::Bytes data,
                                                      base::Bytes key, uint64_t parameter,
                                                      bool flag) {
    NativeBridge& bridge = requireNativeBridge();
    co_return co_await bridge.nativeCryptoOp(op, std::move(data), std::move(key), parameter, flag);
}

base::Bytes NativeClient::nativeCryptoOpSync(CryptoOp op, base::ByteView data, base::ByteView key,
                                             uint64_t parameter, bool flag) {
    return requireNativeBridge().nativeCryptoOpSync(op, data, key, parameter, flag);
}

QCoro::Task<base::Bytes> NativeClient::nativeSignBatch(const base::SecretBytes& seed,
                                                       base::Bytes messages,
                                                       std::vector<uint32_t> messageLengths) {
    // The coroutine keeps only a reference to the seed, so the caller has to keep the seed alive
    // until the task has finished. The messages and lengths are owned by the coroutine.
    NativeBridge& bridge = requireNativeBridge();
    co_return co_await bridge.nativeSignBatch(seed, std::move(messages), std::move(messageLengths));
}

QCoro::Task<std::vector<bool>> NativeClient::nativeVerifyBatch(base::Bytes messages,
                                                               std::vector<uint32_t> messageLengths,
                                                               base::Bytes signatures,
                                                               base::Bytes publicKeys) {
    NativeBridge& bridge = requireNativeBridge();
    co_return co_await bridge.nativeVerifyBatch(std::move(messages), std::move(messageLengths),
                                                std::move(signatures), std::move(publicKeys));
}

QCoro::Task<std::vector<LanPeer>> NativeClient::nativeBrowseLanPeers(uint64_t milliseconds) {
    NativeBridge& bridge = requireNativeBridge();
    co_return co_await bridge.nativeBrowseLanPeers(milliseconds);
}

QCoro::Task<LanServerInfo> NativeClient::nativeStartLanServer(LanServerStartArgs args) {
    NativeBridge& bridge = requireNativeBridge();
    co_return co_await bridge.nativeStartLanServer(std::move(args));
}

std::optional<LanServerInfo> NativeClient::nativeLanServerStatus() {
    // An empty result means that no server is running; a bridge that is not set up is reported by
    // an exception instead.
    return requireNativeBridge().nativeLanServerStatus();
}

QCoro::Task<void> NativeClient::nativeStopLanServer() {
    NativeBridge& bridge = requireNativeBridge();
    co_await bridge.nativeStopLanServer();
}

QCoro::Task<std::vector<base::Bytes>> NativeClient::nativeDigestBatch(
    std::vector<base::Bytes> items) {
    NativeBridge& bridge = requireNativeBridge();
    co_return co_await bridge.nativeDigestBatch(std::move(items));
}

QCoro::Task<base::Bytes> NativeClient::runNativeCryptoOp(CryptoOp op, base::Bytes data,
                                                         base::Bytes key, uint64_t parameter,
                                                         bool flag) {
    return nativeCryptoOp(op, std::move(data), std::move(key), parameter, flag);
}

base::Bytes NativeClient::runNativeCryptoOpSync(CryptoOp op, base::ByteView data,
                                                base::ByteView key, uint64_t parameter, bool flag) {
    return nativeCryptoOpSync(op, data, key, parameter, flag);
}

QCoro::Task<bool> NativeClient::verifySignatureNatively(base::Bytes publicKey, base::Bytes message,
                                                        base::Bytes signature) {
    // Lengths travel as 32-bit numbers. 4294967295 bytes still fit, but one more would be cast to
    // 0 and the signature would be checked against an empty message.
    if (message.size() > UINT32_MAX) throw ArgumentError("a signed message must stay below 4 GiB");
    // The length is taken in a statement of its own because the message is moved away in the call
    // below, and the order in which arguments are evaluated is not fixed.
    std::vector<uint32_t> lengths{static_cast<uint32_t>(message.size())};
    const std::vector<bool> verdicts = co_await nativeVerifyBatch(
        std::move(message), std::move(lengths), std::move(signature), std::move(publicKey));
    // The check also keeps front() from being called on an empty list. False is thus a real
    // verdict on the signature, and every failure of the call is an exception.
    if (verdicts.size() != 1)
        throw FormatError("a batch of one gave " + std::to_string(verdicts.size()) + " verdicts");
    co_return verdicts.front();
}

// ---- Verified payload streams -----------------------------------------------------------------

QCoro::Task<NativePayloadVerifier> NativeClient::openNativePayloadVerifier(base::Bytes digest,
                                                                           uint64_t length) {
    const base::Bytes answer =
        co_await runNativeCryptoOp(CryptoOp::ReceiverOpen, std::move(digest), {}, length);
    // Longer answers are accepted and only the first eight bytes are read. The id is kept as a
    // signed number and cast back for each call, which leaves its bits unchanged.
    if (answer.size() < 8) throw FormatError("a receiver id is 8 bytes");
    co_return NativePayloadVerifier(*this,
                                    static_cast<int64_t>(base::decode_fixed64_le(answer.data())),
                                    payloadChunkCount(length));
}

QCoro::Task<void> NativePayloadVerifier::append(base::Bytes stream, uint64_t fromChunk) {
    base::Bytes command;
    command.reserve(8 + stream.size());
    // The library expects the first chunk's number in eight little-endian bytes before the stream:
    // a feed from chunk 64 starts with 0x40 and seven zero bytes.
    base::put_fixed64_le(command, fromChunk);
    command.insert(command.end(), stream.begin(), stream.end());
    const base::Bytes answer = co_await m_client->runNativeCryptoOp(
        CryptoOp::ReceiverFeed, std::move(command), {}, static_cast<uint64_t>(m_handle));
    // An empty answer and the all-ones frontier below both mean that no chunk is left to verify,
    // so both clear the position. If the call throws, the position stays where it was and still
    // names the first unverified chunk known.
    if (answer.empty()) {
        m_position.reset();
        co_return;
    }
    if (answer.size() != 8) throw FormatError("a receiver frontier is 8 bytes");
    const uint64_t frontier = base::decode_fixed64_le(answer.data());
    if (frontier == UINT64_MAX) {
        m_position.reset();
    } else {
        // The position comes from the library's answer, not from the size of what was sent, so it
        // counts only chunks that passed the check.
        m_position = frontier;
    }
}

QCoro::Task<base::Bytes> NativePayloadVerifier::read() {
    co_return co_await m_client->runNativeCryptoOp(CryptoOp::ReceiverTake, {}, {},
                                                   static_cast<uint64_t>(m_handle));
}

// The verifier has no destructor that closes the receiver, so its user has to await this when
// done, also after a failed append. Copies of a verifier share one id, and closing through one of
// them closes it for all.
QCoro::Task<void> NativePayloadVerifier::release() {
    (void)co_await m_client->runNativeCryptoOp(CryptoOp::ReceiverClose, {}, {},
                                               static_cast<uint64_t>(m_handle));
}

}  // namespace tambrel::bridge
