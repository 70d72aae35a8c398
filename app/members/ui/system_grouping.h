#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <optional>

#include "willow/willow_address.h"

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::members::ui {

// The value the sheet answers for "Create new group".
inline constexpr const char* kCreateGroupValue = "__create__";

// The sheet "Choose a system group" over the bottom of `window`: one row per identity (its
// label, "(unnamed)" without one, and its number of systems) and "Create new group". Answers
// the identity id, kCreateGroupValue, or none when dismissed (Escape, a tap beside it).
[[nodiscard]] QCoro::Task<std::optional<QString>> askForSystemGroup(QWidget* window,
                                                                    state::Container& container);

// Chooses the group of a system: an identity chosen gets the system, "Create new group" asks
// "Name this group" (preset with the system's name) and creates an identity of that name holding
// it, which becomes the active one. A blank name or a dismissal changes nothing.
//
// Requires: `container` outlives the task.
QCoro::Task<void> chooseSystemGroup(QWidget* window, state::Container& container,
                                    willow::WillowAddress address);
// The same, run on its own; a failure is logged.
void runSystemGroupingChoice(QWidget* window, state::Container& container,
                             willow::WillowAddress address);

}  // namespace tambrel::members::ui
