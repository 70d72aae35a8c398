/*
 * Lays the chip out afresh from its current width on each paint: the avatar on the left, the
 * optional arrow and kind icon taken off the right edge, and the name in what remains. paintEvent
 * and nameWidth both ask shell::systemChipParts which icons fit, so the text and the icons agree
 * on the space. A click or a key press ends in the host's onTap callback, if it gave one, and a
 * new picture or look only schedules a repaint.
 */
#include "widgets/system_chip.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <cmath>
#include <QtGui/QPainterPath>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "shell/nav_frame_text.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// Where the name starts: after the 6-pixel inset, the 28-pixel avatar and an 8-pixel gap.
constexpr int kNameLeft = 6 + 28 + 8;

}  // namespace

SystemChip::SystemChip(std::optional<SystemSummary> entry, bool switcher,
                       std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry)), m_switcher(switcher), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("systemChip"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (m_switcher) setAccessibleName(tr("switch system"));
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, qOverload<>(&QWidget::update));
}

QSize SystemChip::sizeHint() const { return QSize(200, 40); }

void SystemChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = currentThemeLook();
    // Without an entry, or with an entry that has no accent, the look's deep accent colours the
    // border and the avatar's ring.
    const shell::Argb ring = m_entry && m_entry->accent ? *m_entry->accent : look.accentDeep;
    // Half a pixel in, the 1-pixel border falls on whole pixels and is not cut off at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(toQColor(look.surfaceHigh));
    p.setPen(QPen(toQColor(shell::withAlpha(ring, 160)), 1));
    p.drawRoundedRect(box, 10, 10);

    // Avatar: the picture the host handed in; until it loads (or without one) the people icon.
    const QRectF avatar(6, (height() - 28) / 2.0, 28, 28);
    p.setBrush(toQColor(look.surface));
    p.setPen(QPen(toQColor(ring), 1.5));
    p.drawEllipse(avatar);
    if (m_picture.isNull()) {
        p.drawPixmap(
            QPointF(avatar.center().x() - 7, avatar.center().y() - 7),
            iconPixmap(IconKind::People, toQColor(look.textSecondary), 14, devicePixelRatioF()));
    } else {
        paintCirclePicture(p, avatar, m_picture);
        // The picture has covered the inner half of the ring drawn before it, so the ring is
        // stroked again, without a brush that would paint over the picture.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(toQColor(ring), 1.5));
        p.drawEllipse(avatar);
    }

    const shell::SystemChipParts parts = shell::systemChipParts(width(), m_switcher);
    // The right edge of the next part. Each icon drawn moves it left by its size plus a 4-pixel
    // gap (16 + 4, then 12 + 4); nameWidth subtracts the same 20 and 16, so change them together.
    double right = width() - 6;
    if (parts.arrow) {
        p.drawPixmap(QPointF(right - 16, (height() - 16) / 2.0),
                     iconPixmap(IconKind::ExpandMore, toQColor(look.textSecondary), 16,
                                devicePixelRatioF()));
        right -= 20;
    }
    if (parts.kindIcon) {
        const int kind = m_entry ? m_entry->kindIndex : 0;
        p.drawPixmap(
            QPointF(right - 12, (height() - 12) / 2.0),
            iconPixmap(systemKindIcon(kind), toQColor(look.textTertiary), 12, devicePixelRatioF()));
        right -= 16;
    }
    const QFont font = nameFont();
    p.setFont(font);
    p.setPen(toQColor(look.textPrimary));
    const std::vector<QString> lines = nameLines();
    // The name's lines at a line height of 1.2, centred as one block beside the avatar.
    const double lineHeight = std::ceil(font.pixelSize() * 1.2);
    // At 12 pixels a line is ceil(14.4) = 15 high, so in a 40-pixel chip two lines start at 5 and
    // a single one at 12.5.
    double y = (height() - lineHeight * double(lines.size())) / 2.0;
    for (const QString& line : lines) {
        p.drawText(QRectF(avatar.right() + 8, y, nameWidth(), lineHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, line);
        y += lineHeight;
    }
}

QFont SystemChip::nameFont() const {
    QFont font = fontFor(currentThemeData().text.style(shell::TextRole::LabelMedium));
    // paintEvent works out the line height from pixelSize(), which is -1 for a font sized in
    // points, so the size must be set in pixels.
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

int SystemChip::nameWidth() const {
    const shell::SystemChipParts parts = shell::systemChipParts(width(), m_switcher);
    const int right = width() - 6 - (parts.arrow ? 20 : 0) - (parts.kindIcon ? 16 : 0);
    // At 200 wide with both icons, right is 200 - 6 - 20 - 16 = 158 and the name gets 158 - 42 =
    // 116. A very narrow chip gives 0, not a negative width.
    return std::max(0, right - kNameLeft);
}

std::vector<QString> SystemChip::nameLines() const {
    // Measures with the same font and width that paintEvent draws with; if they differed, lines
    // could be cut off.
    const QStringList lines = elidedLines(shownName(), nameFont(), nameWidth(), 2);
    return {lines.begin(), lines.end()};
}

void SystemChip::setPicture(QImage picture) {
    // A null image brings the people icon back.
    m_picture = std::move(picture);
    update();
}

void paintCirclePicture(QPainter& painter, const QRectF& circle, const QImage& picture) {
    if (picture.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(circle);
    // Intersecting keeps the painter's existing clip in force as well.
    painter.setClipPath(clip, Qt::IntersectClip);
    // Scales to cover the circle: a 200 x 100 picture in a 28-pixel circle becomes 56 x 28, and
    // the clip drops 14 pixels on either side.
    const QSizeF target =
        QSizeF(picture.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(
        QRectF(circle.center().x() - target.width() / 2, circle.center().y() - target.height() / 2,
               target.width(), target.height()),
        picture);
    painter.restore();
}

QString SystemChip::shownName() const {
    return toQString(shell::systemChipName(m_entry ? std::optional<std::string_view>(m_entry->name)
                                                   : std::nullopt));
}

void SystemChip::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed, even outside it, so dragging off the
    // chip before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onTap) {
        m_onTap();
    }
}

void SystemChip::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && m_onTap) {
        m_onTap();
        return;
    }
    // Other keys, and Return or Space when there is no callback, go on to the base class, which
    // lets the parent handle them.
    QWidget::keyPressEvent(event);
}

}  // namespace tambrel::widgets
