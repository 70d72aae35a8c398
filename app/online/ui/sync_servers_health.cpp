/*
 * Finds out whether sync servers answer and keeps the latest answer for each URL. A check starts a
 * detached probe, which asks two HTTP paths in turn and publishes the result as new state. The
 * generation counter ties a probe to the round it began in, so an answer from an earlier round is
 * recognised and dropped.
 */
#include "online/ui/sync_servers_health.h"

#include <QtCore/QString>

#include "core/async/task_helpers.h"
#include "core/net/http_client.h"
#include "online/lan_urls.h"

namespace tambrel::online::ui {

namespace {

// Only status 200 counts, so even a 204 is "no". The client is held by reference and must live
// until the task ends.
QCoro::Task<bool> answersOk(HttpClient& client, std::string url, int64_t limitMs) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeoutMs = limitMs;
    try {
        auto sending = client.send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        co_return response.status == 200;
    } catch (...) {
        // Refused, unreachable, timed out or garbled: all of it is "no answer" here.
        co_return false;
    }
}

}  // namespace

QCoro::Task<EndpointHealth> probeServerHealth(HttpClient& client, std::string url,
                                              int64_t limitMs) {
    // The challenge goes first because a gated server may serve the health path too. The limit
    // holds for each request, so the default of 4000 ms allows about 8000 ms in all.
    const std::string base = lanHttpBase(url);
    auto challenge = answersOk(client, base + "/v1/challenge", limitMs);
    if (co_await std::move(challenge)) co_return EndpointHealth::gated;
    auto health = answersOk(client, base + "/health", limitMs);
    if (co_await std::move(health)) co_return EndpointHealth::online;
    co_return EndpointHealth::offline;
}

ServerHealthBoard::ServerHealthBoard() = default;
ServerHealthBoard::~ServerHealthBoard() = default;

std::map<std::string, EndpointHealth> ServerHealthBoard::build(state::Ref& ref) {
    m_client = std::shared_ptr<HttpClient>(makeHttpClient(ref));
    m_inFlight.clear();
    // Keeps probes started before a rebuild from writing into the new, empty map.
    ++m_generation;
    return {};
}

void ServerHealthBoard::check(const std::string& url) {
    // An offline answer is an answer too, so such a server is not asked again until `recheckAll`.
    if (state().contains(url) || m_inFlight.contains(url)) return;
    m_inFlight.insert(url);
    startDetached(probe(url, m_generation), "online", "check a sync server");
}

void ServerHealthBoard::recheckAll() {
    // Both are reset before the state changes, so that a listener calling `check` in response
    // starts a probe of the new round instead of being turned away.
    ++m_generation;
    m_inFlight.clear();
    setState({});
}

QCoro::Task<void> ServerHealthBoard::probe(std::string url, uint64_t generation) {
    const state::Liveness alive = liveness();
    const std::shared_ptr<HttpClient> client = m_client;
    auto probing = probeServerHealth(*client, url);
    const EndpointHealth health = co_await std::move(probing);
    // The order matters: `alive` is a local, while `m_generation` may only be read if the board
    // still exists. A stale probe also leaves `m_inFlight` alone, where the URL may by now belong
    // to a newer probe.
    if (!alive || generation != m_generation) co_return;
    m_inFlight.erase(url);
    // Read after the wait, so answers that came in for other URLs meanwhile are kept.
    auto next = state();
    next[url] = health;
    setState(std::move(next));
}

const state::NotifierProvider<ServerHealthBoard> serverHealthBoardProvider{
    "serverHealthBoardProvider"};

}  // namespace tambrel::online::ui
