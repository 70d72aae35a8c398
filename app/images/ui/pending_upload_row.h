#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "images/image_asset.h"
#include "images/image_asset_store.h"

class QLabel;
class QPushButton;

namespace tambrel::images::ui {

// The row under a picture whose public copy is still to be published: its last upload error
// (or that it waits), "Retry" (publishes it again through the container's upload settings) and
// "Dismiss" (it stops asking; it stays on this device). Hidden for pictures that ask nothing.
// Busy while a retry runs, so neither button can be pressed twice.
//
// Requires: `container` outlives the row. UI thread only.
class PendingUploadRow : public QWidget {
    Q_OBJECT
public:
    explicit PendingUploadRow(state::Container& container, QWidget* parent = nullptr);

    void setPicture(std::shared_ptr<ImageAssetStore> store, std::optional<ImageAsset> asset);
    // The message for a picture that waits, and the one for a failed upload (with %1 for the
    // error). By default "Waiting to upload" and "Upload failed: %1".
    void setTexts(QString waiting, QString failed);
    // Retry runs this instead of the row's own retry (the owner shows the outcome itself).
    void setRetryHandler(std::function<void(const ImageAsset&)> handler);

    [[nodiscard]] QLabel* message() const { return m_message; }
    [[nodiscard]] QPushButton* retryButton() const { return m_retry; }
    [[nodiscard]] QPushButton* dismissButton() const { return m_dismiss; }
    [[nodiscard]] bool isBusy() const { return m_busy; }

signals:
    // A retry or dismissal changed the picture's record.
    void pictureChanged();

private:
    void retry();
    void dismiss();
    void setBusy(bool busy);
    void showAsset();

    state::Container& m_container;
    std::shared_ptr<ImageAssetStore> m_store;
    std::optional<ImageAsset> m_asset;
    bool m_busy = false;
    QString m_waitingText;
    QString m_failedText;
    std::function<void(const ImageAsset&)> m_retryHandler;
    QLabel* m_message;
    QPushButton* m_retry;
    QPushButton* m_dismiss;
};

}  // namespace tambrel::images::ui
