/*
 * Paints a translucent rounded card in layers and lays its content out inside fixed margins. Each
 * paint fills the same rounded path with the background, then with the sheen and shade gradients
 * built from their stop lists, and strokes the border last so that no fill covers it.
 */
#include "widgets/frosted_panel.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// Replaces whatever alpha the colour carries and keeps its lower 24 bits. The opacity is clamped
// first, so a strong sheen saturates at 255 instead of spilling out of the alpha byte; 0.18 gives
// 45.9, rounded to 46.
shell::Argb withAlpha(shell::Argb rgb, double opacity) {
    const auto alpha = static_cast<shell::Argb>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
    return (alpha << 24) | (rgb & 0x00FFFFFFu);
}

}  // namespace

std::vector<FrostedPanel::Stop> FrostedPanel::sheenStops(double intensity) {
    return {{0.0, withAlpha(0xFFFFFF, 0.18 * intensity)},
            {0.55, withAlpha(0xFFFFFF, 0.0)},
            {1.0, withAlpha(0xFFFFFF, 0.04 * intensity)}};
}

std::vector<FrostedPanel::Stop> FrostedPanel::shadeStops() {
    // The gradient takes its first stop's colour for everything before it, so the shade stays
    // clear up to 0.55 without a stop at 0.
    return {{0.55, withAlpha(0x000000, 0.0)}, {1.0, withAlpha(0x000000, 0.08)}};
}

FrostedPanel::FrostedPanel(shell::Argb background, shell::Argb border, double radius,
                           double sheenIntensity, QWidget* parent)
    : QWidget(parent),
      m_background(background),
      m_border(border),
      m_radius(radius),
      m_sheen(sheenIntensity) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(16, 12, 16, 12);
}

void FrostedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the centre line of the one-pixel border runs through pixel centres, and the
    // stroke stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, m_radius, m_radius);
    painter.setClipPath(shape);
    painter.fillPath(shape, toQColor(m_background));
    const auto fill = [&](const std::vector<Stop>& stops) {
        QLinearGradient gradient(box.topLeft(), box.bottomRight());
        for (const Stop& stop : stops) gradient.setColorAt(stop.at, toQColor(stop.color));
        painter.fillPath(shape, gradient);
    };
    fill(sheenStops(m_sheen));
    fill(shadeStops());
    // The border straddles the path, so the clip would cut away its outer half.
    painter.setClipping(false);
    painter.setPen(QPen(toQColor(m_border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

}  // namespace tambrel::widgets
