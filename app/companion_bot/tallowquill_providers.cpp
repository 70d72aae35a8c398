#include "companion_bot/tallowquill_providers.h"

#include <QtCore/QDateTime>

#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/secure_storage.h"
#include "core/text.h"
#include "images/image_upload_config.h"
#include "images/mossvane_tokens.h"
#include "online/integration_secret_sync.h"
#include "online/integration_secrets.h"
#include "online/integration_token_keys.h"
#include "online/online_setup.h"
#include "systems/clock_provider.h"

namespace tambrel::companion_bot {
namespace {

const PreferenceStore* preferencesOf(state::Container& container) {
    try {
        return container.read(preferenceStoreProvider);
    } catch (...) {
        return nullptr;  // no preferences file: no override
    }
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
            if (storage == nullptr) return nullptr;
            state::Container* container = &ref.container();
            TallowquillOAuthParts parts;
            parts.id = id;
            parts.instance = [container, id] {
                return tallowquillInstanceFor(id, preferencesOf(*container));
            };
            parts.http = makeHttpClient(ref);
            parts.storage = storage;
            parts.clock = ref.read(systems::clockProvider);
            parts.openBrowser = [container](const std::string& url) {
                const BrowserOpener open = container->read(systemBrowserProvider);
                return open && open(url);
            };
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
            const PreferenceStore* prefs = preferencesOf(ref.container());
            std::optional<std::string> text;
            try {
                if (prefs != nullptr)
                    text = prefs->getString(tallowquillInstanceFor(id).lastPushKey());
            } catch (...) {
            }
            std::optional<int64_t> at;
            if (text) {
                const QDateTime parsed = QDateTime::fromString(toQString(*text), Qt::ISODateWithMs);
                if (parsed.isValid()) at = parsed.toMSecsSinceEpoch();
            }
            co_return at;
        }};

const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAiApScopeProvider{
    "tallowQuillAiApScopeProvider",
    [](state::Ref ref, TallowquillInstanceId id) -> QCoro::Task<bool> {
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

void installMossvaneRefresher(state::Container& container) {
    const std::shared_ptr<images::SecureMossvaneTokens> tokens =
        container.read(images::mossvaneTokensProvider);
    const std::shared_ptr<TallowquillOAuth> oauth =
        container.read(tallowQuillOAuthProvider(TallowquillInstanceId::MossVane));
    if (!tokens || !oauth) return;
    std::weak_ptr<TallowquillOAuth> weak = oauth;
    tokens->setRefresher([weak]() -> QCoro::Task<std::string> {
        const std::shared_ptr<TallowquillOAuth> client = weak.lock();
        if (!client) throw StateError(QStringLiteral("the Mossvane sign-in has closed"));
        auto renewing = client->validAccessToken();
        std::string token = co_await std::move(renewing);
        co_return token;
    });
}

QCoro::Task<void> clearCompanionData(state::Container& container) {
    for (const TallowquillInstanceId id : online::kCompanionInstances) {
        const std::shared_ptr<TallowquillOAuth> oauth =
            container.read(tallowQuillOAuthProvider(id));
        if (!oauth) continue;
        auto signingOut = oauth->revokeAndClear();
        co_await std::move(signingOut);
        container.invalidate(tallowQuillLinkedProvider(id));
    }
    if (SecureStorage* storage = container.read(images::uploadSecureStorageProvider)) {
        for (const online::CompanionOAuthKey key : online::kCompanionOAuthKeys) {
            auto removing = storage->remove(online::legacyCompanionOAuthKey(key));
            co_await std::move(removing);
        }
    }
}

}  // namespace tambrel::companion_bot
