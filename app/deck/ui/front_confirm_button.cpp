#include "deck/ui/front_confirm_button.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>

#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kLow = 0.6;
constexpr double kHigh = 1.0;
constexpr double kSavingStrength = 0.4;
// The pill sits 3 px inside the button; its text starts after the mark and ends 8 px before
// the pill's right end.
constexpr int kPillInset = 3;
constexpr int kTextLeft = 26;
constexpr int kTextRight = 8;
// The mark is centred this far from the pill's left end, clear of the text: a check mark 14 px
// wide, or while saving a ring of 12 by 12 px; the saving face's ink is at 60 %.
constexpr double kMarkCenter = 15;
constexpr double kCheckSide = 14;
constexpr double kCheckStroke = 1.6;
constexpr double kRingSide = 12;
constexpr double kRingStroke = 1.5;
constexpr double kSavingInk = 0.6;
constexpr int kSpinTurnMs = 1000;

}  // namespace

double confirmPulseStrength(double phase) {
    const double t = std::clamp(phase, 0.0, 1.0);
    const double there = t < 0.5 ? t * 2 : (1 - t) * 2;
    return kLow + (kHigh - kLow) * QEasingCurve(QEasingCurve::InOutSine).valueForProgress(there);
}

FrontConfirmButton::FrontConfirmButton(QWidget* parent)
    : QPushButton(parent),
      m_pulse(new QVariantAnimation(this)),
      m_spin(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(2 * kPulseMs);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (m_saving) return;
        m_strength = confirmPulseStrength(v.toDouble());
        update();
    });
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(kSpinTurnMs);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_ringTurn = v.toDouble();
        update();
    });
    setState(false, QStringLiteral("front"));
}

void FrontConfirmButton::setState(bool saving, const QString& frontWord) {
    m_saving = saving;
    setText(saving ? tr("SAVING") : tr("CONFIRM"));
    const QString label =
        saving ? tr("Saving %1 changes").arg(frontWord) : tr("Confirm %1 changes").arg(frontWord);
    setToolTip(label);
    setAccessibleName(label);
    setEnabled(!saving);
    if (saving) m_strength = kSavingStrength;
    refreshPulse();
    update();
}

bool FrontConfirmButton::pulsing() const { return m_pulse->state() == QAbstractAnimation::Running; }

bool FrontConfirmButton::spinning() const { return m_spin->state() == QAbstractAnimation::Running; }

void FrontConfirmButton::refreshPulse() {
    const bool run = !m_saving && isVisible();
    if (run && !pulsing()) {
        m_pulse->start();
    } else if (!run && pulsing()) {
        m_pulse->stop();
    }
    if (!m_saving && !run) m_strength = kHigh;
    // The ring turns only while it is seen saving.
    const bool spin = m_saving && isVisible();
    if (spin && !spinning()) {
        m_spin->start();
    } else if (!spin && spinning()) {
        m_spin->stop();
        m_ringTurn = 0;
    }
}

QFont FrontConfirmButton::labelFont() const {
    QFont face = font();
    face.setPixelSize(11);
    face.setBold(true);
    face.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return face;
}

QRect FrontConfirmButton::labelRect() const {
    return rect().adjusted(kPillInset + kTextLeft, kPillInset, -(kPillInset + kTextRight),
                           -kPillInset);
}

QSize FrontConfirmButton::sizeHint() const {
    // Measured with the face the label is drawn in, for the wider of its two words, so the
    // button neither clips "CONFIRM" nor jumps in width when it turns to "SAVING".
    const QFontMetrics metrics(labelFont());
    const int label =
        std::max(metrics.horizontalAdvance(tr("CONFIRM")), metrics.horizontalAdvance(tr("SAVING")));
    return {label + 2 * kPillInset + kTextLeft + kTextRight + 2,
            std::max(28, metrics.height() + 2 * kPillInset + 8)};
}

QSize FrontConfirmButton::minimumSizeHint() const { return sizeHint(); }

void FrontConfirmButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    refreshPulse();
}

void FrontConfirmButton::hideEvent(QHideEvent* event) {
    QPushButton::hideEvent(event);
    refreshPulse();
}

void FrontConfirmButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    const QRectF pill = QRectF(rect()).adjusted(3, 3, -3, -3);
    const double radius = pill.height() / 2;
    // The glow: a wider, fainter outline behind the pill.
    QColor glow = accent;
    glow.setAlphaF(0.25 * m_strength);
    p.setPen(QPen(glow, 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(pill, radius, radius);
    QColor fill = accent;
    fill.setAlphaF(0.22 * m_strength);
    QColor border = accent;
    border.setAlphaF(0.9 * m_strength);
    p.setPen(QPen(border, 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(pill, radius, radius);

    paintConfirmFace(p, QPointF(pill.left() + kMarkCenter, pill.center().y()), labelRect(),
                     labelFont(), text(), m_saving,
                     widgets::toQColor(widgets::currentThemeLook().textPrimary), m_ringTurn);
}

void paintConfirmFace(QPainter& p, QPointF markCenter, const QRect& labelRect, const QFont& font,
                      const QString& text, bool saving, QColor ink, double ringTurn) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (saving) ink.setAlphaF(ink.alphaF() * kSavingInk);
    p.setBrush(Qt::NoBrush);
    if (saving) {
        const double side = kRingSide;
        p.setPen(QPen(ink, kRingStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Angles count anticlockwise in sixteenths of a degree: a clockwise turn lowers them.
        const int start = static_cast<int>(std::lround((90.0 - ringTurn) * 16));
        p.drawArc(QRectF(markCenter.x() - side / 2, markCenter.y() - side / 2, side, side), start,
                  -270 * 16);
    } else {
        // The check's ends touch the sides of its square.
        const double side = kCheckSide;
        const QRectF mark(markCenter.x() - side / 2, markCenter.y() - side / 2, side, side);
        p.setPen(QPen(ink, kCheckStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath check;
        check.moveTo(mark.left(), mark.center().y());
        check.lineTo(mark.left() + mark.width() * 0.4, mark.bottom() - 1.5);
        check.lineTo(mark.right(), mark.top() + 1.5);
        p.drawPath(check);
    }
    p.setFont(font);
    p.setPen(ink);
    p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    p.restore();
}

}  // namespace tambrel::deck::ui
