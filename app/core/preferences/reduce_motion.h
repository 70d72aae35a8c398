#pragma once

#include "core/preferences/preference_providers.h"

namespace tambrel {

// "Reduce motion" on the appearance page ("reduce_motion", off when absent): animations rest.
// Linux desktops report no such setting to applications, so the app keeps its own.
extern const state::NotifierProvider<BoolPreference> reduceMotionProvider;

}  // namespace tambrel
