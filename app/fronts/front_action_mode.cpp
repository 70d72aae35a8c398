/*
 * Builds a mode's display text from a fixed prefix plus enumName's result.
 */
#include "fronts/front_action_mode.h"

namespace tambrel::fronts {

std::string toText(FrontActionMode mode) {
    return "FrontActionMode." + std::string(enumName(mode));
}

}  // namespace tambrel::fronts
