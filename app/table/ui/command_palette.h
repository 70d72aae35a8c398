#pragma once

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>

#include "table/clock_tween.h"
#include "table/palette_search.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::table::ui {

// The search row: a search icon, the borderless field "Search members, tags, journal,
// history…" and, while it holds text, a clear button that empties it and gives it the focus.
class PaletteSearchField : public QFrame {
    Q_OBJECT
public:
    explicit PaletteSearchField(QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }

private:
    QLineEdit* m_field;
    QToolButton* m_clear;
};

// The search palette over the whole window: a dimming barrier ("Dismiss command palette";
// a tap on it closes the palette) and, at the top centre 80 px down and at most 600 px wide, a
// card with the search row, the results grouped by kind under their section headers (or "No
// matches." / "Start typing to search across your <system word>."), and the footer of keys.
//
// Every change of the text searches afresh and selects the first hit; Down and Up move the
// selection through all hits, wrapping; Enter (main or keypad) or submitting the field opens
// the selected hit; Esc closes. Opening a hit closes the palette and, after the current event,
// hands the hit's route to `openRoute` unless the palette's parent has gone meanwhile. The
// lists are read from the container's providers and followed while the palette is open.
//
// Requires: `container` outlives the palette. UI thread only.
class CommandPalette : public QWidget {
    Q_OBJECT
public:
    CommandPalette(state::Container& container, std::function<void(std::string)> openRoute,
                   QWidget* parent);
    ~CommandPalette() override;

    [[nodiscard]] QLineEdit* field() const { return m_search->field(); }
    [[nodiscard]] QWidget* panel() const { return m_panel; }
    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }
    [[nodiscard]] const SearchResults& results() const { return m_results; }
    [[nodiscard]] int selectedIndex() const { return m_selected; }
    // How far the entrance has come: 0 when it opens, 1 once it has faded in and grown to size.
    [[nodiscard]] double entrance() const { return m_entrance; }
    static constexpr int kEntranceMs = 140;
    static constexpr double kEntranceScale = 0.97;
    // The height of a hit's tile with one line of title and one of subtitle; longer ones grow.
    static constexpr int kTileHeight = 56;
    // The selection's highlight moves from tile to tile this long (at once with reduced motion).
    static constexpr int kHighlightMs = 120;
    // How strongly the tile of the hit at `hitIndex` is highlighted: 1 for the selected one once
    // the highlight has moved there, 0 for the others.
    [[nodiscard]] double highlightOf(int hitIndex) const;

    // Starts the entrance: the barrier and the panel fade in over 140 ms (at once with reduced
    // motion) while the panel grows to its size.
    void enter();
    void moveSelection(int step);
    void openSelected();
    void dismiss();

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reindex();
    void research();
    void fillList();
    void showSelection();
    // Hands the highlight from the tile of `from` to the selected one.
    void moveHighlight(int from);
    void paintHighlight();
    void placePanel();
    // Makes the list as tall as its rows need at its width now, up to its limit.
    void fitListHeight();

    state::Container& m_container;
    std::function<void(std::string)> m_openRoute;
    std::unique_ptr<PaletteSearchIndex> m_index;
    SearchResults m_results;
    int m_selected = 0;
    bool m_closing = false;
    QFrame* m_panel;
    PaletteSearchField* m_search;
    QListWidget* m_list;
    QLabel* m_empty;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    // The list's width the last time its height was fitted.
    int m_fittedWidth = -1;
    ClockTween m_enter;
    ClockTween m_highlight;
    // The hit the highlight is leaving (none: -1), and how far it has come to the selected one.
    int m_highlightFrom = -1;
    double m_highlightProgress = 1.0;
    double m_entrance = 1.0;
};

// Shows the palette over `root` (the window's root view) and focuses its field; `closed` runs
// once when it has closed. Returns the palette.
CommandPalette* openCommandPalette(QWidget* root, state::Container& container,
                                   std::function<void(std::string)> openRoute,
                                   std::function<void()> closed);

}  // namespace tambrel::table::ui
