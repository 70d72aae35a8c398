#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "images/image_uploader.h"

class QWidget;

namespace tambrel::images::ui {

// Picks a file with `picker`, then runs ImageUploader.prepareAndUpload over `store` with the
// container's preferences, upload token storage and HTTP clients, showing the crop dialog over
// `context` when the import settings re-encode. None when the user cancelled or `context` went
// away. `publishPublic` replaces the publish setting when given; `forceLossless` keeps the
// picture lossless whatever the settings say; without `isPrimary` the picture joins the slot
// without becoming the one it shows. The picture screens' way into the import pipeline.
//
// Requires: the container has its preferences open and outlives the task. UI thread only.
QCoro::Task<std::optional<ImageImportResult>> pickAndImportPicture(
    state::Container& container, QWidget* context,
    std::function<QCoro::Task<std::optional<QString>>(QWidget*)> picker,
    std::shared_ptr<ImageAssetStore> store, std::string ownerId, std::string ownerType,
    ImageRole role, std::optional<bool> publishPublic = std::nullopt, bool forceLossless = false,
    bool isPrimary = true);

// Tells the sync status's picture uploads row how a publication went: a published copy leaves
// it idle with the time of the upload, a failed one in error with "Upload failed: " and the
// reason. pickAndImportPicture reports its own; a retry reports through this.
void reportImageUpload(state::Container& container, const std::optional<std::string>& failure);

}  // namespace tambrel::images::ui
