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
// by short id or UUID and the token's own system patched; its settings; its members, groups and
// switches listed, created, patched and deleted; the fronters. It answers the way PluralKit
// does: 401 {"message", "code"} without the right "Authorization", 404 with PluralKit's code for
// an unknown record, 429 {"message", "retry_after", "scope"} when a test queues it, 400
// {"message", "errors"} for a refused field; switches page newest first by "before" and "limit".
// A test may queue any answer of its own. Every request is recorded.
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
    // The next request is answered with exactly this, once (before the token is checked).
    void queueAnswer(int status, std::string body);
    // While set, every request gets no answer: each connection is closed at once, as an
    // unreachable service's would fail.
    void setUnreachable(bool unreachable) { m_unreachable = unreachable; }
    // The next request is read and never answered (its connection stays open).
    void holdNextAnswer() { m_holdNext = true; }

    // Records of the token's own system, in PluralKit's shapes.
    void setSettings(Json settings) { m_settings = std::move(settings); }
    void addMember(Json member);
    void addGroup(Json group);
    // A switch {"id", "timestamp", "members": [ids]}; kept newest first.
    void addSwitch(Json sw);
    // Many at once (sorted once: a benchmark's tens of thousands).
    void addSwitches(std::vector<Json> switches);

    [[nodiscard]] Json member(const std::string& id) const;
    [[nodiscard]] Json group(const std::string& id) const;
    [[nodiscard]] const std::vector<Json>& switches() const { return m_switches; }

    // The system as PluralKit holds it now (null when unknown).
    [[nodiscard]] Json system(const std::string& id) const;
    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);
    FakeHttpAnswer systemAnswer(const FakeHttpRequest& request, const std::string& rest);
    FakeHttpAnswer memberAnswer(const FakeHttpRequest& request, const std::string& rest);
    FakeHttpAnswer groupAnswer(const FakeHttpRequest& request, const std::string& rest);
    FakeHttpAnswer switchAnswer(const FakeHttpRequest& request, const std::string& rest);
    [[nodiscard]] std::string idFor(const std::string& idOrUuid) const;
    [[nodiscard]] std::string newShortId();

    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_token;
    std::string m_ownId;
    std::map<std::string, Json> m_systems;  // by id
    std::deque<int64_t> m_tooMany;
    std::deque<std::pair<int, std::string>> m_queued;
    std::vector<std::string> m_refused;
    Json m_settings = Json::object();
    std::map<std::string, Json> m_members;  // by compact id
    std::map<std::string, Json> m_groups;   // by compact id
    std::vector<Json> m_switches;           // newest first
    int m_nextId = 0;
    bool m_unreachable = false;
    bool m_holdNext = false;
};

}  // namespace tambrel::testing
