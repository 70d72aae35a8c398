#pragma once

#include <functional>
#include <optional>

#include "core/state/state_container.h"
#include "systems/system_session.h"
#include "widgets/card_drop_target.h"

class QLineEdit;
class QToolButton;
class QVariantAnimation;

namespace tambrel::deck::ui {

// The deck's search field: its text and the deck's search query stay equal both ways (typing
// writes the query; a query set elsewhere rewrites the text, caret at its end), switching the
// active system empties both, and a member card dropped on it searches for that member. Escape
// while it has the focus gives the focus up, then runs `onEscape`. A bump of
// deckSearchFocusRequest puts the focus in it.
//
// Requires: `container` outlives the field. UI thread only.
class DeckSearchField : public widgets::CardDropTarget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    DeckSearchField(state::Container& container, std::function<void()> onEscape = {},
                    QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* lineEdit() const { return m_edit; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }
    // How strongly the hover look is drawn now (0: none, 1: a member card hovers).
    [[nodiscard]] double hoverStrength() const { return m_strength; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showQuery(const std::string& query);
    void setQuery(const std::string& query);
    void refreshWords();

    state::Container& m_container;
    std::function<void()> m_onEscape;
    QLineEdit* m_edit;
    QToolButton* m_clear;
    QVariantAnimation* m_hoverAnimation;
    double m_strength = 0;
    std::optional<systems::SystemId> m_active;
    state::Subscription m_activeChanges;
    state::Subscription m_queryChanges;
    state::Subscription m_focusRequests;
    state::Subscription m_words;
};

}  // namespace tambrel::deck::ui
