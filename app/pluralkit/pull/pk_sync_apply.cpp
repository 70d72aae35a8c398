/*
 * Applies a reviewed PluralKit pull, from the pending review to the installed and saved store.
 * applyPendingPkSync drives it and owns the failure handling: the steps below it throw, and it
 * publishes the failed state, undoes the connection and rolls the system side back. In between,
 * applyPkPull fetches once and then builds, as often as needed, a new store beside the installed
 * one. Each build notes the store and version it read, and a build is installed only while both
 * still hold. Heavy conversions run on workers; registry, notifier and preference access stays on
 * the calling thread.
 */
#include "pluralkit/pull/pk_sync_apply.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <exception>
#include <memory>
#include <utility>

#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "fronts/carry_over.h"
#include "graph/in_memory_graph_store.h"
#include "history/undo_recording.h"
#include "import/sp_shaped_importer.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "pluralkit/pk_system_entry.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_carry_over.h"
#include "pluralkit/pull/pk_import_form.h"
#include "pluralkit/pull/pk_snapshots.h"
#include "pluralkit/sync_error_message.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

using systems::StoreRef;
using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;
using systems::WillowAddress;

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
// How often the apply builds again when the target keeps being edited while it builds.
constexpr int kMaxBuildAttempts = 3;

// An absent count means that no switches are being counted. The paging callback calls this again
// with each running total, so the state is published many times during one apply.
void publishApplying(state::Container& container, std::optional<int64_t> switches) {
    SyncJobState state;
    state.kind = SyncJobKind::SyncApplying;
    state.source = SyncJobSource::PluralKit;
    state.switchCount = switches;
    container.notifier(systems::syncNotifierProvider).publishJobState(std::move(state));
}

void publish(state::Container& container, SyncJobKind kind) {
    container.notifier(systems::syncNotifierProvider)
        .publishJobState(kind, SyncJobSource::PluralKit);
}

// The store built from one reading of the target's current store.
struct BuiltStore {
    StoreRef store;
    // Together with the version this identifies the state a build started from. Null when the
    // target had no store; the version then stays 0 and is not compared.
    StoreRef basedOn;
    uint64_t basedOnVersion = 0;
};

// What the pull fetched and the review chose: read by every build, on a worker.
struct PkPullInputs {
    // Shared as a pointer to const, so a repeated build uses the same fetched data and choices
    // without asking PluralKit again.
    PkSystem system;
    std::vector<PkMember> members;
    PkMemberDecisions decisions;
    PkFetchedData fetched;
};

// The import document of one build, and how its members pair with the local ones.
struct PkImportDocument {
    PkMemberImport members;  // without the entries, which went into the document
    Json document;
};

// Runs on a worker, so it touches nothing but its arguments and its own result. The member entries
// come first because their references are what the current front and the front history use to turn
// PluralKit members into local ones.
PkImportDocument buildPkImportDocument(const PkPullInputs& in, const PkLocalIndex& index,
                                       bool includeProfile, bool currentFrontFlag) {
    PkImportDocument out;
    out.members = pkMemberImportEntries(in.members, in.decisions, in.fetched.archiveNewMembers,
                                        index.members);
    const auto currentFront = pkCurrentFrontMemberIds(in.fetched.currentFronters,
                                                      out.members.references, currentFrontFlag);
    Json& document = out.document;
    document = Json::object();
    document["users"] = Json::array(
        {pkSystemUserEntry(in.system, index.systemNode, in.system.id.compact(), includeProfile)});
    Json memberList = Json::array();
    // The entries are moved into the document and the emptied shells dropped. The references and
    // the matched and linked ids stay in out.members; the last two are needed again after the
    // import, when linked fields are carried over.
    for (auto& entry : out.members.entries) memberList.push_back(std::move(entry));
    out.members.entries.clear();
    document["members"] = std::move(memberList);
    Json history = Json::array();
    for (auto& entry : pkSwitchesToFrontHistory(in.fetched.switches, out.members.references,
                                                currentFront, currentFrontFlag)) {
        history.push_back(std::move(entry));
    }
    document["frontHistory"] = std::move(history);
    return out;
}

// One build attempt. The container, the pending review and the chosen sections are taken by
// reference across several awaits, so the caller must keep them alive until the task ends;
// applyPkPull holds the last two in its own frame.
QCoro::Task<BuiltStore> buildPkStore(state::Container& container,
                                     const PendingPkSyncReview& pending, const SectionKeys& chosen,
                                     std::shared_ptr<const PkPullInputs> inputs,
                                     bool currentFrontFlag) {
    const auto registry = container.read(systems::systemRegistryProvider);
    BuiltStore built;
    // Store and version are read before the first await. An edit made during any later await
    // therefore shows up as another store or another version when applyPkPull compares them.
    built.basedOn = registry->storeFor(pending.target);
    built.basedOnVersion = built.basedOn ? built.basedOn->version() : 0;

    const auto index = std::make_shared<const PkLocalIndex>(PkLocalIndex::of(built.basedOn));
    // A target without a system node gets the profile even when the "system" section was not
    // chosen, because the rebuilt store would otherwise have no profile to take over from either
    // side.
    const bool includeProfile = chosen.contains("system") || !index->systemNode;

    // Pairing thousands of members and turning a long switch history into the document takes
    // longer than a frame: it runs on a worker over copies (the index holds its own nodes).
    auto make = [inputs, index, includeProfile, currentFrontFlag] {
        return buildPkImportDocument(*inputs, *index, includeProfile, currentFrontFlag);
    };
    auto making = onWorker<PkImportDocument>(std::move(make));
    PkImportDocument made = co_await std::move(making);
    PkMemberImport& members = made.members;
    Json document = std::move(made.document);

    // The local data that outlives the rebuild, captured before the new store is filled.
    const int64_t nowMs = container.read(systems::clockProvider)->nowMs();
    auto capturing = fronts::captureLocalDataCarryOver(
        built.basedOn, defaultCarryOverSteps(currentFrontFlag, nowMs));
    fronts::LocalDataCarryOverPlan carryOver = co_await std::move(capturing);
    // Copied out of the old store now and handed to finishPkApply at the end; without an old store
    // the list is empty.
    std::vector<graph::GraphEdge> oldEdges =
        built.basedOn ? structuralEdges(*built.basedOn) : std::vector<graph::GraphEdge>{};

    auto fresh = std::make_shared<graph::InMemoryGraphStore>();
    importing::SpShapedImporter importer(fresh, *container.read(systems::deviceIdentityProvider),
                                         *container.read(systems::clockProvider));
    importing::SpImportOptions options;
    options.source = graph::AtomProvenance::PkApi;
    options.importGroups = container.read(importTagsPluralkitProvider);
    options.intoExistingSystem = built.basedOn != nullptr;
    // With an existing store the default tags are skipped whatever the preference says. Without
    // one the preference is inverted: automatic default tags on means skip is false.
    options.skipDefaultTags =
        built.basedOn != nullptr ? true : !container.read(autoDefaultMemberTagsProvider);
    auto importing = importer.importSpShapedDocument(std::move(document), std::move(options));
    importing::ImportOutcome outcome = co_await std::move(importing);
    // The roster of thousands of members is not needed here; it is freed beside the event loop.
    releaseOnWorker(std::move(outcome.members));

    PkCarryOverFlags flags;
    flags.preserveLocalEdits = container.read(preserveLocalEditsProvider);
    flags.memberDetails = pending.importOptions.syncMemberDetails;
    // Works on the nodes the import has just put into the new store, so it has to follow the
    // import. It uses the pairing from the document build and the index of the old store, both
    // made from the same starting state.
    carryOverPkLinkedFields(*fresh, members.matchedIds, members.linkedIds, *index, flags);
    if (carryOver.runsInPlace()) {
        // Every step works in place and the new store is this build's alone: the local data (a
        // long front history among it) goes in on a worker.
        auto plan = std::make_shared<fronts::LocalDataCarryOverPlan>(std::move(carryOver));
        // The lambda shares ownership of the plan and the store, so both live as long as the
        // worker needs them. The returned true only gives onWorker a value to carry and is
        // discarded below.
        auto restore = [plan, fresh] {
            plan->restoreIntoNow(*fresh, std::nullopt, {});
            return true;
        };
        auto restoring = onWorker<bool>(std::move(restore));
        (void)co_await std::move(restoring);
    } else {
        auto restoring = carryOver.restoreInto(fresh, std::nullopt);
        co_await std::move(restoring);
    }
    // Comes last, once the imported and the restored local data are both in the new store.
    auto finishing =
        finishPkApply(fresh, built.basedOn, std::move(oldEdges), PkApplyServices::of(container));
    co_await std::move(finishing);

    built.store = std::move(fresh);
    co_return built;
}

}  // namespace

// The year is taken in local time, so a creation close to New Year can land in the neighbouring
// year: 2020-01-01T02:00:00Z read five hours behind UTC is still 31 December 2019 and gives 1
// January 2019. Text that does not parse falls back to 2015 like missing text.
int64_t pkFrontHistoryHorizon(const std::optional<std::string>& createdText) {
    int year = 2015;
    if (createdText) {
        const QDateTime parsed =
            QDateTime::fromString(QString::fromStdString(*createdText), Qt::ISODateWithMs);
        if (parsed.isValid()) year = parsed.toLocalTime().date().year();
    }
    return QDateTime(QDate(year, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
}

QCoro::Task<PkFetchedData> syncFromPkFetchedData(state::Container& container, PkApiClient& client,
                                                 PkSystem system, bool includeFrontHistory,
                                                 bool includeCurrentFront) {
    publishApplying(container, std::nullopt);
    const Clock& clock = *container.read(systems::clockProvider);
    const std::optional<std::string> created =
        system.created ? std::optional(pkTimeText(*system.created)) : std::nullopt;
    const int64_t horizon = pkFrontHistoryHorizon(created);
    // Whole days are rounded down and one is added, so that the window reaches back to the horizon
    // or beyond it: 10.5 days give 11, and exactly 10 days also give 11.
    const int days = static_cast<int>((clock.nowMs() - horizon) / kDayMs) + 1;

    PkFetchedData fetched;
    if (includeFrontHistory) {
        state::Container* owner = &container;
        // The callback keeps a plain pointer to the container, which therefore has to outlive the
        // paging.
        auto paging = fetchPkSwitchesSince(
            client, days,
            [owner](size_t collected) { publishApplying(*owner, static_cast<int64_t>(collected)); },
            clock);
        fetched.switches = co_await std::move(paging);
    }
    if (includeCurrentFront) {
        auto fronting = client.getFronters();
        fetched.currentFronters = co_await std::move(fronting);
    }
    // The settings only supply a default, so failing to read them does not end the apply, unlike a
    // failure of the switches or the current front above, which reaches the caller. A setting that
    // is absent counts as private too, so new members are archived in both cases.
    try {
        auto settings = client.getSystemSettings();
        const PkSystemSettings read = co_await std::move(settings);
        fetched.archiveNewMembers = read.memberDefaultPrivate.value_or(true);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, "SyncNotifier",
            std::string("[_syncFromPkFetchedData] getSystemSettings failed: ") + e.what() +
                ", falling back to archived=true for new members");
        fetched.archiveNewMembers = true;
    }
    auto snapshotting =
        savePkPullSnapshot(container, client, system.id, fetched.switches, includeFrontHistory);
    (void)co_await std::move(snapshotting);
    co_return fetched;
}

// Publishes no failure itself: whatever goes wrong is thrown to applyPendingPkSync, which knows
// how to undo the connection. It takes the pending review by value because it moves the members
// out of it.
QCoro::Task<void> applyPkPull(state::Container& container, PendingPkSyncReview pending,
                              SectionKeys chosenSections, PkMemberDecisions decisions) {
    // The preference is waited for before it is read just below, so that the decision rests on the
    // stored value.
    auto& background = container.notifier(pkBackgroundSyncEnabledProvider);
    auto loaded = background.waitLoaded();
    co_await std::move(loaded);
    // The option, the review's choice and background sync must all agree. If one says no, the
    // current fronters are not even fetched, and the same flag tells the build and the carry-over
    // to leave the current front out.
    const bool currentFrontFlag = pending.importOptions.setFront &&
                                  chosenSections.contains("currentFront") &&
                                  container.read(pkBackgroundSyncEnabledProvider);
    std::unique_ptr<PkApiClient> client = container.read(pkClientMakerProvider)(pending.token);
    // Declared after the client, so it is destroyed first, on a throw as well, while its pointer
    // is still valid.
    PkClientCloser closer{client.get()};
    auto fetching =
        syncFromPkFetchedData(container, *client, pending.system,
                              chosenSections.contains("frontHistory"), currentFrontFlag);
    auto inputs = std::make_shared<PkPullInputs>();
    inputs->fetched = co_await std::move(fetching);
    inputs->system = pending.system;
    // Moved, so pending.members must not be read after this. The builds and the install use only
    // the target, the options, the created flag and the previously active system.
    inputs->members = std::move(pending.members);
    inputs->decisions = std::move(decisions);
    const std::shared_ptr<const PkPullInputs> shared = std::move(inputs);

    // The build awaits (the importer yields to the event loop); an edit of the target meanwhile
    // would be lost by installing a store built from the older state, so the build starts again
    // over the edited store.
    const auto registry = container.read(systems::systemRegistryProvider);
    for (int attempt = 1;; ++attempt) {
        auto building = buildPkStore(container, pending, chosenSections, shared, currentFrontFlag);
        BuiltStore built = co_await std::move(building);
        const StoreRef now = registry->storeFor(pending.target);
        // Replacing the store fails the first test and editing it in place fails the version test.
        // No store before and none now counts as unchanged. There is no await between this check
        // and the start of the install.
        const bool unchanged =
            now == built.basedOn && (!now || now->version() == built.basedOnVersion);
        // A stale first or second build is dropped and the loop goes round again. A stale third
        // one ends in the error, so an outdated build is not installed even on the last attempt.
        if (unchanged || attempt == kMaxBuildAttempts) {
            if (!unchanged) {
                throw StateError(
                    QStringLiteral("the system kept changing while PluralKit data was applied"));
            }
            auto installing = installPkApplyResult(container, built.store, pending.created,
                                                   pending.previouslyActive, pending.target);
            co_await std::move(installing);
            co_return;
        }
    }
}

// The default is an empty function, which tests false at the install, so the pass is skipped until
// something overrides this provider.
const state::Provider<PkAfterApplyPass> pkAfterApplyPassProvider{
    "pkAfterApplyPassProvider", [](state::Ref&) { return PkAfterApplyPass(); }};

// The order carries the meaning: the target becomes active, the undo capture is taken, the store
// is swapped, the step is recorded and then saved. The steps after the save work on an import that
// is already in place.
QCoro::Task<void> installPkApplyResult(state::Container& container, StoreRef newStore, bool created,
                                       std::optional<WillowAddress> previous,
                                       WillowAddress target) {
    const auto registry = container.read(systems::systemRegistryProvider);
    // Gone from this device meanwhile: a failure, so that the person is told and the connection
    // stored for it is taken back with the rest of the pull.
    if (!registry->hasStore(target)) {
        throw StateError(
            QStringLiteral("The system was removed while the PluralKit data was being brought "
                           "in, so nothing was changed."));
    }
    // setStore below takes no address, so the target has to be the active system by then.
    if (registry->activeAddress() != target) registry->setActive(target);
    container.notifier(systems::webImportedAvatarsProvider).clearMapState();

    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    const systems::SyncScope scope = sync.scopeFor(target);
    // The before-image is the system as it was: undoing the step takes the whole pull back.
    history::RecordStep record = history::undoCapture(scope, kPkConnectUndoLabel);
    auto setting = container.notifier(systems::legacyActiveStoreProvider).setStore(newStore);
    co_await std::move(setting);
    // The capture was taken before the swap and is completed only after it, so the recorded step
    // spans exactly the change of stores.
    auto recording = record();
    co_await std::move(recording);
    auto saving = scope.saveStore(newStore, target, true);
    co_await std::move(saving);

    PreferenceStore& preferences = *container.read(preferenceStoreProvider);
    // One reading of the clock serves both stamps, so the per-system time and the general one
    // agree.
    const int64_t now = container.read(systems::clockProvider)->nowMs();
    // Keyed by whichever system is active at this moment, so it has to come before the switch back
    // to the previous system further down.
    if (const auto active = registry->activeAddress()) {
        auto writing = writePkLastSyncByAddress(preferences, active->key(), now);
        co_await std::move(writing);
    }
    auto stamping = preferences.setString(
        kPkLastSyncKey,
        QDateTime::fromMSecsSinceEpoch(now).toString(Qt::ISODateWithMs).toStdString());
    co_await std::move(stamping);

    sync.flushNow();
    // Invalidated after the writes above, so that a new read finds the new time and store.
    container.invalidate(pkLastSyncTimeProvider);
    container.invalidate(activePkSystemIdProvider);
    container.invalidate(pkSnapshotMetaProvider);
    container.notifier(pkTokenMapVersionProvider).bump();

    if (const PkAfterApplyPass pass = container.read(pkAfterApplyPassProvider)) {
        // The pull is already saved here. An exception let through would make applyPendingPkSync
        // undo the connection and report a failed sync for data that is in place, so everything is
        // caught.
        try {
            auto passing = pass(container, target);
            co_await std::move(passing);
        } catch (...) {
            log("SyncNotifier",
                "post-PK Tallowquill link sweep failed: " + errorMessage(std::current_exception()));
        }
    }

    // When system B was pulled into while A was active, A becomes active again. Nothing changes if
    // B was created by the pull, if there was no previous system, if it was B itself, or if its
    // store is gone.
    if (!created && previous && *previous != target && registry->hasStore(*previous)) {
        registry->setActive(previous);
    }
    publish(container, SyncJobKind::SyncCompleted);
}

// Without a pending pull it returns before publishing, so the sync state stays as it was.
QCoro::Task<void> applyPendingPkSync(state::Container& container, PkMemberDecisions decisions,
                                     SectionKeys chosenSections) {
    std::optional<PendingPkSyncReview> taken = container.read(pkSyncSessionProvider)->take();
    if (!taken) co_return;
    // Kept const and copied into applyPkPull, since the rollback at the end still needs the
    // target, the created flag and the previously active system.
    const PendingPkSyncReview pending = std::move(*taken);
    publishApplying(container, std::nullopt);
    PkConnectionUndo undo;
    // C++ does not allow co_await inside a catch handler, so the exception is parked here and the
    // asynchronous clean-up runs after the try block.
    std::exception_ptr failure;
    try {
        auto committing =
            commitPkConnection(container, pending.target, pending.token, pending.writeBack);
        undo = co_await std::move(committing);
        auto applying =
            applyPkPull(container, pending, std::move(chosenSections), std::move(decisions));
        co_await std::move(applying);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    log(LogLevel::Error, "SyncNotifier", "PK sync apply failed: " + errorMessage(failure));
    container.notifier(systems::syncNotifierProvider)
        .publishJobState(pkSyncFailedState(SyncJobSource::PluralKit, syncFailureOf(failure)));
    // Empty when the failure came before commitPkConnection returned; there is then nothing to
    // call.
    if (undo) {
        // A failing undo is logged rather than thrown, so that the system side below is still
        // rolled back.
        try {
            auto undoing = undo();
            co_await std::move(undoing);
        } catch (const std::exception& e) {
            log(LogLevel::Error, "SyncNotifier",
                std::string("PK connection not undone: ") + e.what());
        }
    }
    // Follows the undo, so that a system created for the pull is removed only after its token and
    // flags have been dealt with.
    auto rolling =
        rollbackPkPull(container, pending.created, pending.previouslyActive, pending.target);
    co_await std::move(rolling);
}

QCoro::Task<void> cancelPendingPkSync(state::Container& container) {
    std::optional<PendingPkSyncReview> taken = container.read(pkSyncSessionProvider)->take();
    // Published even when nothing was pending. There is no connection to undo here, because the
    // token is stored only once an apply starts.
    publish(container, SyncJobKind::SyncIdle);
    if (!taken) co_return;
    auto rolling =
        rollbackPkPull(container, taken->created, taken->previouslyActive, taken->target);
    co_await std::move(rolling);
}

}  // namespace tambrel::pluralkit
