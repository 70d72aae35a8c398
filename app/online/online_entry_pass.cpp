#include "online/online_entry_pass.h"

#include <exception>
#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "graph/willow_keystore_interface.h"
#include "persistence/graph_persistence.h"
#include "sync/wtp/wtp_session.h"

namespace tambrel::online {

namespace {

constexpr const char* kTag = "online-sync";

std::string incompleteText(const SyncPullResult& pull) {
    const sync::LegacyImportSummary& l = pull.legacy;
    std::string why;
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    if (l.truncated) add("the import stopped early");
    if (l.sessionLost) add("the connection was lost");
    if (l.failed > 0) add(std::to_string(l.failed) + " entries failed");
    if (pull.graphSyncRan && pull.graph && !pull.graph->isComplete()) add("graph sync did not finish");
    if (why.empty()) why = "incomplete";
    return "IncompleteSyncException: sync did not finish (" + why + ")";
}

QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openFor(const willow::WillowAddress& address,
                                                            const std::string& endpointUrl,
                                                            const OnlinePassContext& context) {
    if (context.http == nullptr || context.clock == nullptr || !context.keystore) {
        throw ArgumentError("online pass needs an HTTP client, a clock and a keystore");
    }
    GateClient gate(endpointUrl, context.namespaceSigner, *context.http, *context.clock);
    const std::optional<std::string> token = co_await gate.accessToken(address);
    co_return co_await sync::wtp::openWtpSession(address, context.subspaceSigner,
                                                 gate.urlWithToken(token), context.session);
}

std::shared_ptr<sync::RemoteWtpSync> remoteFor(std::shared_ptr<sync::wtp::WtpSession> session,
                                               const OnlinePassContext& context, bool withSides) {
    sync::RemoteWtpSyncContext c;
    c.session = session;
    c.keystore = context.keystore;
    c.clock = context.clock;
    c.listing = context.listing;
    c.verification = context.verification;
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
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await sync::wtp::finishWtpSession(std::move(session), context.session);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

}  // namespace

IncompleteSyncException::IncompleteSyncException(SyncPullResult pull)
    : Error(incompleteText(pull)), m_pull(std::move(pull)) {}

QCoro::Task<SyncPassResult> runOnlineEntryPass(willow::WillowAddress address, sync::StorePtr store,
                                               std::string endpointUrl,
                                               const OnlinePassContext& context,
                                               OnlinePassCallbacks callbacks) {
    auto session = co_await openFor(address, endpointUrl, context);
    auto body = [](std::shared_ptr<sync::wtp::WtpSession> s, willow::WillowAddress a,
                   sync::StorePtr st, const OnlinePassContext& c,
                   OnlinePassCallbacks cb) -> QCoro::Task<SyncPassResult> {
        auto remote = remoteFor(s, c, /*withSides=*/true);
        std::shared_ptr<GraphPassSteps> graph = c.graphSteps ? c.graphSteps(s) : nullptr;
        WtpPassOptions options;
        options.stageLimitMs = kOnlineStageLimitMs;
        options.clock = c.clock;
        options.pullProgress = cb.progress;
        options.beforePush = cb.pushStarted;
        co_return co_await runWtpPassForAddress(remote, graph, st, a, cb.onChange, options);
    };
    SyncPassResult result = co_await finishingSession(
        session, context, body(session, address, store, context, std::move(callbacks)));
    if (!result.isComplete()) throw IncompleteSyncException(result.pull);
    co_return result;
}

QCoro::Task<std::optional<int64_t>> quickPushBody(std::shared_ptr<sync::wtp::WtpSession> session,
                                                  willow::WillowAddress address,
                                                  sync::StorePtr store,
                                                  const OnlinePassContext& context) {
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
                                              const OnlinePassContext& context) {
    auto session = co_await openFor(address, endpointUrl, context);
    co_return co_await finishingSession(
        session, context,
        withinStageLimit(quickPushBody(session, address, store, context), kQuickPushLimitMs,
                         context.clock, "the quick push"));
}

sync::ChangeCallback saveAfterPull(persistence::GraphPersistence& persistence,
                                   std::shared_ptr<graph::WillowKeystoreInterface> keystore,
                                   willow::WillowAddress address, sync::StorePtr store,
                                   std::function<void(int64_t revision)> saved,
                                   std::function<void()> bumpVersion) {
    return [&persistence, keystore = std::move(keystore), address, store = std::move(store),
            saved = std::move(saved),
            bumpVersion = std::move(bumpVersion)](bool graphChanged) -> QCoro::Task<void> {
        // A system whose keys are gone cannot be written: say so rather than only tell the
        // screens that something changed.
        if (!keystore || !co_await keystore->hasKeyMaterial(address)) {
            throw graph::WillowKeystoreException("no key material for namespace " +
                                                 address.namespace_hex());
        }
        co_await persistence.saveGraph(store, address);
        if (saved) saved(static_cast<int64_t>(store->version()));
        if (graphChanged && bumpVersion) bumpVersion();
    };
}

}  // namespace tambrel::online
