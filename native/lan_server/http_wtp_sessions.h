#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "lan_server/dripdrop.h"
#include "lan_server/http_transport_format.h"
#include "lan_server/transport_refusals.h"
#include "willow_store/entry_store.h"
#include "wtp_server/wtp_server_session.h"

namespace tambrel::lan_server {

using HttpSessionId = std::array<uint8_t, http_transport::kSessionIdSize>;

// The answer to one POST body: a status, a content type (empty for status-only answers, which
// also have an empty body), and either the body bytes or, for a dripdrop answer, the stream
// whose frames make the body.
struct HttpTransportResponse {
    unsigned status = 200;
    std::string contentType;
    base::Bytes body;
    std::shared_ptr<DripdropStream> stream;
};

// What a held session keeps on the heap before it caches or stages anything (its WTP session,
// replay cache and table entry), counted for each one in the held memory. The benchmark of
// openings measures the real figure beside it.
inline constexpr size_t kSessionHeldBytes = 4096;

struct HttpWtpSessionsOptions {
    size_t maxSessions = http_transport::kMaxSessions;
    std::chrono::nanoseconds idleTimeout =
        std::chrono::seconds(http_transport::kIdleTimeoutSeconds);
    // The monotonic clock; steady_clock when empty.
    std::function<std::chrono::nanoseconds()> monotonicNow;
    // Draws session ids; the operating system's random source when empty.
    std::function<base::Status(std::span<uint8_t>)> randomFill;
    // Handed to every new WTP session. Its held memory counts the replay caches and dripdrop
    // records of all sessions as well as their staged uploads; one of kHeldMemoryBudget is made
    // when it is empty. Without a slicer or payload trees, the sessions share one cache of
    // payload trees, counted in that held memory.
    wtp_server::SessionOptions sessionOptions;
};

// WTP over HTTP: the table of sessions that the transport keeps itself (HTTP keeps no
// connection state), keyed by 16-byte random session ids. On top of the WTP session it adds the
// opening, the handshake gate (nothing but a ChallengeResponse is processed before one is
// accepted), a per-session replay cache (a retried request with the same id and bytes gets the
// same response without running again; the same id with other bytes is refused), and the
// mapping of every outcome to a status.
//
// What the sessions keep between requests (cached replies, dripdrop request records, staged
// uploads) is counted in one held memory for all of them: when it is full, the oldest cached
// items of any session are evicted first, so a cached reply may be gone before its session's
// own limits would drop it, and a retry then runs again.
//
// Sessions leave the table only at an opening: those idle longer than the idle timeout are swept,
// and while the table is full the least recently seen one is evicted. The table keeps its
// sessions in the order they were last seen, so both take only the sessions they remove: an
// opening costs the same however many sessions are held. A request that is running on a removed
// session keeps its own reference and finishes normally.
//
// Thread-safety: handle() and handle_async() may run on many threads at once. Locks: the table
// (held for lookups, which also mark the session seen, and at an opening for the sweep, eviction
// and insertion together); a session's state lock, taken only after the table lock is released,
// for its handshake, replay cache and running requests, and released across the WTP step; a
// retry of a running request waits for its answer. The order of a session's requests is kept by
// its caller: it starts a request once the one before it has had its turn (handle_async's
// `turn`), so that a put waits for the disk beside the puts after it while their effects come in
// the order of the requests. Blocks (store, hashing): run it where blocking is allowed. The
// store is shared with every session.
class HttpWtpSessions {
public:
    // Requires: store is not null, maxSessions >= 1.
    explicit HttpWtpSessions(std::shared_ptr<willow_store::EntryStore> store,
                             HttpWtpSessionsOptions options = {});
    ~HttpWtpSessions();
    HttpWtpSessions(const HttpWtpSessions&) = delete;
    HttpWtpSessions& operator=(const HttpWtpSessions&) = delete;

    // Serves one request body (the whole body of a POST to "/wtp", at most kBodyLimit bytes).
    [[nodiscard]] HttpTransportResponse handle(base::ByteView body);

    // handle, answered through `done`: a put that reaches the store is answered on the thread
    // that makes its entry durable, so that no thread waits for the disk on its behalf; every
    // other body is answered on the calling thread before this returns. `owner` keeps `body`'s
    // bytes alive; it is held until `done` has been called. An exception that escapes means
    // `done` was not called and never will be. Requires: the table outlives the answer (keep
    // it alive in `done`), and `done` does not throw and does not wait.
    //
    // `turn`, when set, is called once, at the latest right after `done`, when the next request
    // of the session may start without changing what this one comes to
    // (wtp_server::wtp_session_step_async's `turn`); after an exception it may never be.
    void handle_async(base::ByteView body, std::shared_ptr<const void> owner,
                      std::function<void(HttpTransportResponse)> done,
                      std::function<void()> turn = {});

    [[nodiscard]] size_t size() const;
    [[nodiscard]] bool contains(const HttpSessionId& id) const;
    // Every refusal of the table is noted here (logged once by kind); the server notes its
    // connections' refusals here too.
    [[nodiscard]] TransportRefusals& refusals() { return m_refusals; }

private:
    struct Session;

    [[nodiscard]] HttpTransportResponse open(bool hiddenRoots);
    [[nodiscard]] HttpTransportResponse ordinary(base::ByteView body);
    // What an ordinary request comes to before its step: an answer, or the session and request
    // id to run it under (then entered as running).
    struct Admitted {
        std::shared_ptr<Session> session;
        uint64_t id = 0;
    };
    [[nodiscard]] std::variant<HttpTransportResponse, Admitted> admit_ordinary(base::ByteView body);
    // After the step: the request leaves the running ones, and its answer is cached.
    [[nodiscard]] HttpTransportResponse finish_ordinary(Session& session, uint64_t id,
                                                        base::ByteView message,
                                                        base::Result<base::Bytes> response);
    [[nodiscard]] HttpTransportResponse dripdrop(base::ByteView body);
    [[nodiscard]] std::shared_ptr<Session> find(base::ByteView body);
    [[nodiscard]] std::chrono::nanoseconds now() const;
    // A status-only answer, noted first.
    [[nodiscard]] HttpTransportResponse refuse(TransportRefusal why, unsigned status,
                                               std::string_view detail = {});

    std::shared_ptr<willow_store::EntryStore> m_store;
    HttpWtpSessionsOptions m_options;
    TransportRefusals m_refusals;
    mutable std::mutex m_mutex;
    struct Held {
        HttpSessionId id;
        std::shared_ptr<Session> session;
        std::chrono::nanoseconds lastSeen;
    };
    // Session ids are drawn at random, so mixing their two halves is hash enough.
    struct IdHash {
        size_t operator()(const HttpSessionId& id) const noexcept;
    };
    // The held sessions, least recently seen first, and where each one is in that order.
    // Guarded by m_mutex.
    std::list<Held> m_bySeen;
    std::unordered_map<HttpSessionId, std::list<Held>::iterator, IdHash> m_sessions;
};

// Status 200, content type "application/octet-stream", the bytes as body (may be empty).
[[nodiscard]] HttpTransportResponse build_http_transport_response(base::Bytes body);

// The next piece of a dripdrop answer body: a frame of n bytes as n (4 bytes big-endian) and
// the frame; the end of the stream; or the stream's error (the server then aborts the body).
[[nodiscard]] DripdropFrameResult frame_http_response_body(DripdropStream& stream);

}  // namespace tambrel::lan_server
