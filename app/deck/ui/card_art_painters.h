#pragma once

#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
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
    bool filled = true;      // else stroked
    double strokeWidth = 0;  // stroked shapes
    bool roundCaps = false;  // stroked shapes: rounded caps and joins
    bool tilted = false;     // drawn under the drawing's tilt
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
[[nodiscard]] ArtDrawing figureDrawing(uint32_t seed, const QColor& tint, const QColor& background,
                                       QSizeF size);

// The three ways a character's picture is drawn. Plush art and the colour portrait show the
// character in its own colours on a ground faintly in the tint (0.1 of the way from the look's
// background); plush art is a chubby doll drawn small and shown unfiltered, so its pixels stay
// hard, while the portrait is a head and shoulders drawn smooth. The silhouette is the
// portrait's outline in the tint alone (0.88) on a deeper ground (0.18).
enum class CharacterArtStyle { Plush, ColorPortrait, Silhouette };

// The colours of a character's own art, chosen by its slug: hair, eyes, outfit, ribbon, skin.
struct CharacterPalette {
    QColor hair;
    QColor eyes;
    QColor outfit;
    QColor ribbon;
    QColor skin;
};
[[nodiscard]] CharacterPalette characterPalette(std::string_view slug);

// The head-and-shoulders portrait of a slug, laid out on an area of `size` (its own colours; the
// ground is not part of it).
[[nodiscard]] ArtDrawing portraitDrawing(std::string_view slug, QSizeF size);
// The plush doll of a slug on an area of `size`, without ground.
[[nodiscard]] ArtDrawing plushDrawing(std::string_view slug, QSizeF size);
// Plush art is drawn at this many pixels a side and shown scaled without filtering.
inline constexpr int kPlushArtPixels = 64;

// Whether a slug has art of its own: plush art for the characters with plush art, a colour
// portrait for those and for the catalogue's characters with named art.
[[nodiscard]] bool hasPlushArt(std::string_view slug);
[[nodiscard]] bool hasColorPortrait(std::string_view slug);

// Paints `slug` in `style` over `rect`: the style's ground over the whole rect, the picture
// contained in it (centred, its shape kept). `highlighted` plush art is drawn in the tint alone
// (0.88) on the deeper ground (0.18). A slug without plush art leaves only the ground for the
// plush style.
void paintCharacterArt(QPainter& painter, const QRectF& rect, CharacterArtStyle style,
                       std::string_view slug, const QColor& tint, const QColor& background,
                       bool highlighted = false);

// What a member's character picture is, from the avatar fallback's slug and its named flag
// (named: a character with plush art on a member that is no plush): plush art for a plush
// member of a character with plush art, else the colour portrait when the slug has one, else
// the numbered art of the slug's collectible id.
struct CharacterArtChoice {
    enum class Kind { Plush, ColorPortrait, Numbered };
    Kind kind = Kind::Numbered;
    uint32_t number = 0;  // numbered art
    bool operator==(const CharacterArtChoice&) const = default;
};
[[nodiscard]] CharacterArtChoice characterArtChoice(std::string_view slug, bool named);

// Paints an art reference over `rect`: "host:" the host's initial, "fumo:" the highlighted plush
// art of its slug; other references their pack's art: tarot art for a ".svg" asset and numbered
// tarot references, the silhouette of an image asset's slug, and the figure of a value of every
// other pack.
void paintCardArtReference(QPainter& painter, const QRectF& rect, std::string_view reference,
                           const QColor& tint, const QColor& background);

// The shading laid over a card's picture: an edge vignette (a radial gradient centred on the
// box with a radius of its shorter side, clear up to 0.45 and black at `vignette` opacity at the
// rim) and a bottom fade (clear at 1 - `fadeDepth` of the height, black at 95 % at the bottom).
// Either at 0 is left out.
void paintCardShading(QPainter& painter, const QRectF& rect, double fadeDepth, double vignette);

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

// Paints an art reference's art over `rect`: tarot art for the tarot pack, the figure of the
// value for every other pack; an asset path ending in ".svg" paints the tarot card of the
// path's hash, any other asset the silhouette of its slug (the file's name without ".png").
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

// The painted character art for the avatar's and the card's fallback of one container, so both
// draw the same characters: the figure of the character's slug, a plush member's in a softer
// ground.
[[nodiscard]] state::Override paintedCharacterArtOverride();

}  // namespace tambrel::deck::ui
