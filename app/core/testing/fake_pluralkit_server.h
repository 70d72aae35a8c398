#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A loopback stand-in for the PluralKit API (version 2) as the clients use it: systems looked up
// by short id or UUID, and the token's own system patched. It answers the way PluralKit does:
// 401 {"message", "code"} without the right "Authorization", 404 for an unknown system, 429
// {"message", "retry_after", "scope"} when a test queues it, 400 {"message", "errors"} for a
// refused field. Every request is recorded.
//
// UI thread; the test's event loop serves it.
class FakePluralKitServer {
public:
    FakePluralKitServer();
    ~FakePluralKitServer();

    // "http://127.0.0.1:<port>/v2", the base the clients are given.
    [[nodiscard]] std::string baseUrl() const;

    // The token the fake accepts; its system is the one "@me" names.
    void setToken(std::string token, std::string ownSystemId);
    // A system of PluralKit's shape ({"id", "uuid", "name", ...}).
    void addSystem(Json system);
    // The next requests answer 429 with this "retry_after", once each.
    void queueTooManyRequests(int64_t retryAfterMs);
    // A PATCH that sets this field is refused with 400.
    void refuseField(std::string field) { m_refused.push_back(std::move(field)); }

    // The system as PluralKit holds it now (null when unknown).
    [[nodiscard]] Json system(const std::string& id) const;
    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);
    [[nodiscard]] std::string idFor(const std::string& idOrUuid) const;

    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_token;
    std::string m_ownId;
    std::map<std::string, Json> m_systems;  // by id
    std::deque<int64_t> m_tooMany;
    std::vector<std::string> m_refused;
};

}  // namespace tambrel::testing
