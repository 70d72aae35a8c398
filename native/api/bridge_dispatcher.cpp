#include "api/bridge_dispatcher.h"

#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/bridge_codec.h"
#include "base/secret_bytes.h"
#include "crypto_core/crypto_operation.h"
#include "crypto_core/crypto_worker.h"
#include "crypto_core/ed25519_batch.h"
#include "crypto_core/receiver_table.h"
#include "lurren_embed/embedded_server.h"
#include "tambrel_native/bridge_ids.h"
#include "william3/william3_pool.h"

namespace tambrel::api {

namespace {

using native_api::FunctionId;

// One decoded call: owns its arguments and produces the result buffer when run.
using Work = MoveOnlyFunction<base::Bytes>;
// A call that reports later: started with the function that delivers its result buffer, which
// it calls exactly once, from any thread. The bytes need to live only during that call.
using Reply = std::function<void(base::ByteView)>;
using AsyncWork = std::function<void(Reply)>;

enum class Placement { Pool, Runtime };

struct Decoded {
    Decoded() = default;
    Decoded(Work w, Placement p = Placement::Pool) : work(std::move(w)), placement(p) {}  // NOLINT

    Work work;
    Placement placement = Placement::Pool;
    AsyncWork start;  // set instead of `work` for calls that report later
    // Set instead of `work` for calls handed on without a pool thread: run on the caller's
    // thread, it delivers the result (exactly once, from any thread) through the reply it is
    // given, or throws before it has handed anything on.
    std::function<void(const Reply&)> post;
};

// A value is framed where it lies: a taken payload is not copied once more.
base::Bytes crypto_result_buffer(crypto_core::CryptoResult result) {
    return result.ok() ? bytes_result(std::move(*result)) : error_result(result.error().text);
}

// A receiver's take leaves room for the frame in front of its payload, which it copies out of
// the receiver once: framing it then moves nothing.
bool takes_framed(const crypto_core::CryptoRequest& request) {
    return request.op == crypto_core::CryptoOp::ReceiverTake;
}

base::Bytes crypto_result_buffer(crypto_core::CryptoResult result, bool framed) {
    if (!framed || !result.ok()) return crypto_result_buffer(std::move(result));
    return framed_bytes_result(std::move(*result));
}

// Runs the work under the fault guard: an exception becomes a Panic result with its message.
base::Bytes run_guarded(Work& work) {
    try {
        base::Bytes result = work();
        if (result.size() > static_cast<size_t>(INT32_MAX)) {
            return panic_result("the result of " + std::to_string(result.size()) +
                                " bytes is too large for the bridge");
        }
        return result;
    } catch (const std::exception& e) {
        return panic_result(std::string("fault in a bridge handler: ") + e.what());
    } catch (...) {
        return panic_result("fault in a bridge handler");
    }
}

// Starts a call that reports later. Exactly one result reaches `deliver`: the call's own, or a
// Panic when starting it faults (a fault after the call reported is dropped).
void run_started(AsyncWork& start, const Reply& deliver) {
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    Reply once = [delivered, deliver](base::ByteView result) {
        if (!delivered->exchange(true)) deliver(result);
    };
    try {
        start(once);
    } catch (const std::exception& e) {
        once(panic_result(std::string("fault in a bridge handler: ") + e.what()));
    } catch (...) {
        once(panic_result("fault in a bridge handler"));
    }
}

// Unwraps a read, or leaves the enclosing decoder with its fault.
#define TAMBREL_READ(var, expr)                                 \
    auto var##_read = (expr);                                   \
    if (!var##_read.ok()) return std::move(var##_read).error(); \
    auto var = std::move(*var##_read)

// Read straight into the request, whose destructor wipes `b` (often a key) whichever read fails.
// The main input stays where it lies in the argument buffer, which the job keeps until it is
// done: a receiver's stream is read in place, not copied first.
base::Result<crypto_core::CryptoRequest> read_crypto_request(BridgeReader& reader) {
    crypto_core::CryptoRequest request;
    TAMBREL_READ(op, reader.u8());
    request.op = static_cast<crypto_core::CryptoOp>(op);
    TAMBREL_READ(a, reader.bytes_view());
    request.borrowed_a = a;
    TAMBREL_READ(b, reader.bytes());
    request.b = std::move(b);
    TAMBREL_READ(g, reader.u64());
    request.g = g;
    TAMBREL_READ(h, reader.boolean());
    request.h = h;
    if (takes_framed(request)) request.frame_room = kBytesResultFrame;
    return request;
}

// The job of id 1: receiver commands go to the crypto worker, everything else runs here.
base::Bytes run_crypto_job(crypto_core::CryptoWorker& worker, crypto_core::CryptoRequest request) {
    const bool framed = takes_framed(request);
    return crypto_result_buffer(worker.call(std::move(request)), framed);
}

// The job of id 9. The items arrive packed in one buffer and the result is written into one of
// its final size: a batch is mostly many short items, whose cost would otherwise lie in one
// allocation each on the way in and a few regrowths of the result on the way out.
base::Bytes run_batch_digest_job(william3::LazyWilliam3Pool& pool,
                                 const BridgeReader::PackedBytes& items) {
    const std::vector<base::ByteView> views = items.views();
    auto digests = william3::batch_digest(pool, views);
    // This function has no error result: a pool that cannot start is a fault.
    if (!digests.ok()) throw std::runtime_error(digests.error().text);
    constexpr size_t kItemBytes = 4 + std::tuple_size_v<william3::William3Digest>;
    BridgeWriter writer(BridgeResultCode::Success);
    writer.reserve(1 + 4 + digests->size() * kItemBytes);
    writer.count(digests->size());
    for (const auto& d : *digests) writer.bytes(d);
    return writer.take();
}

// A posted take: the verified payload goes to `reply` from where the receiver verified it, its
// frame written into the room the receiver keeps in front of it, so that it is not copied on
// this side at all. The worker answers before it runs the next command, which might free it.
static_assert(kBytesResultFrame == crypto_core::kTakeFrameRoom);
void post_framed_take(crypto_core::CryptoWorker& worker, uint64_t id, const Reply& reply) {
    worker.post_framed_take(id, [reply](base::Result<std::span<uint8_t>> framed) {
        // Framed under the fault guard as a pool job's result is: the port gets an answer
        // whatever happens here.
        bool sent = false;
        Work build = [&]() -> base::Bytes {
            if (!framed.ok()) return error_result(framed.error().text);
            if (framed->size() > static_cast<size_t>(INT32_MAX)) {
                return panic_result("the result of " + std::to_string(framed->size()) +
                                    " bytes is too large for the bridge");
            }
            write_bytes_result_frame(*framed);
            sent = true;
            reply(*framed);
            return {};
        };
        base::Bytes result = run_guarded(build);
        if (!sent) reply(result);
    });
}

// The job owns `arguments` from here on: its request borrows its main input from them.
base::Result<Decoded> decode_crypto(BridgeReader& reader, int32_t dataLength, bool viaWorker,
                                    const BridgeHandlers& handlers, ArgumentBuffer& arguments) {
    TAMBREL_READ(request, read_crypto_request(reader));
    TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
    if (viaWorker && crypto_core::is_receiver_op(request.op)) {
        // Receiver commands go straight onto the worker's queue, in the order they are called,
        // and the worker posts their results: no pool thread is woken to wait for each one.
        // The worker thread frees (and wipes) the arguments once it has run the command.
        struct Held {
            ArgumentBuffer arguments;
            crypto_core::CryptoRequest request;
        };
        Decoded decoded;
        if (request.op == crypto_core::CryptoOp::ReceiverTake) {
            // A take reads nothing from its arguments: the dispatcher frees them at once.
            decoded.post = [&worker = handlers.cryptoWorker, id = request.g](const Reply& reply) {
                post_framed_take(worker, id, reply);
            };
            return decoded;
        }
        auto held = std::make_shared<Held>(Held{std::move(arguments), std::move(request)});
        decoded.post = [&worker = handlers.cryptoWorker, held](const Reply& reply) {
            const bool framed = takes_framed(held->request);
            crypto_core::CryptoWorker::Done done = [held, reply,
                                                    framed](crypto_core::CryptoResult result) {
                // Built under the fault guard as a pool job's result is: the port gets an
                // answer whatever happens here.
                Work build = [&result, framed] {
                    return crypto_result_buffer(std::move(result), framed);
                };
                reply(run_guarded(build));
                held->arguments.release();
            };
            worker.post(std::move(held->request), std::move(done));
        };
        return decoded;
    }
    if (viaWorker) {
        // The worker's call returns only once the request has been run, so the buffer outlives
        // every use of the borrowed input.
        return Decoded{[&worker = handlers.cryptoWorker, arguments = std::move(arguments),
                        request = std::move(request)]() mutable {
            return run_crypto_job(worker, std::move(request));
        }};
    }
    // Runs on the caller's thread, so receiver commands use that thread's own table.
    return Decoded{[&tables = handlers.callerReceivers, &pool = handlers.batchPool,
                    arguments = std::move(arguments), request = std::move(request)]() mutable {
        const crypto_core::CryptoState here{&tables.for_calling_thread(), &pool};
        return crypto_result_buffer(crypto_core::run_crypto_operation(request, here),
                                    takes_framed(request));
    }};
}

base::Result<Decoded> decode_sign(BridgeReader& reader, int32_t dataLength) {
    TAMBREL_READ(rawSeed, reader.bytes());
    // The seed moves to guarded memory at once; the read copy is wiped here and the job's copy
    // when the job is released, whatever the outcome.
    base::SecretBytes seed(rawSeed);
    crypto_core::wipe_bytes(rawSeed);
    TAMBREL_READ(messages, reader.bytes());
    TAMBREL_READ(lens, reader.u32_list());
    TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
    return Decoded{[seed = std::move(seed), messages = std::move(messages),
                    lens = std::move(lens)]() mutable {
        auto signatures = crypto_core::ed25519_batch_sign(seed.view(), messages, lens);
        seed.wipe();
        return signatures.ok() ? bytes_result(*signatures) : error_result(signatures.error().text);
    }};
}

base::Result<Decoded> decode_verify(BridgeReader& reader, int32_t dataLength) {
    TAMBREL_READ(messages, reader.bytes());
    TAMBREL_READ(lens, reader.u32_list());
    TAMBREL_READ(signatures, reader.bytes());
    TAMBREL_READ(publicKeys, reader.bytes());
    TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
    return Decoded{[messages = std::move(messages), lens = std::move(lens),
                    signatures = std::move(signatures), publicKeys = std::move(publicKeys)] {
        auto verdicts = crypto_core::ed25519_batch_verify(messages, lens, signatures, publicKeys);
        if (!verdicts.ok()) return error_result(verdicts.error().text);
        return BridgeWriter(BridgeResultCode::Success).bool_list(*verdicts).take();
    }};
}

base::Result<Decoded> decode_batch_digest(BridgeReader& reader, int32_t dataLength,
                                          william3::LazyWilliam3Pool& pool) {
    TAMBREL_READ(items, reader.bytes_list_packed());
    TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
    return Decoded{[&pool, items = std::move(items)] { return run_batch_digest_job(pool, items); }};
}

void write_server_info(BridgeWriter& writer, const lurren_embed::LanServerInfo& info) {
    writer.u16(info.port)
        .string_list(info.urls)
        .string(info.public_key_hex)
        .string(info.device_name);
    if (info.mdns_error) {
        writer.u8(1).string(*info.mdns_error);
    } else {
        writer.u8(0);
    }
}

base::Bytes peers_result(const std::vector<lurren_embed::LanPeer>& peers) {
    BridgeWriter writer(BridgeResultCode::Success);
    writer.count(peers.size());
    for (const auto& peer : peers) {
        writer.string(peer.device_name).string(peer.public_key_hex).string_list(peer.urls);
    }
    return writer.take();
}

// The LAN functions read their arguments exactly: bad ones are faults and start nothing.
base::Result<Decoded> decode_lan(FunctionId functionId, BridgeReader& reader, int32_t dataLength,
                                 const LanHostProvider& lanHost) {
    switch (functionId) {
        case FunctionId::LanBrowse: {
            TAMBREL_READ(milliseconds, reader.u64());
            TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
            Decoded decoded;
            decoded.placement = Placement::Runtime;
            decoded.start = [lanHost, milliseconds](Reply reply) {
                lanHost().browse_lan_peers(
                    milliseconds, [reply](base::Result<std::vector<lurren_embed::LanPeer>> peers) {
                        reply(peers.ok() ? peers_result(*peers) : error_result(peers.error().text));
                    });
            };
            return decoded;
        }
        case FunctionId::LanServerStart: {
            TAMBREL_READ(storeDir, reader.string());
            TAMBREL_READ(port, reader.u16());
            TAMBREL_READ(deviceName, reader.string());
            TAMBREL_READ(advertise, reader.boolean());
            TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
            return Decoded{[lanHost, storeDir = std::move(storeDir), port,
                            deviceName = std::move(deviceName), advertise] {
                               auto info = lanHost().start_embedded_server(storeDir, port,
                                                                           deviceName, advertise);
                               if (!info.ok()) return error_result(info.error().text);
                               BridgeWriter writer(BridgeResultCode::Success);
                               write_server_info(writer, *info);
                               return writer.take();
                           },
                           Placement::Runtime};
        }
        case FunctionId::LanServerStatus:
            TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
            return Decoded{[lanHost] {
                BridgeWriter writer(BridgeResultCode::Success);
                if (auto info = lanHost().lan_server_status()) {
                    writer.u8(1);
                    write_server_info(writer, *info);
                } else {
                    writer.u8(0);
                }
                return writer.take();
            }};
        default:
            TAMBREL_RETURN_IF_ERROR(reader.finish(dataLength));
            return Decoded{[lanHost] {
                               lanHost().stop_lan_server();
                               return BridgeWriter(BridgeResultCode::Success).take();
                           },
                           Placement::Runtime};
    }
}

#undef TAMBREL_READ

base::Result<Decoded> decode_primary(int32_t functionId, BridgeReader& reader, int32_t dataLength,
                                     const BridgeHandlers& handlers, ArgumentBuffer& arguments) {
    const auto id = static_cast<FunctionId>(functionId);
    switch (id) {
        case FunctionId::CryptoOp:
            return decode_crypto(reader, dataLength, true, handlers, arguments);
        case FunctionId::Ed25519BatchSign:
            return decode_sign(reader, dataLength);
        case FunctionId::Ed25519BatchVerify:
            return decode_verify(reader, dataLength);
        case FunctionId::LanBrowse:
        case FunctionId::LanServerStart:
        case FunctionId::LanServerStop:
            return decode_lan(id, reader, dataLength, handlers.lanHost);
        case FunctionId::BatchDigest:
            return decode_batch_digest(reader, dataLength, handlers.batchPool);
        default:
            return base::Error::invalid_argument("function id " + std::to_string(functionId) +
                                                 " is not served by the asynchronous dispatcher");
    }
}

base::Result<Decoded> decode_sync(int32_t functionId, BridgeReader& reader, int32_t dataLength,
                                  const BridgeHandlers& handlers, ArgumentBuffer& arguments) {
    const auto id = static_cast<FunctionId>(functionId);
    switch (id) {
        case FunctionId::CryptoOpSync:
            return decode_crypto(reader, dataLength, false, handlers, arguments);
        case FunctionId::LanServerStatus:
            return decode_lan(id, reader, dataLength, handlers.lanHost);
        default:
            return base::Error::invalid_argument("function id " + std::to_string(functionId) +
                                                 " is not served by the synchronous dispatcher");
    }
}

std::string fault_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown fault";
    }
}

}  // namespace

void BridgeDispatcher::dispatch_primary(int32_t functionId, int64_t port, ArgumentBuffer arguments,
                                        int32_t dataLength) noexcept {
    try {
        base::Result<Decoded> decoded = [&] {
            BridgeReader reader(arguments.data(), arguments.size());
            return decode_primary(functionId, reader, dataLength, m_handlers, arguments);
        }();
        // The arguments are owned values now, or the job took their buffer over (a crypto
        // operation reads its main input in place); nothing else holds the buffer.
        arguments.release();
        if (!decoded.ok()) {
            m_poster(port, panic_result(decoded.error().text));
            return;
        }
        if (decoded->post) {
            try {
                decoded->post(
                    [poster = m_poster, port](base::ByteView result) { poster(port, result); });
                return;
            } catch (const std::exception& e) {
                m_poster(port, panic_result(std::string("fault in a bridge handler: ") + e.what()));
                return;
            } catch (...) {
                m_poster(port, panic_result("fault in a bridge handler"));
                return;
            }
        }
        const Placement placement = decoded->placement;
        Job job;
        if (decoded->start) {
            job = [poster = m_poster, port, start = std::move(decoded->start)]() mutable {
                run_started(start, [poster, port](base::ByteView result) { poster(port, result); });
            };
        } else {
            job = [poster = m_poster, port, work = std::move(decoded->work)]() mutable {
                poster(port, run_guarded(work));
            };
        }
        try {
            if (placement == Placement::Pool) {
                m_pool.submit(std::move(job));
            } else {
                m_runtime.spawn(std::move(job));
            }
        } catch (...) {
            m_poster(port, panic_result("the job could not be queued: " +
                                        fault_text(std::current_exception())));
        }
    } catch (...) {
        // Reading ran out of memory, or the poster itself failed; report what can be reported.
        arguments.release();
        try {
            m_poster(port, panic_result(fault_text(std::current_exception())));
        } catch (...) {
        }
    }
}

base::Bytes BridgeDispatcher::dispatch_sync(int32_t functionId, ArgumentBuffer arguments,
                                            int32_t dataLength) noexcept {
    try {
        base::Result<Decoded> decoded = [&] {
            BridgeReader reader(arguments.data(), arguments.size());
            return decode_sync(functionId, reader, dataLength, m_handlers, arguments);
        }();
        arguments.release();
        if (!decoded.ok()) return panic_result(decoded.error().text);
        return run_guarded(decoded->work);
    } catch (...) {
        arguments.release();
        try {
            return panic_result(fault_text(std::current_exception()));
        } catch (...) {
            return {};
        }
    }
}

}  // namespace tambrel::api
