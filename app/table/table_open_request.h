#pragma once

#include <optional>
#include <string>

#include "core/state/state_container.h"

namespace tambrel::table {

// A request from elsewhere in the application (the keyboard's go-timeline action, the
// "/timeline" route) that the table open or focus a container of this source. A workspace that
// accepts open requests reads it once it is ready, clears it and handles it.
inline const auto tableOpenRequestProvider = state::simpleValueProvider<std::optional<std::string>>(
    "tableOpenRequestProvider", std::nullopt);

}  // namespace tambrel::table
