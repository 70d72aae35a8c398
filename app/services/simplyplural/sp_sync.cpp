#include "services/simplyplural/sp_sync.h"

#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "images/image_store_providers.h"
#include "import/import_sources.h"
#include "import/import_time.h"
#include "import/service_member_merge.h"
#include "import/sp_shaped_importer.h"
#include "online/integration_secrets.h"
#include "pluralkit/pull/pk_carry_over.h"
#include "services/pulled_store_apply.h"
#include "services/service_sync_support.h"
#include "services/simplyplural/sp_api_client.h"
#include "services/simplyplural/sp_avatar_fetcher.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::services {

namespace {

using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;

QCoro::Task<void> storeToken(state::Container& container, std::string token) {
    const auto secrets = container.read(online::integrationSecretsProvider);
    if (!secrets) throw StateError(QStringLiteral("secure storage is not available"));
    auto writing = secrets->tokens.write("sp_api_token", std::move(token));
    co_await std::move(writing);
    container.invalidate(importing::spApiTokenProvider);
    secrets->ledger.notifySecretsChanged();
    container.notifier(systems::portableAppStateChangedProvider).bump();
}

std::string userIdOf(const Json& me) {
    for (const char* key : {"uid", "_id"}) {
        const auto it = me.find(key);
        if (it != me.end() && it->is_string()) return it->get<std::string>();
    }
    return "system";
}

// The Simply Plural member rule, then a removal record (an edge atom "not present" from spApi,
// at the current time in whole seconds) for every membership, tag, primary tag or parent link
// of the system that the merged result no longer holds, so that the removal reaches the other
// devices too.
QCoro::Task<importing::StoreMergeReport> mergeAndRecordRemovals(state::Container& container,
                                                                StoreRef live, StoreRef pulled) {
    std::vector<graph::GraphEdge> before = pluralkit::structuralEdges(live->liveEdges());
    auto merging = importing::mergeSpImportedStore(container, live, pulled);
    importing::StoreMergeReport report = co_await std::move(merging);
    // The old edges in the result's ids.
    for (graph::GraphEdge& edge : before) {
        if (const auto it = report.idMap.find(edge.from); it != report.idMap.end()) edge.from = it->second;
        if (const auto it = report.idMap.find(edge.to); it != report.idMap.end()) edge.to = it->second;
    }
    const pluralkit::PkApplyServices services = pluralkit::PkApplyServices::of(container);
    const int64_t seconds = services.clock->nowMs() / 1000;
    auto recording = pluralkit::recordRemovedStructuralEdges(
        pulled, std::move(before), services, graph::AtomProvenance::SpApi, seconds);
    (void)co_await std::move(recording);
    co_return report;
}

QCoro::Task<importing::ImportSkips> pull(state::Container& container, std::string token) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    // The pull lands in the system that was open when it started, also if another is opened
    // meanwhile.
    systems::SyncScope scope = sync.scopeFor();
    const auto address = scope.address();
    if (address) scope = scope.boundTo(address);
    PullGuard guard(container.read(pullRegistryProvider), address ? address->key() : "");
    // The token is kept at the end; without a place for it nothing is pulled.
    if (!container.read(online::integrationSecretsProvider)) {
        throw StateError(QStringLiteral("secure storage is not available"));
    }

    Json document = Json::object();
    {
        ClosingApiClient<SpApiClient> client(makeSpApiClient(container, token));
        auto me = client.client->getMe();
        Json user = co_await std::move(me);
        const std::string userId = userIdOf(user);
        document["users"] = Json::array({std::move(user)});

        SyncJobState progress;
        progress.kind = SyncJobKind::SyncImportProgress;
        progress.source = SyncJobSource::Other;
        progress.done = 0;
        progress.total = 0;
        sync.publishJobState(std::move(progress));

        const auto asArray = [](std::vector<Json> list) {
            Json out = Json::array();
            for (Json& item : list) out.push_back(std::move(item));
            return out;
        };
        auto members = client.client->getMembers(userId);
        document["members"] = asArray(co_await std::move(members));
        sync.publishJobState(SyncJobKind::SyncApplying, SyncJobSource::Other);
        auto fronts = client.client->getFrontHistory();
        document["frontHistory"] = asArray(co_await std::move(fronts));
        auto fields = client.client->getCustomFields(userId);
        document["customFields"] = asArray(co_await std::move(fields));
        auto groups = client.client->getGroups(userId);
        document["groups"] = asArray(co_await std::move(groups));
        auto customFronts = client.client->getCustomFronts(userId);
        document["customFronts"] = asArray(co_await std::move(customFronts));
    }

    auto settling = waitForPullSettings(container, PullSettings::SimplyPlural);
    co_await std::move(settling);
    const bool existing = static_cast<bool>(scope.activeStore());
    auto fresh = std::make_shared<graph::InMemoryGraphStore>();
    importing::SpShapedImporter importer(fresh, *container.read(systems::deviceIdentityProvider),
                                         *container.read(systems::clockProvider));
    importing::SpImportOptions options;
    options.importGroups = container.read(importTagsSimplyPluralProvider);
    options.skipDefaultTags = existing || !container.read(autoDefaultMemberTagsProvider);
    options.source = graph::AtomProvenance::SpApi;
    options.intoExistingSystem = existing;
    options.avatarBaseUrl = container.read(spAvatarBaseUrlProvider);
    auto importing = importer.importSpShapedDocument(std::move(document), std::move(options));
    importing::ImportOutcome outcome = co_await std::move(importing);

    auto applying = applyPulledStore(
        container, scope, fresh,
        [](state::Container& c, StoreRef live, StoreRef pulled) {
            return mergeAndRecordRemovals(c, std::move(live), std::move(pulled));
        },
        kSpPullUndoLabel);
    const AppliedPull applied = co_await std::move(applying);
    container.notifier(systems::webImportedAvatarsProvider).clearMapState();
    // Kept only once the pull is in place: a token whose answers could not be used is never
    // stored.
    auto storing = storeToken(container, token);
    co_await std::move(storing);

    const Clock& clock = *container.read(systems::clockProvider);
    auto storingTime =
        container.read(preferenceStoreProvider)
            ->setString(std::string(importing::kSpLastSyncKey), importing::localNowText(clock));
    (void)co_await std::move(storingTime);
    container.invalidate(importing::lastSyncTimeProvider);

    std::shared_ptr<images::ImageAssetStore> pictures =
        applied.address ? container.read(images::imageStoreRegistryProvider)
                              ->forKey(applied.address->namespace_hex())
                        : container.read(images::activeImageStoreProvider);
    startDetached(runSpAvatarBackfill(container, applied.store, std::move(pictures)),
                  "SyncNotifier", "Simply Plural avatar backfill");
    co_return std::move(outcome.skipped);
}

}  // namespace

QCoro::Task<importing::ImportSkips> runSpSync(state::Container& container, std::string token) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(SyncJobKind::SyncStarted, SyncJobSource::Other);
    std::exception_ptr failure;
    importing::ImportSkips skipped;
    try {
        auto pulling = pull(container, std::move(token));
        skipped = co_await std::move(pulling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError("SyncNotifier", "SP sync failed: " + errorMessage(failure));
        SyncJobState failed;
        failed.kind = SyncJobKind::SyncFailed;
        failed.source = SyncJobSource::Other;
        failed.message = serviceSyncErrorMessage(failure);
        sync.publishJobState(std::move(failed));
        co_return importing::ImportSkips{};
    }
    sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::Other);
    co_return skipped;
}

QCoro::Task<void> runSpAvatarBackfill(state::Container& container,
                                      std::shared_ptr<graph::InMemoryGraphStore> store,
                                      std::shared_ptr<images::ImageAssetStore> imageStore) {
    try {
        if (!imageStore) imageStore = container.read(images::activeImageStoreProvider);
        ClosingApiClient<SpAvatarFetcher> fetcher(
            std::make_unique<SpAvatarFetcher>(std::move(imageStore), makeHttpClient(container)));
        auto running = fetcher.client->backfill(std::move(store));
        (void)co_await std::move(running);
    } catch (...) {
        logError("ImportNotifier",
                 "SP avatar backfill failed: " + errorMessage(std::current_exception()));
    }
}

}  // namespace tambrel::services
