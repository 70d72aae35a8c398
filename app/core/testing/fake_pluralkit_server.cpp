#include "core/testing/fake_pluralkit_server.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

namespace tambrel::testing {

namespace {

FakeHttpAnswer jsonAnswer(int status, const Json& body) {
    FakeHttpAnswer answer;
    answer.status = status;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = QByteArray::fromStdString(body.dump());
    return answer;
}

FakeHttpAnswer errorAnswer(int status, const std::string& message, int code) {
    return jsonAnswer(status, Json{{"message", message}, {"code", code}});
}

std::string headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (QString::fromStdString(key).compare(QString::fromStdString(name),
                                                Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

}  // namespace

FakePluralKitServer::FakePluralKitServer() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) { return answer(request); });
}

FakePluralKitServer::~FakePluralKitServer() = default;

std::string FakePluralKitServer::baseUrl() const { return m_server->httpUrl("/v2"); }

void FakePluralKitServer::setToken(std::string token, std::string ownSystemId) {
    m_token = std::move(token);
    m_ownId = std::move(ownSystemId);
}

void FakePluralKitServer::addSystem(Json system) {
    const std::string id = system.value("id", std::string());
    m_systems[id] = std::move(system);
}

void FakePluralKitServer::queueTooManyRequests(int64_t retryAfterMs) {
    m_tooMany.push_back(retryAfterMs);
}

Json FakePluralKitServer::system(const std::string& id) const {
    const auto it = m_systems.find(idFor(id));
    return it == m_systems.end() ? Json() : it->second;
}

const std::vector<FakeHttpRequest>& FakePluralKitServer::requests() const {
    return m_server->httpRequests();
}

std::string FakePluralKitServer::idFor(const std::string& idOrUuid) const {
    std::string wanted;
    for (char c : idOrUuid) {
        if (c != '-')
            wanted.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    for (const auto& [id, system] : m_systems) {
        std::string uuid;
        for (char c : system.value("uuid", std::string())) {
            if (c != '-') uuid.push_back(c);
        }
        if (id == wanted || (!uuid.empty() && uuid == wanted)) return id;
    }
    return {};
}

FakeHttpAnswer FakePluralKitServer::answer(const FakeHttpRequest& request) {
    if (!m_tooMany.empty()) {
        const int64_t wait = m_tooMany.front();
        m_tooMany.pop_front();
        return jsonAnswer(429, Json{{"message", "429: too many requests"},
                                    {"retry_after", wait},
                                    {"scope", "generic"}});
    }
    if (m_token.empty() || headerOf(request, "Authorization") != m_token) {
        return errorAnswer(401, "401: Missing or invalid Authorization header", 0);
    }
    const std::string prefix = "/v2/systems/";
    if (request.target.rfind(prefix, 0) != 0) return errorAnswer(404, "404: Not Found", 0);
    const std::string id =
        QUrl::fromPercentEncoding(QByteArray::fromStdString(request.target.substr(prefix.size())))
            .toStdString();
    if (request.method == "GET") {
        const std::string found = id == "@me" ? m_ownId : idFor(id);
        const auto it = m_systems.find(found);
        if (found.empty() || it == m_systems.end()) {
            return errorAnswer(404, "System not found.", 20001);
        }
        return jsonAnswer(200, it->second);
    }
    if (request.method == "PATCH" && id == "@me") {
        Json patch;
        try {
            patch = Json::parse(request.body.toStdString());
        } catch (const std::exception&) {
            return errorAnswer(400, "Error parsing JSON model", 40001);
        }
        if (!patch.is_object()) return errorAnswer(400, "Error parsing JSON model", 40001);
        for (const std::string& field : m_refused) {
            if (patch.contains(field)) {
                Json body{{"message", "Error parsing JSON model"}, {"code", 40001}};
                body["errors"][field] = Json::array({Json{{"message", "Value is not allowed"}}});
                return jsonAnswer(400, body);
            }
        }
        Json& own = m_systems[m_ownId];
        for (const auto& [key, value] : patch.items()) own[key] = value;
        return jsonAnswer(200, own);
    }
    return errorAnswer(405, "405: Method Not Allowed", 0);
}

}  // namespace tambrel::testing
