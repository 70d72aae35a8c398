#pragma once

// The frame of an editor in a modal bottom sheet: the rounded sheet, the editor bar whose save
// button runs the editor's save, and the unsaved-edits guard around the editor's body, so that
// closing with changes asks to save, discard or stay.

#include <QtWidgets/QDialog>
#include <qcoro/qcorotask.h>

namespace tambrel::widgets {

class EditorAppBar;
class UnsavedEditsGuard;

class EditorBottomSheet : public QDialog {
    Q_OBJECT
public:
    // A frameless modal sheet with top corners of `topRadius`.
    EditorBottomSheet(double topRadius, QWidget* parent);

    // Whether anything is changed since the last save.
    [[nodiscard]] virtual bool hasChanges() const = 0;
    // Saves the changes; answers whether it did.
    virtual QCoro::Task<bool> save() = 0;

    [[nodiscard]] EditorAppBar* bar() const { return m_bar; }
    [[nodiscard]] UnsavedEditsGuard* guard() const { return m_guard; }

    // Closes, asking first about unsaved changes.
    void requestClose();

public slots:
    void reject() override;

protected:
    // The editor bar titled `title`: its save button saves (a tap that saved closes the sheet
    // without asking, nothing being left unsaved) and its close button asks first.
    EditorAppBar* newEditorBar(const QString& title);
    // Wraps `body` in the unsaved-edits guard and fills the sheet with it below `above` (a
    // drag handle, say; none: nothing).
    UnsavedEditsGuard* guardBody(QWidget* body, QWidget* above = nullptr, int topMargin = 0);
    // Closes without asking (the changes went or were written).
    void closeAsDone();
    [[nodiscard]] bool isClosing() const { return m_closing; }

    void paintEvent(QPaintEvent* event) override;

private:
    double m_topRadius;
    bool m_closing = false;
    EditorAppBar* m_bar = nullptr;
    UnsavedEditsGuard* m_guard = nullptr;
};

}  // namespace tambrel::widgets
