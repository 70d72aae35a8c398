#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/state/state_container.h"
#include "online/sync_status.h"

namespace tambrel {
class HttpClient;
}

namespace tambrel::online::ui {

inline constexpr int64_t kServerProbeLimitMs = 4000;

// How a sync server answers: the online service's challenge (gated), else a plain health check
// (online), else nothing (offline). A request that fails or runs out of time counts as no answer.
[[nodiscard]] QCoro::Task<EndpointHealth> probeServerHealth(HttpClient& client, std::string url,
                                                            int64_t limitMs = kServerProbeLimitMs);

// The reachability of the saved servers as the servers screen shows it: a URL missing from the
// map has not answered yet. `check` starts a probe of a URL the map lacks (once at a time);
// `recheckAll` forgets every answer, and answers of probes started before it are dropped.
// UI thread only.
class ServerHealthBoard : public state::Notifier<std::map<std::string, EndpointHealth>> {
public:
    ServerHealthBoard();
    ~ServerHealthBoard() override;

    void check(const std::string& url);
    void recheckAll();

protected:
    std::map<std::string, EndpointHealth> build(state::Ref& ref) override;

private:
    QCoro::Task<void> probe(std::string url, uint64_t generation);

    // Shared with the probes in flight, which may outlive a rebuild or the board itself.
    std::shared_ptr<HttpClient> m_client;
    std::set<std::string> m_inFlight;
    uint64_t m_generation = 0;
};

extern const state::NotifierProvider<ServerHealthBoard> serverHealthBoardProvider;

}  // namespace tambrel::online::ui
