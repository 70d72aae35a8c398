/*
 * Builds the pictures on deck cards as lists of flat shapes and paints them with QPainter. The
 * drawing functions turn a seed or a slug into an ArtDrawing whose shapes stand in painting order,
 * back to front; nothing reaches a painter until paintArtDrawing or plushPicture walks that list.
 * Variation comes from a seeded generator or a hash of the text, so the same input gives the same
 * picture on each repaint. paintCardArtReference sends a textual reference to the host, plush or
 * general card painter, while PaintedCharacterArt offers the character pictures to the app through
 * a provider override.
 */
#include "deck/ui/card_art_painters.h"

#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "devmode/synth/catalogue.h"
#include "devmode/synth/seeded_member_generator.h"
#include "images/ui/member_avatar.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

using shell::TarotArchetype;
constexpr double kPi = std::numbers::pi;

// Arcs take the drawing's convention (radians, clockwise on screen) and give Qt's (degrees,
// counter-clockwise).
void arc(QPainterPath& path, const QRectF& oval, double start, double sweep) {
    // Both angles are negated to turn the direction round. A start of 0 with a sweep of pi becomes
    // 0 and -180 degrees, which runs from the right end through the bottom to the left end: the
    // lower half.
    const double toDegrees = 180.0 / kPi;
    // Starts a new subpath at the arc's first point; arcTo alone would join the arc to the path's
    // current position with a straight line.
    path.arcMoveTo(oval, -start * toDegrees);
    path.arcTo(oval, -start * toDegrees, -sweep * toDegrees);
}

// Takes the full width and height, unlike QPainterPath::addEllipse with a centre, which takes
// radii.
QRectF ovalAt(QPointF centre, double w, double h) {
    return {centre.x() - w / 2, centre.y() - h / 2, w, h};
}

// The slug of an asset path: its file name without the extension.
std::string_view assetSlug(std::string_view path) {
    // The folders go first, so a dot in a folder name cannot be taken for the extension:
    // "art/v1.2/name.png" gives "name". Only the last extension is dropped, and a name without a
    // dot stays whole. The result is a view into the caller's text and must not outlive it.
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos) path = path.substr(0, dot);
    return path;
}

// Lays out the tarot glyphs on an area W by H.
class TarotLayout {
public:
    // Positions are given as fractions of the area, but circle and disc take radii in painter
    // units. Callers scale those by W, so that circles stay round on a card that is taller than
    // wide. Outlines gather in stroke and solid pieces in fill, because the two are painted in
    // different colours.
    TarotLayout(double w, double h) : W(w), H(h) {}

    QPointF at(double fx, double fy) const { return {fx * W, fy * H}; }

    void line(double x1, double y1, double x2, double y2) {
        stroke.moveTo(at(x1, y1));
        stroke.lineTo(at(x2, y2));
    }
    // A closed outline ends with closeSubpath, which gives the last corner a join like the others;
    // a line back to the first point would leave two loose caps there.
    void polyline(std::initializer_list<std::pair<double, double>> points, bool closed) {
        bool first = true;
        for (const auto& [x, y] : points) {
            if (first) {
                stroke.moveTo(at(x, y));
            } else {
                stroke.lineTo(at(x, y));
            }
            first = false;
        }
        if (closed) stroke.closeSubpath();
    }
    void circle(QPointF centre, double r) { stroke.addEllipse(centre, r, r); }
    void disc(QPointF centre, double r) { fill.addEllipse(centre, r, r); }
    void rect(double x1, double y1, double x2, double y2) {
        stroke.addRect(QRectF(at(x1, y1), at(x2, y2)));
    }
    // The width is a fraction of W and the height a fraction of H, so equal numbers give a circle
    // only on a square area.
    void arcOf(double fx, double fy, double w, double h, double start, double sweep) {
        arc(stroke, ovalAt(at(fx, fy), w * W, h * H), start, sweep);
    }
    void upperHalf(double fx, double fy, double w, double h) { arcOf(fx, fy, w, h, kPi, kPi); }
    void lowerHalf(double fx, double fy, double w, double h) { arcOf(fx, fy, w, h, 0, kPi); }

    double W;
    double H;
    QPainterPath stroke;
    QPainterPath fill;
};

// Adds one archetype's lines and solids to the two paths of g without painting anything. There is
// no default case: a value outside the listed archetypes leaves both paths empty, and tarotDrawing
// then adds no glyph shape.
void drawGlyph(TarotLayout& g, TarotArchetype archetype) {
    const double W = g.W;
    const double H = g.H;
    switch (archetype) {
        case TarotArchetype::Fool:
            g.line(0.34, 0.74, 0.62, 0.30);
            g.disc(g.at(0.65, 0.27), 0.05 * W);
            g.disc(g.at(0.34, 0.74), 0.03 * W);
            break;
        case TarotArchetype::Magician: {
            const double c = 0.5 * W, a = 0.07 * W, y = 0.4 * H;
            QPainterPath& p = g.stroke;
            // A figure of eight on its side, in four curves that pass the centre twice: over the
            // top from the left end to the centre, below to the right end, back over the top, and
            // below to the start. At W = 100 it spans x from 36 to 64. The heights use a as well,
            // so the loops keep their proportions on any card.
            p.moveTo(c - 2 * a, y);
            p.cubicTo(c - 2 * a, y - 1.5 * a, c - 0.2 * a, y - 1.5 * a, c, y);
            p.cubicTo(c + 0.2 * a, y + 1.5 * a, c + 2 * a, y + 1.5 * a, c + 2 * a, y);
            p.cubicTo(c + 2 * a, y - 1.5 * a, c + 0.2 * a, y - 1.5 * a, c, y);
            p.cubicTo(c - 0.2 * a, y + 1.5 * a, c - 2 * a, y + 1.5 * a, c - 2 * a, y);
            p.closeSubpath();
            g.line(0.30, 0.62, 0.70, 0.62);
            break;
        }
        case TarotArchetype::HighPriestess:
            g.line(0.32, 0.30, 0.32, 0.78);
            g.line(0.68, 0.30, 0.68, 0.78);
            // The arc runs from 36 to 324 degrees and so leaves a gap of 72 degrees, centred on
            // the right-hand side.
            g.arcOf(0.5, 0.48, 0.2, 0.2, kPi / 5, 8 * kPi / 5);
            break;
        case TarotArchetype::Empress:
            g.polyline({{0.32, 0.72}, {0.40, 0.40}, {0.60, 0.40}, {0.68, 0.72}}, true);
            g.upperHalf(0.5, 0.34, 0.16, 0.10);
            break;
        case TarotArchetype::Emperor:
            g.rect(0.34, 0.46, 0.66, 0.74);
            g.polyline({{0.34, 0.40},
                        {0.40, 0.40},
                        {0.40, 0.34},
                        {0.46, 0.34},
                        {0.46, 0.40},
                        {0.54, 0.40},
                        {0.54, 0.34},
                        {0.60, 0.34},
                        {0.60, 0.40},
                        {0.66, 0.40}},
                       false);
            break;
        case TarotArchetype::Hierophant:
            for (int k = 0; k < 3; ++k) {
                // The bars widen downwards: 0.16, 0.24 and 0.32 of W, with tops at 0.42, 0.54 and
                // 0.66 of H. Each is 0.06 of H high, so the gaps are as high as the bars.
                const double w = (0.16 + 0.08 * k) * W;
                g.stroke.addRoundedRect(QRectF(0.5 * W - w / 2, (0.42 + 0.12 * k) * H, w, 0.06 * H),
                                        0.012 * W, 0.012 * W);
            }
            break;
        case TarotArchetype::Lovers:
            // The centres lie 0.14 of W apart with radii of 0.1, so the rings overlap by 0.06 of
            // W. As strokes, both outlines stay visible through the overlap.
            g.circle(g.at(0.43, 0.5), 0.1 * W);
            g.circle(g.at(0.57, 0.5), 0.1 * W);
            break;
        case TarotArchetype::Chariot:
            g.stroke.addRoundedRect(QRectF(g.at(0.32, 0.42), g.at(0.68, 0.62)), 0.015 * W,
                                    0.015 * W);
            g.circle(g.at(0.38, 0.70), 0.05 * W);
            g.circle(g.at(0.62, 0.70), 0.05 * W);
            break;
        case TarotArchetype::Strength:
            g.upperHalf(0.5, 0.54, 0.36, 0.32);
            g.upperHalf(0.5, 0.58, 0.22, 0.18);
            break;
        case TarotArchetype::Hermit:
            g.line(0.5, 0.34, 0.5, 0.78);
            g.polyline({{0.50, 0.40}, {0.56, 0.46}, {0.50, 0.52}, {0.44, 0.46}}, true);
            g.disc(g.at(0.5, 0.46), 0.012 * W);
            break;
        case TarotArchetype::Wheel: {
            const double r = 0.16 * W;
            const QPointF c = g.at(0.5, 0.5);
            g.circle(c, r);
            for (int k = 0; k < 8; ++k) {
                const double a = k * kPi / 4;
                // Eight spokes, 45 degrees apart, run from half the radius out to the rim and
                // leave the middle open.
                g.stroke.moveTo(c + QPointF(std::cos(a), std::sin(a)) * 0.5 * r);
                g.stroke.lineTo(c + QPointF(std::cos(a), std::sin(a)) * r);
            }
            break;
        }
        case TarotArchetype::Justice:
            g.line(0.5, 0.36, 0.5, 0.58);
            g.line(0.32, 0.50, 0.68, 0.50);
            g.lowerHalf(0.32, 0.58, 0.12, 0.06);
            g.lowerHalf(0.68, 0.58, 0.12, 0.06);
            break;
        case TarotArchetype::HangedMan:
            g.line(0.30, 0.38, 0.70, 0.38);
            g.line(0.50, 0.38, 0.50, 0.66);
            break;
        case TarotArchetype::Death:
            // Runs from 1.15 pi to 1.85 pi, evenly to both sides of 1.5 pi, which is the top of
            // the oval because y grows downwards.
            g.arcOf(0.5, 0.52, 0.36, 0.24, 1.15 * kPi, 0.7 * kPi);
            g.line(0.66, 0.52, 0.66, 0.72);
            break;
        case TarotArchetype::Temperance:
            g.circle(g.at(0.38, 0.42), 0.05 * W);
            g.circle(g.at(0.62, 0.62), 0.05 * W);
            g.stroke.moveTo(g.at(0.42, 0.46));
            g.stroke.cubicTo(g.at(0.48, 0.42), g.at(0.52, 0.66), g.at(0.58, 0.58));
            break;
        case TarotArchetype::Devil:
            g.polyline({{0.36, 0.58}, {0.42, 0.40}, {0.48, 0.58}}, true);
            g.polyline({{0.52, 0.58}, {0.58, 0.40}, {0.64, 0.58}}, true);
            break;
        case TarotArchetype::Tower:
            g.rect(0.42, 0.34, 0.58, 0.74);
            g.rect(0.43, 0.30, 0.47, 0.34);
            g.rect(0.49, 0.30, 0.53, 0.34);
            g.rect(0.55, 0.30, 0.59, 0.34);
            g.polyline({{0.66, 0.36}, {0.62, 0.46}, {0.68, 0.50}, {0.64, 0.62}}, false);
            break;
        case TarotArchetype::Star: {
            const QPointF c = g.at(0.5, 0.44);
            for (int k = 0; k < 16; ++k) {
                // Sixteen corners in steps of 22.5 degrees, alternately far and near, make eight
                // points. Taking off a quarter turn puts corner 0, a far one, straight above the
                // centre.
                const double a = k * kPi / 8 - kPi / 2;
                const double r = (k % 2 == 0 ? 0.13 : 0.0585) * W;
                const QPointF p = c + QPointF(std::cos(a), std::sin(a)) * r;
                if (k == 0) {
                    g.stroke.moveTo(p);
                } else {
                    g.stroke.lineTo(p);
                }
            }
            g.stroke.closeSubpath();
            g.lowerHalf(0.5, 0.68, 0.22, 0.10);
            break;
        }
        case TarotArchetype::Moon:
            g.arcOf(0.5, 0.36, 0.16, 0.16, kPi / 4, 3 * kPi / 2);
            g.line(0.32, 0.50, 0.32, 0.74);
            g.line(0.68, 0.50, 0.68, 0.74);
            g.stroke.moveTo(g.at(0.36, 0.78));
            g.stroke.cubicTo(g.at(0.44, 0.70), g.at(0.56, 0.86), g.at(0.64, 0.78));
            break;
        case TarotArchetype::Sun: {
            const double r = 0.12 * W;
            const QPointF c = g.at(0.5, 0.5);
            g.circle(c, r);
            for (int k = 0; k < 8; ++k) {
                const double a = k * kPi / 4;
                // The rays start at 1.4 radii, not at the rim, so a gap stays between them and the
                // circle: with W = 100 the circle has radius 12 and the rays run from 16.8 to
                // 22.8.
                g.stroke.moveTo(c + QPointF(std::cos(a), std::sin(a)) * 1.4 * r);
                g.stroke.lineTo(c + QPointF(std::cos(a), std::sin(a)) * 1.9 * r);
            }
            break;
        }
        case TarotArchetype::Judgement:
            g.polyline({{0.32, 0.42}, {0.62, 0.52}, {0.68, 0.62}, {0.58, 0.56}}, true);
            break;
        case TarotArchetype::World:
            g.stroke.addEllipse(ovalAt(g.at(0.5, 0.5), 0.42 * W, 0.52 * H));
            for (const auto& [x, y] :
                 {std::pair{0.22, 0.22}, {0.78, 0.22}, {0.22, 0.78}, {0.78, 0.78}}) {
                const QPointF c = g.at(x, y);
                // A small triangle pointing up near each corner. It goes to the fill path and so
                // takes the glyph's fill colour, while the wreath is stroked.
                QPainterPath t;
                t.moveTo(c + QPointF(-0.022 * W, 0.02 * H));
                t.lineTo(c + QPointF(0.022 * W, 0.02 * H));
                t.lineTo(c + QPointF(0, -0.024 * H));
                t.closeSubpath();
                g.fill.addPath(t);
            }
            break;
    }
}

// The figure's grid: x and y in hundredths of the width and height, sizes in hundredths of H.
class FigureLayout {
public:
    // Positions stretch with the card, but sizes follow the height in both directions, so a disc
    // stays round at any aspect. With H = 200, hH(10) is 20 units across as well as down.
    FigureLayout(double w, double h) : W(w), H(h) {}
    QPointF at(double x, double y) const { return {x / 100 * W, y / 100 * H}; }
    double hH(double n) const { return n / 100 * H; }

    // The pen methods return the layout so that an outline can be written as one chain. They write
    // straight into path, without the union that oval and disc go through, so outlines drawn this
    // way within one part must not overlap.
    FigureLayout& move(double x, double y) {
        path.moveTo(at(x, y));
        return *this;
    }
    FigureLayout& line(double x, double y) {
        path.lineTo(at(x, y));
        return *this;
    }
    FigureLayout& quad(double cx, double cy, double x, double y) {
        path.quadTo(at(cx, cy), at(x, y));
        return *this;
    }
    FigureLayout& close() {
        path.closeSubpath();
        return *this;
    }
    void oval(double x, double y, double w, double h) {
        QPainterPath piece;
        piece.addEllipse(ovalAt(at(x, y), hH(w), hH(h)));
        add(piece);
    }
    void disc(double x, double y, double r) {
        QPainterPath piece;
        piece.addEllipse(at(x, y), hH(r), hH(r));
        add(piece);
    }

    double W;
    double H;
    QPainterPath path;

private:
    // The pieces of one part fill as their union: a disc or an oval laid over the rest of its
    // part (the bow's knot, the fringe's ends) would otherwise cut a hole where they overlap,
    // as a path fills its overlapping pieces by the even-odd rule.
    void add(const QPainterPath& piece) {
        // The first piece is taken as it is, since there is nothing yet to unite it with.
        if (path.isEmpty()) {
            path = piece;
        } else {
            path = path.united(piece);
        }
    }
};

// Draws the hair that hangs behind the body, so it has to be taken as a shape before the body is.
// The default case serves every number from 4 up.
void backHair(FigureLayout& f, uint32_t hair) {
    switch (hair) {
        case 0:
            f.move(34, 28).quad(28, 50, 32, 78).line(68, 78).quad(72, 50, 66, 28).close();
            break;
        case 1:
            // Two separate strands, one on each side. They stay apart, the left one ending at x 38
            // and the right one starting at x 62, so they can share a path without a union.
            f.move(24, 34).quad(14, 60, 26, 82).quad(34, 60, 38, 40).close();
            f.move(76, 34).quad(86, 60, 74, 82).quad(66, 60, 62, 40).close();
            break;
        case 2:
            f.move(34, 28).quad(30, 48, 38, 54).line(62, 54).quad(70, 48, 66, 28).close();
            break;
        case 3:
            f.move(36, 28).quad(26, 60, 34, 74).quad(50, 80, 66, 74).quad(74, 60, 64, 28).close();
            break;
        default:
            f.move(34, 28).quad(20, 70, 40, 86).line(60, 86).quad(80, 70, 66, 28).close();
            break;
    }
}

void body(FigureLayout& f, uint32_t kind) {
    switch (kind) {
        case 0:
            f.move(42, 50)
                .line(58, 50)
                .quad(72, 74, 82, 96)
                .line(18, 96)
                .quad(28, 74, 42, 50)
                .close();
            break;
        case 1:
            f.move(44, 50).line(56, 50).line(74, 96).line(26, 96).close();
            break;
        default:
            f.move(40, 50)
                .line(60, 50)
                .quad(70, 78, 64, 94)
                .quad(56, 86, 50, 92)
                .quad(44, 86, 36, 94)
                .quad(30, 78, 40, 50)
                .close();
            break;
    }
}

// Draws into f, except for kind 3, whose ring goes to halo and leaves f.path empty. Kinds from 4
// up draw nothing, which is a figure without a headpiece.
void headpiece(FigureLayout& f, uint32_t kind, std::vector<QPainterPath>& halo) {
    switch (kind) {
        case 0:
            f.move(28, 28).line(50, 2).line(72, 28).close();
            // The strip starts at y 28, on the base line of the triangle above it, so the two only
            // touch and the even-odd rule cuts no hole.
            f.path.addRect(QRectF(f.at(26, 28), QSizeF(f.hH(48), f.hH(4))));
            break;
        case 1:
            f.oval(40, 20, 14, 10);
            f.oval(60, 20, 14, 10);
            f.disc(50, 20, 3);
            break;
        case 2:
            f.move(40, 24).quad(34, 10, 42, 8).quad(44, 18, 44, 24).close();
            f.move(60, 24).quad(66, 10, 58, 8).quad(56, 18, 56, 24).close();
            break;
        case 3: {
            QPainterPath ring;
            // The even-odd rule makes the inner oval a hole in the outer one. Sent through f.oval
            // instead, the two would be united into a solid oval, which is why the ring travels
            // separately in halo.
            ring.setFillRule(Qt::OddEvenFill);
            ring.addEllipse(ovalAt(f.at(50, 10), f.hH(28), f.hH(8)));
            ring.addEllipse(ovalAt(f.at(50, 10), f.hH(20), f.hH(4)));
            halo.push_back(ring);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// QTransform puts each new step in front of the earlier ones, so a point meets these in reverse:
// the centre is moved to the origin, the turn is made, and the centre is moved back. The tilt
// centre therefore stays where it is.
QTransform ArtDrawing::tilt() const {
    QTransform t;
    t.translate(tiltCentre.x(), tiltCentre.y());
    t.rotateRadians(tiltRadians);
    t.translate(-tiltCentre.x(), -tiltCentre.y());
    return t;
}

// Mixes each channel, alpha included, in a straight line: t = 0 gives the background and 1 the
// tint. A channel going from 0.2 to 0.7 at t = 0.18 becomes 0.29. t is not clamped, so callers
// keep it from 0 to 1.
QColor blendTowards(const QColor& background, const QColor& tint, double t) {
    const QColor b = background.toRgb();
    const QColor c = tint.toRgb();
    auto mix = [t](double from, double to) { return from + (to - from) * t; };
    return QColor::fromRgbF(float(mix(b.redF(), c.redF())), float(mix(b.greenF(), c.greenF())),
                            float(mix(b.blueF(), c.blueF())), float(mix(b.alphaF(), c.alphaF())));
}

// The order of the random draws is part of the picture: the tilt, the number of stars, then an
// angle and a distance for each star. A draw added or moved changes what existing seeds look like.
// The archetype takes no draw, so changing it alone leaves tilt and stars as they were.
ArtDrawing tarotDrawing(uint32_t seed, const QColor& tint, shell::TarotArchetype archetype,
                        const QColor& background, QSizeF size) {
    const double W = size.width();
    const double H = size.height();
    synth::SeededRandom random = synth::seedRandomFromWord(seed);
    const QColor ground = blendTowards(background, tint, 0.18);
    const QColor glyphFill = blendTowards(background, tint, 0.78);
    const QColor glyphStroke = blendTowards(background, tint, 0.92);
    // The frame and the stars lie on the ground alone, so their translucent paints (0.4 and
    // 0.55 opaque) are mixed with the ground beforehand: the same picture, and translucent
    // strokes cost several times as much to paint.
    const QColor frame = blendTowards(ground, glyphStroke, 0.4);

    ArtDrawing d;
    QPainterPath all;
    all.addRect(QRectF(0, 0, W, H));
    // The ground must stay the first shape, since it covers the whole card and paintArtDrawing
    // fills it by a shortcut meant for the first shape. After the colour come the filled flag, the
    // stroke width, round caps and whether the shape tilts.
    d.shapes.push_back({all, ground, true, 0, false, false});

    QPainterPath oval;
    oval.addEllipse(QRectF(0.1 * W, 0.08 * H, 0.8 * W, 0.84 * H));
    d.shapes.push_back({oval, frame, false, 0.012 * W, false, false});
    QPainterPath dots;
    for (const auto& [x, y] : {std::pair{0.5, 0.06}, {0.5, 0.94}, {0.06, 0.5}, {0.94, 0.5}})
        dots.addEllipse(QPointF(x * W, y * H), 0.012 * W, 0.012 * W);
    d.shapes.push_back({dots, frame, true, 0, false, false});

    const double tilt = random.nextDouble();
    // For draws from 0 to 1 the glyph leans at most 0.04 radians, about 2.3 degrees, either way;
    // 0.5 leaves it upright. Only shapes marked as tilted turn, so the frame, its dots and the
    // stars stay put.
    d.tiltRadians = (tilt - 0.5) * 0.08;
    d.tiltCentre = QPointF(W / 2, H / 2);
    TarotLayout glyph(W, H);
    drawGlyph(glyph, archetype);
    // The solids go in before the lines, so strokes lie on top where the two meet. Many glyphs
    // have only one kind, and an empty path adds no shape.
    if (!glyph.fill.isEmpty()) d.shapes.push_back({glyph.fill, glyphFill, true, 0, false, true});
    if (!glyph.stroke.isEmpty())
        d.shapes.push_back({glyph.stroke, glyphStroke, false, 0.022 * W, true, true});

    const QColor starColour = blendTowards(ground, glyphFill, 0.55);
    const uint32_t n = random.nextInt(3);
    // A draw of 0 to 2 gives two to four stars.
    for (uint32_t k = 0; k < n + 2; ++k) {
        const double a = random.nextDouble() * 2 * kPi;
        // A distance of 0.25 to 0.37 of W, used both across and down, which keeps the stars in a
        // round band about the card's centre whatever its height.
        const double r = (random.nextDouble() * 0.12 + 0.25) * W;
        QPainterPath star;
        star.addEllipse(QPointF(W / 2 + std::cos(a) * r, H / 2 + std::sin(a) * r), 0.008 * W,
                        0.008 * W);
        d.shapes.push_back({star, starColour, true, 0, false, false});
    }
    return d;
}

// The four draws are made up front in a fixed order, whatever the choices turn out to be, so a
// change to how one part is drawn does not shift the choices of the others.
ArtDrawing figureDrawing(uint32_t seed, const QColor& tint, const QColor& background, QSizeF size) {
    synth::SeededRandom random = synth::seedRandomFromWord(seed);
    const uint32_t hair = random.nextInt(5);
    const uint32_t kind = random.nextInt(3);
    const uint32_t piece = random.nextInt(5);
    const double d = random.nextDouble();

    ArtDrawing out;
    QPainterPath all;
    all.addRect(QRectF(QPointF(0, 0), size));
    out.shapes.push_back({all, blendTowards(background, tint, 0.18), true, 0, false, false});
    const QColor figure = blendTowards(background, tint, 0.78);
    FigureLayout f(size.width(), size.height());
    // At most 0.06 radians, about 3.4 degrees, either way, turning about a point near the middle
    // of the head.
    out.tiltRadians = (d - 0.5) * 0.12;
    out.tiltCentre = f.at(50, 40);

    // Each part is a shape of its own, in drawing order.
    auto take = [&](FigureLayout& layout) {
        // A headpiece that draws nothing into the layout must not leave an empty shape behind.
        if (layout.path.isEmpty()) return;
        out.shapes.push_back({layout.path, figure, true, 0, false, true});
        // The layout is used again for the next part; without the reset that part would also hold
        // the outline of this one.
        layout.path = QPainterPath();
    };
    backHair(f, hair);
    take(f);
    body(f, kind);
    take(f);
    f.oval(50, 36, 26, 30);
    take(f);
    f.move(38, 28).quad(50, 20, 62, 28).quad(56, 32, 50, 30).quad(44, 32, 38, 28).close();
    // These two styles get a disc at each end of the fringe. The discs overlap it, so they go
    // through disc, which unites them with it.
    if (hair == 1 || hair == 3) {
        f.disc(38, 30, 2.5);
        f.disc(62, 30, 2.5);
    }
    take(f);
    std::vector<QPainterPath> halo;
    headpiece(f, piece, halo);
    take(f);
    // The rings are added directly rather than through the layout, which keeps their holes, and
    // last, so they lie over the head.
    for (const auto& ring : halo) out.shapes.push_back({ring, figure, true, 0, false, true});
    return out;
}

void paintArtDrawing(QPainter& painter, const ArtDrawing& drawing, QPointF origin) {
    painter.save();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    // Read after the translation, so it holds the caller's own transform as well as the origin.
    // Each shape then sets its transform outright, and a tilt does not carry over to the next
    // shape.
    const QTransform base = painter.transform();
    // In Qt the left factor of a product applies first: the tilt happens in the drawing's own
    // coordinates, and only then is the result placed on the painter.
    const QTransform tilted = drawing.tilt() * base;
    for (const ArtShape& s : drawing.shapes) {
        painter.setTransform(s.tilted ? tilted : base);
        // The ground is an upright rectangle: filled as one, without path rasterising.
        if (s.filled && !s.tilted && s.path.elementCount() == 5 &&
            s.path.boundingRect() == s.path.controlPointRect() && &s == &drawing.shapes.front()) {
            // A rectangle path has five elements, one move and four lines, but so has any closed
            // four-sided outline, and this fills the bounding box. A drawing whose first shape is
            // another quadrilateral would come out wrong. A portrait starts with a rounded
            // rectangle, whose curves need more elements, so it takes the ordinary route.
            painter.fillRect(s.path.boundingRect(), s.color);
            continue;
        }
        if (s.filled) {
            painter.fillPath(s.path, s.color);
            continue;
        }
        QPen pen(s.color, s.strokeWidth);
        if (s.roundCaps) {
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
        }
        painter.strokePath(s.path, pen);
    }
    painter.restore();
}

// Bits 24 to 31 name the archetype when they hold 0 to 21, and the low 24 bits are the variant:
// 0x05001234 gives archetype 5 with variant 0x1234. Any other top byte, as in 0xFF000001, keeps
// the whole number as the variant and picks the archetype by remainder. Numbers from 0 up to
// 0xFFFFFF have a top byte of 0 and so get archetype 0.
TarotChoice tarotPainterFor(int64_t n) {
    const int64_t i = (n >> 24) & 0xFF;
    if (i <= 21) return {n & 0xFFFFFF, static_cast<TarotArchetype>(i)};
    const int64_t magnitude = n < 0 ? -n : n;
    return {n, static_cast<TarotArchetype>(magnitude % shell::kTarotArchetypeCount)};
}

// Splits three ways: a reference draws a tarot card or, for any other kind, a figure; an asset
// that is not an SVG shows its character's silhouette; an SVG asset becomes a tarot card. Art of
// neither type falls through to the starting values, tarot with value 0.
void paintCardArt(QPainter& painter, const QRectF& rect, const shell::CardArt& art,
                  const QColor& tint, const QColor& background) {
    uint32_t value = 0;
    bool tarot = true;
    if (const auto* ref = std::get_if<shell::CardArtRef>(&art)) {
        value = ref->value;
        tarot = ref->kind == "tarot";
    } else if (const auto* asset = std::get_if<shell::CardArtAsset>(&art)) {
        if (!asset->path.ends_with(".svg")) {
            paintCharacterArt(painter, rect, CharacterArtStyle::Silhouette, assetSlug(asset->path),
                              tint, background);
            return;
        }
        // The hash covers the whole path, folders included, so moving an asset changes its card.
        // Its top byte goes on to choose the archetype in tarotPainterFor.
        value = shell::fnv1a32Utf16(asset->path);
        tarot = true;
    }
    ArtDrawing drawing;
    if (tarot) {
        const TarotChoice choice = tarotPainterFor(static_cast<int64_t>(value));
        drawing = tarotDrawing(static_cast<uint32_t>(choice.variant), tint, choice.archetype,
                               background, rect.size());
    } else {
        drawing = figureDrawing(value, tint, background, rect.size());
    }
    paintArtDrawing(painter, drawing, rect.topLeft());
}

// ---- Character art --------------------------------------------------------------------------

namespace {

// The largest rectangle of `aspect` (width by height) centred in `rect`.
QRectF containedRect(const QRectF& rect, double aspect) {
    // An empty area or a senseless aspect is handed back unchanged, which also keeps the division
    // below from a zero aspect.
    if (rect.isEmpty() || aspect <= 0) return rect;
    QSizeF size(rect.width(), rect.width() / aspect);
    // The full width is tried first, then the full height if that is too tall. For aspect 0.75 in
    // 100 by 100, the width asks for a height of 133.3, so the result is 75 by 100 with 12.5 free
    // on each side.
    if (size.height() > rect.height()) size = QSizeF(rect.height() * aspect, rect.height());
    return QRectF(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

// Portraits are three wide by four high; plush art is square.
constexpr double kPortraitAspect = 0.75;

// Shapes laid out in fractions of an area.
class UnitLayout {
public:
    explicit UnitLayout(QSizeF size) : W(size.width()), H(size.height()) {}
    QPointF at(double x, double y) const { return {x * W, y * H}; }
    QPainterPath oval(double cx, double cy, double w, double h) const {
        QPainterPath p;
        p.addEllipse(ovalAt(at(cx, cy), w * W, h * H));
        return p;
    }
    // dx is the distance of each oval from cx, so the centres are 2 * dx apart. The ovals are
    // added without a union, so w has to stay below 2 * dx, or the even-odd rule would cut a hole
    // where they overlap. With dx 0.12 and w 0.17 the gap is 0.07.
    QPainterPath pair(double cx, double cy, double dx, double w, double h) const {
        QPainterPath p = oval(cx - dx, cy, w, h);
        p.addPath(oval(cx + dx, cy, w, h));
        return p;
    }
    double W;
    double H;
};

void addFilled(ArtDrawing& d, QPainterPath path, const QColor& color) {
    d.shapes.push_back({std::move(path), color, true, 0, false, false});
}

// A bow of two triangles meeting at (x, y).
QPainterPath bowAt(const UnitLayout& u, double x, double y, double w, double h) {
    // w and h reach out from the knot, so the bow is 2 * w wide and 2 * h high. The triangles
    // share only that one point and cut no hole in each other.
    QPainterPath p;
    p.moveTo(u.at(x, y));
    p.lineTo(u.at(x - w, y - h));
    p.lineTo(u.at(x - w, y + h));
    p.closeSubpath();
    p.moveTo(u.at(x, y));
    p.lineTo(u.at(x + w, y - h));
    p.lineTo(u.at(x + w, y + h));
    p.closeSubpath();
    return p;
}

// Every shape of a drawing filled in one colour: the outline a tinted picture keeps.
void paintInOneColour(QPainter& painter, const ArtDrawing& drawing, QPointF origin,
                      const QColor& ink) {
    // Works on a copy, as the caller's drawing is const and keeps its colours.
    ArtDrawing flat = drawing;
    for (ArtShape& s : flat.shapes) {
        s.color = ink;
        if (!s.filled) {
            // A stroke inside the outline adds nothing to it.
            s.path = QPainterPath();
        }
    }
    // Drops the strokes emptied above. The filled shapes that remain share one colour and run
    // together into a silhouette.
    std::erase_if(flat.shapes, [](const ArtShape& s) { return s.path.isEmpty(); });
    paintArtDrawing(painter, flat, origin);
}

// The plush picture at its own small size, drawn without anti-aliasing as a small image is.
QImage plushPicture(std::string_view slug) {
    QImage image(kPlushArtPixels, kPlushArtPixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. They must be cleared to transparent, both for the
    // ground to show around the figure and for the recolouring in paintCharacterArt, which goes by
    // alpha.
    image.fill(Qt::transparent);
    QPainter p(&image);
    const ArtDrawing drawing = plushDrawing(slug, QSizeF(kPlushArtPixels, kPlushArtPixels));
    // The shapes are painted here and not by paintArtDrawing, which turns anti-aliasing on and
    // would soften the edges. This loop ignores tilt and round caps, so plushDrawing must not
    // depend on either.
    for (const ArtShape& s : drawing.shapes) {
        if (s.filled) {
            p.fillPath(s.path, s.color);
        } else {
            p.strokePath(s.path, QPen(s.color, s.strokeWidth));
        }
    }
    return image;
}

}  // namespace

// Takes the colours from different parts of one hash, so they vary largely apart from each other.
// For h = 0x08040201 the hair hue is 225, the eyes 217, the outfit 153 and the skin entry 1. The
// ribbon sits opposite the hair on the colour wheel: (225 + 180) % 360 = 45.
CharacterPalette characterPalette(std::string_view slug) {
    const uint32_t h = shell::fnv1a32Utf16(slug);
    const int hair = int(h % 360);
    const int eyes = int((h >> 9) % 360);
    const int outfit = int((h >> 18) % 360);
    static const QColor kSkins[] = {QColor(0xF6, 0xD9, 0xC4), QColor(0xE8, 0xC0, 0x9E),
                                    QColor(0xC6, 0x95, 0x6E)};
    return {QColor::fromHsv(hair, 150, 215), QColor::fromHsv(eyes, 200, 165),
            QColor::fromHsv(outfit, 125, 205), QColor::fromHsv((hair + 180) % 360, 190, 235),
            kSkins[(h >> 27) % 3]};
}

// The outlines are the same for every slug; only the palette differs. Shapes go in from back to
// front, each covering part of the earlier ones, so their order matters as much as their
// positions.
ArtDrawing portraitDrawing(std::string_view slug, QSizeF size) {
    const CharacterPalette c = characterPalette(slug);
    const UnitLayout u(size);
    ArtDrawing d;
    QPainterPath back;
    back.addRoundedRect(QRectF(u.at(0.16, 0.10), u.at(0.84, 0.80)), 0.3 * u.W, 0.3 * u.W);
    addFilled(d, back, c.hair);
    QPainterPath shoulders;
    shoulders.moveTo(u.at(0.04, 1.0));
    shoulders.quadTo(u.at(0.08, 0.78), u.at(0.30, 0.75));
    shoulders.lineTo(u.at(0.70, 0.75));
    shoulders.quadTo(u.at(0.92, 0.78), u.at(0.96, 1.0));
    shoulders.closeSubpath();
    addFilled(d, shoulders, c.outfit);
    QPainterPath collar;
    collar.moveTo(u.at(0.38, 0.75));
    collar.lineTo(u.at(0.62, 0.75));
    collar.lineTo(u.at(0.5, 0.88));
    collar.closeSubpath();
    addFilled(d, collar, QColor(0xF7, 0xF7, 0xF2));
    QPainterPath neck;
    neck.addRect(QRectF(u.at(0.43, 0.60), u.at(0.57, 0.77)));
    // The neck reaches from 0.60 to 0.77 of the height. The face, drawn next, ends at 0.64 and
    // hides its top, and its lower end laps over the collar at 0.75, so no gap shows at either
    // join.
    addFilled(d, neck, c.skin.darker(108));
    addFilled(d, u.oval(0.5, 0.44, 0.46, 0.40), c.skin);
    QPainterPath fringe;
    fringe.moveTo(u.at(0.26, 0.42));
    fringe.quadTo(u.at(0.27, 0.16), u.at(0.5, 0.16));
    fringe.quadTo(u.at(0.73, 0.16), u.at(0.74, 0.42));
    fringe.quadTo(u.at(0.64, 0.30), u.at(0.53, 0.33));
    fringe.quadTo(u.at(0.40, 0.27), u.at(0.26, 0.42));
    fringe.closeSubpath();
    addFilled(d, fringe, c.hair);
    addFilled(d, bowAt(u, 0.70, 0.17, 0.09, 0.045), c.ribbon);
    addFilled(d, u.pair(0.5, 0.47, 0.10, 0.08, 0.07), c.eyes);
    // Glints, moved slightly right and up from the eyes' centres; they must follow the eyes to be
    // seen.
    addFilled(d, u.pair(0.515, 0.455, 0.10, 0.025, 0.02), QColor(Qt::white));
    addFilled(d, u.pair(0.5, 0.54, 0.16, 0.07, 0.03), QColor(0xF2, 0x9C, 0x9C));
    QPainterPath mouth;
    // Runs from 27 to 153 degrees through the bottom of the oval, which makes a smile. It is the
    // portrait's one stroke, so the silhouette leaves it out.
    arc(mouth, ovalAt(u.at(0.5, 0.55), 0.08 * u.W, 0.04 * u.H), 0.15 * kPi, 0.7 * kPi);
    d.shapes.push_back({mouth, c.skin.darker(160), false, 0.012 * u.W, true, false});
    return d;
}

// Uses the palette of portraitDrawing, so a slug keeps its hair, skin, outfit and ribbon colours
// in both styles; the eyes here are one fixed dark colour. The feet come first so that the body
// overlaps them, and the head comes after the body.
ArtDrawing plushDrawing(std::string_view slug, QSizeF size) {
    const CharacterPalette c = characterPalette(slug);
    const UnitLayout u(size);
    ArtDrawing d;
    addFilled(d, u.pair(0.5, 0.93, 0.12, 0.17, 0.09), c.outfit.darker(125));
    addFilled(d, u.oval(0.5, 0.80, 0.50, 0.28), c.outfit);
    addFilled(d, u.pair(0.5, 0.77, 0.23, 0.14, 0.17), c.outfit);
    addFilled(d, u.oval(0.5, 0.42, 0.86, 0.70), c.hair);
    addFilled(d, u.oval(0.5, 0.47, 0.66, 0.50), c.skin);
    QPainterPath fringe;
    fringe.moveTo(u.at(0.17, 0.46));
    fringe.quadTo(u.at(0.20, 0.14), u.at(0.5, 0.14));
    fringe.quadTo(u.at(0.80, 0.14), u.at(0.83, 0.46));
    fringe.quadTo(u.at(0.66, 0.30), u.at(0.5, 0.34));
    fringe.quadTo(u.at(0.34, 0.30), u.at(0.17, 0.46));
    fringe.closeSubpath();
    addFilled(d, fringe, c.hair);
    addFilled(d, bowAt(u, 0.5, 0.09, 0.14, 0.07), c.ribbon);
    addFilled(d, u.pair(0.5, 0.52, 0.13, 0.13, 0.15), QColor(0x2A, 0x22, 0x30));
    addFilled(d, u.pair(0.52, 0.49, 0.13, 0.05, 0.05), QColor(Qt::white));
    addFilled(d, u.pair(0.5, 0.61, 0.22, 0.09, 0.04), QColor(0xF2, 0x9C, 0x9C));
    return d;
}

bool hasPlushArt(std::string_view slug) { return synth::isPlushSlug(slug); }

// Plush slugs count as well, and characterArtChoice relies on this: a plush character that must
// not be shown as plush still gets a portrait.
bool hasColorPortrait(std::string_view slug) {
    return synth::isNamedCollectibleSlug(slug) || synth::isPlushSlug(slug);
}

void paintCharacterArt(QPainter& painter, const QRectF& rect, CharacterArtStyle style,
                       std::string_view slug, const QColor& tint, const QColor& background,
                       bool highlighted) {
    const bool tinted = style == CharacterArtStyle::Silhouette || highlighted;
    // Single-colour art stands on a stronger ground, the same 0.18 mix as the tarot and figure
    // cards; full-colour art gets a fainter one, 0.1.
    const QColor ground = blendTowards(background, tint, tinted ? 0.18 : 0.1);
    const QColor ink = blendTowards(background, tint, 0.88);
    painter.save();
    painter.fillRect(rect, ground);
    if (style == CharacterArtStyle::Plush) {
        // A slug without plush art leaves just the ground, which is already painted.
        if (hasPlushArt(slug)) {
            QImage picture = plushPicture(slug);
            if (highlighted) {
                QPainter colour(&picture);
                // SourceIn keeps the picture's alpha and replaces its colour, so the fill
                // recolours the drawn pixels and leaves the transparent ones clear. The inner
                // scope ends this painter before the picture is drawn.
                colour.setCompositionMode(QPainter::CompositionMode_SourceIn);
                colour.fillRect(picture.rect(), ink);
            }
            // Unfiltered: each of the picture's pixels stays a hard block.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(containedRect(rect, 1.0), picture);
        }
    } else {
        // The portrait keeps its three-by-four shape, and the ground painted above shows in
        // whatever is left of rect.
        const QRectF area = containedRect(rect, kPortraitAspect);
        const ArtDrawing portrait = portraitDrawing(slug, area.size());
        if (style == CharacterArtStyle::Silhouette) {
            paintInOneColour(painter, portrait, area.topLeft(), ink);
        } else {
            // A highlighted colour portrait keeps its own colours; for this style the flag changes
            // only the ground.
            paintArtDrawing(painter, portrait, area.topLeft());
        }
    }
    painter.restore();
}

// The order decides: plush art wins unless named is set, and a plush slug with named set falls to
// the colour portrait. The number matters for the Numbered kind alone and is 0 for the others.
CharacterArtChoice characterArtChoice(std::string_view slug, bool named) {
    if (!named && hasPlushArt(slug)) return {CharacterArtChoice::Kind::Plush, 0};
    if (hasColorPortrait(slug)) return {CharacterArtChoice::Kind::ColorPortrait, 0};
    const std::string id = std::string(synth::kCollectiblePrefix) + std::string(slug);
    // A slug without a collectible number gets 0, so such slugs share one figure and differ only
    // by tint.
    return {CharacterArtChoice::Kind::Numbered,
            static_cast<uint32_t>(synth::collectibleNumber(id).value_or(0))};
}

// Host and plush references are handled before the general resolver sees the text. Plush art is
// painted highlighted, in one ink on the tinted ground, to match the other single-tint cards.
void paintCardArtReference(QPainter& painter, const QRectF& rect, std::string_view reference,
                           const QColor& tint, const QColor& background) {
    if (const auto host = hostOfArtReference(reference)) {
        paintHostInitialArt(painter, rect, *host, tint, background);
        return;
    }
    constexpr std::string_view kPlush = "fumo:";
    if (reference.starts_with(kPlush)) {
        paintCharacterArt(painter, rect, CharacterArtStyle::Plush, reference.substr(kPlush.size()),
                          tint, background, true);
        return;
    }
    paintCardArt(painter, rect, shell::resolveCardArtReference(reference), tint, background);
}

void paintCardShading(QPainter& painter, const QRectF& rect, double fadeDepth, double vignette) {
    if (rect.isEmpty()) return;
    painter.save();
    if (vignette > 0) {
        // The radius is the shorter side, so the edge darkens gently and the corners more. On 300
        // by 400 nothing changes within 135 of the centre; a corner, 250 away, gets about 0.7 of
        // the vignette's strength, and the middle of a long side about 0.09.
        QRadialGradient edge(rect.center(), std::min(rect.width(), rect.height()));
        edge.setColorAt(0, QColor(0, 0, 0, 0));
        edge.setColorAt(0.45, QColor(0, 0, 0, 0));
        edge.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, float(std::min(1.0, vignette))));
        painter.fillRect(rect, edge);
    }
    if (fadeDepth > 0) {
        QLinearGradient fade(rect.topLeft(), rect.bottomLeft());
        // fadeDepth is the share of the height that fades: 0.4 stays clear down to 0.6 of the
        // height and then darkens to the bottom edge. Depths above 1 are clamped and start at the
        // top.
        fade.setColorAt(std::clamp(1.0 - fadeDepth, 0.0, 1.0), QColor(0, 0, 0, 0));
        fade.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.95f));
        painter.fillRect(rect, fade);
    }
    painter.restore();
}

// Works out the letter and the gradient without a painter. An empty host shows a question mark, so
// there is always something to draw.
HostInitialLayout hostInitialLayout(std::string_view host, const QColor& tint) {
    HostInitialLayout out;
    const QString text = QString::fromUtf8(host.data(), qsizetype(host.size()));
    if (text.isEmpty()) {
        out.initial = QStringLiteral("?");
    } else {
        // One code point, whole even when it is a surrogate pair.
        const qsizetype length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
        out.initial = text.left(length).toUpper();
    }
    QColor veil = tint;
    // Replaces whatever alpha the tint had. The other stops are opaque, so what lies beneath rect
    // shows through around the first third of the gradient.
    veil.setAlphaF(0.4f);
    out.stops = {{0.0, QColor(0xE0, 0xE7, 0xFF)},
                 {1.0 / 3.0, veil},
                 {2.0 / 3.0, QColor(0xFF, 0xD6, 0xF2)},
                 {1.0, QColor(0xC8, 0xFF, 0xE9)}};
    return out;
}

void paintHostInitialArt(QPainter& painter, const QRectF& rect, std::string_view host,
                         const QColor& tint, const QColor& background) {
    const HostInitialLayout layout = hostInitialLayout(host, tint);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    for (const auto& [at, color] : layout.stops) gradient.setColorAt(at, color);
    painter.save();
    painter.fillRect(rect, gradient);
    QFont font = painter.font();
    // The size is fixed in points, so the letter does not grow or shrink with rect.
    font.setPointSizeF(56);
    font.setWeight(QFont::Black);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -2);
    painter.setFont(font);
    QColor ink = background;
    ink.setAlphaF(0.85f);
    painter.setPen(ink);
    painter.drawText(rect, Qt::AlignCenter, layout.initial);
    painter.restore();
}

// "host:" alone gives an empty host, not nullopt: it is still a host reference and is painted with
// the question mark. The view points into address.
std::optional<std::string_view> hostOfArtReference(std::string_view address) {
    constexpr std::string_view kHost = "host:";
    if (!address.starts_with(kHost)) return std::nullopt;
    return address.substr(kHost.size());
}

// Looks at the prefix only, case-sensitively; what follows it is not checked. A new scheme has to
// be added here as well as where paintCardArtReference or the resolver handles it.
bool isCardArtReference(std::string_view address) {
    for (const std::string_view scheme : {"tarot:", "touhou:", "vocaloid:", "host:", "fumo:"}) {
        if (address.starts_with(scheme)) return true;
    }
    return false;
}

namespace {

// The painted characters, as the card's picture draws them: a plush member's plush art, else
// the colour portrait, else the numbered figure of the slug's collectible id.
class PaintedCharacterArt final : public images::ui::CharacterArt {
public:
    void paint(QPainter& painter, const QRectF& rect, const std::string& slug, shell::Argb tint,
               bool named) const override {
        // The theme is read on each paint and not stored, so a changed background shows at the
        // next repaint.
        const QColor background = widgets::toQColor(widgets::currentThemeLook().background);
        const QColor colour = widgets::toQColor(tint);
        painter.save();
        QPainterPath clip;
        clip.addRect(rect);
        // Intersecting keeps any clip the caller has set; replacing it would let the picture paint
        // outside the caller's area.
        painter.setClipPath(clip, Qt::IntersectClip);
        const CharacterArtChoice choice = characterArtChoice(slug, named);
        switch (choice.kind) {
            case CharacterArtChoice::Kind::Plush:
                paintCharacterArt(painter, rect, CharacterArtStyle::Plush, slug, colour,
                                  background);
                break;
            case CharacterArtChoice::Kind::ColorPortrait:
                paintCharacterArt(painter, rect, CharacterArtStyle::ColorPortrait, slug, colour,
                                  background);
                break;
            case CharacterArtChoice::Kind::Numbered:
                paintArtDrawing(painter,
                                figureDrawing(choice.number, colour, background, rect.size()),
                                rect.topLeft());
                break;
        }
        painter.restore();
    }
};

}  // namespace

// One object serves every reader of the provider. That works because PaintedCharacterArt has no
// fields and its paint is const, so callers share nothing that can change.
state::Override paintedCharacterArtOverride() {
    return images::ui::characterArtProvider.overrideWithValue(
        std::shared_ptr<const images::ui::CharacterArt>(std::make_shared<PaintedCharacterArt>()));
}

}  // namespace tambrel::deck::ui
