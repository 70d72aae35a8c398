#pragma once

#include <string>

#include "core/state/state_container.h"

namespace tambrel::table {

// The location the window's router shows now, "/" until the root view's route listener writes
// it (only when it changed). The keyboard layer's jumps read it without reaching the router.
inline const auto currentRouteProvider =
    state::simpleValueProvider<std::string>("currentRouteProvider", std::string("/"));

}  // namespace tambrel::table
