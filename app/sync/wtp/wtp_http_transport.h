#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "sync/wtp/wtp_http_client.h"
#include "sync/wtp/wtp_transport.h"

namespace tambrel {
class Clock;
template <typename T>
class SharedResult;
}  // namespace tambrel

namespace tambrel::sync::wtp {

// How every HTTP WTP POST but the dripdrop one is retried.
struct WtpRetryPolicy {
    int maxAttempts = 8;
    int64_t attemptLimitMs = 60000;
    int64_t totalBudgetMs = 120000;
    int64_t firstBackoffMs = 250;
    int64_t longestBackoffMs = 8000;
    // Waits between attempts; the clock's own delay when empty.
    std::function<QCoro::Task<void>(int64_t ms)> sleep;
};

// "WTH1" and the session id the server assigned, before every message.
inline constexpr size_t kWtpHttpHeaderSize = 20;
inline constexpr size_t kWtpHttpMaxRequestBytes = 262144;
// "WTH1", 16 zero bytes, "HR", 0x01: opens a session and asks for hidden roots.
[[nodiscard]] base::Bytes httpOpeningFrame();

// The wait before retry `attempt` (1-based): a "retry-after" of whole seconds (at most 8 s), else
// 250 ms doubling per attempt up to 8 s.
[[nodiscard]] int64_t retryDelay(int attempt, const HttpReply* answer,
                                 const WtpRetryPolicy& policy = {});

// One POST within `timeLimitMs`.
[[nodiscard]] QCoro::Task<HttpReply> postOnce(WtpHttpClient& client, std::string url,
                                              base::Bytes body, int64_t timeLimitMs);

// POSTs under the policy (see the .cpp for the rule). 410 throws WtpHttpSessionGone; a
// retryable answer that cannot be retried any more is returned as it is.
[[nodiscard]] QCoro::Task<HttpReply> postWithRetry(WtpHttpClient& client, std::string url,
                                                   base::Bytes body, WtpRetryPolicy policy,
                                                   Clock& clock);

// WTP over HTTP: each message is one POST of the 20-byte session header and the message; the
// answer body is the next incoming message (ClientSetup is answered by 204 alone). At most as
// many POSTs as the client carries at once are in flight (maxInFlight(): six over the platform
// client, more over the socket client, which pipelines); others wait first come, first served.
// A failing POST fails the whole transport for good.
//
// Holds its client and its clock (which must outlive it). Kept in a shared pointer: each send
// holds one. UI thread only.
class WtpHttpTransport final : public WtpTransport,
                               public std::enable_shared_from_this<WtpHttpTransport> {
public:
    WtpHttpTransport(std::shared_ptr<WtpHttpClient> client, std::string url, WtpRetryPolicy policy,
                     Clock& clock, base::Bytes header, base::Bytes firstMessage);
    ~WtpHttpTransport() override;

    [[nodiscard]] Kind kind() const override { return Kind::Http; }
    [[nodiscard]] WtpIncomingStream& incoming() override { return m_incoming; }
    [[nodiscard]] QCoro::Task<void> send(base::Bytes message) override;
    [[nodiscard]] QCoro::Task<void> close() override;

    [[nodiscard]] const base::Bytes& header() const { return m_header; }
    [[nodiscard]] const std::string& url() const { return m_url; }
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] int inFlight() const { return m_inFlight; }
    [[nodiscard]] int maxInFlight() const { return m_maxInFlight; }
    [[nodiscard]] size_t waiting() const { return m_waiters.size(); }

private:
    QCoro::Task<void> acquireSlot();
    void releaseSlot();
    void failTransport(const std::exception_ptr& error);

    std::shared_ptr<WtpHttpClient> m_client;
    std::string m_url;
    WtpRetryPolicy m_policy;
    Clock& m_clock;
    base::Bytes m_header;
    WtpIncomingStream m_incoming;
    int m_maxInFlight;
    int m_inFlight = 0;
    std::deque<std::shared_ptr<SharedResult<bool>>> m_waiters;
    bool m_closed = false;
};

using WtpHttpClientMaker = std::function<std::shared_ptr<WtpHttpClient>()>;

// Opens an HTTP WTP session at the endpoint (ws/wss/http/https). 404, 405 and 501 throw
// WtpHttpUnsupported; the client is closed on every failure.
[[nodiscard]] QCoro::Task<std::shared_ptr<WtpHttpTransport>> openWtpHttpTransport(
    std::string endpoint, Clock& clock, WtpHttpClientMaker makeClient = {},
    WtpRetryPolicy policy = {});

}  // namespace tambrel::sync::wtp
