#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QPromise>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/secret_bytes.h"
#include "bridge/native_codec.h"
#include "bridge/native_exit.h"
#include "bridge/native_library.h"
#include "bridge/native_log_relay.h"
#include "tambrel_native/bridge_ids.h"

namespace tambrel::bridge {

using native_api::CryptoOp;
using native_api::FunctionId;

// The records that cross the bridge, in their wire order.
struct LanServerStartArgs {
    std::string storeDir;
    uint16_t port = 0;  // 0 leaves the choice to the library
    std::string deviceName;
    bool advertise = true;
};

struct LanServerInfo {
    uint16_t port = 0;
    std::vector<std::string> urls;         // best first
    std::string publicKeyHex;              // recognises this device's own announcement
    std::string deviceName;                // the name it is served as
    std::optional<std::string> mdnsError;  // why announcing failed; absent when it works
    bool operator==(const LanServerInfo&) const = default;
};

struct LanPeer {
    std::string deviceName;
    std::string publicKeyHex;
    std::vector<std::string> urls;
    bool operator==(const LanPeer&) const = default;
};

// One call: the function id, the argument encoder, the success decoder, and whether the function
// can fail (its error message is then raised as NativeCallException; from a function that cannot
// fail, an error message is a decoding failure).
template <typename T>
struct NativeCallFrame {
    FunctionId functionId = FunctionId::CryptoOp;
    std::function<void(NativeArgumentWriter&)> encodeArguments;
    std::function<T(NativeResultReader&)> decodeSuccess;
    bool decodesErrors = true;
    // The success is one byte string and nothing after it (decodeSuccess reads just that): it is
    // taken out of the message where it lies instead of being copied.
    bool bytesValue = false;
};

// Turns one result message into the value, or throws: NativeCallException (action 1, for a
// function that can fail), NativePanicException (action 3), StateError (action 2, the stream
// closed), FormatError (anything that does not decode, trailing bytes included).
template <typename T>
T decodeNativeResult(base::ByteView message, const NativeCallFrame<T>& frame);

// One result message as a port receives it: the whole message, or, for a port opened for a bare
// value, the byte string of a success whose value is exactly one byte string (`bareValue`), the
// frame around it left out.
struct NativeReplyMessage {
    base::Bytes bytes;
    bool bareValue = false;
};

// Receives the results of asynchronous calls. Each call opens a port; the library's reply
// callback (on a native thread) copies the message and posts it to this object's thread, where
// the port's future is completed, so every result is handled on the UI thread. The message is
// copied only there: it moves on to the future and from it (QFuture::takeResult). A port opened
// for a bare value gets a single byte string of a success copied without its frame, so that a
// large value is not moved once more to drop five bytes from its front.
//
// The library has one reply callback for the process, so every router shares one registration
// that routes each result by its port; several routers (several bridges) may live at once.
// Port numbers are unique in the process. A message for a port that is not open (already
// answered, or opened by an earlier router) is refused and the library drops it. Destroying the
// router stops its results from reaching it (a callback still handing one over is waited out),
// waits until the library has answered every call sent through it (its jobs have ended; at most
// kCloseWait), and fails the calls still open.
//
// Requires: created on the UI thread.
class NativeReplyRouter : public QObject {
public:
    explicit NativeReplyRouter(const NativeLibrary::Exports& exports);
    ~NativeReplyRouter() override;

    struct OpenPort {
        int64_t port;
        QFuture<NativeReplyMessage> reply;
    };
    [[nodiscard]] OpenPort openPort(bool bareValue = false);
    [[nodiscard]] size_t openPorts() const;
    // `port` is being handed to the library with a call: the router's end waits for its answer.
    void markSent(int64_t port);
    // The calls of every router of the process that the library has not answered yet.
    [[nodiscard]] static size_t callsInFlight();

    // The longest a closing router waits for the library to answer its calls (a LAN browse runs
    // as long as it was asked to).
    static constexpr std::chrono::milliseconds kCloseWait{15000};

    // Hands one result to the router `context`: refused (0) unless it waits on `port`.
    static int32_t onReply(int64_t port, const uint8_t* data, int32_t length, void* context);

private:
    struct Pending {
        std::unique_ptr<QPromise<NativeReplyMessage>> promise;
        bool bareValue = false;
    };

    void deliver(int64_t port, NativeReplyMessage message);

    mutable std::mutex m_mutex;
    std::unordered_map<int64_t, Pending> m_pending;
};

// The API over one opened library: the nine native functions. Asynchronous calls return at once
// and complete on the UI thread; synchronous ones block it for the (short) call.
//
// Requires: created and used on the UI thread. The library must have passed its content-hash
// check and have its exports bound.
class NativeBridge {
public:
    explicit NativeBridge(std::unique_ptr<NativeLibrary> library);
    ~NativeBridge();
    NativeBridge(const NativeBridge&) = delete;
    NativeBridge& operator=(const NativeBridge&) = delete;

    // 1: a crypto operation on the library's pool.
    QCoro::Task<base::Bytes> nativeCryptoOp(CryptoOp op, base::Bytes data, base::Bytes key,
                                            uint64_t parameter, bool flag);
    // 1 with the data given as pieces, written one after another as one byte string straight
    // into the library's buffer (the caller need not join them first). The pieces and the key
    // are borrowed until the returned task completes.
    QCoro::Task<base::Bytes> nativeCryptoOpPieces(CryptoOp op, std::span<const base::ByteView> data,
                                                  base::ByteView key, uint64_t parameter,
                                                  bool flag);
    // 2: the same operation on the calling thread.
    [[nodiscard]] base::Bytes nativeCryptoOpSync(CryptoOp op, base::ByteView data,
                                                 base::ByteView key, uint64_t parameter, bool flag);
    // 3: one 64-byte signature per message, in order.
    QCoro::Task<base::Bytes> nativeSignBatch(const base::SecretBytes& seed, base::Bytes messages,
                                             std::vector<uint32_t> messageLengths);
    // 4: one verdict per message. Signatures come before keys on the wire.
    QCoro::Task<std::vector<bool>> nativeVerifyBatch(base::Bytes messages,
                                                     std::vector<uint32_t> messageLengths,
                                                     base::Bytes signatures,
                                                     base::Bytes publicKeys);
    // 5 to 8: the LAN server and the peer browse.
    QCoro::Task<std::vector<LanPeer>> nativeBrowseLanPeers(uint64_t milliseconds);
    QCoro::Task<LanServerInfo> nativeStartLanServer(LanServerStartArgs args);
    [[nodiscard]] std::optional<LanServerInfo> nativeLanServerStatus();
    QCoro::Task<void> nativeStopLanServer();
    // 9: one 32-byte WILLIAM3 digest per input, in order.
    QCoro::Task<std::vector<base::Bytes>> nativeDigestBatch(std::vector<base::Bytes> items);

    // The call frame machinery, for the wrappers above and for tests.
    template <typename T>
    QCoro::Task<T> callAsync(NativeCallFrame<T> frame);
    template <typename T>
    T callSync(const NativeCallFrame<T>& frame);

    // Decodes a synchronous result descriptor and hands its buffer back to the library, also
    // when decoding fails.
    template <typename T>
    T takeSyncResult(TambrelSyncResult result, const NativeCallFrame<T>& frame);

    [[nodiscard]] const NativeLibrary& library() const { return *m_library; }
    [[nodiscard]] NativeReplyRouter& router() { return *m_router; }

private:
    // Sends an encoded call; the returned future completes with the result message (see
    // NativeReplyRouter::openPort for `bareValue`).
    QFuture<NativeReplyMessage> sendAsync(FunctionId functionId, NativeArgumentWriter writer,
                                          bool bareValue);

    std::unique_ptr<NativeLibrary> m_library;
    std::unique_ptr<NativeReplyRouter> m_router;
    std::unique_ptr<NativeLogReceiver> m_log;  // the library's log lines reach ours
};

// Builds the API over a checked and bound library.
[[nodiscard]] std::unique_ptr<NativeBridge> createNativeApi(std::unique_ptr<NativeLibrary> library);

// ---- Template definitions ---------------------------------------------------------------------

namespace detail {
// Throws for every action but success; returns the reader positioned after the action byte.
void raiseForAction(NativeResultReader& reader, base::ByteView message, bool decodesErrors);
// decodeNativeResult for a frame whose success is one byte string (bytesValue): the string is
// moved to the front of `message`, which becomes the value.
base::Bytes takeBytesResult(base::Bytes message, const NativeCallFrame<base::Bytes>& frame);
}  // namespace detail

template <typename T>
T decodeNativeResult(base::ByteView message, const NativeCallFrame<T>& frame) {
    NativeResultReader reader(message);
    detail::raiseForAction(reader, message, frame.decodesErrors);
    if constexpr (std::is_void_v<T>) {
        if (frame.decodeSuccess) frame.decodeSuccess(reader);
        reader.expectEnd();
    } else {
        T value = frame.decodeSuccess(reader);
        reader.expectEnd();
        return value;
    }
}

template <typename T>
QCoro::Task<T> NativeBridge::callAsync(NativeCallFrame<T> frame) {
    NativeArgumentWriter writer(m_library->exports());
    if (frame.encodeArguments) frame.encodeArguments(writer);
    constexpr bool kBytes = std::is_same_v<T, base::Bytes>;
    QFuture<NativeReplyMessage> reply =
        sendAsync(frame.functionId, std::move(writer), kBytes && frame.bytesValue);
    // Awaited as a void future, which raises a failed call's exception, so that the message can
    // then be taken rather than copied out of the future.
    co_await QFuture<void>(reply);
    NativeReplyMessage taken = reply.takeResult();
    base::Bytes message = std::move(taken.bytes);
    if constexpr (std::is_void_v<T>) {
        decodeNativeResult(base::ByteView(message), frame);
    } else if constexpr (kBytes) {
        if (taken.bareValue) co_return message;
        if (frame.bytesValue) co_return detail::takeBytesResult(std::move(message), frame);
        co_return decodeNativeResult(base::ByteView(message), frame);
    } else {
        co_return decodeNativeResult(base::ByteView(message), frame);
    }
}

namespace detail {
[[noreturn]] void rethrowAsSyncAbort();
[[noreturn]] void throwNegativeLength();
}  // namespace detail

template <typename T>
T NativeBridge::takeSyncResult(TambrelSyncResult result, const NativeCallFrame<T>& frame) {
    struct Release {
        const NativeLibrary::Exports& exports;
        TambrelSyncResult result;
        ~Release() { exports.resultFree(result); }
    } release{m_library->exports(), result};
    if (result.length < 0) detail::throwNegativeLength();
    return decodeNativeResult(
        base::ByteView(result.data,
                       result.data == nullptr ? 0 : static_cast<size_t>(result.length)),
        frame);
}

template <typename T>
T NativeBridge::callSync(const NativeCallFrame<T>& frame) {
    TambrelSyncResult result{nullptr, 0};
    try {
        NativeArgumentWriter writer(m_library->exports());
        if (frame.encodeArguments) frame.encodeArguments(writer);
        const auto buffer = writer.release();
        result = m_library->exports().dispatchSync(static_cast<int32_t>(frame.functionId),
                                                   buffer.data, buffer.size, buffer.used);
    } catch (...) {
        detail::rethrowAsSyncAbort();
    }
    return takeSyncResult(result, frame);
}

}  // namespace tambrel::bridge
