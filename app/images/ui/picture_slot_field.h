#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "images/image_asset.h"
#include "images/image_uploader.h"

class QLabel;
class QPushButton;
class QToolButton;
class QFrame;

namespace tambrel::state {
class Container;
}

namespace tambrel::images {
class ImageSlotState;
}

namespace tambrel::images::ui {

class PendingUploadRow;
class PictureActionSheet;
class RemoteImageView;

// "Synced with Mossvane", "Synced with Tallowquill", "Synced with PluralKit" or "Not synced yet"
// for a picture link (hostingStatusOf).
[[nodiscard]] QString hostingStatusLabel(const std::optional<std::string>& url);

// The parameters an editor gives its picture slot field.
struct PictureSlotOptions {
    std::string ownerType{};  // "member", "group", "system", "headspaceLayer"
    std::string ownerId{};
    ImageRole role = ImageRole::Avatar;
    int previewWidth = 96;
    std::optional<std::string> url{};  // the owner's link for this slot, as the editor shows it
    QString label{};                   // above the preview; empty: none
    // Whether pictures the field adds are published; none leaves it to the upload settings.
    std::optional<bool> publish{};
    bool enabled = true;
    bool compact = false;      // only the tappable preview
    bool warningOnly = false;  // only the host warning box
    // Asks for a picture file; none: cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> picker{};
};

// One picture slot of an editor: the stored picture of one owner in one role beside the owner's
// link. It shows the slot's primary picture (else the link's image) with its hosting status,
// lets the user pick a picture, keep a copy of the linked image, manage the slot's gallery,
// remove the picture, retry or dismiss a pending upload, and move a Discord or catbox link to
// Mossvane. It never writes the owner's record: `changed` says the slot's pictures changed and
// `urlHanded` gives a hosted link for the editor to use.
//
// Every result of a pick, a keep or a retry lands only in the field of the owner and role it
// started for: the field remembers both when the action starts and drops the result when it
// shows another slot by then (the picture is stored for the old owner all the same).
//
// Reads the container's viewed image store, preferences and upload settings. Requires: the
// container outlives the field. UI thread only.
class PictureSlotField : public QWidget {
    Q_OBJECT
public:
    PictureSlotField(state::Container& container, PictureSlotOptions options,
                     QWidget* parent = nullptr);
    ~PictureSlotField() override;

    // Shows another owner or role (reloads); the same ones change nothing.
    void setOwner(std::string ownerId, ImageRole role);
    void setUrl(std::optional<std::string> url);
    void setEnabledForEdits(bool enabled);

    [[nodiscard]] const PictureSlotOptions& options() const { return m_options; }
    [[nodiscard]] bool isLoading() const;
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] std::optional<ImageAsset> primary() const;
    [[nodiscard]] bool hasPrimary() const { return primary().has_value(); }
    [[nodiscard]] int64_t galleryCount() const;
    [[nodiscard]] bool canKeepCopy() const;
    [[nodiscard]] bool canShowOptions() const;
    [[nodiscard]] std::optional<std::string> shownUrl() const;
    [[nodiscard]] ImageSlotState* slotState() const { return m_slot; }

    [[nodiscard]] QLabel* statusText() const { return m_statusText; }
    [[nodiscard]] QPushButton* keepCopyButton() const { return m_keep; }
    [[nodiscard]] QPushButton* pickButton() const { return m_pick; }
    [[nodiscard]] QToolButton* optionsButton() const { return m_optionsButton; }
    [[nodiscard]] QWidget* preview() const { return m_preview; }
    [[nodiscard]] PendingUploadRow* pendingRow() const { return m_pending; }
    [[nodiscard]] QFrame* warningBox() const { return m_warning; }
    [[nodiscard]] QLabel* warningText() const { return m_warningText; }
    // Under the preview, shown while the slot's pictures could not be listed.
    [[nodiscard]] QLabel* loadErrorText() const { return m_loadError; }
    [[nodiscard]] QPushButton* moveButton() const { return m_move; }

    // The actions, as their buttons and entries start them.
    QCoro::Task<void> pick();
    QCoro::Task<void> keepCopy();
    QCoro::Task<void> retryUpload(ImageAsset asset);
    QCoro::Task<void> removeImage();
    void moveToMossvane();
    // Opens the image options sheet; null while disabled or busy.
    PictureActionSheet* openOptions();
    void openGallery();
    void reload();

signals:
    // The slot's pictures changed through the field (a pick, a keep, a removal, the gallery).
    void changed();
    // A hosted link the editor should use for this slot.
    void urlHanded(const QString& url);
    void busyChanged(bool busy);
    // A pick or a keep stored this picture for the slot the field still shows.
    void imported(const tambrel::images::ImageImportResult& result);
    // "Remove this image" took the slot's primary picture away.
    void removed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setBusy(bool busy);
    void refresh();
    void refreshPreview();
    void applyImport(const ImageImportResult& result);
    void showUploadFailed(const ImageAsset& asset, const QString& message);
    [[nodiscard]] std::optional<std::string> warningHostLabel() const;

    state::Container& m_container;
    PictureSlotOptions m_options;
    ImageSlotState* m_slot;
    bool m_busy = false;
    QString m_previewKey;
    QTimer m_hold;
    bool m_heldLong = false;

    QWidget* m_statusRow;
    QLabel* m_statusIcon;
    QLabel* m_statusText;
    QPushButton* m_keep;
    QLabel* m_label;
    QWidget* m_previewRow;
    QWidget* m_preview;
    QLabel* m_previewPicture;
    QLabel* m_loadError;
    QWidget* m_previewSpinner;
    RemoteImageView* m_remote = nullptr;
    QWidget* m_buttons;
    QPushButton* m_pick;
    QToolButton* m_optionsButton;
    PendingUploadRow* m_pending;
    QFrame* m_warning;
    QLabel* m_warningText;
    QPushButton* m_move;
    QWidget* m_moveSpinner;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::images::ui
