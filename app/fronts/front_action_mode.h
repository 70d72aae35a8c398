#pragma once

// Whether fronting a member adds it to the current fronters or makes it the only one. The mode
// itself and its stored setting ("front_action_mode", by member name) are the preferences'
// (core/preferences/setting_enums.h, frontActionModeProvider); callers of the front toggle pass
// a mode explicitly: the member menu by the entry chosen, the deck the setting's value.

#include <string>

#include "core/preferences/setting_enums.h"

namespace tambrel::fronts {

// "FrontActionMode." followed by the member name ("FrontActionMode.addToFront").
[[nodiscard]] std::string toText(FrontActionMode mode);

}  // namespace tambrel::fronts
