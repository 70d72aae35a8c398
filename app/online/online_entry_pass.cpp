/*
 * Runs the sync passes of one address over a remote session: a full pass, a quick pull and a quick
 * push. The three take the same path: openFor gets a token and opens the session, a body coroutine
 * does the work, and finishingSession ends the session before the result or failure goes on. The
 * owner may go during a wait, so a pass works on its own copy of the context and asks stopIfGone
 * before going on. EntryPassDriver looks up the address's store through m_systems and starts the
 * passes.
 */
#include "online/online_entry_pass.h"

#include <chrono>
#include <exception>
#include <map>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "graph/willow_keystore_interface.h"
#include "persistence/graph_persistence.h"
#include "sync/wtp/wtp_session.h"

namespace tambrel::online {

namespace {

// The quick pull and the quick push share the one limit the graph persistence names.
constexpr int64_t kQuickSyncLimitMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(persistence::kQuickSyncTimeout).count();

constexpr const char* kTag = "online-sync";

// Adds the graph's failures, if the pull has a graph, to those of the legacy import. Counts of the
// same reason are summed: legacy {x: 2} and graph {x: 1, y: 1}, with failed 2 and 2, give
// "failed=4 failures={x: 3, y: 1}". The map sorts the reasons, so equal failures give equal text.
std::string incompleteText(const SyncPullResult& pull) {
    const sync::LegacyImportSummary& l = pull.legacy;
    int64_t failed = l.failed;
    std::map<std::string, int64_t> failures = l.failures;
    bool truncated = l.truncated;
    bool sessionLost = l.sessionLost;
    if (pull.graph) {
        failed += pull.graph->failed;
        for (const auto& [reason, count] : pull.graph->failures) failures[reason] += count;
        truncated = truncated || pull.graph->truncated;
        sessionLost = sessionLost || pull.graph->sessionLost;
    }
    std::string counts;
    for (const auto& [reason, count] : failures) {
        counts += (counts.empty() ? "" : ", ") + reason + ": " + std::to_string(count);
    }
    return "IncompleteSyncException: failed=" + std::to_string(failed) + " failures={" + counts +
           "} truncated=" + (truncated ? "true" : "false") +
           " sessionLost=" + (sessionLost ? "true" : "false") + "; retry to finish the sync";
}

// Stops a pass whose context's owner went while it waited.
void stopIfGone(const OnlinePassContext& context) {
    if (context.gone && context.gone()) {
        throw StateError(QStringLiteral("This device's sync has stopped."));
    }
}

// The caller must hand the opened session to finishingSession. The parameters are references that
// are read after a suspension, so they have to live until the task ends; the callers here keep
// them in their own coroutine frames while they await it.
QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openFor(const willow::WillowAddress& address,
                                                            const std::string& endpointUrl,
                                                            const OnlinePassContext& context) {
    if (context.http == nullptr || context.clock == nullptr || !context.keystore) {
        throw ArgumentError("online pass needs an HTTP client, a clock and a keystore");
    }
    GateClient gate(endpointUrl, context.namespaceSigner, *context.http, *context.clock);
    auto asking = gate.accessToken(address);
    const std::optional<std::string> token = co_await std::move(asking);
    // The owner may have gone during the token request; without this check a session would be
    // opened for nobody.
    stopIfGone(context);
    auto opening = sync::wtp::openWtpSession(address, context.subspaceSigner,
                                             gate.urlWithToken(token), context.session);
    co_return co_await std::move(opening);
}

// The full pass asks for the sides, images and secrets, while the quick push only sends cards and
// leaves them unset. A side whose factory is missing from the context stays unset too.
std::shared_ptr<sync::RemoteWtpSync> remoteFor(std::shared_ptr<sync::wtp::WtpSession> session,
                                               const OnlinePassContext& context, bool withSides) {
    sync::RemoteWtpSyncContext c;
    c.session = session;
    c.keystore = context.keystore;
    c.clock = context.clock;
    c.listing = context.listing;
    c.verification = context.verification;
    c.spans = context.spans;
    if (withSides) {
        if (context.images) c.images = context.images(session);
        if (context.secrets) c.secrets = context.secrets(session);
    }
    return std::make_shared<sync::RemoteWtpSync>(std::move(c));
}

// Runs `body` on the session and finishes the session whatever happened; a failure passes on
// only after that.
template <typename T>
QCoro::Task<T> finishingSession(std::shared_ptr<sync::wtp::WtpSession> session,
                                const OnlinePassContext& context, QCoro::Task<T> body) {
    // Taken before the first suspension: the pass's owner may be gone when the body ends (the
    // window closing stops its sync), and the session is finished all the same.
    const sync::wtp::WtpSessionContext sessionContext = context.session;
    // An optional, so T needs no default constructor. After the try block either the value or the
    // failure is set.
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await std::move(body));
    } catch (...) {
        // co_await is not allowed in a catch handler, so the failure is kept here and rethrown
        // once the session is finished.
        failure = std::current_exception();
    }
    co_await sync::wtp::finishWtpSession(std::move(session), sessionContext);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

}  // namespace

// The text is built from m_pull because the parameter has been moved from by then. Members are
// initialized in the order of their declaration, so m_pull must stay declared before m_logText.
IncompleteSyncException::IncompleteSyncException(SyncPullResult pull)
    : Error(kIncompleteSyncSentence), m_pull(std::move(pull)), m_logText(incompleteText(m_pull)) {}

QCoro::Task<SyncPassResult> runOnlineEntryPass(willow::WillowAddress address, sync::StorePtr store,
                                               std::string endpointUrl,
                                               const OnlinePassContext& passContext,
                                               OnlinePassCallbacks callbacks) {
    // A copy: the caller's context may be gone by the time the session is open.
    const OnlinePassContext context = passContext;
    auto opening = openFor(address, endpointUrl, context);
    auto session = co_await std::move(opening);
    // The lambda captures nothing, because a coroutine reads captures through the closure object,
    // whereas parameters passed by value are kept in its own frame. The context goes in by
    // reference to the copy above, which lives until the body has been awaited.
    auto body = [](std::shared_ptr<sync::wtp::WtpSession> s, willow::WillowAddress a,
                   sync::StorePtr st, const OnlinePassContext& c,
                   OnlinePassCallbacks cb) -> QCoro::Task<SyncPassResult> {
        // Checked inside the body, so that a pass stopped here still has its open session
        // finished.
        stopIfGone(c);
        auto remote = remoteFor(s, c, /*withSides=*/true);
        std::shared_ptr<GraphPassSteps> graph = c.graphSteps ? c.graphSteps(s) : nullptr;
        WtpPassOptions options;
        options.stageLimitMs = kOnlineStageLimitMs;
        options.clock = c.clock;
        options.pullProgress = cb.progress;
        options.beforePush = cb.pushStarted;
        auto passing = runWtpPassForAddress(remote, graph, st, a, cb.onChange, options);
        co_return co_await std::move(passing);
    };
    auto running = finishingSession(session, context,
                                    body(session, address, store, context, std::move(callbacks)));
    SyncPassResult result = co_await std::move(running);
    // Thrown only after the session is finished. The exception carries the pull, from which
    // fullPass still reads whether hidden roots were offered.
    if (!result.isComplete()) throw IncompleteSyncException(result.pull);
    co_return result;
}

// Gives the number pushed, or nullopt when the push was not complete. If the service offers hidden
// roots, the graph steps push and cards are no fallback; otherwise the cards go through the
// remote. With 5 cards pushed and none skipped the result is 5; with 1 skipped it is nullopt.
QCoro::Task<std::optional<int64_t>> quickPushBody(std::shared_ptr<sync::wtp::WtpSession> session,
                                                  willow::WillowAddress address,
                                                  sync::StorePtr store,
                                                  const OnlinePassContext& context) {
    stopIfGone(context);
    const auto& setup = session->setup();
    if (setup && setup->offersHiddenRoots()) {
        std::shared_ptr<GraphPassSteps> graph =
            context.graphSteps ? context.graphSteps(session) : nullptr;
        if (!graph) co_return std::nullopt;
        const auto summary = co_await graph->pushDerivedChanges(store, address);
        if (summary && summary->isComplete()) co_return summary->pushed;
        co_return std::nullopt;
    }
    auto remote = remoteFor(session, context, /*withSides=*/false);
    const sync::CardPushResult pushed = co_await remote->pushCards(store, address);
    if (pushed.skipped == 0) co_return pushed.pushed;
    co_return std::nullopt;
}

QCoro::Task<std::optional<int64_t>> quickPush(willow::WillowAddress address, sync::StorePtr store,
                                              std::string endpointUrl,
                                              const OnlinePassContext& passContext) {
    // A copy: the caller's context may be gone by the time the session is open.
    const OnlinePassContext context = passContext;
    auto opening = openFor(address, endpointUrl, context);
    auto session = co_await std::move(opening);
    // The limit covers the body alone: opening the session comes before it and finishing comes
    // after, so a push that fails on the limit still has its session finished.
    auto pushing =
        finishingSession(session, context,
                         withinStageLimit(quickPushBody(session, address, store, context),
                                          kQuickSyncLimitMs, context.clock, "the quick push"));
    co_return co_await std::move(pushing);
}

// Builds the callback that saves the store once a pull has changed it. The order matters: a failed
// save throws before saved or bumpVersion is called, so neither announces it. The persistence is
// held by reference and must outlive the callback; the callback must in turn outlive a run in
// progress, whose coroutine reads the captures through it.
sync::ChangeCallback saveAfterPull(persistence::GraphPersistence& persistence,
                                   std::shared_ptr<graph::WillowKeystoreInterface> keystore,
                                   willow::WillowAddress address, sync::StorePtr store,
                                   std::function<void(int64_t revision)> saved,
                                   std::function<void()> bumpVersion, std::function<bool()> gone) {
    return [&persistence, keystore = std::move(keystore), address, store = std::move(store),
            saved = std::move(saved), bumpVersion = std::move(bumpVersion),
            gone = std::move(gone)](bool graphChanged) -> QCoro::Task<void> {
        // Hides the function of the same name above, which needs a pass context. It is asked again
        // after both awaits, since the owner may go during either.
        const auto stopIfGone = [&gone] {
            if (gone && gone()) throw StateError(QStringLiteral("This device's sync has stopped."));
        };
        stopIfGone();
        // A system whose keys are gone cannot be written: say so rather than only tell the
        // screens that something changed.
        if (!keystore || !co_await keystore->hasKeyMaterial(address)) {
            throw graph::WillowKeystoreException("no key material for namespace " +
                                                 address.namespace_hex());
        }
        stopIfGone();
        co_await persistence.saveGraph(store, address);
        stopIfGone();
        if (saved) saved(static_cast<int64_t>(store->version()));
        if (graphChanged && bumpVersion) bumpVersion();
    };
}

// ---- The scheduler's driver -------------------------------------------------------------------

std::optional<willow::WillowAddress> EntryPassDriver::activeAddress() const {
    // An unset hook in m_systems gives an empty answer: nullopt here, an empty list or string in
    // the next two methods.
    return m_systems.activeAddress ? m_systems.activeAddress() : std::nullopt;
}

std::vector<SyncCandidate> EntryPassDriver::candidates() const {
    return m_systems.candidates ? m_systems.candidates() : std::vector<SyncCandidate>{};
}

std::string EntryPassDriver::endpointUrl() const {
    return m_systems.endpointUrl ? m_systems.endpointUrl() : std::string{};
}

// No store gives nullopt, which differs from revision 0. The number is the store version that
// saveAfterPull also passes to its saved callback.
std::optional<int64_t> EntryPassDriver::storeRevision(const willow::WillowAddress& address) const {
    const sync::StorePtr store = m_systems.storeFor ? m_systems.storeFor(address) : nullptr;
    if (!store) return std::nullopt;
    return static_cast<int64_t>(store->version());
}

// True only when the graph steps return a summary. A missing store or missing graph steps end it
// before a session is opened; a service without hidden roots ends it inside the body, so that
// session is still finished.
QCoro::Task<bool> EntryPassDriver::quickPull(willow::WillowAddress address, std::string endpoint) {
    const sync::StorePtr store = m_systems.storeFor ? m_systems.storeFor(address) : nullptr;
    if (!store || !m_context.graphSteps) co_return false;
    // A copy: the driver may go while the pass waits.
    const OnlinePassContext context = m_context;
    sync::ChangeCallback saving =
        m_systems.saveCallback ? m_systems.saveCallback(address, store, {}) : nullptr;
    auto opening = openFor(address, endpoint, context);
    auto session = co_await std::move(opening);
    // The address's store as it is now: one replaced while the pass waited is left alone.
    std::function<sync::StorePtr()> current;
    if (m_systems.storeFor) {
        // Captures a copy of the hook rather than this, so the lookup does not reach through a
        // driver that may be gone.
        current = [storeFor = m_systems.storeFor, address] { return storeFor(address); };
    }
    auto body = [](std::shared_ptr<sync::wtp::WtpSession> s, willow::WillowAddress a,
                   sync::StorePtr st, const OnlinePassContext& c, sync::ChangeCallback save,
                   std::function<sync::StorePtr()> currentStore) -> QCoro::Task<bool> {
        stopIfGone(c);
        const auto& setup = s->setup();
        if (!setup || !setup->offersHiddenRoots()) co_return false;
        std::shared_ptr<GraphPassSteps> graph = c.graphSteps(s);
        if (!graph) co_return false;
        sync::QuickPullHooks hooks;
        hooks.save = std::move(save);
        hooks.currentStore = std::move(currentStore);
        auto pulling = graph->quickPull(st, a, std::move(hooks));
        const std::optional<sync::GraphSyncSummary> summary = co_await std::move(pulling);
        co_return summary.has_value();
    };
    auto pulling = finishingSession(
        session, context,
        withinStageLimit(
            body(session, address, store, context, std::move(saving), std::move(current)),
            kQuickSyncLimitMs, context.clock, "the quick pull"));
    co_return co_await std::move(pulling);
}

// A push of zero items is still true, as has_value only separates complete from incomplete. The
// online:: prefix is needed because the plain name would find this member.
QCoro::Task<bool> EntryPassDriver::quickPush(willow::WillowAddress address, std::string endpoint) {
    const sync::StorePtr store = m_systems.storeFor ? m_systems.storeFor(address) : nullptr;
    if (!store) co_return false;
    const std::optional<int64_t> pushed =
        co_await online::quickPush(address, store, std::move(endpoint), m_context);
    co_return pushed.has_value();
}

// Turns an incomplete pass into an outcome that holds its text; other failures reach the caller as
// exceptions. A missing store throws here, while the quick passes return false for it.
QCoro::Task<FullPassOutcome> EntryPassDriver::fullPass(willow::WillowAddress address,
                                                       std::string endpoint,
                                                       FullPassCallbacks callbacks) {
    const sync::StorePtr store = m_systems.storeFor ? m_systems.storeFor(address) : nullptr;
    if (!store)
        throw StateError(QString::fromStdString("no loaded store for " + address.namespace_hex()));
    OnlinePassCallbacks passCallbacks;
    if (m_systems.saveCallback) {
        passCallbacks.onChange = m_systems.saveCallback(address, store, callbacks.storeSaved);
    }
    passCallbacks.progress = callbacks.progress;
    passCallbacks.pushStarted = callbacks.pushStarted;
    FullPassOutcome outcome;
    try {
        auto passing = runOnlineEntryPass(address, store, std::move(endpoint), m_context,
                                          std::move(passCallbacks));
        const SyncPassResult result = co_await std::move(passing);
        outcome.graphSyncOffered = result.pull.hiddenRootsOffered;
    } catch (const IncompleteSyncException& e) {
        outcome.incomplete = e.what();
        outcome.graphSyncOffered = e.pull().hiddenRootsOffered;
    }
    co_return outcome;
}

// This notice and the next are dropped when their hook is unset.
void EntryPassDriver::recordSynced(const willow::WillowAddress& address, int64_t nowMs) {
    if (m_systems.recordSynced) m_systems.recordSynced(address, nowMs);
}

void EntryPassDriver::serviceAnswered(const willow::WillowAddress& address) {
    if (m_systems.serviceAnswered) m_systems.serviceAnswered(address);
}

}  // namespace tambrel::online
