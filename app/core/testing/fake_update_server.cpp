/*
 * Serves update queries through a FakeOnlineServer whose handler, set in the constructor, looks up
 * m_offers at each request, so a patch offered later still counts. askedTracks keeps no record of
 * its own: it derives the tracks again from the requests the server recorded.
 */
#include "core/testing/fake_update_server.h"

namespace tambrel::testing {

namespace {

constexpr std::string_view kTracks = "/v1/tracks/";

// Takes the part after the prefix and before any query: "/v1/tracks/stable?version=3" gives
// "stable". Another path gives an empty string, which the handler answers with 404 and askedTracks
// still lists.
std::string trackOf(const std::string& target) {
    if (target.rfind(kTracks, 0) != 0) return {};
    const std::string rest = target.substr(kTracks.size());
    return rest.substr(0, rest.find('?'));
}

}  // namespace

FakeUpdateServer::FakeUpdateServer() : m_server(std::make_unique<FakeOnlineServer>()) {
    m_server->setHttpHandler([this](const FakeHttpRequest& request) {
        FakeHttpAnswer answer;
        const std::string track = trackOf(request.target);
        if (request.method != "GET" || track.empty()) {
            answer.status = 404;
            return answer;
        }
        const auto offer = m_offers.find(track);
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = offer == m_offers.end()
                          ? QByteArray(R"({"status":"up_to_date"})")
                          : QByteArray::fromStdString(R"({"status":"outdated","patch":)" +
                                                      std::to_string(offer->second) + "}");
        return answer;
    });
}

FakeUpdateServer::~FakeUpdateServer() = default;

std::string FakeUpdateServer::baseUrl() const { return m_server->httpUrl(""); }

std::vector<std::string> FakeUpdateServer::askedTracks() const {
    std::vector<std::string> out;
    for (const auto& r : m_server->httpRequests()) out.push_back(trackOf(r.target));
    return out;
}

}  // namespace tambrel::testing
