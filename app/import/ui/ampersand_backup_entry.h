#pragma once

// The Ampersand backup entry of the integrations page (not a file import of the systems stage):
// the backup goes through the sync notifier's import into the open system, and every record the
// import left out or changed is listed over the section that started it, in the list a file
// import shows. A failure stays in the sync notifier's state, whose sentence the section shows
// on its failure line.

#include <qcoro/qcorotask.h>

#include <string>

#include "import/import_skips.h"

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::importing::ui {

// Imports the backup's bytes (importAmpersandBackup) and, when it did not fail, lists what it
// left out or changed over `context`; shows nothing when `context` has gone by then. Never
// throws.
//
// Requires: the container outlives the task. UI thread only.
QCoro::Task<void> importAmpersandBackupShown(QWidget* context, state::Container& container,
                                             std::string bytes);

// The same for any import of the integrations page that goes through the sync notifier and
// answers what it left out or changed: awaits `importing` and, when the notifier's state is not
// a failure, lists the answer over `context` (nothing when `context` has gone by then).
//
// Requires: the container outlives the task. UI thread only.
QCoro::Task<void> showWhatImportLeft(QWidget* context, state::Container& container,
                                     QCoro::Task<ImportSkips> importing);

}  // namespace tambrel::importing::ui
