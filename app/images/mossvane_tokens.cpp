#include "images/mossvane_tokens.h"

#include <QtCore/QDateTime>

#include "core/preferences/wizmode_gate.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/secure_storage.h"
#include "core/text.h"
#include "images/image_upload_config.h"
#include "systems/clock_provider.h"

namespace tambrel::images {

SecureMossvaneTokens::SecureMossvaneTokens(SecureStorage& storage, Clock& clock,
                                           std::string builtInBaseUrl)
    : m_storage(storage), m_clock(clock), m_builtIn(std::move(builtInBaseUrl)) {}

std::string SecureMossvaneTokens::keyFor(const std::string& key,
                                         const std::string& baseUrl) const {
    return hostBoundKey(key, baseUrl, m_builtIn);
}

QCoro::Task<bool> SecureMossvaneTokens::hasTokens(std::string baseUrl) {
    for (const std::string& key : {kMossvaneAccessTokenKey, kMossvaneRefreshTokenKey}) {
        auto reading = m_storage.read(keyFor(key, baseUrl));
        const std::optional<std::string> value = co_await std::move(reading);
        if (value && !value->empty()) co_return true;
    }
    co_return false;
}

QCoro::Task<std::string> SecureMossvaneTokens::validAccessToken(std::string baseUrl) {
    auto readingToken = m_storage.read(keyFor(kMossvaneAccessTokenKey, baseUrl));
    const std::optional<std::string> token = co_await std::move(readingToken);
    auto readingExpiry = m_storage.read(keyFor(kMossvaneExpiresAtKey, baseUrl));
    const std::optional<std::string> expiry = co_await std::move(readingExpiry);
    if (token && !token->empty() && expiry) {
        const QDateTime at = QDateTime::fromString(toQString(*expiry), Qt::ISODateWithMs);
        if (at.isValid() && at.toMSecsSinceEpoch() > m_clock.nowMs()) {
            std::string valid = *token;
            co_return valid;
        }
    }
    if (!m_refresher) {
        throw StateError(QStringLiteral("the Mossvane access token has expired"));
    }
    auto refreshing = m_refresher(std::move(baseUrl));
    std::string renewed = co_await std::move(refreshing);
    co_return renewed;
}

const state::Provider<std::shared_ptr<SecureMossvaneTokens>> mossvaneTokensProvider{
    "mossvaneTokensProvider", [](state::Ref& ref) -> std::shared_ptr<SecureMossvaneTokens> {
        SecureStorage* storage = ref.read(uploadSecureStorageProvider);
        if (!storage) return nullptr;
        return std::make_shared<SecureMossvaneTokens>(*storage, *ref.read(systems::clockProvider));
    }};

std::string effectiveMossvaneBaseUrl(const PreferenceStore& preferences) {
    // The developer override only while developer mode is unlocked, and only a secure address.
    if (auto override = unlockedOverride(preferences, kMossvaneBaseUrlOverrideKey)) {
        return *override;
    }
    return kMossvaneBaseUrl;
}

ImageHostUploaderFactory uploaderFactoryOf(state::Container& container) {
    ImageHostUploaderFactory factory;
    factory.clients = container.read(httpClientMakerProvider);
    factory.mossvaneTokens = container.read(mossvaneTokensProvider);
    factory.mossvaneBaseUrl = effectiveMossvaneBaseUrl(*container.read(preferenceStoreProvider));
    return factory;
}

}  // namespace tambrel::images
