#pragma once

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

namespace tambrel::widgets {

// A small turning arc in the accent colour that says "working"; it stands still when the user
// asked for reduced motion. Announced as "Working".
class SmallSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SmallSpinner(int side = 18, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_degrees = 0;
};

}  // namespace tambrel::widgets
