#pragma once

// The table's two painters: the miniature of a container (its tile in the table overview) and
// the felt that lies behind the table, the theme previews and the member editor. Both keep no
// state; the host builds one with what it shows, calls paint, and compares a new one with the
// last to know whether to repaint.

#include <QtCore/QLineF>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>
#include <memory>
#include <vector>

class QPainter;

namespace tambrel::shell {
struct ThemeLook;
}

namespace tambrel::widgets {

// One block of a container's sketch (a card, a tile): a rectangle in fractions (0..1) of the
// tile, its colour, and whether it is drawn in full colour (a fronting member) or faded.
struct PreviewBlock {
    QRectF rect;
    QColor color;
    bool highlighted = false;

    bool operator==(const PreviewBlock&) const = default;
};

// What a container's tile sketches: blocks, and strips (text lines) as unit rectangles.
struct PaintLists {
    std::vector<PreviewBlock> blocks;
    std::vector<QRectF> strips;

    [[nodiscard]] bool isEmpty() const { return blocks.empty() && strips.empty(); }
    bool operator==(const PaintLists&) const = default;
    // The one empty sketch every tile without content shares.
    [[nodiscard]] static std::shared_ptr<const PaintLists> empty();
};

// A container as a miniature: a rounded panel in the look's surface colour with an accent band
// across its top and the sketch's blocks and strips over it; stacked, three sheets fan out below
// a shorter panel. Sizes are in the painter's units, the tile from (0, 0) to (W, H).
class ContainerPreviewPainter {
public:
    static constexpr double kCornerRadius = 14;
    static constexpr double kOutlineWidth = 1.5;
    static constexpr double kBandHeight = 5;
    // A stacked panel ends this far above the tile's bottom; its sheets step in by kSheetStep on
    // each side and down by kSheetDrop, for each sheet deeper.
    static constexpr double kStackRoom = 28;
    static constexpr double kSheetStep = 7;
    static constexpr double kSheetDrop = 2;
    static constexpr int kSheets = 3;
    // Blocks and strips smaller than this are not drawn.
    static constexpr double kMinExtent = 0.75;
    static constexpr double kFadedOpacity = 0.55;
    static constexpr double kStripRadius = 2;

    struct Sheet {
        QRectF rect;
        QColor fill;
    };
    struct Fill {
        QRectF rect;
        double radius = 0;
        QColor color;
    };

    ContainerPreviewPainter(std::shared_ptr<const PaintLists> preview, QColor accent,
                            QColor panelColor, QColor outlineColor, bool stacked);

    // Deepest first, as drawn; none unless stacked.
    [[nodiscard]] std::vector<Sheet> sheets(QSizeF size) const;
    [[nodiscard]] QRectF panelRect(QSizeF size) const;
    [[nodiscard]] QRectF bandRect(QSizeF size) const;
    // Over the whole tile, even where the stacked panel is shorter (the panel clips them).
    [[nodiscard]] std::vector<Fill> blockFills(QSizeF size) const;
    [[nodiscard]] std::vector<Fill> stripFills(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

    // Another sketch object, or any colour or the stacking differs.
    [[nodiscard]] bool shouldRepaint(const ContainerPreviewPainter& old) const;

private:
    std::shared_ptr<const PaintLists> m_preview;
    QColor m_accent;
    QColor m_panel;
    QColor m_outline;
    bool m_stacked;
};

// The felt: the look's background and, when textured, a soft glow from above the centre and
// fourteen faint diagonal lines. High-contrast looks are never textured (their decoration flag
// is off), so they get the flat background only.
class LookBackdropPainter {
public:
    static constexpr int kLineCount = 14;
    static constexpr double kLineAngleDegrees = 30;
    static constexpr double kLineOpacity = 0.08;
    static constexpr double kLineWidth = 0.5;
    static constexpr double kGlowOpacity = 0.08;
    static constexpr double kGlowRadiusShare = 0.85;

    LookBackdropPainter(QColor background, QColor glow, QColor lines, bool textured);
    // With the look's background, glow (its accent when it sets none), border and decoration
    // flag.
    [[nodiscard]] static LookBackdropPainter fromLook(const shell::ThemeLook& look);

    [[nodiscard]] bool textured() const { return m_textured; }
    [[nodiscard]] static QPointF glowCentre(QSizeF size);
    [[nodiscard]] static double glowRadius(QSizeF size);
    // The hatch, in drawing order; none when not textured.
    [[nodiscard]] std::vector<QLineF> hatchLines(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

    [[nodiscard]] bool shouldRepaint(const LookBackdropPainter& old) const;

private:
    QColor m_background;
    QColor m_glow;
    QColor m_lines;
    bool m_textured;
};

}  // namespace tambrel::widgets
