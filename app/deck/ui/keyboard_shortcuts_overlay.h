#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "widgets/key_caps.h"

namespace tambrel::deck::ui {

// One row of the card table's help: its chords (each a list of keys pressed together, drawn as
// caps with "+" between them), how the chords go together ("or" between alternatives, "then"
// between keys pressed one after the other) and what they do.
struct ShortcutTableEntry {
    std::vector<std::vector<QString>> chords;
    QString label;
    widgets::ChordJoin join = widgets::ChordJoin::Or;
};

// The card table's own keys, under the title "Move around the " and the deck word as typed; and
// the chords that work elsewhere in the app: the command palette and the card size, Ctrl+S in
// the editors, then every shortcut the window answers now (undo and redo, the side deck's copy,
// cut and paste, quitting, the table's overview and containers), as their owners registered them.
[[nodiscard]] std::vector<ShortcutTableEntry> cardTableShortcuts();
[[nodiscard]] std::vector<ShortcutTableEntry> elsewhereShortcuts();

// The "Keyboard shortcuts" help over the deck: a dimming scrim and, centred on it, a panel no
// taller than the screen holding the title, a "Close help" button, "Press Esc or tap away to
// close." and the two tables, scrolling when they do not fit. A tap on the scrim, or the close
// button, runs the close action.
class KeyboardShortcutsOverlay : public QWidget {
    Q_OBJECT
public:
    // `deckWord`: the user's word for the deck, as stored.
    KeyboardShortcutsOverlay(const QString& deckWord, std::function<void()> onClose,
                             QWidget* parent = nullptr);
    [[nodiscard]] QWidget* card() const { return m_card; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> m_onClose;
    QWidget* m_card;
};

}  // namespace tambrel::deck::ui
