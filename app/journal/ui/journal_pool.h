#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member_list.h"
#include "journal/journal_excerpt.h"
#include "journal/journal_records.h"
#include "journal/ui/journal_texts.h"
#include "systems/system_session.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tambrel {
class Clock;
}

namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::journal::ui {

// The journal search query the home table's search bar sets; empty at first.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::string>>
    journalSearchQueryProvider;

// One entry of the list: its title ("(untitled)" for an empty one), two lines of its content as
// plain text (`excerpt`, plainJournalText of the content) and its day key. A tap opens
// "/journal/" + id; a hold of 150 ms picks the card up.
class JournalPoolEntry : public QFrame {
    Q_OBJECT
public:
    JournalPoolEntry(JournalEntry entry, const QString& excerpt, QWidget* parent = nullptr);
    [[nodiscard]] const JournalEntry& entry() const { return m_entry; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* contentLabel() const { return m_content; }
    [[nodiscard]] QLabel* dateLabel() const { return m_date; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    JournalEntry m_entry;
    QLabel* m_title;
    QLabel* m_content;
    QLabel* m_date;
};

// The search field above the list: each change sets journalSearchQueryProvider; a clear button
// while there is text; emptied when the active system changes.
class JournalSearchBar : public QWidget {
    Q_OBJECT
public:
    JournalSearchBar(state::Container& container, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }

private:
    state::Container& m_container;
    QLineEdit* m_field;
    QToolButton* m_clear;
    std::optional<std::optional<systems::SystemId>> m_active;
};

// The rows of the journal list in a scroll area: as tall as every row together, but holding the
// widgets of only the rows the scroll area's viewport shows (and one row beyond each edge), so a
// system with thousands of entries keeps a screenful of rows however long its list. A row is
// made when it scrolls into view, with its excerpt, and let go when it leaves; its height is
// measured then and kept, and a row never seen counts as tall as the first one measured.
//
// Requires: `scroll` shows the widget this list lies in; `nameOf` stays valid while the list
// lives. UI thread only.
class JournalRowList : public QWidget {
    Q_OBJECT
public:
    JournalRowList(std::vector<JournalEntry> entries, MemberNameLookup nameOf, Clock* clock,
                   QScrollArea* scroll, QWidget* parent = nullptr);

    [[nodiscard]] size_t count() const { return m_entries.size(); }
    // The rows whose widgets exist now.
    [[nodiscard]] size_t madeRows() const { return m_rows.size(); }
    // Makes the rows the viewport shows now, lets go of the others and places them.
    void layoutRows();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleLayout();
    QWidget* makeRow(size_t index);
    [[nodiscard]] int rowHeight(const QWidget* row) const;

    std::vector<JournalEntry> m_entries;
    MemberNameLookup m_nameOf;
    Clock* m_clock;
    // Let go before the list when the pool goes: a list already taken out waits for nothing.
    QPointer<QScrollArea> m_scroll;
    const QObject* m_viewport;  // the viewport this list filters the resizes of
    // Each row's height once it was made, 0 before; the estimate stands for the others.
    std::vector<int> m_heights;
    int m_estimate = 0;
    std::map<size_t, QWidget*> m_rows;
    bool m_layoutPending = false;
    bool m_inLayout = false;
};

// The home table's journals section: "JOURNALS" with "New journal entry", then the entries of
// the viewed system that the subsystem scope and the search let through, newest first (rows
// made as they scroll into view); while loading, a placeholder; with no entries, "No entries
// yet" and "New entry".
//
// Requires: `container` outlives the view. UI thread only.
class JournalPool : public QWidget {
    Q_OBJECT
public:
    explicit JournalPool(state::Container& container, QWidget* parent = nullptr);
    ~JournalPool() override;

    [[nodiscard]] QToolButton* addButton() const { return m_add; }
    [[nodiscard]] JournalSearchBar* searchBar() const { return m_search; }
    // What the list shows now: "loading", "error", "empty", "scopeLoading", "entries".
    [[nodiscard]] const char* state() const { return m_state; }

private:
    void rebuild();
    void openNew();

    state::Container& m_container;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QToolButton* m_add;
    JournalSearchBar* m_search;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QVBoxLayout* m_bodyRows;
    const char* m_state = "loading";
    // The entries last shown with their search texts, made again only when the entries or the
    // names of the members they may mention change.
    JournalSearchIndex m_index;
    graph::SharedMembers m_namesFrom;
    std::map<std::string, std::string, std::less<>> m_memberNames;
};

}  // namespace tambrel::journal::ui
