#pragma once

#include <QtCore/QByteArray>
#include <QtNetwork/QSslConfiguration>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"
#include "core/testing/fake_tls.h"

namespace tambrel::testing {

// A loopback stand-in for the Florality API, over TLS with an authority made for the test
// (clients reach it when they trust clientConfiguration()). Every request below "/api/v1" must
// carry "Authorization: Bearer <key>" (else 401 with {"code","message"}):
//   /systems (object), /members, /members/<id>/custom-fields, /members/<id>/statuses,
//   /entries (?memberId=&limit=), /groups, /groups/tree, /member-statuses,
//   /terminology/resolved, /appearance, /privacy-buckets, and /front/history, paged: "limit"
//   items a page, ordered as added, each page {"items", "nextCursor": {"startedAt", "id"} or
//   null}, the next page after the item the cursor names.
// "/api/avatars/<name>" serves a stored picture, only with the key. A route can be refused with
// a status (the optional ones answer 403 or 404 as a key without the scope would), or given
// scripted answers (status, headers such as "retry-after", body), used first and once each.
// Every request is recorded.
//
// UI thread; the test's event loop serves it.
class FakeFloralityServer {
public:
    FakeFloralityServer();
    ~FakeFloralityServer();

    // "https://127.0.0.1:<port>", the origin; baseUrl() adds "/api/v1".
    [[nodiscard]] std::string origin() const;
    [[nodiscard]] std::string baseUrl() const { return origin() + "/api/v1"; }
    [[nodiscard]] QSslConfiguration clientConfiguration() const {
        return m_tls.clientConfiguration();
    }

    void setKey(std::string key) { m_key = std::move(key); }
    // The answer of an object route ("/systems", "/groups/tree", "/terminology/resolved",
    // "/appearance") or a list route ("/members", "/groups", "/member-statuses", "/entries",
    // "/privacy-buckets", "/members/<id>/custom-fields", "/members/<id>/statuses").
    void setRoute(const std::string& route, Json value) { m_routes[route] = std::move(value); }
    // Entries of one member (GET /entries?memberId=<id>).
    void setMemberEntries(const std::string& memberId, Json list) {
        m_memberEntries[memberId] = std::move(list);
    }
    // One front history item ({"session": {...}}); its cursor is the session's "startedAt" and
    // "_id".
    void addFrontItem(Json item) { m_front.push_back(std::move(item)); }
    void refuse(const std::string& route, int status) { m_refused[route] = status; }
    void queueAnswer(const std::string& route, FakeHttpAnswer answer) {
        m_scripted[route].push_back(std::move(answer));
    }
    void putAvatar(const std::string& name, QByteArray bytes) {
        m_avatars[name] = std::move(bytes);
    }

    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;
    // The requests whose path (without the query) is this one.
    [[nodiscard]] std::vector<FakeHttpRequest> requestsTo(const std::string& path) const;
    [[nodiscard]] FakeOnlineServer& http() { return *m_server; }

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);
    FakeHttpAnswer frontPage(const std::map<std::string, std::string>& query);

    FakeTlsIdentity m_tls;
    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_key = "flor-key";
    std::map<std::string, Json> m_routes;
    std::map<std::string, Json> m_memberEntries;
    std::vector<Json> m_front;
    std::map<std::string, int> m_refused;
    std::map<std::string, std::deque<FakeHttpAnswer>> m_scripted;
    std::map<std::string, QByteArray> m_avatars;
};

}  // namespace tambrel::testing
