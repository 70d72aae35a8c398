/*
 * Opens a WTP session for a pass and brings it down again. Opening waits for the native library,
 * gets a transport (HTTP first, then WebSocket) and runs the handshake, each of the last two under
 * its own time limit; a failed handshake goes through the same finishing as a session that ran.
 * Finishing logs the counters, queues a record for the support history and then closes. Records go
 * one at a time into a preference list, with a busy flag and a queue of waiters. Code that resumes
 * after a suspension looks at a life token before it touches an owner that may have gone.
 */
#include "sync/wtp/wtp_session_lifetime.h"

#include <QtCore/QDateTime>

#include "bridge/native_client.h"
#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_websocket_transport.h"

namespace tambrel::sync::wtp {

namespace {

constexpr std::string_view kLogTag = "willow-sync";

// Gives close() a value to return, for withTimeLimit<bool>. The frame holds the session, so a
// close that outlasts its limit still has it.
QCoro::Task<bool> closed(std::shared_ptr<WtpSession> session) {
    co_await session->close();
    co_return true;
}

void closeLateTransport(std::shared_ptr<WtpTransport> transport) {
    // The transport comes as a parameter, not a capture: parameters live in the coroutine's frame,
    // while captures would go with this lambda when the function returns.
    auto closing = [](std::shared_ptr<WtpTransport> t) -> QCoro::Task<void> {
        try {
            co_await t->close();
        } catch (...) {
            // Nobody waits for this transport any more; its trouble has no one to reach.
        }
    };
    (void)closing(std::move(transport));
}

// For example, 1767225601000 gives "2026-01-01T00:00:01.000Z".
std::string isoUtc(int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

// ---- Diagnostics ------------------------------------------------------------------------------

QCoro::Task<void> TransportDiagnostics::appendTransportDiagnostics(Json record) {
    // A weak_ptr that was never set also counts as expired, so m_watchLife tells "no owner named"
    // from "owner gone". This stands before the first use of m_preferences, which goes with that
    // owner.
    if (m_watchLife && m_storeLife.expired()) co_return;
    const std::string key(kTransportDiagnosticsKey);
    std::vector<std::string> list =
        m_preferences.getStringList(key).value_or(std::vector<std::string>{});
    list.push_back(toJsonText(record));
    // With 41 entries the first one goes; a stored list of 45 would come down to 40 in one step.
    if (list.size() > kTransportDiagnosticsKept) {
        list.erase(list.begin(),
                   list.end() - static_cast<std::ptrdiff_t>(kTransportDiagnosticsKept));
    }
    (void)co_await m_preferences.setStringList(key, std::move(list));
}

DiagnosticsAppends::~DiagnosticsAppends() {
    // The waiters resume from the event loop and end.
    for (const auto& waiter : m_waiting) waiter->resolve(false);
}

void DiagnosticsAppends::end() {
    if (m_pending > 0) --m_pending;
    if (m_pending > 0) return;
    std::deque<std::shared_ptr<SharedResult<bool>>> waiting;
    // Emptied before anyone is told, so a waiter added meanwhile lands in m_waiting and not in the
    // list being walked.
    waiting.swap(m_waiting);
    for (const auto& waiter : waiting) waiter->resolve(true);
}

QCoro::Task<void> DiagnosticsAppends::settled() {
    if (m_pending == 0) co_return;
    // The frame shares the waiter with the queue and reads nothing of this object after the wait,
    // so it can end even when the destructor woke it.
    auto waiter = std::make_shared<SharedResult<bool>>();
    m_waiting.push_back(waiter);
    (void)co_await *waiter;
}

TransportDiagnostics::~TransportDiagnostics() {
    // The token must expire before the waiters are resolved: it is what tells a resumed append to
    // stop.
    m_life.reset();
    // The waiters resume from the event loop, find this object gone and end.
    for (const auto& turn : m_waiting) turn->resolve(false);
}

QCoro::Task<void> TransportDiagnostics::queueTransportDiagnostics(Json record) {
    // The owner (a system's online sync) may go while an append waits for its turn or for the
    // preference write: after each suspension only the life token is looked at.
    const std::weak_ptr<bool> life = m_life;
    // Counted from the start: a reader waits also for an append still waiting for its turn.
    struct Counted {
        // Shared, so that end() still has its tracker when the TransportDiagnostics has gone.
        std::shared_ptr<DiagnosticsAppends> appends;
        explicit Counted(std::shared_ptr<DiagnosticsAppends> a) : appends(std::move(a)) {
            if (appends) appends->begin();
        }
        // Runs on every way out, the early returns included; a missed end() would leave settled()
        // waiting.
        ~Counted() {
            if (appends) appends->end();
        }
        // A copy would call end() twice for one begin().
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
    } counted(m_appends);
    // First come, first served: each append waits until the one before it has written the list,
    // so that no append reads a list another is about to replace.
    while (m_busy) {
        // The flag is looked at again after each wake-up: it is down from the release until the
        // woken append runs, and another call may raise it in between.
        auto turn = std::make_shared<SharedResult<bool>>();
        m_waiting.push_back(turn);
        (void)co_await *turn;
        if (life.expired()) co_return;
    }
    m_busy = true;
    try {
        co_await appendTransportDiagnostics(std::move(record));
    } catch (...) {
        // The history is for support only: a failed append must not fail a pass.
    }
    // m_busy and m_waiting belong to an object that may have gone during the write.
    if (life.expired()) co_return;
    m_busy = false;
    if (!m_waiting.empty()) {
        auto next = std::move(m_waiting.front());
        // Taken off the queue before it is resolved, so each release wakes one waiter and no
        // waiter twice.
        m_waiting.pop_front();
        next->resolve(true);
    }
}

std::vector<std::string> TransportDiagnostics::records() const {
    try {
        return m_preferences.getStringList(std::string(kTransportDiagnosticsKey))
            .value_or(std::vector<std::string>{});
    } catch (const PreferenceTypeError&) {
        // A value of another type under the key reads as an empty history, just as an unset one
        // does.
        return {};
    }
}

// mostListingBytesUnread goes neither into the record nor into the log line.
Json transportRecord(const WtpTransportCounters& c, int64_t atMs) {
    Json record = Json::object();
    record["at"] = isoUtc(atMs);
    record["requests"] = c.requests;
    record["failures"] = c.failures;
    record["sentBytes"] = c.sentBytes;
    record["receivedBytes"] = c.receivedBytes;
    record["requestMicroseconds"] = c.requestMicroseconds;
    record["verifiedPayloads"] = c.verifiedPayloads;
    record["verifiedBytes"] = c.verifiedBytes;
    record["nativeVerifiedPayloads"] = c.nativeVerifiedPayloads;
    record["continuationRequests"] = c.continuationRequests;
    record["verificationFailures"] = c.verificationFailures;
    record["legacyPayloads"] = c.legacyPayloads;
    record["putChunkBytes"] = c.putChunkBytes;
    return record;
}

std::string transportLogLine(const WtpTransportCounters& c) {
    auto field = [](std::string_view name, int64_t value) {
        return std::string(name) + "=" + std::to_string(value);
    };
    return "Sync transport: " + field("requests", c.requests) + " " + field("failed", c.failures) +
           " " + field("sent", c.sentBytes) + " " + field("received", c.receivedBytes) + " " +
           field("requestUs", c.requestMicroseconds) + " " + field("verified", c.verifiedPayloads) +
           " " + field("verifiedBytes", c.verifiedBytes) + " " +
           field("nativeVerified", c.nativeVerifiedPayloads) + " " +
           field("continuations", c.continuationRequests) + " " +
           field("verificationFailures", c.verificationFailures) + " " +
           field("legacy", c.legacyPayloads) + " " + field("putChunk", c.putChunkBytes);
}

// ---- Opening and finishing --------------------------------------------------------------------

WtpSessionContext wtpSessionContext(Clock& clock, bridge::NativeClient& native,
                                    TransportDiagnostics& diagnostics) {
    WtpSessionContext context;
    context.clock = &clock;
    context.ensureNativeReady = [&native] { return native.ensureNativeReady(); };
    // Asks the client at each call, so a hook installed after the context was made is seen.
    context.nativeVerifierInstalled = [&native] {
        return static_cast<bool>(native.nativeHooks().nativeOp11Hook);
    };
    context.diagnostics = &diagnostics;
    // The diagnostics' token stands for the native client too: once it expires, neither is used.
    context.ownerLife = diagnostics.life();
    return context;
}

QCoro::Task<std::shared_ptr<WtpTransport>> openWtpTransport(std::string endpoint,
                                                            WtpSessionContext context) {
    try {
        // Awaited inside the try, so a refusal that comes after a suspension is still caught here.
        // The endpoint is not moved, because the fallback needs it whole.
        co_return co_await openWtpHttpTransport(endpoint, *context.clock, context.httpClients,
                                                context.retryPolicy);
    } catch (const WtpHttpUnsupported&) {
        // Only this answer leads to the WebSocket; every other failure passes on.
    }
    co_return co_await openWtpWebSocketTransport(endpoint);
}

QCoro::Task<std::shared_ptr<WtpSession>> openWtpSession(willow::WillowAddress address,
                                                        SubspaceSigner signer, std::string endpoint,
                                                        WtpSessionContext context,
                                                        int64_t transportLimitMs,
                                                        int64_t handshakeLimitMs) {
    Clock& clock = *context.clock;
    if (context.ensureNativeReady) co_await context.ensureNativeReady();
    // Taken after the native wait, which therefore counts neither in durationMs nor against a
    // limit.
    const int64_t started = clock.nowMs();
    // One limit covers the HTTP attempt and the WebSocket fallback together. A failure here leaves
    // no session, so nothing is recorded.
    std::shared_ptr<WtpTransport> transport = co_await withTimeLimit<std::shared_ptr<WtpTransport>>(
        clock, transportLimitMs, openWtpTransport(std::move(endpoint), context), "WTP transport",
        closeLateTransport);
    auto session = WtpSession::create(transport, std::move(signer), clock);
    std::exception_ptr failure;
    try {
        (void)co_await withTimeLimit<WtpServerSetup>(clock, handshakeLimitMs,
                                                     session->handshake(address), "WTP handshake");
    } catch (...) {
        // Kept for later because a catch block may not contain co_await, and finishing has to be
        // awaited.
        failure = std::current_exception();
    }
    if (failure) {
        co_await finishWtpSession(session, context);
        std::rethrow_exception(failure);
    }
    // ownerGone() is asked first: the function may hold a reference to the owner's native client.
    const bool native = context.nativeVerifierInstalled && !context.ownerGone() &&
                        context.nativeVerifierInstalled();
    log(kLogTag,
        "Sync opened: transport=" +
            std::string(transport->kind() == WtpTransport::Kind::Http ? "http" : "websocket") +
            " durationMs=" + std::to_string(clock.nowMs() - started) +
            " nativeVerifier=" + (native ? "true" : "false"));
    co_return session;
}

QCoro::Task<void> finishWtpSession(std::shared_ptr<WtpSession> session, WtpSessionContext context) {
    try {
        Clock& clock = *context.clock;
        log(kLogTag, transportLogLine(session->counters()));
        // A missing or departed owner costs the record alone; the close below still runs.
        if (context.diagnostics && !context.ownerGone()) {
            co_await context.diagnostics->queueTransportDiagnostics(
                transportRecord(session->counters(), clock.nowMs()));
        }
        (void)co_await withTimeLimit<bool>(clock, kCloseLimitMs, closed(session), "WTP close");
    } catch (...) {
        // Finishing never fails: a slow or failing close is abandoned.
    }
}

}  // namespace tambrel::sync::wtp
