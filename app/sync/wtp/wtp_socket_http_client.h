#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/wtp/wtp_http_client.h"

namespace tambrel::sync::wtp {

// The requests one connection of the socket client carries at once, pipelined.
inline constexpr int kWtpHttpPipelineDepth = 8;
// The connections the socket client keeps to one server. More than the platform client's: a
// server handles the requests of one connection one after another up to the store (a put's
// checks, its signature's among them), so a push goes only as fast as its connections do.
inline constexpr int kWtpSocketHttpConnections = 12;

// HTTP/1.1 over plain TCP on the calling thread, for "http" endpoints (the LAN): up to twelve
// kept-alive connections to the endpoint, each carrying up to kWtpHttpPipelineDepth POSTs at
// once, pipelined (written one after the other, answered in that order). It answers as the
// platform client does, without the platform client's worker thread, whose thread hops per
// exchange cost more than a whole loopback round trip. Answers are read with bounds: a head of
// at most 64 KiB, a body of at most 2 MiB (by Content-Length, by chunks, or up to the close).
//
// A connection that fails fails every POST on it: the one whose answer was being read with the
// failure, the ones behind it as connection failures. A POST on a kept-alive connection that the
// server closed before any byte of its answer goes once more on another connection.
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
    [[nodiscard]] int maxInFlight() const override {
        return kWtpSocketHttpConnections * kWtpHttpPipelineDepth;
    }

    // Open connections with no POST on them.
    [[nodiscard]] size_t idleConnections() const;
    // Open connections.
    [[nodiscard]] size_t openConnections() const;

    struct Connection;
    struct Exchange;

private:
    struct Target {
        std::string url;
        std::string what;  // "POST " and the redacted URL, for failure texts
        bool valid = false;
        std::string host;
        uint16_t port = 0;
        std::string path;  // path and query as sent
    };

    // The connection to carry the next POST to host:port: an idle one, else a new one while
    // fewer than kWtpSocketHttpConnections are open, else the open one carrying the fewest.
    std::shared_ptr<Connection> connectionFor(const std::string& host, uint16_t port);
    // Lets go of connections that can carry nothing more and carry nothing now.
    void sweep();

    Clock& m_clock;
    std::optional<Target> m_target;
    std::vector<std::shared_ptr<Connection>> m_connections;
    bool m_closed = false;
};

// The client an HTTP transport uses by default: this one for "http", the platform client for
// "https" (TLS, certificates and proxies stay Qt's).
[[nodiscard]] std::shared_ptr<WtpHttpClient> defaultWtpHttpClient(const std::string& httpUrl,
                                                                  Clock& clock);

}  // namespace tambrel::sync::wtp
