#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "images/image_asset.h"
#include "images/image_asset_store.h"
#include "images/image_host_uploader.h"
#include "images/image_transcode.h"
#include "images/image_upload_config.h"

namespace tambrel::bridge {
struct NativeHooks;
}

namespace tambrel::images {

// The largest picked file read for an import; bigger ones are refused before they are read.
inline constexpr int64_t kMaxPickedFileBytes = 32 * 1024 * 1024;

// The stored picture after an import, with its public URL or the failure of its publication.
struct ImageImportResult {
    ImageAsset asset;
    std::optional<std::string> publicUrl;
    std::optional<UploadException> error;
};

// The width-to-height ratio a role's pictures are cropped to; none for attachments and masks.
[[nodiscard]] std::optional<double> cropAspectFor(ImageRole role);
// The longest side of a role's public copy: 1024 card, 1280 banner and attachment, 512 others.
[[nodiscard]] int uploadLongestSide(ImageRole role);
// The public copy of stored bytes for the role (downscaleForUpload, on a worker).
QCoro::Task<UploadBytes> prepareUploadBytes(int quality, ImageRole role, std::string bytes,
                                            std::string contentType);
// The name a picked file is stored under: its base name.
[[nodiscard]] std::string pickedFileName(const QString& path);
// Reads a picked file on a worker; IoError when it cannot be read or exceeds
// kMaxPickedFileBytes (then it is not read at all).
QCoro::Task<std::string> readPickedFile(QString path);

// What the flow asks of its screen: a file picked (none: cancelled), the crop of the bytes to a
// ratio (PNG bytes; none: cancelled), and whether the screen is still shown.
struct ImagePickPrompts {
    std::function<QCoro::Task<std::optional<QString>>()> pick;
    std::function<QCoro::Task<std::optional<std::string>>(std::string bytes, double aspect)> crop;
    std::function<bool()> shown;
};

// Turns a picked file into a stored picture: cropped to its role's shape when the settings
// re-encode, encoded by the import settings, stored in the asset store and, when the settings
// ask for it, published as a smaller public copy. A failed publication never fails the flow: its
// message is stored on the picture, which keeps asking to be published.
//
// Requires: `preferences` and `secure` (when given) outlive the uploader. UI thread only.
class ImageUploader {
public:
    ImageUploader(std::shared_ptr<ImageAssetStore> store, PreferenceStore& preferences,
                  SecureStorage* secure, ImageHostUploaderFactory uploaders);

    // None when the user cancelled or the screen went away; nothing is stored then. Throws
    // FormatError "Unable to decode picked image" for a file that is no picture.
    QCoro::Task<std::optional<ImageImportResult>> prepareAndUpload(
        ImagePickPrompts prompts, std::string ownerId, std::string ownerType, ImageRole role,
        bool isPrimary = true, std::optional<bool> publishPublic = std::nullopt,
        bool forceLossless = false);
    QCoro::Task<ImageImportResult> storeAndPublish(std::string bytes, bool isPrimary,
                                                   ImageUploadConfig config, std::string fileName,
                                                   std::string ownerId, std::string ownerType,
                                                   bool keepAsIs, ImageRole role);
    // Downloaded bytes as a new primary picture: no crop, nothing forced for masks; `publish`
    // replaces the setting when given.
    QCoro::Task<ImageImportResult> importDownloaded(std::string bytes, std::string fileName,
                                                    std::string ownerId, std::string ownerType,
                                                    std::optional<bool> publish, ImageRole role);

    // Content ids are hashed through these native hooks (in process while they are empty).
    // Requires: they outlive the uploader.
    void setNativeHooks(const bridge::NativeHooks* hooks) { m_hooks = hooks; }

private:
    const bridge::NativeHooks* m_hooks = nullptr;
    std::shared_ptr<ImageAssetStore> m_store;
    PreferenceStore& m_preferences;
    SecureStorage* m_secure;
    ImageHostUploaderFactory m_uploaders;
};

// Retries or gives up the publication of one stored picture. Keeps no state: screens make one
// per action. Requires: `preferences` and `secure` (when given) outlive it. UI thread only.
class UploadRetryService {
public:
    UploadRetryService(std::shared_ptr<ImageAssetStore> store, PreferenceStore& preferences,
                       SecureStorage* secure, ImageHostUploaderFactory uploaders);

    // Publishes the picture again; the failure is stored on it and thrown as UploadException.
    QCoro::Task<ImageAsset> retryUpload(ImageAsset asset);
    // The picture stops asking to be published; it stays on this device.
    QCoro::Task<void> dismissUpload(ImageAsset asset);

private:
    std::shared_ptr<ImageAssetStore> m_store;
    PreferenceStore& m_preferences;
    SecureStorage* m_secure;
    ImageHostUploaderFactory m_uploaders;
};

}  // namespace tambrel::images
