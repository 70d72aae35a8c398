/*
 * Reads a border from text arguments, lays it out over a box and paints it. readMfmBorder() fills
 * in defaults, borderGeometry() turns the result into a list of strokes plus the rectangle and
 * clip radius for the content, and paintBorder() draws that list in order without knowing the
 * styles. borderInset() alone decides how far in the content sits, so a caller that sizes a box
 * with it agrees with the layout.
 */
#include "richtext/ui/mfm_border.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

#include "richtext/ui/rich_text_markup.h"
#include "widgets/look.h"

namespace tambrel::richtext::ui {

namespace {

// Empty for a missing key and for text that is no number, the empty text included, so callers pick
// the default with value_or(). Negative numbers pass; borderInset() and borderGeometry() raise
// them to 0.
std::optional<double> number(const std::map<QString, QString>& args, const char* key) {
    const auto it = args.find(QString::fromLatin1(key));
    if (it == args.end()) return std::nullopt;
    bool ok = false;
    const double v = it->second.toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// Moves all four sides in, so each dimension shrinks by twice `by`: 100 x 40 with 4 gives 92 x 32.
QRectF inset(const QRectF& r, double by) { return r.adjusted(by, by, -by, -by); }

// The two sides of a rectangle a bevel line covers, with the rounded corner between them.
QPainterPath sidesPath(const QRectF& r, double radius, BorderStroke::Sides sides) {
    // The corner's diameter, limited so that the arc fits a box smaller than the radius asks for.
    const double d = std::min({radius * 2, r.width(), r.height()});
    QPainterPath path;
    if (sides == BorderStroke::Sides::TopLeft) {
        path.moveTo(r.bottomLeft());
        if (d > 0) {
            path.lineTo(r.left(), r.top() + d / 2);
            // Qt counts angles counterclockwise from three o'clock: from 180, the left end of the
            // circle, -90 turns clockwise to its top, where the line to the right goes on.
            path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
        } else {
            path.lineTo(r.topLeft());
        }
        path.lineTo(r.topRight());
    } else {
        path.moveTo(r.topRight());
        if (d > 0) {
            path.lineTo(r.right(), r.bottom() - d / 2);
            path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
        } else {
            path.lineTo(r.bottomRight());
        }
        path.lineTo(r.bottomLeft());
    }
    return path;
}

}  // namespace

MfmBorder readMfmBorder(const std::map<QString, QString>& args, shell::Argb defaultColor) {
    // Matched by exact spelling, so "Dotted" is as unknown as "wavy" and leaves the style solid.
    static const std::map<QString, MfmBorderStyle> kStyles = {
        {QStringLiteral("hidden"), MfmBorderStyle::Hidden},
        {QStringLiteral("dotted"), MfmBorderStyle::Dotted},
        {QStringLiteral("dashed"), MfmBorderStyle::Dashed},
        {QStringLiteral("solid"), MfmBorderStyle::Solid},
        {QStringLiteral("double"), MfmBorderStyle::Double},
        {QStringLiteral("groove"), MfmBorderStyle::Groove},
        {QStringLiteral("ridge"), MfmBorderStyle::Ridge},
        {QStringLiteral("inset"), MfmBorderStyle::Inset},
        {QStringLiteral("outset"), MfmBorderStyle::Outset},
    };
    MfmBorder border;
    if (const auto it = args.find(QStringLiteral("style")); it != args.end()) {
        if (const auto s = kStyles.find(it->second); s != kStyles.end()) border.style = s->second;
    }
    if (const auto it = args.find(QStringLiteral("width")); it != args.end()) {
        // The empty text has to be caught first: number() cannot read it either, and would make it
        // 1 instead of 0.
        border.width = it->second.isEmpty() ? 0 : number(args, "width").value_or(1);
    }
    border.radius = number(args, "radius").value_or(0);
    border.color = defaultColor;
    if (const auto it = args.find(QStringLiteral("color")); it != args.end()) {
        border.color = parseMfmColor(it->second).value_or(defaultColor);
    }
    // Only the presence of the argument counts; its value is not looked at.
    border.clip = args.find(QStringLiteral("noclip")) == args.end();
    return border;
}

// For width 12 this gives 16 for double, 18 for groove and ridge, 14 for dotted and dashed, and 12
// for the others. Hidden keeps the room of its width though nothing is drawn there, and dotted and
// dashed keep their two pixels even at width 0.
double borderInset(const MfmBorder& border) {
    const double w = std::max(0.0, border.width);
    switch (border.style) {
        case MfmBorderStyle::Double:
            // A third of the width between the inner line and the run.
            return w + w / 3;
        case MfmBorderStyle::Groove:
        case MfmBorderStyle::Ridge:
            // Half the width inside the inner frame.
            return w + w / 2;
        case MfmBorderStyle::Dotted:
        case MfmBorderStyle::Dashed:
            // Two pixels of room between the outline and the run.
            return w + 2;
        case MfmBorderStyle::Hidden:
        case MfmBorderStyle::Solid:
        case MfmBorderStyle::Inset:
        case MfmBorderStyle::Outset:
            break;
    }
    return w;
}

BorderGeometry borderGeometry(const MfmBorder& border, const QRectF& outer) {
    const double w = std::max(0.0, border.width);
    const double r = std::max(0.0, border.radius);
    const shell::Argb c = border.color;
    BorderGeometry g;
    g.content = inset(outer, borderInset(border));
    g.clipRadius = r;
    const BorderShades shades = borderShades(c);
    // `at` is the distance from the outer edge to the middle of the line, because a pen paints
    // half its width to either side of its path. A line that fills the band from 0 to w therefore
    // runs at w / 2.
    const auto frame = [&](double at, double width, shell::Argb color, BorderStroke::Sides sides,
                           double radius) {
        BorderStroke s;
        s.rect = inset(outer, at);
        s.width = width;
        s.color = color;
        s.sides = sides;
        s.radius = radius;
        g.strokes.push_back(s);
    };
    using Sides = BorderStroke::Sides;
    switch (border.style) {
        case MfmBorderStyle::Hidden:
            break;
        case MfmBorderStyle::Solid:
            if (w > 0) frame(w / 2, w, c, Sides::All, r);
            break;
        case MfmBorderStyle::Double:
            frame(w / 6, w / 3, c, Sides::All, r);
            frame(w * 5 / 6, w / 3, c, Sides::All, r);
            break;
        case MfmBorderStyle::Dotted:
        case MfmBorderStyle::Dashed: {
            const bool dotted = border.style == MfmBorderStyle::Dotted;
            frame(w / 2, w, c, Sides::All, r);
            // Changes the stroke frame() has just appended. Round caps add half the width to both
            // ends of a dash: dotted at width 4 has dashes of 1 and gaps of 8, seen as dots 5 long
            // with 4 between them.
            g.strokes.back().dashes = dotted ? QVector<double>{std::max(w / 10, 1.0), 2 * w}
                                             : QVector<double>{2.5 * w, w};
            g.strokes.back().roundCaps = dotted;
            // Here and in the bevelled styles the clip follows the width, not the radius argument.
            g.clipRadius = 2 * w;
            break;
        }
        case MfmBorderStyle::Inset:
        case MfmBorderStyle::Outset: {
            const bool in = border.style == MfmBorderStyle::Inset;
            // Bottom and right first; top and left laid over them at the corners.
            frame(w / 2, w, in ? shades.light : shades.dark, Sides::BottomRight, r);
            frame(w / 2, w, in ? shades.dark : shades.light, Sides::TopLeft, r);
            g.clipRadius = w;
            break;
        }
        case MfmBorderStyle::Groove:
        case MfmBorderStyle::Ridge: {
            const bool groove = border.style == MfmBorderStyle::Groove;
            const shell::Argb outerTopLeft = groove ? shades.dark : shades.light;
            const shell::Argb outerBottomRight = groove ? shades.light : shades.dark;
            // Two frames of half the width each: for width 8 the outer runs at 2 and covers 0 to
            // 4, the inner runs at 6 and covers 4 to 8. In both, top and left come last and so lie
            // on top at the shared corners.
            frame(w / 4, w / 2, outerBottomRight, Sides::BottomRight, r);
            frame(w / 4, w / 2, outerTopLeft, Sides::TopLeft, r);
            // The inner frame is the other way round, and never rounded.
            frame(w * 3 / 4, w / 2, outerTopLeft, Sides::BottomRight, 0);
            frame(w * 3 / 4, w / 2, outerBottomRight, Sides::TopLeft, 0);
            g.clipRadius = w;
            break;
        }
    }
    return g;
}

void paintBorder(QPainter& painter, const BorderGeometry& geometry) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the rectangle calls below would fill the frame's inside with whatever brush the
    // caller had set.
    painter.setBrush(Qt::NoBrush);
    for (const BorderStroke& s : geometry.strokes) {
        // Styles other than solid can list strokes of width 0. Qt would draw those as a one-pixel
        // line, and the dash lengths below are divided by the width.
        if (s.width <= 0) continue;
        QPen pen(widgets::toQColor(s.color), s.width);
        // Flat caps end a dash or a bevel line exactly at its length; QPen's default square cap
        // would lengthen it by half the width at both ends.
        pen.setCapStyle(s.roundCaps ? Qt::RoundCap : Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        if (!s.dashes.isEmpty()) {
            // Qt reads dash lengths in pen widths.
            QList<qreal> pattern;
            // At width 4, dashes of 1 and 8 pixels become 0.25 and 2.
            for (double d : s.dashes) pattern << d / s.width;
            pen.setDashPattern(pattern);
        }
        painter.setPen(pen);
        if (s.sides == BorderStroke::Sides::All) {
            if (s.radius > 0) {
                painter.drawRoundedRect(s.rect, s.radius, s.radius);
            } else {
                painter.drawRect(s.rect);
            }
        } else {
            painter.drawPath(sidesPath(s.rect, s.radius, s.sides));
        }
    }
    painter.restore();
}

}  // namespace tambrel::richtext::ui
