#pragma once

// The snapshot store's list for the viewed system, in place of the systems room's empty stand-in
// (that room sits below the store). Installed where a container must list real snapshots.

#include "core/state/state_container.h"

namespace tambrel::exporting {

// viewSnapshotsProvider listing SnapshotStore::list of the viewed address, newest first
// (empty when nothing is viewed); it reads again on snapshotVersionProvider.
[[nodiscard]] state::Override viewSnapshotsOverride();

}  // namespace tambrel::exporting
