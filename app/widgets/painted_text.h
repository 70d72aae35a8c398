#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <vector>

namespace tambrel::widgets {

// One piece of text a widget paints itself (a chip, a badge) rather than showing through a
// label: where it lies in the widget's coordinates, what it says, and the colour and font it is
// drawn in.
struct PaintedText {
    QRect area;
    QString text;
    QColor color;
    QFont font;
};

// Implemented by widgets that paint text of their own, so that what checks a screen (contrast,
// above all) can find that text as it finds a label's. Read on the UI thread, after a layout.
class PaintedTextSource {
public:
    virtual ~PaintedTextSource() = default;
    [[nodiscard]] virtual std::vector<PaintedText> paintedTexts() const = 0;

protected:
    PaintedTextSource() = default;
    PaintedTextSource(const PaintedTextSource&) = default;
    PaintedTextSource& operator=(const PaintedTextSource&) = default;
};

}  // namespace tambrel::widgets
