/*
 * Computes the geometry and colours of two table drawings and paints them. In both classes, const
 * helpers turn a size into rectangles, fills or lines, and paint draws what they return, so the
 * layout can be examined without a painter. The miniature is layered from the deepest sheet up to
 * the strips, the backdrop from flat colour through glow to hatch. Neither caches anything between
 * calls, and shouldRepaint compares the constructor's inputs only.
 */
#include "widgets/container_painters.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "shell/theme_look.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// Mixes each channel linearly, alpha included: t = 0 gives the first colour, t = 1 the second, and
// 0.24 moves 24% of the way.
QColor blend(const QColor& from, const QColor& to, double t) {
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(static_cast<float>(mix(from.redF(), to.redF())),
                            static_cast<float>(mix(from.greenF(), to.greenF())),
                            static_cast<float>(mix(from.blueF(), to.blueF())),
                            static_cast<float>(mix(from.alphaF(), to.alphaF())));
}

// Scales the alpha the colour already has instead of replacing it: 0.5 at opacity 0.55 becomes
// 0.275.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

}  // namespace

std::shared_ptr<const PaintLists> PaintLists::empty() {
    // A constant, made once: tiles compare sketches by object, so they all share this one.
    static const std::shared_ptr<const PaintLists> kEmpty = std::make_shared<const PaintLists>();
    return kEmpty;
}

// ---- ContainerPreviewPainter --------------------------------------------------------------------

ContainerPreviewPainter::ContainerPreviewPainter(std::shared_ptr<const PaintLists> preview,
                                                 QColor accent, QColor panelColor,
                                                 QColor outlineColor, bool stacked)
    : m_preview(preview ? std::move(preview) : PaintLists::empty()),
      m_accent(accent),
      m_panel(panelColor),
      m_outline(outlineColor),
      m_stacked(stacked) {}

std::vector<ContainerPreviewPainter::Sheet> ContainerPreviewPainter::sheets(QSizeF size) const {
    std::vector<Sheet> out;
    if (!m_stacked) return out;
    const double w = size.width();
    const double h = size.height();
    // Counts down so that nearer sheets cover deeper ones. On a 200 x 100 tile, sheet 3 spans (21,
    // 21) to (179, 106) with 24% accent, and sheet 1 spans (7, 7) to (193, 102) with 8%. The
    // sheets therefore reach up to 6 units below the given size.
    for (int n = kSheets; n >= 1; --n) {
        const double in = kSheetStep * n;
        out.push_back({QRectF(QPointF(in, in), QPointF(w - in, h + kSheetDrop * n)),
                       blend(m_panel, m_accent, 0.08 * n)});
    }
    return out;
}

// A stacked tile lower than the reserved room gets a panel of height 0, not a negative one.
QRectF ContainerPreviewPainter::panelRect(QSizeF size) const {
    return QRectF(0, 0, size.width(),
                  m_stacked ? std::max(0.0, size.height() - kStackRoom) : size.height());
}

QRectF ContainerPreviewPainter::bandRect(QSizeF size) const {
    return QRectF(0, 0, size.width(), kBandHeight);
}

std::vector<ContainerPreviewPainter::Fill> ContainerPreviewPainter::blockFills(QSizeF size) const {
    std::vector<Fill> out;
    const double w = size.width();
    const double h = size.height();
    // The constructor replaces a null sketch with the shared empty one, so m_preview can be used
    // unchecked. On a 200 x 100 tile, a block from (0.25, 0.5) to (0.75, 1) becomes (50, 50) to
    // (150, 100), with corner radius 0.14 * 50 = 7.
    for (const PreviewBlock& block : m_preview->blocks) {
        const QRectF r(QPointF(block.rect.left() * w, block.rect.top() * h),
                       QPointF(block.rect.right() * w, block.rect.bottom() * h));
        // Being too small in one direction is enough to drop a block; a rectangle with swapped
        // edges has a negative extent and is dropped too.
        if (r.width() < kMinExtent || r.height() < kMinExtent) continue;
        out.push_back({r, 0.14 * std::min(r.width(), r.height()),
                       block.highlighted ? block.color : withOpacity(block.color, kFadedOpacity)});
    }
    return out;
}

std::vector<ContainerPreviewPainter::Fill> ContainerPreviewPainter::stripFills(QSizeF size) const {
    std::vector<Fill> out;
    const double w = size.width();
    const double h = size.height();
    for (const QRectF& strip : m_preview->strips) {
        const QRectF r(QPointF(strip.left() * w, strip.top() * h),
                       QPointF(strip.right() * w, strip.bottom() * h));
        // Only the height counts: a strip is a line of text, however short.
        if (r.height() < kMinExtent) continue;
        // Strips carry no colour of their own and take the faded outline colour.
        out.push_back({r, kStripRadius, withOpacity(m_outline, kFadedOpacity)});
    }
    return out;
}

void ContainerPreviewPainter::paint(QPainter& painter, QSizeF size) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Drawn before the clip is set, since the sheets show below the panel and would be cut away by
    // it.
    for (const Sheet& sheet : sheets(size)) {
        painter.setBrush(sheet.fill);
        painter.drawRoundedRect(sheet.rect, kCornerRadius, kCornerRadius);
    }
    const QRectF panel = panelRect(size);
    painter.setBrush(m_panel);
    painter.setPen(QPen(m_outline, kOutlineWidth));
    // The outline is centred on the panel's edge, with 0.75 units outside it. Drawing it after the
    // clip below would lose that outer half.
    painter.drawRoundedRect(panel, kCornerRadius, kCornerRadius);
    QPainterPath clip;
    clip.addRoundedRect(panel, kCornerRadius, kCornerRadius);
    // Intersecting keeps any clip the host has already set. The panel's rounded shape trims the
    // band's corners and whatever part of the sketch lies below a stacked panel.
    painter.setClipPath(clip, Qt::IntersectClip);
    // Removes the outline pen, which would otherwise also stroke every block and strip.
    painter.setPen(Qt::NoPen);
    painter.fillRect(bandRect(size), m_accent);
    if (!m_preview->isEmpty()) {
        for (const Fill& fill : blockFills(size)) {
            painter.setBrush(fill.color);
            painter.drawRoundedRect(fill.rect, fill.radius, fill.radius);
        }
        for (const Fill& fill : stripFills(size)) {
            painter.setBrush(fill.color);
            painter.drawRoundedRect(fill.rect, fill.radius, fill.radius);
        }
    }
    painter.restore();
}

// Sketches are compared by pointer, which is cheap, but two equal sketches built separately count
// as a change. A host avoids needless repaints by passing the same object again.
bool ContainerPreviewPainter::shouldRepaint(const ContainerPreviewPainter& old) const {
    return m_preview != old.m_preview || m_accent != old.m_accent || m_panel != old.m_panel ||
           m_outline != old.m_outline || m_stacked != old.m_stacked;
}

// ---- LookBackdropPainter ------------------------------------------------------------------------

LookBackdropPainter::LookBackdropPainter(QColor background, QColor glow, QColor lines,
                                         bool textured)
    : m_background(background), m_glow(glow), m_lines(lines), m_textured(textured) {}

// Copies the colours and the flag out of the look, so the painter does not depend on the look's
// lifetime.
LookBackdropPainter LookBackdropPainter::fromLook(const shell::ThemeLook& look) {
    return LookBackdropPainter(toQColor(look.background), toQColor(look.glowOrAccent()),
                               toQColor(look.border), look.backdropDecoration);
}

// On a 200 x 100 area this is (100, 30).
QPointF LookBackdropPainter::glowCentre(QSizeF size) {
    return QPointF(0.5 * size.width(), 0.3 * size.height());
}

// Taken from the longer side: 200 x 100 gives 0.85 * 200 = 170.
double LookBackdropPainter::glowRadius(QSizeF size) {
    return kGlowRadiusShare * std::max(size.width(), size.height());
}

std::vector<QLineF> LookBackdropPainter::hatchLines(QSizeF size) const {
    std::vector<QLineF> lines;
    if (!m_textured) return lines;
    const double w = size.width();
    const double h = size.height();
    // The diagonal sets both the hatch's spread and its line length. No point of the area is
    // further than d / 2 from the centre, so the hatch reaches into the corners at any aspect
    // ratio, and lines of length 2d cross the whole area.
    const double d = std::hypot(w, h);
    const double angle = kLineAngleDegrees * std::numbers::pi / 180;
    const QPointF along(std::cos(angle), std::sin(angle));
    const QPointF across(-std::sin(angle), std::cos(angle));
    const QPointF centre(w / 2, h / 2);
    for (int k = 0; k < kLineCount; ++k) {
        // Dividing by one less than the count puts the first and last lines at exactly -d / 2 and
        // d / 2. For 300 x 400, d is 500, so the lines lie 500 / 13, about 38.5, apart.
        const double v = -d / 2 + k * d / (kLineCount - 1);
        const QPointF at = centre + across * v;
        lines.emplace_back(at - along * d, at + along * d);
    }
    return lines;
}

void LookBackdropPainter::paint(QPainter& painter, QSizeF size) const {
    const QRectF area(QPointF(0, 0), size);
    painter.fillRect(area, m_background);
    // Returns before save(), so the flat form needs no restore().
    if (!m_textured) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = glowRadius(size);
    // An empty area has radius 0 and gets no gradient.
    if (radius > 0) {
        QRadialGradient glow(glowCentre(size), radius);
        glow.setColorAt(0, withOpacity(m_glow, kGlowOpacity));
        glow.setColorAt(1, withOpacity(m_glow, 0));
        // Beyond the radius the last stop continues, and as it is fully transparent the background
        // stays unchanged there.
        glow.setSpread(QGradient::PadSpread);
        painter.fillRect(area, glow);
    }
    // The hatch lines run well past the area on both ends and must be cut at its edges.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setPen(QPen(withOpacity(m_lines, kLineOpacity), kLineWidth));
    for (const QLineF& line : hatchLines(size)) painter.drawLine(line);
    painter.restore();
}

// All inputs count, even those an untextured backdrop does not draw: a new glow colour alone asks
// for a repaint there too.
bool LookBackdropPainter::shouldRepaint(const LookBackdropPainter& old) const {
    return m_background != old.m_background || m_glow != old.m_glow || m_lines != old.m_lines ||
           m_textured != old.m_textured;
}

}  // namespace tambrel::widgets
