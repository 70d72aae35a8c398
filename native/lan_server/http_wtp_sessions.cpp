#include "lan_server/http_wtp_sessions.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <vector>

#include "base/coding.h"
#include "crypto/random.h"
#include "wtp_server/session_step.h"
#include "wtp_server/wtp_format.h"
#include "wtp_server/wtp_reader.h"

namespace tambrel::lan_server {

namespace ht = http_transport;

namespace {

HttpTransportResponse status_only(unsigned status) {
    HttpTransportResponse response;
    response.status = status;
    return response;
}

bool has_magic(base::ByteView body) {
    return body.size() >= ht::kMagic.size() &&
           std::equal(ht::kMagic.begin(), ht::kMagic.end(), body.begin());
}

HttpSessionId id_of(base::ByteView body) {
    HttpSessionId id{};
    std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(ht::kMagic.size()), id.size(),
                id.begin());
    return id;
}

std::optional<uint64_t> request_id_of(base::ByteView message) {
    if (message.empty()) return std::nullopt;
    wtp_server::WtpReader reader(message, 1);
    auto id = reader.read_var_u64();
    if (!id.ok()) return std::nullopt;
    return *id;
}

bool same_bytes(base::ByteView a, base::ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

struct HttpWtpSessions::Session {
    struct CachedReply {
        base::Bytes request;
        // Shared, so that a replay copies it out after the held memory's lock is released.
        std::shared_ptr<const base::Bytes> response;
    };

    struct State {
        explicit State(const std::shared_ptr<wtp_server::HeldMemory>& memory)
            : replyAccount(memory, wtp_server::HeldMemory::Kind::Cache,
                           [this](uint64_t id) { drop_reply(id); }),
              dripdropAccount(memory, wtp_server::HeldMemory::Kind::Cache,
                              [this](uint64_t id) { dripdropRequests.erase(id); }) {}

        // Guarded by the session's stateMutex.
        base::Bytes challengeResponse;
        bool handshakeDone = false;
        // The requests whose step runs now, by id: their bytes (alive as long as the request),
        // so that a retry waits for the first run's answer instead of running it again.
        std::unordered_map<uint64_t, base::ByteView> running;

        // Guarded by the held memory's lock (and touched only under stateMutex too, apart from
        // evictions made for other sessions).
        // Oldest first; a vector, as a session that caches nothing allocates nothing for it.
        std::vector<uint64_t> replyOrder;
        std::unordered_map<uint64_t, CachedReply> replies;
        // Ordered, so that the smallest id is the one dropped when the map is full.
        std::map<uint64_t, base::Bytes> dripdropRequests;
        size_t replyBytes = 0;
        // Declared after what their eviction callbacks drop, so that they go first.
        wtp_server::HeldMemory::Account replyAccount;
        wtp_server::HeldMemory::Account dripdropAccount;

        // Requires the held memory's lock, as do all below.
        void drop_reply(uint64_t id) {
            auto it = replies.find(id);
            if (it == replies.end()) return;
            replyBytes -= it->second.request.size() + it->second.response->size();
            replies.erase(it);
            replyOrder.erase(std::find(replyOrder.begin(), replyOrder.end(), id));
        }

        // Caches (m, r) for request id i, evicting this session's oldest replies first; the
        // held memory may evict older items of any session to make room, and when it has none
        // the reply is not cached (it is still sent, as one too large to cache).
        void admit(const wtp_server::HeldMemory::Lock& lock, uint64_t i, base::ByteView m,
                   base::ByteView r) {
            const size_t n = m.size() + r.size();
            while ((replies.size() > ht::kMaxCachedReplies - 1 ||
                    replyBytes + n > ht::kMaxCachedReplyBytes) &&
                   !replyOrder.empty()) {
                const uint64_t oldest = replyOrder.front();
                replyOrder.erase(replyOrder.begin());
                auto it = replies.find(oldest);
                if (it != replies.end()) {
                    replyBytes -= it->second.request.size() + it->second.response->size();
                    replies.erase(it);
                }
                replyAccount.release(lock, oldest);
            }
            // Too large to keep: still sent, never replayed.
            if (n > ht::kMaxCachedReplyBytes) return;
            if (!replyAccount.hold(lock, i, n + wtp_server::kHeldItemOverhead)) return;
            replyBytes += n;
            replyOrder.push_back(i);
            replies[i] = CachedReply{base::Bytes(m.begin(), m.end()),
                                     std::make_shared<const base::Bytes>(r.begin(), r.end())};
        }

        // Records a dripdrop request under its id, dropping the smallest id when the map is
        // full; one the held memory has no room for is not recorded.
        void record(const wtp_server::HeldMemory::Lock& lock, uint64_t id, base::ByteView m) {
            if (dripdropRequests.size() >= ht::kMaxDripdropRequests) {
                dripdropAccount.release(lock, dripdropRequests.begin()->first);
                dripdropRequests.erase(dripdropRequests.begin());
            }
            if (dripdropRequests.count(id) != 0) return;  // the same bytes, recorded before
            if (!dripdropAccount.hold(lock, id, m.size() + wtp_server::kHeldItemOverhead)) return;
            dripdropRequests.emplace(id, base::Bytes(m.begin(), m.end()));
        }
    };

    // kSessionHeldBytes, reserved in the held memory for as long as the session lives.
    class Reservation {
    public:
        // Empty when the memory has no room for another session.
        static std::optional<Reservation> take(const std::shared_ptr<wtp_server::HeldMemory>& m) {
            const wtp_server::HeldMemory::Lock lock = m->lock();
            if (!m->reserve(lock, kSessionHeldBytes)) return std::nullopt;
            return Reservation(m);
        }
        Reservation(Reservation&& other) noexcept : m_memory(std::move(other.m_memory)) {}
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() {
            if (!m_memory) return;
            const wtp_server::HeldMemory::Lock lock = m_memory->lock();
            m_memory->unreserve(lock, kSessionHeldBytes);
        }

    private:
        explicit Reservation(std::shared_ptr<wtp_server::HeldMemory> memory)
            : m_memory(std::move(memory)) {}
        std::shared_ptr<wtp_server::HeldMemory> m_memory;
    };

    Session(std::shared_ptr<wtp_server::WtpServerSession> s,
            std::shared_ptr<wtp_server::HeldMemory> heldMemory, Reservation held)
        : wtp(std::move(s)),
          memory(std::move(heldMemory)),
          reserved(std::move(held)),
          state(memory) {}

    std::shared_ptr<wtp_server::WtpServerSession> wtp;
    std::shared_ptr<wtp_server::HeldMemory> memory;
    Reservation reserved;
    std::mutex stateMutex;
    // Signalled, under stateMutex, whenever a request leaves `state.running`.
    std::condition_variable stepDone;
    State state;  // guarded by stateMutex, and in part by the held memory's lock
};

HttpWtpSessions::HttpWtpSessions(std::shared_ptr<willow_store::EntryStore> store,
                                 HttpWtpSessionsOptions options)
    : m_store(std::move(store)), m_options(std::move(options)) {
    if (!m_options.sessionOptions.heldMemory) {
        m_options.sessionOptions.heldMemory = std::make_shared<wtp_server::HeldMemory>();
    }
    if (!m_options.sessionOptions.payloadSlicer && !m_options.sessionOptions.payloadTrees) {
        m_options.sessionOptions.payloadTrees =
            std::make_shared<wtp_server::PayloadTreeCache>(m_options.sessionOptions.heldMemory);
    }
}

HttpWtpSessions::~HttpWtpSessions() = default;

size_t HttpWtpSessions::IdHash::operator()(const HttpSessionId& id) const noexcept {
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, id.data(), sizeof a);
    std::memcpy(&b, id.data() + sizeof a, sizeof b);
    return static_cast<size_t>(a ^ (b * 0x9e3779b97f4a7c15U));
}

std::chrono::nanoseconds HttpWtpSessions::now() const {
    if (m_options.monotonicNow) return m_options.monotonicNow();
    return std::chrono::steady_clock::now().time_since_epoch();
}

size_t HttpWtpSessions::size() const {
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

HttpTransportResponse HttpWtpSessions::refuse(TransportRefusal why, unsigned status,
                                              std::string_view detail) {
    m_refusals.note(why, detail);
    return status_only(status);
}

bool HttpWtpSessions::contains(const HttpSessionId& id) const {
    std::lock_guard lock(m_mutex);
    return m_sessions.count(id) != 0;
}

HttpTransportResponse HttpWtpSessions::handle(base::ByteView body) {
    if (body.size() == ht::kOpeningFrameSize &&
        std::equal(ht::kOpeningFrame.begin(), ht::kOpeningFrame.end(), body.begin())) {
        return open(true);
    }
    if (body.empty()) return open(false);
    if (body.size() < ht::kMinFrameSize) return refuse(TransportRefusal::MalformedFrame, 400);
    if (has_magic(body) && body[ht::kHeaderSize] == wtp_server::kTagRequestGetMany) {
        return dripdrop(body);
    }
    return ordinary(body);
}

HttpTransportResponse HttpWtpSessions::open(bool hiddenRoots) {
    HttpSessionId id{};
    const base::Status drawn =
        m_options.randomFill ? m_options.randomFill(id) : crypto::random_fill(id);
    if (!drawn.ok()) return refuse(TransportRefusal::InternalFault, 500, drawn.error().text);
    auto created = wtp_server::create_server_session(m_store, m_options.sessionOptions);
    if (!created.ok()) return refuse(TransportRefusal::InternalFault, 500, created.error().text);
    std::shared_ptr<wtp_server::WtpServerSession> wtp = std::move(created).value();
    wtp->hrRequested = hiddenRoots;
    const base::Bytes setup = wtp->setup_message();
    // The sessions this opening takes out of the table: destroyed once its lock is released, so
    // that no other request waits for the table meanwhile.
    std::list<Held> removed;
    std::shared_ptr<Session> evicted;
    const std::shared_ptr<wtp_server::HeldMemory>& memory = m_options.sessionOptions.heldMemory;
    // The held memory refuses another session while uploads and other sessions fill it.
    std::optional<Session::Reservation> reservation = Session::Reservation::take(memory);
    if (!reservation) return refuse(TransportRefusal::NoRoomForSession, 503);
    auto session = std::make_shared<Session>(std::move(wtp), memory, std::move(*reservation));
    {
        std::lock_guard lock(m_mutex);
        const std::chrono::nanoseconds t = now();
        // Least recently seen first: the sweep stops at the first session that is not idle.
        while (!m_bySeen.empty()) {
            const std::chrono::nanoseconds seen = m_bySeen.front().lastSeen;
            const std::chrono::nanoseconds idle =
                seen > t ? std::chrono::nanoseconds::zero() : t - seen;
            if (idle <= m_options.idleTimeout) break;
            m_sessions.erase(m_bySeen.front().id);
            removed.splice(removed.end(), m_bySeen, m_bySeen.begin());
        }
        if (m_sessions.count(id) != 0) return refuse(TransportRefusal::SessionIdTaken, 503);
        const size_t limit = std::max<size_t>(m_options.maxSessions, 1);
        while (m_bySeen.size() > limit) {
            m_refusals.note(TransportRefusal::SessionEvicted);
            m_sessions.erase(m_bySeen.front().id);
            removed.splice(removed.end(), m_bySeen, m_bySeen.begin());
        }
        if (m_bySeen.size() == limit) {
            // Full: the new session takes over the least recently seen one's place in the order
            // and its node in the map, so that evicting allocates and frees nothing here.
            m_refusals.note(TransportRefusal::SessionEvicted);
            auto node = m_sessions.extract(m_bySeen.front().id);
            evicted = std::move(m_bySeen.front().session);
            m_bySeen.front() = Held{id, std::move(session), t};
            m_bySeen.splice(m_bySeen.end(), m_bySeen, m_bySeen.begin());
            node.key() = id;
            m_sessions.insert(std::move(node));
        } else {
            m_bySeen.push_back(Held{id, std::move(session), t});
            m_sessions.emplace(id, std::prev(m_bySeen.end()));
        }
    }
    base::Bytes out(ht::kMagic.begin(), ht::kMagic.end());
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), setup.begin(), setup.end());
    return build_http_transport_response(std::move(out));
}

std::shared_ptr<HttpWtpSessions::Session> HttpWtpSessions::find(base::ByteView body) {
    std::lock_guard lock(m_mutex);
    auto it = m_sessions.find(id_of(body));
    if (it == m_sessions.end()) return nullptr;
    // No idle check here: only an opening sweeps. Seen now: to the end of the order.
    it->second->lastSeen = now();
    m_bySeen.splice(m_bySeen.end(), m_bySeen, it->second);
    return it->second->session;
}

std::variant<HttpTransportResponse, HttpWtpSessions::Admitted> HttpWtpSessions::admit_ordinary(
    base::ByteView body) {
    if (body.size() < ht::kMinFrameSize || !has_magic(body)) {
        return refuse(TransportRefusal::MalformedFrame, 400);
    }
    std::shared_ptr<Session> session = find(body);
    if (!session) return refuse(TransportRefusal::UnknownSession, 410);
    std::unique_lock stateLock(session->stateMutex);
    Session::State& state = session->state;
    const base::ByteView m = body.subspan(ht::kHeaderSize);

    if (!state.handshakeDone) {
        if (m[0] != wtp_server::kTagChallengeResponse) {
            return refuse(TransportRefusal::BeforeHandshake, 400);
        }
        if (!wtp_server::verify_challenge_response(*session->wtp, m).ok()) {
            return refuse(TransportRefusal::ChallengeFailed, 401);
        }
        state.handshakeDone = true;
        state.challengeResponse.assign(m.begin(), m.end());
        return status_only(204);
    }
    if (m[0] == wtp_server::kTagChallengeResponse) {
        if (same_bytes(m, state.challengeResponse)) return status_only(204);
        return refuse(TransportRefusal::OtherChallenge, 400);
    }
    const auto id = request_id_of(m);
    if (!id) return refuse(TransportRefusal::NoRequestId, 400);
    for (;;) {
        if (auto first = state.running.find(*id); first != state.running.end()) {
            // A retry of a request still running waits for its answer; another request under
            // the same id is refused, as when the first one's answer is cached.
            if (!same_bytes(first->second, m)) {
                return refuse(TransportRefusal::RequestIdReused, 409);
            }
            session->stepDone.wait(stateLock);
            continue;
        }
        std::shared_ptr<const base::Bytes> replay;
        {
            const wtp_server::HeldMemory::Lock held = session->memory->lock();
            if (state.dripdropRequests.count(*id) != 0) {
                return refuse(TransportRefusal::RequestIdReused, 409);
            }
            if (auto cached = state.replies.find(*id); cached != state.replies.end()) {
                if (!same_bytes(cached->second.request, m)) {
                    return refuse(TransportRefusal::RequestIdReused, 409);
                }
                replay = cached->second.response;
            }
        }
        if (replay) return build_http_transport_response(*replay);
        break;
    }

    // The step runs without the state lock: it may wait for the store's disk, and the other
    // requests of the session (their durable writes shared with this one) go on meanwhile.
    // The session's state is thread-safe of its own.
    state.running.emplace(*id, m);
    return Admitted{std::move(session), *id};
}

HttpTransportResponse HttpWtpSessions::finish_ordinary(Session& session, uint64_t id,
                                                       base::ByteView message,
                                                       base::Result<base::Bytes> response) {
    std::unique_lock stateLock(session.stateMutex);
    Session::State& state = session.state;
    state.running.erase(id);
    session.stepDone.notify_all();
    if (!response.ok()) return refuse(TransportRefusal::MessageRefused, 400);
    {
        const wtp_server::HeldMemory::Lock held = session.memory->lock();
        state.admit(held, id, message, *response);
    }
    return build_http_transport_response(std::move(response).value());
}

HttpTransportResponse HttpWtpSessions::ordinary(base::ByteView body) {
    auto admitted = admit_ordinary(body);
    if (auto* answer = std::get_if<HttpTransportResponse>(&admitted)) return std::move(*answer);
    Admitted& run = std::get<Admitted>(admitted);
    const base::ByteView m = body.subspan(ht::kHeaderSize);
    base::Result<base::Bytes> response = base::Error::internal("not run");
    try {
        // The step stages uploads, which takes the held memory's lock itself.
        response = wtp_server::wtp_session_step(*run.session->wtp, m);
    } catch (...) {
        std::lock_guard stateLock(run.session->stateMutex);
        run.session->state.running.erase(run.id);
        run.session->stepDone.notify_all();
        throw;
    }
    return finish_ordinary(*run.session, run.id, m, std::move(response));
}

void HttpWtpSessions::handle_async(base::ByteView body, std::shared_ptr<const void> owner,
                                   std::function<void(HttpTransportResponse)> done,
                                   std::function<void()> turn) {
    // Only a put waits for the disk; everything else is answered as handle() answers it.
    const bool put = body.size() >= ht::kMinFrameSize && body.size() > ht::kHeaderSize &&
                     has_magic(body) && body[ht::kHeaderSize] == wtp_server::kTagRequestPut;
    auto answered = [&](HttpTransportResponse answer) {
        done(std::move(answer));
        if (turn) turn();
    };
    if (!put) return answered(handle(body));
    auto admitted = admit_ordinary(body);
    if (auto* answer = std::get_if<HttpTransportResponse>(&admitted)) {
        return answered(std::move(*answer));
    }
    std::shared_ptr<Session> session = std::move(std::get<Admitted>(admitted).session);
    const uint64_t id = std::get<Admitted>(admitted).id;
    const base::ByteView m = body.subspan(ht::kHeaderSize);
    try {
        wtp_server::wtp_session_step_async(
            session->wtp, m,
            [this, session, id, m, owner = std::move(owner),
             done = std::move(done)](base::Result<base::Bytes> response) {
                HttpTransportResponse answer;
                try {
                    answer = finish_ordinary(*session, id, m, std::move(response));
                } catch (const std::exception& e) {
                    answer = refuse(TransportRefusal::InternalFault, 500, e.what());
                }
                done(std::move(answer));
            },
            std::move(turn));
    } catch (...) {
        std::lock_guard stateLock(session->stateMutex);
        session->state.running.erase(id);
        session->stepDone.notify_all();
        throw;
    }
}

HttpTransportResponse HttpWtpSessions::dripdrop(base::ByteView body) {
    std::shared_ptr<Session> session = find(body);
    if (!session) return refuse(TransportRefusal::UnknownSession, 410);
    const base::ByteView m = body.subspan(ht::kHeaderSize);
    std::unique_lock stateLock(session->stateMutex);
    Session::State& state = session->state;

    DripdropRequestResult request = wtp_dripdrop_request(*session->wtp, m);
    if (std::holds_alternative<NotDripdrop>(request)) {
        stateLock.unlock();
        session.reset();
        return ordinary(body);
    }
    if (std::holds_alternative<base::Error>(request)) {
        return refuse(TransportRefusal::MessageRefused, 400);
    }
    const auto id = request_id_of(m);
    if (!id) return refuse(TransportRefusal::NoRequestId, 400);
    {
        const wtp_server::HeldMemory::Lock held = session->memory->lock();
        if (state.replies.count(*id) != 0 || state.running.count(*id) != 0) {
            return refuse(TransportRefusal::RequestIdReused, 409);
        }
        if (auto known = state.dripdropRequests.find(*id);
            known != state.dripdropRequests.end() && !same_bytes(known->second, m)) {
            return refuse(TransportRefusal::RequestIdReused, 409);
        }
        state.record(held, *id, m);
    }
    stateLock.unlock();

    HttpTransportResponse response;
    response.status = 200;
    response.contentType = std::string(ht::kContentTypeDripdrop);
    response.stream = std::move(std::get<std::unique_ptr<DripdropStream>>(request));
    return response;
}

HttpTransportResponse build_http_transport_response(base::Bytes body) {
    HttpTransportResponse response;
    response.status = 200;
    response.contentType = std::string(ht::kContentTypeMessage);
    response.body = std::move(body);
    return response;
}

DripdropFrameResult frame_http_response_body(DripdropStream& stream) {
    DripdropFrameResult next = wtp_dripdrop_stream(stream);
    if (auto* frame = std::get_if<base::Bytes>(&next)) {
        base::Bytes chunk;
        chunk.reserve(4 + frame->size());
        base::put_fixed32_be(chunk, static_cast<uint32_t>(frame->size()));
        chunk.insert(chunk.end(), frame->begin(), frame->end());
        return chunk;
    }
    return next;
}

}  // namespace tambrel::lan_server
