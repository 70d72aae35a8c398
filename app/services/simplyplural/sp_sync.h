#pragma once

// The Simply Plural pull: the user's system read from the web API with the user's token and
// made the active system's data, merged with what exists only locally, saved, then its avatars
// fetched in the background.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "import/import_skips.h"

namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::services {

inline constexpr const char* kSpPullUndoLabel = "import from Simply Plural";

// The pull, through the sync notifier (source Other): SyncStarted; /v1/me; SyncImportProgress; the
// members; SyncApplying; front history, custom fields, groups and custom fronts; the document
// imported into a fresh store by the Simply-Plural-shaped importer (provenance spApi; groups and
// default tags only for a new system) and put in place by applyPulledStore (saved first, then
// shown; edits made meanwhile carried in); the token stored ("sp_api_token"); "sp_last_sync" the
// local time now; the avatar backfill started unawaited; SyncCompleted. One pull per system at a
// time.
//
// Never throws: any failure ends in SyncFailed with serviceSyncErrorMessage's sentence and the
// line "[SyncNotifier] SP sync failed: <error>"; the graph, the stored token and the last-sync time
// stay as they were. Answers the records the importer left out (empty after a failure), for the hub
// to list.
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<importing::ImportSkips> runSpSync(state::Container& container,
                                                            std::string token);

// The avatar backfill after a Simply Plural import: the store's web avatars into `imageStore`
// (none: the active system's), the fetcher made, used and closed inside. Failures are logged as
// "[ImportNotifier] SP avatar backfill failed: " and swallowed. `onProgress` (may be empty) is the
// fetcher's progress callback.
[[nodiscard]] QCoro::Task<void> runSpAvatarBackfill(
    state::Container& container, std::shared_ptr<graph::InMemoryGraphStore> store,
    std::shared_ptr<images::ImageAssetStore> imageStore = nullptr,
    std::function<void(int done, int total)> onProgress = {});

}  // namespace tambrel::services
