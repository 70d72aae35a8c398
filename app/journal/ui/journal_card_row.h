#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/state/state_container.h"
#include "graph/card_ref.h"
#include "journal/journal_records.h"

class QLabel;
class QListWidget;
class QToolButton;

namespace tambrel::journal::ui {

// The row of a journal card held in the tags section's card list: a book icon, the entry's
// title ("(journal " + id + ")" while the entry is unknown or its title is empty) and "Remove
// from deck", which calls `onRemove` (the list takes out every equal reference).
//
// Requires: `container` outlives the row. UI thread only.
class TagTileJournal : public QWidget {
    Q_OBJECT
public:
    TagTileJournal(state::Container& container, graph::CardRef ref, std::function<void()> onRemove,
                   QWidget* parent = nullptr);
    [[nodiscard]] const graph::CardRef& ref() const { return m_ref; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QToolButton* removeButton() const { return m_remove; }

private:
    void refresh();
    state::Container& m_container;
    graph::CardRef m_ref;
    QLabel* m_title;
    QToolButton* m_remove;
};

// "Link a journal entry": one option per entry in the order given, its title or "(untitled
// entry)". Choosing closes the dialog with that entry; dismissing it answers none.
class JournalEntryPicker : public QDialog {
    Q_OBJECT
public:
    JournalEntryPicker(std::vector<JournalEntry> entries, QWidget* parent = nullptr);
    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] const std::optional<JournalEntry>& chosen() const { return m_chosen; }
    void choose(int row);

private:
    std::vector<JournalEntry> m_entries;
    QListWidget* m_list;
    std::optional<JournalEntry> m_chosen;
};

// Opens the picker over `over` (not blocking); `done` gets the chosen entry or none.
JournalEntryPicker* showJournalEntryPicker(QWidget* over, std::vector<JournalEntry> entries,
                                           std::function<void(std::optional<JournalEntry>)> done);

}  // namespace tambrel::journal::ui
