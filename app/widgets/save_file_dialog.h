#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <optional>

class QFileDialog;
class QWidget;

namespace tambrel::widgets {

// Where the file dialogs start unless told otherwise: the user's Documents folder, else the home
// folder (never the program's working folder).
[[nodiscard]] QString documentsFolder();

// Starts a file dialog in `directory` (none: the documentsFolder()), wide enough that the folder
// it shows reads whole.
void startFileDialogIn(QFileDialog& dialog, const QString& directory = {});

// The platform's save dialog over the window of `context` (none: no parent), opened without a
// nested loop: the chosen path, or none when the person cancelled or the dialog went away.
// `objectName` names the dialog for tests; `directory` is where it starts (none: the
// documentsFolder()).
QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget* context, QString title,
                                                   QString suggestedName, QString objectName = {},
                                                   QString directory = {});

}  // namespace tambrel::widgets
