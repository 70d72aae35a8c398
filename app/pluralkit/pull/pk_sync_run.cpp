/*
 * Runs a PluralKit pull up to the review, and holds the steps that store a connection and take a
 * pull back. pkSyncRun checks the token, settles the target system, reads and pairs the members,
 * then leaves a pending review in the session and publishes that it is waiting. A cancel reaches
 * it through the shared run object, which carries a flag and the client to close; the flag is
 * tested between steps. Cancelled and failed pulls both end in rollbackPkPull, but publish
 * different states. The connection is written only by commitPkConnection, which returns a function
 * that restores what was there before.
 */
#include "pluralkit/pull/pk_sync_run.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "fronts/front_service.h"
#include "graph/in_memory_graph_store.h"
#include "graph/system_kind.h"
#include "graph/willow_keystore_interface.h"
#include "online/integration_secrets.h"
#include "online/integration_token_store.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/sync_error_message.h"
#include "sync/worker_result.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

using systems::StoreRef;
using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;
using systems::WillowAddress;

// The flag is set before the client is closed, because closing makes the request under way fail
// and pkSyncRun looks at the flag to tell a cancel from a real error. Before the client exists
// only the flag is set, and the next check finds it.
void PkSyncSession::cancelPull() {
    if (!m_running) return;
    m_running->cancelled = true;
    if (m_running->client != nullptr) m_running->client->close();
}

const state::Provider<std::shared_ptr<PkSyncSession>> pkSyncSessionProvider{
    "pkSyncSessionProvider", [](state::Ref&) { return std::make_shared<PkSyncSession>(); }};

namespace {

// The most switches PluralKit answers in one page.
constexpr size_t kPkSwitchPageSize = 100;

void publish(state::Container& container, SyncJobKind kind) {
    container.notifier(systems::syncNotifierProvider)
        .publishJobState(kind, SyncJobSource::PluralKit);
}

// Returns an empty string when there is no store, no system node, or no text under pkSystemId.
// Callers must therefore not take two empty results for a match. The id is brought to its compact
// form, the form the wanted id has too.
std::string systemNodePkId(const StoreRef& store) {
    if (!store) return {};
    const auto node = store->systemNode();
    if (!node) return {};
    const Json& props = node->properties.json();
    const auto it = props.find("pkSystemId");
    if (it == props.end() || !it->is_string()) return {};
    return PkId(it->get<std::string>()).compact();
}

// A pull the person cancelled, thrown at its next step.
class PullCancelled : public Error {
    TAMBREL_ERROR_CLASS(PullCancelled)
public:
    PullCancelled() : Error(QStringLiteral("the PluralKit pull was cancelled")) {}
};

// The plan of a pull, with the members it was made from handed back.
struct PlannedMembers {
    PkMemberResolutionPlan plan;
    std::vector<PkMember> members;
};

// The members answer read on a worker: a large system's list is megabytes of JSON. Only
// Error-derived failures cross back from the worker as themselves.
std::vector<PkMember> decodePkMembers(std::string body) {
    std::vector<PkMember> out;
    // A blank body counts as an empty list, and so does valid JSON that is not an array. Broken
    // JSON, or a single element that is not an object, fails the whole list instead of leaving
    // members out.
    if (QString::fromStdString(body).trimmed().isEmpty()) return out;
    Json value;
    try {
        value = parseJson(body);
    } catch (const std::exception& e) {
        throw FormatError(QStringLiteral("PluralKit sent a members list that does not read: ") +
                          QString::fromUtf8(e.what()));
    }
    if (!value.is_array()) return out;
    out.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_object()) {
            throw FormatError(QStringLiteral("PluralKit sent a list of non-objects"));
        }
        // The Error handler comes first so that such failures keep their own type. Anything else,
        // such as a JSON type mismatch, is turned into a FormatError to get across from the worker
        // with its text.
        try {
            out.push_back(PkMember::fromJson(item));
        } catch (const Error&) {
            throw;
        } catch (const std::exception& e) {
            throw FormatError(QString::fromUtf8(e.what()));
        }
    }
    return out;
}

// Both users call this as their first step, so a token store that is not open ends the work before
// anything has been written.
std::shared_ptr<online::IntegrationSecrets> secretsOf(state::Container& container) {
    auto secrets = container.read(online::integrationSecretsProvider);
    if (!secrets) throw StateError(QStringLiteral("the integration token store is not open"));
    return secrets;
}

}  // namespace

// The section keys are the ones the apply later looks up among the chosen sections, such as
// "frontHistory" and "currentFront", so a renamed key has to change in both places.
StagedReviewSummary pkStagedReviewSummary(size_t memberCount, const PkImportOptions& options) {
    StagedReviewSummary summary;
    summary.counts = {{"system", 1},
                      {"members", static_cast<int64_t>(memberCount)},
                      {"frontHistory", -1},
                      {"currentFront", -1}};
    if (!options.setFront) summary.startUnchecked.insert("currentFront");
    return summary;
}

StagedReviewSummary pkStagedReviewSummary(size_t memberCount, const PkImportOptions& options,
                                          std::optional<PkFrontReplacement> fronts) {
    StagedReviewSummary summary = pkStagedReviewSummary(memberCount, options);
    if (!fronts) return summary;
    // With 12 local periods and an empty answer the history starts unticked, so that accepting the
    // defaults does not swap it for nothing. If the answer was a full page of switches without
    // members, older pages may still hold periods, and the section stays ticked.
    if (fronts->localPeriods > 0 && fronts->incomingPeriods == 0 && !fronts->incomingAtLeast) {
        summary.startUnchecked.insert("frontHistory");
    }
    // Someone fronts locally and nobody does on PluralKit: taking over the current front would end
    // the local one, so that is left for the person to tick.
    if (!fronts->localFronters.empty() && !fronts->incomingCurrentFront) {
        summary.startUnchecked.insert("currentFront");
    }
    // Moved only now, because the tests above still read it.
    summary.fronts = std::move(fronts);
    return summary;
}

// Reports what a pull could replace in this store. Nothing at all gives nullopt, which also spares
// pkSyncRun the two extra requests for comparison.
std::optional<PkFrontReplacement> localFrontsOf(const StoreRef& store) {
    if (!store) return std::nullopt;
    PkFrontReplacement out;
    store->forEachNodeOfType(graph::NodeType::FrontEvent, [&out](const graph::GraphNode& node) {
        if (!node.isTombstoned()) ++out.localPeriods;
    });
    if (const auto live = fronts::FrontService::currentLiveEvent(*store)) {
        for (const std::string& id : live->memberIds) {
            // A member id without a node, or with neither name set, is left out of the names. The
            // display name wins over the plain name.
            const auto node = store->nodeById(id);
            if (!node) continue;
            const Json& props = node->properties.json();
            std::string name = props.value("displayName", std::string());
            if (name.empty()) name = props.value("name", std::string());
            if (!name.empty()) out.localFronters.push_back(std::move(name));
        }
    }
    if (out.localPeriods == 0 && out.localFronters.empty()) return std::nullopt;
    return out;
}

// Looks in three steps. A system already linked to this PluralKit system wins, even over the
// target asked for. Next comes that target, if it is the user's own and not linked elsewhere.
// Otherwise a new system is made, and the true in the result tells the rollback that it may be
// removed. Pulling "abcde" into a system linked to "fghij" thus creates a new one and leaves the
// linked one alone.
QCoro::Task<PkTargetSystem> resolvePkTargetSystem(state::Container& container,
                                                  std::string pkSystemId,
                                                  std::optional<WillowAddress> target) {
    const auto registry = container.read(systems::systemRegistryProvider);
    // An empty id stays empty and skips the search below; compared as it is, it would match any
    // system that has no link.
    const std::string wanted = pkSystemId.empty() ? std::string() : PkId(pkSystemId).compact();
    // The system linked to that PluralKit system may be one whose store is not loaded: every
    // system is looked at, and the target is written to, with its store loaded.
    if (!wanted.empty()) {
        auto loading = registry->loadEveryStore();
        co_await std::move(loading);
    } else if (target) {
        auto loading = registry->loadStore(*target);
        (void)co_await std::move(loading);
    }
    if (!wanted.empty()) {
        for (const auto& entry : registry->entries()) {
            // A generated system's id is random: it may match, and is still never the target.
            if (graph::isGeneratedSystem(entry.kind, entry.mode)) continue;
            const StoreRef store = registry->storeFor(entry.address);
            if (!store || !store->systemNode()) continue;
            if (systemNodePkId(store) == wanted) co_return PkTargetSystem{entry.address, false};
        }
    }
    if (target) {
        const StoreRef store = registry->storeFor(*target);
        const auto entry = registry->entryFor(*target);
        // Systems of other kinds, and generated ones, are not written to even when named as the
        // target. An address without a registry entry is refused the same way.
        const bool ownKind = entry &&
                             (entry->kind == graph::SystemKind::UserOwned ||
                              entry->kind == graph::SystemKind::UserLockedPrivate) &&
                             !graph::isGeneratedSystem(entry->kind, entry->mode);
        const std::string linked = systemNodePkId(store);
        if (store && ownKind && (linked.empty() || linked == wanted)) {
            co_return PkTargetSystem{*target, false};
        }
    }
    // The new system is registered with an empty store. It has no system node until an import
    // fills it, and discardCreatedPkSystem relies on that to recognise one that may be thrown
    // away.
    auto keystore = graph::installedWillowKeystore(container);
    auto minting = keystore->mintOwnedAddress();
    const WillowAddress fresh = co_await std::move(minting);
    systems::SystemRegistryEntry entry;
    entry.address = fresh;
    entry.name = kPkSyncingSystemName;
    entry.memberCount = 0;
    entry.kind = graph::SystemKind::UserOwned;
    entry.mode = graph::SystemMode::Authoring;
    entry.cloudSyncEnabled = false;
    // A refused registration throws before a target is returned, so pkSyncRun has no resolved
    // target and skips the rollback.
    if (!registry->load(fresh, std::make_shared<graph::InMemoryGraphStore>(), entry)) {
        throw StateError(QStringLiteral("the system made for the pull could not be registered"));
    }
    co_return PkTargetSystem{fresh, true};
}

QCoro::Task<void> pkSyncRun(state::Container& container, std::string token, PkImportOptions options,
                            std::optional<WillowAddress> target, bool writeBack) {
    const std::shared_ptr<PkSyncSession> session = container.read(pkSyncSessionProvider);
    // Running from the first state on, so that a cancel offered with it finds the pull.
    const std::shared_ptr<PkPullRun> run = session->beginPull(nullptr);
    publish(container, SyncJobKind::SyncStarted);
    const auto registry = container.read(systems::systemRegistryProvider);
    std::unique_ptr<PkApiClient> client;
    // Declared after the client and so destroyed before it, which lets it close a client that
    // still exists.
    PkClientCloser closer;
    // Declared outside the try, so that the failure path can see whether a target was settled and
    // whether it was created for this pull.
    std::optional<PkTargetSystem> resolved;
    std::optional<WillowAddress> previous;
    std::exception_ptr failure;
    // A cancel closes the client, so a request under way fails at once; a step that is no
    // request (a worker, the target's resolution) ends at the next check.
    const auto stopIfCancelled = [&run] {
        if (run->cancelled) throw PullCancelled();
    };
    try {
        client = container.read(pkClientMakerProvider)(token);
        closer.client = client.get();
        // From here a cancel can close the client. One that came earlier found no client and only
        // set the flag, which is why the flag is tested right after.
        run->client = client.get();
        stopIfCancelled();
        auto reading = client->checkToken(*container.read(systems::clockProvider));
        PkSystem system = co_await std::move(reading);
        stopIfCancelled();
        const std::string pkSystemId = system.id.compact();
        auto resolving = resolvePkTargetSystem(container, pkSystemId, target);
        resolved = co_await std::move(resolving);
        stopIfCancelled();
        // Read before the switch, as the rollback and the install both return to this system. The
        // target has to be active from here on, because the local candidates below come from the
        // active store.
        previous = registry->activeAddress();
        if (previous != resolved->address) registry->setActive(resolved->address);
        publish(container, SyncJobKind::SyncImportProgress);

        auto listing = client->getRaw("/systems/@me/members");
        HttpResponse answer = co_await std::move(listing);
        // The cancel check comes before the response check, so a cancelled pull stops before its
        // answer is judged. The response check in turn comes before the body goes to the decoder.
        stopIfCancelled();
        PkApiClient::checkResponse(answer);
        // Each worker's result is moved out once it is done: awaiting the future itself would
        // copy thousands of members (and then the plan) on the UI thread.
        auto decoding =
            sync::takeResultWhenDone(QtConcurrent::run(decodePkMembers, std::move(answer.body)));
        std::vector<PkMember> members = co_await std::move(decoding);
        stopIfCancelled();
        // Stays empty for a system just created, so the plan then has no local members to pair
        // with.
        std::vector<MemberCandidate> candidates;
        if (const StoreRef active = container.read(systems::activeStoreProvider)) {
            for (const auto& node : active->nodesOfType(graph::NodeType::Member)) {
                candidates.push_back(memberCandidateFromNode(node));
            }
        }
        // Pure work on a worker, so thousands of members leave the UI responsive. The members
        // travel there and back by move: the pending review keeps them after the plan.
        auto planning = sync::takeResultWhenDone(QtConcurrent::run(
            [](std::vector<MemberCandidate> local, std::vector<PkMember> remote, std::string id) {
                PlannedMembers out;
                // The plan reads the remote members first and they are moved out afterwards; the
                // other order would plan over an empty list.
                out.plan = planPkMemberResolution(std::move(local), remote, id);
                out.members = std::move(remote);
                return out;
            },
            std::move(candidates), std::move(members), pkSystemId));
        PlannedMembers planned = co_await std::move(planning);
        stopIfCancelled();
        members = std::move(planned.members);
        PkMemberResolutionPlan plan = std::move(planned.plan);
        // What the front sections would replace: read now, so that the review can say it and
        // an empty answer does not replace the target's own fronts by default.
        std::optional<PkFrontReplacement> ownFronts =
            localFrontsOf(registry->storeFor(resolved->address));
        // These two requests are made only when the target has fronts to lose. Their failure ends
        // the pull like any other.
        if (ownFronts) {
            auto paging = client->listSwitches();
            const std::vector<PkSwitch> page = co_await std::move(paging);
            for (const PkSwitch& sw : page) {
                // A switch without members records that nobody was fronting, so it is not counted
                // as a period.
                if (!sw.memberIds.empty()) ++ownFronts->incomingPeriods;
            }
            // A full page means there may be older switches, so the count is a lower bound: 100
            // switches of which 30 have no members are shown as at least 70 periods.
            ownFronts->incomingAtLeast = page.size() >= kPkSwitchPageSize;
            auto fronting = client->getFronters();
            const std::optional<PkSwitch> now = co_await std::move(fronting);
            stopIfCancelled();
            ownFronts->incomingCurrentFront = now && !now->memberIds.empty();
        }
        // Ended before the review is stored, so that from here a cancel goes through the pending
        // review and no longer through the run. The member count for the summary is taken before
        // the members are moved below.
        session->endPull(run);
        StagedReviewSummary summary =
            pkStagedReviewSummary(members.size(), options, std::move(ownFronts));

        PendingPkSyncReview pending;
        // The token travels inside the pending review and is not written anywhere yet; the apply
        // stores it through commitPkConnection.
        pending.token = token;
        pending.importOptions = options;
        pending.system = std::move(system);
        pending.members = std::move(members);
        pending.target = resolved->address;
        pending.created = resolved->created;
        pending.previouslyActive = previous;
        pending.writeBack = writeBack;
        // Stored before the waiting state is published, so that whoever reacts to that state finds
        // the pending review in the session.
        session->replace(std::move(pending));

        SyncJobState waiting;
        waiting.kind = SyncJobKind::SyncAwaitingReview;
        waiting.source = SyncJobSource::PluralKit;
        waiting.review = std::make_shared<const PkSyncReviewPayload>(std::move(plan), summary);
        container.notifier(systems::syncNotifierProvider).publishJobState(std::move(waiting));
        co_return;
    } catch (...) {
        // Kept for later because a catch handler may not co_await, and the rollback has to.
        failure = std::current_exception();
    }
    session->endPull(run);
    // The client is closed below this scope's end; a cancel from now on has nothing to close.
    run->client = nullptr;
    // The flag decides, not the type of the exception. A request cut off by closing the client
    // fails with an ordinary request error, which would otherwise be shown to the person as a
    // failed sync.
    if (run->cancelled) {
        log(LogLevel::Info, "SyncNotifier", "PK sync cancelled: " + errorMessage(failure));
        publish(container, SyncJobKind::SyncIdle);
        if (resolved) {
            auto rolling =
                rollbackPkPull(container, resolved->created, previous, resolved->address);
            co_await std::move(rolling);
        }
        co_return;
    }
    log(LogLevel::Error, "SyncNotifier", "PK sync failed: " + errorMessage(failure));
    container.notifier(systems::syncNotifierProvider)
        .publishJobState(pkSyncFailedState(SyncJobSource::PluralKit, syncFailureOf(failure)));
    // Without a resolved target the pull failed before it touched the registry's systems, so there
    // is nothing to take back.
    if (resolved) {
        auto rolling = rollbackPkPull(container, resolved->created, previous, resolved->address);
        co_await std::move(rolling);
    }
}

// Reads the whole token map, changes one entry and writes the map back, so the tokens of the other
// systems are kept. The version bumps and the invalidation follow the writes, so that readers
// woken by them find the new token.
QCoro::Task<void> storePkTokenForAddress(state::Container& container, WillowAddress address,
                                         std::string token) {
    const auto secrets = secretsOf(container);
    online::IntegrationTokenStore& tokens = secrets->tokens;
    auto loading = loadPkTokensByAddress(tokens);
    PkTokenMap map = co_await std::move(loading);
    // Noted before the entry is added, since the map is not empty afterwards. It decides below
    // whether background sync gets its one automatic enabling.
    const bool firstToken = map.empty();
    map[address.key()] = token;
    Json stored = Json::object();
    for (const auto& [key, value] : map) stored[key] = value;
    // Under the key of the host the token was given for: a token entered while an override
    // points PluralKit at a developer server stays with that server.
    auto writing = tokens.write(tokens.pkTokenMapKey(), toJsonText(stored));
    co_await std::move(writing);
    // The single token is the one for the active system on the built-in host. Storing a token for
    // another system, or for an overridden host, must leave it alone.
    if (tokens.pkClientsUseBuiltInHost() &&
        container.read(systems::systemRegistryProvider)->activeAddress() == address) {
        auto single = tokens.write(kPkApiTokenKey, token);
        co_await std::move(single);
    }
    container.notifier(pkTokenMapVersionProvider).bump();
    container.invalidate(pkApiTokenProvider);
    if (firstToken) {
        auto enabling = enablePkSyncOnce(container);
        co_await std::move(enabling);
    }
    systems::bumpIntegrationTokenVersion(container);
}

// Everything that storing a token can change is read first, and only then are the token and the
// write-back flag written. The returned function puts those values back; if this throws, the
// caller gets no such function.
QCoro::Task<PkConnectionUndo> commitPkConnection(state::Container& container, WillowAddress address,
                                                 std::string token, bool writeBack) {
    const auto secrets = secretsOf(container);
    PreferenceStore& preferences = *container.read(preferenceStoreProvider);
    const std::string key = address.key();
    auto reading = readPkTokensByAddress(secrets->tokens);
    const PkTokenMap before = co_await std::move(reading);
    std::optional<std::string> priorToken;
    if (const auto it = before.find(key); it != before.end()) priorToken = it->second;
    // Unset means that the system had no entry, which differs from an entry of false: the undo
    // removes the flag in the first case and writes false in the second.
    std::optional<bool> priorWriteBack;
    std::optional<std::string> flagsText;
    // A preference that cannot be read is treated like one that is not there.
    try {
        flagsText = preferences.getString(kPkWritebackByAddressKey);
    } catch (const std::exception&) {
    }
    if (const auto flags = parseWritebackFlagsByAddress(flagsText); flags.contains(key)) {
        priorWriteBack = flags.at(key);
    }
    bool hadAutoOnce = false;
    try {
        hadAutoOnce = preferences.getBool(kPkSyncAutoEnabledOnceKey).has_value();
    } catch (const std::exception&) {
        hadAutoOnce = true;  // a value of another type is left as it is
    }
    // Has to come before the token is stored, because a first token can switch background sync on
    // and the old value would be lost.
    auto& background = container.notifier(pkBackgroundSyncEnabledProvider);
    auto loaded = background.waitLoaded();
    co_await std::move(loaded);
    const bool priorBackground = container.read(pkBackgroundSyncEnabledProvider);

    auto storing = storePkTokenForAddress(container, address, token);
    co_await std::move(storing);
    auto flagging = setPkWritebackEnabled(container, key, writeBack);
    co_await std::move(flagging);

    state::Container* owner = &container;
    // The values are captured by copy, so the function can outlive this call, but not the
    // container it points to. Its body is a coroutine that reads the captures from the function
    // object itself, so that object must stay alive until the returned task has finished;
    // applyPendingPkSync keeps it in a local variable while it awaits.
    PkConnectionUndo undo = [owner, address, key, priorToken, priorWriteBack, hadAutoOnce,
                             priorBackground]() -> QCoro::Task<void> {
        state::Container& c = *owner;
        // An earlier token that was empty counts as none, so the entry is removed instead of being
        // written back empty.
        if (priorToken && !priorToken->empty()) {
            auto restoring = storePkTokenForAddress(c, address, *priorToken);
            co_await std::move(restoring);
        } else {
            auto forgetting = forgetPkToken(c, key);
            co_await std::move(forgetting);
        }
        if (!priorWriteBack) {
            auto removing = forgetPkWritebackFlag(c, key);
            co_await std::move(removing);
        } else {
            auto setting = setPkWritebackEnabled(c, key, *priorWriteBack);
            co_await std::move(setting);
        }
        PreferenceStore& prefs = *c.read(preferenceStoreProvider);
        // Removed only if it was absent before, so that the automatic enabling can still happen
        // with a later first token.
        if (!hadAutoOnce) {
            auto removing = prefs.remove(kPkSyncAutoEnabledOnceKey);
            co_await std::move(removing);
        }
        // Compared first, so that the preference is not set again when storing the token left it
        // alone.
        if (c.read(pkBackgroundSyncEnabledProvider) != priorBackground) {
            auto switching = c.notifier(pkBackgroundSyncEnabledProvider).set(priorBackground);
            co_await std::move(switching);
        }
    };
    co_return undo;
}

// Removes a system made for a pull along with the token and write-back flag stored under its
// address.
QCoro::Task<void> discardCreatedPkSystem(state::Container& container,
                                         std::optional<WillowAddress> previous,
                                         WillowAddress target) {
    const auto registry = container.read(systems::systemRegistryProvider);
    // A system node means that an import has filled the store. Such a system holds data and is
    // kept, with its token and the active flag untouched.
    if (const StoreRef store = registry->storeFor(target); store && store->systemNode()) {
        co_return;
    }
    // A token store that cannot be read must not keep the empty system alive, so this one failure
    // is logged and the removal goes on. Other failures are passed to the caller.
    try {
        auto forgetting = forgetPkToken(container, target.key());
        co_await std::move(forgetting);
    } catch (const online::TokenStoreUnreadable& e) {
        log(LogLevel::Error, "SyncNotifier",
            "PK token not removed for " + target.key() + ": " + e.what());
    }
    auto flag = forgetPkWritebackFlag(container, target.key());
    co_await std::move(flag);
    registry->remove(target);
    // The previous system may have been removed while the pull ran, so its store is checked first;
    // without one, no system is active.
    registry->setActive(previous && registry->hasStore(*previous) ? previous : std::nullopt);
}

// Takes back only the system side; a stored token of an existing target is the business of the
// connection's undo. A created target is discarded, while an existing one keeps its store and only
// gives up the active flag.
QCoro::Task<void> rollbackPkPull(state::Container& container, bool created,
                                 std::optional<WillowAddress> previous, WillowAddress target) {
    if (created) {
        auto discarding = discardCreatedPkSystem(container, previous, target);
        co_await std::move(discarding);
        co_return;
    }
    // With no previous system, or when it was the target itself, the target simply stays active.
    if (previous && *previous != target) {
        const auto registry = container.read(systems::systemRegistryProvider);
        if (registry->hasStore(*previous)) registry->setActive(previous);
    }
}

}  // namespace tambrel::pluralkit
