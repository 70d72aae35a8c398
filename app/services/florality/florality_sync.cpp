/*
 * Two ways of bringing Florality data into a system end in the same steps: raw records are mapped
 * by FloralityImporter into a fresh in-memory store, which applyPulledStore then merges by
 * floralityMerge. The API route collects everything in one FloralityImportInput before mapping and
 * goes on to fetch avatars and store the key; the export route starts from decoded text and stops
 * after the merge. Inner helpers report trouble by throwing, and the two public entry points turn
 * it into a published job state. The records left out travel beside the data as ImportSkips,
 * gathered from the importer, the history listing and the avatar fetcher. A PullGuard held for the
 * whole run keeps both routes off the same system at once.
 */
#include "services/florality/florality_sync.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "graph/graph_errors.h"
#include "images/image_asset_store.h"
#include "images/image_download.h"
#include "images/image_store_providers.h"
#include "import/import_document.h"
#include "import/import_sources.h"
#include "import/import_time.h"
#include "import/service_member_merge.h"
#include "online/integration_secrets.h"
#include "persistence/yield_budget.h"
#include "services/fetched_avatars.h"
#include "services/florality/florality_api_client.h"
#include "services/florality/florality_importer.h"
#include "services/pulled_store_apply.h"
#include "services/service_sync_support.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::services {

namespace {

using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;

constexpr const char* kFetcherTag = "FlorAvatarFetcher";

// Leaving both done and total as nullopt reports a step with no count, as the member listing does,
// because the number of members is not known until it has answered.
void publishProgress(systems::SyncNotifier& sync, std::optional<int64_t> done,
                     std::optional<int64_t> total, std::string text) {
    SyncJobState next;
    next.kind = SyncJobKind::SyncImportProgress;
    next.source = SyncJobSource::Other;
    next.message = std::move(text);
    next.done = done;
    next.total = total;
    sync.publishJobState(std::move(next));
}

void publishFailure(systems::SyncNotifier& sync, ServicePullFailure failure) {
    sync.publishJobState(servicePullFailedState(std::move(failure)));
}

// Florality's records that do not map are Florality's answer of the wrong shape.
ServicePullFailure pullFailure(const std::exception_ptr& failure) {
    // Rethrowing is how the type held in an exception_ptr is examined. A mapping error is wrapped
    // as an UnreadableAnswer, keeping its text; any other type drops through the empty handler and
    // is classified unchanged below.
    try {
        std::rethrow_exception(failure);
    } catch (const graph::GraphTypeError& e) {
        return servicePullFailureOf(PulledService::Florality,
                                    std::make_exception_ptr(FloralityApiException(
                                        ServiceFailure::UnreadableAnswer, e.what())));
    } catch (...) {
    }
    return servicePullFailureOf(PulledService::Florality, failure);
}

// A file that is no Florality export, or one whose records do not map, is the file's fault,
// never a server's.
ServicePullFailure exportFailure(const std::exception_ptr& failure) {
    // The two empty handlers are the cases that count as a bad file: they fall through to the
    // NotAnExport result. Anything else, such as a failure while applying the store, leaves by the
    // last handler and is classified as in a pull.
    try {
        std::rethrow_exception(failure);
    } catch (const graph::GraphTypeError&) {
    } catch (const FormatError&) {
    } catch (...) {
        return servicePullFailureOf(PulledService::Florality, failure);
    }
    ServicePullFailure out;
    out.service = PulledService::Florality;
    out.kind = ServicePullFailureKind::NotAnExport;
    return out;
}

// Handed to applyPulledStore by both routes, so a pull and an export file merge under the same
// rule. The argument order matters: the live store comes first, the pulled one second.
QCoro::Task<importing::StoreMergeReport> floralityMerge(state::Container& c, StoreRef live,
                                                        StoreRef pulled) {
    auto merging = importing::mergeImportedStore(c, std::move(live), std::move(pulled));
    co_return co_await std::move(merging);
}

// The provider is invalidated only after the write has been awaited; done earlier, a reader could
// load the old time again and keep it.
QCoro::Task<void> storeLastSync(state::Container& container) {
    const Clock& clock = *container.read(systems::clockProvider);
    auto storing =
        container.read(preferenceStoreProvider)
            ->setString(std::string(importing::kFlorLastSyncKey), importing::localNowText(clock));
    (void)co_await std::move(storing);
    container.invalidate(importing::florLastSyncTimeProvider);
}

// Fields are a plain list, while statuses and entries may be absent: nullopt means the route gave
// no list, which is not an error, and an empty vector means it gave one without records.
struct MemberDetails {
    std::vector<Json> fields;
    std::optional<std::vector<Json>> statuses;
    std::optional<std::vector<Json>> entries;
};

QCoro::Task<MemberDetails> memberDetails(FloralityApiClient& client, std::string id) {
    // The three requests run at once; the pacer spaces and limits them.
    auto fields = client.getMemberCustomFields(id);
    auto statuses = client.getMemberStatuses(id);
    auto entries = client.getMemberEntries(id);
    MemberDetails out;
    // Each task is awaited in its own try block, so all three have ended before this function
    // leaves. Throwing at the first failure would let the caller unwind and close the client while
    // the other requests still use it. The earliest failure in await order is the one kept: if
    // statuses and entries both fail, the statuses error is rethrown.
    std::exception_ptr failure;
    try {
        out.fields = co_await std::move(fields);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        out.statuses = co_await std::move(statuses);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    try {
        out.entries = co_await std::move(entries);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
    co_return out;
}

QCoro::Task<importing::ImportSkips> pull(state::Container& container, std::string key) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    // The pull lands in the system that was open when it started.
    systems::SyncScope scope = sync.scopeFor();
    const auto address = scope.address();
    if (address) scope = scope.boundTo(address);
    // The guard sits in the coroutine frame, so it is held across every await below, up to and
    // including the avatars and the stored key, and is released on a throw as well.
    PullGuard guard(container.read(pullRegistryProvider), address ? address->key() : "");
    // The token is kept at the end; without a place for it nothing is pulled.
    if (!container.read(online::integrationSecretsProvider)) {
        throw StateError(QStringLiteral("secure storage is not available"));
    }

    // Collects the raw answers of every route and is moved into the importer once, after the last
    // request. Anything needed from it later has to be taken out before that move.
    FloralityImportInput input;
    // The front history pages the listing could not reach, listed with what the import left out.
    std::optional<importing::ImportSkip> historyCut;
    {
        // The client lives only in this block, so it is closed before mapping begins, and also
        // when a request throws. The reference below must not leave the block.
        ClosingApiClient<FloralityApiClient> closing(makeFloralityApiClient(container, key));
        FloralityApiClient& client = *closing.client;
        auto systems = client.getSystems();
        input.systems = co_await std::move(systems);
        publishProgress(sync, std::nullopt, std::nullopt, "Fetching members…");
        auto members = client.getMembers();
        input.members = co_await std::move(members);

        // Only members that are objects with a non-empty string _id can be asked for details. The
        // others stay in input.members for the importer to judge, but they count neither as
        // requests nor in the progress total: three members of which one lacks an id give a total
        // of 2.
        std::vector<std::string> ids;
        for (const Json& member : input.members) {
            const auto id = member.is_object() ? member.find("_id") : member.end();
            if (member.is_object() && id != member.end() && id->is_string() &&
                !id->get<std::string>().empty()) {
                ids.push_back(id->get<std::string>());
            }
        }
        int handled = 0;
        for (const std::string& id : ids) {
            auto reading = memberDetails(client, id);
            MemberDetails details = co_await std::move(reading);
            input.customFieldsByMember[id] = std::move(details.fields);
            // Refused and empty lists are treated alike: neither gets a map entry, so the importer
            // sees an id there only when there is at least one record.
            if (details.statuses && !details.statuses->empty()) {
                input.statusesByMember[id] = std::move(*details.statuses);
            }
            if (details.entries && !details.entries->empty()) {
                input.entriesByMember[id] = std::move(*details.entries);
            }
            // The count is raised before it is sent, so the first report reads 1 of the total and
            // the last one equals it. Members are read one after another, which keeps the numbers
            // rising.
            publishProgress(sync, ++handled, static_cast<int64_t>(ids.size()),
                            "Loading member details…");
        }

        sync.publishJobState(SyncJobKind::SyncApplying, SyncJobSource::Other);
        auto front = client.getFrontHistory();
        input.frontHistory = co_await std::move(front);
        // Asked while the client still exists and right after the listing it describes. The item
        // count is written into the text now because the list is moved away later: one item read
        // before the cut gives "the pages after item 1".
        if (client.frontHistoryCut()) {
            historyCut = importing::ImportSkip{
                "frontHistory",
                0,
                "",
                importing::SkipReason::UnreadableRecord,
                "",
                "the pages after item " + std::to_string(input.frontHistory.size())};
        }
        auto groups = client.getGroups();
        input.groups = co_await std::move(groups);
        auto tree = client.getGroupTree();
        input.groupTree = co_await std::move(tree);
        auto definitions = client.getStatusDefinitions();
        input.statusDefinitions = co_await std::move(definitions);
        auto entries = client.getEntries();
        // An absent answer becomes an empty list, so a key without access to the entries does not
        // stop the pull.
        input.entries = (co_await std::move(entries)).value_or(std::vector<Json>{});
        auto terminology = client.getTerminology();
        input.terminology = co_await std::move(terminology);
        auto appearance = client.getAppearance();
        input.appearance = co_await std::move(appearance);
        auto buckets = client.getPrivacyBuckets();
        input.privacyBuckets = co_await std::move(buckets);
    }

    // The tag settings are read only after this wait, and after the long fetch, so the values used
    // are those in force when mapping begins.
    auto settling = waitForPullSettings(container, PullSettings::Florality);
    co_await std::move(settling);
    input.importTags = container.read(importTagsFloralityProvider);
    input.skipDefaultTags = !container.read(autoDefaultMemberTagsProvider);
    // Taken once and used twice: the importer gets it, and the avatar fetcher compares links with
    // it before adding the key.
    const std::string origin = floralityOrigin(container.read(floralityApiBaseUrlProvider));
    // Mapping fills a store of its own, so a record that throws halfway leaves the live system
    // without a partial import.
    auto fresh = std::make_shared<graph::InMemoryGraphStore>();
    importing::ImportSkips skipped;
    {
        FloralityImporter importer(fresh, *container.read(systems::deviceIdentityProvider),
                                   *container.read(systems::clockProvider), origin);
        auto importing = importer.importAll(std::move(input));
        (void)co_await std::move(importing);
        skipped = importer.skipped();
    }
    // Appended here and not where the cut was found, because taking over the importer's list
    // replaces the contents of skipped.
    if (historyCut) skipped.push_back(std::move(*historyCut));

    auto applying =
        applyPulledStore(container, scope, fresh, floralityMerge, kFloralityPullUndoLabel);
    const AppliedPull applied = co_await std::move(applying);

    // The merged data is already in place, so nothing in this block may end the pull. An exception
    // is logged and the run continues to storing the key; in that case no missed pictures are
    // added to the list.
    try {
        // The pictures follow the store that was applied, by its address, and not whichever system
        // is open by now. The active image store serves only when the applied store has no
        // address.
        std::shared_ptr<images::ImageAssetStore> images =
            applied.address ? container.read(images::imageStoreRegistryProvider)
                                  ->forKey(applied.address->namespace_hex())
                            : container.read(images::activeImageStoreProvider);
        ClosingApiClient<FlorAvatarFetcher> fetcher(std::make_unique<FlorAvatarFetcher>(
            key, origin, std::move(images), makeHttpClient(container)));
        auto fetching = fetcher.client->fetchAll(applied.store);
        (void)co_await std::move(fetching);
        // Pictures that did not arrive are listed with the records, not only logged.
        const importing::ImportSkips& missed = fetcher.client->missed();
        skipped.insert(skipped.end(), missed.begin(), missed.end());
    } catch (...) {
        logError("SyncNotifier",
                 "Floralitys avatar fetch failed: " + errorMessage(std::current_exception()));
    }

    // Kept only after a pull that went through: a wrong key is never stored.
    const auto secrets = container.read(online::integrationSecretsProvider);
    if (!secrets) throw StateError(QStringLiteral("secure storage is not available"));
    auto writing = secrets->tokens.write("flor_api_token", key);
    co_await std::move(writing);
    // Readers are told only after the write has finished, so whoever reloads the token on these
    // signals finds the new one.
    container.invalidate(importing::florApiTokenProvider);
    secrets->ledger.notifySecretsChanged();
    systems::bumpIntegrationTokenVersion(container);
    auto storing = storeLastSync(container);
    co_await std::move(storing);
    co_return skipped;
}

}  // namespace

// ---- Avatars --------------------------------------------------------------------------------

FlorAvatarFetcher::FlorAvatarFetcher(std::string key, std::string origin,
                                     std::shared_ptr<images::ImageAssetStore> imageStore,
                                     std::unique_ptr<HttpClient> http)
    : m_key(std::move(key)),
      m_origin(std::move(origin)),
      m_imageStore(std::move(imageStore)),
      m_http(std::move(http)) {}

// Defined here because the header only forward-declares HttpClient, and unique_ptr needs the
// complete type to delete it.
FlorAvatarFetcher::~FlorAvatarFetcher() = default;

// Must not be called while fetchAll is suspended: that task holds a plain reference to the client.
// A fetchAll started afterwards throws StateError.
void FlorAvatarFetcher::close() { m_http.reset(); }

std::vector<std::pair<std::string, std::string>> FlorAvatarFetcher::requestHeaders(
    const std::string& url) const {
    std::vector<std::pair<std::string, std::string>> headers = images::browserImageHeaders();
    // Only the Florality origin itself sees the key: the same scheme, host and port.
    if (!m_origin.empty() && floralityOrigin(url) == m_origin) {
        headers.emplace_back("Authorization", "Bearer " + m_key);
    }
    return headers;
}

QCoro::Task<int> FlorAvatarFetcher::fetchAll(std::shared_ptr<graph::InMemoryGraphStore> store) {
    if (!m_http) throw StateError(QStringLiteral("the avatar fetcher is closed"));
    std::vector<AvatarCandidate> candidates = avatarCandidates(
        *store, {{graph::NodeType::Member, "member"}, {graph::NodeType::System, "system"}});
    if (candidates.empty()) co_return 0;
    // The store must be loaded before it is searched; otherwise owners with a saved avatar would
    // look as if they had none and be downloaded again.
    auto loading = m_imageStore->load();
    co_await std::move(loading);
    std::vector<AvatarCandidate> queue;
    for (AvatarCandidate& c : candidates) {
        auto finding = m_imageStore->findAsset(c.node.id, images::ImageRole::Avatar);
        if (!co_await std::move(finding)) queue.push_back(std::move(c));
    }
    // Shared between this function and the task of each download, which appends on arrival. The
    // order is that of completion, not of the queue. A download that yields nothing adds nothing,
    // and is found below by its absence.
    auto results = std::make_shared<std::vector<FetchedAvatar>>();
    HttpClient& http = *m_http;
    auto fetching = runAvatarQueue(
        queue,
        [this, &http, results](const AvatarCandidate& c) -> QCoro::Task<void> {
            auto one = fetchAvatar(http, c, requestHeaders(c.url), kFetcherTag);
            if (auto got = co_await std::move(one)) results->push_back(std::move(*got));
        },
        kFetcherTag);
    co_await std::move(fetching);
    m_missed.clear();
    // Walking the queue and looking each owner up in the results restores queue order. With flor_a
    // and flor_c queued and only flor_a fetched, one entry results: section "members", record
    // flor_c, part "picture".
    for (const AvatarCandidate& c : queue) {
        const bool got = std::any_of(results->begin(), results->end(), [&](const FetchedAvatar& f) {
            return f.asset.ownerId == c.node.id;
        });
        if (!got) {
            m_missed.push_back({c.ownerType == "system" ? "systems" : "members", 0, c.node.id,
                                importing::SkipReason::NotImported, "", "picture"});
        }
    }
    // Counted before the results are moved into the image store, which leaves the vector without a
    // dependable size.
    const int stored = static_cast<int>(results->size());
    auto putting = putFetchedAvatars(*m_imageStore, std::move(*results));
    co_await std::move(putting);
    co_return stored;
}

// ---- Runs -----------------------------------------------------------------------------------

QCoro::Task<importing::ImportSkips> runFloralitySync(state::Container& container, std::string key) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(SyncJobKind::SyncStarted, SyncJobSource::Other);
    // The exception is held and handled after the try block, so Completed and Failed exclude each
    // other: exactly one of them follows SyncStarted.
    std::exception_ptr failure;
    importing::ImportSkips skipped;
    try {
        auto pulling = pull(container, std::move(key));
        skipped = co_await std::move(pulling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError("SyncNotifier", "Florality import failed: " + errorMessage(failure));
        publishFailure(sync, pullFailure(failure));
        co_return importing::ImportSkips{};
    }
    sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::Other);
    co_return skipped;
}

QCoro::Task<importing::ImportSkips> importFloralityExport(state::Container& container,
                                                          std::string text) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(SyncJobKind::SyncStarted, SyncJobSource::Other);
    std::exception_ptr failure;
    importing::ImportSkips skipped;
    try {
        Json document;
        // Decoding comes before the guard and the fresh store, so an unusable text fails early.
        // JSON of another shape, such as "[1, 2]", raises ImportTypeError and is turned into the
        // FormatError that exportFailure reports as NotAnExport.
        try {
            document = importing::decodeImportJson(text);
        } catch (const importing::ImportTypeError&) {
            throw FormatError(kFloralityExportNotAnObject);
        }
        systems::SyncScope scope = sync.scopeFor();
        const auto address = scope.address();
        if (address) scope = scope.boundTo(address);
        // Uses the same registry and key as the API pull, so a file import and a pull of one
        // system also exclude each other.
        PullGuard guard(container.read(pullRegistryProvider), address ? address->key() : "");
        auto settling = waitForPullSettings(container, PullSettings::Florality);
        co_await std::move(settling);
        auto fresh = std::make_shared<graph::InMemoryGraphStore>();
        {
            FloralityImporter importer(
                fresh, *container.read(systems::deviceIdentityProvider),
                *container.read(systems::clockProvider),
                floralityOrigin(container.read(floralityApiBaseUrlProvider)));
            // Reports at multiples of 25 and at the end: 60 members give 25, 50 and 60, while 10
            // members give only 10. Each report also yields, so that the interface can show it
            // during a long import. The captured notifier outlives the callback because mapExport
            // is awaited here.
            FloralityProgress progress = [&sync](int done, int total) -> QCoro::Task<void> {
                if (done != total && done % 25 != 0) co_return;
                publishProgress(sync, done, total, "Importing members…");
                persistence::YieldBudget turn;
                co_await turn.yieldNow();
            };
            auto importing = importer.mapExport(
                document, container.read(importTagsFloralityProvider), std::move(progress),
                !container.read(autoDefaultMemberTagsProvider));
            (void)co_await std::move(importing);
            skipped = importer.skipped();
        }
        auto applying =
            applyPulledStore(container, scope, fresh, floralityMerge, kFloralityExportUndoLabel);
        (void)co_await std::move(applying);
        // Reached only when the merge has been applied, so a failed import does not bump the
        // version.
        sync.bumpGraphVersion();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logError("SyncNotifier", "Florality export import failed: " + errorMessage(failure));
        publishFailure(sync, exportFailure(failure));
        co_return importing::ImportSkips{};
    }
    sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::Other);
    co_return skipped;
}

}  // namespace tambrel::services
