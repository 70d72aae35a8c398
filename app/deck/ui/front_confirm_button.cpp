#include "deck/ui/front_confirm_button.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kLow = 0.6;
constexpr double kHigh = 1.0;
constexpr double kSavingStrength = 0.4;

}  // namespace

double confirmPulseStrength(double phase) {
    const double t = std::clamp(phase, 0.0, 1.0);
    const double there = t < 0.5 ? t * 2 : (1 - t) * 2;
    return kLow + (kHigh - kLow) * QEasingCurve(QEasingCurve::InOutSine).valueForProgress(there);
}

FrontConfirmButton::FrontConfirmButton(QWidget* parent)
    : QPushButton(parent), m_pulse(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(2 * kPulseMs);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        if (m_saving) return;
        m_strength = confirmPulseStrength(v.toDouble());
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

bool FrontConfirmButton::pulsing() const {
    return m_pulse->state() == QAbstractAnimation::Running;
}

void FrontConfirmButton::refreshPulse() {
    const bool run = !m_saving && isVisible();
    if (run && !pulsing()) {
        m_pulse->start();
    } else if (!run && pulsing()) {
        m_pulse->stop();
    }
    if (!m_saving && !run) m_strength = kHigh;
}

QSize FrontConfirmButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 40, 28};
}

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

    QColor ink = widgets::toQColor(widgets::currentThemeLook().textPrimary);
    if (m_saving) ink.setAlphaF(0.5);
    const QRectF mark(pill.left() + 10, pill.center().y() - 5, 10, 10);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (m_saving) {
        p.drawArc(mark, 90 * 16, -270 * 16);
    } else {
        QPainterPath check;
        check.moveTo(mark.left(), mark.center().y());
        check.lineTo(mark.left() + mark.width() * 0.4, mark.bottom() - 1);
        check.lineTo(mark.right(), mark.top() + 1);
        p.drawPath(check);
    }
    QFont face = font();
    face.setPixelSize(11);
    face.setBold(true);
    face.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(face);
    p.setPen(ink);
    p.drawText(pill.adjusted(26, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace tambrel::deck::ui
