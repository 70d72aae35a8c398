/*
 * Maps between points on a disc and HSV colours, and paints the disc with a marker on the current
 * colour. Hue and saturation are kept as fractions in m_hue and m_saturation, while brightness
 * lives only in the slider; m_color is the opaque colour they give together. The mouse goes
 * through pick and the slider through its own handler, and both emit colorChanged, whereas
 * setColor updates everything silently.
 */
#include "widgets/color_wheel.h"

#include <QtGui/QConicalGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <QtWidgets/QSlider>

#include <cmath>
#include <numbers>

#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr int kPickerWidth = 320;

}  // namespace

ColorWheel::ColorWheel(shell::Argb initial, QWidget* parent)
    : QWidget(parent), m_color(initial), m_brightness(new QSlider(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("colorWheel"));
    setFixedSize(kPickerWidth, kPickerWidth - 40);
    m_brightness->setObjectName(QStringLiteral("colorBrightness"));
    // The slider counts thousandths of the HSV value: 600 means 0.6.
    m_brightness->setRange(0, 1000);
    m_brightness->setGeometry(16, height() - 28, width() - 32, 24);
    // The initialiser list sets only the colour; this call derives hue, saturation and slider
    // position from it.
    setColor(initial);
    // Rebuilds the colour from the stored hue and saturation, not from m_color. Black has no hue
    // to read back, so sliding down to 0 and up again would otherwise lose the chosen hue.
    connect(m_brightness, &QSlider::valueChanged, this, [this](int) {
        const QColor c =
            QColor::fromHsvF(static_cast<float>(m_hue), static_cast<float>(m_saturation),
                             static_cast<float>(m_brightness->value() / 1000.0));
        m_color = shell::opaque(fromQColor(c));
        update();
        emit colorChanged(m_color);
    });
}

void ColorWheel::setColor(shell::Argb color) {
    m_color = shell::opaque(color);
    const QColor c = toQColor(m_color);
    float h = 0, s = 0, v = 0;
    c.getHsvF(&h, &s, &v);
    // Grey has no hue of its own: keep the one the wheel had.
    if (h >= 0) m_hue = h;
    m_saturation = s;
    // Without the blocker, setValue() would run the slider's handler, which replaces m_color with
    // one rebuilt from rounded thousandths and emits colorChanged.
    const QSignalBlocker block(m_brightness);
    m_brightness->setValue(static_cast<int>(std::lround(v * 1000)));
    update();
}

QRectF ColorWheel::wheelRect() const {
    // Leaves 16 pixels at each side and 44 in height for the slider and gaps. At the fixed size of
    // 320 x 280 the side is min(288, 236) = 236, so the circle's box starts at (42, 4).
    const double side = std::min<double>(width() - 32, height() - 44);
    return QRectF((width() - side) / 2, 4, side, side);
}

std::optional<shell::Argb> ColorWheel::colorAt(QPointF point) const {
    const QRectF wheel = wheelRect();
    const QPointF d = point - wheel.center();
    const double radius = wheel.width() / 2;
    const double distance = std::hypot(d.x(), d.y());
    if (distance > radius) return std::nullopt;
    // Screen y grows downwards, so it is negated to make hue run counter-clockwise from the right.
    // atan2 gives -0.5 to 0.5 of a turn, and negatives move up by one: a point straight below the
    // centre gives -0.25, hence hue 0.75.
    double angle = std::atan2(-d.y(), d.x()) / (2 * std::numbers::pi);
    if (angle < 0) angle += 1;
    const QColor c = QColor::fromHsvF(static_cast<float>(angle),
                                      static_cast<float>(std::min(1.0, distance / radius)),
                                      static_cast<float>(m_brightness->value() / 1000.0));
    return shell::opaque(fromQColor(c));
}

void ColorWheel::pick(QPointF point) {
    const QRectF wheel = wheelRect();
    QPointF d = point - wheel.center();
    const double radius = wheel.width() / 2;
    const double distance = std::hypot(d.x(), d.y());
    // A drag that leaves the circle keeps its direction at full saturation.
    if (distance > radius && distance > 0) d *= radius / distance;
    const auto color = colorAt(wheel.center() + d);
    if (!color) return;
    double angle = std::atan2(-d.y(), d.x()) / (2 * std::numbers::pi);
    // Stored apart from the colour because a grey or black m_color could not give them back to the
    // marker and the slider's handler.
    m_hue = angle < 0 ? angle + 1 : angle;
    m_saturation = std::min(1.0, std::hypot(d.x(), d.y()) / radius);
    m_color = *color;
    update();
    emit colorChanged(m_color);
}

void ColorWheel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF wheel = wheelRect();
    QConicalGradient hues(wheel.center(), 0);
    // Seven stops, 60 degrees apart; fmod turns the last one back into hue 0, so the ring closes
    // in red without a seam. The gradient also runs counter-clockwise from the right, which
    // matches colorAt.
    for (int i = 0; i <= 6; ++i) {
        hues.setColorAt(i / 6.0,
                        QColor::fromHsvF(static_cast<float>(std::fmod(i / 6.0, 1.0)), 1.0f, 1.0f));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(hues);
    p.drawEllipse(wheel);
    // White fading out towards the rim shows saturation rising from the centre.
    QRadialGradient white(wheel.center(), wheel.width() / 2);
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(white);
    p.drawEllipse(wheel);
    // The brightness darkens the whole wheel.
    const double value = m_brightness->value() / 1000.0;
    // At value 0.6 the black layer has alpha 0.4 * 255 = 102.
    p.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround((1 - value) * 255))));
    p.drawEllipse(wheel);
    // The marker of the current colour.
    const double angle = m_hue * 2 * std::numbers::pi;
    const double r = m_saturation * wheel.width() / 2;
    // The inverse of the mapping in colorAt, with the same flipped y: hue 0.25 puts the marker
    // above the centre.
    const QPointF at(wheel.center().x() + r * std::cos(angle),
                     wheel.center().y() - r * std::sin(angle));
    p.setBrush(toQColor(m_color));
    p.setPen(QPen(toQColor(shell::contrastingTextColor(m_color)), 2));
    p.drawEllipse(at, 7, 7);
}

// A press must land inside the circle, while a move is not checked, so a drag can go on past the
// rim and pick() clamps it.
void ColorWheel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && colorAt(event->position())) pick(event->position());
}

void ColorWheel::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) pick(event->position());
}

}  // namespace tambrel::widgets
