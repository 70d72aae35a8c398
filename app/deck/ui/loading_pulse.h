#pragma once

#include <QtWidgets/QWidget>
#include <functional>

class QPainter;
class QVariantAnimation;

namespace tambrel::deck::ui {

inline constexpr int kLoadingPulseMs = 1500;
inline constexpr double kLoadingPulseRest = 0.5;

// Repaints a loading placeholder's painter with the value (0 .. 1) of a 1.5 s repeating
// controller; with animations off it rests at 0.5. The motion setting is read again whenever the
// look is announced. UI thread only.
class LoadingPulse : public QWidget {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, QSizeF, double)>;
    explicit LoadingPulse(Painter painter, QWidget* parent = nullptr);
    [[nodiscard]] double value() const { return m_value; }
    [[nodiscard]] bool isRunning() const;
    // Starts or stops the controller after the motion setting changed.
    void refreshMotion();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Painter m_painter;
    QVariantAnimation* m_controller;
    double m_value = 0;
    bool m_still = false;
    bool m_applied = false;
};

}  // namespace tambrel::deck::ui
