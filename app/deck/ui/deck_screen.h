#pragma once

#include <QtWidgets/QWidget>

namespace tambrel::table::ui {
class HomeTable;
}

namespace tambrel::deck::ui {

// The home screen of one panel: the top bar and the table of the viewed system's views, whose
// members view holds the deck of member cards and whose front view shows who fronts (and who
// will, while changes wait for confirmation). It is built when first shown, from the container
// of the tree it is placed in.
//
// Requires: shown inside a widget tree whose container is set and whose router is marked.
// UI thread only.
class DeckScreen : public QWidget {
    Q_OBJECT
public:
    explicit DeckScreen(int panelIndex, QWidget* parent = nullptr);

    [[nodiscard]] int panelIndex() const { return m_panel; }
    [[nodiscard]] table::ui::HomeTable* table() const { return m_table; }

    // The keyboard help card while it is open, else null.
    [[nodiscard]] QWidget* keyboardHelp() const { return m_help; }

protected:
    void showEvent(QShowEvent* event) override;
    // Shift with "/" opens the keyboard help (and Escape closes it); Ctrl or Cmd with "+" or "-"
    // steps the card size, also when the key comes from the search field.
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void refreshSummaries();
    void openHelp();
    void closeHelp();

    int m_panel;
    table::ui::HomeTable* m_table = nullptr;
    QWidget* m_help = nullptr;
};

// The deck's home ("/"): the multi-panel home of deck screens.
[[nodiscard]] QWidget* newDeckHome();

}  // namespace tambrel::deck::ui
