/*
 * Takes a picture from picking or download through preparation and local storage to an optional
 * upload of a smaller public copy. The local asset is stored before anything is sent, so a failed
 * upload costs only the public address and leaves its reason on the asset. File reading and image
 * work run on worker threads through QtConcurrent, while the coroutines await the results.
 * ImageUploader returns an upload failure inside its result, whereas UploadRetryService records it
 * and throws. Both load the target afresh for each attempt and word failures through the same
 * helpers, which keep raw host answers in the log.
 */
#include "images/image_uploader.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "images/image_date_time.h"
#include "images/image_format.h"

namespace tambrel::images {

namespace {

constexpr char kSignInToUpload[] = "Sign in to Mossvane to upload images";

// Blocks on disk access, so it is run through readPickedFile. The 32 MiB in the messages is fixed
// text and has to change together with kMaxPickedFileBytes.
std::string readFileOnWorker(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw IoError(QStringLiteral("The picked file cannot be read"));
    }
    if (file.size() > kMaxPickedFileBytes) {
        throw IoError(QStringLiteral("The picked file is larger than 32 MiB"));
    }
    // Asks for one byte more than allowed. A file that grew after the size check, or whose size
    // was reported too low, then shows up as over the limit instead of being cut off silently; a
    // file of exactly the limit passes.
    const QByteArray bytes = file.read(kMaxPickedFileBytes + 1);
    if (bytes.size() > kMaxPickedFileBytes) {
        throw IoError(QStringLiteral("The picked file is larger than 32 MiB"));
    }
    return bytes.toStdString();
}

constexpr std::string_view kLogTag = "images";

constexpr char kHostUnreachable[] =
    "the image host could not be reached. The picture is kept on this device; check your "
    "connection and retry.";
constexpr char kHostTooSlow[] =
    "the image host took too long to answer. The picture is kept on this device; retry in a "
    "moment.";
constexpr char kHostAnswerUnreadable[] =
    "the image host's answer could not be read. The picture is kept on this device; retry later.";

// The text of a failure that is no UploadException, for the picture's upload error. The
// transport's own texts name the address and the socket: a person reads what it means instead.
std::string failureText(const std::exception_ptr& error) {
    // Rethrowing is how the stored exception's type is found. The pointer must not be null, which
    // the callers ensure. Handlers are tried from top to bottom, so the specific types stay above
    // Error and std::exception, which could otherwise take them.
    try {
        std::rethrow_exception(error);
    } catch (const SocketError&) {
        return kHostUnreachable;
    } catch (const TimeoutError&) {
        return kHostTooSlow;
    } catch (const HttpProtocolError&) {
        return kHostAnswerUnreadable;
    } catch (const FormatError&) {
        return kHostAnswerUnreadable;
    } catch (const Error& e) {
        return shownReason(e).toStdString();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Upload failed";
    }
}

// A host's refusal as the person reads it: the uploaders' texts carry the host's answer body
// (JSON, an HTML page), which is for the log. Refusals with no status are the pipeline's own
// sentences and stay as they are; so do the plain reasons Mossvane gives for a refusal.
UploadException shownUploadFailure(const UploadException& failure) {
    const std::optional<int> status = failure.status();
    if (!status || *status == 200) return failure;
    // Logged before rewording, because the replacement texts below keep the status but drop the
    // host's own answer.
    log(LogLevel::Warning, kLogTag, "the upload was refused: " + failure.toText());
    const int code = *status;
    if (code == 401 || code == 403) {
        return UploadException(
            "the image host did not accept this device's sign-in. The picture is kept on this "
            "device; sign in to the image host again, then retry.",
            status);
    }
    if (code == 413) {
        return UploadException(
            "the image host does not take a picture this large. The picture is kept on this "
            "device; pick a smaller one.",
            status);
    }
    if (code == 429) {
        return UploadException(
            "the image host is busy. The picture is kept on this device; retry in a few minutes.",
            status);
    }
    static constexpr std::string_view kMossvaneLead = "Mossvane refused the upload: ";
    const std::string& message = failure.message();
    // Reached only by codes not handled above, so a Mossvane reason sent with 401, 403, 413 or 429
    // is still replaced.
    if (code < 500 && message.starts_with(kMossvaneLead)) {
        const std::string reason = trimmedAscii(message.substr(kMossvaneLead.size()));
        // A reason passes if it has 1 to 200 bytes and does not open like JSON or HTML. With
        // status 422, "Mossvane refused the upload: unsupported type" is returned unchanged, while
        // a reason starting with "{" gets the general text. The empty test must come first, as
        // front() on an empty string is undefined.
        const bool plain = !reason.empty() && reason.size() <= 200 && reason.front() != '{' &&
                           reason.front() != '[' && reason.front() != '<';
        if (plain) return failure;
    }
    return UploadException(
        "the image host had a problem and took nothing. The picture is kept on this device; "
        "retry later.",
        status);
}

// stripMetadata is not carried over here; it reaches the preparation only through the separate
// keepAsIs flag, which it turns off.
ImageImportSettings importSettings(const ImageUploadConfig& config) {
    ImageImportSettings s;
    s.qualityMode = config.qualityMode;
    s.losslessFormat = config.losslessFormat;
    s.lossyFormat = config.lossyFormat;
    s.lossyQuality = config.lossyQuality;
    return s;
}

}  // namespace

// No value means that the role has no crop step. 0.5625 is 9/16 and the banner's number is 16/9,
// its inverse. The switch has no default, so compilers can warn when a new role is not handled;
// the last return covers values outside the enum.
std::optional<double> cropAspectFor(ImageRole role) {
    switch (role) {
        case ImageRole::Avatar:
            return 1.0;
        case ImageRole::Card:
            return 0.5625;
        case ImageRole::Banner:
            return 1.7777777777777777;
        case ImageRole::Attachment:
        case ImageRole::Mask:
            return std::nullopt;
    }
    return std::nullopt;
}

// Limits only the copy sent to a host: storeAndPublish stores its asset without consulting this
// value.
int uploadLongestSide(ImageRole role) {
    switch (role) {
        case ImageRole::Card:
            return 1024;
        case ImageRole::Banner:
        case ImageRole::Attachment:
            return 1280;
        case ImageRole::Avatar:
        case ImageRole::Mask:
            return 512;
    }
    return 512;
}

// The strings are taken by value and moved into the worker's call, so the caller's buffers may go
// away while the work runs.
QCoro::Task<UploadBytes> prepareUploadBytes(int quality, ImageRole role, std::string bytes,
                                            std::string contentType) {
    QFuture<UploadBytes> future = QtConcurrent::run(
        [](std::string b, std::string type, int side, int q) {
            return downscaleForUpload(std::move(b), std::move(type), side, q);
        },
        std::move(bytes), std::move(contentType), uploadLongestSide(role), quality);
    UploadBytes prepared = co_await future;
    co_return prepared;
}

// For example, "/tmp/in/cat.png" gives "cat.png".
std::string pickedFileName(const QString& path) { return toUtf8(QFileInfo(path).fileName()); }

// The path is taken by value because the coroutine can outlive the caller's string while it is
// suspended.
QCoro::Task<std::string> readPickedFile(QString path) {
    QFuture<std::string> future =
        QtConcurrent::run([](QString p) { return readFileOnWorker(p); }, std::move(path));
    std::string bytes = co_await future;
    co_return bytes;
}

// ---- The import flow ----------------------------------------------------------------------

ImageUploader::ImageUploader(std::shared_ptr<ImageAssetStore> store, PreferenceStore& preferences,
                             SecureStorage* secure, ImageHostUploaderFactory uploaders)
    : m_store(std::move(store)),
      m_preferences(preferences),
      m_secure(secure),
      m_uploaders(std::move(uploaders)) {}

// Returns no value when the person cancels the pick or the crop, or when the prompts are no longer
// shown; nothing has been stored by then. A file that cannot be read or is too large throws
// instead. A failed upload is no exception here: it arrives inside the result.
QCoro::Task<std::optional<ImageImportResult>> ImageUploader::prepareAndUpload(
    ImagePickPrompts prompts, std::string ownerId, std::string ownerType, ImageRole role,
    bool isPrimary, std::optional<bool> publishPublic, bool forceLossless) {
    auto picking = prompts.pick();
    const std::optional<QString> path = co_await std::move(picking);
    if (!path) co_return std::nullopt;
    auto reading = readPickedFile(*path);
    std::string bytes = co_await std::move(reading);
    const std::string fileName = pickedFileName(*path);
    // The screen may have closed while the file was being read. An unset shown callback counts as
    // still shown.
    if (prompts.shown && !prompts.shown()) co_return std::nullopt;

    ImageUploadConfig config = ImageUploadConfigStore(m_preferences).load();
    // Masks and forced imports override the user's format choice and switch encrypted sync on.
    // stripMetadata is left alone, so keepAsIs can still be false for them.
    if (forceLossless || role == ImageRole::Mask) {
        config.syncEncrypted = true;
        config.losslessFormat = LosslessFormatChoice::AsIs;
        config.qualityMode = ImageQualityMode::Lossless;
    }
    // The caller's choice, when given, beats the stored setting in either direction.
    if (publishPublic) config.publishPublic = *publishPublic;
    const bool keepAsIs = config.keepAsIs();

    // As-is pictures skip the crop, since cropping would change their bytes; forceLossless asks
    // for it all the same. An avatar under the default settings is therefore stored uncropped,
    // while in lossy mode it is first cropped to 1.0.
    if (const std::optional<double> aspect = cropAspectFor(role);
        aspect && (forceLossless || !keepAsIs)) {
        if (prompts.shown && !prompts.shown()) co_return std::nullopt;
        auto cropping = prompts.crop(std::move(bytes), *aspect);
        std::optional<std::string> cropped = co_await std::move(cropping);
        if (!cropped) co_return std::nullopt;
        bytes = std::move(*cropped);
    }
    auto storing = storeAndPublish(std::move(bytes), isPrimary, config, fileName,
                                   std::move(ownerId), std::move(ownerType), keepAsIs, role);
    ImageImportResult result = co_await std::move(storing);
    co_return result;
}

// Runs in a fixed order: prepare, store, record the wishes, then upload if publishing is on.
// Failures while loading the target, preparing the public copy or uploading become the result's
// failure. Failures while preparing or storing the asset, asking for the sign-in or updating the
// store are thrown to the caller.
QCoro::Task<ImageImportResult> ImageUploader::storeAndPublish(
    std::string bytes, bool isPrimary, ImageUploadConfig config, std::string fileName,
    std::string ownerId, std::string ownerType, bool keepAsIs, ImageRole role) {
    QFuture<PreparedImage> future = QtConcurrent::run(
        [](std::string b, ImageImportSettings s, std::string name, bool keep, ImageRole r) {
            return prepareImportImage(std::move(b), s, name, keep, r);
        },
        std::move(bytes), importSettings(config), fileName, keepAsIs, role);
    PreparedImage prepared = co_await future;

    ImageAsset asset;
    // The id is computed from the prepared bytes, not the picked ones, and so is the size below.
    // Both must be taken before those bytes are moved into putAsset.
    asset.id = m_hooks ? imageHashKey(prepared.bytes, *m_hooks) : imageHashKey(prepared.bytes);
    asset.ownerType = std::move(ownerType);
    asset.ownerId = std::move(ownerId);
    asset.role = role;
    asset.format = prepared.format;
    asset.qualityMode = config.qualityMode;
    // Lossless assets carry no quality, so a later retry falls back to 85 for their public copy,
    // whereas the first attempt uses the configured value.
    if (config.qualityMode == ImageQualityMode::Lossy) asset.lossyQuality = config.lossyQuality;
    asset.metadataStripped = !keepAsIs;
    asset.width = prepared.width;
    asset.height = prepared.height;
    asset.bytes = int64_t(prepared.bytes.size());
    asset.createdAt = ImageDateTime::nowLocal();
    asset.isPrimary = isPrimary;
    asset.wasStubbedFrom = prepared.stubbedFrom;
    // putAsset takes over the prepared bytes, so a copy is kept as the source of the public one.
    const std::string encoded = prepared.bytes;
    auto putting = m_store->putAsset(asset, std::move(prepared.bytes));
    ImageAsset stored = co_await std::move(putting);

    // Only the wish to sync is written; with the setting off, the store is not called and just the
    // returned record is set to false.
    if (config.syncEncrypted) {
        auto step1 = m_store->setWantsEncryptedSync(stored.id, true);
        co_await std::move(step1);
    }
    stored.wantsEncryptedSync = config.syncEncrypted;
    if (!config.publishPublic) co_return ImageImportResult{stored, std::nullopt, std::nullopt};

    // Recorded before any contact with the host, so the wish is already in the store when the
    // attempt fails.
    auto step2 = m_store->setWantsRemoteUpload(stored.id, true);
    co_await std::move(step2);
    stored.wantsRemoteUpload = true;
    // The sign-in is asked for on each import and handed to the endpoint store, whose choice of
    // target and isConfigured() depend on it.
    auto asking = m_uploaders.mossvaneSignedIn();
    const bool signedIn = co_await std::move(asking);
    UploadEndpointConfigStore endpoints(m_preferences, m_secure, signedIn);
    std::optional<UploadException> failure;
    std::optional<std::string> publicUrl;
    UploadEndpointConfig target;
    try {
        auto loadingTarget = endpoints.load();
        target = co_await std::move(loadingTarget);
    } catch (...) {
        // Secure storage out of reach: the picture stays stored and says why it is not public.
        failure = UploadException(failureText(std::current_exception()));
    }
    if (!failure && !target.isConfigured()) failure = UploadException(kSignInToUpload);
    if (!failure) {
        // The handlers only note what went wrong, because C++ does not allow co_await inside a
        // catch block; the awaited bookkeeping follows after the try.
        std::exception_ptr other;
        try {
            auto preparing = prepareUploadBytes(config.lossyQuality, role, encoded,
                                                std::string(mediaType(stored.format)));
            UploadBytes copy = co_await std::move(preparing);
            std::unique_ptr<ImageHostUploader> uploader = m_uploaders.make(target);
            auto uploading =
                uploader->upload(UploadRequest{std::move(copy.bytes), std::move(copy.contentType),
                                               stored.ownerType, stored.ownerId, role, stored.id});
            // Assigned last, so any exception before it leaves publicUrl empty and sets failure.
            // From here on one of the two is set, which the failure->message() calls at the end
            // rely on.
            publicUrl = (co_await std::move(uploading)).publicUrl;
        } catch (const UploadException& e) {
            failure = shownUploadFailure(e);
        } catch (...) {
            other = std::current_exception();
        }
        if (other) {
            log(LogLevel::Warning, kLogTag, "the upload failed: " + errorMessage(other));
            failure = UploadException(failureText(other));
        }
    }
    // markUploaded stands outside the try, so an error in saving the address reaches the caller
    // and is not recorded as a failed upload.
    if (publicUrl) {
        auto step4 = m_store->markUploaded(stored.id, *publicUrl);
        co_await std::move(step4);
        stored.remoteUrl = publicUrl;
        stored.lastUploadError.reset();
        co_return ImageImportResult{stored, publicUrl, std::nullopt};
    }
    auto step5 = m_store->markUploadFailed(stored.id, failure->message());
    co_await std::move(step5);
    stored.lastUploadError = failure->message();
    stored.remoteUrl.reset();
    co_return ImageImportResult{stored, std::nullopt, failure};
}

// Has no prompts and therefore no crop, even for roles with an aspect, and the picture is always
// stored as primary. The caller's publish choice overrides the setting; the rest follows the
// user's import settings.
QCoro::Task<ImageImportResult> ImageUploader::importDownloaded(
    std::string bytes, std::string fileName, std::string ownerId, std::string ownerType,
    std::optional<bool> publish, ImageRole role) {
    ImageUploadConfig config = ImageUploadConfigStore(m_preferences).load();
    if (publish) config.publishPublic = *publish;
    auto storing =
        storeAndPublish(std::move(bytes), true, config, std::move(fileName), std::move(ownerId),
                        std::move(ownerType), config.keepAsIs(), role);
    ImageImportResult result = co_await std::move(storing);
    co_return result;
}

// ---- Retry and dismiss --------------------------------------------------------------------

UploadRetryService::UploadRetryService(std::shared_ptr<ImageAssetStore> store,
                                       PreferenceStore& preferences, SecureStorage* secure,
                                       ImageHostUploaderFactory uploaders)
    : m_store(std::move(store)),
      m_preferences(preferences),
      m_secure(secure),
      m_uploaders(std::move(uploaders)) {}

// Works in two stages. Obstacles found before sending (no target, no sign-in, no local bytes) are
// collected in refusal, and errors of the attempt itself in failure. Either is recorded on the
// asset first and then thrown, so a normal return means that the picture was uploaded and marked.
QCoro::Task<ImageAsset> UploadRetryService::retryUpload(ImageAsset asset) {
    auto asking = m_uploaders.mossvaneSignedIn();
    const bool signedIn = co_await std::move(asking);
    UploadEndpointConfigStore endpoints(m_preferences, m_secure, signedIn);
    std::optional<std::string> refusal;
    std::optional<std::string> bytes;
    UploadEndpointConfig target;
    try {
        auto loadingTarget = endpoints.load();
        target = co_await std::move(loadingTarget);
    } catch (...) {
        refusal = failureText(std::current_exception());
    }
    if (refusal) {
        // Recorded below like every other refusal.
    } else if (!target.isConfigured()) {
        refusal = kSignInToUpload;
    } else {
        // Read only once the target is known to be usable, so an unconfigured retry does not load
        // the picture.
        auto step7 = m_store->readBytes(asset);
        bytes = co_await std::move(step7);
        if (!bytes) refusal = "Local bytes missing for " + asset.id;
    }
    if (refusal) {
        auto step8 = m_store->markUploadFailed(asset.id, *refusal);
        co_await std::move(step8);
        throw UploadException(*refusal);
    }

    std::optional<UploadException> failure;
    std::exception_ptr other;
    std::string publicUrl;
    try {
        std::unique_ptr<ImageHostUploader> uploader = m_uploaders.make(target);
        auto preparing =
            prepareUploadBytes(int(asset.lossyQuality.value_or(85)), asset.role, std::move(*bytes),
                               std::string(mediaType(asset.format)));
        UploadBytes copy = co_await std::move(preparing);
        auto uploading =
            uploader->upload(UploadRequest{std::move(copy.bytes), std::move(copy.contentType),
                                           asset.ownerType, asset.ownerId, asset.role, asset.id});
        publicUrl = (co_await std::move(uploading)).publicUrl;
        // Inside the try, unlike in storeAndPublish: if the address cannot be recorded, the retry
        // counts as failed and the asset is marked so.
        auto step9 = m_store->markUploaded(asset.id, publicUrl);
        co_await std::move(step9);
    } catch (const UploadException& e) {
        failure = shownUploadFailure(e);
    } catch (...) {
        other = std::current_exception();
    }
    if (other) {
        log(LogLevel::Warning, kLogTag, "the upload failed: " + errorMessage(other));
        failure = UploadException(failureText(other));
    }
    if (failure) {
        // Recording the failure must not hide it: a failing save is the caller's to see.
        auto step10 = m_store->markUploadFailed(asset.id, failure->message());
        co_await std::move(step10);
        throw *failure;
    }
    // asset is the coroutine's own copy, so the caller has to take the returned record to see the
    // new address and the cleared error.
    asset.remoteUrl = publicUrl;
    asset.lastUploadError.reset();
    asset.wantsRemoteUpload = true;
    co_return asset;
}

// Withdraws the wish to publish and nothing else: no host is contacted, and the stored picture is
// not deleted here.
QCoro::Task<void> UploadRetryService::dismissUpload(ImageAsset asset) {
    auto step11 = m_store->setWantsRemoteUpload(asset.id, false);
    co_await std::move(step11);
}

}  // namespace tambrel::images
