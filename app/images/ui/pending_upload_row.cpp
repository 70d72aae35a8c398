/*
 * Shows the upload state of one picture and lets the user retry or dismiss the upload.
 * setPicture() keeps the store and a copy of the record, and showAsset() derives visibility and
 * wording from them. The two buttons start detached coroutines that work on their own copy of the
 * record. When one succeeds while the row still exists, it clears the busy state, updates m_asset,
 * redraws and then emits pictureChanged(). A retry handler, once set, takes the place of the row's
 * own retry.
 */
#include "images/ui/pending_upload_row.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "core/async/task_helpers.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/shown_reason.h"
#include "core/text.h"
#include "images/image_uploader.h"
#include "images/mossvane_tokens.h"
#include "images/ui/image_import_flow.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::images::ui {

PendingUploadRow::PendingUploadRow(state::Container& container, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_waitingText(tr("Waiting to upload")),
      m_failedText(tr("Upload failed: %1")) {
    setObjectName(QStringLiteral("pendingUploadRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("pendingUploadIcon"));
    const auto paintIcon = [icon] {
        icon->setPixmap(widgets::iconPixmap(
            widgets::IconKind::CloudOff, widgets::toQColor(widgets::currentThemeLook().warning), 18,
            icon->devicePixelRatioF()));
    };
    paintIcon();
    // The pixmap has the warning colour baked in, so it has to be drawn again when the look
    // changes. With the label as context object the connection ends together with it.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, icon, paintIcon);
    row->addWidget(icon, 0, Qt::AlignTop);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("pendingUploadMessage"));
    m_message->setWordWrap(true);
    widgets::setTextRole(m_message, widgets::TextColorRole::Warning);
    widgets::setTextStyle(m_message, shell::TextRole::BodySmall);
    row->addWidget(m_message, 1);
    m_retry = new QPushButton(tr("Retry"), this);
    m_retry->setObjectName(QStringLiteral("retryUploadButton"));
    widgets::setButtonRole(m_retry, widgets::ButtonRole::Text);
    m_retry->setMinimumSize(72, 40);
    row->addWidget(m_retry);
    m_dismiss = new QPushButton(tr("Dismiss"), this);
    m_dismiss->setObjectName(QStringLiteral("dismissUploadButton"));
    widgets::setButtonRole(m_dismiss, widgets::ButtonRole::Text);
    m_dismiss->setMinimumSize(72, 40);
    row->addWidget(m_dismiss);
    connect(m_retry, &QPushButton::clicked, this, [this] { retry(); });
    connect(m_dismiss, &QPushButton::clicked, this, [this] { dismiss(); });
    // An explicit hide keeps the row out of sight when its parent is shown; showAsset() reveals it
    // once a pending record arrives.
    hide();
}

void PendingUploadRow::setPicture(std::shared_ptr<ImageAssetStore> store,
                                  std::optional<ImageAsset> asset) {
    m_store = std::move(store);
    m_asset = std::move(asset);
    showAsset();
}

void PendingUploadRow::showAsset() {
    // A record with an old error but wantsRemoteUpload false stays hidden, and so does one that
    // already has a remoteUrl.
    const bool pending = m_store && m_asset && m_asset->wantsRemoteUpload && !m_asset->remoteUrl;
    setVisible(pending);
    if (!pending) return;
    m_message->setText(m_asset->lastUploadError
                           ? m_failedText.arg(toQString(*m_asset->lastUploadError))
                           : m_waitingText);
}

void PendingUploadRow::setTexts(QString waiting, QString failed) {
    m_waitingText = std::move(waiting);
    m_failedText = std::move(failed);
    // Redraws at once, so a row that is already showing a message takes over the new wording.
    showAsset();
}

void PendingUploadRow::setRetryHandler(std::function<void(const ImageAsset&)> handler) {
    m_retryHandler = std::move(handler);
}

void PendingUploadRow::setBusy(bool busy) {
    m_busy = busy;
    m_retry->setEnabled(!busy);
    m_dismiss->setEnabled(!busy);
}

void PendingUploadRow::retry() {
    if (m_busy || !m_store || !m_asset) return;
    // The handler path returns before setBusy(), so the owner of the handler keeps its own busy
    // state and no pictureChanged() comes from here.
    if (m_retryHandler) {
        m_retryHandler(*m_asset);
        return;
    }
    setBusy(true);
    // The lambda captures nothing: its closure is a local that is gone once retry() returns, while
    // parameters are copied into the coroutine frame and last across the wait.
    auto run = [](QPointer<PendingUploadRow> self, state::Container* container,
                  std::shared_ptr<ImageAssetStore> store, ImageAsset asset) -> QCoro::Task<void> {
        std::optional<ImageAsset> updated;
        std::optional<std::string> failure;
        try {
            UploadRetryService service(store, *container->read(preferenceStoreProvider),
                                       container->read(uploadSecureStorageProvider),
                                       uploaderFactoryOf(*container));
            auto retrying = service.retryUpload(asset);
            updated = co_await std::move(retrying);
        } catch (const UploadException& e) {
            // An upload error carries its own sentence for the row; other exceptions are turned
            // into one by shownReason().
            failure = e.message();
        } catch (const std::exception&) {
            failure = shownReason(std::current_exception());
        }
        // Runs before the row is checked, so the outcome is reported even if the row was destroyed
        // during the upload.
        reportImageUpload(*container, updated ? std::nullopt : failure);
        if (!self) co_return;
        self->setBusy(false);
        if (updated) {
            self->m_asset = *updated;
        } else {
            self->m_asset->lastUploadError = failure;
        }
        self->showAsset();
        // Emitted after the redraw, so a listener finds isBusy() false and the new visibility.
        emit self->pictureChanged();
    };
    startDetached(run(QPointer<PendingUploadRow>(this), &m_container, m_store, *m_asset), "images",
                  "upload retry");
}

void PendingUploadRow::dismiss() {
    if (m_busy || !m_store || !m_asset) return;
    setBusy(true);
    auto run = [](QPointer<PendingUploadRow> self, state::Container* container,
                  std::shared_ptr<ImageAssetStore> store, ImageAsset asset) -> QCoro::Task<void> {
        try {
            UploadRetryService service(store, *container->read(preferenceStoreProvider),
                                       container->read(uploadSecureStorageProvider), {});
            auto dismissing = service.dismissUpload(asset);
            co_await std::move(dismissing);
        } catch (const std::exception&) {
            if (self) self->setBusy(false);
            // Rethrown to the detached task after the buttons are enabled again; m_asset is
            // untouched, so the row stays and can be used once more.
            throw;
        }
        if (!self) co_return;
        self->setBusy(false);
        // With this flag false, showAsset() finds nothing pending and hides the row.
        self->m_asset->wantsRemoteUpload = false;
        self->m_asset->lastUploadError.reset();
        self->showAsset();
        emit self->pictureChanged();
    };
    startDetached(run(QPointer<PendingUploadRow>(this), &m_container, m_store, *m_asset), "images",
                  "upload dismissal");
}

}  // namespace tambrel::images::ui
