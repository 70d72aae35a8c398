#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "images/image_enums.h"

namespace tambrel {
class PreferenceStore;
class SecureStorage;
}  // namespace tambrel

namespace tambrel::images {

// The failure of a publication to an image host: its message is shown to the user and stored on
// the picture. The text form is "UploadException(" + "<status> " when there is one + message
// + ")".
class UploadException : public Error {
    TAMBREL_ERROR_CLASS(UploadException)
public:
    explicit UploadException(std::string message, std::optional<int> status = std::nullopt);
    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] const std::optional<int>& status() const { return m_status; }
    [[nodiscard]] std::string toText() const;

private:
    std::string m_message;
    std::optional<int> m_status;
};

// Where imported pictures live by default; read only for the default of publishPublic.
enum class ImportStorage { Local, Remote };

// The user's import settings. Each field has its own preference key (see the .cpp).
struct ImageUploadConfig {
    bool syncEncrypted = true;
    bool publishPublic = false;
    ImageQualityMode qualityMode = ImageQualityMode::Lossless;
    LosslessFormatChoice losslessFormat = LosslessFormatChoice::AsIs;
    LossyFormatChoice lossyFormat = LossyFormatChoice::Jpeg;
    int lossyQuality = 85;
    bool stripMetadata = false;
    bool operator==(const ImageUploadConfig&) const = default;

    // The bytes are stored as picked: lossless, as-is, metadata kept.
    [[nodiscard]] bool keepAsIs() const {
        return qualityMode == ImageQualityMode::Lossless &&
               losslessFormat == LosslessFormatChoice::AsIs && !stripMetadata;
    }
};

// Reads and writes the import settings in the preferences; read afresh at every use.
// Requires: `preferences` outlives the store. UI thread only.
class ImageUploadConfigStore {
public:
    explicit ImageUploadConfigStore(PreferenceStore& preferences) : m_preferences(preferences) {}
    [[nodiscard]] ImageUploadConfig load() const;
    // True once the file holds every setting; false when a write failed (the preferences keep
    // the values in memory until the app ends, and the failure is logged there).
    QCoro::Task<bool> save(ImageUploadConfig config);

private:
    PreferenceStore& m_preferences;
};

// Where public copies are sent.
struct UploadEndpointConfig {
    std::string endpoint;
    std::string authToken;  // a credential: kept in secure storage, never logged
    std::string cdnBase;
    ImageStore store = ImageStore::TambrelBroker;
    // Whether the Mossvane sign-in holds tokens; set by the loader.
    bool mossvaneLinked = false;

    // mossVane: signed in; own broker: endpoint and token both set.
    [[nodiscard]] bool isConfigured() const;
};

// The publication target in the preferences, its token in secure storage. A token still found in
// the preferences (older versions kept it there) moves into secure storage on the first load
// and leaves the preferences. The own broker's endpoint must be https: a plain http endpoint
// would send the bearer token in the clear, so it loads as not configured.
//
// Requires: `preferences` and `secure` (when given) outlive the store. Without secure storage the
// token can be neither read nor saved. UI thread only.
class UploadEndpointConfigStore {
public:
    UploadEndpointConfigStore(PreferenceStore& preferences, SecureStorage* secure,
                              bool mossvaneLinked = false)
        : m_preferences(preferences), m_secure(secure), m_mossvaneLinked(mossvaneLinked) {}
    QCoro::Task<UploadEndpointConfig> load();
    // Throws ArgumentError for an endpoint or CDN base that is not https.
    QCoro::Task<void> save(UploadEndpointConfig config);

private:
    PreferenceStore& m_preferences;
    SecureStorage* m_secure;
    bool m_mossvaneLinked;
};

// Whether a text is an https URL with a host.
[[nodiscard]] bool isHttpsUrl(const std::string& text);

// The secure storage upload tokens live in. Start-up overrides it with the process's storage;
// without it the own broker's token cannot be kept and publishing is not configured.
extern const state::Provider<SecureStorage*> uploadSecureStorageProvider;

}  // namespace tambrel::images
