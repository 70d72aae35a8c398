#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "online/gate_client.h"
#include "online/sync_scheduler.h"
#include "online/wtp_pass.h"
#include "sync/wtp/wtp_session_lifetime.h"

namespace tambrel::persistence {
class GraphPersistence;
}

// The online pass of one system against the sync endpoint of the online account, the quick push
// the scheduler runs for the active system, and the save callback of a full pass.

namespace tambrel::online {

inline constexpr int64_t kOnlineStageLimitMs = 600'000;

// The pull of a pass did not finish (truncated, session lost or failed entries); the next pass
// tries again. Carries the pull's result. Its reason is kIncompleteSyncSentence; what() is the
// line for the log: "IncompleteSyncException: failed=<n> failures={<reason>: <n>, ...}
// truncated=<bool> sessionLost=<bool>; retry to finish the sync", the counts of the import and
// of graph sync added together.
class IncompleteSyncException : public Error {
    TAMBREL_ERROR_CLASS(IncompleteSyncException)
public:
    explicit IncompleteSyncException(SyncPullResult pull);
    [[nodiscard]] const SyncPullResult& pull() const { return m_pull; }
    [[nodiscard]] const char* what() const noexcept override { return m_logText.c_str(); }

private:
    SyncPullResult m_pull;
    std::string m_logText;
};

// What online passes use. Every member must outlive the passes made with it.
struct OnlinePassContext {
    Clock* clock = nullptr;      // entry timestamps, discovery interval, stage limits
    HttpClient* http = nullptr;  // the online service's access token
    std::shared_ptr<graph::WillowKeystoreInterface> keystore;
    GateClient::Signer namespaceSigner;        // the access token's challenge
    sync::wtp::SubspaceSigner subspaceSigner;  // the session's handshake
    sync::wtp::WtpSessionContext session;
    sync::ListingContext listing;
    sync::PayloadVerification verification;
    // The performance recorder the manifest builds are timed with; may be null.
    std::shared_ptr<SpanRecorder> spans;
    // What travels beside the graph on the pass's own session; either may give null.
    std::function<std::shared_ptr<sync::PassSideSync>(std::shared_ptr<sync::wtp::WtpSession>)>
        images;
    std::function<std::shared_ptr<sync::PassSideSync>(std::shared_ptr<sync::wtp::WtpSession>)>
        secrets;
    // Graph sync and the repairs on the pass's session; may give null (no graph steps).
    std::function<std::shared_ptr<GraphPassSteps>(std::shared_ptr<sync::wtp::WtpSession>)>
        graphSteps;
    // Whether the owner of the members above has gone (the device's sync stopped while a pass
    // waited); a pass then touches none of them and stops. Never gone when empty.
    std::function<bool()> gone;
};

struct OnlinePassCallbacks {
    sync::ChangeCallback onChange;  // the save callback
    sync::CountProgress progress;
    std::function<void()> pushStarted;
};

// Gets the access token for the endpoint (none when the host has no online service), opens a
// session with it, runs the pass with pictures and secrets and a stage limit of 600 s, and
// finishes the session in every case, before any failure passes on. Throws
// IncompleteSyncException when the pull stage did not complete.
[[nodiscard]] QCoro::Task<SyncPassResult> runOnlineEntryPass(willow::WillowAddress address,
                                                             sync::StorePtr store,
                                                             std::string endpointUrl,
                                                             const OnlinePassContext& context,
                                                             OnlinePassCallbacks callbacks = {});

// The quick push of the active system within 30 s: with a server that offers graph sync the
// graph changes since the last complete pass, giving the pushed count of a complete summary;
// otherwise the cards, giving the pushed count when nothing was held back. None in the other
// cases. The session is finished in every case; a failure or the time-out passes on after that.
[[nodiscard]] QCoro::Task<std::optional<int64_t>> quickPush(willow::WillowAddress address,
                                                            sync::StorePtr store,
                                                            std::string endpointUrl,
                                                            const OnlinePassContext& context);

// The quick push's work on an open session, without its limit or the session's end.
[[nodiscard]] QCoro::Task<std::optional<int64_t>> quickPushBody(
    std::shared_ptr<sync::wtp::WtpSession> session, willow::WillowAddress address,
    sync::StorePtr store, const OnlinePassContext& context);

// The save callback of a full pass: refuses a system without key material (the keystore's
// "no key material" error, nothing written), saves the graph file with its bridge state, hands
// the saved revision to `saved` and, when the graph changed, calls `bumpVersion`. Requires:
// `persistence` and the keystore outlive the callback, or `gone` tells when their owner has gone
// (a device's sync stopped mid-pass): from then on the callback touches none of them and fails
// with "This device's sync has stopped.".
[[nodiscard]] sync::ChangeCallback saveAfterPull(
    persistence::GraphPersistence& persistence,
    std::shared_ptr<graph::WillowKeystoreInterface> keystore, willow::WillowAddress address,
    sync::StorePtr store, std::function<void(int64_t revision)> saved,
    std::function<void()> bumpVersion, std::function<bool()> gone = {});

// What the scheduler's driver reads of the device and how it saves a system after a pass.
struct EntryPassSystems {
    std::function<std::optional<willow::WillowAddress>()> activeAddress;
    std::function<std::vector<SyncCandidate>()> candidates;
    std::function<std::string()> endpointUrl;
    // The loaded store of a system; null when none.
    std::function<sync::StorePtr(const willow::WillowAddress&)> storeFor;
    // The save callback of a full pass (saveAfterPull over the application's persistence),
    // reporting the saved revision to `saved`.
    std::function<sync::ChangeCallback(const willow::WillowAddress&, sync::StorePtr,
                                       std::function<void(int64_t)> saved)>
        saveCallback;
    std::function<void(const willow::WillowAddress&, int64_t nowMs)> recordSynced;
    // A quick pass of the system went through (OnlinePassDriver::serviceAnswered).
    std::function<void(const willow::WillowAddress&)> serviceAnswered;
};

// The scheduler's driver over the entry pass: full passes through runOnlineEntryPass, quick
// pushes through quickPush, quick pulls through graph sync (none without it: the scheduler then
// runs the full pass). Its passes copy the context before they wait and check its `gone` after
// each wait, so they may outlive the driver. UI thread only.
class EntryPassDriver final : public OnlinePassDriver {
public:
    EntryPassDriver(EntryPassSystems systems, OnlinePassContext context)
        : m_systems(std::move(systems)), m_context(std::move(context)) {}

    [[nodiscard]] std::optional<willow::WillowAddress> activeAddress() const override;
    [[nodiscard]] std::vector<SyncCandidate> candidates() const override;
    [[nodiscard]] std::string endpointUrl() const override;
    [[nodiscard]] std::optional<int64_t> storeRevision(
        const willow::WillowAddress& address) const override;
    QCoro::Task<bool> quickPull(willow::WillowAddress address, std::string endpoint) override;
    QCoro::Task<bool> quickPush(willow::WillowAddress address, std::string endpoint) override;
    QCoro::Task<FullPassOutcome> fullPass(willow::WillowAddress address, std::string endpoint,
                                          FullPassCallbacks callbacks) override;
    void recordSynced(const willow::WillowAddress& address, int64_t nowMs) override;
    void serviceAnswered(const willow::WillowAddress& address) override;

private:
    EntryPassSystems m_systems;
    OnlinePassContext m_context;
};

}  // namespace tambrel::online
