#pragma once

#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <optional>

namespace tambrel::widgets {

// A small turning arc in the accent colour that says "working"; it stands still when the user
// asked for reduced motion. Announced as "Working".
class SmallSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SmallSpinner(int side = 18, QWidget* parent = nullptr);
    // Another colour than the accent, for a spinner laid on an accent fill; none: the accent.
    void setColor(std::optional<QColor> color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_degrees = 0;
    std::optional<QColor> m_color;
};

}  // namespace tambrel::widgets
