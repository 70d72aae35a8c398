#pragma once

#include "core/state/state_container.h"

namespace tambrel {

// Bumped once a backup's preferences were written back into the preferences file. Holders of
// settings in rooms the restore cannot name (the credits flag, the last pull times) watch it, so
// their readers load the restored values instead of the ones from before.
extern const state::NotifierProvider<state::VersionCounter> preferencesRestoredProvider;

}  // namespace tambrel
