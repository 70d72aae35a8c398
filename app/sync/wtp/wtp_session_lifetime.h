#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "sync/wtp/wtp_http_transport.h"
#include "sync/wtp/wtp_session.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
class PreferenceStore;
template <typename T>
class SharedResult;
}  // namespace tambrel

namespace tambrel::bridge {
class NativeClient;
}

namespace tambrel::sync::wtp {

inline constexpr std::string_view kTransportDiagnosticsKey = "sync_transport_diagnostics_v1";
inline constexpr size_t kTransportDiagnosticsKept = 40;
inline constexpr int64_t kDefaultTransportLimitMs = 10000;
inline constexpr int64_t kDefaultHandshakeLimitMs = 15000;
inline constexpr int64_t kCloseLimitMs = 5000;

// The appends of the transport diagnostics under way in one application, whichever object
// writes them: a reader of the history waits for them, so the pass that just ended is in what it
// reads. UI thread only.
class DiagnosticsAppends {
public:
    DiagnosticsAppends() = default;
    ~DiagnosticsAppends();
    DiagnosticsAppends(const DiagnosticsAppends&) = delete;
    DiagnosticsAppends& operator=(const DiagnosticsAppends&) = delete;

    void begin() { ++m_pending; }
    void end();
    [[nodiscard]] int pending() const { return m_pending; }
    // Completes once no append is under way (at once when none is).
    [[nodiscard]] QCoro::Task<void> settled();

private:
    int m_pending = 0;
    std::deque<std::shared_ptr<SharedResult<bool>>> m_waiting;
};

// The support history of finished sessions: the preference "sync_transport_diagnostics_v1",
// a list of JSON texts, oldest first, at most 40. Appends run strictly one after another, so two
// sessions finishing together both reach the list.
//
// Holds the store, which must outlive it. UI thread only.
class TransportDiagnostics {
public:
    explicit TransportDiagnostics(PreferenceStore& preferences) : m_preferences(preferences) {}
    // Appends still queued or writing end without a word: they look at nothing of this object
    // once it has gone.
    ~TransportDiagnostics();
    TransportDiagnostics(const TransportDiagnostics&) = delete;
    TransportDiagnostics& operator=(const TransportDiagnostics&) = delete;
    // The store's owner, when it may go before a session that writes here has finished (a
    // detached pass that outlived its window): once it has, appends are dropped.
    void setStoreLife(std::weak_ptr<bool> life) {
        m_storeLife = std::move(life);
        m_watchLife = true;
    }
    // Where the appends of this object are counted while under way (none: not counted).
    void setAppendsTracker(std::shared_ptr<DiagnosticsAppends> appends) {
        m_appends = std::move(appends);
    }

    // Appends one record, keeping the newest 40.
    [[nodiscard]] QCoro::Task<void> appendTransportDiagnostics(Json record);
    // The append, queued after every earlier one; its failure is ignored.
    [[nodiscard]] QCoro::Task<void> queueTransportDiagnostics(Json record);
    [[nodiscard]] std::vector<std::string> records() const;
    // Expires when this object goes.
    [[nodiscard]] std::weak_ptr<bool> life() const { return m_life; }

private:
    PreferenceStore& m_preferences;
    std::weak_ptr<bool> m_storeLife;
    std::shared_ptr<DiagnosticsAppends> m_appends;
    bool m_watchLife = false;
    bool m_busy = false;
    std::deque<std::shared_ptr<SharedResult<bool>>> m_waiting;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

// {"at": ISO 8601 UTC, "requests", "failures", "sentBytes", "receivedBytes",
// "requestMicroseconds", "verifiedPayloads", "verifiedBytes", "nativeVerifiedPayloads",
// "continuationRequests", "verificationFailures", "legacyPayloads", "putChunkBytes"}.
[[nodiscard]] Json transportRecord(const WtpTransportCounters& counters, int64_t atMs);
// "Sync transport: requests=… failed=… sent=… … putChunk=…".
[[nodiscard]] std::string transportLogLine(const WtpTransportCounters& counters);

// What opening and finishing sessions rely on. The members must outlive every session opened
// with them.
struct WtpSessionContext {
    Clock* clock = nullptr;
    // Waits until the native library is ready (NativeClient::ensureNativeReady).
    std::function<QCoro::Task<void>()> ensureNativeReady;
    // Whether the native payload verifier is installed (the log line tells).
    std::function<bool()> nativeVerifierInstalled;
    TransportDiagnostics* diagnostics = nullptr;
    // The life of the diagnostics and the native client above, when their owner may go while a
    // session still finishes (a device's sync stopped mid-pass): once it has, neither is touched.
    std::optional<std::weak_ptr<bool>> ownerLife;
    [[nodiscard]] bool ownerGone() const { return ownerLife && ownerLife->expired(); }
    // The HTTP clients of HTTP transports; the platform client when empty.
    WtpHttpClientMaker httpClients;
    WtpRetryPolicy retryPolicy;
};

// The context over an application's native client.
[[nodiscard]] WtpSessionContext wtpSessionContext(Clock& clock, bridge::NativeClient& native,
                                                  TransportDiagnostics& diagnostics);

// HTTP first; the WebSocket at the endpoint as given when the server does not offer WTP over
// HTTP (WtpHttpUnsupported). Every other failure passes on.
[[nodiscard]] QCoro::Task<std::shared_ptr<WtpTransport>> openWtpTransport(
    std::string endpoint, WtpSessionContext context);

// Opens a session for one pass: waits for the native library, opens the transport within
// `transportLimitMs` (a transport that arrives later is closed at once), runs the handshake
// within `handshakeLimitMs` (a failure finishes the session before it passes on) and logs how it
// was opened. The endpoint URL may carry the access token; it never reaches the log.
[[nodiscard]] QCoro::Task<std::shared_ptr<WtpSession>> openWtpSession(
    willow::WillowAddress address, SubspaceSigner signer, std::string endpoint,
    WtpSessionContext context, int64_t transportLimitMs = kDefaultTransportLimitMs,
    int64_t handshakeLimitMs = kDefaultHandshakeLimitMs);

// Logs the counters, records them in the history and closes the session (abandoned after 5 s).
// Never fails.
[[nodiscard]] QCoro::Task<void> finishWtpSession(std::shared_ptr<WtpSession> session,
                                                 WtpSessionContext context);

}  // namespace tambrel::sync::wtp
