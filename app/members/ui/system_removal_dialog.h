#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>

#include "willow/willow_address.h"

class QDialog;
class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::members::ui {

// Where the dialog's export offer leads: the data settings, whose first block is the export.
inline constexpr const char* kExportFirstLocation = "/settings/data";

// The confirmation of removing a system from this device: "Remove <name>?", the warning that it
// cannot be undone with the advice to export a backup first, and "CANCEL", "EXPORT FIRST" and
// "REMOVE SYSTEM". `answered` gets true only for "REMOVE SYSTEM"; "EXPORT FIRST" opens the
// export and answers no, as dismissing does. The dialog deletes itself when closed.
QDialog* askToRemoveSystem(QWidget* parent, const QString& name);

// The one removal action of the editor's delete control and the settings' remove tile: asks as
// above and, on "REMOVE SYSTEM", forgets the system through the sync notifier's profile service.
// Answers whether the system was removed; the removal's failures reach the caller.
//
// Requires: `container` outlives the task.
[[nodiscard]] QCoro::Task<bool> confirmAndForgetSystem(QWidget* context,
                                                       state::Container& container,
                                                       willow::WillowAddress address, QString name);

}  // namespace tambrel::members::ui
