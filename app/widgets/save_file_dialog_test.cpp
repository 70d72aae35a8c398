/*
 * Opens a dialog through chooseSaveFile and checks its starting folder, first with no directory
 * given, then with an explicit one. Each round finds the dialog by object name, rejects it and
 * runs the task to its end.
 */
#include "widgets/save_file_dialog.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>

#include "core/async/task_helpers.h"
#include "testing/run_task.h"

namespace tambrel::widgets {
namespace {

QFileDialog* shownDialog(const QString& name) {
    QFileDialog* shown = nullptr;
    tambrel::testing::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == name && w->isVisible()) shown = qobject_cast<QFileDialog*>(w);
        }
        return shown != nullptr;
    });
    return shown;
}

// A save dialog starts in the user's Documents folder unless told where, never in the folder
// the program was started from.
TEST(SaveFileDialog, StartsInTheDocumentsFolderUnlessToldWhere) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without the folder on disk, documentsFolder() would fall back to the home folder.
    ASSERT_TRUE(QDir().mkpath(documents));
    EXPECT_EQ(documentsFolder(), documents);
    QTemporaryDir elsewhere;
    struct Case {
        QString directory;
        QString expected;
    };
    for (const Case& c : {Case{QString(), documents}, Case{elsewhere.path(), elsewhere.path()}}) {
        QWidget window;
        window.show();
        // A QCoro task runs from the call up to its first suspension, so the dialog opens before
        // anything awaits `asking`.
        auto asking = chooseSaveFile(&window, QStringLiteral("Save"), QStringLiteral("a.json"),
                                     QStringLiteral("saveDialogUnderTest"), c.directory);
        QFileDialog* dialog = shownDialog(QStringLiteral("saveDialogUnderTest"));
        ASSERT_NE(dialog, nullptr);
        // Canonical paths, so that a symbolic link in the temporary path does not make equal
        // folders differ.
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(c.expected).canonicalPath());
        // Rejected before runTask, since the task cannot finish while the dialog is open.
        dialog->reject();
        EXPECT_EQ(tambrel::testing::runTask(std::move(asking)), std::nullopt);
    }
}

}  // namespace
}  // namespace tambrel::widgets
