/*
 * Checks each request for method and path, then key, then JSON, and keeps the parsed body only
 * when all of them pass. The underlying server keeps its own record of requests, from which
 * rawBodies reads.
 */
#include "core/testing/fake_report_ingest.h"

#include <algorithm>
#include <cctype>

namespace tambrel::testing {

namespace {

// Header names match without regard to case. The cast to unsigned char is needed because
// std::tolower is undefined for negative values. A missing header gives an empty string, which
// cannot equal kPublicKey.
std::string headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return {};
}

FakeHttpAnswer status(int code) {
    FakeHttpAnswer out;
    out.status = code;
    return out;
}

}  // namespace

FakeReportIngest::FakeReportIngest() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& r) { return answer(r); });
}

FakeReportIngest::~FakeReportIngest() = default;

std::string FakeReportIngest::endpoint(const std::string& project) const {
    return std::string("http://") + kPublicKey + "@" + m_server->hostAndPort() + "/" + project;
}

std::vector<std::string> FakeReportIngest::rawBodies() const {
    std::vector<std::string> out;
    for (const auto& r : m_server->httpRequests()) out.push_back(r.body.toStdString());
    return out;
}

FakeHttpAnswer FakeReportIngest::answer(const FakeHttpRequest& request) {
    // "/api/<project>/<kind>"
    const std::string& target = request.target;
    if (request.method != "POST" || target.rfind("/api/", 0) != 0) return status(404);
    // The search starts just past "/api/": "/api/7/log" has its slash at 6, giving project "7" and
    // kind "log". A deeper path such as "/api/7/log/x" gives kind "log/x" and so 404.
    const size_t slash = target.find('/', 5);
    if (slash == std::string::npos) return status(404);
    const std::string project = target.substr(5, slash - 5);
    const std::string kind = target.substr(slash + 1);
    if (kind != "report" && kind != "log") return status(404);
    if (headerOf(request, "X-Report-Key") != kPublicKey) return status(401);
    Json body;
    try {
        body = Json::parse(request.body.toStdString());
    } catch (const std::exception&) {
        return status(400);
    }
    if (kind == "log") {
        m_logs.push_back(std::move(body));
    } else {
        // Both lists grow together, so reportProjects()[i] belongs to reports()[i]; log lines
        // leave no project behind.
        m_reports.push_back(std::move(body));
        m_projects.push_back(project);
    }
    return status(200);
}

}  // namespace tambrel::testing
