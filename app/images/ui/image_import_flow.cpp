/*
 * Runs one picture import from picking a file to recording how the upload went. It reads the
 * services it needs from the container, wraps the picker and the crop dialog as prompts, and hands
 * them to an uploader that does the work. The container is used again after the wait, so it must
 * outlive the import, while the context widget may go away.
 */
#include "images/ui/image_import_flow.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "images/mossvane_tokens.h"
#include "images/ui/crop_image_dialog.h"
#include "online/sync_status.h"
#include "systems/clock_provider.h"

namespace tambrel::images::ui {

QCoro::Task<std::optional<ImageImportResult>> pickAndImportPicture(
    state::Container& container, QWidget* context,
    std::function<QCoro::Task<std::optional<QString>>(QWidget*)> picker,
    std::shared_ptr<ImageAssetStore> store, std::string ownerId, std::string ownerType,
    ImageRole role, std::optional<bool> publishPublic, bool forceLossless, bool isPrimary) {
    PreferenceStore* preferences = container.read(preferenceStoreProvider);
    SecureStorage* secure = container.read(uploadSecureStorageProvider);
    ImageHostUploaderFactory uploaders = uploaderFactoryOf(container);

    QPointer<QWidget> view(context);
    ImagePickPrompts prompts;
    // The captures live in the closure, not in the coroutine's frame, so the prompts must stay
    // alive until the picker has answered. A context widget that is gone counts as a cancel.
    prompts.pick = [view, picker]() -> QCoro::Task<std::optional<QString>> {
        if (!view) co_return std::nullopt;
        auto picking = picker(view.data());
        std::optional<QString> path = co_await std::move(picking);
        co_return path;
    };
    prompts.crop = [view](std::string bytes,
                          double aspect) -> QCoro::Task<std::optional<std::string>> {
        if (!view) co_return std::nullopt;
        auto cropping = showCropDialog(view.data(), std::move(bytes), aspect);
        std::optional<std::string> cropped = co_await std::move(cropping);
        co_return cropped;
    };
    prompts.shown = [view] { return !view.isNull(); };

    // Held for the whole import, because the uploader is given the address of hooks that belong to
    // this client.
    const std::shared_ptr<bridge::NativeClient> native =
        container.read(bridge::nativeClientProvider);
    ImageUploader uploader(std::move(store), *preferences, secure, std::move(uploaders));
    uploader.setNativeHooks(&native->nativeHooks());
    // isPrimary goes before publishPublic here, though this function takes it last. Mixing it up
    // with forceLossless would compile, as both are plain flags.
    auto importing =
        uploader.prepareAndUpload(std::move(prompts), std::move(ownerId), std::move(ownerType),
                                  role, isPrimary, publishPublic, forceLossless);
    std::optional<ImageImportResult> result = co_await std::move(importing);
    // A picture kept on this device only was no upload.
    if (result && (result->publicUrl || result->error)) {
        // An error counts as a failure even if a public address is also present. An import without
        // a result reports nothing and leaves the earlier status.
        reportImageUpload(container, result->error
                                         ? std::optional<std::string>(result->error->message())
                                         : std::nullopt);
    }
    co_return result;
}

// An empty failure means the upload succeeded.
void reportImageUpload(state::Container& container, const std::optional<std::string>& failure) {
    auto& registry = container.notifier(online::syncStatusRegistryProvider);
    if (failure) {
        registry.report(online::SyncProviderId::imageUploads, online::SyncProviderHealth::error,
                        "Upload failed: " + *failure);
    } else {
        // Success clears the message, so that an earlier "Upload failed: ..." does not stay beside
        // the idle state, and passes the clock's current time.
        registry.report(online::SyncProviderId::imageUploads, online::SyncProviderHealth::idle,
                        std::nullopt, /*clearMessage=*/true,
                        container.read(systems::clockProvider)->nowMs());
    }
}

}  // namespace tambrel::images::ui
