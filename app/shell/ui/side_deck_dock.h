#pragma once

// The side deck at the bottom of the screens where cards move: its collapsed fan (or tab) at the
// bottom right, 24 points from the edge, or the open side deck panel across the bottom. One of
// the root view's overlays: it covers only the fan or the panel, and places itself again when
// the root view changes size.
//
// Shown only on the side deck's routes, once the device's systems are loaded, while no sheet or
// dialog is open; it steps aside while a full-screen canvas is shown.
//
// Requires: `container`, `router` and `clock` outlive the dock. UI thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <optional>
#include <string_view>

#include "core/clock.h"

namespace tambrel::state {
class Container;
}
namespace tambrel::shell {
class Router;
}
namespace tambrel::deck::ui {
class SideDeckFan;
class SideDeckPanel;
}  // namespace tambrel::deck::ui

namespace tambrel::shell::ui {

// "/", "/deck", "/member/new" and every "/member/<id>/edit".
[[nodiscard]] bool isSideDeckRoute(std::string_view path);

class SideDeckDock : public QWidget {
    Q_OBJECT
public:
    SideDeckDock(state::Container& container, Router& router, Clock& clock, QWidget* parent);
    ~SideDeckDock() override;

    // Whether the fan or the panel is on screen now.
    [[nodiscard]] bool isShowing() const;
    [[nodiscard]] deck::ui::SideDeckFan* fan() const { return m_fan; }
    [[nodiscard]] deck::ui::SideDeckPanel* panel() const { return m_panel; }
    [[nodiscard]] int modalDepth() const { return m_modalDepth; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();
    void countModals();
    // The highest control of the screen under `box` (root view coordinates), if any.
    [[nodiscard]] std::optional<QRect> controlUnder(const QRect& box) const;

    state::Container& m_container;
    Router& m_router;
    Clock& m_clock;
    deck::ui::SideDeckFan* m_fan = nullptr;  // a child
    deck::ui::SideDeckPanel* m_panel = nullptr;  // a child
    bool m_loaded = false;
    int m_modalDepth = 0;
    bool m_refreshQueued = false;
    bool m_placeQueued = false;
};

}  // namespace tambrel::shell::ui
