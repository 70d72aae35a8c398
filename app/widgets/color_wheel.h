#pragma once

#include <QtWidgets/QWidget>

#include <optional>

#include "shell/color.h"

class QSlider;

namespace tambrel::widgets {

// A colour wheel: hue around the circle, saturation from the centre out, and a brightness
// slider below it. Emits colorChanged on every change the user makes.
class ColorWheel : public QWidget {
    Q_OBJECT
public:
    explicit ColorWheel(shell::Argb initial, QWidget* parent = nullptr);

    [[nodiscard]] shell::Argb color() const { return m_color; }
    // Sets the colour without announcing it.
    void setColor(shell::Argb color);
    // The colour at a point of the wheel, at the current brightness; none outside the circle.
    [[nodiscard]] std::optional<shell::Argb> colorAt(QPointF point) const;
    [[nodiscard]] QRectF wheelRect() const;
    [[nodiscard]] QSlider* brightness() const { return m_brightness; }

signals:
    void colorChanged(tambrel::shell::Argb color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void pick(QPointF point);

    shell::Argb m_color;
    double m_hue = 0;
    double m_saturation = 0;
    QSlider* m_brightness;
};

}  // namespace tambrel::widgets
