#pragma once

#include <QtCore/QByteArray>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// One object a fake image host holds: the bytes sent to its storage URL, with the method and the
// headers of that request.
struct FakeStoredObject {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray bytes;
};

// A loopback stand-in for an upload broker the user runs. POST /uploads with "Authorization:
// Bearer <token>" and the JSON request grants a storage URL on the same port
// (/storage/<contentHash>), with the method, extra headers and public URL the test set; without
// the token it answers 401 "denied". The storage URL keeps what is sent to it (PUT or POST) and
// answers 200, or the status the test set. A test may queue any answer of its own. Every
// request is recorded.
//
// UI thread; the test's event loop serves it.
class FakeUploadBroker {
public:
    FakeUploadBroker();
    ~FakeUploadBroker();

    // "http://127.0.0.1:<port>" + path.
    [[nodiscard]] std::string url(const std::string& path = "") const;
    void setToken(std::string token) { m_token = std::move(token); }
    // Members of the grant: "method" (none: left out), "headers", "publicUrl" (none: left out).
    void setGrantMethod(std::optional<std::string> method) { m_method = std::move(method); }
    void setGrantHeaders(Json headers) { m_headers = std::move(headers); }
    void setPublicUrl(std::optional<std::string> publicUrl) { m_publicUrl = std::move(publicUrl); }
    // The storage URL answers with this status and body.
    void failStorage(int status, std::string body);
    // The next request is answered with exactly this, once.
    void queueAnswer(int status, std::string body);

    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;
    [[nodiscard]] const std::map<std::string, FakeStoredObject>& stored() const { return m_stored; }

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);

    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_token = "broker-token";
    std::optional<std::string> m_method;
    Json m_headers = Json::object();
    std::optional<std::string> m_publicUrl;
    std::optional<std::pair<int, std::string>> m_storageFailure;
    std::map<std::string, FakeStoredObject> m_stored;
};

// A loopback stand-in for the image host Mossvane. POST /api/v1/users/@me/assets with the
// account's bearer token and {"contentType", "size"} grants {"uploadUrl": <storage URL on the
// same port>, "publicUrl": "https://cdn.mossvane.test/<n>.<ext>", "headers": {...}}; a refusal
// the test sets answers with its status and body (Mossvane's {"errors": [{"friendly"}]} shape
// or any other). The storage URL keeps what is PUT to it. Every request is recorded.
//
// UI thread; the test's event loop serves it.
class FakeMossvaneHost {
public:
    FakeMossvaneHost();
    ~FakeMossvaneHost();

    [[nodiscard]] std::string baseUrl() const;
    void setToken(std::string token) { m_token = std::move(token); }
    void setGrantHeaders(Json headers) { m_headers = std::move(headers); }
    void refuse(int status, std::string body);
    void failStorage(int status, std::string body);
    // The next request is answered with exactly this, once.
    void queueAnswer(int status, std::string body);

    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;
    [[nodiscard]] const std::map<std::string, FakeStoredObject>& stored() const { return m_stored; }

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);

    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_token = "mossvane-token";
    Json m_headers = Json::object();
    std::optional<std::pair<int, std::string>> m_refusal;
    std::optional<std::pair<int, std::string>> m_storageFailure;
    std::map<std::string, FakeStoredObject> m_stored;
    int m_next = 0;
};

}  // namespace tambrel::testing
