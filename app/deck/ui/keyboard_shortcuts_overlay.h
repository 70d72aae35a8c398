#pragma once

#include <QtWidgets/QWidget>
#include <functional>

namespace tambrel::deck::ui {

// The "Keyboard shortcuts" help card over the deck: what the keys do, and "Press Esc or tap away
// to close." A tap outside the card, or its close button, runs the close action.
class KeyboardShortcutsOverlay : public QWidget {
    Q_OBJECT
public:
    explicit KeyboardShortcutsOverlay(std::function<void()> onClose, QWidget* parent = nullptr);
    [[nodiscard]] QWidget* card() const { return m_card; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onClose;
    QWidget* m_card;
};

}  // namespace tambrel::deck::ui
