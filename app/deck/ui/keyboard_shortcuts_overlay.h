#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

namespace tambrel::deck::ui {

// One row of the card table's help: the keys (each drawn as a cap, "then" between two) and
// what they do.
struct ShortcutTableEntry {
    std::vector<QString> keys;
    QString label;
};

// The card table's own keys, under the title "Move around the " and the deck word as typed; and
// the three chords that work elsewhere in the app.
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
