/*
 * Defines the one shared counter provider, named after its own variable.
 */
#include "core/preferences/preferences_restored.h"

namespace tambrel {

const state::NotifierProvider<state::VersionCounter> preferencesRestoredProvider{
    "preferencesRestoredProvider"};

}  // namespace tambrel
