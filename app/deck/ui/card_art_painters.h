#pragma once

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtCore/QSizeF>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/card_art.h"

class QPainter;

namespace tambrel::deck::ui {

// Card art painted in code: the tarot cards and the standing figures of generated characters.
// A painter first lays its picture out as a list of shapes (so the layout can be checked
// without pixels), then paints the list. The same inputs always give the same shapes.

// One shape of a drawing, in the painted area's coordinates.
struct ArtShape {
    QPainterPath path;
    QColor color;
    bool filled = true;       // else stroked
    double strokeWidth = 0;   // stroked shapes
    bool roundCaps = false;   // stroked shapes: rounded caps and joins
    bool tilted = false;      // drawn under the drawing's tilt
};

struct ArtDrawing {
    std::vector<ArtShape> shapes;
    double tiltRadians = 0;  // positive turns clockwise on screen
    QPointF tiltCentre;
    [[nodiscard]] QTransform tilt() const;
};

// The colour t of the way from `background` towards `tint` (0: the background).
[[nodiscard]] QColor blendTowards(const QColor& background, const QColor& tint, double t);

// The tarot card of an archetype: a ground, an oval frame with four dots, the archetype's line
// glyph tilted by at most 0.04 radians, and two to four star dots on a ring 0.25 to 0.37 widths
// from the centre. The seed decides the tilt and the stars only.
[[nodiscard]] ArtDrawing tarotDrawing(uint32_t seed, const QColor& tint,
                                      shell::TarotArchetype archetype, const QColor& background,
                                      QSizeF size);

// A small standing figure: one of five hair styles, three bodies and five headpieces (one of
// them none), tilted by at most 0.06 radians about the figure's neck. Positions follow the
// area's width and height; the head, discs, ovals and brim keep sizes set by the height.
[[nodiscard]] ArtDrawing figureDrawing(uint32_t seed, const QColor& tint,
                                       const QColor& background, QSizeF size);

// Paints a drawing with its top left corner at `origin`.
void paintArtDrawing(QPainter& painter, const ArtDrawing& drawing, QPointF origin = {});

// The tarot card a number shows: its high byte names the archetype when it is at most 21 (the
// low 24 bits are then the variant); any other number is its own variant, with the archetype
// |n| mod 22.
struct TarotChoice {
    int64_t variant = 0;
    shell::TarotArchetype archetype = shell::TarotArchetype::Fool;
    bool operator==(const TarotChoice&) const = default;
};
[[nodiscard]] TarotChoice tarotPainterFor(int64_t number);

// Paints an art reference's numbered art over `rect`: tarot art for the tarot pack, the figure
// of the value for every other pack; asset references paint the tarot card of their path's
// hash (no asset pictures ship with the application).
void paintCardArt(QPainter& painter, const QRectF& rect, const shell::CardArt& art,
                  const QColor& tint, const QColor& background);

// The host's initial on a pastel gradient, what a "host:" reference shows: the first character
// of the host in capitals ("?" for none), and the gradient from the top left to the bottom right
// corner through #E0E7FF, the tint at 40 % opacity, #FFD6F2 and #C8FFE9.
struct HostInitialLayout {
    QString initial;
    std::vector<std::pair<double, QColor>> stops;
};
[[nodiscard]] HostInitialLayout hostInitialLayout(std::string_view host, const QColor& tint);
// Paints it over `rect`, the initial at 56 pt, heavy, in the look's background colour at 85 %.
void paintHostInitialArt(QPainter& painter, const QRectF& rect, std::string_view host,
                         const QColor& tint, const QColor& background);
// The host a "host:" reference names, or none for any other address.
[[nodiscard]] std::optional<std::string_view> hostOfArtReference(std::string_view address);

// Whether a card-art address is an art reference ("tarot:…", "touhou:…", "vocaloid:…",
// "host:…", "fumo:…") rather than a picture address to fetch.
[[nodiscard]] bool isCardArtReference(std::string_view address);

// Installs the painted character art in the avatar's and the card's fallback, so both draw the
// same characters: the figure of the character's slug, a plush member's in a softer ground.
void installPaintedCharacterArt();

}  // namespace tambrel::deck::ui
