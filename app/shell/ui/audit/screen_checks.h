#pragma once

// What the screen audit checks on one laid-out window: every shown widget's text fits and no
// piece is cut off by a parent that does not scroll, every enabled control is large enough, is
// what a click at its centre reaches and lies on no other control, text stands out from the
// pixels behind it (also the rows of lists, the items of a menu, the text a widget paints
// itself, such as a card's chips, and a button's text while the pointer is over it, chosen or
// not), and the font draws every
// character; icons of buttons without text stand out at 3:1, a slider's handle is large enough
// and its groove shows on both sides, a field's text starts well inside its border with nothing
// laid over it, no label's text lies under or over another label, a control or a list (nor what a
// widget paints of its own, such as a chart's markers and their names), a heading above a card
// lines up with it, a sheet or dialog in a high-contrast look has an edge that stands out from the
// page, a menu, a drop-down's list or a sheet lies inside the window it opened over, a button given
// the keyboard's focus shows it (what the window shows of it changes at 3:1) and shows it once, and
// a button rounded by its own style sheet is large enough for its radius (else the toolkit draws it
// square). Each finding names the widget by its path of object names (or class names where a widget
// has none) and the measured figure.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QImage>

class QWidget;

namespace tambrel::shell::audit {

struct Finding {
    // "text cut", "clipped", "small control", "covered", "overlap", "contrast", "missing glyph",
    // "icon contrast", "small handle", "groove contrast", "text inset", "text under widget",
    // "heading out of line", "square corners", "text overlap", "sheet edge", "past edge",
    // "focus twice", "focus unseen"
    QString check;
    QString widget;  // the widget's path below the window
    QString figure;  // what was measured against what was needed
};

// The widget's path below `top`: object names, or the class name with its place among its
// siblings of that class.
[[nodiscard]] QString widgetPath(const QWidget* widget, const QWidget* top);

// The WCAG contrast ratio of two opaque colours (1 to 21).
[[nodiscard]] double contrastRatio(const QColor& a, const QColor& b);

// The rectangle of `widget` in `top`'s coordinates that is not cut off by an ancestor; empty
// when none of it shows. `scrolled` is set when a scroll area's viewport cut it (scrolled out of
// sight, as designed); `clippedBy` names the first other ancestor that cut it.
[[nodiscard]] QRect shownRect(const QWidget* widget, const QWidget* top, bool* scrolled,
                              const QWidget** clippedBy);

// The text a widget shows, as plain text (labels, buttons, fields, drop-downs); empty for
// widgets that show none.
[[nodiscard]] QString shownText(const QWidget* widget);

// The characters of `text` that `font` (with its fallbacks, as the toolkit shapes it) has no
// glyph for, as "U+XXXX" codes.
[[nodiscard]] QStringList missingGlyphs(const QString& text, const QFont& font);

// Every check over the shown widgets of `top` (a window), reading colours from `grab` (the
// window's picture at device pixel ratio 1).
[[nodiscard]] std::vector<Finding> checkWindow(QWidget& top, const QImage& grab);

}  // namespace tambrel::shell::audit
