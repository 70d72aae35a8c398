#pragma once

// The front cards strip: who is fronting as a row (or a wrapped block) of cards above the deck,
// one per live custom front and one per fronting member, in the stored front card order. It is
// a drop target for member and custom front cards: a drop fronts (or stages) the card at the
// insertion point, moves a card already shown, or, once a carried card has rested on the middle
// of another card long enough, fuses the two. The owner performs the changes (see
// deck/front_zone.h); the strip keeps the member order it asked for on screen until the owner's
// save has finished.
//
// Requires: `clock` outlives the strip. UI thread only.

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "deck/front_strip.h"
#include "deck/front_zone.h"
#include "deck/fuse_rules.h"
#include "widgets/carried_card.h"
#include "widgets/drop_verb.h"

namespace tambrel::widgets {
class CardDropTarget;
}

namespace tambrel::deck::ui {

class FrontCardsStrip : public QWidget {
    Q_OBJECT
public:
    // Stores the new order and fronts or stages the card (applyFrontCardOrder).
    using ApplyOrder = std::function<QCoro::Task<void>(
        graph::CardRef card, std::vector<std::string> ids, bool wasInFront)>;
    // Fuses the carried card into the target (fuseFrontCards).
    using Fuse = std::function<QCoro::Task<void>(graph::CardRef carried, FrontCardEntry target)>;
    // Builds the card widget of an entry (the deck supplies its tiles); a plain card when none.
    using CardFactory = std::function<QWidget*(const FrontCardEntry& entry, CardSize size)>;

    explicit FrontCardsStrip(Clock& clock, QWidget* parent = nullptr);
    ~FrontCardsStrip() override;

    void setInputs(FrontStripInputs inputs);
    void setCardSize(CardSize size);
    void setHorizontal(bool horizontal);
    void setApplyOrder(ApplyOrder apply) { m_apply = std::move(apply); }
    void setFuse(Fuse fuse) { m_fuse = std::move(fuse); }
    void setCardFactory(CardFactory factory);
    // Builds every card again (what the factory makes from an entry changed).
    void refreshCards();
    // The viewed system's address key: a card parked from another system is refused.
    void setViewedKey(std::optional<std::string> key) { m_viewedKey = std::move(key); }

    [[nodiscard]] const std::vector<FrontCardEntry>& entries() const { return m_entries; }
    // The ids as shown now (the carried card at its hover place while one is carried).
    [[nodiscard]] std::vector<std::string> shownIds() const;
    [[nodiscard]] widgets::CardDropTarget* dropTarget() const { return m_target; }
    [[nodiscard]] QWidget* cardWidget(const std::string& cardId) const;
    [[nodiscard]] std::optional<std::string> armedTarget() const { return m_fuseArming.armed(); }
    [[nodiscard]] std::optional<std::string> pendingTarget() const {
        return m_fuseArming.pending();
    }
    [[nodiscard]] std::optional<size_t> hoverIndex() const { return m_hoverIndex; }
    [[nodiscard]] QSize sizeHint() const override;

    // The tallest a card may be as a share of the window's height (none: as tall as its size,
    // the strip's width and the window make it), never below 72; a lower card keeps its shape.
    void setMaxCardShare(std::optional<double> share);

    // The card one place earlier (-1) or later (+1); nothing at the ends.
    void moveStep(const std::string& cardId, int delta);

protected:
    // The cards' size follows the strip's width and the window's height: a strip laid out
    // before its window had its size (a start, a switch of systems) sizes them again.
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void relayout();
    [[nodiscard]] bool accepts(const widgets::Carried& carried) const;
    [[nodiscard]] widgets::DropVerb verbAt(const widgets::Carried& carried, QPointF local);
    void dropped(const widgets::Carried& carried, const widgets::DropVerb& verb);
    void leave();
    void applyOrder(graph::CardRef card, std::vector<std::string> ids, bool wasInFront);
    [[nodiscard]] QWidget* makeCard(const FrontCardEntry& entry);
    [[nodiscard]] std::vector<QRectF> cardRects(size_t count) const;
    void dropCards();
    // Tells each card whether it is the pending or the armed fuse target.
    void markFuseStates();

    FrontStripInputs m_inputs;
    CardSize m_size = CardSize::Square;
    bool m_horizontal = false;
    ApplyOrder m_apply;
    Fuse m_fuse;
    CardFactory m_factory;
    std::optional<std::string> m_viewedKey;

    std::vector<FrontCardEntry> m_entries;
    PendingMemberOrder m_pending;
    std::optional<std::string> m_draggedId;
    std::optional<size_t> m_hoverIndex;
    std::optional<double> m_maxCardShare;
    FuseArming m_fuseArming;

    widgets::CardDropTarget* m_target = nullptr;
    QWidget* m_canvas = nullptr;
    std::map<std::string, QPointer<QWidget>> m_cards;
};

// Hands the strip's drops to the viewed system of `container`: orders through
// applyFrontCardOrder, fuses through fuseFrontCards with the save sheet over the strip.
//
// Requires: `container` outlives the strip.
void connectFrontCardsStrip(FrontCardsStrip& strip, state::Container& container);

}  // namespace tambrel::deck::ui
