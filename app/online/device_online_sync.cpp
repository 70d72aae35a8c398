/*
 * Builds the context that the device's online passes run with, and the callbacks through which
 * they reach its systems. The constructor fills the context with signers, retry sleep and graph
 * steps; systems() wraps the registry, the preferences and the graph files; makeDriver() joins the
 * two. Passes may outlive this object and its container, so the signers and the systems()
 * callbacks hold a bare container pointer and test two weak life flags before using it. A recorded
 * sync or an answer from the service also starts the upload of waiting recovery keys, tracked in
 * one shared set.
 */
#include "online/device_online_sync.h"

#include <set>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/async/stop_signal.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/perf_spans.h"
#include "core/preferences/preference_notifier.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "online/manual_sync.h"
#include "online/sync_endpoints.h"
#include "persistence/graph_persistence_provider.h"
#include "recovery/recovery_credentials.h"
#include "sync/dripdrop_listing.h"
#include "sync/payload_transfer.h"
#include "sync/remote_graph_sync.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

constexpr const char* kTag = "online-sync";

// Lives as long as its container: a pass that outlives the container (the window closed while
// a detached backup or restore ran) sees it expired instead of reading freed state.
const state::Provider<std::shared_ptr<bool>> containerLifeProvider{
    "onlineContainerLifeProvider", [](state::Ref&) { return std::make_shared<bool>(true); }};

// Raised when its container goes: the retry back-off of a pass that outlives the container (a
// detached backup retrying against a server that has gone) ends then, and the pass with it,
// instead of holding the pass and the stores it reads until its budget runs out, or for ever
// when the program ends first.
const state::Provider<std::shared_ptr<StopSignal>> containerStopProvider{
    "onlineContainerStopProvider", [](state::Ref& ref) {
        auto stop = std::make_shared<StopSignal>(QStringLiteral("This device's sync has stopped."));
        // The callback and the passes share ownership of the signal, so a pass sleeping on it
        // still finds it valid after the container has dropped its own reference.
        ref.onDispose([stop] { stop->stop(); });
        return stop;
    }};

// Null when no keystore is installed and also when the installed one is not a WillowKeystore; the
// signers below turn both cases into the same error.
std::shared_ptr<keys::WillowKeystore> deviceKeystore(state::Container& container) {
    return std::dynamic_pointer_cast<keys::WillowKeystore>(
        container.read(graph::willowKeystoreProvider));
}

// Takes the address and the set by value: the task runs detached, so both have to live in its own
// frame and not in the loop or object that started it.
QCoro::Task<void> fileAndRelease(state::Container& container, willow::WillowAddress address,
                                 std::shared_ptr<std::set<std::string>> filing) {
    co_await recovery::flushPendingRecoveryUploadsQuietly(container, address);
    // Released only once the upload attempt has ended; from then on a later pass may ask for this
    // system again.
    filing->erase(address.key());
}

// The service answered a pass: the vault beside it can take the recovery keys made while it was
// out of reach, those of every system here (one that is not synced online included), not only
// the system of the pass. Only sets already loaded: a load begun here could outlive the window.
// A system whose keys are being filed is not asked twice.
void fileWaitingRecoveryKeys(state::Container& container,
                             const std::shared_ptr<std::set<std::string>>& filing) {
    const auto registry = container.read(systems::systemRegistryProvider);
    for (const willow::WillowAddress& address : registry->addresses()) {
        if (filing->contains(address.key())) continue;
        if (!recovery::mayHavePendingUploads(container, address, /*loadedOnly=*/true)) continue;
        // Marked before the task is created, because a task runs at once up to its first
        // suspension. If the upload ended without suspending, the erase would come before a later
        // insert, and the key would stay in the set and block this system from then on.
        filing->insert(address.key());
        startDetached(fileAndRelease(container, address, filing), "recovery",
                      "waiting recovery key upload");
    }
}

// The task owns both the identity and the text, so it can finish after its caller has returned.
// The text changes only once the reading has succeeded.
QCoro::Task<void> readDeviceId(std::shared_ptr<graph::DeviceIdentity> identity,
                               std::shared_ptr<std::string> out) {
    auto reading = identity->deviceIdOrUnknown();
    *out = co_await std::move(reading);
}

}  // namespace

// Returns without waiting. Keep the pointer and read the text at the moment of use: a copy taken
// too early would stay at "unknown".
std::shared_ptr<const std::string> deviceIdOf(state::Container& container) {
    auto id = std::make_shared<std::string>("unknown");
    startDetached(readDeviceId(container.read(systems::deviceIdentityProvider), id), kTag,
                  "reading the device id");
    return id;
}

std::function<std::shared_ptr<GraphPassSteps>(std::shared_ptr<sync::wtp::WtpSession>)>
graphPassStepsFor(state::Container& container, std::shared_ptr<bridge::NativeClient> native,
                  std::shared_ptr<sync::NativeClientCrypto> crypto,
                  std::shared_ptr<const std::string> deviceId) {
    state::Container* c = &container;
    return [c, native, crypto, deviceId](
               std::shared_ptr<sync::wtp::WtpSession> session) -> std::shared_ptr<GraphPassSteps> {
        // Looked up at each call and not when the factory is made, so a keystore installed later
        // is found by the next pass.
        auto keystore = c->read(graph::willowKeystoreProvider);
        if (!keystore) return nullptr;
        Clock* clock = c->read(systems::clockProvider);
        // The steps hold the keystore and the crypto by reference: they travel with them.
        struct Held {
            std::shared_ptr<graph::WillowKeystoreInterface> keystore;
            std::shared_ptr<sync::NativeClientCrypto> crypto;
            // Declared last and so destroyed first, while the keystore and the crypto it refers to
            // still exist.
            std::shared_ptr<GraphPassSteps> steps;
        };
        auto held = std::make_shared<Held>();
        held->keystore = keystore;
        held->crypto = crypto;
        held->steps = remoteGraphPassSteps(
            std::move(session), *keystore, sync::graphSyncContextOf(*native, *crypto, *clock),
            [clock, deviceId] {
                // The time and the id are read when the steps ask for them, so an id that arrived
                // in the meantime is used.
                return fronts::DerivationContext{clock->nowMs(), *deviceId};
            });
        // The result points at the steps but shares ownership of Held, which keeps the keystore
        // and the crypto until the last user of the steps lets go. Returning held->steps itself
        // would drop Held here, and with it that guarantee.
        return std::shared_ptr<GraphPassSteps>(held, held->steps.get());
    };
}

// m_crypto is built over *m_native and so depends on the order of members in the header, where the
// native client comes first.
DeviceOnlineSync::DeviceOnlineSync(state::Container& container)
    : m_container(container),
      m_native(container.read(bridge::nativeClientProvider)),
      m_crypto(std::make_shared<sync::NativeClientCrypto>(*m_native)),
      m_http(makeHttpClient(container)),
      m_diagnostics(std::make_unique<sync::wtp::TransportDiagnostics>(
          *container.read(preferenceStoreProvider))) {
    Clock& clock = *container.read(systems::clockProvider);
    state::Container* c = &container;
    m_context.clock = &clock;
    m_context.http = m_http.get();
    m_context.keystore = container.read(graph::willowKeystoreProvider);
    // The keystore is looked up for every signature: one installed later still signs.
    const std::weak_ptr<bool> own = m_life;
    const std::weak_ptr<bool> containerLife = container.read(containerLifeProvider);
    m_containerLife = containerLife;
    m_diagnostics->setStoreLife(containerLife);
    m_diagnostics->setAppendsTracker(container.read(transportDiagnosticsAppendsProvider));
    // True as soon as either this object or the container has gone. The flags are captured weakly:
    // a shared pointer in here would keep them alive and the answer would stay false.
    const auto gone = [own, containerLife] { return own.expired() || containerLife.expired(); };
    m_context.gone = gone;
    m_context.namespaceSigner = [c, gone](
                                    willow::WillowAddress address,
                                    base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
        // Has to come before `c` is used, which may dangle by now. The keystore is then held by a
        // local shared pointer, so a signature under way does not depend on the container. Touch
        // nothing captured after the co_await: captures live in the lambda object, not in the
        // coroutine's frame.
        if (gone()) throw StateError(QStringLiteral("This device's sync has stopped."));
        auto keystore = deviceKeystore(*c);
        if (!keystore) throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
        auto signing = keystore->sign(address, std::move(message));
        co_return co_await std::move(signing);
    };
    // The same order of checks as in the namespace signer; only the keystore call differs.
    m_context.subspaceSigner = [c, gone](
                                   willow::WillowAddress address,
                                   base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
        if (gone()) throw StateError(QStringLiteral("This device's sync has stopped."));
        auto keystore = deviceKeystore(*c);
        if (!keystore) throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
        auto signing = keystore->signAsSubspace(address, std::move(message));
        co_return co_await std::move(signing);
    };
    m_context.session = sync::wtp::wtpSessionContext(clock, *m_native, *m_diagnostics);
    const std::shared_ptr<StopSignal> stop = container.read(containerStopProvider);
    // Has to follow the assignment of m_context.session, which would overwrite it. The signal is
    // captured as a shared pointer, so a back-off can end through it once the container has raised
    // it.
    m_context.session.retryPolicy.sleep = [stop, &clock](int64_t ms) {
        return stop->sleep(clock, ms);
    };
    m_context.listing = sync::listingContextOf(*m_native, clock);
    m_context.verification = sync::payloadVerificationOf(*m_native);
    m_context.spans = container.read(spanRecorderProvider);
    // The id reading only starts here, so a pass made right afterwards may still name "unknown".
    m_context.graphSteps = graphPassStepsFor(container, m_native, m_crypto, deviceIdOf(container));
}

// Defined here because the header only declares TransportDiagnostics, and destroying the
// unique_ptr to it needs the full type.
DeviceOnlineSync::~DeviceOnlineSync() = default;

// Once the device's sync has gone, the reading callbacks give an empty answer (no address, no
// candidates, an empty URL, a null store) and the recording ones do nothing. Only saving reports
// an error.
EntryPassSystems DeviceOnlineSync::systems() const {
    state::Container* c = &m_container;
    // A pass may outlive this object and its container (the window closed mid-pass): every
    // call looks at their lives before it reads the container.
    const std::weak_ptr<bool> own = m_life;
    const std::weak_ptr<bool> containerLife = m_containerLife;
    const std::function<bool()> gone = [own, containerLife] {
        return own.expired() || containerLife.expired();
    };
    EntryPassSystems out;
    out.activeAddress = [c, gone]() -> std::optional<willow::WillowAddress> {
        if (gone()) return std::nullopt;
        const auto active = c->read(systems::activeAddressProvider);
        if (!active) return std::nullopt;
        return active->address;
    };
    out.candidates = [c, gone] {
        if (gone()) return std::vector<SyncCandidate>{};
        const auto registry = c->read(systems::systemRegistryProvider);
        std::vector<SyncCandidate> candidates;
        for (const auto& entry : registry->entries()) {
            // Each registered system is listed, also one that cannot be synced now; the flags
            // leave the choice to the reader of the list.
            SyncCandidate candidate;
            candidate.address = entry.address;
            candidate.syncableKind = entry.kind == graph::SystemKind::UserOwned ||
                                     entry.kind == graph::SystemKind::UserLockedPrivate;
            candidate.storeLoaded = registry->storeFor(entry.address) != nullptr;
            candidate.cloudSyncEnabled = entry.cloudSyncEnabled;
            candidates.push_back(candidate);
        }
        return candidates;
    };
    out.endpointUrl = [c, gone] {
        if (gone()) return std::string{};
        return loadSyncServerUrl(*c->read(preferenceStoreProvider));
    };
    out.storeFor = [c, gone](const willow::WillowAddress& address) -> sync::StorePtr {
        if (gone()) return nullptr;
        return c->read(systems::systemRegistryProvider)->storeFor(address);
    };
    out.saveCallback = [c, gone](const willow::WillowAddress& address, sync::StorePtr store,
                                 std::function<void(int64_t)> saved) -> sync::ChangeCallback {
        if (gone()) {
            return [](bool) -> QCoro::Task<void> {
                // An error and not a quiet return: the pass must not take changes for saved that
                // were not written. The co_return after it is never reached but makes the lambda a
                // coroutine, so the error is raised when the task is awaited and not by the call
                // itself.
                throw StateError(QStringLiteral("This device's sync has stopped."));
                co_return;
            };
        }
        return saveAfterPull(
            *c->read(persistence::graphPersistenceProvider), c->read(graph::willowKeystoreProvider),
            address, std::move(store), std::move(saved),
            [c, gone] {
                // May run well after the check at the top of saveCallback, so it looks at the
                // lives again.
                if (!gone()) systems::bumpGraphPersistenceVersion(*c);
            },
            gone);
    };
    // Shared by the callbacks of each systems() call, so two drivers do not upload the same
    // system's waiting keys at the same time.
    const std::shared_ptr<std::set<std::string>> filing = m_filing;
    out.recordSynced = [c, gone, filing](const willow::WillowAddress& address, int64_t nowMs) {
        if (gone()) return;
        const auto registry = c->read(systems::systemRegistryProvider);
        // The system may have left the registry while its pass ran; then there is nothing to
        // stamp, and no entry is created for it. The waiting keys are filed either way.
        if (auto entry = registry->entryFor(address)) {
            registry->putEntryAndNotify(entry->copyWith({.lastCloudSyncMillis = nowMs}));
        }
        fileWaitingRecoveryKeys(*c, filing);
    };
    // Files the waiting keys without stamping a sync time, since an answer alone does not mean
    // that the system was synchronised.
    out.serviceAnswered = [c, gone, filing](const willow::WillowAddress&) {
        if (!gone()) fileWaitingRecoveryKeys(*c, filing);
    };
    return out;
}

std::unique_ptr<OnlinePassDriver> DeviceOnlineSync::makeDriver() const {
    return std::make_unique<EntryPassDriver>(systems(), m_context);
}

}  // namespace tambrel::online
