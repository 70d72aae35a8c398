#include "deck/ui/deck_grid.h"

#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <utility>

#include "core/async/task_helpers.h"
#include "deck/ui/deck_grid_zones.h"
#include "widgets/card_drop_target.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

using widgets::CardDragSource;
using widgets::CardDropTarget;
using widgets::CardOrigin;
using widgets::Carried;
using widgets::CarriedCard;
using widgets::DropVerb;
using widgets::VerbShape;

namespace {

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
        out += id;
        out += '\x1f';
    }
    return out;
}

}  // namespace

DeckGrid::DeckGrid(DeckCardFactory factory, DeckGridActions actions, widgets::DragSettings settings,
                   Clock& clock, QWidget* parent)
    : QWidget(parent),
      m_factory(std::move(factory)),
      m_actions(std::move(actions)),
      m_settings(settings),
      m_clock(clock) {}

DeckGrid::~DeckGrid() {
    cancelLeaveTimer();
    // Bumped so an arrangement still waiting stops at its next check.
    ++m_arrangeGeneration;
}

void DeckGrid::setCards(std::vector<graph::Member> cards, std::set<std::string> fronting) {
    m_cards = std::move(cards);
    m_fronting = std::move(fronting);
    m_visible.clear();
    for (const graph::Member& m : m_cards) m_visible.push_back(m.id);
    rebuild();
}

void DeckGrid::setCardSize(CardSize size) {
    if (size == m_size) return;
    m_size = size;
    // Cards are built for their size: every slot is made anew.
    for (auto& [id, slot] : m_slots) delete slot.target;
    m_slots.clear();
    rebuild();
}

void DeckGrid::setGrabZones(GrabZoneSettings zones) {
    if (zones == m_zones) return;
    m_zones = zones;
    for (auto& [id, slot] : m_slots) delete slot.target;
    m_slots.clear();
    rebuild();
}

void DeckGrid::setDragSettings(widgets::DragSettings settings) {
    const bool zonesChange = settings.draggingEnabled != m_settings.draggingEnabled;
    m_settings = settings;
    if (zonesChange && (m_zones.handle || m_zones.center)) {
        // The zones are drawn only while dragging is on: their cards are made anew.
        for (auto& [id, slot] : m_slots) delete slot.target;
        m_slots.clear();
        rebuild();
        return;
    }
    for (auto& [id, slot] : m_slots) slot.source->setSettings(settings);
}

std::vector<std::string> DeckGrid::currentPreview() const {
    return previewOrder(m_visible, m_hoveredId, m_hoverIndex);
}

CardDropTarget* DeckGrid::targetOf(const std::string& id) const {
    const auto it = m_slots.find(id);
    return it == m_slots.end() ? nullptr : it->second.target;
}

CardDragSource* DeckGrid::sourceOf(const std::string& id) const {
    const auto it = m_slots.find(id);
    return it == m_slots.end() ? nullptr : it->second.source;
}

std::optional<QRectF> DeckGrid::slotOf(const std::string& id) const {
    const std::vector<std::string> preview = currentPreview();
    const auto it = std::find(preview.begin(), preview.end(), id);
    if (it == preview.end()) return std::nullopt;
    const DeckGridLayout layout = deckGridLayout(m_size, width(), preview.size());
    return layout.cells[static_cast<size_t>(it - preview.begin())];
}

QSize DeckGrid::sizeHint() const {
    return {width() > 0 ? width() : 640, static_cast<int>(m_height)};
}

void DeckGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void DeckGrid::rebuild() {
    // Slots are kept by member id, so a card that stays keeps its widget (and a drag running on
    // it) across a new list.
    std::set<std::string> keep(m_visible.begin(), m_visible.end());
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        if (keep.contains(it->first)) {
            ++it;
            continue;
        }
        it->second.target->deleteLater();
        it->second.target->hide();
        it = m_slots.erase(it);
    }
    for (const graph::Member& member : m_cards) {
        if (m_slots.contains(member.id)) continue;
        const std::string id = member.id;
        auto* target = new CardDropTarget(this);
        target->setAccept([this](const Carried& c) { return accepts(c); });
        target->setVerbFor([this, id](const Carried& c, QPointF local, QSizeF size) {
            return verbFor(c, id, local, size);
        });
        target->setOnDrop([this](const Carried& c, const DropVerb& v) { dropped(c, v); });
        target->setOnLeave([this] { startLeaveTimer(); });
        QWidget* card = m_factory ? m_factory(QString::fromStdString(id), m_size) : new QWidget;
        CardDragSource::Options options;
        const widgets::GrabZones zones =
            widgets::grabZonesFor(m_zones.handle, m_zones.center, m_size == CardSize::Chibi);
        if (zones.any()) {
            QPointer<DeckCardGrabZones> overlay =
                new DeckCardGrabZones(card, zones, widgets::toQColor(member.color),
                                      m_settings.draggingEnabled, m_zones.alwaysShown);
            options.instantTest = [overlay](QPointF global) {
                return overlay && overlay->hits(global);
            };
        }
        options.payload = [this, id] {
            Carried carried{.kind = widgets::CarryKind::Card,
                            .card = CarriedCard::deckMember(id),
                            .containerId = {},
                            .action = std::nullopt};
            for (const graph::Member& m : m_cards) {
                if (m.id != id) continue;
                carried.action = widgets::CardAction{
                    .kind = widgets::CarryKind::Card,
                    .label = QString::fromStdString(m.shownName()),
                    .iconName = {},
                    .color = widgets::toQColor(m.color),
                    .park = m_actions.park
                                ? std::function<void()>([this, id] { m_actions.park(id); })
                                : std::function<void()>()};
            }
            return carried;
        };
        options.menu = [this, id](QPoint global) { showMenu(id, global); };
        auto* source = new CardDragSource(card, std::move(options), m_settings, m_clock);
        target->setContent(source);
        target->show();
        m_slots.emplace(id, Slot{.target = target, .source = source});
    }
    relayout();
}

void DeckGrid::relayout(const std::string& snapId) {
    const std::vector<std::string> preview = currentPreview();
    const DeckGridLayout layout = deckGridLayout(m_size, width(), preview.size());
    const bool animate = isVisible() && !widgets::lookNotifier().reducedMotion();
    for (size_t i = 0; i < preview.size(); ++i) {
        const auto it = m_slots.find(preview[i]);
        if (it == m_slots.end()) continue;
        CardDropTarget* target = it->second.target;
        const QRect area = cardAreaOf(layout.cells[i], m_size).toRect();
        if (target->geometry() == area) continue;
        if (!animate || preview[i] == snapId || target->size() != area.size()) {
            target->setGeometry(area);
            continue;
        }
        // Slides from where it was; a card moved by an arrangement shows at its place at once.
        auto* slide = new QPropertyAnimation(target, "pos", target);
        slide->setDuration(kSlotSlideMs);
        slide->setEndValue(area.topLeft());
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (layout.height != m_height) {
        m_height = layout.height;
        setMinimumHeight(static_cast<int>(m_height));
        updateGeometry();
    }
}

bool DeckGrid::accepts(const Carried& carried) const {
    if (carried.kind != widgets::CarryKind::Card) return false;
    const bool locked = m_actions.orderLocked && m_actions.orderLocked();
    const auto viewed = m_actions.viewedSystemKey ? m_actions.viewedSystemKey() : std::nullopt;
    return canDropOnDeckCard(carried.card, viewed, m_visible, locked);
}

DropVerb DeckGrid::verbFor(const Carried& carried, const std::string& targetId, QPointF local,
                           QSizeF size) {
    cancelLeaveTimer();
    const CarriedCard& card = carried.card;
    const auto viewed = m_actions.viewedSystemKey ? m_actions.viewedSystemKey() : std::nullopt;
    if (card.isForeignParked(viewed)) {
        return foreignVerb(m_actions.sideDeckItem ? m_actions.sideDeckItem(card.sideDeckItemId)
                                                  : std::nullopt);
    }
    if (card.origin == CardOrigin::Front) {
        return DropVerb{.label = tr(kUnfrontVerb), .rect = std::nullopt, .shape = VerbShape::Fill};
    }
    const std::string& carriedId = card.ref.id;
    if (m_hoveredId != carriedId) {
        m_hoveredId = carriedId;
        const auto it = std::find(m_visible.begin(), m_visible.end(), carriedId);
        m_hoverIndex =
            it == m_visible.end() ? std::nullopt : std::optional<int>(it - m_visible.begin());
    }
    const bool after = pointerIsAfter(m_size, local, size);
    if (auto index = arrangeHoverIndex(currentPreview(), carriedId, targetId, m_hoverIndex, after);
        index && index != m_hoverIndex) {
        m_hoverIndex = index;
        relayout();
    }
    DropVerb verb{.label = tr(kArrangeVerb), .rect = std::nullopt, .shape = VerbShape::Gap};
    const auto carriedSlot = slotOf(carriedId);
    const auto targetSlot = slotOf(targetId);
    if (carriedSlot && targetSlot) {
        verb.rect = arrangeGapRect(*carriedSlot, *targetSlot, deckGridSpacing(m_size));
    }
    return verb;
}

void DeckGrid::dropped(const Carried& carried, const DropVerb& verb) {
    startDetached(runDrop(carried, verb), "deck", "drop on a deck card");
}

QCoro::Task<void> DeckGrid::runDrop(Carried carried, DropVerb verb) {
    QPointer<DeckGrid> self(this);
    if (verb.label == tr(kUnfrontVerb)) {
        if (m_actions.unfront) co_await m_actions.unfront(carried.card);
        co_return;
    }
    if (verb.label == tr(kCopyHereVerb) || verb.label == tr(kMoveHereVerb)) {
        const std::string itemId = carried.card.sideDeckItemId;
        const auto item = m_actions.sideDeckItem ? m_actions.sideDeckItem(itemId) : std::nullopt;
        const auto viewed = m_actions.viewedSystemKey ? m_actions.viewedSystemKey() : std::nullopt;
        if (!item || !viewed || !m_actions.paste) co_return;
        const QString title = item->title;
        auto snack = m_actions.snack;
        const uint64_t generation = ++m_arrangeGeneration;
        const PasteResult result = co_await m_actions.paste(itemId);
        // Only a grid still on screen, and not carried on to another drop, reports the failure.
        if (!self || m_arrangeGeneration != generation || result == PasteResult::Ok) co_return;
        if (snack) snack(pasteFailureText(result, title));
        co_return;
    }
    const std::vector<std::string> preview = currentPreview();
    const std::optional<std::string> hovered = m_hoveredId;
    clearHover();
    if (hovered && joined(preview) != joined(m_visible)) {
        co_await applyDeckOrder(*hovered, preview);
    }
}

QCoro::Task<void> DeckGrid::moveCardBy(std::string id, int delta) {
    if (auto order = movedBy(m_visible, id, delta)) co_await applyDeckOrder(id, std::move(*order));
}

QCoro::Task<void> DeckGrid::applyDeckOrder(std::string movedId,
                                           std::vector<std::string> newVisible) {
    if (m_actions.orderLocked && m_actions.orderLocked()) co_return;
    QPointer<DeckGrid> self(this);
    const uint64_t generation = ++m_arrangeGeneration;
    // Copies: the actions and the visible ids must outlive the grid across the waits.
    const DeckGridActions actions = m_actions;
    const std::vector<std::string> visible = m_visible;
    const std::set<std::string> fronting = m_fronting;
    relayout(movedId);
    const auto current = [&] { return self && m_arrangeGeneration == generation; };

    if (!actions.fullOrder || !actions.writeRanks) co_return;
    const std::vector<std::string> all = co_await actions.fullOrder();
    if (!current()) co_return;
    const std::vector<std::string> full = mergeVisibleOrder(all, visible, newVisible);
    if (actions.isCustomOrder && !actions.isCustomOrder() && actions.useCustomOrder) {
        co_await actions.useCustomOrder();
        if (!current()) co_return;
    }
    const bool rebalanced = co_await actions.writeRanks(movedId, full);
    if (!current()) co_return;
    if (rebalanced && actions.clearLegacyOrder) {
        co_await actions.clearLegacyOrder();
        if (!current()) co_return;
    }
    std::vector<std::string> fronters;
    for (const std::string& id : newVisible) {
        if (fronting.contains(id)) fronters.push_back(id);
    }
    if (fronters.size() > 1 && actions.reorderCoFronters) {
        co_await actions.reorderCoFronters(std::move(fronters));
    }
}

void DeckGrid::startLeaveTimer() {
    cancelLeaveTimer();
    QPointer<DeckGrid> self(this);
    m_leaveTimer = m_clock.startTimer(kDeckLeaveMs, [self] {
        if (!self) return;
        self->m_leaveTimer.reset();
        if (self->m_hoveredId || self->m_hoverIndex) self->clearHover();
    });
}

void DeckGrid::cancelLeaveTimer() {
    if (m_leaveTimer) m_clock.cancelTimer(*m_leaveTimer);
    m_leaveTimer.reset();
}

void DeckGrid::clearHover() {
    m_hoveredId.reset();
    m_hoverIndex.reset();
    relayout();
}

std::vector<DeckGrid::MenuEntry> DeckGrid::menuEntries(const std::string& id) {
    std::vector<MenuEntry> out;
    QPointer<DeckGrid> self(this);
    const bool locked = m_actions.orderLocked && m_actions.orderLocked();
    if (!locked) {
        out.push_back({tr("Arrange earlier"), [self, id] {
                           if (self) startDetached(self->moveCardBy(id, -1), "deck", "arrange");
                       }});
        out.push_back({tr("Arrange later"), [self, id] {
                           if (self) startDetached(self->moveCardBy(id, +1), "deck", "arrange");
                       }});
    }
    out.push_back({tr("Park"), [self, id] {
                       if (self && self->m_actions.park) self->m_actions.park(id);
                   }});
    return out;
}

void DeckGrid::showMenu(const std::string& id, QPoint global) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (MenuEntry& entry : menuEntries(id)) {
        menu->addAction(entry.label, menu, std::move(entry.run));
    }
    menu->popup(global);
}

}  // namespace tambrel::deck::ui
