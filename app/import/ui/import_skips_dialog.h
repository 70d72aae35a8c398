#pragma once

// The records an import left out, shown once the import went through: how many records were
// left out and how many arrived changed, how many of each list, then one line per record with
// the reason. Records that arrived changed (a member without a name that was given one, a group
// without its link to a member nobody has) are listed apart, each with what was done.

#include <QtWidgets/QDialog>
#include <string_view>

#include "import/import_skips.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tambrel::importing::ui {

// A list of an import file in the user's words: "frontHistory" reads "Front history".
[[nodiscard]] QString plainSectionName(std::string_view section);
// One record's line, its list named in the user's words: "Front history #3 (row_9): names no
// member m7".
[[nodiscard]] QString skipLineText(const ImportSkip& skip);

class ImportSkipsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ImportSkipsDialog(const ImportSkips& skipped, QWidget* parent = nullptr);

    [[nodiscard]] QLabel* summary() const { return m_summary; }
    // The records left out, and those that arrived changed (each hidden when empty).
    [[nodiscard]] QListWidget* records() const { return m_records; }
    [[nodiscard]] QListWidget* changedRecords() const { return m_changed; }
    [[nodiscard]] QPushButton* closeButton() const { return m_close; }

private:
    QLabel* m_summary;
    QListWidget* m_records;
    QListWidget* m_changed;
    QPushButton* m_close;
};

// Opens the dialog over the context's window when anything was left out or changed; nothing
// otherwise.
void showImportSkips(QWidget* context, const ImportSkips& skipped);

}  // namespace tambrel::importing::ui
