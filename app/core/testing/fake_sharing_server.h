#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A loopback stand-in for the online service's sharing server:
//  - POST /projection/grant {"system_id", "namespace_hex", "subspace_hex", "path_components",
//    ["expires_at_ms"], "issued_at_ms", "signature"} checks the signature of the namespace key
//    over "tambrel/projection/grant/v1" (or "…/grant-expiring/v1" with an expiry), a 0 byte, the
//    length-prefixed parts (namespace id, subspace id, system id, each component, [the expiry as
//    decimal text]) and the issue time as 8 bytes big-endian, and answers 200 {"projectionId",
//    "readToken"}; a body it cannot read answers 400, a signature that does not verify 401;
//  - POST /projection/revoke {"projection_id", "namespace_hex", "issued_at_ms", "signature"}
//    checks the signature over "tambrel/projection/revoke/v1" and the projection id, and answers
//    204 (404 for an id it did not grant to that namespace);
//  - GET /projection/<id> with "Authorization: Bearer <read token>" answers the bytes a test
//    gave serveProjection for the id (401 for another token, 404 once revoked or without bytes).
// A test may queue answers of its own, which go out before the server's, in order. Every
// request is recorded. UI thread; the test's event loop serves it.
class FakeSharingServer {
public:
    struct Grant {
        std::string projectionId;
        std::string readToken;
        std::string systemId;
        std::string namespaceHex;
        std::string subspaceHex;
        std::vector<std::string> pathComponents;
        std::optional<int64_t> expiresAtMs;
        int64_t issuedAtMs = 0;
        bool revoked = false;
    };

    FakeSharingServer();
    ~FakeSharingServer();

    // "http://127.0.0.1:<port>/projection".
    [[nodiscard]] std::string projectionBaseUrl() const;
    void queueAnswer(FakeHttpAnswer answer) { m_queued.push_back(std::move(answer)); }
    // What GET /projection/<id> answers (the entry the grant names, as the test read it).
    void serveProjection(const std::string& projectionId, QByteArray body) {
        m_served[projectionId] = std::move(body);
    }

    [[nodiscard]] const std::vector<Grant>& grants() const { return m_grants; }
    [[nodiscard]] const Grant* grant(const std::string& projectionId) const;
    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;
    [[nodiscard]] size_t requestsTo(const std::string& path) const;

    // The bytes a signed request of `label` over `parts` at `timeMs` signs.
    [[nodiscard]] static std::vector<uint8_t> signedBytes(
        const std::string& label, const std::vector<std::vector<uint8_t>>& parts, int64_t timeMs);

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);
    FakeHttpAnswer grantAnswer(const FakeHttpRequest& request);
    FakeHttpAnswer revokeAnswer(const FakeHttpRequest& request);
    FakeHttpAnswer readAnswer(const FakeHttpRequest& request, const std::string& projectionId);

    std::unique_ptr<FakeOnlineServer> m_server;
    std::deque<FakeHttpAnswer> m_queued;
    std::vector<Grant> m_grants;
    std::map<std::string, QByteArray> m_served;
    int m_next = 0;
};

}  // namespace tambrel::testing
