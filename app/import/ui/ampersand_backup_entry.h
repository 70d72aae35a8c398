#pragma once

// The Ampersand backup entry of the integrations page (not a file import of the systems stage):
// the backup goes through the sync notifier's import into the open system, and what came of it
// is shown over the screen that started it, as a file import shows it: the failure sentence in
// a snack bar, or every record the import left out or changed in the import's list.

#include <qcoro/qcorotask.h>

#include <string>

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::importing::ui {

// Imports the backup's bytes (importAmpersandBackup) and shows the outcome over `context`; shows
// nothing when `context` has gone by then. Never throws.
//
// Requires: the container outlives the task. UI thread only.
QCoro::Task<void> importAmpersandBackupShown(QWidget* context, state::Container& container,
                                             std::string bytes);

}  // namespace tambrel::importing::ui
