#pragma once

// The frame MFM's "border" function draws around a run of text: its arguments read into a
// border, and the border laid out over a box as the strokes a painter draws.

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <map>
#include <optional>
#include <vector>

#include "shell/color.h"

class QPainter;

namespace tambrel::richtext::ui {

enum class MfmBorderStyle { Hidden, Dotted, Dashed, Solid, Double, Groove, Ridge, Inset, Outset };

struct MfmBorder {
    MfmBorderStyle style = MfmBorderStyle::Solid;
    double width = 1;
    shell::Argb color = 0;
    double radius = 0;
    bool clip = true;
    bool operator==(const MfmBorder&) const = default;
};

// The function's arguments (name to value; a flag holds the empty text): "style" (a style name,
// solid when absent or unknown), "width" (1 when absent or unreadable, 0 when empty), "radius"
// (0 when absent or unreadable), "color" (three, four or six hex digits; `defaultColor` when
// absent or unreadable) and "noclip".
[[nodiscard]] MfmBorder readMfmBorder(const std::map<QString, QString>& args,
                                      shell::Argb defaultColor);

// One line of a frame: the rectangle its stroke runs along (the middle of the stroke), drawn on
// every side or on two of them.
struct BorderStroke {
    enum class Sides { All, TopLeft, BottomRight };
    QRectF rect;
    double width = 0;
    shell::Argb color = 0;
    Sides sides = Sides::All;
    double radius = 0;
    QVector<double> dashes;  // dash and gap lengths in pixels; empty for a solid line
    bool roundCaps = false;
    bool operator==(const BorderStroke&) const = default;
};

struct BorderGeometry {
    std::vector<BorderStroke> strokes;  // in drawing order
    QRectF content;                     // where the run sits
    double clipRadius = 0;              // the content's clip, when the border clips
    bool operator==(const BorderGeometry&) const = default;
};

// How far in from the frame's outer edge the run sits, on every side: the frame's own width and
// the room the style leaves inside it.
[[nodiscard]] double borderInset(const MfmBorder& border);

// The frame of `border` over the box `outer`.
[[nodiscard]] BorderGeometry borderGeometry(const MfmBorder& border, const QRectF& outer);

// Draws the strokes.
void paintBorder(QPainter& painter, const BorderGeometry& geometry);

}  // namespace tambrel::richtext::ui
