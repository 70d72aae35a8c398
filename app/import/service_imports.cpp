#include "import/service_imports.h"

#include <QtCore/QDateTime>
#include <exception>
#include <memory>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "history/undo_recording.h"
#include "import/ampersand_system_import.h"
#include "import/file_import_failure.h"
#include "import/import_archive.h"
#include "import/import_document.h"
#include "import/import_sources.h"
#include "import/import_time.h"
#include "import/portable_system_import.h"
#include "import/service_member_merge.h"
#include "import/sp_shaped_importer.h"
#include "online/integration_secrets.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "pluralkit/sync_error_message.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::importing {
namespace {

using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;

// What an applied export left: the store now in the system's place, and what the importer left
// out or changed.
struct AppliedSpExport {
    StoreRef store;
    ImportSkips skipped;
};

// Fills a fresh store from the export and puts it, merged with the open system, in its place.
QCoro::Task<AppliedSpExport> applySpExport(state::Container& container, std::string text,
                                           ImportProgressCallback progress) {
    Json document;
    try {
        document = decodeImportJson(text);
    } catch (const ImportTypeError&) {
        throw FormatError("SimplyPlural export must be a JSON object");
    }
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    const systems::SyncScope scope = sync.scopeFor();
    const StoreRef active = container.read(systems::activeStoreProvider);

    auto fresh = std::make_shared<graph::InMemoryGraphStore>();
    SpShapedImporter importer(fresh, *container.read(systems::deviceIdentityProvider),
                              *container.read(systems::clockProvider));
    SpImportOptions options;
    options.importGroups = container.read(importTagsSimplyPluralProvider);
    options.skipDefaultTags = !container.read(autoDefaultMemberTagsProvider);
    options.onProgress = std::move(progress);
    auto importing = importer.importSpShapedDocument(std::move(document), std::move(options));
    ImportOutcome outcome = co_await std::move(importing);
    if (active) {
        auto merging = mergeSpImportedStore(container, active, fresh);
        (void)co_await std::move(merging);
    }
    graph::backfillIdentityIds(*fresh);

    // The before-image is the system as it was: undoing the step takes the whole import back.
    history::RecordStep record = history::undoCapture(scope, kSpExportUndoLabel);
    auto setting = container.notifier(systems::legacyActiveStoreProvider).setStore(fresh);
    co_await std::move(setting);
    auto recording = record();
    co_await std::move(recording);
    auto saving = scope.saveStore(fresh, scope.address(), true);
    co_await std::move(saving);
    AppliedSpExport out{fresh, std::move(outcome.skipped)};
    co_return out;
}

}  // namespace

QCoro::Task<ImportSkips> importSimplyPluralExport(
    state::Container& container, std::string text,
    std::function<QCoro::Task<void>(systems::StoreRef)> avatarBackfill) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(SyncJobKind::SyncStarted, SyncJobSource::Other);
    // `sync` lives as long as the container, which the caller keeps for the task.
    ImportProgressCallback progress = [&sync](int done, int total) -> QCoro::Task<void> {
        SyncJobState next;
        next.kind = SyncJobKind::SyncImportProgress;
        next.source = SyncJobSource::Other;
        next.message = kImportingMembersText;
        next.done = done;
        next.total = total;
        sync.publishJobState(std::move(next));
        co_return;
    };
    std::exception_ptr failure;
    AppliedSpExport applied;
    try {
        auto applying = applySpExport(container, std::move(text), std::move(progress));
        applied = co_await std::move(applying);
        const Clock& clock = *container.read(systems::clockProvider);
        auto storing = container.read(preferenceStoreProvider)
                           ->setString(std::string(kSpLastSyncKey), localNowText(clock));
        (void)co_await std::move(storing);
        container.invalidate(lastSyncTimeProvider);
        sync.bumpGraphVersion();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError("SyncNotifier", "SimplyPlural export import failed: " + errorMessage(failure));
        sync.publishJobState(
            pluralkit::pkSyncFailedState(SyncJobSource::Other, pluralkit::syncFailureOf(failure)));
        co_return ImportSkips{};
    }
    sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::Other);
    if (avatarBackfill) {
        // Runs on; its failure changes nothing the user sees.
        startDetached(avatarBackfill(applied.store), "SyncNotifier",
                      "Simply Plural avatar backfill");
    }
    co_return std::move(applied.skipped);
}

QCoro::Task<ImportSkips> importForeignExportFile(state::Container& container, std::string bytes,
                                                 std::string sourceKey) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    std::vector<exporting::PortableDocumentReader> readers;
    DroppedReferences dropped;
    std::exception_ptr failure;
    try {
        readers = readImportDocuments(bytes, &dropped);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto refuse = [&sync](FileImportFailure why) {
        sync.publishJobState(fileImportFailedState(std::move(why)));
    };
    if (failure) {
        refuse(fileImportFailureOf(failure));
        co_return ImportSkips{};
    }
    if (readers.empty()) {
        refuse(FileImportFailure{FileImportFailureKind::NoReadableSystem, {}, {}});
        co_return ImportSkips{};
    }
    if (readers.size() > 1) {
        refuse(FileImportFailure{FileImportFailureKind::SeveralSystems, {}, {}});
        co_return ImportSkips{};
    }
    auto encoding = readers.front().encode();
    std::string text = co_await std::move(encoding);
    auto importing = importPluralSpaceExport(container, std::move(text));
    ImportSkips skipped = co_await std::move(importing);
    if (container.read(systems::syncNotifierProvider).kind != SyncJobKind::SyncCompleted) {
        co_return ImportSkips{};
    }
    // The links the conversion could not resolve never reached the importer: listed with the rest.
    for (DroppedReference& d : dropped) skipped.push_back(std::move(d.skip));
    try {
        const Clock& clock = *container.read(systems::clockProvider);
        auto storing = container.read(preferenceStoreProvider)
                           ->setString(portableLastImportKey(sourceKey), localNowText(clock));
        (void)co_await std::move(storing);
        container.invalidate(portableLastImportTimeProvider(sourceKey));
    } catch (...) {
        log("SyncNotifier",
            "portable import time not kept: " + errorMessage(std::current_exception()));
    }
    co_return skipped;
}

QCoro::Task<void> forgetPortableImport(state::Container& container, std::string sourceKey) {
    auto removing =
        container.read(preferenceStoreProvider)->remove(portableLastImportKey(sourceKey));
    (void)co_await std::move(removing);
    container.invalidate(portableLastImportTimeProvider(sourceKey));
}

namespace {

QCoro::Task<void> disconnect(state::Container& container, std::string tokenKey, std::string timeKey,
                             const state::AsyncProvider<std::optional<std::string>>& token,
                             const state::AsyncProvider<std::optional<int64_t>>& time) {
    if (const auto secrets = container.read(online::integrationSecretsProvider)) {
        auto forgetting = secrets->tokens.remove(std::move(tokenKey));
        co_await std::move(forgetting);
    }
    container.invalidate(token);
    auto removing = container.read(preferenceStoreProvider)->remove(std::move(timeKey));
    (void)co_await std::move(removing);
    container.invalidate(time);
}

}  // namespace

QCoro::Task<void> disconnectFlorality(state::Container& container) {
    auto running = disconnect(container, "flor_api_token", std::string(kFlorLastSyncKey),
                              florApiTokenProvider, florLastSyncTimeProvider);
    co_await std::move(running);
}

QCoro::Task<void> disconnectSimplyPlural(state::Container& container) {
    auto running = disconnect(container, "sp_api_token", std::string(kSpLastSyncKey),
                              spApiTokenProvider, lastSyncTimeProvider);
    co_await std::move(running);
}

}  // namespace tambrel::importing
