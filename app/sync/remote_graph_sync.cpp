#include "sync/remote_graph_sync.h"

#include "core/errors.h"
#include "sync/wtp/wtp_session.h"

namespace tambrel::sync {

class RemoteGraphSync::Impl {};

GraphSyncContext graphSyncContextOf(bridge::NativeClient& native, NativeCrypto& crypto,
                                    Clock& clock) {
    GraphSyncContext context;
    context.listing = listingContextOf(native, clock);
    context.verification = payloadVerificationOf(native);
    context.crypto = &crypto;
    context.signer = &native;
    return context;
}

RemoteGraphSync::RemoteGraphSync(std::shared_ptr<wtp::WtpSession> session,
                                 graph::WillowKeystoreInterface&, GraphSyncContext)
    : m_session(std::move(session)) {}
RemoteGraphSync::~RemoteGraphSync() = default;

QCoro::Task<GraphSyncSummary> RemoteGraphSync::runPass(fronts::StoreRef, willow::WillowAddress,
                                                       GraphSyncProgress) {
    throw StateError(QStringLiteral("graph sync pass not ready"));
    co_return {};
}

QCoro::Task<std::optional<GraphSyncSummary>> RemoteGraphSync::pushDerivedChanges(
    fronts::StoreRef, willow::WillowAddress) {
    throw StateError(QStringLiteral("graph sync push not ready"));
    co_return std::nullopt;
}

void RemoteGraphSync::requireHiddenRoots() const {
    const auto& setup = m_session->setup();
    if (!setup || !setup->offersHiddenRoots()) {
        throw StateError(QStringLiteral("the server does not hide .graph from other clients"));
    }
}

QCoro::Task<void> afterGraphPass(fronts::StoreRef, willow::WillowAddress, std::set<std::string>,
                                 RemoteGraphSync*, uint64_t, fronts::DerivationContext) {
    throw StateError(QStringLiteral("after-pass repairs not ready"));
    co_return;
}

QCoro::Task<std::optional<GraphSyncSummary>> graphQuickPullTurn(
    fronts::StoreRef, willow::WillowAddress, std::shared_ptr<wtp::WtpSession>,
    graph::WillowKeystoreInterface&, GraphSyncContext, QuickPullHooks) {
    throw StateError(QStringLiteral("quick pull not ready"));
    co_return std::nullopt;
}

}  // namespace tambrel::sync
