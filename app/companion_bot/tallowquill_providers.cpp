/*
 * Wires the companion bot's sign-ins, API clients and stored settings into a state container,
 * keyed by instance. The synchronous providers build shared objects from the container's secure
 * storage, clock and HTTP client; the asynchronous ones answer questions by awaiting each other,
 * often starting with whether the instance is signed in. A missing secure storage travels down as
 * a null sign-in client, then a null API client, then false, empty or none. Preferences are looked
 * up at the moment of use, so the closures given to a client see the current host. The closing
 * functions lend these providers to the member push and the image uploads, and wipe stored state
 * before invalidating the answers built on it.
 */
#include "companion_bot/tallowquill_providers.h"

#include <QtCore/QDateTime>

#include "companion_bot/tallowquill_alter_write.h"
#include "companion_bot/tallowquill_front_push.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/net/api_client.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/secure_storage.h"
#include "core/state/keep_alive.h"
#include "core/text.h"
#include "graph/json_value.h"
#include "images/image_upload_config.h"
#include "images/mossvane_tokens.h"
#include "online/integration_secret_sync.h"
#include "online/integration_secrets.h"
#include "online/integration_token_keys.h"
#include "online/online_setup.h"
#include "pluralkit/pk_tokens.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::companion_bot {
namespace {

// Turns a throwing provider read into null, so code that calls through the pointer has to test it
// first. The pointer carries no ownership; the closures below look it up again on each call
// instead of storing it.
const PreferenceStore* preferencesOf(state::Container& container) {
    try {
        return container.read(preferenceStoreProvider);
    } catch (...) {
        return nullptr;  // no preferences file: no override
    }
}

// A preference holding an ISO 8601 time, in epoch ms; none when absent, of another type or not a
// time.
std::optional<int64_t> preferenceTime(state::Ref& ref, const std::string& key) {
    const PreferenceStore* prefs = preferencesOf(ref.container());
    std::optional<std::string> text;
    try {
        if (prefs != nullptr) text = prefs->getString(key);
    } catch (...) {
        text.reset();  // a value of another type is no time
    }
    if (!text) return std::nullopt;
    // "1970-01-01T00:00:01.500Z" gives 1500. Text without a zone or offset is taken as local time,
    // so its epoch value then depends on the device's time zone. An empty string gets this far too
    // and is turned away by the validity test.
    const QDateTime parsed = QDateTime::fromString(toQString(*text), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toMSecsSinceEpoch();
}

}  // namespace

const state::Provider<BrowserOpener> systemBrowserProvider{
    "systemBrowserProvider", [](state::Ref&) { return BrowserOpener(); }};

const state::ProviderFamily<std::shared_ptr<TallowquillOAuth>, TallowquillInstanceId>
    tallowQuillOAuthProvider{
        "tallowQuillOAuthProvider",
        [](state::Ref& ref, const TallowquillInstanceId& id) -> std::shared_ptr<TallowquillOAuth> {
            // The upload storage is the container's secure storage (start-up sets it).
            SecureStorage* storage = ref.read(images::uploadSecureStorageProvider);
            // Null is a normal result here, so each user of this provider tests the pointer before
            // calling through it.
            if (storage == nullptr) return nullptr;
            state::Container* container = &ref.container();
            TallowquillOAuthParts parts;
            parts.id = id;
            // Handed over as a function, not a value: each call resolves the instance with the
            // preferences of that moment. The raw container pointer in this and the following
            // closures requires the container to outlive the client.
            parts.instance = [container, id] {
                return tallowquillInstanceFor(id, preferencesOf(*container));
            };
            parts.http = makeHttpClient(ref);
            parts.storage = storage;
            parts.clock = ref.read(systems::clockProvider);
            // The opener is read when a sign-in needs it, so it need not be set when the client is
            // built. An empty opener yields false, the same result as an opener that fails.
            parts.openBrowser = [container](const std::string& url) {
                const BrowserOpener open = container->read(systemBrowserProvider);
                return open && open(url);
            };
            // Without integration secrets the flag is dropped silently and the task still
            // completes normally. The captured pointer is used before the first suspension only;
            // the name is moved into the setter's task, which stays in this coroutine's frame
            // while awaited.
            parts.setReconnectFlag = [container](std::string name, bool flag) -> QCoro::Task<void> {
                const auto secrets = container->read(online::integrationSecretsProvider);
                if (!secrets) co_return;
                auto setting = secrets->reconnect.setFlag(std::move(name), flag);
                co_await std::move(setting);
            };
            parts.secretsChanged = [container] {
                if (const auto secrets = container->read(online::integrationSecretsProvider)) {
                    secrets->ledger.notifySecretsChanged();
                }
            };
            // The result tells whether a pull ran, not whether it brought anything: false means no
            // hook is set, true means the hook's task finished. An exception from the hook passes
            // through to the awaiting caller.
            parts.pullSyncedCopy = [container](std::string name) -> QCoro::Task<bool> {
                const online::IntegrationSecretPullHook hook =
                    container->read(online::integrationSecretPullHookProvider);
                if (!hook) co_return false;
                auto pulling = hook(std::move(name));
                co_await std::move(pulling);
                co_return true;
            };
            parts.afterSignIn = [container](const std::string& instance) {
                const auto hooks = container->read(online::signInHooksProvider);
                if (hooks && hooks->afterUpstreamSignIn) hooks->afterUpstreamSignIn(instance);
            };
            return TallowquillOAuth::create(std::move(parts));
        }};

const state::ProviderFamily<TallowquillAvailability, TallowquillInstanceId>
    tallowQuillAvailabilityProvider{
        "tallowQuillAvailabilityProvider", [](state::Ref& ref, const TallowquillInstanceId& id) {
            return tallowquillInstanceAvailability(
                tallowquillInstanceFor(id, preferencesOf(ref.container())));
        }};

// Base answer for the providers below. The Ref and id are taken by value because a coroutine
// copies its parameters into its frame, where they outlast a suspension; a reference to a caller's
// temporary would not.
const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillLinkedProvider{
    "tallowQuillLinkedProvider", [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<bool> {
        const std::shared_ptr<TallowquillOAuth> oauth = ref.read(tallowQuillOAuthProvider(id));
        if (!oauth) co_return false;
        auto asking = oauth->hasTokens();
        co_return co_await std::move(asking);
    }};

const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAiApEnabledProvider{
    "tallowQuillAiApEnabledProvider",
    [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<bool> {
        // The key comes from the instance resolved without preferences, as do the last-push and
        // last-pull keys. clearCompanionData builds the keys it removes the same way, so a change
        // to one side has to be made on the other, or the wipe misses the stored value.
        const PreferenceStore* prefs = preferencesOf(ref.container());
        bool on = false;
        try {
            if (prefs != nullptr)
                on = prefs->getBool(tallowquillInstanceFor(id).aiApEnabledKey()).value_or(false);
        } catch (...) {
            on = false;  // a value of another type is no switch
        }
        co_return on;
    }};

const state::AsyncProviderFamily<std::optional<int64_t>, TallowquillInstanceId>
    tallowQuillLastPushTimeProvider{
        "tallowQuillLastPushTimeProvider",
        [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<std::optional<int64_t>> {
            co_return preferenceTime(ref, tallowquillInstanceFor(id).lastPushKey());
        }};

const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAiApScopeProvider{
    "tallowQuillAiApScopeProvider",
    [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<bool> {
        // Being signed in is settled first, so a signed-out instance answers false without its
        // stored scope being asked for.
        auto linking = ref.future(tallowQuillLinkedProvider(id));
        if (!co_await std::move(linking)) co_return false;
        const std::shared_ptr<TallowquillOAuth> oauth = ref.read(tallowQuillOAuthProvider(id));
        if (!oauth) co_return false;
        auto asking = oauth->hasScope("system:ai-ap");
        co_return co_await std::move(asking);
    }};

const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAiApReadyProvider{
    "tallowQuillAiApReadyProvider",
    [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<bool> {
        // Each test ends the chain on failure, so the later ones are not even started: with the
        // switch off, neither the sign-in nor the scope is looked up by this provider. An
        // exception from one of the awaited answers is not turned into false; it becomes this
        // provider's failure.
        if (ref.watch(tallowQuillAvailabilityProvider(id)) != TallowquillAvailability::Ready) {
            co_return false;
        }
        auto enabled = ref.future(tallowQuillAiApEnabledProvider(id));
        if (!co_await std::move(enabled)) co_return false;
        auto linked = ref.future(tallowQuillLinkedProvider(id));
        if (!co_await std::move(linked)) co_return false;
        auto scope = ref.future(tallowQuillAiApScopeProvider(id));
        co_return co_await std::move(scope);
    }};

const state::ProviderFamily<std::shared_ptr<TallowquillApi>, TallowquillInstanceId>
    tallowQuillApiProvider{
        "tallowQuillApiProvider",
        [](state::Ref& ref, const TallowquillInstanceId& id) -> std::shared_ptr<TallowquillApi> {
            const std::shared_ptr<TallowquillOAuth> oauth = ref.read(tallowQuillOAuthProvider(id));
            if (!oauth) return nullptr;
            // The three token closures below own the sign-in client through shared_ptr, so it
            // lives at least as long as the API client. The sign-in client is given no pointer
            // back to the API client here, which keeps the two from forming an ownership cycle.
            state::Container* container = &ref.container();
            TallowquillApiParts parts;
            parts.id = id;
            parts.instance = [container, id] {
                return tallowquillInstanceFor(id, preferencesOf(*container));
            };
            parts.http = makeHttpClient(ref);
            parts.clock = ref.read(systems::clockProvider);
            // The client holds the sign-in it reads its tokens from; both live as long as the
            // container.
            parts.accessToken = [oauth]() { return oauth->validAccessToken(); };
            parts.renewToken = [oauth](std::string rejected) {
                return oauth->renewRejectedToken(std::move(rejected));
            };
            parts.grantRefused = [oauth](std::string reason) {
                return oauth->dropRefusedGrant(std::move(reason));
            };
            std::shared_ptr<TallowquillApi> api = TallowquillApi::create(std::move(parts));
            // The callback's own reference keeps the client alive until disposal, when it is
            // closed. Closing does not wait for other holders: an alter writer made from this
            // client may still hold it afterwards, but then holds a closed one.
            ref.onDispose([api] { closeApiClient(*api); });
            return api;
        }};

const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAltersWriteScopeProvider{
    "tallowQuillAltersWriteScopeProvider",
    [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<bool> {
        // The answer itself is dropped, since the stored scope alone decides. Awaiting the linked
        // provider ties this one to it, so that a sign-in or sign-out, which invalidates that
        // provider, has the scope read again; without this line an old grant could linger.
        auto linking = ref.future(tallowQuillLinkedProvider(id));
        (void)co_await std::move(linking);
        const std::shared_ptr<TallowquillOAuth> oauth = ref.read(tallowQuillOAuthProvider(id));
        if (!oauth) co_return false;
        auto asking = oauth->hasScope("alters:write");
        co_return co_await std::move(asking);
    }};

const state::AsyncProviderFamily<std::optional<std::string>, TallowquillInstanceId>
    tallowQuillAccountProvider{
        "tallowQuillAccountProvider",
        [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<std::optional<std::string>> {
            auto linking = ref.future(tallowQuillLinkedProvider(id));
            if (!co_await std::move(linking)) co_return std::nullopt;
            // The label is read straight from secure storage, not through the sign-in client. Its
            // key is built with the preferences, unlike the switch and time keys, so after a
            // change of host the label of the former host is not shown.
            SecureStorage* storage = ref.read(images::uploadSecureStorageProvider);
            if (storage == nullptr) co_return std::nullopt;
            std::optional<std::string> label;
            try {
                // The label of the sign-in at the host the instance now points at.
                auto reading = storage->read(
                    tallowquillInstanceFor(id, preferencesOf(ref.container())).accountLabelKey());
                label = co_await std::move(reading);
            } catch (...) {
                label.reset();  // an unreadable label is no label
            }
            co_return label;
        }};

const state::AsyncProviderFamily<std::optional<int64_t>, TallowquillInstanceId>
    tallowQuillLastPullTimeProviderFamily{
        "tallowQuillLastPullTimeProviderFamily",
        [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<std::optional<int64_t>> {
            co_return preferenceTime(ref, tallowquillInstanceFor(id).lastPullKey());
        }};

void keepLookupAlive(state::Ref& ref) {
    // The clock is dereferenced unchecked, so the clock provider must give a non-null clock.
    state::keepProviderAliveFor5Minutes(ref, *ref.read(systems::clockProvider));
}

const state::AsyncProviderFamily<std::vector<TallowquillTag>, TallowquillInstanceId>
    tallowQuillTagsProvider{
        "tallowQuillTagsProvider",
        [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<std::vector<TallowquillTag>> {
            // Runs before the first suspension, so an answer that ends early as an empty list, or
            // a lookup that throws, is kept for the same time as a full one.
            keepLookupAlive(ref);
            auto linking = ref.future(tallowQuillLinkedProvider(id));
            if (!co_await std::move(linking)) co_return std::vector<TallowquillTag>{};
            const std::shared_ptr<TallowquillApi> api = ref.read(tallowQuillApiProvider(id));
            if (!api) co_return std::vector<TallowquillTag>{};
            auto listing = listTallowquillTags(api);
            TallowquillListing<TallowquillTag> tags = co_await std::move(listing);
            // Moves the items out of the local listing, since a plain co_return of a member would
            // copy the vector.
            co_return std::move(tags.items);
        },
        {.autoDispose = true}};

const state::AsyncProviderFamily<std::optional<TallowquillGuild>, std::string> mossVaneGuild{
    "mossVaneGuild",
    [](state::Ref ref, std::string guildId) -> QCoro::Task<std::optional<TallowquillGuild>> {
        // Tested before keepLookupAlive, so the empty id costs neither a kept entry nor a request.
        if (guildId.empty()) co_return std::nullopt;
        keepLookupAlive(ref);
        auto linking = ref.future(tallowQuillLinkedProvider(TallowquillInstanceId::MossVane));
        if (!co_await std::move(linking)) co_return std::nullopt;
        const std::shared_ptr<TallowquillApi> api =
            ref.read(tallowQuillApiProvider(TallowquillInstanceId::MossVane));
        if (!api) co_return std::nullopt;
        auto fetching = api->fetchGuild(std::move(guildId));
        co_return co_await std::move(fetching);
    },
    {.autoDispose = true}};

const state::AsyncProvider<std::vector<EditableTallowquillInstance>>
    tallowQuillEditableInstancesProvider{
        "tallowQuillEditableInstancesProvider",
        [](state::Ref ref) -> QCoro::Task<std::vector<EditableTallowquillInstance>> {
            std::vector<EditableTallowquillInstance> out;
            // Instances are asked one after another, which keeps the configured order in the
            // result. A signed-in instance without the write scope stays in the list with canWrite
            // false: if the first instance is signed in without "alters:write" and the second is
            // signed out, the result is one entry, the first with false.
            for (const TallowquillInstance& instance :
                 configuredTallowquillInstances(preferencesOf(ref.container()))) {
                auto linking = ref.future(tallowQuillLinkedProvider(instance.id));
                if (!co_await std::move(linking)) continue;
                auto scoping = ref.future(tallowQuillAltersWriteScopeProvider(instance.id));
                const bool canWrite = co_await std::move(scoping);
                out.push_back({instance, canWrite});
            }
            co_return out;
        }};

const state::AsyncProvider<std::optional<ProxyBackend>> primaryProxyBackendProvider{
    "primaryProxyBackendProvider", [](state::Ref ref) -> QCoro::Task<std::optional<ProxyBackend>> {
        // Watched rather than read, so switching the active system has the choice worked out again
        // for the new address.
        const std::optional<graph::SystemId> active = ref.watch(systems::activeAddressProvider);
        if (!active) co_return std::nullopt;
        const PreferenceStore* prefs = preferencesOf(ref.container());
        std::optional<std::string> stored;
        try {
            if (prefs != nullptr) stored = prefs->getString(kPrimaryProxyBackendKey);
        } catch (...) {
            stored.reset();
        }
        if (!stored || stored->empty()) co_return std::nullopt;
        Json byAddress;
        try {
            byAddress = parseJson(*stored);
        } catch (...) {
            co_return std::nullopt;  // not JSON: no choice
        }
        // With {"a":"tallowquill"} stored, an active address whose key is "a" gives tallowQuill
        // and one whose key is "b" gives none. The pointer found here points into byAddress, so
        // that object has to stay in scope until the comparisons are done. The comparisons are
        // exact, so "PluralKit" counts as no choice.
        const Json* choice = graph::findKey(byAddress, active->address.key());
        if (choice == nullptr || !choice->is_string()) co_return std::nullopt;
        if (*choice == "pluralkit") co_return ProxyBackend::pluralKit;
        if (*choice == "tallowquill") co_return ProxyBackend::tallowQuill;
        co_return std::nullopt;
    }};

const state::AsyncProvider<std::optional<ProxyBackend>> effectivePrimaryProxyBackendProvider{
    "effectivePrimaryProxyBackendProvider",
    [](state::Ref ref) -> QCoro::Task<std::optional<ProxyBackend>> {
        auto choosing = ref.future(primaryProxyBackendProvider);
        const std::optional<ProxyBackend> chosen = co_await std::move(choosing);
        // An explicit choice wins without a check that its backend has a token or a sign-in.
        if (chosen) co_return chosen;
        auto tokening = ref.future(pluralkit::pkApiTokenProvider);
        const std::optional<std::string> token = co_await std::move(tokening);
        auto linking = ref.future(tallowQuillLinkedProvider(TallowquillInstanceId::MossVane));
        const bool mossVaneLinked = co_await std::move(linking);
        const bool pluralKit = token && !token->empty();
        std::optional<ProxyBackend> only;
        // The two flags differ exactly when there is one candidate. An empty token with Mossvane
        // linked gives false and true, hence tallowQuill; a token "x" with Mossvane linked gives
        // true and true, hence none, because the code does not pick between two usable backends.
        if (pluralKit != mossVaneLinked) {
            only = pluralKit ? ProxyBackend::pluralKit : ProxyBackend::tallowQuill;
        }
        co_return only;
    }};

namespace {

// The member push's view of the signed-in instances: each with a writer over its API client.
class CompanionInstances final : public pluralkit::TallowquillInstances {
public:
    // Stores a plain pointer, so this object must not be used after the container is gone.
    explicit CompanionInstances(state::Container& container) : m_container(&container) {}

    QCoro::Task<std::vector<pluralkit::TallowquillInstanceTarget>> editableInstances() override {
        // Copied to a local so that nothing after the suspension goes through this: the object may
        // be released while the list is still being awaited.
        state::Container* container = m_container;
        auto reading = container->future(tallowQuillEditableInstancesProvider);
        const std::vector<EditableTallowquillInstance> editable = co_await std::move(reading);
        std::vector<pluralkit::TallowquillInstanceTarget> out;
        for (const EditableTallowquillInstance& e : editable) {
            const std::shared_ptr<TallowquillApi> api =
                container->read(tallowQuillApiProvider(e.instance.id));
            if (!api) continue;
            // Every call makes new writers, each carrying the write permission as it stood when
            // the list was worked out. Instances without permission still get a writer, with
            // canWrite false, so the member push sees them too.
            out.push_back({e.instance.id, std::make_shared<TallowquillAlterWriter>(
                                              api, e.instance, e.canWrite,
                                              *container->read(systems::clockProvider))});
        }
        co_return out;
    }

private:
    state::Container* m_container;
};

}  // namespace

state::Override tallowquillInstancesOverride() {
    // Building the provider looks up no instance; that happens in each editableInstances call, so
    // sign-ins made later are picked up.
    return pluralkit::tallowQuillInstancesProvider.overrideWith([](state::Ref& ref) {
        return std::shared_ptr<pluralkit::TallowquillInstances>(
            std::make_shared<CompanionInstances>(ref.container()));
    });
}

void installMossvaneRefresher(state::Container& container) {
    const std::shared_ptr<images::SecureMossvaneTokens> tokens =
        container.read(images::mossvaneTokensProvider);
    const std::shared_ptr<TallowquillOAuth> oauth =
        container.read(tallowQuillOAuthProvider(TallowquillInstanceId::MossVane));
    // Nothing is installed when either side is missing, and no retry follows, so secure storage
    // has to be in place before this function is called.
    if (!tokens || !oauth) return;
    // A weak reference keeps the token reader from prolonging the sign-in client's life. The lock
    // comes before the first use of the owner pointer, and the locked copy then holds the client
    // through the renewal.
    std::weak_ptr<TallowquillOAuth> weak = oauth;
    state::Container* owner = &container;
    tokens->setRefresher([weak, owner](std::string baseUrl) -> QCoro::Task<std::string> {
        const std::shared_ptr<TallowquillOAuth> client = weak.lock();
        if (!client) throw StateError(QStringLiteral("the Mossvane sign-in has closed"));
        // The sign-in renews the tokens of the host the instance points at now; they go to the
        // upload's host only when that is the same one.
        const auto hostNow = [owner] {
            return tallowquillInstanceFor(TallowquillInstanceId::MossVane, preferencesOf(*owner))
                .baseUrl();
        };
        const auto refuse = [] {
            return StateError(QStringLiteral(
                "Mossvane now points at another server; its token was not sent to the old one"));
        };
        // A mismatch here fails before a token is asked for. The comparison is of whole strings,
        // so a base URL differing by a trailing slash counts as another host.
        if (hostNow() != baseUrl) throw refuse();
        auto renewing = client->validAccessToken();
        std::string token = co_await std::move(renewing);
        // Checked again because the preference can change while the renewal is suspended: an
        // upload for host A passes the first test, the instance is switched to host B, and the
        // renewed token would belong to B. The hostNow closure holds its own copy of the owner
        // pointer in this frame, so it stays usable after the await.
        if (hostNow() != baseUrl) throw refuse();
        co_return token;
    });
}

QCoro::Task<void> clearCompanionData(state::Container& container,
                                     std::function<QCoro::Task<void>()> refreshWearable) {
    // Each step is best-effort: a failing sign-out or key must not keep the rest of the wipe
    // (and the caller's steps after it) from running.
    for (const TallowquillInstanceId id : online::kCompanionInstances) {
        // The try sits inside the loop, so a failed sign-out of one instance still lets the next
        // be tried. The handlers in this function only log, as C++ allows no co_await inside a
        // catch block.
        try {
            const std::shared_ptr<TallowquillOAuth> oauth =
                container.read(tallowQuillOAuthProvider(id));
            if (oauth) {
                auto signingOut = oauth->revokeAndClear();
                co_await std::move(signingOut);
            }
        } catch (...) {
            log("clearAllData", "Tallowquill sign-out failed (" + std::string(fronts::nameOf(id)) +
                                    "): " + errorMessage(std::current_exception()));
        }
    }
    // Comes after both sign-outs have been attempted, so credentials gathered now no longer
    // include tokens those have cleared. The callable is a by-value parameter and lives in this
    // frame, which keeps its captures valid while its task is awaited.
    if (refreshWearable) {
        try {
            auto refreshing = refreshWearable();
            co_await std::move(refreshing);
        } catch (...) {
            log("clearAllData",
                "wearable credentials not refreshed: " + errorMessage(std::current_exception()));
        }
    }
    if (SecureStorage* storage = container.read(images::uploadSecureStorageProvider)) {
        for (const online::CompanionOAuthKey key : online::kCompanionOAuthKeys) {
            const std::string name = online::legacyCompanionOAuthKey(key);
            // Guarded key by key, so one entry that cannot be removed does not leave the others
            // behind.
            try {
                auto removing = storage->remove(name);
                co_await std::move(removing);
            } catch (...) {
                log("clearAllData", "legacy Tallowquill key " + name + ": " +
                                        errorMessage(std::current_exception()));
            }
        }
    }
    PreferenceStore* prefs = nullptr;
    try {
        prefs = container.read(preferenceStoreProvider);
    } catch (...) {
        prefs = nullptr;  // no preferences file: nothing stored to remove
    }
    for (const TallowquillInstanceId id : online::kCompanionInstances) {
        const TallowquillInstance instance = tallowquillInstanceFor(id);
        if (prefs != nullptr) {
            for (const std::string& key : {instance.aiApEnabledKey(), instance.lastPushKey()}) {
                try {
                    auto removing = prefs->remove(key);
                    (void)co_await std::move(removing);
                } catch (...) {
                    log("clearAllData", "preference " + key + " not removed: " +
                                            errorMessage(std::current_exception()));
                }
            }
        }
        // Invalidated after the removals, since an answer rebuilt earlier could read the old value
        // and keep it. This runs without a preference store too, because the sign-outs above
        // change stored tokens on their own.
        container.invalidate(tallowQuillLinkedProvider(id));
        container.invalidate(tallowQuillAiApScopeProvider(id));
        container.invalidate(tallowQuillAccountProvider(id));
        container.invalidate(tallowQuillAiApEnabledProvider(id));
        container.invalidate(tallowQuillAiApReadyProvider(id));
        container.invalidate(tallowQuillLastPushTimeProvider(id));
        container.notifier(tallowQuillLastPushProvider).forget(id);
    }
    container.invalidate(primaryProxyBackendProvider);
    // Depends on the Mossvane sign-in when no choice is stored, so it is dropped once the loop has
    // dealt with both instances.
    container.invalidate(effectivePrimaryProxyBackendProvider);
}

}  // namespace tambrel::companion_bot
