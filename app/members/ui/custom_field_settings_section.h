#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QMessageBox>
#include <memory>
#include <string>
#include <vector>

#include "fronts/custom_field_defs.h"
#include "members/ui/custom_field_dialog.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::members::ui {

// One definition in the settings list: drag handle, the symbol (or the type's icon), the label
// over the type's name, and the "Edit field" and "Delete field" buttons.
class CustomFieldRow : public QFrame {
    Q_OBJECT
public:
    CustomFieldRow(fronts::CustomFieldDef def, QWidget* parent = nullptr);

    [[nodiscard]] const fronts::CustomFieldDef& definition() const { return m_def; }
    [[nodiscard]] QLabel* handle() const { return m_handle; }
    [[nodiscard]] QLabel* labelText() const { return m_label; }
    [[nodiscard]] QToolButton* editButton() const { return m_edit; }
    [[nodiscard]] QToolButton* deleteButton() const { return m_delete; }

private:
    fronts::CustomFieldDef m_def;
    QLabel* m_handle;
    QLabel* m_label;
    QToolButton* m_edit;
    QToolButton* m_delete;
};

// The custom field settings: the viewed system's definitions as a list reordered by dragging a
// row's handle, each row with edit and delete, and the "Add custom field" tile below. Shows an
// empty list while the definitions load or fail to load. Writes go through the container's
// CustomFieldService; a failed write is shown in the snack bar.
//
// Finds its container on first show (the nearest marked ancestor) unless bind() gave one.
// Requires: the container outlives the section. UI thread only.
class CustomFieldSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit CustomFieldSettingsSection(QWidget* parent = nullptr);

    void bind(state::Container& container);

    [[nodiscard]] std::vector<CustomFieldRow*> rows() const { return m_rows; }
    [[nodiscard]] QPushButton* addTile() const { return m_add; }
    // The dialog or confirmation open now (null when none).
    [[nodiscard]] CustomFieldDialog* openDialog() const { return m_dialog; }
    [[nodiscard]] QMessageBox* openConfirmation() const { return m_confirmation; }

    // The actions of the tile and the rows.
    CustomFieldDialog* addField();
    CustomFieldDialog* editField(const std::string& id);
    QMessageBox* confirmDelete(const std::string& id);

    // Moves the row at `from` to the insertion point `to` (0..rows, counted before the row is
    // taken out): when `from` is before `to` the row lands at to - 1. Landing where it was
    // changes nothing; otherwise the new order is written.
    void moveRow(int from, int to);
    // The insertion point of a drop at `y` (section coordinates): the rows whose middle lies
    // above it.
    [[nodiscard]] int dropIndexAt(int y) const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showDefinitions(const std::vector<fronts::CustomFieldDef>& defs);
    void run(QCoro::Task<void> task, std::string action);
    [[nodiscard]] const fronts::CustomFieldDef* find(const std::string& id) const;

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QVBoxLayout* m_list;
    QFrame* m_divider;
    QPushButton* m_add;
    std::vector<CustomFieldRow*> m_rows;
    QPointer<CustomFieldDialog> m_dialog;
    QPointer<QMessageBox> m_confirmation;
    // The row whose handle was pressed, and where.
    int m_pressRow = -1;
    QPoint m_pressAt;
};

}  // namespace tambrel::members::ui
