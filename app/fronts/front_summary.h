#pragma once

#include <string>

#include "fronts/front_snapshot.h"

namespace tambrel::fronts {

// The one-line summary of a shown system's front, as the front display words it (translated):
// "Open this system to refresh its front" when the system is not loaded here, "Nobody fronting"
// when no one fronts, else the first two names and, past two, "+" and the number of the others,
// joined with " · " ("Ann · Bo · +3").
[[nodiscard]] std::string frontSummaryLine(const FrontSnapshot& snapshot);

}  // namespace tambrel::fronts
