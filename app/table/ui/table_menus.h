#pragma once

#include <functional>
#include <string>
#include <vector>

#include "table/table_workspace_state.h"

class QMenu;
class QWidget;

namespace tambrel::table::ui {

// Puts one action per entry into `menu` (its text, disabled where the entry is), each entry
// `kMenuEntryHeight` high; choosing one calls `onChoice` with the entry's value.
void fillTableMenu(QMenu& menu, const std::vector<TableMenuEntry>& entries,
                   std::function<void(const std::string& value)> onChoice);

// The menu of the container `id`: its entries as the workspace gives them now; a choice runs
// the workspace's menu choice with the container's def as it is when chosen. A choice made
// after the workspace or the container went does nothing. Null when the container or its def
// is missing. The caller owns the menu (parent or delete).
[[nodiscard]] QMenu* makeContainerMenu(TableWorkspaceState& state, const std::string& id,
                                       QWidget* parent);

// The Add container menu: one entry per offered container kind; a choice adds that container.
[[nodiscard]] QMenu* makeSourceMenu(TableWorkspaceState& state, QWidget* parent);

}  // namespace tambrel::table::ui
