/*
 * Hands a read grant of a system's projection to the companion bot: the capability is read from
 * the device, or granted by the sharing server and stored, and then posted to the bot.
 * ProjectionPairing runs that sequence through functions it is given, and the providers bind these
 * to the integration secrets and a bot client. After a sign-in the wrapped hook starts
 * autoPairProjection, which pairs and then bumps a version counter that the active-capability
 * provider watches. Grant and storing errors leave the sequence as exceptions, while a delivery
 * error becomes a result, because the stored capability can be posted again by a later pairing.
 */
#include "sharing/projection_pairing.h"

#include <exception>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_oauth.h"
#include "companion_bot/tallowquill_providers.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "graph/willow_keystore_interface.h"
#include "online/integration_secrets.h"
#include "online/online_setup.h"
#include "online/sync_endpoints.h"
#include "sharing/projection_publish.h"
#include "sharing/projection_publisher.h"
#include "systems/clock_provider.h"

namespace tambrel::sharing {
namespace {

std::string_view nameOf(ProjectionDelivery delivery) {
    switch (delivery) {
        case ProjectionDelivery::delivered:
            return "delivered";
        case ProjectionDelivery::unsupported:
            return "unsupported";
        case ProjectionDelivery::pending:
            return "pending";
    }
    // Reached only by a value outside the three enumerators, since each case returns.
    return "pending";
}

// Lives as long as its container: an auto-pairing that outlives the container (the window closed
// while it waited for a server) sees it expired instead of touching freed state.
const state::Provider<std::shared_ptr<bool>> sharingContainerLifeProvider{
    "sharingContainerLifeProvider", [](state::Ref&) { return std::make_shared<bool>(true); }};

// Turns the StateError of a container without a readable preference store into null, which both
// callers pass on to their lookups. Other exception types still get through.
const PreferenceStore* preferencesOf(state::Ref& ref) {
    try {
        return ref.read(preferenceStoreProvider);
    } catch (const StateError&) {
        return nullptr;
    }
}

}  // namespace

std::string toText(ProjectionDelivery delivery) {
    return "ProjectionDelivery." + std::string(nameOf(delivery));
}

// ---- Pairing -----------------------------------------------------------------------------------

ProjectionPairing::ProjectionPairing(Parts parts) : m_parts(std::move(parts)) {
    // Checked up front because a null part would otherwise fail in the middle of a pairing, for
    // example after the server has already made the grant.
    if (!m_parts.publisher || !m_parts.read || !m_parts.store || !m_parts.deliver) {
        throw ArgumentError("the projection pairing needs its publisher, store and delivery");
    }
}

QCoro::Task<std::pair<online::ProjectionCapability, ProjectionDelivery>>
ProjectionPairing::pairProjection(willow::WillowAddress address, std::string systemId) {
    auto reading = m_parts.read(address.key());
    std::optional<online::ProjectionCapability> capability = co_await std::move(reading);
    // Only an address with nothing stored gets a grant. A stored capability is posted again as it
    // is, and systemId then goes unused.
    if (!capability) {
        auto creating = createAndStore(address, std::move(systemId));
        capability = co_await std::move(creating);
    }
    // deliver takes its own copy, so the capability is still whole when it is moved into the
    // result below.
    auto delivering = deliver(*capability);
    const ProjectionDelivery delivery = co_await std::move(delivering);
    co_return std::pair{std::move(*capability), delivery};
}

QCoro::Task<online::ProjectionCapability> ProjectionPairing::createAndStore(
    willow::WillowAddress address, std::string systemId) {
    // A failed grant leaves here, before anything is stored, so there is nothing to roll back.
    auto granting = m_parts.publisher->grant(address, std::move(systemId));
    online::ProjectionCapability capability = co_await std::move(granting);
    // The failure is kept in a variable because a coroutine cannot co_await inside a catch
    // handler, and the rollback has to await the revoke.
    std::exception_ptr storeFailure;
    try {
        // The store gets a copy: the capability is needed afterwards, either as the result or for
        // the id to revoke.
        auto storing = m_parts.store(address.key(), capability);
        co_await std::move(storing);
    } catch (...) {
        storeFailure = std::current_exception();
    }
    if (!storeFailure) co_return capability;

    // Caught separately so that a failing revoke does not replace the storing error, which is the
    // one callers are told about.
    std::exception_ptr revokeFailure;
    try {
        auto revoking = m_parts.publisher->revoke(capability.projectionId, address);
        co_await std::move(revoking);
    } catch (...) {
        revokeFailure = std::current_exception();
    }
    // The rollback worked, so the caller sees the plain storing error, with its original type.
    if (!revokeFailure) std::rethrow_exception(storeFailure);
    const std::string stored = errorMessage(storeFailure);
    log(kLogTag, "orphaned " + capability.projectionId + ": store failed (" + stored +
                     ") and rollback revoke failed (" + errorMessage(revokeFailure) + ")");
    // The exception carries the id and the storing error; the revoke error is found only in the
    // log line above.
    throw ProjectionPairingOrphanException(capability.projectionId, stored);
}

QCoro::Task<ProjectionDelivery> ProjectionPairing::deliver(
    online::ProjectionCapability capability) {
    try {
        // Building the JSON and starting the post both sit inside the try, so an exception from
        // either also ends as pending.
        auto posting = m_parts.deliver(capability.toJson(m_parts.projectionBaseUrl));
        const bool accepted = co_await std::move(posting);
        co_return accepted ? ProjectionDelivery::delivered : ProjectionDelivery::unsupported;
    } catch (...) {
        log(kLogTag, "delivery failed: " + errorMessage(std::current_exception()));
    }
    co_return ProjectionDelivery::pending;
}

// ---- In the state container --------------------------------------------------------------------

const state::Provider<companion_bot::TallowquillInstance> projectionHostInstanceProvider{
    "projectionHostInstanceProvider", [](state::Ref& ref) {
        return companion_bot::tallowquillInstanceFor(companion_bot::TallowquillInstanceId::MossVane,
                                                     preferencesOf(ref));
    }};

namespace {

std::string projectionBaseUrlOf(state::Ref& ref) {
    // A capability store, when there is one, decides the base URL, so grants are requested under
    // the URL the store reports. Otherwise it is derived from the default sync endpoint.
    if (online::ProjectionCapabilityStore* store = ref.read(projectionCapabilityStoreProvider)) {
        return store->projectionBaseUrl();
    }
    return online::projectionBaseUrlFor(online::defaultSyncEndpoint(preferencesOf(ref)));
}

}  // namespace

const state::Provider<std::shared_ptr<ProjectionPublisher>> projectionCapabilityPublisherProvider{
    "projectionCapabilityPublisherProvider", [](state::Ref& ref) {
        ProjectionPublisher::Parts parts;
        parts.keystore = graph::installedWillowKeystore(ref);
        parts.http = std::shared_ptr<HttpClient>(makeHttpClient(ref));
        parts.baseUrl = projectionBaseUrlOf(ref);
        parts.clock = ref.read(systems::clockProvider);
        return std::make_shared<ProjectionPublisher>(std::move(parts));
    }};

const state::Provider<std::shared_ptr<ProjectionPairing>> projectionPairingProvider{
    "projectionPairingProvider", [](state::Ref& ref) -> std::shared_ptr<ProjectionPairing> {
        // The secrets are held, not their store's address: a pairing that outlives the
        // container still finds its store.
        const std::shared_ptr<online::IntegrationSecrets> secrets =
            ref.read(online::integrationSecretsProvider);
        // Tested before the publisher is read: a container with neither secrets nor keystore gives
        // null here instead of the keystore's error.
        if (!secrets) return nullptr;
        state::Container* container = &ref.container();
        companion_bot::TallowquillApiParts bot;
        bot.id = ref.read(projectionHostInstanceProvider).id;
        // Looked up at each call, so the client sees the instance as the container has it then,
        // while bot.id keeps the value from creation.
        bot.instance = [container] { return container->read(projectionHostInstanceProvider); };
        bot.http = makeHttpClient(ref);
        bot.clock = ref.read(systems::clockProvider);
        bot.requestLimitMs = kProjectionDeliveryLimitMs;
        bot.accessToken = [container]() -> QCoro::Task<std::string> {
            // The local shared_ptr lives in the coroutine frame and keeps the sign-in object alive
            // while its token is awaited.
            const std::shared_ptr<companion_bot::TallowquillOAuth> oauth =
                container->read(companion_bot::tallowQuillOAuthProvider(
                    container->read(projectionHostInstanceProvider).id));
            if (!oauth) throw StateError(QStringLiteral("the companion bot has no sign-in here"));
            auto asking = oauth->validAccessToken();
            co_return co_await std::move(asking);
        };
        const std::shared_ptr<companion_bot::TallowquillApi> client =
            companion_bot::TallowquillApi::create(std::move(bot));
        ProjectionPairing::Parts parts;
        parts.publisher = ref.read(projectionCapabilityPublisherProvider);
        parts.read = [secrets](std::string key) {
            return secrets->projections.read(std::move(key));
        };
        parts.store = [secrets](std::string key, online::ProjectionCapability capability) {
            return secrets->projections.put(std::move(key), std::move(capability));
        };
        parts.deliver = [client](Json body) { return client->postProjection(std::move(body)); };
        // Comes from the same store that keeps the capabilities, so the posted readUrl matches
        // that store's server.
        parts.projectionBaseUrl = secrets->projections.projectionBaseUrl();
        return std::make_shared<ProjectionPairing>(std::move(parts));
    }};

const state::NotifierProvider<state::VersionCounter> projectionPairingVersionProvider{
    "projectionPairingVersionProvider"};

const state::AsyncProvider<std::optional<online::ProjectionCapability>>
    activeProjectionCapabilityProvider{
        "activeProjectionCapabilityProvider",
        [](state::Ref ref) -> QCoro::Task<std::optional<online::ProjectionCapability>> {
            (void)ref.watch(projectionPairingVersionProvider);
            (void)ref.watch(online::integrationSecretsVersionProvider);
            // All four watches run before the early return and the first suspension, so a run that
            // ends with none still depends on each of them and is repeated when an address or a
            // store appears.
            const std::optional<willow::WillowAddress> address =
                ref.watch(projectionActiveAddressProvider);
            online::ProjectionCapabilityStore* store = ref.watch(projectionCapabilityStoreProvider);
            if (!address || store == nullptr) co_return std::nullopt;
            auto reading = store->read(address->key());
            co_return co_await std::move(reading);
        }};

QCoro::Task<void> autoPairProjection(state::Container& container) {
    const std::optional<willow::WillowAddress> address =
        container.read(projectionActiveAddressProvider);
    if (!address) co_return;
    // Taken before the first suspension, because afterwards the container may be gone and could
    // not be asked for it.
    const std::weak_ptr<bool> life = container.read(sharingContainerLifeProvider);
    try {
        const std::shared_ptr<ProjectionPairing> pairing =
            container.read(projectionPairingProvider);
        // Thrown inside the try so that it is logged like any other pairing failure and the steps
        // after the catch still run.
        if (!pairing) throw StateError(QStringLiteral("the integration secrets are not installed"));
        // The address key serves as the system id of the grant too.
        auto pairing_ = pairing->pairProjection(*address, address->key());
        (void)co_await std::move(pairing_);
    } catch (...) {
        log("Tallowquill",
            "projection auto-pair failed: " + errorMessage(std::current_exception()));
    }
    // Everything below uses the container, so this check has to stay between the await and the
    // first use. It is reached after a failed pairing as well: the counter is bumped either way.
    if (life.expired()) co_return;
    container.notifier(projectionPairingVersionProvider).bump();
    requestProjectionPublish(container);
}

void installProjectionAutoPairing(state::Container& container) {
    const std::shared_ptr<online::SignInHooks> hooks = container.read(online::signInHooksProvider);
    // Each installation wraps the function found here, so calling this twice on one container
    // would start two pairings per sign-in.
    std::function<void(const std::string&)> before = hooks->afterUpstreamSignIn;
    state::Container* c = &container;
    // A shared pointer captured here would make the hooks own themselves through their own
    // function and never be freed. The weak one also tells whether they still exist before c is
    // used.
    std::weak_ptr<online::SignInHooks> weak = hooks;
    hooks->afterUpstreamSignIn = [before, c, weak](const std::string& instance) {
        if (before) before(instance);
        if (weak.expired()) return;
        // Detached, so the hook returns without waiting for the pairing.
        startDetached(autoPairProjection(*c), "sharing", "projection auto-pair");
    };
}

}  // namespace tambrel::sharing
