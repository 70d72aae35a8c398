#pragma once

#include <QtWidgets/QWidget>

#include <optional>
#include <vector>

#include "shell/theme_look.h"

class QPainter;

namespace tambrel::widgets {

// The skeleton placeholders: the view, the painter of one shape and the layouts screens choose
// from. One family in one file: each layout is only a layoutFor over SkeletonView, and they
// build on each other's pieces (SkeletonLines::addTo).

// One grey shape with the sheen.
struct SkeletonShape {
    QRectF rect;
    std::optional<double> radius;  // none: the rectangle's default (half its height)
    double offset = 0;
    bool circle = false;
};

// A loading placeholder: skeleton shapes laid out for a width, on optional card panels, inside
// its own shimmer scope, announced to assistive technology by one label.
class SkeletonView : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        std::vector<QRectF> panels;  // card backgrounds behind the shapes
        bool panelBorders = true;
        std::vector<SkeletonShape> shapes;
        double height = 0;
    };

    explicit SkeletonView(const QString& label, QWidget* parent = nullptr);

    [[nodiscard]] virtual Layout layoutFor(double width) const = 0;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Paints one skeleton shape at a shimmer phase.
void paintSkeletonShape(QPainter& painter, const SkeletonShape& shape, const shell::ThemeLook& look,
                        double phase);

// A column of full-width bars; the last takes `lastWidthFactor` when there are two or more.
class SkeletonLines : public SkeletonView {
public:
    SkeletonLines(int lineCount, double lineHeight, double gap, double lastWidthFactor,
                  double offset = 0, QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;
    // The same lines placed into a rectangle of another layout.
    static void addTo(Layout& layout, const QRectF& area, int lineCount, double lineHeight,
                      double gap, double lastWidthFactor, double offset);

private:
    int m_count;
    double m_lineHeight, m_gap, m_last, m_offset;
};

// Tiles of a title bar (with a leading square, when asked) over two lines and an optional
// footer bar. Label "Loading".
class SkeletonTileList : public SkeletonView {
public:
    SkeletonTileList(int tileCount, bool leadingSquare, bool footerBar, QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;

private:
    int m_count;
    bool m_square, m_footer;
};

// Rows of a circle beside one or two bars.
class SkeletonRowList : public SkeletonView {
public:
    SkeletonRowList(int rowCount, double rowPadding, double avatarDiameter, bool secondLine,
                    const QString& label, QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;

private:
    int m_count;
    double m_padding, m_avatar;
    bool m_second;
};

// Card-shaped boxes 96 wide (width : height 0.66), wrapped. Label "Loading".
class SkeletonCardGrid : public SkeletonView {
public:
    explicit SkeletonCardGrid(int cardCount, QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;

private:
    int m_count;
};

// A grid of square cells. Label "Loading images".
class SkeletonImageGrid : public SkeletonView {
public:
    SkeletonImageGrid(int itemCount, int columnCount, QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;

private:
    int m_count, m_columns;
};

// An optional centred avatar and name bar over labelled field bars. Label "Loading".
class SkeletonForm : public SkeletonView {
public:
    SkeletonForm(bool header, double avatarDiameter, int fieldCount, double outerSpacing,
                 QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;

private:
    bool m_header;
    double m_avatar;
    int m_fields;
    double m_outer;
};

// Six chat bubbles, left and right in turn. Label "Loading messages".
class SkeletonMessages : public SkeletonView {
public:
    explicit SkeletonMessages(QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;
};

// A bar chart 180 high over a base bar. Label "Loading".
class SkeletonChart : public SkeletonView {
public:
    explicit SkeletonChart(int barCount, QWidget* parent = nullptr);
    [[nodiscard]] Layout layoutFor(double width) const override;

private:
    int m_count;
};

}  // namespace tambrel::widgets
