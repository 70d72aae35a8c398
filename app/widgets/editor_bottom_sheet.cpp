/*
 * Joins the editor bar, the unsaved-edits guard and the dialog so that the ways of closing meet in
 * two places. requestClose() asks when there are changes, while closeAsDone() closes at once after
 * a save. A subclass supplies hasChanges() and save(), and builds its sheet with newEditorBar()
 * and guardBody(). The callbacks hold the sheet by QPointer, since they may run after it is gone.
 */
#include "widgets/editor_bottom_sheet.h"

#include <QtCore/QPointer>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "widgets/bottom_sheet.h"
#include "widgets/editor_app_bar.h"
#include "widgets/look.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::widgets {

EditorBottomSheet::EditorBottomSheet(double topRadius, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_topRadius(topRadius) {
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
}

EditorAppBar* EditorBottomSheet::newEditorBar(const QString& title) {
    QPointer<EditorBottomSheet> self(this);
    m_bar = new EditorAppBar(title, [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        auto saving = self->save();
        co_return co_await std::move(saving);
    });
    m_bar->setCloseAction([self] {
        if (self) self->requestClose();
    });
    // Must follow the call above, which sets the same action on both buttons: this replaces it for
    // the save button, so that a saving tap closes without asking.
    m_bar->saveButton()->setCloseAction([self] {
        if (self) self->closeAsDone();
    });
    return m_bar;
}

// Installs the sheet's only layout, so call it once, and before the sheet can be closed with
// changes: requestClose() uses the guard without checking for null.
UnsavedEditsGuard* EditorBottomSheet::guardBody(QWidget* body, QWidget* above, int topMargin) {
    QPointer<EditorBottomSheet> self(this);
    m_guard = new UnsavedEditsGuard(
        [self] { return self && self->hasChanges(); },
        [self]() -> QCoro::Task<bool> {
            if (!self) co_return false;
            auto saving = self->save();
            co_return co_await std::move(saving);
        },
        body, {}, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, topMargin, 0, 0);
    if (above) outer->addWidget(above, 0, Qt::AlignHCenter);
    outer->addWidget(m_guard, 1);
    return m_guard;
}

void EditorBottomSheet::closeAsDone() {
    m_closing = true;
    QDialog::accept();
}

// With no changes the sheet closes straight away. Otherwise the answer comes later; choosing to
// stay leaves m_closing false, so the next attempt asks again.
void EditorBottomSheet::requestClose() {
    if (m_closing) return;
    if (!hasChanges()) {
        m_closing = true;
        // Calls the base class by name because reject() here leads back to requestClose(), which
        // would return without closing.
        QDialog::reject();
        return;
    }
    QPointer<EditorBottomSheet> self(this);
    startDetached(
        [](QPointer<EditorBottomSheet> sheet) -> QCoro::Task<void> {
            auto asking = sheet->m_guard->confirmLeaving();
            const bool leave = co_await std::move(asking);
            // The sheet may have been destroyed while the question was open.
            if (!sheet || !leave) co_return;
            sheet->m_closing = true;
            sheet->QDialog::reject();
        }(self),
        "widgets", "close an editor sheet");
}

// QDialog calls this for Escape and when the window is closed, so those ask too.
void EditorBottomSheet::reject() { requestClose(); }

void EditorBottomSheet::paintEvent(QPaintEvent*) {
    paintBottomSheet(*this, m_topRadius, currentThemeLook().surfaceHigh);
}

}  // namespace tambrel::widgets
