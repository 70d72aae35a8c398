#pragma once

#include <QtWidgets/QWidget>
#include <functional>

#include "widgets/card_drop_target.h"

class QLabel;
class QPushButton;

namespace tambrel::deck::ui {

// Whether the empty deck takes a carried card off the front: member and custom front cards.
[[nodiscard]] bool emptyDeckAccepts(const widgets::Carried& carried);

// What the deck shows without cards, and where a front card can still be dropped to take it off
// the front: "No matches" while searching, else "No <members> yet" with a line and a button to
// add the first one. While a card hovers the whole area is highlighted and says what a drop does:
// "Drop to unfront" under a downward arrow.
class EmptyDeckDropTarget : public widgets::CardDropTarget {
    Q_OBJECT
public:
    struct Words {
        QString memberLower;   // "member"
        QString membersLower;  // "members"
    };

    EmptyDeckDropTarget(Words words, std::function<void(const widgets::CarriedCard&)> unfront,
                        std::function<void()> newMember, QWidget* parent = nullptr);

    // The search text, whether a subsystem scope hides every member of a deck that has some,
    // and whether the deck shows the archive (an empty archive is no empty deck: nothing to add
    // there, and the system may have members).
    void setSearchText(const QString& text, bool scoped = false, bool archive = false);
    [[nodiscard]] QLabel* headline() const { return m_headline; }
    [[nodiscard]] QLabel* line() const { return m_line; }
    [[nodiscard]] QPushButton* newButton() const { return m_new; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The texts for the search, scope and archive state, or the drop's while a card hovers.
    void showTexts();

    Words m_words;
    QString m_search;
    bool m_scoped = false;
    bool m_archive = false;
    QLabel* m_headline;
    QLabel* m_line;
    QPushButton* m_new;
    QLabel* m_icon;
};

}  // namespace tambrel::deck::ui
