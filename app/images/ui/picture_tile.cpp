/*
 * Draws one picture as a rounded, focusable tile with status marks and turns mouse, keyboard and
 * context-menu input into two signals, tapped and longPressed. The asset and the busy flag drive
 * everything shown: the badge texts feed both the painting and the accessible name, so a change of
 * the busy flag has to refresh both. The picture is decoded lazily in the first paint and kept for
 * later ones. A single-shot timer started on press decides whether the matching release still
 * counts as a tap.
 */
#include "images/ui/picture_tile.h"

#include <QtGui/QImageReader>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "core/text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"

namespace tambrel::images::ui {

namespace {

// A badge: the text in a small bold face on a rounded pill, 8 left and right, 2 above and below.
QRect paintBadge(QPainter& painter, const QString& text, const QPoint& corner, bool fromRight,
                 const QColor& fill, const QColor& ink) {
    QFont font = painter.font();
    font.setPointSizeF(7.5);
    font.setWeight(QFont::Bold);
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 16, metrics.height() + 4);
    // With fromRight the corner is the pill's top right, so a 60 wide badge at x 96 spans 36 to 96
    // and longer translations grow leftwards.
    const QRect box(fromRight ? corner - QPoint(size.width(), 0) : corner, size);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(box), 6, 6);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, text);
    return box;
}

}  // namespace

PictureTile::PictureTile(ImageAsset asset, bool busy, QWidget* parent)
    : QWidget(parent), m_asset(std::move(asset)), m_busy(busy) {
    setObjectName(QStringLiteral("pictureTile"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(48, 48);
    m_hold.setSingleShot(true);
    m_hold.setInterval(kLongPressMs);
    // Firing while the button is still down marks the press as long, so the release that follows
    // emits no tap.
    connect(&m_hold, &QTimer::timeout, this, [this] {
        m_heldLong = true;
        emit longPressed();
    });
    m_spinner = new widgets::SmallSpinner(14, this);
    m_spinner->setVisible(m_busy);
    refreshAccessibleName();
}

// An unchanged value returns early, without a repaint or a new accessible name.
void PictureTile::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    m_spinner->setVisible(busy);
    refreshAccessibleName();
    update();
}

// Empty means no badge. A remote URL wins over a wanted upload, so this badge and the hosted mark
// never show together, and busy only changes the wording of an upload still wanted.
QString PictureTile::uploadBadge() const {
    if (!m_asset.wantsRemoteUpload || m_asset.remoteUrl) return {};
    return m_busy ? tr("UPLOADING…") : tr("UPLOAD PENDING");
}

// The painted marks as words for the accessible name; a mark added to the painting needs an entry
// here too.
QStringList PictureTile::marks() const {
    QStringList out;
    if (m_asset.isPrimary) out << tr("PRIMARY");
    if (const QString badge = uploadBadge(); !badge.isEmpty()) out << badge;
    if (m_asset.remoteUrl) out << tr("hosted");
    return out;
}

void PictureTile::refreshAccessibleName() {
    QString name = tr("Picture, %1×%2").arg(m_asset.width).arg(m_asset.height);
    const QStringList shown = marks();
    if (!shown.isEmpty()) name += QStringLiteral(", ") + shown.join(QStringLiteral(", "));
    setAccessibleName(name);
}

void PictureTile::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    painter.setClipPath(clip);
    if (!m_pictureRead) {
        // Set before the read, so a file that fails to load is tried once and not again on every
        // repaint; the placeholder then stays.
        m_pictureRead = true;
        QImageReader reader(toQString(m_asset.localPath));
        reader.setAutoTransform(true);
        const QSize full = reader.size();
        // Device pixels, so the picture stays sharp on high-density screens: a 100×100 tile at
        // ratio 2 wants 200×200, and a 4000×2000 file is decoded at 400×200. The scaled size must
        // be set before read(); without a valid size the file is decoded in full.
        const QSize want = (QSizeF(size()) * devicePixelRatioF()).toSize();
        if (full.isValid() && !want.isEmpty()) {
            reader.setScaledSize(full.scaled(want, Qt::KeepAspectRatioByExpanding));
        }
        m_picture = QPixmap::fromImage(reader.read());
    }
    if (!m_picture.isNull()) {
        // Cover the cell, cropped at the edges when the shapes differ.
        const QSizeF scaled =
            QSizeF(m_picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // Centres the overflow: a 400×200 pixmap in a 100×100 tile scales to 200×100 and starts at
        // x -50, losing 50 on each side to the clip.
        const QRectF target(
            QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        painter.drawPixmap(target, m_picture, QRectF(m_picture.rect()));
    } else {
        painter.fillRect(rect(), widgets::toQColor(look.surfaceHigh));
        painter.drawPixmap(
            rect().center() - QPoint(12, 12),
            widgets::iconPixmap(widgets::IconKind::Image, widgets::toQColor(look.textTertiary), 24,
                                devicePixelRatioF()));
    }
    if (m_asset.isPrimary) {
        paintBadge(painter, tr("PRIMARY"), QPoint(width() - 4, 4), true,
                   widgets::toQColor(look.accent), widgets::toQColor(look.background));
    }
    if (const QString badge = uploadBadge(); !badge.isEmpty()) {
        QColor fill = widgets::toQColor(look.danger);
        fill.setAlpha(230);
        paintBadge(painter, badge, QPoint(4, 4), false, fill, QColor(Qt::white));
    }
    if (m_asset.remoteUrl) {
        // On a disc of the surface, so the mark reads on any picture.
        QColor disc = widgets::toQColor(look.surface);
        disc.setAlphaF(0.85);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        // The 20 wide disc and the 16 wide icon share the centre (12, height - 12), leaving a rim
        // of 2.
        painter.drawEllipse(QRectF(2, height() - 6 - 16, 20, 20));
        painter.drawPixmap(
            QPoint(4, height() - 4 - 16),
            widgets::iconPixmap(widgets::IconKind::CloudDone, widgets::toQColor(look.accent), 16,
                                devicePixelRatioF()));
    }
    if (hasFocus()) {
        painter.setClipping(false);
        painter.setPen(QPen(widgets::toQColor(look.accent), 2));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1, the 2 wide stroke stays inside the widget, and its outer edge has radius 10
        // like the picture's clip.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
    }
    m_spinner->move(width() - 4 - 14, height() - 4 - 14);
}

void PictureTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_heldLong = false;
        m_hold.start();
    }
    QWidget::mousePressEvent(event);
}

void PictureTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Taken before the reset below, which readies the flag for the next press. Stopping the
        // timer keeps a short press from emitting longPressed after its tap.
        const bool wasLong = m_heldLong;
        m_hold.stop();
        m_heldLong = false;
        // Letting go outside the tile cancels the tap.
        if (!wasLong && rect().contains(event->position().toPoint())) emit tapped();
    }
    QWidget::mouseReleaseEvent(event);
}

void PictureTile::contextMenuEvent(QContextMenuEvent*) { emit longPressed(); }

void PictureTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        // Returning without the base class leaves the event accepted, so the parent doesn't act on
        // the same key; other keys go on to QWidget.
        emit tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tambrel::images::ui
