/*
 * Builds the provider through the shared boolean helper from name, key and default.
 */
#include "core/preferences/reduce_motion.h"

namespace tambrel {

const state::NotifierProvider<BoolPreference> reduceMotionProvider =
    detail::boolProvider("reduceMotionProvider", "reduce_motion", false);

}  // namespace tambrel
