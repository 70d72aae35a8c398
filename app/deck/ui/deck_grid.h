#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/deck_grid_rules.h"
#include "graph/member.h"
#include "graph/member_list.h"
#include "widgets/card_drag_source.h"
#include "widgets/icons.h"

class QPropertyAnimation;
class QScrollArea;
class QScrollBar;

namespace tambrel::table {
class ClockTween;
}
namespace tambrel::widgets {
class CardDropTarget;
class SkeletonCardGrid;
}  // namespace tambrel::widgets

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
    // Opens the member's own card menu (its actions) at `global` with the grid's entries after
    // them; without it a right click shows the grid's entries alone, in the same card menu.
    std::function<void(const std::string& memberId, QPoint global, std::vector<MenuSlot> entries)>
        memberMenu;
    // A card took the keyboard focus by Tab (or a click): the deck's focused card becomes it.
    std::function<void(int index)> cardFocused;
    // The arrangement: every member of the view in its order, whether the deck sorts by the
    // custom order and the switch to it, the rank write (true: it rebalanced), the legacy order
    // clean-up after a rebalance and the co-fronters' new order. The switch answers whether the
    // preferences file kept it.
    std::function<QCoro::Task<std::vector<std::string>>()> fullOrder;
    std::function<bool()> isCustomOrder;
    std::function<QCoro::Task<bool>()> useCustomOrder;
    std::function<QCoro::Task<bool>(std::string movedId, std::vector<std::string> full)> writeRanks;
    std::function<QCoro::Task<void>()> clearLegacyOrder;
    std::function<QCoro::Task<void>(std::vector<std::string> fronters)> reorderCoFronters;
};

// The deck's member cards in a grid laid out by card size. Every card is a drop target (a deck
// card arranges, a front card unfronts, a card parked from another system is copied or moved
// in) and a drag source. While a deck card is carried over the grid the others make room where
// it would land.
//
// The grid is as tall as all its cards, but only the cards in the part of it that shows through
// its parents (a scroll area's viewport), and a margin around that part, exist as widgets: a
// scroll or a resize builds the cards that come into view and sets aside those that leave, to
// be shown again when they come back before the next new list. A new grid's first screen of
// cards is built after the turn that shows the grid (which built the screen around it), over
// several turns when it takes more than a frame's share, and shown together in the turn the last
// of them is whole; the deck's loading skeleton covers the part that shows until then, and a walk
// onto one of its cards shows it at once. Later screens (a scroll's) are built at once. Those of
// the margin follow, a frame's share a turn. A card
// being pressed, carried or holding the keyboard focus, and the focused card, stay built
// wherever they are.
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
    // The same, as positions into a shared list the grid keeps instead of copying its members.
    // Over the list the grid already holds (a new search or scope of it), a built card of a
    // member still shown keeps its widget unless the member's fronting changed or it is in
    // `remake`; a new list makes every idle card anew.
    void setCards(graph::SharedMembers source, std::vector<uint32_t> shown,
                  std::set<std::string> fronting, const std::set<std::string>& remake = {});
    // Who is fronting, for the same cards: only the built cards of members whose fronting
    // changed, and those of `remake`, are made anew (the others keep their widgets); cards set
    // aside for them are made anew when they come back.
    void setFronting(std::set<std::string> fronting, const std::set<std::string>& remake = {});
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

    // The built (shown) card of a member; null for a card not built now.
    [[nodiscard]] widgets::CardDropTarget* targetOf(const std::string& id) const;
    [[nodiscard]] widgets::CardDragSource* sourceOf(const std::string& id) const;
    // The members whose cards are built and shown now, in display order.
    [[nodiscard]] std::vector<std::string> builtIds() const;
    // The band of the grid that shows through its parents, in the grid's coordinates.
    [[nodiscard]] QRect shownArea() const;

    // The keyboard's focused card (negative: none): it stays built, is drawn highlighted, takes
    // the keyboard focus from another card that holds it, and glides into view (150 ms, at once
    // with reduced motion) when the grid sits in a scroll area.
    void setFocusedIndex(int index);
    [[nodiscard]] int focusedIndex() const { return m_focusedIndex; }
    // Off: the focused card is not brought into view here (the deck's page glides to it).
    void setScrollsToFocusedCard(bool on) { m_scrollsToFocus = on; }
    // The slot of a card in the grid's coordinates as now laid out; none for an unknown card.
    [[nodiscard]] std::optional<QRectF> slotOf(const std::string& id) const;

    // The card menu's entries for a member: "Arrange earlier" and "Arrange later" while the
    // order is not locked, and always "Park".
    struct MenuEntry {
        QString label;
        std::function<void()> run;
        widgets::IconKind icon = widgets::IconKind::Layers;
    };
    [[nodiscard]] std::vector<MenuEntry> menuEntries(const std::string& id);

    QCoro::Task<void> moveCardBy(std::string id, int delta);
    QCoro::Task<void> applyDeckOrder(std::string movedId, std::vector<std::string> newVisible);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        widgets::CardDropTarget* target = nullptr;
        widgets::CardDragSource* source = nullptr;
        QPointer<QPropertyAnimation> slide;
        // Built and placed but not shown yet: it waits for the other cards of the screen.
        bool waiting = false;
    };
    enum class Motion { Snap, Slide };
    // Which cards to build now: those on screen, or also those of the margin around it.
    enum class Fill { Screen, Margin };

    // Indexes the shown cards and fits the built slots to them: a slot of a member no longer
    // shown goes; an idle one is made anew when `remakeAll` or its member is in `remake`.
    void rebuild(bool remakeAll = true, const std::set<std::string>& remake = {});
    void indexSource();
    void dropAllSlots();
    void relayout(const std::string& snapId = {}, Motion motion = Motion::Slide);
    // Sets aside the cards outside the screen and its margin and builds those on it; the margin's
    // follow after the current event (at once with Fill::Margin).
    void updateBuilt(Fill fill = Fill::Screen);
    // A new card for the member in `reuse` (kept with its place), or in a new target.
    [[nodiscard]] Slot makeSlot(const graph::Member& member, widgets::CardDropTarget* reuse);
    [[nodiscard]] bool mustStay(const Slot& slot) const;
    // Builds the faces of the waiting cards, a frame's share a turn while the grid is shown, and
    // shows them all in the turn the last is whole; the skeleton covers what shows until then.
    // `ownTurn`: called in a turn of its own, not from the pass that made the cards.
    void showWaitingCards(bool ownTurn = false);
    // Builds every waiting card's face at once and shows them.
    void showWaitingCardsNow();
    void setAside(const std::string& id);
    void placeSlot(Slot& slot, const QRect& area, bool animate);
    [[nodiscard]] const graph::Member* memberOf(const std::string& id) const;
    // The place of a member's card in the list shown (not counting a hovering card's move).
    [[nodiscard]] std::optional<size_t> shownIndexOf(std::string_view id) const;
    void followParent();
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
    // The cards' members: positions into the shared list, in display order.
    graph::SharedMembers m_source;
    std::vector<uint32_t> m_shown;
    // Each id's first position in the list (keys view the list's own ids), made once a list; and
    // for each position of the list, its place among the shown cards (-1: not shown), made for
    // every new search of it.
    std::unordered_map<std::string_view, uint32_t> m_sourceIndex;
    std::vector<int32_t> m_shownAt;
    std::vector<std::string> m_visible;
    std::set<std::string> m_fronting;
    // The built cards, shown; and those set aside (hidden), oldest first, for a quick return.
    std::map<std::string, Slot> m_slots;
    std::map<std::string, Slot> m_aside;
    std::deque<std::string> m_asideOrder;
    QPointer<QWidget> m_watchedParent;
    int m_focusedIndex = -1;
    bool m_scrollsToFocus = true;
    // The glide of the scroll area above to a walked card (made at the first walk).
    std::unique_ptr<table::ClockTween> m_focusGlide;
    void glideIntoView(QScrollArea* scroller, QPoint centre, int xMargin, int yMargin);
    // Draws the focused card highlighted and the others plain.
    void showFocusedCard();
    bool m_updatingBuilt = false;
    bool m_marginScheduled = false;
    bool m_waitingScheduled = false;
    bool m_revealedOnce = false;
    widgets::SkeletonCardGrid* m_veil = nullptr;
    std::optional<std::string> m_hoveredId;
    std::optional<int> m_hoverIndex;
    std::optional<Clock::TimerId> m_leaveTimer;
    // Bumped by every arrangement: an older one still waiting finds itself superseded.
    uint64_t m_arrangeGeneration = 0;
    double m_height = 0;
};

// Glides `bar` from where it is to `to` over the deck's focus glide (at once with reduced
// motion), on `tween`; a bar that goes meanwhile is left alone.
void glideScrollBar(table::ClockTween& tween, QScrollBar& bar, int to);

}  // namespace tambrel::deck::ui
