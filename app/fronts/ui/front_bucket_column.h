#pragma once

// A column of time buckets from top (earliest) to bottom, each a cell tinted by how much it
// holds and marked when it holds a merge (else a split), with a 2 px line at a position. Two
// looks: the compass strip (cells filling the column) and the front history's density rail (a
// rounded raised box whose bars are inset). A vertical drag reports the pointer's fraction of
// the height (not clamped); a pinch, a trackpad pinch or Ctrl + wheel reports a zoom factor of
// 1.05 while growing and 0.95 while shrinking.

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "fronts/front_graph.h"
#include "shell/color.h"

namespace tambrel::fronts::ui {

enum class BucketMark { None, Merge, Split };

struct BucketCell {
    size_t count = 0;  // nodes (compass) or changes (rail) in the bucket
    BucketMark mark = BucketMark::None;
    bool operator==(const BucketCell&) const = default;
};

// 0.08 + 0.4 × min(1, count / 4).
[[nodiscard]] double bucketOpacity(size_t count);
// Merge wins over split.
[[nodiscard]] BucketMark bucketMark(const std::vector<FrontGraphKind>& kinds);
// The compass's cells from its buckets of graph nodes, the rail's from its change kinds.
[[nodiscard]] std::vector<BucketCell> compassCells(const FrontGraph& graph,
                                                   const std::vector<CompassBucket>& buckets);
[[nodiscard]] std::vector<BucketCell> railCells(
    const std::vector<std::vector<FrontGraphKind>>& buckets);
// The position line's top: fraction × height, kept within 0 … height − 2.
[[nodiscard]] double positionLineTop(double fraction, double height);
// The zoom factor a pinch at `scale` reports; none at exactly 1.
[[nodiscard]] std::optional<double> pinchZoomFactor(double scale);

class FrontBucketColumn : public QWidget {
    Q_OBJECT
public:
    enum class Style { Compass, Rail };

    FrontBucketColumn(Style style, std::function<void(double)> onScrub,
                      std::function<void(double)> onZoom, QWidget* parent = nullptr);

    void setData(std::vector<BucketCell> cells, shell::Argb color, double position);

    [[nodiscard]] Style style() const { return m_style; }
    [[nodiscard]] const std::vector<BucketCell>& cells() const { return m_cells; }
    [[nodiscard]] double position() const { return m_position; }
    // Where things are drawn, in the widget: the area the cells share, each cell's box, and the
    // position line.
    [[nodiscard]] QRectF cellArea() const;
    [[nodiscard]] QRectF cellRect(size_t index) const;
    [[nodiscard]] QRectF positionLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void reportScrub(double y);
    void reportPinch(double scale);

    Style m_style;
    std::function<void(double)> m_onScrub;
    std::function<void(double)> m_onZoom;
    std::vector<BucketCell> m_cells;
    shell::Argb m_color = 0;
    double m_position = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressY = 0;
    double m_pinchScale = 1;
    std::optional<double> m_touchStart;
};

}  // namespace tambrel::fronts::ui
