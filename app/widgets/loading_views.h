#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include <optional>
#include <vector>

#include "shell/theme_look.h"

namespace tambrel::widgets {

// The shimmer phase (0..1, a 1.5-second cycle) that the skeletons inside one widget share. Held
// at 0.5 while reduced motion is asked for. The scope is a child object of the widget it
// serves and runs only while that widget is visible.
class ShimmerScope : public QObject {
    Q_OBJECT
public:
    explicit ShimmerScope(QWidget* owner);

    [[nodiscard]] double phase() const;

    // Process-wide: animations off (the platform asked for reduced motion, or a test wants
    // still pictures).
    static void setReducedMotion(bool reduced);
    [[nodiscard]] static bool reducedMotion();

    // The scope of `widget` or of its nearest ancestor that has one.
    [[nodiscard]] static ShimmerScope* nearest(const QWidget* widget);

signals:
    void phaseChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QWidget* m_owner;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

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

// The shared full-screen loading placeholder: a turning arc and "Loading".
class LoadingScreen : public QWidget {
    Q_OBJECT
public:
    explicit LoadingScreen(const QString& label = QStringLiteral("Loading"),
                           QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QTimer m_timer;
    int m_angle = 0;
};

// The start-up splash in one of the dark looks: a gradient, the app mark in two turning rings,
// "Tambrel" and "Drawing the cards…".
class BootSplash : public QWidget {
    Q_OBJECT
public:
    explicit BootSplash(DarkLook look = DarkLook::Warm, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DarkLook m_look;
    QTimer m_timer;
    int m_angle = 0;
};

}  // namespace tambrel::widgets
