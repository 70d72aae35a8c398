#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "table/ui/table_workspace.h"

namespace tambrel::table::ui {

// The home screen's table: one workspace per viewed system, stored under that system's key
// ("card_table_v1_" and its address text key, or "card_table_v1_local"), so switching the
// system brings back that system's own containers. A new workspace is made whenever the viewed
// system changes; it opens the container at index 1 on a first start, accepts open requests and
// swipes. While the table is hidden (another screen shows) the old workspace goes at once and the
// new one is made when the table next shows: a system chosen and set aside again behind another
// screen (adding a system, an import) builds no table.
//
// `containers` is asked for the offered containers each time a workspace is made, with the
// table's storage key (for per-container filter keys).
//
// With `guidedTour`, and when the screens above offer one (table/ui/table_tour_host.h), the
// workspaces are shown inside the guided tour's frame: the tour keeps its place while the
// viewed system changes, and brings each step's scene on screen through the current workspace.
//
// Requires: `container` (with the preferences open) and `clock` outlive the table. UI thread
// only.
class HomeTable : public QWidget {
    Q_OBJECT
public:
    using Containers = std::function<std::vector<TableContainerView>(const std::string& tableKey)>;

    // `refresh`, when given, is the scroll layout's pull-to-refresh.
    HomeTable(state::Container& container, Clock& clock, Containers containers,
              std::function<void()> refresh = {}, QWidget* parent = nullptr,
              bool guidedTour = false);
    ~HomeTable() override;

    [[nodiscard]] TableWorkspace* workspace() const { return m_workspace; }
    [[nodiscard]] const std::string& storageKey() const { return m_key; }
    // The guided tour's frame around the workspace, or null without a tour.
    [[nodiscard]] QWidget* tourFrame() const { return m_tourFrame; }

signals:
    // A new workspace took the old one's place.
    void workspaceChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSystem(const std::optional<graph::SystemId>& system);
    void makeWorkspace();

    state::Container& m_container;
    Clock& m_clock;
    Containers m_containers;
    std::function<void()> m_refresh;
    TableWorkspace* m_workspace = nullptr;
    QWidget* m_tourFrame = nullptr;
    std::string m_key;
    // The workspace of m_key waits for the table to show.
    bool m_workspaceDue = false;
    state::Subscription m_viewed;
};

}  // namespace tambrel::table::ui
