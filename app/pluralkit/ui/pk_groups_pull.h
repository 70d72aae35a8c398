#pragma once

// The groups screen's "Pull from PluralKit": the group pull of the active system, answered with
// the sentence the screen shows ("Pulled 2 groups from PluralKit.", or the missing-token hint).

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <optional>

#include "core/state/state_container.h"

namespace tambrel::pluralkit::ui {

// The message for a pull's result: none → the missing-token hint; else the count of groups.
[[nodiscard]] QString pkGroupsPulledMessage(std::optional<int> count);

// Runs the pull; its errors reach the caller, which shows them.
[[nodiscard]] QCoro::Task<QString> pullPkGroups(state::Container& container);

// Installs pullPkGroups as the groups screen's pull.
[[nodiscard]] state::Override pkGroupsPullOverride();

}  // namespace tambrel::pluralkit::ui
