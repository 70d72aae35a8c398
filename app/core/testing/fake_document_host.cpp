/*
 * Looks up each incoming request in the map that serve() fills, at the moment it arrives, so a
 * test may add or change answers while the server is already running.
 */
#include "core/testing/fake_document_host.h"

namespace tambrel::testing {

FakeDocumentHost::FakeDocumentHost()
    : m_tls(makeFakeTlsIdentity()), m_server(std::make_unique<FakeOnlineServer>(m_tls)) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) {
        FakeHttpAnswer answer;
        // The target is compared as it was received, query included, so "/a?x=1" is found only if
        // exactly that string was served.
        const auto it = m_served.find(request.target);
        if (request.method != "GET" || it == m_served.end()) {
            answer.status = 404;
            answer.body = "not found";
            return answer;
        }
        answer.status = it->second.status;
        answer.body = it->second.body;
        answer.headers = it->second.headers;
        return answer;
    });
}

FakeDocumentHost::~FakeDocumentHost() = default;

std::string FakeDocumentHost::url(const std::string& path) const {
    return "https://" + m_server->hostAndPort() + path;
}

void FakeDocumentHost::serve(const std::string& path, QByteArray body, int status,
                             std::vector<std::pair<std::string, std::string>> headers) {
    // Serving a path a second time replaces its status, body and headers together.
    m_served[path] = Served{status, std::move(body), std::move(headers)};
}

const std::vector<FakeHttpRequest>& FakeDocumentHost::requests() const {
    return m_server->httpRequests();
}

}  // namespace tambrel::testing
