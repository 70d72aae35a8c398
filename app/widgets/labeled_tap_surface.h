#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace tambrel::widgets {

// A focusable tap area with one accessible label: Enter or Space runs the tap; a focus ring in
// the accent while focused; nothing happens when disabled or without a tap action.
class LabeledTapSurface : public QWidget {
    Q_OBJECT
public:
    LabeledTapSurface(const QString& label, QWidget* child, std::function<void()> onTap,
                      QWidget* parent = nullptr);
    void setHint(const QString& hint) { setAccessibleDescription(hint); }
    void setRadius(double radius);
    void setActive(bool enabled);
    [[nodiscard]] bool active() const { return m_enabled && static_cast<bool>(m_onTap); }
    [[nodiscard]] bool focusRingShown() const { return m_focused; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    std::function<void()> m_onTap;
    bool m_enabled = true;
    bool m_focused = false;
    double m_radius = 12;
};

}  // namespace tambrel::widgets
