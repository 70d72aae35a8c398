#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace tambrel::widgets {

// The header bar of the home deck panels: the mark, the switcher area (which runs the edit
// action when tapped outside the switcher's own controls) and the search, edit and settings
// buttons, over a divider.
class HomeTopBar : public QWidget {
    Q_OBJECT
public:
    HomeTopBar(std::function<void()> editAction, std::function<void()> settingsAction,
               int panelIndex, QWidget* switcher = nullptr, std::function<void()> searchAction = {},
               QWidget* parent = nullptr);
    [[nodiscard]] int panelIndex() const { return m_panel; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_edit;
    int m_panel;
};

}  // namespace tambrel::widgets
