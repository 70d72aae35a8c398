#pragma once

#include <QtCore/QByteArray>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A 1 x 1 PNG, what the fake avatar hosts serve.
[[nodiscard]] QByteArray fakeAvatarPng();

// A loopback stand-in for Simply Plural's web API and its avatar host, on one plain-HTTP port.
// Every API request must carry "Authorization" equal to the account's token (else 401):
//   GET /v1/me                    {"id": uid, "content": {...the user}} (or the shape set)
//   GET /v1/members/<uid>         the members, in the list shape set for "members"
//   GET /v1/frontHistory          the front history rows
//   GET /v1/customFields/<uid>, /v1/groups/<uid>, /v1/customFronts/<uid>
//   GET /avatars/<name>           the picture stored under the name (no token needed)
// Records are held in the API's form {"id", "content"}. A list answers in one of three shapes:
// a bare array, {"data": [...]}, or (for one record) the object alone. A route can be given a
// scripted answer instead. Every request is recorded.
//
// UI thread; the test's event loop serves it.
class FakeSimplyPluralServer {
public:
    enum class ListShape { Array, Data, Single };

    FakeSimplyPluralServer();
    ~FakeSimplyPluralServer();

    // "http://127.0.0.1:<port>", the API base.
    [[nodiscard]] std::string baseUrl() const;
    // baseUrl() + "/avatars", the avatar base.
    [[nodiscard]] std::string avatarBase() const { return baseUrl() + "/avatars"; }

    void setToken(std::string token) { m_token = std::move(token); }
    // The user record; its "id" names the user (none: the uid of list paths is "system").
    void setUser(Json content, std::string uid = "usr1");
    // One record of a list ("members", "frontHistory", "customFields", "groups",
    // "customFronts") with its id and content.
    void addRecord(const std::string& list, std::string id, Json content);
    void setListShape(const std::string& list, ListShape shape) { m_shapes[list] = shape; }
    // The path's next answer is this one (status, body), once.
    void queueAnswer(const std::string& path, FakeHttpAnswer answer);
    // Serves the bytes at /avatars/<name>.
    void putAvatar(const std::string& name, QByteArray bytes) {
        m_avatars[name] = std::move(bytes);
    }

    [[nodiscard]] const std::vector<FakeHttpRequest>& requests() const;
    [[nodiscard]] std::vector<std::string> targets() const;

private:
    FakeHttpAnswer answer(const FakeHttpRequest& request);

    std::unique_ptr<FakeOnlineServer> m_server;
    std::string m_token = "sp-token";
    Json m_user = Json::object();
    std::string m_uid = "usr1";
    std::map<std::string, std::vector<Json>> m_lists;
    std::map<std::string, ListShape> m_shapes;
    std::map<std::string, std::deque<FakeHttpAnswer>> m_scripted;
    std::map<std::string, QByteArray> m_avatars;
};

}  // namespace tambrel::testing
