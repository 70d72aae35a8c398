/*
 * Plays two upload hosts that work in two steps. A POST with the right token is answered with a
 * grant, JSON whose "uploadUrl" points to "/storage/" on the same server, and the request to that
 * address files its method, headers and body under the rest of the path. Failures can be set for
 * the storage step, and on the second host for the grant too. queueAnswer() bypasses all this by
 * handing its answer to the server's own queue.
 */
#include "core/testing/fake_image_hosts.h"

#include <cctype>

namespace tambrel::testing {

namespace {

std::string headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        // Besides being quick, the size check keeps name[i] in range in the loop below.
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(key[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return value;
    }
    return {};
}

FakeHttpAnswer jsonAnswer(int status, const Json& body) {
    // The braces fill the answer by position: status, headers, body. The order must follow the
    // struct's fields.
    return FakeHttpAnswer{
        status, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(body.dump())};
}

FakeHttpAnswer textAnswer(int status, const std::string& body) {
    return FakeHttpAnswer{status, {{"Content-Type", "text/plain"}}, QByteArray::fromStdString(body)};
}

// An unknown or empty type becomes "bin", so a grant always gets a usable name.
std::string extensionOf(const std::string& contentType) {
    if (contentType == "image/png") return "png";
    if (contentType == "image/jpeg") return "jpg";
    return "bin";
}

}  // namespace

// ---- Own broker ---------------------------------------------------------------------------

FakeUploadBroker::FakeUploadBroker() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& r) { return answer(r); });
}

FakeUploadBroker::~FakeUploadBroker() = default;

std::string FakeUploadBroker::url(const std::string& path) const { return m_server->httpUrl(path); }

void FakeUploadBroker::failStorage(int status, std::string body) {
    // answer() does not clear this, so one storage request does not use it up.
    m_storageFailure = std::make_pair(status, std::move(body));
}

void FakeUploadBroker::queueAnswer(int status, std::string body) {
    m_server->queueHttpAnswer(textAnswer(status, body));
}

const std::vector<FakeHttpRequest>& FakeUploadBroker::requests() const {
    return m_server->httpRequests();
}

FakeHttpAnswer FakeUploadBroker::answer(const FakeHttpRequest& request) {
    if (request.method == "POST" && request.target == "/uploads") {
        // The token comes before the body: a wrong token with broken JSON gets 401, not 400.
        if (headerOf(request, "Authorization") != "Bearer " + m_token) {
            return textAnswer(401, "denied");
        }
        Json asked;
        try {
            asked = parseJson(request.body.toStdString());
        } catch (const std::exception&) {
            return textAnswer(400, "bad request");
        }
        // The hash becomes the storage key: "ab12" is uploaded to "/storage/ab12". Requests
        // without one share "unnamed", so a later upload replaces an earlier one.
        const std::string hash = asked.value("contentHash", std::string("unnamed"));
        Json grant = Json::object();
        grant["uploadUrl"] = m_server->httpUrl("/storage/" + hash);
        // Each optional field is left out unless set, so a client can be tested against a grant
        // that lacks it.
        if (m_method) grant["method"] = *m_method;
        if (!m_headers.empty()) grant["headers"] = m_headers;
        if (m_publicUrl) grant["publicUrl"] = *m_publicUrl;
        return jsonAnswer(200, grant);
    }
    // Any method is accepted and kept with the object, since the grant may name one of its own. No
    // token is asked for here; the address alone is enough.
    if (request.target.rfind("/storage/", 0) == 0) {
        if (m_storageFailure) return textAnswer(m_storageFailure->first, m_storageFailure->second);
        // 9 is the length of "/storage/", which leaves the hash as the key.
        m_stored[request.target.substr(9)] =
            FakeStoredObject{request.method, request.headers, request.body};
        return FakeHttpAnswer{200, {}, {}};
    }
    return textAnswer(404, "not found");
}

// ---- Mossvane -----------------------------------------------------------------------------

FakeMossvaneHost::FakeMossvaneHost() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& r) { return answer(r); });
}

FakeMossvaneHost::~FakeMossvaneHost() = default;

std::string FakeMossvaneHost::baseUrl() const { return m_server->httpUrl(""); }

void FakeMossvaneHost::refuse(int status, std::string body) {
    m_refusal = std::make_pair(status, std::move(body));
}

void FakeMossvaneHost::failStorage(int status, std::string body) {
    m_storageFailure = std::make_pair(status, std::move(body));
}

void FakeMossvaneHost::queueAnswer(int status, std::string body) {
    m_server->queueHttpAnswer(textAnswer(status, body));
}

const std::vector<FakeHttpRequest>& FakeMossvaneHost::requests() const {
    return m_server->httpRequests();
}

FakeHttpAnswer FakeMossvaneHost::answer(const FakeHttpRequest& request) {
    if (request.method == "POST" && request.target == "/api/v1/users/@me/assets") {
        if (headerOf(request, "Authorization") != "Bearer " + m_token) {
            return jsonAnswer(401, Json{{"errors", Json::array({Json{{"code", "unauthorized"},
                                                                     {"friendly", "Sign in again"}}})}});
        }
        // Applies only once the token is right, and before the body is read, so a refused request
        // uses up no number.
        if (m_refusal) return textAnswer(m_refusal->first, m_refusal->second);
        Json asked;
        try {
            asked = parseJson(request.body.toStdString());
        } catch (const std::exception&) {
            return textAnswer(400, "bad request");
        }
        // The counter makes each name new, so equal uploads do not overwrite each other. If m_next
        // is 4, a grant for "image/jpeg" is named "5.jpg".
        const std::string name =
            std::to_string(++m_next) + "." + extensionOf(asked.value("contentType", std::string()));
        Json grant = Json::object();
        grant["uploadUrl"] = m_server->httpUrl("/storage/" + name);
        // Shares its name with the upload address, so a public address can be matched to its key
        // in m_stored. This server does not serve that host; the address is only text in the
        // grant.
        grant["publicUrl"] = "https://cdn.mossvane.test/" + name;
        if (!m_headers.empty()) grant["headers"] = m_headers;
        return jsonAnswer(200, grant);
    }
    // Unlike the broker above, only PUT stores here; another method on the same path falls through
    // to 404.
    if (request.method == "PUT" && request.target.rfind("/storage/", 0) == 0) {
        if (m_storageFailure) return textAnswer(m_storageFailure->first, m_storageFailure->second);
        m_stored[request.target.substr(9)] =
            FakeStoredObject{request.method, request.headers, request.body};
        return FakeHttpAnswer{200, {}, {}};
    }
    return textAnswer(404, "not found");
}

}  // namespace tambrel::testing
