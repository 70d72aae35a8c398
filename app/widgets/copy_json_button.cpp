/*
 * Copies on a tap and shows it with two animations and a timer. onClicked() fetches the text,
 * fills the clipboard, sets the mark, restarts the pulse and schedules the reset; setCopied()
 * keeps the mark and its labels together and starts the cross-fade only when the mark flips.
 * paintEvent() works out the picture afresh from the mark, the swap's value and iconScale(), so
 * whatever changes one of them just calls update().
 */
#include "widgets/copy_json_button.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>

#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/shimmer_scope.h"

namespace tambrel::widgets {

namespace {

constexpr double kStiffness = 280;
constexpr double kDampingRatio = 0.82;
constexpr double kSpringSeconds = CopyJsonButton::kPulseMs / 1000.0;

}  // namespace

// Closed form of the spring, so any frame can be computed without the one before it. The square
// root needs a damping ratio below 1. At v = 0.18, t is 0.0756 s and the result about 0.40.
double copySpring(double v) {
    // An under-damped spring released at rest from 0 towards 1 (mass 1).
    const double t = std::clamp(v, 0.0, 1.0) * kSpringSeconds;
    const double w0 = std::sqrt(kStiffness);
    const double wd = w0 * std::sqrt(1 - kDampingRatio * kDampingRatio);
    const double decay = std::exp(-kDampingRatio * w0 * t);
    return 1 - decay * (std::cos(wd * t) + (kDampingRatio * w0 / wd) * std::sin(wd * t));
}

// The distance still to go, 1 - s, drives the scale: negative before v = 0.18, positive and weaker
// after it. Just above 0 the scale is near 0.72; at the switch it passes from about 0.83 to 1.09,
// then settles.
double copyPulseScale(double v) {
    if (v <= 0) return 1;
    const double s = copySpring(v);
    const double e = v < 0.18 ? (1 - s) * -1 : (1 - s) * 0.55;
    return 1 + 0.28 * e;
}

// The pixmap holds size * dpr device pixels, and setting the ratio before painting lets the path
// use logical units. The pen is 1.67 wide at size 15 and never thinner than 1.5.
QPixmap checkMarkPixmap(const QColor& color, int size, qreal dpr) {
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(1.5, size / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.moveTo(size * 0.18, size * 0.52);
    path.lineTo(size * 0.42, size * 0.76);
    path.lineTo(size * 0.84, size * 0.28);
    p.drawPath(path);
    return pm;
}

CopyJsonButton::CopyJsonButton(std::function<QString()> text, Clock& clock, QWidget* parent)
    : QAbstractButton(parent),
      m_text(std::move(text)),
      m_clock(clock),
      m_swap(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("copyJsonButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_swap->setDuration(kSwapMs);
    m_swap->setStartValue(0.0);
    m_swap->setEndValue(1.0);
    // Puts the swap at its end value 1, so the first paint shows the copy icon in full without an
    // animation having run.
    m_swap->setCurrentTime(kSwapMs);
    connect(m_swap, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] { onClicked(); });
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] { update(); });
    // The mark is already false, so this only sets the tooltip and the accessible name.
    setCopied(false);
}

CopyJsonButton::~CopyJsonButton() {
    // A reset that still runs after this finds the weak pointer expired and returns before it
    // touches a member.
    m_alive.reset();
    for (const auto id : m_timers) m_clock.cancelTimer(id);
}

QSize CopyJsonButton::sizeHint() const {
    return QSize(kIconSize + 2 * kPadding, kIconSize + 2 * kPadding);
}

double CopyJsonButton::iconScale() const {
    if (!m_pulse || m_pulse->state() != QAbstractAnimation::Running || lookNotifier().reducedMotion())
        return 1;
    return copyPulseScale(m_pulse->currentValue().toDouble());
}

void CopyJsonButton::onClicked() {
    // The text is asked for at the moment of the tap; Qt's clipboard takes it synchronously.
    const QString text = m_text ? m_text() : QString();
    QGuiApplication::clipboard()->setText(text);
    setCopied(true);
    if (!m_pulse) {
        m_pulse = new QVariantAnimation(this);
        m_pulse->setDuration(kPulseMs);
        m_pulse->setStartValue(0.0);
        m_pulse->setEndValue(1.0);
        connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    // Stopping first makes a tap during a running pulse begin again from 0.
    m_pulse->stop();
    m_pulse->start();
    // Every tap schedules its own reset; the earliest one clears the mark.
    std::weak_ptr<bool> alive = m_alive;
    const Clock::TimerId id = m_clock.startTimer(kCopiedMs, [this, alive] {
        if (alive.expired()) return;
        // Every reset has the same delay, so the ids stand in the order they fall due and the
        // front one belongs to this call. With taps at 0 and 1500 ms the mark clears at 2000, and
        // the reset at 3500 changes nothing.
        m_timers.erase(m_timers.begin());
        setCopied(false);
    });
    m_timers.push_back(id);
}

void CopyJsonButton::setCopied(bool copied) {
    const bool changed = copied != m_copied;
    m_copied = copied;
    const QString label = copied ? tr("Copied") : tr("Copy JSON");
    setToolTip(label);
    setAccessibleName(label);
    if (changed) {
        m_swap->stop();
        m_swap->start();
    }
    update();
}

void CopyJsonButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& look = currentThemeLook();
    const qreal dpr = devicePixelRatioF();
    if (underMouse() || hasFocus() || isDown()) {
        // The circular ink response (radius 18, clipped to the button).
        QColor ink = toQColor(look.textTertiary);
        ink.setAlphaF(isDown() ? 0.24 : 0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        const QPointF c = QRectF(rect()).center();
        p.drawEllipse(c, 18.0, 18.0);
    }
    const double swap = m_swap->currentValue().toDouble();
    const double scale = iconScale();
    const QPointF centre = QRectF(rect()).center();
    auto drawIcon = [&](bool check, double opacity, double swapScale) {
        if (opacity <= 0) return;
        const QPixmap pm = check ? checkMarkPixmap(toQColor(look.live), kIconSize, dpr)
                                 : iconPixmap(IconKind::Copy, toQColor(look.textTertiary),
                                              kIconSize, dpr);
        p.save();
        p.setOpacity(opacity);
        p.translate(centre);
        p.scale(scale * swapScale, scale * swapScale);
        p.drawPixmap(QPointF(-kIconSize / 2.0, -kIconSize / 2.0), pm);
        p.restore();
    };
    // The outgoing icon fades and shrinks while the incoming one fades in and grows.
    drawIcon(!m_copied, 1 - swap, 0.6 + 0.4 * (1 - swap));
    drawIcon(m_copied, swap, 0.6 + 0.4 * swap);
}

}  // namespace tambrel::widgets
