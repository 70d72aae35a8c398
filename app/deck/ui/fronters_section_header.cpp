/*
 * Paints a section header by hand as title, chevron and optional badge, and acts as one button. A
 * click only runs onTap; the chevron turns when setExpanded is called with a new value. The
 * setters store state, refresh the accessible name or the size where it depends on that state, and
 * repaint, with m_turn carrying the animated angle. sizeHint and paintEvent each add up the same
 * fonts, gaps and paddings, so a change to one must be made in the other.
 */
#include "deck/ui/fronters_section_header.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>

#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kTitleSize = 10;
constexpr double kTitleSpacing = 2.5;
constexpr double kBadgeSize = 9;
constexpr double kBadgeSpacing = 1.0;
constexpr double kGap = 8;
constexpr double kChevron = 14;
constexpr int kTurnMs = 180;

QFont titleFont(QFont f) {
    f.setPointSizeF(kTitleSize);
    f.setWeight(QFont::DemiBold);
    // Spacing widens the text, so widths must be measured with this font and not with the widget's
    // own.
    f.setLetterSpacing(QFont::AbsoluteSpacing, kTitleSpacing);
    return f;
}

QFont badgeFont(QFont f) {
    f.setPointSizeF(kBadgeSize);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, kBadgeSpacing);
    return f;
}

}  // namespace

QString frontersHeaderAccessibleName(const QString& word, bool expanded) {
    return word + QStringLiteral(", ") +
           (expanded ? QObject::tr("collapse") : QObject::tr("expand"));
}

FrontersSectionHeader::FrontersSectionHeader(QString word, bool expanded, bool staged,
                                             std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent),
      m_word(std::move(word)),
      m_expanded(expanded),
      m_staged(staged),
      m_turn(expanded ? 0.25 : 0) {
    setObjectName(QStringLiteral("frontersSectionHeader"));
    setCursor(Qt::PointingHandCursor);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kTurnMs);
    // The ease-in-out cubic (0.42, 0, 0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_animation->setEasingCurve(curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_turn = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) onTap();
    });
    refreshName();
}

void FrontersSectionHeader::setWord(QString word) {
    m_word = std::move(word);
    refreshName();
    updateGeometry();
    update();
}

void FrontersSectionHeader::setExpanded(bool expanded) {
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    const double to = expanded ? 0.25 : 0;
    m_animation->stop();
    if (widgets::lookNotifier().reducedMotion() || !isVisible()) {
        m_turn = to;
    } else {
        // Turns on from the current angle, so a change during the turn does not jump: at 0.1 on
        // the way open, closing runs from 0.1 back to 0, still over the full 180 ms.
        m_animation->setStartValue(m_turn);
        m_animation->setEndValue(to);
        m_animation->start();
    }
    refreshName();
    update();
}

void FrontersSectionHeader::setStaged(bool staged) {
    if (staged == m_staged) return;
    m_staged = staged;
    updateGeometry();
    update();
}

void FrontersSectionHeader::refreshName() {
    // The button's text gets the capitals, while the accessible name keeps the word as stored.
    setText(titleText());
    setAccessibleName(frontersHeaderAccessibleName(m_word, m_expanded));
}

QSize FrontersSectionHeader::sizeHint() const {
    const QFontMetricsF title(titleFont(font()));
    double w = title.horizontalAdvance(titleText()) + kGap + kChevron;
    if (m_staged) {
        w += kGap + QFontMetricsF(badgeFont(font())).horizontalAdvance(tr("STAGED")) + 12;
    }
    // Rounded up so that no text is cut, with 2 spare at each side and 6 above and below. A title
    // 12.4 high is less than the chevron's 14, which gives 14 + 12 = 26.
    return {static_cast<int>(std::ceil(w)) + 4,
            static_cast<int>(std::ceil(std::max(title.height(), kChevron))) + 12};
}

void FrontersSectionHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto look = widgets::currentThemeLook();
    const QFont tf = titleFont(font());
    const QFontMetricsF tm(tf);
    const double mid = height() / 2.0;
    p.setFont(tf);
    p.setPen(widgets::toQColor(look.textSecondary));
    const QString title = titleText();
    // drawText with a point takes the baseline: the top of the centred line plus the ascent.
    p.drawText(QPointF(2, mid - tm.height() / 2 + tm.ascent()), title);
    double x = 2 + tm.horizontalAdvance(title) + kGap;
    // The chevron: a right-pointing angle turned by the current fraction of a full turn.
    p.save();
    p.translate(x + kChevron / 2, mid);
    // The angle's bounding box is centred on the origin, so it turns in place; a turn of 0.25
    // gives 90 degrees, clockwise on screen, and the tip points down.
    p.rotate(m_turn * 360);
    QPainterPath chevron;
    chevron.moveTo(-2.5, -4.5);
    chevron.lineTo(2.5, 0);
    chevron.lineTo(-2.5, 4.5);
    p.setPen(QPen(widgets::toQColor(look.textSecondary), 1.6, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
    // Undoes the shift and the turn, as the badge below is placed in widget coordinates.
    p.restore();
    x += kChevron;
    if (!m_staged) return;
    x += kGap;
    const QFont bf = badgeFont(font());
    const QFontMetricsF bm(bf);
    const QString badge = tr("STAGED");
    const QRectF box(x, mid - bm.height() / 2 - 2, bm.horizontalAdvance(badge) + 12,
                     bm.height() + 4);
    QColor fill = widgets::toQColor(look.accent);
    fill.setAlphaF(0.15F);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 4, 4);
    p.setFont(bf);
    p.setPen(widgets::toQColor(look.accent));
    p.drawText(box, Qt::AlignCenter, badge);
}

}  // namespace tambrel::deck::ui
