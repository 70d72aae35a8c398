/*
 * Answers GET requests from what a test has loaded: the user, named lists of records and avatar
 * images. The checks run in a fixed order (method, avatars, scripted answers, token, then data),
 * so avatars and scripted answers go out without a token. The shape of a list is applied last, so
 * the same stored records can be sent in different wrappings.
 */
#include "core/testing/fake_simplyplural_server.h"

#include "core/testing/fake_http_answers.h"

namespace tambrel::testing {

QByteArray fakeAvatarPng() {
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
        "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
}

namespace {

FakeHttpAnswer jsonAnswer(const Json& value) {
    FakeHttpAnswer out;
    out.headers = {{"Content-Type", "application/json"}};
    out.body = QByteArray::fromStdString(value.dump());
    return out;
}

// Header names match without regard to case; a missing header gives an empty string.
std::string headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (QByteArray::fromStdString(key).compare(QByteArray::fromStdString(name),
                                                   Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

}  // namespace

FakeSimplyPluralServer::FakeSimplyPluralServer() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakeSimplyPluralServer::~FakeSimplyPluralServer() = default;

std::string FakeSimplyPluralServer::baseUrl() const { return m_server->httpUrl(""); }

void FakeSimplyPluralServer::setUser(Json content, std::string uid) {
    m_user = std::move(content);
    m_uid = std::move(uid);
}

// Wraps the content in the record form that the list answers send; records keep the order in which
// they were added.
void FakeSimplyPluralServer::addRecord(const std::string& list, std::string id, Json content) {
    m_lists[list].push_back(
        Json{{"exists", true}, {"id", std::move(id)}, {"content", std::move(content)}});
}

// Answers queue up per exact path and go out in order. Avatar paths are handled before this queue
// is consulted, so scripting one has no effect.
void FakeSimplyPluralServer::queueAnswer(const std::string& path, FakeHttpAnswer answer) {
    m_scripted[path].push_back(std::move(answer));
}

const std::vector<FakeHttpRequest>& FakeSimplyPluralServer::requests() const {
    return m_server->httpRequests();
}

std::vector<std::string> FakeSimplyPluralServer::targets() const {
    std::vector<std::string> out;
    for (const FakeHttpRequest& r : requests()) out.push_back(r.target);
    return out;
}

FakeHttpAnswer FakeSimplyPluralServer::answer(const FakeHttpRequest& request) {
    const std::string& path = request.target;
    if (request.method != "GET") return cannedAnswer(405);
    if (path.rfind("/avatars/", 0) == 0) {
        // "/avatars/" is 9 characters long, so "/avatars/a.png" looks up "a.png".
        const auto it = m_avatars.find(path.substr(9));
        if (it == m_avatars.end()) return cannedAnswer(404);
        FakeHttpAnswer out;
        out.headers = {{"Content-Type", "image/png"}};
        out.body = it->second;
        return out;
    }
    // A used-up queue stays in the map, so empty() must be tested before front(); the path then
    // gets its ordinary answer again.
    if (auto scripted = m_scripted.find(path);
        scripted != m_scripted.end() && !scripted->second.empty()) {
        const FakeHttpAnswer out = scripted->second.front();
        scripted->second.pop_front();
        return out;
    }
    // The header is compared whole with m_token, with no scheme prefix stripped.
    if (headerOf(request, "Authorization") != m_token) {
        return cannedAnswer(401, "Unauthorized");
    }
    if (path == "/v1/me") return jsonAnswer(Json{{"id", m_uid}, {"content", m_user}});

    std::string list;
    if (path == "/v1/frontHistory") {
        list = "frontHistory";
    } else {
        for (const char* name : {"members", "customFields", "groups", "customFronts"}) {
            // These lists carry the user's id in the path: with uid "u1", "/v1/members/u1"
            // matches, and another id falls through to 404. The front history has no id.
            if (path == "/v1/" + std::string(name) + "/" + m_uid) list = name;
        }
    }
    if (list.empty()) return cannedAnswer(404, "Not found");
    Json records = Json::array();
    // Indexing creates a list that was never filled, so a known path without records gives an
    // empty array rather than 404.
    for (const Json& r : m_lists[list]) records.push_back(r);
    // A list with no shape set goes out as a plain array; count() keeps the lookup from adding an
    // entry.
    switch (m_shapes.count(list) ? m_shapes[list] : ListShape::Array) {
        case ListShape::Array:
            return jsonAnswer(records);
        case ListShape::Data:
            return jsonAnswer(Json{{"data", records}});
        // Sends the first record bare and drops the rest, or {} when there are none, since front()
        // needs at least one record.
        case ListShape::Single:
            return jsonAnswer(records.empty() ? Json::object() : records.front());
    }
    return jsonAnswer(records);
}

}  // namespace tambrel::testing
