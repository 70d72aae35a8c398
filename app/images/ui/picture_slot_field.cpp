/*
 * Presents one picture slot, named by owner and role, with its hosting status, preview, upload
 * state and host warning. m_slot loads the stored summary, and refresh() derives what is visible
 * from that summary, m_options and m_busy; setters and a finished load end there. Picking, keeping
 * a copy and retrying are detached coroutines that set m_busy, remember owner and role, and check
 * that the field still exists before they apply a result. A new public link leaves through
 * urlHanded(); the shown link changes when the owner calls setUrl().
 */
#include "images/ui/picture_slot_field.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QImageReader>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/async/task_helpers.h"
#include "core/preferences/preference_notifier.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "images/image_download.h"
#include "images/image_host_policy.h"
#include "images/image_slot_reload.h"
#include "images/image_store_providers.h"
#include "images/image_upload_config.h"
#include "images/mossvane_tokens.h"
#include "images/remote_image_cache.h"
#include "images/ui/image_import_flow.h"
#include "images/ui/pending_upload_row.h"
#include "images/ui/picture_action_sheet.h"
#include "images/ui/remote_image_view.h"
#include "images/ui/role_gallery.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::images::ui {

namespace {

constexpr int kLongPressMs = 500;
constexpr shell::Argb kSyncedGreen = 0xFF238636;

// The picture a primary record shows: its file, scaled to cover `size`.
QPixmap coverPixmap(const QString& path, QSize size, qreal dpr) {
    // Returns a null pixmap when the file can't be decoded or the target size is empty;
    // refreshPreview() then draws the placeholder icon.
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    const QSize want = (QSizeF(size) * dpr).toSize();
    if (full.isValid() && !want.isEmpty()) {
        // Decoding straight to the smallest covering size avoids holding a large photo in full. An
        // 800 x 400 file for a 100 x 100 preview at pixel ratio 2 has want = 200 x 200 and is
        // decoded at 400 x 200.
        reader.setScaledSize(full.scaled(want, Qt::KeepAspectRatioByExpanding));
    }
    const QImage image = reader.read();
    if (image.isNull() || want.isEmpty()) return {};
    // Crop the middle to the preview's shape and round its corners.
    const QImage scaled =
        image.scaled(want, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // In that example the left offset is (400 - 200) / 2 = 100, so columns 100 to 299 are kept.
    const QRect middle((scaled.width() - want.width()) / 2, (scaled.height() - want.height()) / 2,
                       want.width(), want.height());
    QPixmap out(want);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The pixmap still has ratio 1 while it is painted, so the radius is scaled by hand: 10
    // becomes 20 at ratio 2. Setting the ratio before painting would scale it twice.
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(want)), 10 * dpr, 10 * dpr);
    painter.setClipPath(clip);
    painter.drawImage(QPoint(0, 0), scaled.copy(middle));
    painter.end();
    out.setDevicePixelRatio(dpr);
    return out;
}

// The last path segment of a link, else "image".
std::string fileNameOf(const std::string& url) {
    // The query is not part of the name, so a path ending in cat.png?x=1 gives cat.png. A path
    // that ends in a slash has no file name and falls through to the default.
    const QUrl parsed(toQString(url));
    if (parsed.isValid()) {
        const QString name = parsed.fileName();
        if (!name.isEmpty()) return toUtf8(name);
    }
    return "image";
}

// QUrl stores the scheme in lower case, so a link typed with HTTP passes too. Text without a
// scheme, such as a bare file name, does not.
bool isWebLink(const std::string& url) {
    const QUrl parsed(toQString(url));
    return parsed.isValid() && (parsed.scheme() == QStringLiteral("http") ||
                                parsed.scheme() == QStringLiteral("https"));
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a status is added. Being a free function, it borrows the class's tr() to share its translation
// context.
QString hostingStatusLabel(const std::optional<std::string>& url) {
    switch (hostingStatusOf(url)) {
        case HostingStatus::Mossvane:
            return PictureSlotField::tr("Synced with Mossvane");
        case HostingStatus::Tallowquill:
            return PictureSlotField::tr("Synced with Tallowquill");
        case HostingStatus::PluralKit:
            return PictureSlotField::tr("Synced with PluralKit");
        case HostingStatus::NotSynced:
            break;
    }
    return PictureSlotField::tr("Not synced yet");
}

PictureSlotField::PictureSlotField(state::Container& container, PictureSlotOptions options,
                                   QWidget* parent)
    : QWidget(parent), m_container(container), m_options(std::move(options)) {
    setObjectName(QStringLiteral("pictureSlotField"));
    setProperty("role", toQString(std::string(nameOf(m_options.role))));
    m_slot = new ImageSlotState(ImageSlotState::viewStoreOf(container), m_options.ownerId,
                                m_options.role, this);
    // Connected before the first reload() at the end of the constructor, so the result of that
    // load can't be missed.
    connect(m_slot, &ImageSlotState::summaryChanged, this, [this] { refresh(); });
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongPressMs);
    connect(&m_hold, &QTimer::timeout, this, [this] {
        // Set even when there are no options to show, so that letting go after a long hold does
        // not open the picker.
        m_heldLong = true;
        if (canShowOptions()) openOptions();
    });

    const shell::ThemeLook& look = widgets::currentThemeLook();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // 1. The status line, at the end of the line.
    m_statusRow = new QWidget(this);
    auto* statusLine = new QHBoxLayout(m_statusRow);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->setSpacing(6);
    statusLine->addStretch(1);
    m_statusIcon = new QLabel(m_statusRow);
    m_statusIcon->setObjectName(QStringLiteral("pictureHostingStatusIcon"));
    statusLine->addWidget(m_statusIcon);
    m_statusText = new QLabel(m_statusRow);
    m_statusText->setObjectName(QStringLiteral("pictureHostingStatus"));
    widgets::setTextRole(m_statusText, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_statusText, shell::TextRole::BodySmall);
    statusLine->addWidget(m_statusText);
    m_keep = new QPushButton(tr("Keep a copy"), m_statusRow);
    m_keep->setObjectName(QStringLiteral("keepCopyButton"));
    m_keep->setToolTip(tr("Save on this device and upload"));
    widgets::setButtonRole(m_keep, widgets::ButtonRole::Text);
    QFont semibold = m_keep->font();
    semibold.setWeight(QFont::DemiBold);
    m_keep->setFont(semibold);
    m_keep->setMinimumHeight(40);
    statusLine->addWidget(m_keep);
    connect(m_keep, &QPushButton::clicked, this,
            [this] { startDetached(keepCopy(), "images", "keep a copy"); });
    // Labels have no click signal; eventFilter() turns a click on the icon or the words into a
    // click on m_keep.
    m_statusIcon->installEventFilter(this);
    m_statusText->installEventFilter(this);
    column->addWidget(m_statusRow);

    // 2. The label.
    m_label = new QLabel(m_options.label, this);
    m_label->setObjectName(QStringLiteral("pictureSlotLabel"));
    m_label->setWordWrap(true);
    widgets::setTextRole(m_label, widgets::TextColorRole::Secondary);
    m_label->setVisible(!m_options.label.isEmpty());
    column->addWidget(m_label);

    // 3. The preview and the buttons.
    const double aspect = roleCellAspect(m_options.role);
    const bool banner = m_options.role == ImageRole::Banner;
    m_previewRow = new QWidget(this);
    // A banner is wide, so its buttons go below the preview; other roles have them beside it.
    QBoxLayout* previewLine = banner ? static_cast<QBoxLayout*>(new QVBoxLayout(m_previewRow))
                                     : static_cast<QBoxLayout*>(new QHBoxLayout(m_previewRow));
    previewLine->setContentsMargins(0, 0, 0, 0);
    previewLine->setSpacing(banner ? 8 : 12);
    m_preview = new QWidget(m_previewRow);
    m_preview->setObjectName(QStringLiteral("picturePreview"));
    m_preview->setCursor(Qt::PointingHandCursor);
    m_preview->setAccessibleName(tr("Picture preview"));
    m_preview->installEventFilter(this);
    // Small requests are raised to 48 pixels, so a previewWidth of 30 still leaves a preview that
    // can be pressed.
    const int width = std::max(48, m_options.previewWidth);
    if (banner) {
        m_preview->setMinimumHeight(int(width / aspect));
        // The width of a banner is left to the layout and just the height is fixed, computed from
        // a width of at least 280. With an aspect of 2 and a width of 96 that is 280 / 2 = 140.
        m_preview->setFixedHeight(int(std::max(width, 280) / aspect));
    } else {
        m_preview->setFixedSize(width, int(width / aspect));
    }
    auto* previewStack = new QVBoxLayout(m_preview);
    previewStack->setContentsMargins(0, 0, 0, 0);
    m_previewPicture = new QLabel(m_preview);
    m_previewPicture->setAlignment(Qt::AlignCenter);
    // Presses must reach m_preview, where the event filter tells a click from a long hold. The
    // spinner and the remote view are set up the same way.
    m_previewPicture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_previewPicture->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                                        .arg(widgets::cssColor(look.surfaceHigh)));
    previewStack->addWidget(m_previewPicture);
    // The spinner is not added to the layout, as it lies on top of the picture; refreshPreview()
    // centres it.
    m_previewSpinner = new widgets::SmallSpinner(18, m_preview);
    m_previewSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    previewLine->addWidget(m_preview, banner ? 0 : 0, banner ? Qt::Alignment() : Qt::AlignTop);

    m_buttons = new QWidget(m_previewRow);
    auto* buttonLine = new QHBoxLayout(m_buttons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    buttonLine->setSpacing(8);
    m_pick = new QPushButton(tr("Pick"), m_buttons);
    m_pick->setObjectName(QStringLiteral("pickPictureButton"));
    m_pick->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::textPrimary, 16));
    m_pick->setMinimumHeight(40);
    widgets::setButtonRole(m_pick, widgets::ButtonRole::Outlined);
    connect(m_pick, &QPushButton::clicked, this,
            [this] { startDetached(pick(), "images", "pick a picture"); });
    buttonLine->addWidget(m_pick);
    m_optionsButton = new QToolButton(m_buttons);
    m_optionsButton->setObjectName(QStringLiteral("pictureOptionsButton"));
    m_optionsButton->setToolTip(tr("Image options"));
    m_optionsButton->setAccessibleName(tr("Image options"));
    m_optionsButton->setIcon(
        widgets::lookIcon(widgets::IconKind::Tune, &shell::ThemeLook::textSecondary, 20));
    m_optionsButton->setIconSize(QSize(20, 20));
    m_optionsButton->setMinimumSize(40, 40);
    widgets::setButtonRole(m_optionsButton, widgets::ButtonRole::Icon);
    connect(m_optionsButton, &QToolButton::clicked, this, [this] { openOptions(); });
    buttonLine->addWidget(m_optionsButton);
    buttonLine->addStretch(1);
    previewLine->addWidget(m_buttons, 1, Qt::AlignTop);
    column->addWidget(m_previewRow);
    m_loadError = new QLabel(
        tr("This picture couldn't be loaded; nothing was changed. Reopen this screen to try "
           "again."),
        this);
    m_loadError->setObjectName(QStringLiteral("pictureLoadError"));
    m_loadError->setWordWrap(true);
    widgets::setTextRole(m_loadError, widgets::TextColorRole::Danger);
    widgets::setTextStyle(m_loadError, shell::TextRole::BodySmall);
    column->addWidget(m_loadError);

    // 4. The upload-pending row: its retry runs here, so the outcome reaches the editor.
    m_pending = new PendingUploadRow(container, this);
    m_pending->setTexts(tr("Upload pending"), tr("Upload pending, %1"));
    m_pending->setRetryHandler([this](const ImageAsset& asset) {
        startDetached(retryUpload(asset), "images", "upload retry");
    });
    // With the retry handler above in place, the row emits this after a dismissal; the reload
    // brings the changed record into the summary.
    connect(m_pending, &PendingUploadRow::pictureChanged, this, [this] { reload(); });
    if (auto* message = m_pending->message()) {
        widgets::setTextRole(message, widgets::TextColorRole::Danger);
        // Caps a long error at four lines, with 2 pixels to spare: a line spacing of 16 gives 16 *
        // 4 + 2 = 66 pixels.
        message->setMaximumHeight(message->fontMetrics().lineSpacing() * 4 + 2);
    }
    column->addWidget(m_pending);

    // 5. The host warning.
    m_warning = new QFrame(this);
    m_warning->setObjectName(QStringLiteral("pictureHostWarning"));
    {
        QColor tint = widgets::toQColor(look.danger);
        // The fill ends up at an alpha of 0.175 and the border at 0.5, both from the danger
        // colour. The HexArgb form below is needed to carry the alpha into the style sheet.
        tint.setAlphaF(0.35 * 0.5);
        QColor edge = widgets::toQColor(look.danger);
        edge.setAlphaF(0.5);
        m_warning->setStyleSheet(
            QStringLiteral("#pictureHostWarning { background: %1; border: 1px solid %2; "
                           "border-radius: 10px; }")
                .arg(tint.name(QColor::HexArgb), edge.name(QColor::HexArgb)));
    }
    auto* warningColumn = new QVBoxLayout(m_warning);
    warningColumn->setContentsMargins(12, 10, 12, 10);
    m_warningText = new QLabel(m_warning);
    m_warningText->setObjectName(QStringLiteral("pictureHostWarningText"));
    m_warningText->setWordWrap(true);
    warningColumn->addWidget(m_warningText);
    auto* moveLine = new QHBoxLayout();
    m_move = new QPushButton(tr("Move to Mossvane"), m_warning);
    m_move->setObjectName(QStringLiteral("moveToMossvaneButton"));
    m_move->setIcon(
        widgets::lookIcon(widgets::IconKind::CloudUpload, &shell::ThemeLook::textPrimary, 16));
    m_move->setMinimumHeight(40);
    widgets::setButtonRole(m_move, widgets::ButtonRole::Outlined);
    connect(m_move, &QPushButton::clicked, this, [this] { moveToMossvane(); });
    moveLine->addWidget(m_move);
    m_moveSpinner = new widgets::SmallSpinner(16, m_warning);
    moveLine->addWidget(m_moveSpinner);
    moveLine->addStretch(1);
    warningColumn->addLayout(moveLine);
    column->addWidget(m_warning);

    // Puts the widgets into their loading state first; the summary connection redraws them when
    // the load delivers.
    refresh();
    startDetached(m_slot->reload(), "images", "picture slot load");
}

// The flag is shared with running coroutines, which hold their own reference to it. It therefore
// outlives the field and tells them after a wait that the members are gone.
PictureSlotField::~PictureSlotField() { *m_alive = false; }

void PictureSlotField::setOwner(std::string ownerId, ImageRole role) {
    // Copied here and moved into setSlot() below; the other way round, the options would receive a
    // moved-from string. The options also have to be current before m_slot reports anything,
    // because refresh() and running coroutines compare against them. The link is left as it was
    // until setUrl() is called.
    m_options.ownerId = ownerId;
    m_options.role = role;
    setProperty("role", toQString(std::string(nameOf(role))));
    m_slot->setSlot(std::move(ownerId), role);
    refresh();
}

void PictureSlotField::setUrl(std::optional<std::string> url) {
    // An owner that answers urlHanded() by setting the same link again causes no redraw.
    if (url == m_options.url) return;
    m_options.url = std::move(url);
    refresh();
}

void PictureSlotField::setEnabledForEdits(bool enabled) {
    if (enabled == m_options.enabled) return;
    m_options.enabled = enabled;
    refresh();
}

void PictureSlotField::reload() { startDetached(m_slot->reload(), "images", "picture slot load"); }

// A load that failed without a summary also counts as loading. What depends on the stored picture
// stays withheld then, instead of treating the slot as empty.
bool PictureSlotField::isLoading() const { return !m_slot->summary().has_value(); }

std::optional<ImageAsset> PictureSlotField::primary() const {
    return m_slot->summary() ? m_slot->summary()->primary : std::nullopt;
}

int64_t PictureSlotField::galleryCount() const {
    return m_slot->summary() ? m_slot->summary()->count : 0;
}

// False while the summary is unknown, so a picture that is already stored is not fetched a second
// time. The link is trimmed first, and blank text counts as no link.
bool PictureSlotField::canKeepCopy() const {
    const std::string url = trimmedAscii(m_options.url.value_or(""));
    // Only pictures on the web can be fetched and kept.
    return !isLoading() && !hasPrimary() && m_options.enabled && !url.empty() && isWebLink(url);
}

// An empty slot with a web link still has options, because a copy of the link can be offered. The
// button, the long hold and the context menu share this test.
bool PictureSlotField::canShowOptions() const {
    return (!isLoading() && galleryCount() > 0) || canKeepCopy();
}

std::optional<std::string> PictureSlotField::shownUrl() const {
    if (isLoading()) return std::nullopt;
    // A stored picture decides alone, even without a remoteUrl: if it is unpublished, the status
    // reads "Not synced yet" although the owner's link may point to a known host.
    if (const auto picture = primary()) return picture->remoteUrl;
    return m_options.url;
}

std::optional<std::string> PictureSlotField::warningHostLabel() const {
    if (isLoading()) return std::nullopt;
    // Compact fields leave the warning out, unless warningOnly asks for a field that consists of
    // it.
    if (m_options.compact && !m_options.warningOnly) return std::nullopt;
    const std::string url = trimmedAscii(m_options.url.value_or(""));
    if (!isWebLink(url)) return std::nullopt;
    return refusedImageHost(url);
}

// Emits one signal per change and none for a repeated value. The widgets are updated first, so a
// listener sees the field in its new state.
void PictureSlotField::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    refresh();
    emit busyChanged(busy);
}

void PictureSlotField::refresh() {
    const bool loading = isLoading();
    const auto picture = primary();
    // False for compact fields, which keep the preview, and for warningOnly fields, where the
    // status, label, preview, load error and pending row are hidden and the host warning is what
    // remains.
    const bool full = !m_options.compact && !m_options.warningOnly;

    // Status line.
    const QString status = hostingStatusLabel(shownUrl());
    const bool synced = hostingStatusOf(shownUrl()) != HostingStatus::NotSynced;
    m_statusText->setText(status);
    m_statusRow->setAccessibleName(status);
    m_statusIcon->setPixmap(widgets::iconPixmap(
        synced ? widgets::IconKind::CheckCircle : widgets::IconKind::RadioUnchecked,
        synced ? widgets::toQColor(kSyncedGreen)
               : widgets::toQColor(widgets::currentThemeLook().textTertiary),
        16, devicePixelRatioF()));
    const std::string url = trimmedAscii(m_options.url.value_or(""));
    // Narrower than canKeepCopy(): a link on a known host needs no copy, and a refused host has
    // the move button instead. The options sheet still offers the copy in both cases.
    const bool offerKeep = canKeepCopy() &&
                           hostingStatusOf(m_options.url) == HostingStatus::NotSynced &&
                           !refusedImageHost(url);
    m_keep->setVisible(offerKeep);
    m_keep->setEnabled(!m_busy);
    // While a copy is offered the status beside the words is part of the same target.
    for (QLabel* part : {m_statusIcon, m_statusText}) {
        if (offerKeep) {
            part->setCursor(Qt::PointingHandCursor);
        } else {
            part->unsetCursor();
        }
    }
    m_keep->setAccessibleName(status + tr(". Keep a copy"));
    m_statusRow->setVisible(full);
    m_label->setVisible(full && !m_options.label.isEmpty());

    // Preview and buttons.
    m_previewRow->setVisible(!m_options.warningOnly);
    m_loadError->setVisible(!m_options.warningOnly && loading && m_slot->loadFailed());
    m_buttons->setVisible(full);
    // The word follows the stored picture, not the link: a slot with a link but no local copy
    // still says "Pick".
    m_pick->setText(loading || !picture ? tr("Pick") : tr("Replace"));
    m_pick->setEnabled(m_options.enabled && !m_busy);
    // The button sits inside m_buttons and so is also hidden in compact fields, where the long
    // hold and the context menu open the same sheet.
    m_optionsButton->setVisible(canShowOptions());
    m_optionsButton->setEnabled(m_options.enabled && !m_busy);
    refreshPreview();

    // Pending upload.
    m_pending->setPicture(m_container.read(viewImageStoreProvider), picture);
    // Has to come after setPicture(), which shows the row by itself for a pending picture.
    if (!full) m_pending->hide();

    // Host warning.
    const auto host = warningHostLabel();
    m_warning->setVisible(host.has_value());
    if (host) {
        // A label without "Discord" in it gets the catbox wording, so a further refused host needs
        // a branch of its own here.
        m_warningText->setText(
            host->find("Discord") != std::string::npos
                ? tr("Discord images expire... this image will break. Move it to Mossvane to "
                     "keep it fresh.")
                : tr("catbox can block us, so this image might break... Move it to Mossvane to "
                     "keep it fresh."));
    }
    m_move->setVisible(!m_busy);
    // m_busy also covers picking and retrying, so the spinner takes the button's place during
    // those as well.
    m_moveSpinner->setVisible(m_busy);
    m_move->setEnabled(!m_busy && m_options.enabled);
}

void PictureSlotField::refreshPreview() {
    const auto picture = primary();
    const std::string url = trimmedAscii(m_options.url.value_or(""));
    // A failed load stops the spinner although isLoading() is still true; the error line below the
    // preview takes over.
    m_previewSpinner->setVisible(isLoading() && !m_slot->loadFailed());
    m_previewSpinner->move((m_preview->width() - m_previewSpinner->width()) / 2,
                           (m_preview->height() - m_previewSpinner->height()) / 2);
    // Names what the preview shows, so that the many calls from refresh() don't decode the file or
    // rebuild the remote view again. A stored picture comes before the link. Its key ends in the
    // byte count, so a file replaced under the same path by one of another length is drawn anew.
    const QString key = isLoading() ? QStringLiteral("loading")
                        : picture   ? QStringLiteral("file:") + toQString(picture->localPath) +
                                        QString::number(picture->bytes)
                        : url.empty() ? QStringLiteral("none")
                                      : QStringLiteral("url:") + toQString(url);
    if (key == m_previewKey) return;
    m_previewKey = key;
    // The remote view lies over m_previewPicture and would cover whatever is drawn next.
    if (m_remote != nullptr) {
        delete m_remote;
        m_remote = nullptr;
    }
    m_previewPicture->clear();
    const shell::ThemeLook& look = widgets::currentThemeLook();
    if (isLoading()) return;
    if (picture) {
        const QPixmap pixmap =
            coverPixmap(toQString(picture->localPath), m_preview->size(), devicePixelRatioF());
        // An unreadable file falls through to the placeholder icon; the link is not tried in its
        // place, because the stored picture is the one the slot stands for.
        if (!pixmap.isNull()) {
            m_previewPicture->setPixmap(pixmap);
            return;
        }
    } else if (!url.empty() && isWebLink(url)) {
        if (auto cache = m_container.read(avatarCacheManagerProvider)) {
            m_remote = new RemoteImageView(cache, url, browserImageHeaders(), m_preview);
            m_remote->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The decode width is in device pixels: a preview 96 wide at ratio 2 asks for 192.
            m_remote->setDecodeWidth(int(m_preview->width() * devicePixelRatioF()));
            const QColor faint = widgets::toQColor(look.textTertiary);
            m_remote->setErrorView([faint](QWidget* parent) -> QWidget* {
                auto* box = new QLabel(parent);
                box->setAlignment(Qt::AlignCenter);
                box->setPixmap(widgets::iconPixmap(widgets::IconKind::Image, faint, 24));
                return box;
            });
            // The view is outside the layout, so its geometry is set by hand here and again when
            // the preview is resized.
            m_remote->setGeometry(m_preview->rect());
            m_remote->show();
            return;
        }
    }
    m_previewPicture->setPixmap(widgets::iconPixmap(
        widgets::IconKind::Image, widgets::toQColor(look.textTertiary), 24, devicePixelRatioF()));
}

bool PictureSlotField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_statusIcon || watched == m_statusText) {
        // isVisibleTo() asks whether the button is hidden within this field, whatever the state of
        // the windows around it.
        const bool keepOffered = m_keep->isVisibleTo(this) && m_keep->isEnabled();
        const bool left = (event->type() == QEvent::MouseButtonPress ||
                           event->type() == QEvent::MouseButtonRelease) &&
                          static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (keepOffered && left) {
            // The press is swallowed and the release does the click, as with a real button. Going
            // through click() keeps a single path to keepCopy().
            if (event->type() == QEvent::MouseButtonRelease) m_keep->click();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched != m_preview) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Resize:
            // The pixmap was cropped for the old size while the key names just the picture, so the
            // key must be cleared or refreshPreview() would return early.
            m_previewKey.clear();
            if (m_remote != nullptr) m_remote->setGeometry(m_preview->rect());
            refreshPreview();
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                m_heldLong = false;
                m_hold.start();
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // Read before the reset below. After a long hold the timer has already offered the
                // options, so the release must not start a pick on top.
                const bool wasLong = m_heldLong;
                m_hold.stop();
                m_heldLong = false;
                if (!wasLong && m_options.enabled && !m_busy) {
                    startDetached(pick(), "images", "pick a picture");
                }
                return true;
            }
            break;
        case QEvent::ContextMenu:
            if (canShowOptions()) openOptions();
            // Swallowed even when there is nothing to offer, so the request does not travel on to
            // a parent's menu.
            return true;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> PictureSlotField::pick() {
    if (!m_options.enabled || m_busy || !m_options.picker) co_return;
    setBusy(true);
    // The slot can be switched by setOwner() while the user is still choosing, so the import is
    // tied to the owner and role at the start.
    const std::string owner = m_options.ownerId;
    const ImageRole role = m_options.role;
    QPointer<PictureSlotField> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    // In compact use nothing asks first: the picture is published unless told otherwise.
    const std::optional<bool> publish = m_options.compact
                                            ? std::optional<bool>(m_options.publish.value_or(true))
                                            : m_options.publish;
    try {
        auto importing = pickAndImportPicture(
            m_container, this, m_options.picker, m_container.read(viewImageStoreProvider), owner,
            m_options.ownerType, role, publish, m_options.compact);
        const std::optional<ImageImportResult> result = co_await std::move(importing);
        if (!*alive || !self) co_return;
        // An empty result changes nothing. A picture imported for an earlier owner or role is not
        // announced as belonging to the slot shown now.
        if (result && m_options.ownerId == owner && m_options.role == role) applyImport(*result);
    } catch (const std::exception&) {
        if (*alive && self) {
            widgets::showFailureSnackBar(
                self,
                tr("Image save failed: %1").arg(toQString(shownReason(std::current_exception()))));
        }
    }
    // Reached after success and after a caught failure, so the buttons come back either way.
    if (*alive && self) setBusy(false);
}

QCoro::Task<void> PictureSlotField::keepCopy() {
    if (m_busy || !canKeepCopy()) co_return;
    // Taken before the waits, so a later setUrl() can't change which picture is being fetched.
    const std::string url = trimmedAscii(m_options.url.value_or(""));
    const std::string owner = m_options.ownerId;
    const ImageRole role = m_options.role;
    setBusy(true);
    QPointer<PictureSlotField> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    // A local reference, because m_container can't be read through a destroyed field. The
    // container itself has to live until the coroutine ends.
    state::Container& container = m_container;
    try {
        const std::shared_ptr<RemoteImageCache> cache = container.read(avatarCacheManagerProvider);
        // A file the cache already holds is used directly; a download is started when there is
        // none.
        std::optional<QString> path = cache->savedFile(url);
        if (!path) {
            auto downloading = downloadThroughAvatarCache(cache, url, browserImageHeaders());
            path = co_await std::move(downloading);
        }
        auto reading = readPickedFile(*path);
        std::string bytes = co_await std::move(reading);
        // Declared before the uploader, which is given a pointer into this client. Locals are
        // destroyed in reverse order, so the hooks stay valid for as long as the uploader exists.
        const std::shared_ptr<bridge::NativeClient> native =
            container.read(bridge::nativeClientProvider);
        ImageUploader uploader(
            container.read(viewImageStoreProvider), *container.read(preferenceStoreProvider),
            container.read(uploadSecureStorageProvider), uploaderFactoryOf(container));
        uploader.setNativeHooks(&native->nativeHooks());
        auto storing = uploader.importDownloaded(std::move(bytes), fileNameOf(url), owner,
                                                 m_options.ownerType, m_options.publish, role);
        const ImageImportResult result = co_await std::move(storing);
        if (!*alive) co_return;
        // With neither a link nor an error there is no upload outcome to report, as the picture
        // was just stored on the device.
        if (result.publicUrl || result.error) {
            reportImageUpload(container, result.error
                                             ? std::optional<std::string>(result.error->message())
                                             : std::nullopt);
        }
        if (!self) co_return;
        if (m_options.ownerId == owner && m_options.role == role) applyImport(result);
    } catch (const std::exception&) {
        if (*alive && self) {
            widgets::showFailureSnackBar(
                self, tr("Could not keep a copy of this image: %1")
                          .arg(toQString(shownReason(std::current_exception()))));
        }
    }
    if (*alive && self) setBusy(false);
}

// The picture is already stored at this point, so imported() and changed() go out even when its
// upload failed. With neither a link nor an error it stays on the device without further notice.
// The reload comes last and brings the new record into the summary.
void PictureSlotField::applyImport(const ImageImportResult& result) {
    emit imported(result);
    emit changed();
    if (result.publicUrl) {
        emit urlHanded(toQString(*result.publicUrl));
    } else if (result.error) {
        showUploadFailed(result.asset, toQString(result.error->message()));
    }
    reload();
}

void PictureSlotField::showUploadFailed(const ImageAsset& asset, const QString& message) {
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(this);
    // Without a snack bar host nothing pops up here; the pending row still shows the error stored
    // with the record.
    if (host == nullptr) return;
    QPointer<PictureSlotField> self(this);
    widgets::SnackBarDef bar;
    bar.text = tr("Upload failed: %1").arg(message);
    bar.actionLabel = tr("Retry");
    // The bar belongs to its host and can outlast the field, so the action holds a guarded
    // pointer. It also keeps its own copy of the record, which lets Retry name the right picture
    // after the slot has changed.
    bar.onAction = [self, asset] {
        if (self) startDetached(self->retryUpload(asset), "images", "upload retry");
    };
    bar.durationMs = 8000;
    host->show(std::move(bar));
}

// The record is taken by value so that it lives in the coroutine frame; a reference to a caller's
// variable could dangle after the first wait. It handles the pending row, the snack bar's Retry
// and the move button.
QCoro::Task<void> PictureSlotField::retryUpload(ImageAsset asset) {
    if (!m_options.enabled || m_busy) co_return;
    setBusy(true);
    QPointer<PictureSlotField> self(this);
    const std::shared_ptr<bool> alive = m_alive;
    state::Container& container = m_container;
    const std::string owner = m_options.ownerId;
    const ImageRole role = m_options.role;
    std::optional<ImageAsset> updated;
    std::optional<std::string> failure;
    try {
        UploadRetryService service(
            container.read(viewImageStoreProvider), *container.read(preferenceStoreProvider),
            container.read(uploadSecureStorageProvider), uploaderFactoryOf(container));
        auto retrying = service.retryUpload(asset);
        updated = co_await std::move(retrying);
    } catch (const UploadException& e) {
        // An upload error goes on to the report and the bar with Retry below. Other exceptions get
        // a plain message and end here, without a report, which is why that branch clears the busy
        // state and reloads by itself.
        failure = e.message();
    } catch (const std::exception&) {
        if (*alive && self) {
            widgets::showFailureSnackBar(
                self,
                tr("Upload failed: %1").arg(toQString(shownReason(std::current_exception()))));
            setBusy(false);
            reload();
        }
        co_return;
    }
    if (!*alive) co_return;
    reportImageUpload(container, updated ? std::nullopt : failure);
    if (!self) co_return;
    const bool sameSlot = m_options.ownerId == owner && m_options.role == role;
    // The link is handed over just for the slot the retry was started for; otherwise the owner
    // would store it with another picture.
    if (sameSlot && updated && updated->remoteUrl) emit urlHanded(toQString(*updated->remoteUrl));
    // The failure is said whatever the field shows now: its Retry names the picture it was for.
    if (failure) showUploadFailed(asset, toQString(*failure));
    setBusy(false);
    reload();
}

QCoro::Task<void> PictureSlotField::removeImage() {
    const auto picture = primary();
    // Also ends here while the summary is loading, since primary() is empty then.
    if (!picture) co_return;
    QPointer<PictureSlotField> self(this);
    try {
        auto deleting = m_container.read(viewImageStoreProvider)
                            ->deleteFromSlot(picture->id, m_options.ownerId, m_options.role);
        co_await std::move(deleting);
    } catch (const std::exception&) {
        if (self) {
            widgets::showFailureSnackBar(
                self, tr("Could not remove this image: %1")
                          .arg(toQString(shownReason(std::current_exception()))));
        }
        co_return;
    }
    if (!self) co_return;
    // No urlHanded() goes out, as removing the local copy leaves the owner's link alone. If that
    // is a web link, canKeepCopy() can be true again after the reload.
    emit removed();
    emit changed();
    reload();
}

// Chooses the shortest way to a new link. Without a stored picture the linked one is fetched by
// keepCopy(); a stored but unpublished picture is uploaded; one that already has a remoteUrl has
// it handed over with no network work.
void PictureSlotField::moveToMossvane() {
    if (m_busy || !m_options.enabled) return;
    const auto picture = primary();
    if (!picture) {
        startDetached(keepCopy(), "images", "move to Mossvane");
    } else if (!picture->remoteUrl) {
        startDetached(retryUpload(*picture), "images", "move to Mossvane");
    } else {
        emit urlHanded(toQString(*picture->remoteUrl));
    }
}

// Returns null when the field is disabled or busy, so callers must not count on a sheet. The order
// of the pushes below is the order on screen.
PictureActionSheet* PictureSlotField::openOptions() {
    if (!m_options.enabled || m_busy) return nullptr;
    // The sheet hangs on the window and can outlive the field, so the actions hold this guarded
    // pointer instead of this.
    QPointer<PictureSlotField> self(this);
    std::vector<PictureAction> actions;
    if (canKeepCopy()) {
        actions.push_back({widgets::IconKind::Download, tr("Download copy"),
                           m_options.publish == std::optional<bool>(false)
                               ? tr("Keep this image on this device.")
                               : tr("Keep this image on this device and upload it to Mossvane."),
                           QStringLiteral("downloadCopy"), [self] {
                               if (self) startDetached(self->keepCopy(), "images", "keep a copy");
                           }});
    }
    actions.push_back({widgets::IconKind::Image,
                       hasPrimary() ? tr("Pick another image") : tr("Pick image"), QString(),
                       QStringLiteral("pickImage"), [self] {
                           if (self) startDetached(self->pick(), "images", "pick a picture");
                       }});
    // With a single picture there is nothing to arrange; the entry appears from two on and carries
    // the count, as in "Manage gallery (3)".
    if (!isLoading() && galleryCount() > 1) {
        actions.push_back({widgets::IconKind::Collections,
                           tr("Manage gallery (%1)").arg(galleryCount()), QString(),
                           QStringLiteral("manageGallery"), [self] {
                               if (self) self->openGallery();
                           }});
    }
    if (hasPrimary()) {
        actions.push_back({widgets::IconKind::Delete, tr("Remove this image"),
                           tr("Deletes this device's copy; URL unchanged."),
                           QStringLiteral("removeImage"), [self] {
                               if (self) startDetached(self->removeImage(), "images", "remove");
                           }});
    }
    return showPictureActions(this, QStringLiteral("imageOptionsSheet"), QString(), QString(),
                              std::move(actions));
}

void PictureSlotField::openGallery() {
    RoleGallery* gallery = openRoleGallery(this, m_container, m_options.ownerId, m_options.role);
    QPointer<PictureSlotField> self(this);
    // Runs however the gallery was closed, so changed() can go out although nothing was altered.
    // The reload picks up a different primary or count.
    connect(gallery, &QDialog::finished, this, [self] {
        if (!self) return;
        self->reload();
        emit self->changed();
    });
}

}  // namespace tambrel::images::ui
