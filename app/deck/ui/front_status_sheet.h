#pragma once

#include <QtWidgets/QDialog>

class QLineEdit;
class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The bottom sheet that sets the current front's status: a label, a text field opened with the
// live status, and "Cancel" and "Save". Save starts the write without waiting for it and closes
// the sheet at once; a failed write is still shown in the snack bar of the window the sheet was
// opened over. Deletes itself when closed.
//
// Requires: `container` outlives the sheet and the write it starts. UI thread only.
class FrontStatusSheet : public QDialog {
    Q_OBJECT
public:
    FrontStatusSheet(state::Container& container, QWidget* parent);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void save();

    state::Container& m_container;
    QLineEdit* m_field;
    QPushButton* m_save;
    QPushButton* m_cancel;
};

// Opens the sheet over `context`'s window.
FrontStatusSheet* showFrontStatusSheet(QWidget* context, state::Container& container);

}  // namespace tambrel::deck::ui
