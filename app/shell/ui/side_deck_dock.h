#pragma once

// The side deck at the bottom of the screens where cards move: its collapsed fan (or tab) at the
// bottom right, 24 points from the edge, or the open side deck panel across the bottom. One of
// the root view's overlays: it covers only the fan or the panel, and places itself again when
// the root view changes size.
//
// Shown only on the side deck's routes, once the device's systems are loaded, while no sheet or
// dialog is open; while a full-screen canvas is shown it slides down out of sight (200 ms) and
// takes no input. Between tab and panel its box changes size over 180 ms, growing from the
// bottom right while closed and from the bottom centre while open, its content cut at the box.
// Both take no time when the look asks for reduced motion.
//
// Requires: `container`, `router` and `clock` outlive the dock. UI thread only.

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "table/clock_tween.h"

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
    // The open tray's panel: null until the tray first opens.
    [[nodiscard]] deck::ui::SideDeckPanel* panel() const { return m_panel; }
    [[nodiscard]] int modalDepth() const { return m_modalDepth; }
    // Whether the tab and panel change or the slide is under way.
    [[nodiscard]] bool isAnimating() const {
        return m_sizeTween.isRunning() || m_slideTween.isRunning();
    }
    static constexpr int kResizeMs = 180;
    static constexpr int kSlideMs = 200;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();
    void apply();
    void slide(bool away);
    [[nodiscard]] QRect targetBox(bool open) const;
    void countModals();
    // The panel, built on the first call.
    deck::ui::SideDeckPanel& openedPanel();
    // The highest control of the screen under `box` (root view coordinates), if any.
    [[nodiscard]] std::optional<QRect> controlUnder(const QRect& box) const;

    state::Container& m_container;
    Router& m_router;
    Clock& m_clock;
    deck::ui::SideDeckFan* m_fan = nullptr;      // a child
    deck::ui::SideDeckPanel* m_panel = nullptr;  // a child, once the tray has opened
    bool m_loaded = false;
    int m_modalDepth = 0;
    bool m_refreshQueued = false;
    bool m_placeQueued = false;
    // The box the dock takes: m_box is what shows now, m_to where a size change ends.
    QRect m_box;
    QRect m_to;
    std::optional<bool> m_shownOpen;  // the form on screen (none while hidden)
    double m_slide = 0;               // 0 in place, 1 slid down by its own height
    bool m_away = false;
    table::ClockTween m_sizeTween;
    table::ClockTween m_slideTween;
};

}  // namespace tambrel::shell::ui
