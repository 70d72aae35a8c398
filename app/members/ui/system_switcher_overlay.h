#pragma once

#include <QtCore/QRect>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>
#include <vector>

#include "widgets/system_summary.h"
#include "willow/willow_address.h"

namespace tambrel::systems {
class SystemRegistry;
struct SystemRegistryEntry;
}  // namespace tambrel::systems

class QLineEdit;
class QVBoxLayout;
class QLabel;

namespace tambrel::state {
class Container;
}

namespace tambrel::members::ui {

class SystemSwitcherRow;

// A registered system as the switcher shows it, in its list and on its chip: a name that another
// registered system shares carries the start of its id after it ("Home (3fa2)"), so that a
// system and its copy read differently wherever one of them is shown.
[[nodiscard]] widgets::SystemSummary switcherSummaryOf(const systems::SystemRegistry& registry,
                                                       const systems::SystemRegistryEntry& entry);

// What the switcher's system lists hand back to their host. Each is called after the event that
// caused it has been handled (queued), so the host may close the list from it.
struct SwitcherActions {
    std::function<void(const willow::WillowAddress&)> select;
    std::function<void(const willow::WillowAddress&)> forget;
    std::function<void(const willow::WillowAddress& source, const willow::WillowAddress& target)>
        merge;
    std::function<void()> createNew;
    std::function<void()> dismiss;
    std::function<void()> openRoster;
    // Meta+Enter in the palette: the system in a new panel. None: the key does nothing.
    std::function<void(const willow::WillowAddress&)> openInPanel;
};

// Where the dropdown panel goes in a window of `window` size under `anchor` (the chip's bounds in
// window coordinates): x, y, width, and the maximum height as the rectangle's height.
[[nodiscard]] QRect switcherPanelPlacement(QSize window, QRect anchor);

// The rows of the systems, shared by the dropdown and the palette: one SystemSwitcherRow per
// listed system (with its lock badge), the selected one highlighted, "No <systems> match" when
// the list is empty. A system row's context menu offers the system grouping choice. Rebuilt when
// the switcher state, the registry or the identities change.
class SwitcherSystemList : public QWidget {
    Q_OBJECT
public:
    SwitcherSystemList(state::Container& container, SwitcherActions actions, bool takesDrops,
                       QWidget* parent = nullptr);
    [[nodiscard]] std::vector<SystemSwitcherRow*> rows() const;
    [[nodiscard]] const std::vector<willow::WillowAddress>& listed() const { return m_listed; }

signals:
    void rebuilt();

private:
    void rebuild();

    state::Container& m_container;
    SwitcherActions m_actions;
    bool m_takesDrops;
    QVBoxLayout* m_column;
    std::vector<willow::WillowAddress> m_listed;
};

// The dropdown of the system switcher: a raised panel under the chip holding the search field,
// the identity and kind chips, the systems and "Create new <system>…", over a transparent
// full-window area that dismisses it (as Escape does). Made as a child of the window it covers.
//
// Requires: `container` outlives the overlay. UI thread only.
class SystemSwitcherOverlay : public QWidget {
    Q_OBJECT
public:
    SystemSwitcherOverlay(state::Container& container, QRect anchor, SwitcherActions actions,
                          QWidget* window);

    [[nodiscard]] QWidget* panel() const { return m_panel; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] SwitcherSystemList* list() const { return m_list; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QRect m_anchor;
    SwitcherActions m_actions;
    QWidget* m_panel;
    QLineEdit* m_search;
    SwitcherSystemList* m_list;
};

// The palette: a search dialog at the top centre of the window over a dimmed barrier, driven by
// the keyboard (Enter opens the selected system, Meta+Enter opens it in a new panel, the arrows
// move the selection). It does not bind Ctrl/Cmd+K: that chord belongs to the command palette.
// Closing it (a row, Enter, the barrier, Escape) emits closed() and deletes it later.
class SwitcherPalette : public QWidget {
    Q_OBJECT
public:
    SwitcherPalette(state::Container& container, SwitcherActions actions, QWidget* window);

    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] SwitcherSystemList* list() const { return m_list; }
    [[nodiscard]] QWidget* card() const { return m_card; }
    // Closes the palette (once).
    void finish();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void moveSelection(int delta);

    state::Container& m_container;
    SwitcherActions m_actions;
    QWidget* m_card;
    QLineEdit* m_search;
    SwitcherSystemList* m_list;
    bool m_closed = false;
};

}  // namespace tambrel::members::ui
