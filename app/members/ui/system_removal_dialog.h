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

// The question of the system editor's delete control: "Delete this <system word>?", what goes
// (for a generated system, that it regenerates from its seed code), and "Cancel", "EXPORT FIRST"
// and "Delete" (danger). Answers true only for "Delete"; "EXPORT FIRST" opens the export and
// answers no, as closing does. The dialog deletes itself when closed.
struct DeleteSystemWords {
    QString name;
    QString systemWord;      // lower case
    QString systemsWord;     // lower case, plural
    bool generated = false;  // regenerates from its seed code
};
QDialog* askToDeleteSystem(QWidget* parent, const DeleteSystemWords& words);
[[nodiscard]] QCoro::Task<bool> confirmDeleteSystem(QWidget* parent, DeleteSystemWords words);

// The removal action of the settings' remove tile: asks with askToRemoveSystem and, on "REMOVE
// SYSTEM", forgets the system through the sync notifier's profile service.
// Answers whether the system was removed; the removal's failures reach the caller.
[[nodiscard]] QCoro::Task<void> forgetSystem(state::Container& container,
                                             willow::WillowAddress address);
//
// Requires: `container` outlives the task.
[[nodiscard]] QCoro::Task<bool> confirmAndForgetSystem(QWidget* context,
                                                       state::Container& container,
                                                       willow::WillowAddress address, QString name);

}  // namespace tambrel::members::ui
