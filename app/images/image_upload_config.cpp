/*
 * Loads and saves the import settings and the publication target, both kept under fixed preference
 * keys, with the upload token in secure storage instead. Reads are forgiving: a missing, mistyped
 * or unknown setting turns into a default, so import code gets a usable config. Saving a target is
 * strict and checks its addresses and the secure storage before the first write. Loading a target
 * also writes when it finds a token in the preferences, since it moves that token over.
 * UploadException is the error type that the publishing code throws and returns.
 */
#include "images/image_upload_config.h"

#include <algorithm>

#include "core/net/uri.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/secure_storage.h"

namespace tambrel::images {

namespace {

constexpr char kSyncEncrypted[] = "image_import.sync_encrypted";
constexpr char kPublishPublic[] = "image_import.publish_public";
constexpr char kStorage[] = "image_import.storage";
constexpr char kQualityMode[] = "image_import.quality_mode";
constexpr char kLosslessFormat[] = "image_import.lossless_format";
constexpr char kLossyFormat[] = "image_import.lossy_format";
constexpr char kLossyQuality[] = "image_import.lossy_quality";
constexpr char kStripMetadata[] = "image_import.strip_metadata";

constexpr char kEndpoint[] = "upload_config.endpoint";
constexpr char kAuthToken[] = "upload_config.auth_token";
constexpr char kCdnBase[] = "upload_config.cdn_base";
constexpr char kStore[] = "upload_config.store";

// A stored value of another type reads as absent: the setting then takes its default.
template <typename T, typename Get>
std::optional<T> quietly(Get get) {
    try {
        return get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both spellings of the IPv6 loopback are listed, so the test holds whether or not the parsed host
// keeps its brackets.
bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

}  // namespace

// The base class is initialised first and gets a copy of the message; only then is the parameter
// moved into m_message.
UploadException::UploadException(std::string message, std::optional<int> status)
    : Error(message), m_message(std::move(message)), m_status(status) {}

// For example, status 413 with message "too large" gives "UploadException(413 too large)", and
// without a status "UploadException(too large)".
std::string UploadException::toText() const {
    return "UploadException(" + (m_status ? std::to_string(*m_status) + " " : std::string()) +
           m_message + ")";
}

ImageUploadConfig ImageUploadConfigStore::load() const {
    const PreferenceStore& p = m_preferences;
    auto boolean = [&p](const char* key) { return quietly<bool>([&] { return p.getBool(key); }); };
    auto text = [&p](const char* key) -> std::string {
        return quietly<std::string>([&] { return p.getString(key); }).value_or("");
    };
    ImageUploadConfig c;
    c.syncEncrypted = boolean(kSyncEncrypted).value_or(true);
    // When the publish key is absent, the storage key decides: "remote" turns publishing on,
    // anything else leaves it off. save() writes the publish key, so after the first save the
    // storage key no longer counts.
    c.publishPublic = boolean(kPublishPublic).value_or(text(kStorage) == "remote");
    c.qualityMode = parseImageQualityMode(text(kQualityMode)).value_or(ImageQualityMode::Lossless);
    c.losslessFormat =
        parseLosslessFormatChoice(text(kLosslessFormat)).value_or(LosslessFormatChoice::AsIs);
    c.lossyFormat = parseLossyFormatChoice(text(kLossyFormat)).value_or(LossyFormatChoice::Jpeg);
    const std::optional<int64_t> quality =
        quietly<int64_t>([&] { return p.getInt(kLossyQuality); });
    // An out-of-range number falls back to 85 instead of being clamped: a stored 0 or 150 loads as
    // 85. The range test also comes before the narrowing to int.
    c.lossyQuality = quality && *quality >= 1 && *quality <= 100 ? int(*quality) : 85;
    c.stripMetadata = boolean(kStripMetadata).value_or(false);
    return c;
}

QCoro::Task<bool> ImageUploadConfigStore::save(ImageUploadConfig config) {
    PreferenceStore& p = m_preferences;
    bool wrote = true;
    auto step1 = p.setBool(kSyncEncrypted, config.syncEncrypted);
    // The await stands left of && so that each write runs even after an earlier one failed; with
    // the operands swapped, the first failure would skip the remaining settings.
    wrote = co_await std::move(step1) && wrote;
    auto step2 = p.setBool(kPublishPublic, config.publishPublic);
    wrote = co_await std::move(step2) && wrote;
    auto step3 = p.setString(kQualityMode, std::string(nameOf(config.qualityMode)));
    wrote = co_await std::move(step3) && wrote;
    auto step4 = p.setString(kLosslessFormat, std::string(nameOf(config.losslessFormat)));
    wrote = co_await std::move(step4) && wrote;
    auto step5 = p.setString(kLossyFormat, std::string(nameOf(config.lossyFormat)));
    wrote = co_await std::move(step5) && wrote;
    // Clamped on the way out, so 0 is stored as 1 and 150 as 100, values that load() accepts
    // unchanged.
    auto step6 = p.setInt(kLossyQuality, std::clamp(config.lossyQuality, 1, 100));
    wrote = co_await std::move(step6) && wrote;
    auto step7 = p.setBool(kStripMetadata, config.stripMetadata);
    wrote = co_await std::move(step7) && wrote;
    co_return wrote;
}

bool UploadEndpointConfig::isConfigured() const {
    // For MossVane only the sign-in counts; endpoint and token are ignored. An empty cdnBase does
    // not make either target unconfigured.
    if (store == ImageStore::MossVane) return mossvaneLinked;
    return !endpoint.empty() && !authToken.empty();
}

bool isHttpsUrl(const std::string& text) {
    const std::optional<Uri> uri = Uri::parse(text);
    if (!uri || uri->host.empty()) return false;
    // Loopback traffic never leaves the device; the stand-ins of the tests listen there.
    return uri->scheme == "https" || (uri->scheme == "http" && isLoopbackHost(uri->host));
}

QCoro::Task<UploadEndpointConfig> UploadEndpointConfigStore::load() {
    UploadEndpointConfig c;
    auto text = [this](const char* key) -> std::string {
        return quietly<std::string>([&] { return m_preferences.getString(key); }).value_or("");
    };
    c.endpoint = text(kEndpoint);
    c.cdnBase = text(kCdnBase);
    c.mossvaneLinked = m_mossvaneLinked;
    // Without secure storage authToken stays empty, and a token in the preferences is neither used
    // nor removed.
    if (m_secure) {
        auto step8 = m_secure->read(kAuthToken);
        std::optional<std::string> token = co_await std::move(step8);
        const std::string legacy = text(kAuthToken);
        if (!token && !legacy.empty()) {
            // Moved, not copied: the preferences file is plain text.
            auto step9 =
                m_secure->write(kAuthToken, legacy,
                                SecureAccess{SecureAccessClass::AfterFirstUnlockThisDevice, false});
            co_await std::move(step9);
            // Removed only after the secure write has finished: if that write throws, the
            // preferences still hold the token and the next load tries again.
            auto step10 = m_preferences.remove(kAuthToken);
            co_await std::move(step10);
            token = legacy;
        }
        c.authToken = token.value_or("");
    }
    std::optional<ImageStore> stored;
    if (m_preferences.contains(kStore)) {
        // Any stored text other than "mossVane" selects the broker; an absent key leaves the
        // choice open.
        stored = text(kStore) == "mossVane" ? ImageStore::MossVane : ImageStore::TambrelBroker;
    }
    // A linked sign-in also wins when endpoint and token are both empty, even if the broker was
    // stored. Once either is filled in, only a stored "mossVane" selects MossVane.
    const bool mossvane = stored == ImageStore::MossVane ||
                          (c.endpoint.empty() && c.authToken.empty() && m_mossvaneLinked);
    c.store = mossvane ? ImageStore::MossVane : ImageStore::TambrelBroker;
    co_return c;
}

QCoro::Task<void> UploadEndpointConfigStore::save(UploadEndpointConfig config) {
    if (!config.endpoint.empty() && !isHttpsUrl(config.endpoint)) {
        throw ArgumentError("The upload endpoint must be an https address");
    }
    if (!config.cdnBase.empty() && !isHttpsUrl(config.cdnBase)) {
        throw ArgumentError("The CDN base must be an https address");
    }
    // Checked before the first write, so a missing secure storage leaves the stored target
    // untouched.
    if (!m_secure) throw StateError(QStringLiteral("secure storage is not available"));
    auto step11 = m_preferences.setString(kEndpoint, config.endpoint);
    co_await std::move(step11);
    auto step12 = m_preferences.setString(kCdnBase, config.cdnBase);
    co_await std::move(step12);
    auto step13 = m_preferences.setString(kStore, std::string(nameOf(config.store)));
    co_await std::move(step13);
    if (config.authToken.empty()) {
        auto step14 = m_secure->remove(kAuthToken);
        co_await std::move(step14);
    } else {
        auto step15 =
            m_secure->write(kAuthToken, config.authToken,
                            SecureAccess{SecureAccessClass::AfterFirstUnlockThisDevice, false});
        co_await std::move(step15);
    }
    // Needed when the token was cleared too: a leftover in the preferences would be moved back
    // into secure storage by the next load().
    auto step16 = m_preferences.remove(kAuthToken);
    co_await std::move(step16);
}

// Null is a valid value for UploadEndpointConfigStore: load() then yields no token and save()
// throws StateError.
const state::Provider<SecureStorage*> uploadSecureStorageProvider{
    "uploadSecureStorageProvider", [](state::Ref&) -> SecureStorage* { return nullptr; }};

}  // namespace tambrel::images
