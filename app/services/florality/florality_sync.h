#pragma once

// The Florality pull and the Florality export import, both through the sync notifier, and the
// fetch of Florality avatars into an image store.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "import/import_skips.h"

namespace tambrel {
class HttpClient;
}
namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::services {

inline constexpr const char* kFloralityPullUndoLabel = "import from Florality";
inline constexpr const char* kFloralityExportUndoLabel = "import Florality export";

// Downloads the web avatars of members, then systems, once into the image store, four at a
// time; the Florality origin's links carry "Authorization: Bearer <key>", no other host's do.
// Owners with an avatar there already are skipped before any request. Failed downloads are
// logged ("[FlorAvatarFetcher] ") and skipped. Lives for one fetch; closed by its caller.
class FlorAvatarFetcher {
public:
    FlorAvatarFetcher(std::string key, std::string origin,
                      std::shared_ptr<images::ImageAssetStore> imageStore,
                      std::unique_ptr<HttpClient> http);
    ~FlorAvatarFetcher();
    void close();

    // The request headers of a link: the browser's image headers, and the key for the origin.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> requestHeaders(
        const std::string& url) const;
    // Answers how many pictures were stored.
    [[nodiscard]] QCoro::Task<int> fetchAll(std::shared_ptr<graph::InMemoryGraphStore> store);
    // The owners whose picture the last fetch tried and did not get, in queue order.
    [[nodiscard]] const importing::ImportSkips& missed() const { return m_missed; }

private:
    std::string m_key;
    std::string m_origin;
    std::shared_ptr<images::ImageAssetStore> m_imageStore;
    std::unique_ptr<HttpClient> m_http;
    importing::ImportSkips m_missed;
};

// The pull with the key (trimmed by the caller): /systems, the members ("Fetching members…"),
// per member its custom fields, statuses and entries at once ("Loading member details…" after
// each), then SyncApplying and the system-wide routes; the records mapped into a fresh store by
// FloralityImporter, merged with the system by the Florality member rule and put in place by
// applyPulledStore (saved first, then shown; edits made meanwhile carried in); the avatars
// fetched into the system's image store (a failure there is logged and the pull goes on); then
// the key stored ("flor_api_token") and "flor_last_sync" the local time now; SyncCompleted. One
// pull per system at a time.
//
// Never throws: a failure ends in SyncFailed with serviceSyncErrorMessage's sentence and the
// line "[SyncNotifier] Florality import failed: <error>"; the system's data, the stored key and
// the last-sync time stay as they were. Answers the records the importer left out (empty after
// a failure), for the hub to list. Requires: the container outlives the task.
[[nodiscard]] QCoro::Task<importing::ImportSkips> runFloralitySync(state::Container& container,
                                                                   std::string key);

// A Florality export file's text into the active system, the same way but without the API or
// avatars; progress "Importing members…" at every 25th member and the last. A text that is no
// JSON object changes nothing and ends in SyncFailed. Never throws; answers the records left out.
[[nodiscard]] QCoro::Task<importing::ImportSkips> importFloralityExport(state::Container& container,
                                                                        std::string text);

}  // namespace tambrel::services
