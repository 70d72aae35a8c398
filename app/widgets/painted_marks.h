#pragma once

#include <QtCore/QRect>
#include <QtCore/QString>
#include <vector>

namespace tambrel::widgets {

// One thing a widget paints itself that a person looks at or taps (a marker's picture, the name
// under it, a time beside a chart) rather than showing through a child widget: where it lies in
// the widget's coordinates and what it is.
struct PaintedMark {
    QRect area;
    QString name;  // what it is, for a person reading a finding ("marker of Ash", "NOW")
    // A shape the marks are drawn over (a chart's bar): a mark may lie on it, but text drawn
    // straight on it does not read.
    bool ground = false;
    // A text drawn straight on whatever lies under it, with no backdrop of its own.
    bool bareText = false;
};

// Implemented by widgets that paint such marks, so that what checks a screen can see that none
// lies on another, as it sees it of labels. Read on the UI thread, after a layout.
class PaintedMarkSource {
public:
    virtual ~PaintedMarkSource() = default;
    // The marks painted now; those far outside what shows may be left out.
    [[nodiscard]] virtual std::vector<PaintedMark> paintedMarks() const = 0;

protected:
    PaintedMarkSource() = default;
    PaintedMarkSource(const PaintedMarkSource&) = default;
    PaintedMarkSource& operator=(const PaintedMarkSource&) = default;
};

}  // namespace tambrel::widgets
