/*
 * Runs the client end of a tagged request protocol over a transport. The handshake waits for the
 * server's setup message, signs its challenge and sends the signature back; until that is done,
 * requests are refused. After that, each outgoing frame carries an id, and the transport's
 * callbacks use the id in an incoming frame to find what it belongs to: a waiting request, settled
 * by one reply, or a frame stream, fed until a finishing frame. Time-outs, transport loss and
 * close all settle what is still outstanding, so that waiting coroutines resume with an error.
 */
#include "sync/wtp/wtp_session.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <algorithm>
#include <coroutine>
#include <optional>
#include <utility>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"
#include "sync/wtp/wtp_errors.h"

namespace tambrel::sync::wtp {

namespace {

// A dripdrop frame's flags byte, right after the request id: 1 finishes the answer.
constexpr uint8_t kDripdropFinished = 1;

std::exception_ptr sessionError(const std::string& message) {
    return std::make_exception_ptr(WtpSessionException(message));
}

// An exception_ptr can only be read by rethrowing it. The pointer must not be null, which is why
// ensureOpen tests m_transportError before calling this.
std::string textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The body of an encoded request: the encoders include the tag, the frame puts the id after it.
base::Bytes withoutTag(base::Bytes encoded) {
    encoded.erase(encoded.begin());
    return encoded;
}

// The loop stops on the id's last byte, the first one with its high bit clear, so the flags follow
// at i + 1. For bytes tag, 0x81, 0x01, 0x01 it steps from i = 1 to i = 2 and reads the flags at
// index 3. A frame cut off before its flags counts as not finishing.
bool isFinishingFrame(base::ByteView frame) {
    // Tag, VarU64 id, flags.
    size_t i = 1;
    while (i < frame.size() && (frame[i] & 0x80) != 0) ++i;
    return i + 1 < frame.size() && frame[i + 1] == kDripdropFinished;
}

}  // namespace

// ---- Frame stream -----------------------------------------------------------------------------

void WtpFrameStream::add(base::Bytes frame) {
    if (m_closed) return;
    m_heldBytes += frame.size();
    // A peak, which taking frames does not lower: with frames of 100 and 50 bytes queued and the
    // first one taken, m_heldBytes is 50 and m_mostHeldBytes stays 150.
    m_mostHeldBytes = std::max(m_mostHeldBytes, m_heldBytes);
    m_frames.push_back(std::move(frame));
    wake();
}

// Frames already queued stay readable, since next() looks at the error only once the queue is
// empty. After close() the error is ignored, so a caller that wants it seen must fail first and
// close second.
void WtpFrameStream::fail(std::exception_ptr error) {
    if (m_closed) return;
    m_error = std::move(error);
    wake();
}

void WtpFrameStream::close() {
    m_closed = true;
    wake();
}

void WtpFrameStream::wake() {
    // Moving the waiter out leaves m_waiter null before resolve runs, so a waiter is resolved
    // once, and a new one that a resumed reader installs is not lost.
    if (auto waiter = std::move(m_waiter)) waiter->resolve(true);
}

// Hands out queued frames first, then throws the error, then reports the end with nullopt. The
// error is kept, so further calls throw it again. There is one m_waiter slot, so the stream
// expects a single reader at a time.
QCoro::Task<std::optional<base::Bytes>> WtpFrameStream::next() {
    // Keeps the stream alive while the reader is suspended, even if the session has already
    // dropped it from its map.
    auto self = shared_from_this();
    while (true) {
        if (!m_frames.empty()) {
            base::Bytes frame = std::move(m_frames.front());
            m_frames.pop_front();
            m_heldBytes -= frame.size();
            // Runs after the frame has left the queue and the byte count, so the callback sees the
            // reduced m_heldBytes.
            if (m_onTaken) m_onTaken();
            co_return frame;
        }
        if (m_error) std::rethrow_exception(m_error);
        if (m_closed) co_return std::nullopt;
        m_waiter = std::make_shared<SharedResult<bool>>();
        // The local copy keeps the result alive during the wait, because wake() takes m_waiter
        // away.
        auto waiter = m_waiter;
        (void)co_await *waiter;
    }
}

// ---- Session ----------------------------------------------------------------------------------

// A request's answer, awaited by that request alone. An answer resumes the request at once,
// from the transport's delivery: over WebSocket a further turn of the event loop per answer was
// a good part of a loopback round trip. A failure (a time-out, a close, a lost transport)
// resumes it from the event loop, since whatever fails it must not be entered again from there.
// The request holds the reply until it has resumed.
struct WtpSession::PendingReply {
    std::optional<base::Bytes> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    [[nodiscard]] bool settled() const { return value.has_value() || error != nullptr; }

    // Both return false when the reply was already settled.
    bool resolve(base::Bytes bytes) {
        if (settled()) return false;
        value.emplace(std::move(bytes));
        // The waiter is cleared before resuming and no member is touched afterwards, since the
        // resumed request may run to its end and release this reply.
        if (const auto h = std::exchange(waiter, {})) h.resume();
        return true;
    }
    bool fail(std::exception_ptr e) {
        if (settled()) return false;
        error = std::move(e);
        if (const auto h = std::exchange(waiter, {})) {
            if (auto* app = QCoreApplication::instance()) {
                // The queued call carries only the coroutine handle. It stays valid because the
                // request is still suspended on this reply, and later calls to resolve or fail
                // return early as it is settled.
                QMetaObject::invokeMethod(app, [h] { h.resume(); }, Qt::QueuedConnection);
            } else {
                h.resume();
            }
        }
        return true;
    }

    struct Awaiter {
        PendingReply* self;
        // A reply can settle while its request is still waiting for the send to finish. The await
        // then continues without suspending, which matters because nobody would be left to resume
        // it.
        [[nodiscard]] bool await_ready() const noexcept { return self->settled(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { self->waiter = h; }
        base::Bytes await_resume() const {
            if (self->error) std::rethrow_exception(self->error);
            // Moves the bytes out, so a reply can be awaited only once.
            return std::move(*self->value);
        }
    };
    Awaiter operator co_await() { return Awaiter{this}; }
};

// The coroutines call shared_from_this, which needs the session to be owned by a shared_ptr from
// the start.
std::shared_ptr<WtpSession> WtpSession::create(std::shared_ptr<WtpTransport> transport,
                                               SubspaceSigner signer, Clock& clock) {
    return std::shared_ptr<WtpSession>(
        new WtpSession(std::move(transport), std::move(signer), clock));
}

WtpSession::WtpSession(std::shared_ptr<WtpTransport> transport, SubspaceSigner signer, Clock& clock)
    : m_transport(std::move(transport)),
      m_signer(std::move(signer)),
      m_clock(clock),
      m_setupMessage(std::make_shared<SharedResult<base::Bytes>>()) {}

WtpSession::~WtpSession() {
    // The transport was given a plain pointer to this session, so the subscription must end before
    // the object does.
    if (m_listening) m_transport->incoming().cancel();
}

// Can be started once per session: m_listening is not reset when a step throws, so a failed
// handshake needs a new session.
QCoro::Task<WtpServerSetup> WtpSession::handshake(willow::WillowAddress address) {
    if (m_listening) throw WtpSessionException("handshake already started");
    auto self = shared_from_this();
    m_listening = true;
    auto setupMessage = m_setupMessage;
    m_transport->incoming().listen(this);
    const base::Bytes message = co_await *setupMessage;
    WtpServerSetup setup = decodeServerSetup(message);
    const auto& challenge = setup.challenge();
    // Only the 16 challenge bytes are signed: that is what every server verifies.
    const crypto::Ed25519Signature signature =
        co_await m_signer(address, base::Bytes(challenge.begin(), challenge.end()));
    co_await m_transport->send(encodeClientSetup(address.subspaceId, signature));
    // Set only after the client's answer has been sent, because ensureOpen takes a present m_setup
    // as proof that requests may go out.
    m_setup = setup;
    co_return setup;
}

// Requests and dripdrops draw from this one sequence, though their answers are looked up in
// separate maps.
uint64_t WtpSession::nextRequestId() {
    const uint64_t id = m_nextRequestId;
    m_nextRequestId = followingRequestId(m_nextRequestId);
    return id;
}

// The order decides which reason the caller sees: a local close comes before a lost transport, and
// that before an unfinished handshake.
void WtpSession::ensureOpen() const {
    if (m_closed) throw WtpSessionException("session is closed");
    if (m_transportClosed) {
        throw WtpSessionException("transport closed: " +
                                  (m_transportError ? textOf(m_transportError) : "by peer"));
    }
    if (!m_setup) throw WtpSessionException("handshake not completed");
}

// The same three conditions as ensureOpen, for callers that want an answer and not an exception.
bool WtpSession::isUsable() const { return !m_closed && !m_transportClosed && m_setup; }

bool WtpSession::serverOffersDripdrop() const { return m_setup && m_setup->offersDripdrop(); }

// Returns the whole reply message, tag and id included, as the decoders expect it. Calls refused
// by ensureOpen are not counted in m_counters.
QCoro::Task<base::Bytes> WtpSession::request(WtpTag tag, base::Bytes body) {
    ensureOpen();
    auto self = shared_from_this();
    const int64_t started = m_clock.nowMicros();
    ++m_counters.requests;
    const uint64_t id = nextRequestId();
    // In the map before anything is sent: a fast reply must find its request.
    auto reply = std::make_shared<PendingReply>();
    m_pending[id] = reply;
    // The timer holds the session weakly, so a running time-out does not prolong its life. It does
    // hold the reply, and it compares that with the map entry so that another request stored under
    // the same id would not be erased.
    std::weak_ptr<WtpSession> weak = self;
    const Clock::TimerId timer = m_clock.startTimer(kWtpRequestTimeoutMs, [weak, id, reply] {
        if (!reply->fail(std::make_exception_ptr(
                TimeoutError("WTP request " + std::to_string(id) + " timed out after " +
                             std::to_string(kWtpRequestTimeoutMs) + " ms")))) {
            return;
        }
        if (auto session = weak.lock()) {
            if (auto it = session->m_pending.find(id);
                it != session->m_pending.end() && it->second == reply) {
                session->m_pending.erase(it);
            }
        }
    });

    const base::Bytes frame = encodeWtpFrame(static_cast<uint8_t>(tag), id, body);
    m_counters.sentBytes += static_cast<int64_t>(frame.size());
    std::optional<base::Bytes> answer;
    std::exception_ptr failure;
    try {
        co_await m_transport->send(frame);
        answer = co_await *reply;
    } catch (...) {
        // Stored so that success and failure share the timer cancel and time accounting below. A
        // failed send also lands here, with its map entry still in place.
        failure = std::current_exception();
    }
    m_clock.cancelTimer(timer);
    m_counters.requestMicroseconds += m_clock.nowMicros() - started;
    if (failure) {
        ++m_counters.failures;
        if (auto it = m_pending.find(id); it != m_pending.end() && it->second == reply) {
            m_pending.erase(it);
        }
        std::rethrow_exception(failure);
    }
    m_counters.receivedBytes += static_cast<int64_t>(answer->size());
    co_return std::move(*answer);
}

// The parameter hides the request method, hence this->request. A reply that cannot be decoded
// throws to the caller but does not add to m_counters.failures, as the request itself succeeded.
QCoro::Task<WtpGetResponse> WtpSession::get(WtpGetRequest request) {
    const base::Bytes reply =
        co_await this->request(WtpTag::RequestGet, withoutTag(encodeRequestGet(request)));
    co_return decodeResponseGet(reply);
}

QCoro::Task<WtpPutResponse> WtpSession::putOne(WtpPutRequest request) {
    const base::Bytes reply =
        co_await this->request(WtpTag::RequestPut, withoutTag(encodeRequestPut(request)));
    co_return decodeResponsePut(reply);
}

QCoro::Task<WtpGetManyResponse> WtpSession::getMany(WtpGetManyRequest request) {
    const base::Bytes reply =
        co_await this->request(WtpTag::RequestGetMany, withoutTag(encodeRequestGetMany(request)));
    co_return decodeResponseGetMany(reply);
}

// Returns once the request is sent; frames may already be queued by then. Unlike request(), it
// starts no timer, so a stream ends by a finishing frame, a transport failure or a close.
QCoro::Task<std::shared_ptr<WtpFrameStream>> WtpSession::dripdrop(WtpGetManyRequest request) {
    ensureOpen();
    if (!serverOffersDripdrop()) throw WtpSessionException("dripdrop unavailable");
    // Over HTTP the answer is a stream of length-prefixed frames in one POST's body, which the
    // message path cannot carry; until the HTTP transport reads such streams, it has none.
    if (m_transport->kind() == WtpTransport::Kind::Http) {
        throw WtpSessionException("dripdrop unavailable");
    }
    auto self = shared_from_this();
    const uint64_t id = nextRequestId();
    auto stream = std::make_shared<WtpFrameStream>();
    // Registered before the send, since a frame whose id is not in the map is dropped.
    m_dripdrops[id] = stream;
    const base::Bytes frame = encodeWtpFrame(static_cast<uint8_t>(WtpTag::RequestGetMany), id,
                                             withoutTag(encodeDripdropRequest(request)));
    m_counters.sentBytes += static_cast<int64_t>(frame.size());
    std::exception_ptr failure;
    try {
        co_await m_transport->send(frame);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_dripdrops.erase(id);
        std::rethrow_exception(failure);
    }
    co_return stream;
}

void WtpSession::onTransportMessage(base::Bytes message) {
    if (message.empty()) return;
    const auto tag = static_cast<WtpTag>(message[0]);
    // Only the first setup message is taken here; a later one falls through to the switch and is
    // ignored.
    if (!m_setupReceived && tag == WtpTag::ServerSetup) {
        m_setupReceived = true;
        m_setupMessage->resolve(std::move(message));
        return;
    }
    switch (tag) {
        case WtpTag::ResponseGet:
        case WtpTag::ResponseGetMany:
        case WtpTag::ResponsePut: {
            const auto id = readRequestId(message);
            if (!id) return;
            auto it = m_pending.find(*id);
            // A reply nobody waits for (its request timed out) is dropped.
            if (it == m_pending.end()) return;
            auto reply = std::move(it->second);
            // Erased before resolving, because resolve runs the waiting request at once and that
            // code may start new requests, which change m_pending and could invalidate the
            // iterator.
            m_pending.erase(it);
            reply->resolve(std::move(message));
            return;
        }
        case WtpTag::DripdropFrame: {
            const auto id = readRequestId(message);
            if (!id) {
                // With no id the frame cannot be matched to a stream, and a stream with a lost
                // frame has no time-out to end it, so the whole transport is treated as failed. A
                // reply with an unreadable id is merely ignored, as its request will time out.
                onTransportError(std::make_exception_ptr(
                    FormatError("dripdrop frame without a readable request id")));
                return;
            }
            auto it = m_dripdrops.find(*id);
            if (it == m_dripdrops.end()) return;
            auto stream = it->second;
            // Read before the message is moved into the stream.
            const bool finished = isFinishingFrame(message);
            // The last frame must be added before close(), which makes add() drop whatever
            // follows. The reader still gets it and sees the end on the next call. Erasing by id,
            // not by iterator, stays valid if a woken reader has changed the map.
            stream->add(std::move(message));
            if (finished) {
                stream->close();
                m_dripdrops.erase(*id);
            }
            return;
        }
        default:
            return;
    }
}

void WtpSession::failOutstanding(const std::exception_ptr& replyError,
                                 const std::exception_ptr& streamError) {
    // Both maps are emptied before their entries are failed, so code that runs as a result cannot
    // disturb the loops. The clear() is needed because a moved-from map has no guaranteed content.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, reply] : pending) reply->fail(replyError);
    auto streams = std::move(m_dripdrops);
    m_dripdrops.clear();
    for (auto& [id, stream] : streams) {
        // Failing comes before closing, so a reader gets the queued frames, then the error, and
        // not a normal end that would make a cut-off answer look complete.
        stream->fail(streamError);
        stream->close();
    }
    // Nobody may be waiting for the setup any more; failing a result nobody awaits is silent.
    m_setupMessage->fail(replyError);
}

void WtpSession::onTransportError(std::exception_ptr error) {
    m_transportError = error;
    // Set before anything is failed, so that a resumed caller who tries again is refused by
    // ensureOpen.
    m_transportClosed = true;
    failOutstanding(error, error);
}

// An error reported earlier takes precedence over the plain closing texts, so waiters learn the
// actual cause.
void WtpSession::onTransportDone() {
    m_transportClosed = true;
    failOutstanding(
        m_transportError ? m_transportError : sessionError("transport closed"),
        m_transportError ? m_transportError : sessionError("dripdrop connection closed"));
}

QCoro::Task<void> WtpSession::close() {
    // A second call returns at once and does not wait for the first one to finish closing the
    // transport.
    if (m_closed) co_return;
    auto self = shared_from_this();
    m_closed = true;
    // Stops incoming messages first, then settles what is outstanding, and only then waits for the
    // transport, so waiters are not held up by a slow close.
    if (m_listening) m_transport->incoming().cancel();
    failOutstanding(
        m_transportError ? m_transportError : sessionError("session closed"),
        m_transportError ? m_transportError : sessionError("dripdrop connection closed"));
    co_await m_transport->close();
}

}  // namespace tambrel::sync::wtp
