/*
 * Answers GETs from what a test has set: routes, entries of one member, pictures and front
 * history. The order of the steps in answer() is the contract: pictures, scripted answers, the
 * key, refusals, routes that read the query, set routes, and defaults last. Moving a step changes
 * which answer wins when several apply. The setters and answer() share the maps, so changes count
 * from the next request on.
 */
#include "core/testing/fake_florality_server.h"

#include <QtCore/QUrlQuery>

#include "core/testing/fake_http_answers.h"

namespace tambrel::testing {

namespace {

constexpr std::string_view kApi = "/api/v1";

FakeHttpAnswer jsonAnswer(const Json& value, int status = 200) {
    FakeHttpAnswer out;
    out.status = status;
    out.headers = {{"Content-Type", "application/json"}};
    out.body = QByteArray::fromStdString(value.dump());
    return out;
}

// A missing header gives an empty string, which never equals "Bearer " plus a key, so callers need
// no separate case for it.
std::string headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (QByteArray::fromStdString(key).compare(QByteArray::fromStdString(name),
                                                   Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// Keys and values are percent-decoded. If a key is repeated, its last value stays.
std::map<std::string, std::string> queryOf(const std::string& target) {
    std::map<std::string, std::string> out;
    const size_t mark = target.find('?');
    if (mark == std::string::npos) return out;
    const QUrlQuery query(QString::fromStdString(target.substr(mark + 1)));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        out[key.toStdString()] = value.toStdString();
    }
    return out;
}

// Gives a string without its JSON quotes and other values as JSON text, so a number 5 and a string
// "5" both match "5" from a query.
std::string textOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

FakeFloralityServer::FakeFloralityServer()
    : m_tls(makeFakeTlsIdentity()), m_server(std::make_unique<FakeOnlineServer>(m_tls)) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakeFloralityServer::~FakeFloralityServer() = default;

std::string FakeFloralityServer::origin() const { return "https://" + m_server->hostAndPort(); }

const std::vector<FakeHttpRequest>& FakeFloralityServer::requests() const {
    return m_server->httpRequests();
}

std::vector<FakeHttpRequest> FakeFloralityServer::requestsTo(const std::string& path) const {
    std::vector<FakeHttpRequest> out;
    for (const FakeHttpRequest& r : requests()) {
        if (pathOf(r.target) == path) out.push_back(r);
    }
    return out;
}

// With five items and a limit of 2, the first page holds items 0 and 1 and its cursor names item
// 1. The next page starts at 2, and the third holds item 4 alone with a null cursor, since end is
// then 5.
FakeHttpAnswer FakeFloralityServer::frontPage(const std::map<std::string, std::string>& query) {
    size_t limit = 100;
    if (auto it = query.find("limit"); it != query.end()) limit = std::stoul(it->second);
    size_t start = 0;
    if (auto id = query.find("cursorId"); id != query.end()) {
        const auto at = query.find("cursorStartedAt");
        // The start time, when given, must match as well as the id. A cursor that matches no item
        // leaves start at 0, which gives the first page again.
        for (size_t i = 0; i < m_front.size(); ++i) {
            const Json& s = m_front[i]["session"];
            if (textOf(s.value("_id", Json())) == id->second &&
                (at == query.end() || textOf(s.value("startedAt", Json())) == at->second)) {
                start = i + 1;
                break;
            }
        }
    }
    Json items = Json::array();
    for (size_t i = start; i < m_front.size() && items.size() < limit; ++i) {
        items.push_back(m_front[i]);
    }
    Json next = nullptr;
    const size_t end = start + items.size();
    // A limit of 0 yields no items while more remain, and items.back() would then have nothing to
    // read.
    if (end < m_front.size() && !items.empty()) {
        const Json& last = items.back()["session"];
        next =
            Json{{"startedAt", last.value("startedAt", Json())}, {"id", last.value("_id", Json())}};
    }
    return jsonAnswer(Json{{"items", items}, {"nextCursor", next}});
}

FakeHttpAnswer FakeFloralityServer::answer(const FakeHttpRequest& request) {
    const std::string path = pathOf(request.target);
    if (request.method != "GET") return cannedAnswer(405);
    const bool keyed = headerOf(request, "Authorization") == "Bearer " + m_key;
    if (path.rfind("/api/avatars/", 0) == 0) {
        if (!keyed) return cannedAnswer(401);
        // 13 is the length of "/api/avatars/", so what remains is the name given to putAvatar().
        const auto it = m_avatars.find(path.substr(13));
        if (it == m_avatars.end()) return cannedAnswer(404);
        FakeHttpAnswer out;
        out.headers = {{"Content-Type", "image/png"}};
        out.body = it->second;
        return out;
    }
    if (path.rfind(kApi, 0) != 0) return cannedAnswer(404);
    // "/api/v1/members" becomes "/members", the form in which the setters take their routes.
    const std::string route = path.substr(kApi.size());
    // Comes before the key check, so a scripted answer also reaches a request with a wrong key. A
    // queue that has run empty stays in the map, and the route then falls back to its normal
    // answer.
    if (auto scripted = m_scripted.find(route);
        scripted != m_scripted.end() && !scripted->second.empty()) {
        const FakeHttpAnswer out = scripted->second.front();
        scripted->second.pop_front();
        return out;
    }
    if (!keyed) {
        return jsonAnswer(Json{{"code", "UNAUTHORIZED"}, {"message", "Bad key"}}, 401);
    }
    // Checked after the key: a request without it gets 401 even on a refused route. The body says
    // FORBIDDEN whatever status was set.
    if (auto refused = m_refused.find(route); refused != m_refused.end()) {
        return jsonAnswer(Json{{"code", "FORBIDDEN"}, {"message", "missing scope"}},
                          refused->second);
    }
    const auto query = queryOf(request.target);
    if (route == "/front/history") return frontPage(query);
    if (route == "/entries") {
        // With a memberId only the member's own list counts, even if "/entries" was set as a
        // route. A member without a list gets an empty array.
        if (auto member = query.find("memberId"); member != query.end()) {
            const auto it = m_memberEntries.find(member->second);
            return jsonAnswer(it == m_memberEntries.end() ? Json::array() : it->second);
        }
    }
    if (auto it = m_routes.find(route); it != m_routes.end()) return jsonAnswer(it->second);
    // Lists nobody set are empty; unknown routes are not found.
    static const char* kLists[] = {"/members", "/groups", "/member-statuses", "/entries",
                                   "/privacy-buckets"};
    for (const char* list : kLists) {
        if (route == list) return jsonAnswer(Json::array());
    }
    // Stands for the lists below one member. It comes after the set routes, so a value given to
    // setRoute() for such a path wins.
    if (route.rfind("/members/", 0) == 0) return jsonAnswer(Json{{"items", Json::array()}});
    if (route == "/systems") return jsonAnswer(Json::object());
    return jsonAnswer(Json{{"code", "NOT_FOUND"}, {"message", "No such route"}}, 404);
}

}  // namespace tambrel::testing
