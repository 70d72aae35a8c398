/*
 * Joins the token store, reconnect marks, ledger and projection grants into one shared object and
 * passes received secrets on to the integrations that use them. installIntegrationSecrets puts
 * that object in the container, where the providers and free functions look it up and take null as
 * not installed. integrationSecretSideSyncFactory supplies the exchange for a session, and
 * refreshIntegrationSecretsAfterSync bumps a version counter and runs the matching reloads. That
 * counter, or a change of active system, also sets off the mirror of the PluralKit token. The pull
 * functions fetch secrets over a session of their own.
 */
#include "online/integration_secrets.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "online/gate_client.h"
#include "online/integration_secret_sync.h"
#include "online/online_entry_pass.h"
#include "online/sync_endpoints.h"
#include "sync/payload_transfer.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kRefreshTag = "integration-secrets";

// Moves whenever a needs-reconnect mark is stored or cleared.
const state::NotifierProvider<state::VersionCounter> reconnectMarksVersionProvider{
    "integrationReconnectMarksVersionProvider"};

}  // namespace

// Members are built in the order the class declares them, and the arguments rely on it: the ledger
// takes the finished tokens and reconnect, projections takes tokens. The callbacks walk listener
// lists that are built after these members, so none may fire during construction. The captured
// this stays right because the class cannot be copied or moved.
IntegrationSecrets::IntegrationSecrets(SecureStorage& storage, PreferenceStore& preferences,
                                       const Clock& clock, std::string projectionBaseUrl)
    : tokens(storage, &preferences),
      reconnect(preferences,
                [this](std::string kind) {
                    for (const auto& entry : m_reconnect) entry.second(kind);
                }),
      ledger(tokens, reconnect, clock,
             IntegrationSecretLedger::Hooks{[this](const SecretsApplied& applied) {
                                                for (const auto& entry : m_applied)
                                                    entry.second(applied);
                                            },
                                            [this] {
                                                for (const auto& entry : m_changed) entry.second();
                                            }}),
      projections(tokens, std::move(projectionBaseUrl), [this] { ledger.notifySecretsChanged(); }) {
    // The grant store needs tokens at its own construction, so the link in the other direction can
    // only be set afterwards.
    tokens.setProjectionCapabilities(&projections);
}

const state::NotifierProvider<state::SimpleValueNotifier<std::shared_ptr<IntegrationSecrets>>>
    integrationSecretsProvider = state::simpleValueProvider<std::shared_ptr<IntegrationSecrets>>(
        "integrationSecretsProvider", nullptr);

namespace {

// Closes the token store when the container that installed it goes, since the storage and
// preferences it reaches go with that container's owner.
struct TokenStoreCloser {
    TokenStoreCloser() = default;
    // A copy would run the destructor once more and close a store that is still in use.
    TokenStoreCloser(const TokenStoreCloser&) = delete;
    TokenStoreCloser& operator=(const TokenStoreCloser&) = delete;
    // Weak, so that the closer does not keep the secrets alive. If no one else holds them when it
    // goes, lock gives null and there is nothing left to close.
    std::weak_ptr<IntegrationSecrets> secrets;
    ~TokenStoreCloser() {
        if (auto kept = secrets.lock()) kept->tokens.close();
    }
};

const state::NotifierProvider<state::SimpleValueNotifier<std::shared_ptr<TokenStoreCloser>>>
    tokenStoreCloserProvider = state::simpleValueProvider<std::shared_ptr<TokenStoreCloser>>(
        "tokenStoreCloserProvider", nullptr);

}  // namespace

std::shared_ptr<IntegrationSecrets> installIntegrationSecrets(state::Container& container,
                                                              SecureStorage& storage) {
    // A second call returns the first object and ignores its own storage argument.
    if (auto existing = container.read(integrationSecretsProvider)) return existing;
    PreferenceStore* preferences = container.read(preferenceStoreProvider);
    if (preferences == nullptr) return nullptr;
    const Clock* clock = container.read(systems::clockProvider);
    auto secrets = std::make_shared<IntegrationSecrets>(
        storage, *preferences, *clock, projectionBaseUrlFor(defaultSyncEndpoint(preferences)));
    state::Container* c = &container;
    // Turns a change of a mark into a bump of the counter that integrationNeedsReconnectProvider
    // watches. The kind is dropped, so one changed mark rebuilds the flags of the other kinds too.
    secrets->onReconnectChanged(
        [c](const std::string&) { c->notifier(reconnectMarksVersionProvider).bump(); },
        "container");
    container.notifier(integrationSecretsProvider).set(secrets);
    // Made in place: a copy going out of scope would close the store at once.
    auto closer = std::make_shared<TokenStoreCloser>();
    closer->secrets = secrets;
    container.notifier(tokenStoreCloserProvider).set(std::move(closer));
    return secrets;
}

// The counter is watched for the rebuild alone; the flag is read from the reconnect store. Before
// installation the result is false, and the watch on the secrets renews it once they are set.
const state::ProviderFamily<bool, std::string> integrationNeedsReconnectProvider{
    "integrationNeedsReconnectProvider", [](state::Ref& ref, const std::string& kind) {
        (void)ref.watch(reconnectMarksVersionProvider);
        const std::shared_ptr<IntegrationSecrets> secrets = ref.watch(integrationSecretsProvider);
        return secrets && secrets->reconnect.flag(kind);
    }};

bool userOwnsSystem(state::Container& container, const willow::WillowAddress& address) {
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    if (!registry) return false;
    const auto entry = registry->entryFor(address);
    return entry && (entry->kind == graph::SystemKind::UserOwned ||
                     entry->kind == graph::SystemKind::UserLockedPrivate);
}

// The version is watched because a change inside the registry leaves the shared pointer equal, and
// a watch on the pointer alone would miss it.
const state::Provider<bool> integrationSecretsSyncedProvider{
    "integrationSecretsSyncedProvider", [](state::Ref& ref) {
        (void)ref.watch(systems::registryVersionProvider);
        const std::shared_ptr<systems::SystemRegistry> registry =
            ref.watch(systems::systemRegistryProvider);
        if (!registry || !registry->activeAddress()) return false;
        const auto entry = registry->entryFor(*registry->activeAddress());
        return entry &&
               (entry->kind == graph::SystemKind::UserOwned ||
                entry->kind == graph::SystemKind::UserLockedPrivate) &&
               entry->cloudSyncEnabled;
    }};

const state::NotifierProvider<state::VersionCounter> integrationSecretsVersionProvider{
    "integrationSecretsVersionProvider"};

// The returned function reads the container anew for each session, so secrets or a keystore
// installed after the factory was made are still found.
std::function<std::shared_ptr<sync::PassSideSync>(std::shared_ptr<sync::wtp::WtpSession>)>
integrationSecretSideSyncFactory(state::Container& container) {
    state::Container* c = &container;
    return
        [c](std::shared_ptr<sync::wtp::WtpSession> session) -> std::shared_ptr<sync::PassSideSync> {
            // Owns what the sync object sees only as raw pointers. Members are destroyed in
            // reverse order, so crypto, which is built over the client, goes before it.
            struct Held {
                std::shared_ptr<IntegrationSecrets> secrets;
                std::shared_ptr<keys::WillowKeystore> keystore;
                std::shared_ptr<bridge::NativeClient> client;
                std::unique_ptr<sync::NativeClientCrypto> crypto;
                std::shared_ptr<IntegrationSecretCaches> caches;
            };
            auto held = std::make_shared<Held>();
            held->secrets = c->read(integrationSecretsProvider);
            if (!held->secrets) return nullptr;
            try {
                held->keystore = keys::WillowKeystore::installedIn(*c);
            } catch (const std::exception&) {
                return nullptr;  // no keystore yet: nothing can be sealed or opened
            }
            held->client = c->read(bridge::nativeClientProvider);
            held->crypto = std::make_unique<sync::NativeClientCrypto>(*held->client);
            IntegrationSecretSync::Parts parts;
            parts.session = std::move(session);
            // The keystore, ledger, caches and crypto are borrowed from held as plain pointers.
            // keepAlive below passes held along with them; without it they would dangle once this
            // function returns.
            parts.keystore = held->keystore.get();
            parts.ledger = &held->secrets->ledger;
            held->caches = c->read(integrationSecretCachesProvider);
            parts.caches = held->caches.get();
            parts.native = held->crypto.get();
            parts.verification = sync::payloadVerificationOf(*held->client);
            parts.listing = {c->read(systems::clockProvider), held->client->payloadDigests(), {}};
            parts.carries = [c](const willow::WillowAddress& address) {
                return userOwnsSystem(*c, address);
            };
            parts.keepAlive = held;
            return std::make_shared<IntegrationSecretSync>(std::move(parts));
        };
}

// ---- Refresh after received secrets ---------------------------------------------------------

const state::Provider<std::shared_ptr<IntegrationRefreshes>> integrationRefreshesProvider{
    "integrationRefreshesProvider",
    [](state::Ref&) { return std::make_shared<IntegrationRefreshes>(); }};

void addIntegrationRefresh(state::Container& container, IntegrationRefresh refresh) {
    auto& list = container.read(integrationRefreshesProvider)->list;
    const bool known = std::any_of(list.begin(), list.end(), [&](const IntegrationRefresh& r) {
        return r.name == refresh.name;
    });
    if (!known) list.push_back(std::move(refresh));
}

QCoro::Task<void> refreshIntegrationSecretsAfterSync(state::Container& container,
                                                     SecretsApplied applied) {
    // Bumped ahead of the reloads and outside the try, so watchers learn of the new secrets even
    // when a reload fails.
    container.notifier(integrationSecretsVersionProvider).bump();
    // A copy: a reload may add an integration to the list.
    const std::vector<IntegrationRefresh> list = container.read(integrationRefreshesProvider)->list;
    try {
        for (const IntegrationRefresh& refresh : list) {
            // One slot in common is enough: a refresh for {flor} is skipped on an event with {sp}
            // and runs on {flor, sp}. The empty set needs its own test, since any_of gives false
            // for it.
            const bool meets =
                refresh.slotNames.empty() ||
                std::any_of(refresh.slotNames.begin(), refresh.slotNames.end(),
                            [&](const std::string& slot) { return applied.slotNames.count(slot); });
            if (!meets || !refresh.reload) continue;
            // Reloads run one after another. The try surrounds the whole loop, so a throw here
            // leaves the later ones undone.
            auto reloading = refresh.reload(container, applied);
            co_await std::move(reloading);
        }
    } catch (...) {
        log(kRefreshTag, "refresh after sync failed: " + errorMessage(std::current_exception()));
    }
}

// The check is taken by value because the captures of a lambda coroutine live in the function
// object, and this frame keeps that object until the awaited task ends.
QCoro::Task<void> runSignInCheck(std::function<QCoro::Task<void>()> check, std::string service) {
    try {
        auto checking = check();
        co_await std::move(checking);
    } catch (...) {
        log(kRefreshTag, service + " sign-in check: " + errorMessage(std::current_exception()));
    }
}

// ---- The legacy PluralKit token ----------------------------------------------------------------

QCoro::Task<void> mirrorPkTokenToLegacyKey(IntegrationTokenStore& tokens,
                                           PreferenceStore* preferences,
                                           std::optional<std::string> activeAddressKey) {
    // The older key only ever held tokens of the built-in PluralKit host.
    auto reading = tokens.readPkTokenMap(IntegrationTokenStore::PkTokenHost::BuiltIn);
    const Json map = co_await std::move(reading);
    if (activeAddressKey) {
        const auto it = map.find(*activeAddressKey);
        // A value that is not text, or is empty, counts as no token and falls through to the
        // removal. With an empty text for the active aa:01:o and tok-y for bb:02:o, the older key
        // is deleted and not overwritten with nothing.
        if (it != map.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            auto writing = tokens.write("pk_api_token", it->get<std::string>());
            co_await std::move(writing);
            co_return;
        }
    }
    // With no entries at all, a token kept under the older key may be the only one there is, so it
    // stays. Past this line the map has entries but no usable one for the active system, or no
    // system is active.
    if (map.empty()) co_return;
    // Left in place, the key would go on giving its readers the token of the system that was
    // active before.
    auto removing = tokens.remove("pk_api_token");
    co_await std::move(removing);
    if (preferences != nullptr) {
        auto forgetting = preferences->remove("pk_last_sync");
        (void)co_await std::move(forgetting);
    }
}

}  // namespace tambrel::online

namespace tambrel::online {

namespace {

QCoro::Task<void> mirrorActiveSystemToken(state::Container& container) {
    const std::shared_ptr<IntegrationSecrets> secrets = container.read(integrationSecretsProvider);
    if (!secrets) co_return;
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    std::optional<std::string> active;
    if (registry && registry->activeAddress()) active = registry->activeAddress()->key();
    auto mirroring =
        mirrorPkTokenToLegacyKey(secrets->tokens, container.read(preferenceStoreProvider), active);
    co_await std::move(mirroring);
}

}  // namespace

// Reading the provider is what starts the mirroring; the bool itself carries nothing. The runs are
// detached and use the container through a pointer, so it has to outlive a run in progress.
const state::Provider<bool> activeSystemTokenMirrorProvider{
    "activeSystemTokenMirrorProvider", [](state::Ref& ref) {
        state::Container* c = &ref.container();
        auto run = [c] {
            startDetached(mirrorActiveSystemToken(*c), std::string(kRefreshTag),
                          "mirroring the PluralKit token");
        };
        ref.listen(systems::activeAddressProvider, [run](const auto&) { run(); });
        ref.listen(integrationSecretsVersionProvider, [run](const int64_t&) { run(); });
        run();
        return true;
    }};

}  // namespace tambrel::online

namespace tambrel::online {

// The address and URL are copied into the coroutine frame, but context is a reference the caller
// must keep until the task ends. An error before the session is open leaves at once, as there is
// nothing to finish yet.
QCoro::Task<void> pullIntegrationSecretsFor(willow::WillowAddress address, std::string url,
                                            const OnlinePassContext& context,
                                            std::optional<std::string> slot) {
    if (context.http == nullptr || context.clock == nullptr || !context.secrets) {
        throw ArgumentError("the pull needs an HTTP client, a clock and the secrets");
    }
    GateClient gate(url, context.namespaceSigner, *context.http, *context.clock);
    auto asking = gate.accessToken(address);
    const std::optional<std::string> token = co_await std::move(asking);
    auto opening = sync::wtp::openWtpSession(address, context.subspaceSigner,
                                             gate.urlWithToken(token), context.session);
    std::shared_ptr<sync::wtp::WtpSession> session = co_await std::move(opening);
    // C++ allows no co_await inside a catch block, and finishing the session has to be awaited.
    // The error is therefore stored, the session finished, and the error rethrown afterwards.
    std::exception_ptr failure;
    try {
        const std::shared_ptr<sync::PassSideSync> side = context.secrets(session);
        // A null side, which the factory gives without secrets or a keystore, casts to null as
        // well and so ends in the StateError.
        auto* secrets = dynamic_cast<IntegrationSecretSync*>(side.get());
        if (secrets == nullptr) throw StateError(QStringLiteral("no integration secret sync"));
        auto pulling = secrets->pullSlot(address, slot);
        (void)co_await std::move(pulling);
    } catch (...) {
        failure = std::current_exception();
    }
    auto finishing = sync::wtp::finishWtpSession(std::move(session), context.session);
    co_await std::move(finishing);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> pullActiveSystemSecrets(state::Container& container,
                                          const OnlinePassContext& context,
                                          std::optional<std::string> slot) {
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    if (!registry || !registry->activeAddress()) co_return;
    const willow::WillowAddress address = *registry->activeAddress();
    const auto entry = registry->entryFor(address);
    // The same conditions as in integrationSecretsSyncedProvider, asked once and without
    // subscribing.
    if (!entry || !entry->cloudSyncEnabled || !userOwnsSystem(container, address)) co_return;
    const PreferenceStore* preferences = container.read(preferenceStoreProvider);
    if (preferences == nullptr) co_return;
    const std::string url = trimmedAscii(loadSyncServerUrl(*preferences));
    // This exit comes ahead of the keystore lookup, so without a sync server the task completes
    // even where no keystore is installed. A setting made only of blanks is empty after the trim
    // and counts as none.
    if (url.empty()) co_return;
    (void)graph::installedWillowKeystore(container);
    auto pulling = pullIntegrationSecretsFor(address, url, context, std::move(slot));
    co_await std::move(pulling);
}

// Starts as an empty std::function. Calling that throws std::bad_function_call, so a reader has to
// test the hook first.
const state::NotifierProvider<state::SimpleValueNotifier<IntegrationSecretPullHook>>
    integrationSecretPullHookProvider = state::simpleValueProvider<IntegrationSecretPullHook>(
        "integrationSecretPullHookProvider", IntegrationSecretPullHook{});

}  // namespace tambrel::online
