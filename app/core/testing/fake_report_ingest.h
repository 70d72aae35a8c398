#pragma once

#include <QtCore/QObject>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A loopback stand-in for the error-report service's ingest: POST "/api/<project>/report" and
// "/api/<project>/log" with the header "X-Report-Key" naming the endpoint's public key are
// answered 200 and kept (parsed); a wrong key gets 401, anything else 404. Reports reach it only
// through endpoint(), which is "http://<key>@127.0.0.1:<port>/<project>".
//
// UI thread; the test's event loop serves it.
class FakeReportIngest : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";

    FakeReportIngest();
    ~FakeReportIngest() override;

    [[nodiscard]] std::string endpoint(const std::string& project) const;
    // The reports received, in order (errors and transactions), and the forwarded log lines.
    [[nodiscard]] const std::vector<Json>& reports() const { return m_reports; }
    [[nodiscard]] const std::vector<Json>& logs() const { return m_logs; }
    // The project each report was posted to, in the same order.
    [[nodiscard]] const std::vector<std::string>& reportProjects() const { return m_projects; }
    // Every request's raw body, refused ones included.
    [[nodiscard]] std::vector<std::string> rawBodies() const;
    [[nodiscard]] FakeOnlineServer& http() { return *m_server; }

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);

    std::unique_ptr<FakeOnlineServer> m_server;
    std::vector<Json> m_reports;
    std::vector<Json> m_logs;
    std::vector<std::string> m_projects;
};

}  // namespace tambrel::testing
