/*
 * Carries a WTP session over separate HTTP POSTs. openWtpHttpTransport opens the session and
 * splits the answer into a header and a first message; send then puts that header before each
 * message and adds the answer's body to m_incoming. Both go through postWithRetry, which repeats
 * timeouts, lost connections and retryable statuses within an attempt count and a time budget.
 * Slots limit how many sends post at once. Once close or failTransport has set m_closed, new sends
 * are refused and those waiting for a slot fail.
 */
#include "sync/wtp/wtp_http_transport.h"

#include <algorithm>
#include <cctype>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_failure_class.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_socket_http_client.h"
#include "sync/wtp/wtp_url.h"

namespace tambrel::sync::wtp {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {0x57, 0x54, 0x48, 0x31};  // "WTH1"
// Bounds the shift in retryDelay: a first wait of 500 ms shifted by 20 is 524,288,000 ms, far
// inside 64 bits, however many attempts there are.
constexpr int kBackoffExponentCap = 20;

// Holds for the opening only; on a later message send takes a 404 for a lost session.
bool isUnsupportedStatus(int status) { return status == 404 || status == 405 || status == 501; }

// The delay is capped far below a day, so a longer whole number (leading zeros or a value past
// 64 bits included) saturates at one day rather than falling back to the backoff: a server that
// asks for a long pause still gets the longest one.
std::optional<int64_t> wholeSeconds(const std::string& text) {
    // all_of accepts an empty text, which would then count as zero seconds.
    if (text.empty()) return std::nullopt;
    // A sign, a space or the date form of the header ends here, and the caller falls back to the
    // backoff.
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    constexpr int64_t kSaturated = 86'400;
    int64_t seconds = 0;
    for (const char c : text) {
        // Capping at each digit keeps the product small: "99999" reaches 9999, then 99999 is cut
        // to 86400, and a further digit gives at most 864,009 before the cut.
        seconds = std::min<int64_t>(seconds * 10 + (c - '0'), kSaturated);
    }
    return seconds;
}

// A sleep supplied by the policy replaces only the wait; the time budget is still measured on the
// clock.
QCoro::Task<void> sleepFor(const WtpRetryPolicy& policy, Clock& clock, int64_t ms) {
    if (policy.sleep) {
        co_await policy.sleep(ms);
    } else {
        co_await clock.delay(ms);
    }
}

}  // namespace

base::Bytes httpOpeningFrame() {
    base::Bytes frame(kMagic.begin(), kMagic.end());
    // The zero fill brings the four magic bytes up to the 20-byte header, so the whole frame is 23
    // bytes long.
    frame.resize(kWtpHttpHeaderSize, 0);
    frame.insert(frame.end(), {0x48, 0x52, 0x01});
    return frame;
}

int64_t retryDelay(int attempt, const HttpReply* answer, const WtpRetryPolicy& policy) {
    if (answer) {
        if (auto value = answer->header("retry-after")) {
            if (auto seconds = wholeSeconds(*value)) {
                // The server's wish replaces the backoff but not its ceiling: "120" asks for
                // 120,000 ms and gets at most longestBackoffMs, while "0" means an immediate
                // retry.
                return std::min(*seconds * 1000, policy.longestBackoffMs);
            }
        }
    }
    // Attempts count from 1, so the first retry waits firstBackoffMs and the one after attempt 4
    // waits eight times that, up to the ceiling.
    const int exponent = std::clamp(attempt - 1, 0, kBackoffExponentCap);
    return std::min(policy.firstBackoffMs << exponent, policy.longestBackoffMs);
}

QCoro::Task<HttpReply> postOnce(WtpHttpClient& client, std::string url, base::Bytes body,
                                int64_t timeLimitMs) {
    co_return co_await client.post(std::move(url), std::move(body), timeLimitMs);
}

// Attempts run until one gives an answer that is not retried, the attempts or the time budget
// run out, or a failure that is not retried (410 included) ends it. Timeouts and connection
// failures count as retryable answers without headers. A retry happens only when its wait still
// fits into the budget, measured again after the attempt.
QCoro::Task<HttpReply> postWithRetry(WtpHttpClient& client, std::string url, base::Bytes body,
                                     WtpRetryPolicy policy, Clock& clock) {
    const int64_t start = clock.nowMs();
    std::string lastFailure;
    for (int attempt = 1;; ++attempt) {
        const int64_t remaining = policy.totalBudgetMs - (clock.nowMs() - start);
        // A sleep can last longer than planned, so the budget may be spent here although the wait
        // seemed to fit.
        if (remaining <= 0) {
            throw WtpHttpTransportException("request retries exhausted: " + lastFailure);
        }
        std::optional<HttpReply> answer;
        // The failure is kept for later because a coroutine cannot co_await inside a catch block,
        // and the retry has to sleep.
        std::exception_ptr failure;
        std::string failureText;
        try {
            // url and body are copied for each attempt, since a retry needs them again.
            answer =
                co_await postOnce(client, url, body, std::min(policy.attemptLimitMs, remaining));
        } catch (const WtpHttpSessionGone&) {
            throw;
        } catch (const TimeoutError& e) {
            failure = std::current_exception();
            failureText = e.what();
        } catch (const WtpConnectionFailure& e) {
            failure = std::current_exception();
            failureText = e.what();
        }
        if (answer) {
            if (answer->status == 410) throw WtpHttpSessionGone();
            if (!isRetryableStatus(answer->status)) co_return std::move(*answer);
        }
        const int64_t delay = retryDelay(attempt, answer ? &*answer : nullptr, policy);
        const int64_t left = policy.totalBudgetMs - (clock.nowMs() - start);
        // A wait equal to the time left also stops the loop, as it would leave nothing for the
        // attempt: with 3000 ms left, a delay of 3000 ms is not begun.
        if (attempt >= policy.maxAttempts || delay >= left) {
            if (failure) std::rethrow_exception(failure);
            // The last retryable answer is returned, not thrown, so callers have to check its
            // status themselves.
            co_return std::move(*answer);
        }
        lastFailure = failure ? failureText : "retryable HTTP " + std::to_string(answer->status);
        co_await sleepFor(policy, clock, delay);
    }
}

// ---- The transport --------------------------------------------------------------------------

WtpHttpTransport::WtpHttpTransport(std::shared_ptr<WtpHttpClient> client, std::string url,
                                   WtpRetryPolicy policy, Clock& clock, base::Bytes header,
                                   base::Bytes firstMessage)
    : m_client(std::move(client)),
      m_url(std::move(url)),
      m_policy(std::move(policy)),
      m_clock(clock),
      m_header(std::move(header)),
      m_maxInFlight(std::max(1, m_client->maxInFlight())) {
    // The message that came with the opening answer is queued first, ahead of the answers to later
    // sends.
    m_incoming.add(std::move(firstMessage));
}

WtpHttpTransport::~WtpHttpTransport() {
    // A running send holds a shared pointer to the transport, so none of them is waiting for a
    // slot here.
    if (!m_closed) m_client->close();
}

QCoro::Task<void> WtpHttpTransport::acquireSlot() {
    if (m_closed) throw WtpHttpTransportException("transport is closed");
    if (m_inFlight < m_maxInFlight) {
        ++m_inFlight;
        co_return;
    }
    auto waiter = std::make_shared<SharedResult<bool>>();
    m_waiters.push_back(waiter);
    // The slot is handed over by releaseSlot; a failure or close fails the wait instead.
    (void)co_await *waiter;
}

void WtpHttpTransport::releaseSlot() {
    // A slot passes straight to the longest waiter and m_inFlight stays as it is; the count drops
    // only when nobody takes the slot.
    while (!m_waiters.empty()) {
        auto next = std::move(m_waiters.front());
        m_waiters.pop_front();
        if (next->resolve(true)) return;
    }
    --m_inFlight;
}

void WtpHttpTransport::failTransport(const std::exception_ptr& error) {
    if (m_closed) return;
    // Set first, because closing the client below fails the other POSTs, and their sends call this
    // method again.
    m_closed = true;
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& waiter : waiters) waiter->fail(error);
    m_incoming.fail(error);
    m_client->close();
}

QCoro::Task<void> WtpHttpTransport::send(base::Bytes message) {
    if (m_closed) throw WtpHttpTransportException("transport is closed");
    if (message.empty()) throw WtpHttpTransportException("cannot send an empty WTP message");
    // The limit covers the header too, so a message may have at most kWtpHttpMaxRequestBytes minus
    // kWtpHttpHeaderSize bytes.
    const size_t size = kWtpHttpHeaderSize + message.size();
    if (size > kWtpHttpMaxRequestBytes) {
        throw WtpHttpTransportException("WTP HTTP request is " + std::to_string(size) +
                                        " bytes; payloads must be chunked below " +
                                        std::to_string(kWtpHttpMaxRequestBytes) + " bytes");
    }
    // Keeps the transport alive through the waits below, even if its owner drops it.
    auto self = shared_from_this();
    // Stays outside the try block: a send whose wait fails never got a slot and must not release
    // one.
    co_await acquireSlot();

    base::Bytes body = m_header;
    body.insert(body.end(), message.begin(), message.end());
    std::optional<HttpReply> answer;
    std::exception_ptr failure;
    try {
        answer = co_await postWithRetry(*m_client, m_url, std::move(body), m_policy, m_clock);
        if (answer->status == 404 || answer->status == 410) throw WtpHttpSessionGone();
        if (isRetryableStatus(answer->status)) {
            throw WtpHttpTransportException("server still failing after retries (HTTP " +
                                            std::to_string(answer->status) + ")");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    releaseSlot();
    // A failure up to this point ends the whole transport, while an unexpected status further down
    // is thrown to this caller only and leaves the transport open.
    if (failure) {
        failTransport(failure);
        std::rethrow_exception(failure);
    }
    // The transport was closed during the POST, so the answer is dropped and the send ends without
    // an error.
    if (m_closed) co_return;
    // The first byte exists because empty messages were refused above. A setup is answered by a
    // bare 204, so nothing is queued for the reader.
    if (message[0] == static_cast<uint8_t>(WtpTag::ClientSetup)) {
        if (answer->status != 204) {
            throw WtpHttpTransportException("ClientSetup returned HTTP " +
                                            std::to_string(answer->status));
        }
        co_return;
    }
    if (answer->status != 200 || answer->body.empty()) {
        throw WtpHttpTransportException("WTP request returned HTTP " +
                                        std::to_string(answer->status) + " with " +
                                        std::to_string(answer->body.size()) + " bytes");
    }
    m_incoming.add(std::move(answer->body));
}

QCoro::Task<void> WtpHttpTransport::close() {
    if (m_closed) co_return;
    m_closed = true;
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    const auto closed = std::make_exception_ptr(WtpHttpTransportException("transport is closed"));
    for (auto& waiter : waiters) waiter->fail(closed);
    // Unlike failTransport, a deliberate close ends the incoming messages without an error.
    m_incoming.end();
    m_client->close();
}

// ---- Opening ----------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<WtpHttpTransport>> openWtpHttpTransport(std::string endpoint,
                                                                    Clock& clock,
                                                                    WtpHttpClientMaker makeClient,
                                                                    WtpRetryPolicy policy) {
    const std::string url = toHttpWtpUrl(endpoint);
    std::shared_ptr<WtpHttpClient> client =
        makeClient ? makeClient() : defaultWtpHttpClient(url, clock);
    std::exception_ptr failure;
    try {
        std::optional<HttpReply> answer;
        // The second opening has to be awaited outside the handler, hence the flag.
        bool gone = false;
        try {
            answer = co_await postWithRetry(*client, url, httpOpeningFrame(), policy, clock);
        } catch (const WtpHttpSessionGone&) {
            gone = true;
        }
        // A server that does not know the hidden-roots opening may take it for a stale
        // session; every server understands the plain (empty) opening.
        if (gone) answer = co_await postWithRetry(*client, url, base::Bytes{}, policy, clock);
        const int status = answer->status;
        // Has its own type so that the opener can tell a server without HTTP support from a failed
        // opening.
        if (isUnsupportedStatus(status)) throw WtpHttpUnsupported(status);
        const base::Bytes& body = answer->body;
        // At least 21 bytes are needed, the header and one byte of message, which also covers the
        // four bytes compared next.
        if (status == 200 && body.size() > kWtpHttpHeaderSize) {
            if (!std::equal(kMagic.begin(), kMagic.end(), body.begin())) {
                throw WtpHttpTransportException("session open response has invalid WTH1 framing");
            }
            // These bytes are kept unchanged and sent back in front of every later message.
            base::Bytes header(body.begin(), body.begin() + kWtpHttpHeaderSize);
            base::Bytes first(body.begin() + kWtpHttpHeaderSize, body.end());
            co_return std::make_shared<WtpHttpTransport>(client, url, std::move(policy), clock,
                                                         std::move(header), std::move(first));
        }
        throw WtpHttpTransportException("session open returned HTTP " + std::to_string(status) +
                                        " with " + std::to_string(body.size()) + " bytes");
    } catch (...) {
        failure = std::current_exception();
    }
    // On success the transport shares the client and closes it later; on failure nobody else will,
    // so it is closed here before the error goes on.
    client->close();
    std::rethrow_exception(failure);
}

}  // namespace tambrel::sync::wtp
