#pragma once

#include <QtCore/QByteArray>
#include <QtNetwork/QSslConfiguration>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/fake_online_server.h"
#include "core/testing/fake_tls.h"

namespace tambrel::testing {

// A loopback stand-in for a public web server holding documents: HTTPS on 127.0.0.1 with a
// certificate of its own authority; a GET of a path the test serves answers that path's status,
// headers and body, any other request 404. Every request is recorded.
//
// UI thread; the test's event loop serves it.
class FakeDocumentHost {
public:
    FakeDocumentHost();
    ~FakeDocumentHost();

    // "https://127.0.0.1:<port>" + path.
    [[nodiscard]] std::string url(const std::string& path) const;
    // A client side that trusts this host alone.
    [[nodiscard]] QSslConfiguration clientConfiguration() const {
        return m_tls.clientConfiguration();
    }
    void serve(const std::string& path, QByteArray body, int status = 200,
               std::vector<std::pair<std::string, std::string>> headers = {});
    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;

private:
    struct Served {
        int status = 200;
        QByteArray body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    FakeTlsIdentity m_tls;
    std::unique_ptr<FakeOnlineServer> m_server;
    std::map<std::string, Served> m_served;
};

}  // namespace tambrel::testing
