#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

class DeckSearchField;
class FrontConfirmButton;

// What the roster tells its toolbar.
struct DeckToolbarState {
    int total = 0;             // members in the deck list
    int shown = 0;             // after search and scope
    int outsideScope = 0;      // searched members the scope hides
    std::optional<std::string> scopeLabel;
    bool staged = false;
    bool saving = false;
    bool searching = false;    // the search text is not empty
};

// The header above the deck's cards. While changes are staged, a row with the discard button
// ("Discard staged " + front word + " changes") and the confirm pill; then the scope chip
// ("in: " + label, which clears the subsystem scope), the search field, the member count (shown
// " / " total while searching, else total and the member word) and the new-member button; under
// them, when the scope hides searched members, "+N more outside scope — tap to expand".
//
// Requires: `container` outlives the toolbar. UI thread only.
class DeckToolbar : public QWidget {
    Q_OBJECT
public:
    DeckToolbar(state::Container& container, std::function<void()> primary,
                std::function<void()> discard, std::function<void()> newMember,
                QWidget* parent = nullptr);

    void setState(const DeckToolbarState& state);

    [[nodiscard]] DeckSearchField* searchField() const { return m_search; }
    [[nodiscard]] FrontConfirmButton* confirmButton() const { return m_confirm; }
    [[nodiscard]] QToolButton* discardButton() const { return m_discard; }
    [[nodiscard]] QPushButton* scopeChip() const { return m_scope; }
    [[nodiscard]] QPushButton* outsideScopeChip() const { return m_outside; }
    [[nodiscard]] QLabel* countLabel() const { return m_count; }
    [[nodiscard]] QPushButton* newMemberButton() const { return m_new; }
    // Whether the scope chip's emphasis runs (never while animations are off).
    [[nodiscard]] bool scopeChipPulsing() const;

private:
    void clearScope();
    void refreshScopePulse();
    // Gives the focus held in the staged row to the nearest holder of the deck that takes it.
    void handStagedFocusToDeck();

    state::Container& m_container;
    QWidget* m_stagedRow;
    QToolButton* m_discard;
    FrontConfirmButton* m_confirm;
    QPushButton* m_scope;
    DeckSearchField* m_search;
    QLabel* m_count;
    QPushButton* m_new;
    QPushButton* m_outside;
    QVariantAnimation* m_scopePulse;
    QGraphicsOpacityEffect* m_scopeFade;
};

// The member count: "shown / total" while searching, else the total and the member word in
// lower case (singular for exactly one).
[[nodiscard]] QString deckMemberCountText(int shown, int total, bool searching,
                                          const std::string& memberSingular,
                                          const std::string& memberPlural);

}  // namespace tambrel::deck::ui
