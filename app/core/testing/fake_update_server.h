#pragma once

#include <QtCore/QObject>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A loopback stand-in for the update server: GET "/v1/tracks/<track>?version=<v>" answers
// {"status": "up_to_date"} or, for a track given a newer patch, {"status": "outdated",
// "patch": N}. Queued answers (a malformed body, an error status, a dropped connection) come
// first. Every request is recorded.
//
// UI thread; the test's event loop serves it.
class FakeUpdateServer : public QObject {
    Q_OBJECT
public:
    FakeUpdateServer();
    ~FakeUpdateServer() override;

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string baseUrl() const;
    void offerPatch(const std::string& track, int64_t patch) { m_offers[track] = patch; }
    void queueAnswer(FakeHttpAnswer answer) { m_server->queueHttpAnswer(std::move(answer)); }
    // The tracks asked for, in order.
    [[nodiscard]] std::vector<std::string> askedTracks() const;
    [[nodiscard]] FakeOnlineServer& http() { return *m_server; }

private:
    std::unique_ptr<FakeOnlineServer> m_server;
    std::map<std::string, int64_t> m_offers;
};

}  // namespace tambrel::testing
