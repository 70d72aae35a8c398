#pragma once

// How the active system's last file import went, for the systems settings: the file, whether it
// became a system of its own, was merged into one or failed, how many records it left out or
// changed, and the list of them again once its dialog was closed. Kept with the system, so it is
// told again after a restart; hidden while the system has none. Follows every later import.

#include <QtWidgets/QWidget>
#include <memory>

#include "import/import_state.h"

class QLabel;
class QPushButton;

namespace tambrel::state {
class Container;
class Subscription;
}  // namespace tambrel::state

namespace tambrel::importing::ui {

// The one sentence of the last import: "“lantern.json” became a system of its own: 2 records
// were left out, 1 arrived changed."
[[nodiscard]] QString lastImportText(const LastFileImport& last);

class LastImportSummary : public QWidget {
    Q_OBJECT
public:
    explicit LastImportSummary(state::Container& container, QWidget* parent = nullptr);
    ~LastImportSummary() override;

    [[nodiscard]] QLabel* text() const { return m_text; }
    // Opens the records left out and changed again; shown only when there are any.
    [[nodiscard]] QPushButton* showListButton() const { return m_showList; }

private:
    void showLast(const std::optional<LastFileImport>& last);

    QLabel* m_text;
    QPushButton* m_showList;
    ImportSkips m_skipped;
    std::unique_ptr<state::Subscription> m_watch;
};

}  // namespace tambrel::importing::ui
