#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/wtp/wtp_http_client.h"

namespace tambrel::sync::wtp {

// HTTP/1.1 over plain TCP on the calling thread, for "http" endpoints (the LAN): kept-alive
// connections to the endpoint, one POST per connection at a time. It answers as the platform
// client does, without the platform client's worker thread, whose thread hops per exchange cost
// more than a whole loopback round trip. Answers are read with bounds: a head of at most
// 64 KiB, a body of at most 2 MiB (by Content-Length, by chunks, or up to the close).
//
// Time limits run on `clock`, which must outlive the client. Requires: the client outlives
// every POST it began. UI thread only.
class SocketWtpHttpClient final : public WtpHttpClient {
public:
    explicit SocketWtpHttpClient(Clock& clock);
    ~SocketWtpHttpClient() override;
    SocketWtpHttpClient(const SocketWtpHttpClient&) = delete;
    SocketWtpHttpClient& operator=(const SocketWtpHttpClient&) = delete;

    [[nodiscard]] QCoro::Task<HttpReply> post(std::string url, base::Bytes body,
                                              int64_t timeLimitMs) override;
    void close() override;

    // Connections kept open for the next POST.
    [[nodiscard]] size_t idleConnections() const { return m_idle.size(); }

    struct Connection;

private:
    struct Target {
        std::string url;
        std::string what;  // "POST " and the redacted URL, for failure texts
        bool valid = false;
        std::string host;
        uint16_t port = 0;
        std::string path;  // path and query as sent
    };

    Clock& m_clock;
    std::optional<Target> m_target;
    std::vector<std::shared_ptr<Connection>> m_idle;
    std::vector<std::shared_ptr<Connection>> m_busy;
    bool m_closed = false;
};

// The client an HTTP transport uses by default: this one for "http", the platform client for
// "https" (TLS, certificates and proxies stay Qt's).
[[nodiscard]] std::shared_ptr<WtpHttpClient> defaultWtpHttpClient(const std::string& httpUrl,
                                                                  Clock& clock);

}  // namespace tambrel::sync::wtp
