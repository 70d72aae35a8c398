/*
 * Brings a system's graph back from a sync server in repeated attempts, then either activates and
 * saves the result or puts the device's earlier selection back. restoreFromServer settles the
 * identity, hands the resulting address and its store to a pass runner, and decides from the
 * returned counts whether the restore stands. The runner made from the container builds a pass
 * context, marks the address in the shared sync lock and loops over token, session and pull, with
 * the attempts all filling the same store. Errors of the flow meet in a single catch: the
 * exception is kept, the clean-up runs, and only then is it turned into at most one message.
 */
#include "online/server_restore.h"

#include <algorithm>
#include <exception>
#include <regex>
#include <set>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/shown_reason.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/keys_errors.h"
#include "keys/restore_vault_scope.h"
#include "online/device_online_sync.h"
#include "online/lan_mirror.h"
#include "online/mirror_failure.h"
#include "online/mirror_pass.h"
#include "online/sync_endpoints.h"
#include "online/sync_scheduler.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "recovery/recovery_errors.h"
#include "sync/wtp/wtp_session.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

constexpr const char* kTag = "online-restore";

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Text of whitespace alone, or none, ends here: passing npos to substr as a start position
    // would throw std::out_of_range.
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The endpoint with "token=" appended, or as it is without a token. The result is a secret.
std::string sessionUrlFor(const std::string& endpoint, const std::optional<std::string>& token) {
    // An endpoint that already has a query gets "&", the others "?": "/wtp" becomes
    // "/wtp?token=abc" and "/wtp?x=1" becomes "/wtp?x=1&token=abc".
    if (!token) return endpoint;
    return endpoint + (endpoint.find('?') != std::string::npos ? "&" : "?") + "token=" + *token;
}

// Counts the cards one pull changed by uniting the ids of its two parts, so a node that both the
// legacy and the graph part changed counts once. With legacy nodes {a, b}, graph nodes {b, c} and
// one edge, the result is 4. Nothing is remembered between calls, so a card changed in two
// attempts is counted in both.
int64_t changedCards(const SyncPullResult& pull) {
    std::set<std::string> nodes = pull.legacy.changedNodeIds;
    std::set<std::string> edges = pull.legacy.changedEdgeIds;
    if (pull.graph) {
        nodes.insert(pull.graph->changedNodeIds.begin(), pull.graph->changedNodeIds.end());
        edges.insert(pull.graph->changedEdgeIds.begin(), pull.graph->changedEdgeIds.end());
    }
    return static_cast<int64_t>(nodes.size() + edges.size());
}

// Either part losing the session is enough; the graph part is absent when no graph result was
// produced.
bool lostSession(const SyncPullResult& pull) {
    return pull.legacy.sessionLost || (pull.graph && pull.graph->sessionLost);
}

int64_t failedItems(const SyncPullResult& pull) {
    return pull.legacy.failed + (pull.graph ? pull.graph->failed : 0);
}

// The context comes as a plain pointer, which the coroutine does not keep alive, so the caller has
// to hold it until the task has finished. The same goes for the other helpers that take it.
QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openDefault(const OnlinePassContext* context,
                                                                willow::WillowAddress address,
                                                                std::string sessionUrl) {
    auto opening =
        sync::wtp::openWtpSession(address, context->subspaceSigner, sessionUrl, context->session);
    co_return co_await std::move(opening);
}

QCoro::Task<SyncPullResult> pullDefault(const OnlinePassContext* context,
                                        std::shared_ptr<sync::wtp::WtpSession> session,
                                        willow::WillowAddress address, sync::StorePtr store,
                                        sync::CountProgress progress) {
    sync::RemoteWtpSyncContext c;
    c.session = session;
    c.keystore = context->keystore;
    c.clock = context->clock;
    c.listing = context->listing;
    c.verification = context->verification;
    // Pictures and secrets are optional: without a factory the field keeps its default. The
    // factories get this attempt's session, so what they make belongs to one attempt and is built
    // anew after a reconnect.
    if (context->images) c.images = context->images(session);
    if (context->secrets) c.secrets = context->secrets(session);
    auto remote = std::make_shared<sync::RemoteWtpSync>(std::move(c));
    std::shared_ptr<GraphPassSteps> graph =
        context->graphSteps ? context->graphSteps(session) : nullptr;
    // The pull stage wants a change callback, but a restore does its saving and version bump once,
    // after the whole loop, so this one does nothing.
    sync::ChangeCallback onChange = [](bool) -> QCoro::Task<void> { co_return; };
    auto pulling = runPullStage(remote, graph, store, address, onChange, std::move(progress));
    co_return co_await std::move(pulling);
}

// Ends a session without letting an error out, so that a failing close can neither hide the pull's
// own error nor spoil a good result. A null session, left when the token or the opening failed, is
// accepted and skipped.
QCoro::Task<void> finishQuietly(const OnlinePassContext* context,
                                std::shared_ptr<sync::wtp::WtpSession> session) {
    if (!session) co_return;
    try {
        auto finishing = sync::wtp::finishWtpSession(std::move(session), context->session);
        co_await std::move(finishing);
    } catch (...) {
        log(LogLevel::Warning, kTag,
            "finishing a session failed: " + errorMessage(std::current_exception()));
    }
}

// Ends the restoring mark when the scope is left, by return or by exception. It is built after
// beginRestoring has returned, so a mark that was never set is not cleared.
struct Restoring {
    OnlineSyncLock& lock;
    willow::WillowAddress address;
    ~Restoring() { lock.endRestoring(address); }
};

}  // namespace

// Returns the summed result of the attempts. An exception leaves it only while no attempt has yet
// delivered a pull; from then on a failed attempt costs one try, and the last delivered pull
// decides the outcome.
QCoro::Task<RestoreResult> runRestorePass(willow::WillowAddress address, RestoreWait wait,
                                          const OnlinePassContext& context,
                                          RestoreProgressCallback progress, std::string endpointUrl,
                                          sync::StorePtr store, RestoreSeams seams) {
    const std::string endpoint = trimmed(endpointUrl);
    if (endpoint.empty()) throw ArgumentError("No sync server configured (Tambrel Online is off).");
    // Checked before the gate client is made, because the next statement dereferences both
    // pointers.
    if (context.http == nullptr || context.clock == nullptr || !context.keystore)
        throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
    GateClient gate(endpoint, context.namespaceSigner, *context.http, *context.clock);
    const OnlinePassContext* c = &context;

    RestoreResult out;
    // `last` is the newest pull that gave a result, `listed` is fixed by the first such pull, and
    // `remembered` holds the error of a later failed attempt until another one succeeds.
    std::optional<SyncPullResult> last;
    std::optional<int64_t> listed;
    std::optional<std::string> remembered;
    for (int attempt = 0; attempt < kRestoreAttempts; ++attempt) {
        if (attempt > 0) {
            // The first attempt starts at once; attempt index 1 waits entry 0 (2000 ms) and index
            // 5 waits entry 4 (30000 ms). The table therefore needs one entry fewer than
            // kRestoreAttempts, and raising that constant alone would index past its end.
            auto waiting = wait(kRestoreWaitsMs[static_cast<size_t>(attempt - 1)]);
            co_await std::move(waiting);
        }
        out.attempts = attempt + 1;
        std::shared_ptr<sync::wtp::WtpSession> session;
        std::optional<SyncPullResult> pull;
        // The exception is stored and dealt with after the try block, because C++ does not allow
        // co_await inside a catch handler and the session still has to be finished.
        std::exception_ptr failure;
        try {
            // The gate is asked again on each attempt and the URL rebuilt, so a reconnect does not
            // reuse the URL of the attempt before it.
            auto asking = gate.accessToken(address);
            const std::optional<std::string> token = co_await std::move(asking);
            const std::string url = sessionUrlFor(endpoint, token);
            auto opening = seams.open ? seams.open(address, url) : openDefault(c, address, url);
            session = co_await std::move(opening);
            // Copied by value into the callback, so the progress of this attempt starts from what
            // earlier ones applied. After 40 applied cards, a report of 5 of 60 reaches the caller
            // as 45 of 100.
            const int64_t before = out.applied;
            sync::CountProgress report;
            if (progress) {
                report = [progress, before](int64_t done, int64_t total) {
                    progress(RestoreProgress{done + before, total + before});
                };
            }
            auto pulling = seams.pull ? seams.pull(session, address, store, report)
                                      : pullDefault(c, session, address, store, report);
            pull = co_await std::move(pulling);
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs before the failure is looked at, so a session whose pull threw is finished as well,
        // and before the next attempt opens another.
        co_await finishQuietly(c, session);
        if (failure) {
            // With no earlier result there is nothing to report on, so the error goes to the
            // caller. Otherwise the loop moves on; if this was the last attempt it ends with
            // `last` still holding the earlier pull.
            if (!last) std::rethrow_exception(failure);
            remembered = errorMessage(failure);
            continue;
        }
        // Only the first delivered pull sets the total, since later pulls start from a store that
        // may already hold cards. With 30 wanted legacy cards and a graph part of 5 applied and 2
        // failed, it is 37.
        if (!listed) {
            listed = pull->legacy.wanted + (pull->graph ? pull->graph->applied : 0) +
                     (pull->graph ? pull->graph->failed : 0);
        }
        out.applied += changedCards(*pull);
        last = std::move(pull);
        remembered.reset();
        // Only a lost session is worth another attempt. A pull that is incomplete for other
        // reasons, such as items that failed while the session held, ends the loop and is reported
        // as it is.
        if (pullStageComplete(*last) || !lostSession(*last)) break;
    }

    out.listed = listed.value_or(0);
    // `last` is set here: a failure without an earlier result was rethrown, and the loop makes at
    // least one attempt.
    out.complete = pullStageComplete(*last);
    if (!out.complete) {
        const int64_t failed = failedItems(*last);
        // The estimate is what was listed less what was applied, but not below the known failures
        // and not above the list. With 10 listed, 7 applied and 1 failed it is 3; with 12 applied
        // and 2 failed, 10 - 12 is raised to 2. The inner min keeps the lower bound from passing
        // the upper one, which std::clamp requires.
        out.notDownloaded =
            std::clamp(out.listed - out.applied, std::min(failed, out.listed), out.listed);
        // Failure kinds come from the last pull alone, unlike `applied`, which runs over the
        // attempts. A kind found in both parts is added together.
        for (const auto& [kind, count] : last->legacy.failures) out.failuresByKind[kind] += count;
        if (last->graph) {
            for (const auto& [kind, count] : last->graph->failures)
                out.failuresByKind[kind] += count;
        }
        if (remembered) log(LogLevel::Warning, kTag, "last reconnect failed: " + *remembered);
    }
    co_return out;
}

QCoro::Task<RestoreResult> runRestorePassExclusive(willow::WillowAddress address, RestoreWait wait,
                                                   const OnlinePassContext& context,
                                                   OnlineSyncLock& lock,
                                                   RestoreProgressCallback progress,
                                                   std::string endpointUrl, sync::StorePtr store,
                                                   RestoreSeams seams) {
    // Marked before the first attempt and kept through the waits between attempts, so the mark
    // does not lapse while the loop sleeps.
    lock.beginRestoring(address);
    const Restoring restoring{lock, address};
    auto passing = runRestorePass(address, std::move(wait), context, std::move(progress),
                                  std::move(endpointUrl), std::move(store), std::move(seams));
    co_return co_await std::move(passing);
}

RestorePassRunner containerRestorePass(state::Container& container) {
    state::Container* c = &container;
    // The captured container pointer lives in the closure, not in the coroutine's frame, so the
    // runner has to outlive the task it starts, and the container both. restoreFromServer holds
    // the runner in a local until the pull is over.
    return [c](willow::WillowAddress address, std::string endpoint, sync::StorePtr store,
               RestoreProgressCallback progress) -> QCoro::Task<RestoreResult> {
        // The context lives for the whole loop, its HTTP client and diagnostics with it.
        auto device = std::make_shared<DeviceOnlineSync>(*c);
        // Tested before the pass begins, so a missing keystore ends the restore before the address
        // is marked in the lock.
        if (!device->context().keystore)
            throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
        // A picture factory already in the context is kept; the container's is used only to fill a
        // gap.
        if (!device->context().images) {
            if (const ImageSideSyncFactory make = c->read(imageSideSyncFactoryProvider))
                device->context().images = make;
        }
        Clock* clock = c->read(systems::clockProvider);
        RestoreWait wait = [clock](int64_t ms) -> QCoro::Task<void> { co_await clock->delay(ms); };
        const std::shared_ptr<OnlineSyncLock> lock = c->read(onlineSyncLockProvider);
        auto passing =
            runRestorePassExclusive(address, wait, device->context(), *lock, std::move(progress),
                                    std::move(endpoint), std::move(store));
        co_return co_await std::move(passing);
    };
}

RestoreMessage incompleteRestoreMessage(const RestoreResult& result, const std::string& label) {
    RestoreMessage message;
    message.label = label;
    // Zero in an incomplete result means the counts show no missing card, for example 10 listed,
    // 10 applied and none failed. A message of "0 of 10" would tell nothing, so the outcome speaks
    // of the listing instead.
    if (result.notDownloaded == 0) {
        message.outcome = RestoreOutcome::NotListed;
        return message;
    }
    message.outcome = RestoreOutcome::NotDownloaded;
    message.count = result.notDownloaded;
    message.listed = result.listed;
    message.failuresByKind = result.failuresByKind;
    return message;
}

namespace {

// A failure that has already been told to the user; the clean-up still runs.
class ToldFailure : public Error {
    TAMBREL_ERROR_CLASS(ToldFailure)
public:
    ToldFailure() : Error(std::string("restore failed")) {}
};

// A restore that cannot go on, in a sentence for the user.
class RestoreRefused : public Error {
    TAMBREL_ERROR_CLASS(RestoreRefused)
public:
    using Error::Error;
};

// An error's text as the user may see it: a session URL in it keeps its token to itself.
std::string withoutTokens(const std::string& text) {
    // The match runs up to whitespace, "&" or "#", so the rest of the URL stays readable:
    // "?token=abc&x=1" becomes "?token=…&x=1". Being static, the expression is compiled once.
    static const std::regex token("token=[^\\s&#]+", std::regex::icase);
    return std::regex_replace(text, token, "token=\u2026");
}

void tell(const RestoreRequest& request, RestoreMessage message) {
    if (request.message) request.message(message);
}

// The message of a failure of the steps after the restore began; none for a cancelled prompt.
// A server the user named for this restore, other than the configured sync service: its own vault
// is asked, and a failure names it.
bool namesOtherServer(state::Container& container, const RestoreRequest& request) {
    if (!request.serverKeepsVault) return false;
    if (!request.serverUrl || trimmed(*request.serverUrl).empty()) return false;
    // Both sides are trimmed, so stray spaces around the configured address do not make it count
    // as another server.
    return trimmed(*request.serverUrl) != trimmed(defaultSyncEndpoint(container));
}

RestoreMessage said(std::string text) {
    RestoreMessage m;
    m.text = std::move(text);
    return m;
}

// "Restore from <label> failed: <reason>", the screen wording it.
RestoreMessage failedFrom(const RestoreRequest& request, std::string reason) {
    RestoreMessage m;
    m.text = std::move(reason);
    m.outcome = RestoreOutcome::Failed;
    m.label = request.label;
    return m;
}

ServerAddress addressOf(const RestoreRequest& request) {
    return request.serverUrl ? serverAddressOf(SyncEndpoint{*request.serverUrl, {}})
                             : ServerAddress::BuiltIn;
}

// Rethrows the stored exception so that its type picks the message. The first matching handler
// wins, so a new one for a derived type has to stand before that of its base and before the
// catch-all. No value means the user is told nothing more.
std::optional<RestoreMessage> failureMessage(std::exception_ptr failure,
                                             const RestoreRequest& request, bool otherServer) {
    try {
        std::rethrow_exception(failure);
    } catch (const ToldFailure&) {
        return std::nullopt;
    } catch (const recovery::NoRecoveryEnvelopeFound& e) {
        RestoreMessage m = said(std::string(e.what()) + " You can still use Tambrel locally.");
        m.actionLabel = "Use locally";
        m.action = request.useLocally;
        return m;
    } catch (const recovery::RecoveryVaultUnreachable& e) {
        // The sentence, for a reader of the log or a caller without a screen.
        RestoreMessage m =
            said(otherServer ? recovery::vaultUnreachableSentence(e.check(), request.label)
                             : std::string(e.what()));
        m.outcome = RestoreOutcome::VaultUnreachable;
        if (otherServer) m.label = request.label;
        m.vaultCheck = e.check();
        return m;
    } catch (const keys::PasskeyPlatformException& e) {
        // Closing the passkey prompt is the user's own choice, so it ends the restore without a
        // message.
        if (e.code() == "CANCELED") return std::nullopt;
        // The platform's code and words are for the log; the person can still use another way.
        return failedFrom(request, kPasskeyUnusableReason);
    } catch (const recovery::PasskeyNotARecoveryCredential&) {
        return failedFrom(request, kPasskeyOpensNoKeyReason);
    } catch (const recovery::PasskeyPrfUnavailable&) {
        return failedFrom(request, kPasskeyOpensNoKeyReason);
    } catch (const SocketError&) {
        // The caller's sentence is used whole and with the outcome Said, so the screen puts no
        // "Restore from" wording around it.
        if (!request.unreachableSentence.empty()) {
            return said(request.unreachableSentence);
        }
        // The address and the system's words stay in the log.
        RestoreMessage m =
            failedFrom(request, mirrorFailureSentence(failure, true, addressOf(request)));
        m.outcome = RestoreOutcome::Unreachable;
        return m;
    } catch (const keys::EnvelopeOpenFailure& e) {
        // The same failure to open the key needs different advice for each way of signing in. The
        // phrase case leaves the switch and gets the sentence about the words and the kit file
        // below it.
        switch (request.identity.kind) {
            case recovery::PendingIdentityKind::PasswordSignIn:
                return failedFrom(request, kPasswordOpensNoKeyReason);
            case recovery::PendingIdentityKind::PasskeySignIn:
                return failedFrom(request, kPasskeyOpensNoKeyReason);
            case recovery::PendingIdentityKind::DeviceOnly:
                return failedFrom(request,
                                  mirrorFailureSentence(failure, true, addressOf(request)));
            case recovery::PendingIdentityKind::RecoveryPhrase:
                break;
        }
        return said(
            "These words don't open the system's recovery key. Check each word, and that the kit "
            "file belongs to the same system, then try again. Nothing was changed on this device.");
    } catch (const keys::InvalidMnemonicException&) {
        return said(
            "Those words are not a recovery phrase Tambrel made. Check each word, then try again. "
            "Nothing was changed on this device.");
    } catch (const recovery::PasswordRecoveryFailed&) {
        return said(
            "No existing system matched that email and password. Check the credentials and "
            "connection, then try again. Nothing new was created.");
    } catch (const RestoreRefused& e) {
        // A refusal's reason is written for the user and shown as it stands, apart from tokens,
        // which are blanked. Errors of unknown types go through the general sentence instead.
        return failedFrom(request, withoutTokens(e.reason().toStdString()));
    } catch (...) {
        // Anything else words itself for a developer; the log keeps that, the screen the
        // sentence.
        return failedFrom(request, mirrorFailureSentence(failure, true, addressOf(request)));
    }
}

// Takes the first system node whose "username" is a text that is not blank, trimmed: "  Ann "
// gives "Ann". Nodes with a missing, blank or non-text name are passed over, and without a usable
// one the fallback is returned unchanged.
std::string profileName(const graph::InMemoryGraphStore& store, const std::string& fallback) {
    for (const graph::GraphNode& node : store.nodesOfType(graph::NodeType::System)) {
        const Json* name = node.properties.find("username");
        if (name && name->is_string()) {
            const std::string text = trimmed(name->get<std::string>());
            if (!text.empty()) return text;
        }
    }
    return fallback;
}

}  // namespace

QCoro::Task<std::optional<willow::WillowAddress>> restoreFromServer(state::Container& container,
                                                                    RestoreRequest request) {
    auto& inFlight = container.notifier(rawImportInFlightProvider);
    inFlight.set(true);
    // Clears the flag however the coroutine ends, so a failure cannot leave it set.
    struct InFlight {
        state::SimpleValueNotifier<bool>& notifier;
        ~InFlight() { notifier.set(false); }
    } const clearing{inFlight};

    std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    std::shared_ptr<persistence::GraphPersistence> files =
        container.read(persistence::graphPersistenceProvider);
    // Taken before the identity is settled, since that step can add a system and change the active
    // one. The clean-up puts back these values, and `before` tells a system that was already on
    // the device from one this restore added.
    const std::optional<willow::WillowAddress> activeBefore = registry->activeAddress();
    const systems::StoreRef storeBefore = container.read(systems::activeStoreProvider);
    const std::vector<willow::WillowAddress> before = registry->addresses();
    auto wasRegistered = [&before](const willow::WillowAddress& address) {
        return std::find(before.begin(), before.end(), address) != before.end();
    };
    // The active address and the active store are held in two places and have to change together;
    // otherwise one would still point to the system that was left.
    auto clearActive = [&container, registry]() -> QCoro::Task<void> {
        registry->setActive(std::nullopt);
        auto clearingStore =
            container.notifier(systems::legacyActiveStoreProvider).setStore(nullptr);
        (void)co_await std::move(clearingStore);
    };

    std::optional<willow::WillowAddress> address;
    std::exception_ptr failure;
    bool serverListNotKept = false;
    try {
        // The open system stays open while the identity is settled: a sign-in that fails there
        // (a vault out of reach, words no key opens) leaves the screen the person is on as it
        // was. It is closed only once there is a system to pull into.
        // A device-only identity's label ("This device") names no system: a system named so
        // would show under that name on the other devices of the network. The flow's default
        // name stands in until the restored profile names it.
        std::string name = request.identity.kind == recovery::PendingIdentityKind::DeviceOnly
                               ? std::string()
                               : request.identity.label;
        {
            // A server the user named keeps its own vault: the identity is looked up there.
            auto& vaultUrl = container.notifier(keys::restoreVaultBaseUrlProvider);
            // The override is dropped at the end of this block, also when the identity setup
            // throws, so later vault lookups are not sent to the named server. The guard is built
            // before the value is set.
            struct VaultScope {
                state::SimpleValueNotifier<std::optional<std::string>>& notifier;
                ~VaultScope() { notifier.set(std::nullopt); }
            } const scoped{vaultUrl};
            if (namesOtherServer(container, request)) {
                vaultUrl.set(keys::vaultBaseUrlForSyncEndpoint(trimmed(*request.serverUrl)));
            }
            auto setup = recovery::runIdentitySetup(container, request.identity, std::move(name));
            address = co_await std::move(setup);
        }
        // The pull writes into this store through the local pointer, so it works while another
        // system, or none, is the active one.
        sync::StorePtr store = registry->storeFor(*address);
        if (!store) throw RestoreRefused("minted system has no store");
        if (request.keepOpenSystem && activeBefore) {
            // Settling the identity opened its system; the one the person was in comes back
            // until the pull has finished.
            registry->setActive(activeBefore);
            auto reopening =
                container.notifier(systems::legacyActiveStoreProvider).setStore(storeBefore);
            (void)co_await std::move(reopening);
        } else {
            co_await clearActive();
        }
        const std::string endpoint =
            request.serverUrl ? *request.serverUrl
                              : loadSyncServerUrl(*container.read(preferenceStoreProvider));
        // A named server that is blank is refused too; the saved endpoint stands in only when the
        // request names none. By now the identity may have added a system, which the clean-up
        // removes.
        if (trimmed(endpoint).empty()) {
            throw RestoreRefused(
                "No backup server is configured. Your existing systems are unchanged.");
        }
        if (!container.read(graph::willowKeystoreProvider))
            throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
        // The runner is kept in a local because its task may still read what the closure captured.
        RestorePassRunner pass = request.pass ? request.pass : containerRestorePass(container);
        auto passing = pass(*address, trimmed(endpoint), store, request.progress);
        const RestoreResult result = co_await std::move(passing);
        // The counts are needed for the message, and they exist only here. It is told at once, and
        // ToldFailure then leads into the clean-up without a second message.
        if (!result.complete) {
            tell(request, incompleteRestoreMessage(result, request.label));
            throw ToldFailure();
        }
        // An empty pull is refused only for a system this restore added, since keeping it would
        // leave an empty system behind. For one that was already on the device it passes and is
        // told below as NothingFound.
        if (result.applied == 0 && !wasRegistered(*address)) {
            throw RestoreRefused(
                "No backup was found for this identity. Check the identity and server, then "
                "retry.");
        }
        registry->setActive(*address);
        log(LogLevel::Info, kTag,
            "restored=" + std::to_string(result.applied) +
                " nodes=" + std::to_string(store->nodeCount()) +
                " edges=" + std::to_string(store->edgeCount()) +
                " complete=" + (result.complete ? "true" : "false"));
        auto activating = container.notifier(systems::legacyActiveStoreProvider).setStore(store);
        (void)co_await std::move(activating);
        // Saved before the server list and the registry entry are touched; if saving throws,
        // neither has been changed and the clean-up follows.
        auto saving = files->saveGraph(store, *address);
        co_await std::move(saving);
        if (request.serverUrl) {
            auto adding = container.notifier(syncServerTargetsProvider)
                              .put(SyncEndpoint{trimmed(*request.serverUrl), request.label},
                                   request.moveToFront);
            // A server list that could not be kept does not undo the restore. It only sets a flag
            // that goes out with the final message.
            serverListNotKept = !co_await std::move(adding);
        }
        if (auto entry = registry->entryFor(*address)) {
            const int64_t members =
                static_cast<int64_t>(store->nodesOfType(graph::NodeType::Member).size());
            // The profile name can be read only now that the graph is here; until then the entry
            // has the name from the identity setup, which also stays when the graph holds none.
            registry->putEntryAndNotify(entry->copyWith(
                {.name = profileName(*store, entry->name),
                 .memberCount = members,
                 .cloudSyncEnabled = true,
                 .lastCloudSyncMillis = container.read(systems::clockProvider)->nowMs()}));
        }
        systems::bumpGraphPersistenceVersion(container);
        RestoreMessage done;
        done.outcome =
            result.applied == 0 ? RestoreOutcome::NothingFound : RestoreOutcome::Restored;
        done.label = request.label;
        done.count = result.applied;
        done.serverListNotKept = serverListNotKept;
        tell(request, std::move(done));
        co_return address;
    } catch (...) {
        // Only stored here, because the clean-up awaits other tasks and C++ forbids co_await in a
        // handler.
        failure = std::current_exception();
    }

    // The clean-up: the device as it was.
    if (address && !wasRegistered(*address)) {
        // Removing the entry and deleting the files are caught one by one, so an error in the
        // first does not stop the second, and neither stops the earlier system from coming back.
        try {
            registry->remove(*address);
        } catch (...) {
            logError(kTag, "could not forget the restored system: " +
                               errorMessage(std::current_exception()));
        }
        try {
            auto deleting = files->deleteSystemFiles(*address);
            co_await std::move(deleting);
        } catch (...) {
            logError(kTag, "could not delete the restored system's files: " +
                               errorMessage(std::current_exception()));
        }
    }
    // Runs for failures at whatever step, even if the active system was never changed, so the
    // clean-up need not know how far the restore got.
    registry->setActive(activeBefore);
    {
        auto restoring =
            container.notifier(systems::legacyActiveStoreProvider).setStore(storeBefore);
        (void)co_await std::move(restoring);
    }
    // Told last, when the earlier system is active again. The full error text goes to the log and
    // the worded message to the user; a failure already told or a cancelled prompt yields no
    // message and is not logged here.
    if (std::optional<RestoreMessage> message =
            failureMessage(failure, request, namesOtherServer(container, request))) {
        log(LogLevel::Warning, kTag, "restore failed: " + errorMessage(failure));
        tell(request, std::move(*message));
    }
    co_return std::nullopt;
}

}  // namespace tambrel::online
