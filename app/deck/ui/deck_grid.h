#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "deck/ui/deck_grid_rules.h"
#include "graph/member.h"
#include "widgets/card_drag_source.h"

namespace tambrel::widgets {
class CardDropTarget;
}

namespace tambrel::deck::ui {

// Makes the card shown for one member at one size. The grid owns what it returns.
using DeckCardFactory = std::function<QWidget*(const QString& memberId, CardSize size)>;

// What the deck grid asks of the deck screen. Every asynchronous step is awaited in turn; the
// grid checks after each that it and its arrangement are still current.
struct DeckGridActions {
    std::function<std::optional<std::string>()> viewedSystemKey;
    std::function<bool()> orderLocked;
    std::function<std::optional<SideDeckItemInfo>(const std::string& itemId)> sideDeckItem;
    // Takes a member or custom front carried from the front zone off the front.
    std::function<QCoro::Task<void>(widgets::CarriedCard card)> unfront;
    std::function<QCoro::Task<PasteResult>(std::string itemId)> paste;
    std::function<void(const QString& text)> snack;
    // Puts the member on the side deck.
    std::function<void(const std::string& memberId)> park;
    // The arrangement: every member of the view in its order, whether the deck sorts by the
    // custom order and the switch to it, the rank write (true: it rebalanced), the legacy order
    // clean-up after a rebalance and the co-fronters' new order.
    std::function<QCoro::Task<std::vector<std::string>>()> fullOrder;
    std::function<bool()> isCustomOrder;
    std::function<QCoro::Task<void>()> useCustomOrder;
    std::function<QCoro::Task<bool>(std::string movedId, std::vector<std::string> full)> writeRanks;
    std::function<QCoro::Task<void>()> clearLegacyOrder;
    std::function<QCoro::Task<void>(std::vector<std::string> fronters)> reorderCoFronters;
};

// The deck's member cards in a grid laid out by card size. Every card is a drop target (a deck
// card arranges, a front card unfronts, a card parked from another system is copied or moved
// in) and a drag source. While a deck card is carried over the grid the others make room where
// it would land.
//
// Requires: `clock` outlives the grid. UI thread only.
class DeckGrid : public QWidget {
    Q_OBJECT
public:
    DeckGrid(DeckCardFactory factory, DeckGridActions actions, widgets::DragSettings settings,
             Clock& clock = systemClock(), QWidget* parent = nullptr);
    ~DeckGrid() override;

    // The visible members in display order and who of them is fronting.
    void setCards(std::vector<graph::Member> cards, std::set<std::string> fronting);
    void setCardSize(CardSize size);
    void setDragSettings(widgets::DragSettings settings);
    // The touch grab zones ("instant_grab_handle", "center_grab_zone") and whether they always
    // show; a card with a zone starts a touch drag at once from inside it.
    struct GrabZoneSettings {
        bool handle = false;
        bool center = false;
        bool alwaysShown = false;
        bool operator==(const GrabZoneSettings&) const = default;
    };
    void setGrabZones(GrabZoneSettings zones);
    [[nodiscard]] CardSize cardSize() const { return m_size; }

    [[nodiscard]] const std::vector<std::string>& visibleIds() const { return m_visible; }
    [[nodiscard]] std::vector<std::string> currentPreview() const;
    [[nodiscard]] const std::optional<std::string>& hoveredId() const { return m_hoveredId; }
    [[nodiscard]] std::optional<int> hoverIndex() const { return m_hoverIndex; }

    [[nodiscard]] widgets::CardDropTarget* targetOf(const std::string& id) const;
    [[nodiscard]] widgets::CardDragSource* sourceOf(const std::string& id) const;
    // The slot of a card in the grid's coordinates as now laid out; none for an unknown card.
    [[nodiscard]] std::optional<QRectF> slotOf(const std::string& id) const;

    // The card menu's entries for a member: "Arrange earlier" and "Arrange later" while the
    // order is not locked, and always "Park".
    struct MenuEntry {
        QString label;
        std::function<void()> run;
    };
    [[nodiscard]] std::vector<MenuEntry> menuEntries(const std::string& id);

    QCoro::Task<void> moveCardBy(std::string id, int delta);
    QCoro::Task<void> applyDeckOrder(std::string movedId, std::vector<std::string> newVisible);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        widgets::CardDropTarget* target = nullptr;
        widgets::CardDragSource* source = nullptr;
    };

    void rebuild();
    void relayout(const std::string& snapId = {});
    [[nodiscard]] bool accepts(const widgets::Carried& carried) const;
    [[nodiscard]] widgets::DropVerb verbFor(const widgets::Carried& carried,
                                            const std::string& targetId, QPointF local,
                                            QSizeF size);
    void dropped(const widgets::Carried& carried, const widgets::DropVerb& verb);
    void startLeaveTimer();
    void cancelLeaveTimer();
    void clearHover();
    QCoro::Task<void> runDrop(widgets::Carried carried, widgets::DropVerb verb);
    void showMenu(const std::string& id, QPoint global);

    DeckCardFactory m_factory;
    DeckGridActions m_actions;
    widgets::DragSettings m_settings;
    Clock& m_clock;
    CardSize m_size = CardSize::Portrait;
    GrabZoneSettings m_zones;
    std::vector<graph::Member> m_cards;
    std::vector<std::string> m_visible;
    std::set<std::string> m_fronting;
    std::map<std::string, Slot> m_slots;
    std::optional<std::string> m_hoveredId;
    std::optional<int> m_hoverIndex;
    std::optional<Clock::TimerId> m_leaveTimer;
    // Bumped by every arrangement: an older one still waiting finds itself superseded.
    uint64_t m_arrangeGeneration = 0;
    double m_height = 0;
};

}  // namespace tambrel::deck::ui
