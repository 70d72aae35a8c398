#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "systems/system_session.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The home route's body: the deck of the viewed system, and beside it, on a window wider than
// 900, one deck panel for each system the user pinned, each seeing its own system. Pinned
// systems stay in the list while the window is narrow and come back when it is wide again; the
// list lives as long as the view.
//
// After its first frame the home offers the deck's quick-create kinds (quickCreateProvider) and
// withdraws its offer when it goes; a home closed before its first frame offers nothing.
//
// Requires: shown inside a widget tree whose container is set (core/ui/container_lookup.h).
// UI thread only.
class MultiPanelHome : public QWidget {
    Q_OBJECT
public:
    // Makes the deck of one panel (0: the main one) as a child of `parent`; it reads its system
    // from the container `parent` finds (core/ui/container_lookup.h).
    using PanelBuilder = std::function<QWidget*(int panelIndex, QWidget* parent)>;

    static constexpr int kPanelsMinWidth = 900;  // strictly wider shows the pinned panels

    explicit MultiPanelHome(PanelBuilder builder, QWidget* parent = nullptr);
    ~MultiPanelHome() override;

    // Adds a panel for `address` unless that address is pinned already. Pinning the system the
    // main panel shows adds a second panel for it. The system switcher's palette calls this; it
    // does not take Ctrl/Cmd+K for itself: that chord opens the command palette, which the
    // application sees before any widget, so one chord never opens two palettes.
    void pinSystemPanel(const systems::SystemId& address);
    // Removes the pinned panel at `index` (0-based among the pinned); later panels move left.
    void closeSystemPanel(size_t index);

    [[nodiscard]] const std::vector<systems::SystemId>& pinned() const { return m_pinned; }
    // The panels shown now, left to right; the main one first.
    [[nodiscard]] std::vector<QWidget*> shownPanels() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] bool wide() const;
    void offerQuickCreate();

    PanelBuilder m_builder;
    std::vector<systems::SystemId> m_pinned;
    // One child container per pinned panel shown, each seeing its pinned address. They must
    // outlive the panels built under them, so the panels go first in rebuild().
    std::vector<std::unique_ptr<state::Container>> m_panelContainers;
    std::vector<QWidget*> m_panels;  // every widget of the row
    std::vector<QWidget*> m_decks;   // the main deck and the pinned panels
    bool m_builtWide = false;
    bool m_built = false;
    // The container the quick-create offer went to, and the offer's token (0: none made).
    state::Container* m_offeredTo = nullptr;
    int64_t m_offerToken = 0;
};

}  // namespace tambrel::deck::ui
