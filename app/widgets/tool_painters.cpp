/*
 * Paints four small canvases: a loading arc, a frame time chart, a glowing trail and a crop
 * overlay. Each painter works out its geometry from the size passed in, in methods apart from
 * paint, and paint then draws what they return. Those methods are const and keep nothing between
 * calls, so the same data and size give the same shapes. Where paint changes the caller's pen,
 * brush or hints it saves and restores the painter; the trail sets its own on a separate layer.
 */
#include "widgets/tool_painters.h"

#include <QtGui/QConicalGradient>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <algorithm>
#include <numbers>

namespace tambrel::widgets {

namespace {

// drawArc counts in sixteenths of a degree: half a turn, pi, becomes 180 * 16 = 2880.
constexpr double kRadiansToQt = 180.0 / std::numbers::pi * 16;

QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// The hue is in degrees and whole turns drop out: 450 becomes 90, which Qt takes as 0.25.
QColor hsv(double hue, double saturation, double value, double opacity) {
    QColor c = QColor::fromHsvF(static_cast<float>(std::fmod(hue, 360.0) / 360.0),
                                static_cast<float>(saturation), static_cast<float>(value));
    return withAlpha(c, opacity);
}

// A blurred disc: a normal blur of sigma s spreads the disc's edge over about 2s each way.
void softDisc(QPainter& p, const SynthTrailPainter::Dot& dot) {
    const double outer = dot.radius + 2 * dot.blur;
    QRadialGradient g(dot.centre, outer);
    // Gradient stops must lie within 0 to 1, and a blur of more than half the radius would put
    // this one below 0. Radius 10 with blur 7 gives an outer radius of 24 and (10 - 14) / 24, held
    // at 0.
    const double inner = std::max(0.0, (dot.radius - 2 * dot.blur) / outer);
    g.setColorAt(0, dot.color);
    g.setColorAt(inner, dot.color);
    // Half the opacity falls on the unblurred edge, so the disc still reads as its nominal radius.
    g.setColorAt(dot.radius / outer, withAlpha(dot.color, dot.color.alphaF() * 0.5));
    g.setColorAt(1, withAlpha(dot.color, 0));
    p.setBrush(g);
    p.drawEllipse(dot.centre, outer, outer);
}

}  // namespace

// The side follows the width alone, and the square is centred in the height: 40 x 60 gives a
// square of 38 at (1, 11).
QRectF LoadingArcPainter::arcRect(QSizeF size) {
    const double side = size.width() - 2;
    return QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

void LoadingArcPainter::paint(QPainter& painter, QSizeF size) const {
    const QRectF square = arcRect(size);
    // A width of 2 or less leaves no square to draw in.
    if (square.width() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Clockwise on screen is negative for the conical gradient: the stops run backwards.
    QConicalGradient shade(square.center(), 0);
    shade.setColorAt(0, m_color);
    shade.setColorAt(1, withAlpha(m_color, 0));
    painter.setPen(QPen(QBrush(shade), kWidth, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt counts angles counter-clockwise: a clockwise start and sweep change sign.
    painter.drawArc(square, static_cast<int>(std::lround(-kStartRadians * kRadiansToQt)),
                    static_cast<int>(std::lround(-kSweepRadians * kRadiansToQt)));
    painter.restore();
}

// Maps a duration to a y that grows downwards: 0 lands on the bottom edge, and kCeilingMicros or
// more on the top edge, so long frames are cut instead of leaving the chart.
double FrameChartPainter::yOf(double micros, double height) {
    return (1 - std::clamp(micros / kCeilingMicros, 0.0, 1.0)) * height;
}

std::vector<FrameChartPainter::Bar> FrameChartPainter::bars(QSizeF size) const {
    const double slot = size.width() / kSlots;
    // Only the newest kSlots frames are shown, aligned to the right: with three frames the first
    // kSlots - 3 slots stay empty. As n never exceeds kSlots, the unsigned subtraction for x
    // cannot wrap.
    const size_t n = std::min(m_frames.size(), static_cast<size_t>(kSlots));
    const size_t first = m_frames.size() - n;
    std::vector<Bar> out;
    for (size_t j = 0; j < n; ++j) {
        const Frame& f = m_frames[first + j];
        const double x = static_cast<double>(kSlots - n + j) * slot;
        const double build = yOf(static_cast<double>(f.buildMicros), size.height());
        const double total = yOf(static_cast<double>(f.totalMicros), size.height());
        // The build part stands on the bottom edge and the rest is stacked on it up to the total.
        // If the total is less than the build time, min gives the rest a height of zero instead of
        // a negative one.
        out.push_back({QRectF(QPointF(x, build), QPointF(x + slot, size.height())),
                       QRectF(QPointF(x, std::min(total, build)), QPointF(x + slot, build))});
    }
    return out;
}

std::vector<QPointF> FrameChartPainter::pacingLine(QSizeF size) const {
    std::vector<QPointF> out;
    // One point makes no line; paint takes the empty result as nothing to draw.
    if (m_pacing.size() < 2) return out;
    const double slot = size.width() / kSlots;
    const size_t m = std::min(m_pacing.size(), static_cast<size_t>(kSlots));
    const size_t first = m_pacing.size() - m;
    for (size_t j = 0; j < m; ++j) {
        // Points sit on the left edge of their slot, at the same x as a bar there, so the line
        // ends one slot short of the right edge.
        out.emplace_back(static_cast<double>(kSlots - m + j) * slot,
                         yOf(static_cast<double>(m_pacing[first + j]), size.height()));
    }
    return out;
}

void FrameChartPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    const struct {
        double micros;
        QColor color;
    } budgets[] = {{8300, QColor::fromRgba(0x33FFFFFF)},
                   {16700, QColor::fromRgba(0x55FFC857)},
                   {33400, QColor::fromRgba(0x55FF6B6B)}};
    // The budget lines go first, so the bars and the pacing line are drawn over them.
    for (const auto& b : budgets) {
        painter.setPen(QPen(b.color, 0.6));
        const double y = yOf(b.micros, size.height());
        painter.drawLine(QPointF(0, y), QPointF(size.width(), y));
    }
    painter.setPen(Qt::NoPen);
    for (const Bar& bar : bars(size)) {
        painter.fillRect(bar.build, withAlpha(QColor(0x6C, 0x9B, 0xFF), 0.55));
        painter.fillRect(bar.rest, withAlpha(QColor(0xFF, 0x9F, 0x5A), 0.75));
    }
    const std::vector<QPointF> line = pacingLine(size);
    if (!line.empty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0x5E, 0xEA, 0xD4), 1.0));
        painter.drawPolyline(line.data(), static_cast<int>(line.size()));
    }
    painter.restore();
}

// Thins a long trail evenly: with twice kMaxSamples points it takes indexes 0, 2, 4 and so on. The
// step is above 1 whenever thinning happens, so no index repeats. The newest point can be skipped
// here, but dots() adds the head unthinned.
std::vector<size_t> SynthTrailPainter::sampleIndexes() const {
    const size_t n = m_points.size();
    std::vector<size_t> out;
    if (n > kMaxSamples) {
        for (size_t j = 0; j < kMaxSamples; ++j) out.push_back(j * n / kMaxSamples);
    } else {
        for (size_t j = 0; j < n; ++j) out.push_back(j);
    }
    return out;
}

std::vector<SynthTrailPainter::Dot> SynthTrailPainter::dots(QSizeF size) const {
    // Radii and blurs scale with the shorter side, while positions scale with each side
    // separately, as the points are fractions of the canvas.
    const double m = std::min(size.width(), size.height());
    std::vector<Dot> out;
    for (size_t i : sampleIndexes()) {
        const Point& p = m_points[i];
        out.push_back({QPointF(p.x * size.width(), p.y * size.height()), 0.05 * m, 0.035 * m,
                       hsv(p.hue, 0.58, 1.0, 0.42)});
    }
    // The last points are added a second time as a brighter head that grows towards the newest.
    // With four of them t runs 0, 0.25, 0.5, 0.75; at 0.5 the radius is 2.0 * 0.05 * m and the
    // opacity 0.525.
    const size_t k = std::min(m_points.size(), kHeadSize);
    const size_t first = m_points.size() - k;
    for (size_t j = 0; j < k; ++j) {
        const Point& p = m_points[first + j];
        const double t = static_cast<double>(j) / static_cast<double>(std::max<size_t>(k, 1));
        out.push_back({QPointF(p.x * size.width(), p.y * size.height()), (1.4 + 1.2 * t) * 0.05 * m,
                       (1.6 + 1.4 * t) * 0.035 * m, hsv(p.hue, 0.5, 1.0, 0.3 + 0.45 * t)});
    }
    return out;
}

void SynthTrailPainter::paint(QPainter& painter, QSizeF size) const {
    painter.fillRect(QRectF(QPointF(0, 0), size), m_background);
    // The background is already filled by now, so an empty trail still clears the canvas. An empty
    // size would give an image that cannot be painted on.
    if (m_points.empty() || size.isEmpty()) return;
    QImage layer(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before the layer is drawn below.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Overlapping dots add up their light. Doing so on a transparent layer keeps the
        // background out of the sum; the finished layer is then blended over it normally.
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        for (const Dot& dot : dots(size)) softDisc(p, dot);
    }
    painter.drawImage(QPointF(0, 0), layer);
}

std::vector<QRectF> CropOverlayPainter::shade(QSizeF size) const {
    const double l = m_crop.left(), t = m_crop.top(), r = m_crop.right(), b = m_crop.bottom();
    const double w = size.width(), h = size.height();
    std::vector<QRectF> out;
    // Full-width strips above and below, and side strips between them, so nothing overlaps and the
    // translucent shade is not laid on twice. For 100 x 80 with a crop from (20, 10) to (70, 60)
    // they measure 100 x 10, 20 x 50, 30 x 50 and 100 x 20.
    for (const QRectF& rect : {QRectF(QPointF(0, 0), QPointF(w, t)), QRectF(QPointF(0, t), QPointF(l, b)),
                               QRectF(QPointF(r, t), QPointF(w, b)), QRectF(QPointF(0, b), QPointF(w, h))}) {
        // A crop that touches an edge, or passes it, leaves a strip with no area or a negative
        // side; it is dropped.
        if (rect.width() > 0 && rect.height() > 0) out.push_back(rect);
    }
    return out;
}

void CropOverlayPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QRectF& rect : shade(size)) painter.fillRect(rect, QColor::fromRgba(0x8A000000));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawRect(m_crop);
    painter.setPen(QPen(QColor::fromRgba(0x62FFFFFF), 0.5));
    // Lines at one and two thirds of the crop: a crop 90 wide gets them 30 and 60 from its left
    // edge.
    for (int j = 1; j <= 2; ++j) {
        const double x = m_crop.left() + m_crop.width() * j / 3;
        const double y = m_crop.top() + m_crop.height() * j / 3;
        painter.drawLine(QPointF(x, m_crop.top()), QPointF(x, m_crop.bottom()));
        painter.drawLine(QPointF(m_crop.left(), y), QPointF(m_crop.right(), y));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The bottom-right corner is missing here because it gets its own dot and a ring around it
    // below.
    for (const QPointF& corner : {m_crop.topLeft(), m_crop.topRight(), m_crop.bottomLeft()}) {
        painter.drawEllipse(corner, 5, 5);
    }
    painter.drawEllipse(m_crop.bottomRight(), kHandleRadius, kHandleRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(0x8AFFFFFF), 1.5));
    painter.drawEllipse(m_crop.bottomRight(), 14.0, 14.0);
    painter.restore();
}

}  // namespace tambrel::widgets
