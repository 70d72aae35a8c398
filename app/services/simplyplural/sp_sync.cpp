/*
 * Pulls a whole Simply Plural system and puts it into the open one. The lists are fetched into a
 * document shaped like an export file, imported into a fresh store and handed to applyPulledStore,
 * which receives a merge step for a system that already exists. Only after that are the token and
 * the sync time saved and the avatar downloads started in the background. runSpSync wraps the
 * pull, publishing its start and its end and turning an exception into a failed job state.
 */
#include "services/simplyplural/sp_sync.h"

#include <exception>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "fronts/tag_providers.h"
#include "graph/graph_errors.h"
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

// The write is awaited before the provider is invalidated and the listeners are told, so that
// whoever reads the token again in response finds the new one.
QCoro::Task<void> storeToken(state::Container& container, std::string token) {
    const auto secrets = container.read(online::integrationSecretsProvider);
    if (!secrets) throw StateError(QStringLiteral("secure storage is not available"));
    auto writing = secrets->tokens.write("sp_api_token", std::move(token));
    co_await std::move(writing);
    container.invalidate(importing::spApiTokenProvider);
    secrets->ledger.notifySecretsChanged();
    systems::bumpIntegrationTokenVersion(container);
}

// Takes the first text value of "uid" and "_id", so {"uid":"u1","_id":"x"} gives "u1". Without
// either, the word "system" is used in the list paths.
std::string userIdOf(const Json& me) {
    for (const char* key : {"uid", "_id"}) {
        const auto it = me.find(key);
        if (it != me.end() && it->is_string()) return it->get<std::string>();
    }
    return "system";
}

// The members each Simply Plural group lists now, by group id.
using ReportedGroups = std::map<std::string, std::set<std::string>>;

// Expects flattened records, whose id is under "_id". Groups without a text id and members that
// are not text are passed over.
ReportedGroups reportedGroups(const Json& groups) {
    ReportedGroups out;
    if (!groups.is_array()) return out;
    for (const Json& group : groups) {
        const auto id = group.find("_id");
        if (id == group.end() || !id->is_string()) continue;
        // Creates the entry even if no usable member list follows; such a group then counts as
        // listing nobody.
        std::set<std::string>& members = out[id->get<std::string>()];
        const auto listed = group.find("members");
        if (listed == group.end() || !listed->is_array()) continue;
        for (const Json& member : *listed) {
            if (member.is_string()) members.insert(member.get<std::string>());
        }
    }
    return out;
}

// The Simply Plural member rule over the live system, then its tags and tag links put back and
// the removals recorded. A pull into an existing system brings no groups or default tags of its
// own, so every tag, tag assignment, primary tag and tag parent of the system stays, except a
// member's place in a Simply Plural group that the group no longer lists. Each membership, tag,
// primary tag or parent link the result then lacks gets a removal record (an edge atom "not
// present" from spApi, at the current time in whole seconds), so that the removal reaches the
// other devices too.
QCoro::Task<importing::StoreMergeReport> mergeAndRecordRemovals(state::Container& container,
                                                                StoreRef live, StoreRef pulled,
                                                                ReportedGroups reported) {
    // Both copies are taken before the merge runs, so that they show the system as it was and can
    // be compared with the result, which ends up in pulled.
    std::vector<graph::GraphEdge> before = pluralkit::structuralEdges(live->liveEdges());
    std::vector<graph::GraphNode> tags = live->nodesOfType(graph::NodeType::Tag);
    auto merging = importing::mergeSpImportedStore(container, live, pulled);
    importing::StoreMergeReport report = co_await std::move(merging);
    // The system's tags (its groups among them) that the result left out come back as they were;
    // one the result holds, or deleted on purpose, stays as the result has it.
    for (const graph::GraphNode& tag : tags) {
        if (!pulled->findNode(tag.id)) pulled->upsertNode(tag);
    }
    using Key = std::tuple<graph::EdgeType, std::string, std::string>;
    // Filled after the tags are back. An edge is known by its type and both ends, so the same two
    // nodes may be linked once for each type.
    std::set<Key> present;
    for (const graph::GraphEdge& e : pulled->liveEdges()) present.emplace(e.type, e.from, e.to);
    const std::string_view groupPrefix = fronts::kGroupTagPrefix;
    // The ids are rewritten in place on purpose: the same vector goes to the removal records
    // below, which must name nodes as the result does.
    for (graph::GraphEdge& edge : before) {
        // The old edges in the result's ids.
        if (const auto it = report.idMap.find(edge.from); it != report.idMap.end())
            edge.from = it->second;
        if (const auto it = report.idMap.find(edge.to); it != report.idMap.end())
            edge.to = it->second;
        // Memberships of the system follow the merge alone and are not put back, but they stay in
        // before, so one that is gone can still be recorded as removed.
        if (edge.type == graph::EdgeType::HasMember) continue;
        if (present.count(Key(edge.type, edge.from, edge.to))) continue;
        // A link is put back only if both ends are in the result; otherwise it would point at a
        // node that is not there.
        if (!pulled->nodeById(edge.from) || !pulled->nodeById(edge.to)) continue;
        // True when the target is a group's tag. If group g1 now lists only m2, the old link from
        // m1 to g1's tag is left out and the one from m2 is restored; an unknown group restores
        // none. ChildOf links between tags are exempt, because they are not places of members.
        if (edge.to.rfind(groupPrefix, 0) == 0 && edge.type != graph::EdgeType::ChildOf) {
            const auto group = reported.find(edge.to.substr(groupPrefix.size()));
            if (group == reported.end() || !group->second.count(edge.from)) continue;
        }
        pulled->upsertEdge(edge);
        // Two old edges can become the same one after the ids are mapped; noting it here makes the
        // second one skip.
        present.emplace(edge.type, edge.from, edge.to);
    }
    const pluralkit::PkApplyServices services = pluralkit::PkApplyServices::of(container);
    // Whole-number division drops the milliseconds: 1999 becomes 1.
    const int64_t seconds = services.clock->nowMs() / 1000;
    // Must follow the loop above: run earlier, it would record links as removed that were about to
    // be put back. It also consumes before, which is not used again.
    auto recording = pluralkit::recordRemovedStructuralEdges(pulled, std::move(before), services,
                                                             graph::AtomProvenance::SpApi, seconds);
    (void)co_await std::move(recording);
    co_return report;
}

// Nothing of the open system is changed until applyPulledStore, so a failed request or import
// leaves it as it was. Errors are thrown to runSpSync, which reports them.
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

    // Uses the list names of an export file as keys, so the importer can read it like one.
    Json document = Json::object();
    {
        // The token is copied, as it is needed again for storing. The block ends the client as
        // soon as the last list is in, also when a request throws.
        ClosingApiClient<SpApiClient> client(makeSpApiClient(container, token));
        auto me = client.client->getMe();
        Json user = co_await std::move(me);
        // Read before user is moved into the document on the next line.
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
        // The lists are fetched one after another, each awaited before the next is asked for; the
        // first that fails ends the pull.
        auto members = client.client->getMembers(userId);
        document["members"] = asArray(co_await std::move(members));
        // The job state changes once the members are in; the four remaining lists are fetched
        // under it.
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

    // Must be read before the document is moved into the importer below; the merge needs it later.
    ReportedGroups groups = reportedGroups(document["groups"]);
    // Awaited before the options are read from their providers further down.
    auto settling = waitForPullSettings(container, PullSettings::SimplyPlural);
    co_await std::move(settling);
    const bool existing = static_cast<bool>(scope.activeStore());
    // The importer writes to a store of its own, so half an import never shows in the open system.
    auto fresh = std::make_shared<graph::InMemoryGraphStore>();
    importing::SpShapedImporter importer(fresh, *container.read(systems::deviceIdentityProvider),
                                         *container.read(systems::clockProvider));
    importing::SpImportOptions options;
    options.importGroups = container.read(importTagsSimplyPluralProvider);
    // An existing system skips the default tags whatever the setting says; a new one skips them
    // only if the setting is off.
    options.skipDefaultTags = existing || !container.read(autoDefaultMemberTagsProvider);
    options.source = graph::AtomProvenance::SpApi;
    options.intoExistingSystem = existing;
    options.avatarBaseUrl = container.read(spAvatarBaseUrlProvider);
    auto importing = importer.importSpShapedDocument(std::move(document), std::move(options));
    importing::ImportOutcome outcome = co_await std::move(importing);

    // The merge is passed as a callback because it needs the live store, which applyPulledStore
    // hands over when it applies. The groups travel inside the callback, and each call copies
    // them.
    auto applying = applyPulledStore(
        container, scope, fresh,
        [groups = std::move(groups)](state::Container& c, StoreRef live, StoreRef pulled) {
            return mergeAndRecordRemovals(c, std::move(live), std::move(pulled), groups);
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
    // Only after the new time has been written, so that a fresh read finds it.
    container.invalidate(importing::lastSyncTimeProvider);

    // The pictures belong to the system the pull landed in, which need not be the one open now;
    // the active store is used only when there is no address.
    std::shared_ptr<images::ImageAssetStore> pictures =
        applied.address ? container.read(images::imageStoreRegistryProvider)
                              ->forKey(applied.address->namespace_hex())
                        : container.read(images::activeImageStoreProvider);
    // Not awaited, so the pull can finish while pictures are still loading. The backfill shares
    // ownership of both stores but only refers to the container, which has to outlive it.
    startDetached(runSpAvatarBackfill(container, applied.store, std::move(pictures)),
                  "SyncNotifier", "Simply Plural avatar backfill");
    co_return std::move(outcome.skipped);
}

}  // namespace

namespace {

// Simply Plural's records that do not map are its answer of the wrong shape.
ServicePullFailure spPullFailure(const std::exception_ptr& failure) {
    // Rethrown to learn its type: a GraphTypeError is wrapped as an unreadable answer, with its
    // text kept. Other types fall through the empty handler and are passed on as they came.
    try {
        std::rethrow_exception(failure);
    } catch (const graph::GraphTypeError& e) {
        return servicePullFailureOf(
            PulledService::SimplyPlural,
            std::make_exception_ptr(SpApiException(ServiceFailure::UnreadableAnswer, e.what())));
    } catch (...) {
    }
    return servicePullFailureOf(PulledService::SimplyPlural, failure);
}

}  // namespace

// Does not throw when the pull fails: the failed job state and the log tell of it, and the result
// is then empty. An empty result alone is therefore no sign of success.
QCoro::Task<importing::ImportSkips> runSpSync(state::Container& container, std::string token) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(SyncJobKind::SyncStarted, SyncJobSource::Other);
    // Kept beyond the catch block, so that logging and sorting the failure happen after the
    // handler has ended.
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
        sync.publishJobState(servicePullFailedState(spPullFailure(failure)));
        co_return importing::ImportSkips{};
    }
    sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::Other);
    co_return skipped;
}

// Can be run detached, since failures inside it are logged here and not passed on. A null image
// store means the one active when the backfill starts.
QCoro::Task<void> runSpAvatarBackfill(state::Container& container,
                                      std::shared_ptr<graph::InMemoryGraphStore> store,
                                      std::shared_ptr<images::ImageAssetStore> imageStore,
                                      std::function<void(int, int)> onProgress) {
    try {
        if (!imageStore) imageStore = container.read(images::activeImageStoreProvider);
        // Closes the fetcher when the block is left, whether the backfill returns or throws.
        ClosingApiClient<SpAvatarFetcher> fetcher(std::make_unique<SpAvatarFetcher>(
            std::move(imageStore), makeHttpClient(container), std::move(onProgress)));
        auto running = fetcher.client->backfill(std::move(store));
        (void)co_await std::move(running);
    } catch (...) {
        logError("ImportNotifier",
                 "SP avatar backfill failed: " + errorMessage(std::current_exception()));
    }
}

}  // namespace tambrel::services
