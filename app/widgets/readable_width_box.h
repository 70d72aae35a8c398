#pragma once

#include <QtWidgets/QWidget>

namespace tambrel::widgets {

// Keeps a long form at a readable width: from the breakpoint on, the child is 0.618 of the
// offered width clamped to [minimum, maximum] and centred; narrower, it takes the whole width.
// Takes ownership of the child.
class ReadableWidthBox : public QWidget {
    Q_OBJECT
public:
    // The child's width inside `width` offered by the parent.
    [[nodiscard]] static int childWidth(int width, int minimum, int maximum, int breakpoint);

    ReadableWidthBox(QWidget* child, int minimum, int maximum, int breakpoint,
                     QWidget* parent = nullptr);

    [[nodiscard]] QWidget* child() const { return m_child; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_child;
    int m_min;
    int m_max;
    int m_breakpoint;
};

}  // namespace tambrel::widgets
