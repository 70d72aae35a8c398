#pragma once

// The records an import left out, shown once the import went through: how many each section
// lost, then one line per record with the reason.

#include <QtWidgets/QDialog>

#include "import/import_skips.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tambrel::importing::ui {

class ImportSkipsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportSkipsDialog(const ImportSkips& skipped, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* summary() const { return m_summary; }
    [[nodiscard]] QListWidget* records() const { return m_records; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }

private:
    QLabel* m_summary;
    QListWidget* m_records;
    QPushButton* m_close;
};

// Opens the dialog over the context's window when anything was left out; nothing otherwise.
void showImportSkips(QWidget* context, const ImportSkips& skipped);

}  // namespace tambrel::importing::ui
