#include "bridge/native_bridge.h"

#include <QtCore/QMetaObject>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <set>
#include <string>

#include "bab/huge_pages.h"
#include "base/coding.h"
#include "base/no_destructor.h"
#include "bridge/native_errors.h"
#include "core/errors.h"
#include "core/log.h"

namespace tambrel::bridge {

namespace {

std::string hexOf(base::ByteView bytes) { return base::to_hex(bytes); }

// The action byte between Error and Panic, which the library never produces (api.h): a message
// that carries it says its reply stream was closed.
constexpr uint8_t kReplyStreamClosed = 2;

}  // namespace

namespace detail {

void raiseForAction(NativeResultReader& reader, base::ByteView message, bool decodesErrors) {
    if (message.empty()) throw FormatError("an empty native result arrived");
    const uint8_t action = reader.u8();
    switch (action) {
        case static_cast<uint8_t>(native_api::BridgeResultCode::Success):
            return;
        case static_cast<uint8_t>(native_api::BridgeResultCode::Error): {
            if (!decodesErrors) {
                throw FormatError("an error message arrived that cannot be decoded: " +
                                  hexOf(message));
            }
            const std::string text = reader.text();
            reader.expectEnd();
            throw NativeCallException(text);
        }
        case kReplyStreamClosed:
            throw StateError(QStringLiteral("the native call's reply stream was closed"));
        case static_cast<uint8_t>(native_api::BridgeResultCode::Panic): {
            const std::string text = reader.text();
            throw NativePanicException(text);
        }
        default:
            throw FormatError("a native result has the unsupported action " +
                              std::to_string(action));
    }
}

base::Bytes takeBytesResult(base::Bytes message, const NativeCallFrame<base::Bytes>& frame) {
    NativeResultReader reader(message);
    raiseForAction(reader, message, frame.decodesErrors);
    constexpr size_t kHeader = 1 + 4;
    // Anything but exactly one string running to the end gets the ordinary decoding and its
    // errors.
    if (message.size() < kHeader || reader.u32() != message.size() - kHeader) {
        return decodeNativeResult(base::ByteView(message), frame);
    }
    message.erase(message.begin(), message.begin() + kHeader);
    return message;
}

void rethrowAsSyncAbort() {
    try {
        throw;
    } catch (const Error&) {
        throw;  // the bridge's own kinds pass through unchanged
    } catch (const std::exception& e) {
        throw NativePanicException(std::string("EXECUTE_SYNC_ABORT ") + e.what());
    } catch (...) {
        throw NativePanicException(std::string("EXECUTE_SYNC_ABORT unknown error"));
    }
}

void throwNegativeLength() {
    throw ArgumentError(std::string("length must be in the range [0, 4611686018427387903]."));
}

}  // namespace detail

// ---- The process's reply callback -------------------------------------------------------------

namespace {

// The library keeps one reply callback for the whole process, whoever loaded it; so every
// router of the process shares one registration, this hub, which hands each result to the
// router that opened its port. Ports are numbered here, across the process: a late result for a
// router that is gone must never match a port a newer router opened. One per process for that
// reason, and never destroyed, since library threads may still post while the process exits.
//
// Thread-safe. A result is handed over under the hub's lock, so once detach() returns no
// callback uses that router any more.
class ReplyHub {
public:
    static ReplyHub& process() {
        static base::NoDestructor<ReplyHub> hub;
        return hub.get();
    }

    // Registers the hub as the library's callback, once per library. Routers are made on the UI
    // thread only, so no result can arrive before its registration is done.
    void attach(const NativeLibrary::Exports& exports) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_registered.insert(exports.setReplyCallback).second) return;
        }
        // Outside the lock: the library waits out any callback still running, which may be
        // waiting for it.
        exports.setReplyCallback(&ReplyHub::onReply, this);
    }

    int64_t route(NativeReplyRouter* router) {
        std::lock_guard lock(m_mutex);
        const int64_t port = m_nextPort++;
        m_routes.emplace(port, router);
        return port;
    }

    void detach(NativeReplyRouter* router) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_routes, [router](const auto& route) { return route.second == router; });
    }

    // `port` is about to be handed to the library, which answers it exactly once, when the
    // job has done its work.
    void sent(int64_t port, const NativeReplyRouter* router) {
        std::lock_guard lock(m_mutex);
        m_sent.emplace(port, router);
    }

    // Waits until the library has answered every call `router` handed it (every router's, for
    // null), at most `timeout`; the number still unanswered then (they stay counted until the
    // library answers them).
    size_t awaitAnswers(const NativeReplyRouter* router, std::chrono::milliseconds timeout) {
        const auto ours = [router](const auto& call) {
            return router == nullptr || call.second == router;
        };
        const auto count = [&] { return std::count_if(m_sent.begin(), m_sent.end(), ours); };
        std::unique_lock lock(m_mutex);
        m_answered.wait_for(lock, timeout, [&] { return count() == 0; });
        return static_cast<size_t>(count());
    }

    size_t unanswered() {
        std::lock_guard lock(m_mutex);
        return m_sent.size();
    }

    static int32_t onReply(int64_t port, const uint8_t* data, int32_t length, void* context) {
        // Called from C on a native thread: nothing may escape.
        try {
            auto& hub = *static_cast<ReplyHub*>(context);
            int32_t taken = 0;
            {
                std::lock_guard lock(hub.m_mutex);
                hub.m_sent.erase(port);
                auto it = hub.m_routes.find(port);
                if (it != hub.m_routes.end()) {
                    NativeReplyRouter* router = it->second;
                    hub.m_routes.erase(it);  // one result per port
                    taken = NativeReplyRouter::onReply(port, data, length, router);
                }
            }
            hub.m_answered.notify_all();
            return taken;
        } catch (...) {
            return 0;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_answered;                            // m_sent lost an entry
    std::set<void (*)(TambrelReplyCallback, void*)> m_registered;  // guarded by m_mutex
    std::unordered_map<int64_t, NativeReplyRouter*> m_routes;      // guarded by m_mutex
    // The calls handed to the library and not answered yet, with the router that sent each
    // (only compared, never used: the router may be gone). Guarded by m_mutex.
    std::unordered_map<int64_t, const NativeReplyRouter*> m_sent;
    int64_t m_nextPort = 1;  // guarded by m_mutex
};

}  // namespace

// ---- NativeReplyRouter ------------------------------------------------------------------------

NativeReplyRouter::NativeReplyRouter(const NativeLibrary::Exports& exports) {
    ReplyHub::process().attach(exports);
}

NativeReplyRouter::~NativeReplyRouter() {
    // After this returns no callback reaches this router; queued deliveries die with this
    // QObject.
    ReplyHub::process().detach(this);
    // The jobs this router's calls started run on the library's threads with what the caller
    // handed them; they are waited out here, so that none is still running when what the
    // application is made of goes away (at its end, the process's own clean-up). Their results
    // find no router and are dropped.
    if (const size_t left = ReplyHub::process().awaitAnswers(this, kCloseWait); left > 0) {
        logError("bridge",
                 std::to_string(left) + " native call(s) still running after the bridge closed");
    }
    std::unordered_map<int64_t, Pending> pending;
    {
        std::lock_guard lock(m_mutex);
        pending.swap(m_pending);
    }
    for (auto& [port, entry] : pending) {
        auto& promise = entry.promise;
        promise->setException(std::make_exception_ptr(
            StateError(QStringLiteral("the native bridge closed before the call finished"))));
        promise->finish();
    }
}

NativeReplyRouter::OpenPort NativeReplyRouter::openPort(bool bareValue) {
    auto promise = std::make_unique<QPromise<NativeReplyMessage>>();
    promise->start();
    QFuture<NativeReplyMessage> future = promise->future();
    // Routed before this router's lock is taken (the hub's lock comes first everywhere); no
    // result can arrive before the call is sent.
    const int64_t port = ReplyHub::process().route(this);
    std::lock_guard lock(m_mutex);
    m_pending.emplace(port, Pending{std::move(promise), bareValue});
    return {port, future};
}

void NativeReplyRouter::markSent(int64_t port) { ReplyHub::process().sent(port, this); }

size_t NativeReplyRouter::callsInFlight() { return ReplyHub::process().unanswered(); }

void awaitNativeCallsAtExit() {
    if (const size_t left =
            ReplyHub::process().awaitAnswers(nullptr, NativeReplyRouter::kCloseWait);
        left > 0) {
        logError("bridge", std::to_string(left) + " native call(s) still running at exit");
    }
}

size_t NativeReplyRouter::openPorts() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

int32_t NativeReplyRouter::onReply(int64_t port, const uint8_t* data, int32_t length,
                                   void* context) {
    // Called from C on a native thread: nothing may escape.
    try {
        auto* self = static_cast<NativeReplyRouter*>(context);
        if (self == nullptr || length < 0) return 0;
        bool bareValue = false;
        {
            std::lock_guard lock(self->m_mutex);
            const auto it = self->m_pending.find(port);
            if (it == self->m_pending.end()) return 0;
            bareValue = it->second.bareValue;
        }
        // A success carrying exactly one byte string: its frame is the action byte and the
        // string's length, which must run to the end. Anything else arrives whole and gets the
        // caller's full decoding and errors.
        constexpr size_t kFrame = 1 + 4;
        const auto size = static_cast<size_t>(length);
        bareValue = bareValue && size >= kFrame &&
                    data[0] == static_cast<uint8_t>(native_api::BridgeResultCode::Success) &&
                    base::decode_fixed32_le(data + 1) == size - kFrame;
        const uint8_t* from = bareValue ? data + kFrame : data;
        NativeReplyMessage message{{}, bareValue};
        // A large value (a taken payload) lands on huge pages where the system allows: the
        // faults of a fresh buffer's small pages cost more than the copy.
        message.bytes.reserve(static_cast<size_t>(data + size - from));
        bab::advise_huge_pages(message.bytes.data(), message.bytes.capacity());
        message.bytes.insert(message.bytes.end(), from, data + size);
        // Runs on this object's (the UI) thread; dropped with the object if it is gone by then.
        QMetaObject::invokeMethod(
            self,
            [self, port, message = std::move(message)]() mutable {
                self->deliver(port, std::move(message));
            },
            Qt::QueuedConnection);
        return 1;
    } catch (...) {
        return 0;
    }
}

void NativeReplyRouter::deliver(int64_t port, NativeReplyMessage message) {
    std::unique_ptr<QPromise<NativeReplyMessage>> promise;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(port);
        if (it == m_pending.end()) return;  // a second message for an answered port
        promise = std::move(it->second.promise);
        m_pending.erase(it);
    }
    promise->addResult(std::move(message));
    promise->finish();
}

// ---- NativeBridge -----------------------------------------------------------------------------

NativeBridge::NativeBridge(std::unique_ptr<NativeLibrary> library)
    : m_library(std::move(library)),
      m_router(std::make_unique<NativeReplyRouter>(m_library->exports())),
      m_log(std::make_unique<NativeLogReceiver>()) {
    attachNativeLog(m_library->exports());
}

NativeBridge::~NativeBridge() = default;

std::unique_ptr<NativeBridge> createNativeApi(std::unique_ptr<NativeLibrary> library) {
    return std::make_unique<NativeBridge>(std::move(library));
}

QFuture<NativeReplyMessage> NativeBridge::sendAsync(FunctionId functionId,
                                                    NativeArgumentWriter writer, bool bareValue) {
    auto [port, reply] = m_router->openPort(bareValue);
    const auto buffer = writer.release();
    m_router->markSent(port);
    m_library->exports().dispatchPrimary(static_cast<int32_t>(functionId), port, buffer.data,
                                         buffer.size, buffer.used);
    return reply;
}

namespace {

LanServerInfo readLanServerInfo(NativeResultReader& r) {
    LanServerInfo info;
    info.port = r.u16();
    info.urls = r.textList();
    info.publicKeyHex = r.text();
    info.deviceName = r.text();
    if (r.boolean()) info.mdnsError = r.text();
    return info;
}

base::Bytes readBytes(NativeResultReader& r) { return r.bytes(); }

}  // namespace

QCoro::Task<base::Bytes> NativeBridge::nativeCryptoOp(CryptoOp op, base::Bytes data,
                                                      base::Bytes key, uint64_t parameter,
                                                      bool flag) {
    NativeCallFrame<base::Bytes> frame;
    frame.functionId = FunctionId::CryptoOp;
    frame.encodeArguments = [&](NativeArgumentWriter& w) {
        w.u8(static_cast<uint8_t>(op)).bytes(data).bytes(key).u64(parameter).boolean(flag);
    };
    frame.decodeSuccess = readBytes;
    frame.bytesValue = true;
    // The arguments are copied into the library's buffer before the first suspension.
    co_return co_await callAsync(std::move(frame));
}

QCoro::Task<base::Bytes> NativeBridge::nativeCryptoOpPieces(CryptoOp op,
                                                            std::span<const base::ByteView> data,
                                                            base::ByteView key, uint64_t parameter,
                                                            bool flag) {
    NativeCallFrame<base::Bytes> frame;
    frame.functionId = FunctionId::CryptoOp;
    frame.encodeArguments = [&](NativeArgumentWriter& w) {
        w.u8(static_cast<uint8_t>(op)).joinedBytes(data).bytes(key).u64(parameter).boolean(flag);
    };
    frame.decodeSuccess = readBytes;
    frame.bytesValue = true;
    co_return co_await callAsync(std::move(frame));
}

base::Bytes NativeBridge::nativeCryptoOpSync(CryptoOp op, base::ByteView data, base::ByteView key,
                                             uint64_t parameter, bool flag) {
    NativeCallFrame<base::Bytes> frame;
    frame.functionId = FunctionId::CryptoOpSync;
    frame.encodeArguments = [&](NativeArgumentWriter& w) {
        w.u8(static_cast<uint8_t>(op)).bytes(data).bytes(key).u64(parameter).boolean(flag);
    };
    frame.decodeSuccess = readBytes;
    return callSync(frame);
}

QCoro::Task<base::Bytes> NativeBridge::nativeSignBatch(const base::SecretBytes& seed,
                                                       base::Bytes messages,
                                                       std::vector<uint32_t> messageLengths) {
    NativeCallFrame<base::Bytes> frame;
    frame.functionId = FunctionId::Ed25519BatchSign;
    // The seed goes straight into the library's buffer, which it wipes when it frees it.
    frame.encodeArguments = [&](NativeArgumentWriter& w) {
        w.bytes(seed.view()).bytes(messages).u32List(messageLengths);
    };
    frame.decodeSuccess = readBytes;
    co_return co_await callAsync(std::move(frame));
}

QCoro::Task<std::vector<bool>> NativeBridge::nativeVerifyBatch(base::Bytes messages,
                                                               std::vector<uint32_t> messageLengths,
                                                               base::Bytes signatures,
                                                               base::Bytes publicKeys) {
    NativeCallFrame<std::vector<bool>> frame;
    frame.functionId = FunctionId::Ed25519BatchVerify;
    frame.encodeArguments = [&](NativeArgumentWriter& w) {
        w.bytes(messages).u32List(messageLengths).bytes(signatures).bytes(publicKeys);
    };
    frame.decodeSuccess = [](NativeResultReader& r) { return r.boolList(); };
    co_return co_await callAsync(std::move(frame));
}

QCoro::Task<std::vector<LanPeer>> NativeBridge::nativeBrowseLanPeers(uint64_t milliseconds) {
    NativeCallFrame<std::vector<LanPeer>> frame;
    frame.functionId = FunctionId::LanBrowse;
    frame.encodeArguments = [milliseconds](NativeArgumentWriter& w) { w.u64(milliseconds); };
    frame.decodeSuccess = [](NativeResultReader& r) {
        const uint32_t count = r.u32();
        if (static_cast<int32_t>(count) < 0) throw FormatError("a negative peer count arrived");
        std::vector<LanPeer> peers;
        for (uint32_t i = 0; i < count; ++i) {
            LanPeer peer;
            peer.deviceName = r.text();
            peer.publicKeyHex = r.text();
            peer.urls = r.textList();
            peers.push_back(std::move(peer));
        }
        return peers;
    };
    co_return co_await callAsync(std::move(frame));
}

QCoro::Task<LanServerInfo> NativeBridge::nativeStartLanServer(LanServerStartArgs args) {
    NativeCallFrame<LanServerInfo> frame;
    frame.functionId = FunctionId::LanServerStart;
    frame.encodeArguments = [&](NativeArgumentWriter& w) {
        w.text(args.storeDir).u16(args.port).text(args.deviceName).boolean(args.advertise);
    };
    frame.decodeSuccess = readLanServerInfo;
    co_return co_await callAsync(std::move(frame));
}

std::optional<LanServerInfo> NativeBridge::nativeLanServerStatus() {
    NativeCallFrame<std::optional<LanServerInfo>> frame;
    frame.functionId = FunctionId::LanServerStatus;
    frame.decodeSuccess = [](NativeResultReader& r) -> std::optional<LanServerInfo> {
        if (!r.boolean()) return std::nullopt;
        return readLanServerInfo(r);
    };
    frame.decodesErrors = false;
    return callSync(frame);
}

QCoro::Task<void> NativeBridge::nativeStopLanServer() {
    NativeCallFrame<void> frame;
    frame.functionId = FunctionId::LanServerStop;
    frame.decodesErrors = false;
    co_await callAsync(std::move(frame));
}

QCoro::Task<std::vector<base::Bytes>> NativeBridge::nativeDigestBatch(
    std::vector<base::Bytes> items) {
    NativeCallFrame<std::vector<base::Bytes>> frame;
    frame.functionId = FunctionId::BatchDigest;
    frame.encodeArguments = [&](NativeArgumentWriter& w) { w.bytesList(items); };
    frame.decodeSuccess = [](NativeResultReader& r) {
        auto digests = r.bytesList();
        for (const auto& d : digests) {
            if (d.size() != 32) throw FormatError("a batch digest is not 32 bytes");
        }
        return digests;
    };
    frame.decodesErrors = false;
    co_return co_await callAsync(std::move(frame));
}

}  // namespace tambrel::bridge
