#include "deck/ui/deck_grid.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPropertyAnimation>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QFocusEvent>
#include <QtGui/QMoveEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "deck/ui/deck_grid_zones.h"
#include "deck/ui/deck_members_view.h"
#include "deck/ui/member_card.h"
#include "shell/friendly_error.h"
#include "table/clock_tween.h"
#include "widgets/card_drop_target.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

using widgets::CardDragSource;
using widgets::CardDropTarget;
using widgets::CardOrigin;
using widgets::Carried;
using widgets::CarriedCard;
using widgets::DropVerb;
using widgets::VerbShape;

namespace {

// How long one turn spends on the cards of the margin around the screen, and on the faces of
// the screen's cards before they show.
constexpr qint64 kMarginBuildBudgetMs = 6;
constexpr qint64 kScreenBuildBudgetMs = 6;
// As many blank cards as the deck's own page shows while its members are read.
constexpr int kVeilCardCount = 18;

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
    if (m_watchedParent) m_watchedParent->removeEventFilter(this);
    // Bumped so an arrangement still waiting stops at its next check.
    ++m_arrangeGeneration;
    // The grid can hold the last reference to a whole system's members, with an index and an
    // order over each of them: freeing those, as a new workspace replaces the old one, took
    // longer than a frame. None of it is a widget or reads one, so it goes on the pool; the
    // cards themselves die here with their parent.
    struct Lists {
        graph::SharedMembers source;
        std::vector<uint32_t> shown;
        std::unordered_map<std::string_view, uint32_t> sourceIndex;
        std::vector<int32_t> shownAt;
        std::vector<std::string> visible;
        std::set<std::string> fronting;
    };
    auto lists = std::make_shared<Lists>(Lists{std::move(m_source), std::move(m_shown),
                                               std::move(m_sourceIndex), std::move(m_shownAt),
                                               std::move(m_visible), std::move(m_fronting)});
    QThreadPool::globalInstance()->start([lists = std::move(lists)]() mutable { lists.reset(); });
}

void DeckGrid::setCards(std::vector<graph::Member> cards, std::set<std::string> fronting) {
    std::vector<uint32_t> shown(cards.size());
    for (uint32_t i = 0; i < shown.size(); ++i) shown[i] = i;
    setCards(graph::SharedMembers(std::move(cards)), std::move(shown), std::move(fronting));
}

void DeckGrid::setCards(graph::SharedMembers source, std::vector<uint32_t> shown,
                        std::set<std::string> fronting, const std::set<std::string>& remake) {
    // Another cut of the list held (a keystroke in the search): its records are the same, so
    // its index stands and a card only changes with its member's marks.
    const bool sameList = source == m_source;
    std::set<std::string> changed = remake;
    if (sameList) {
        std::set_symmetric_difference(m_fronting.begin(), m_fronting.end(), fronting.begin(),
                                      fronting.end(), std::inserter(changed, changed.end()));
    } else {
        m_sourceIndex.clear();
        m_source = std::move(source);
        indexSource();
    }
    m_shown = std::move(shown);
    m_fronting = std::move(fronting);
    m_visible.clear();
    m_visible.reserve(m_shown.size());
    for (const uint32_t at : m_shown) m_visible.push_back(m_source[at].id);
    rebuild(!sameList, changed);
}

void DeckGrid::indexSource() {
    m_sourceIndex.reserve(m_source.size());
    for (size_t i = 0; i < m_source.size(); ++i) {
        m_sourceIndex.emplace(m_source[i].id, static_cast<uint32_t>(i));
    }
}

void DeckGrid::setFronting(std::set<std::string> fronting, const std::set<std::string>& remake) {
    std::set<std::string> changed = remake;
    std::set_symmetric_difference(m_fronting.begin(), m_fronting.end(), fronting.begin(),
                                  fronting.end(), std::inserter(changed, changed.end()));
    m_fronting = std::move(fronting);
    for (const std::string& id : changed) {
        if (const auto aside = m_aside.find(id); aside != m_aside.end()) {
            aside->second.target->deleteLater();
            m_aside.erase(aside);
            std::erase(m_asideOrder, id);
        }
        const auto it = m_slots.find(id);
        const graph::Member* member = memberOf(id);
        if (it == m_slots.end() || member == nullptr || mustStay(it->second)) continue;
        it->second.source = makeSlot(*member, it->second.target).source;
    }
}

void DeckGrid::setCardSize(CardSize size) {
    if (size == m_size) return;
    m_size = size;
    // Cards are built for their size: every slot is made anew.
    dropAllSlots();
    rebuild();
}

void DeckGrid::setGrabZones(GrabZoneSettings zones) {
    if (zones == m_zones) return;
    m_zones = zones;
    dropAllSlots();
    rebuild();
}

void DeckGrid::setDragSettings(widgets::DragSettings settings) {
    const bool zonesChange = settings.draggingEnabled != m_settings.draggingEnabled;
    m_settings = settings;
    if (zonesChange && (m_zones.handle || m_zones.center)) {
        // The zones are drawn only while dragging is on: their cards are made anew.
        dropAllSlots();
        rebuild();
        return;
    }
    for (auto& [id, slot] : m_slots) slot.source->setSettings(settings);
    for (auto& [id, slot] : m_aside) slot.source->setSettings(settings);
}

void DeckGrid::setFocusedIndex(int index) {
    m_focusedIndex = index;
    updateBuilt();
    showFocusedCard();
    if (index < 0 || static_cast<size_t>(index) >= m_visible.size()) return;
    const std::string& id = m_visible[static_cast<size_t>(index)];
    // A walk onto a card still waiting for its screen shows that screen now: a hidden card
    // cannot take the focus, and the walk must not lose it.
    if (const auto it = m_slots.find(id); it != m_slots.end() && it->second.waiting) {
        showWaitingCardsNow();
        updateBuilt();
    }
    // The keyboard focus goes with the walk when a card holds it, so the ring and Enter agree.
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && isAncestorOf(focus)) {
        if (const auto it = m_slots.find(id); it != m_slots.end()) {
            if (auto* view = it->second.source->findChild<MemberCardView*>();
                view != nullptr && view != focus && view->focusPolicy() != Qt::NoFocus) {
                view->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    const auto slot = slotOf(id);
    if (!slot || !m_scrollsToFocus) return;
    // The nearest scroll area scrolls what holds the grid (the grid itself or a body above it).
    for (QWidget* p = parentWidget(); p != nullptr; p = p->parentWidget()) {
        if (auto* scroller = qobject_cast<QScrollArea*>(p)) {
            QWidget* scrolled = scroller->widget();
            if (scrolled == nullptr || (scrolled != this && !scrolled->isAncestorOf(this))) break;
            const QPoint c = mapTo(scrolled, slot->center().toPoint());
            glideIntoView(scroller, c, static_cast<int>(slot->width() / 2),
                          static_cast<int>(slot->height() / 2));
            break;
        }
    }
}

// The scroll a walked card needs to be in sight with its margins, as the scroll area would make
// it at once; the vertical part glides there over the deck's focus glide (at once with reduced
// motion) so a key walk down a long deck is followed rather than jumped.
void DeckGrid::glideIntoView(QScrollArea* scroller, QPoint centre, int xMargin, int yMargin) {
    QScrollBar* h = scroller->horizontalScrollBar();
    const int viewW = scroller->viewport()->width();
    if (centre.x() - xMargin < h->value()) {
        h->setValue(std::max(0, centre.x() - xMargin));
    } else if (centre.x() > h->value() + viewW - xMargin) {
        h->setValue(std::min(centre.x() - viewW + xMargin, h->maximum()));
    }
    QScrollBar* v = scroller->verticalScrollBar();
    const int viewH = scroller->viewport()->height();
    const int from = v->value();
    int to = from;
    if (centre.y() - yMargin < from) {
        to = std::max(0, centre.y() - yMargin);
    } else if (centre.y() > from + viewH - yMargin) {
        to = std::min(centre.y() - viewH + yMargin, v->maximum());
    }
    if (!m_focusGlide) m_focusGlide = std::make_unique<table::ClockTween>(m_clock);
    if (to == from) return;
    glideScrollBar(*m_focusGlide, *v, to);
}

void glideScrollBar(table::ClockTween& tween, QScrollBar& bar, int to) {
    const int from = bar.value();
    const int duration = widgets::lookNotifier().reducedMotion() ? 0 : kFocusScrollMs;
    // The ease-out cubic (0, 0, 0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    QPointer<QScrollBar> guard(&bar);
    tween.start(duration, [guard, from, to, curve](double progress) {
        if (!guard) return;
        guard->setValue(
            static_cast<int>(std::lround(from + (to - from) * curve.valueForProgress(progress))));
    });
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

std::vector<std::string> DeckGrid::builtIds() const {
    std::vector<std::string> out;
    for (const std::string& id : currentPreview()) {
        if (m_slots.contains(id)) out.push_back(id);
    }
    return out;
}

std::optional<QRectF> DeckGrid::slotOf(const std::string& id) const {
    const std::vector<std::string> preview = currentPreview();
    const auto it = std::find(preview.begin(), preview.end(), id);
    if (it == preview.end()) return std::nullopt;
    const DeckGridLayout layout = deckGridLayout(m_size, width(), preview.size());
    return layout.cells[static_cast<size_t>(it - preview.begin())];
}

QRect DeckGrid::shownArea() const {
    QRect area = rect();
    for (const QWidget* p = parentWidget(); p != nullptr; p = p->parentWidget()) {
        area &= QRect(mapFrom(p, QPoint(0, 0)), p->size());
        if (p->isWindow()) break;
    }
    return area;
}

QSize DeckGrid::sizeHint() const {
    return {width() > 0 ? width() : 640, static_cast<int>(m_height)};
}

void DeckGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width puts the cards in their new places at once; only arrangements slide.
    relayout({}, Motion::Snap);
}

void DeckGrid::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A scroll area scrolls by moving the grid under its viewport.
    updateBuilt();
}

void DeckGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followParent();
    updateBuilt();
}

void DeckGrid::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) followParent();
}

void DeckGrid::showFocusedCard() {
    std::optional<std::string> focused;
    if (m_focusedIndex >= 0 && static_cast<size_t>(m_focusedIndex) < m_visible.size()) {
        focused = m_visible[static_cast<size_t>(m_focusedIndex)];
    }
    for (auto& [id, slot] : m_slots) {
        if (auto* view = slot.source->findChild<MemberCardView*>()) {
            view->setHighlighted(focused == id);
        }
    }
}

bool DeckGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && m_actions.cardFocused) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            const QString name = watched->property("deckCardId").toString();
            const auto it = std::find(m_visible.begin(), m_visible.end(), name.toStdString());
            if (!name.isEmpty() && it != m_visible.end() &&
                it - m_visible.begin() != m_focusedIndex) {
                m_actions.cardFocused(static_cast<int>(it - m_visible.begin()));
            }
        }
    }
    // The viewport may grow or shrink without the grid changing its own size, and a scroll
    // area over a body that holds the grid scrolls by moving that body.
    if (watched == m_watchedParent &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        updateBuilt();
    }
    return QWidget::eventFilter(watched, event);
}

void DeckGrid::followParent() {
    QWidget* parent = parentWidget();
    if (parent == m_watchedParent) return;
    if (m_watchedParent) m_watchedParent->removeEventFilter(this);
    m_watchedParent = parent;
    if (parent != nullptr) parent->installEventFilter(this);
}

std::optional<size_t> DeckGrid::shownIndexOf(std::string_view id) const {
    const auto it = m_sourceIndex.find(id);
    if (it == m_sourceIndex.end() || it->second >= m_shownAt.size()) return std::nullopt;
    const int32_t at = m_shownAt[it->second];
    return at < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(at));
}

const graph::Member* DeckGrid::memberOf(const std::string& id) const {
    const std::optional<size_t> at = shownIndexOf(id);
    return at ? &m_source[m_shown[*at]] : nullptr;
}

bool DeckGrid::mustStay(const Slot& slot) const {
    if (slot.source->isDragging() || slot.source->isPressed()) return true;
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && slot.target->isAncestorOf(focus);
}

void DeckGrid::dropAllSlots() {
    for (auto* held : {&m_slots, &m_aside}) {
        for (auto& [id, slot] : *held) {
            // Later: a card may be the one whose event led here.
            slot.target->hide();
            slot.target->deleteLater();
        }
        held->clear();
    }
    m_asideOrder.clear();
}

void DeckGrid::rebuild(bool remakeAll, const std::set<std::string>& remake) {
    m_shownAt.assign(m_source.size(), -1);
    for (size_t i = 0; i < m_shown.size(); ++i) {
        int32_t& at = m_shownAt[m_shown[i]];
        if (at < 0) at = static_cast<int32_t>(i);
    }
    // Cards set aside were made for the old list (or the old marks): a card coming back is made
    // anew.
    for (auto it = m_aside.begin(); it != m_aside.end();) {
        if (!remakeAll && !remake.contains(it->first)) {
            ++it;
            continue;
        }
        it->second.target->hide();
        it->second.target->deleteLater();
        std::erase(m_asideOrder, it->first);
        it = m_aside.erase(it);
    }
    // Built slots are kept by member id, so a card that stays keeps its place (and a drag
    // running on it) across a new list; an idle one gets a fresh card for the new state.
    for (auto it = m_slots.begin(); it != m_slots.end();) {
        const graph::Member* member = memberOf(it->first);
        if (member == nullptr) {
            it->second.target->hide();
            it->second.target->deleteLater();
            it = m_slots.erase(it);
            continue;
        }
        if ((remakeAll || remake.contains(it->first)) && !mustStay(it->second)) {
            Slot fresh = makeSlot(*member, it->second.target);
            it->second.source = fresh.source;
        }
        ++it;
    }
    showFocusedCard();
    relayout();
}

DeckGrid::Slot DeckGrid::makeSlot(const graph::Member& member, CardDropTarget* reuse) {
    const std::string id = member.id;
    CardDropTarget* target = reuse;
    if (target == nullptr) {
        target = new CardDropTarget(this);
        target->setAccept([this](const Carried& c) { return accepts(c); });
        target->setVerbFor([this, id](const Carried& c, QPointF local, QSizeF size) {
            return verbFor(c, id, local, size);
        });
        target->setOnDrop([this](const Carried& c, const DropVerb& v) { dropped(c, v); });
        target->setOnLeave([this] { startLeaveTimer(); });
    }
    QWidget* card = m_factory ? m_factory(QString::fromStdString(id), m_size) : new QWidget;
    if (auto* view = qobject_cast<MemberCardView*>(card)) {
        view->setProperty("deckCardId", QString::fromStdString(id));
        view->installEventFilter(this);
        if (m_focusedIndex >= 0 && static_cast<size_t>(m_focusedIndex) < m_visible.size() &&
            m_visible[static_cast<size_t>(m_focusedIndex)] == id) {
            view->setHighlighted(true);
        }
    }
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
        if (const graph::Member* m = memberOf(id)) {
            carried.action = widgets::CardAction{
                .kind = widgets::CarryKind::Card,
                .label = QString::fromStdString(m->shownName()),
                .iconName = {},
                .color = widgets::toQColor(m->color),
                .park = m_actions.park ? std::function<void()>([this, id] { m_actions.park(id); })
                                       : std::function<void()>()};
        }
        return carried;
    };
    options.menu = [this, id](QPoint global) { showMenu(id, global); };
    // A card with a long-press menu of its own (the member's actions) keeps the grid's menu to
    // the right click: one press never opens two menus.
    if (auto* view = qobject_cast<MemberCardView*>(card); view && view->offersLongPress()) {
        options.longPressMenu = false;
    }
    auto* source = new CardDragSource(card, std::move(options), m_settings, m_clock);
    target->setContent(source);
    return Slot{.target = target, .source = source, .slide = {}};
}

void DeckGrid::setAside(const std::string& id) {
    auto node = m_slots.extract(id);
    if (node.empty()) return;
    Slot& slot = node.mapped();
    if (slot.slide) slot.slide->stop();
    slot.waiting = false;
    slot.target->hide();
    m_aside.insert(std::move(node));
    m_asideOrder.push_back(id);
    // About a screen's worth is kept for a quick return (more would cost every paint a walk
    // over hidden widgets); the oldest go first.
    const size_t keep = std::max<size_t>(m_slots.size(), 24);
    while (m_aside.size() > keep && !m_asideOrder.empty()) {
        const std::string oldest = m_asideOrder.front();
        m_asideOrder.pop_front();
        const auto it = m_aside.find(oldest);
        if (it == m_aside.end()) continue;
        it->second.target->deleteLater();
        m_aside.erase(it);
    }
}

void DeckGrid::updateBuilt(Fill fill) {
    if (m_updatingBuilt) return;
    m_updatingBuilt = true;
    // Without a card hovering the order is the list's own: no copy of it for every scroll step.
    const bool reordered = m_hoveredId && m_hoverIndex;
    std::vector<std::string> hovered;
    if (reordered) hovered = currentPreview();
    const std::vector<std::string>& preview = reordered ? hovered : m_visible;
    const QRect area = shownArea();
    DeckGridRange shown;
    DeckGridRange nearby;
    if (!area.isEmpty()) {
        shown = deckGridRangeIn(m_size, width(), preview.size(), area.top(), area.bottom() + 1);
        // A margin of half a screen above and below, so a scroll step finds its cards ready.
        const double margin = std::max(area.height() / 2.0, 120.0);
        nearby = deckGridRangeIn(m_size, width(), preview.size(), area.top() - margin,
                                 area.bottom() + 1 + margin);
    }
    std::set<std::string> wanted;
    for (size_t i = nearby.first; i < nearby.last; ++i) wanted.insert(preview[i]);
    std::optional<std::string> focused;
    if (m_focusedIndex >= 0 && static_cast<size_t>(m_focusedIndex) < m_visible.size()) {
        focused = m_visible[static_cast<size_t>(m_focusedIndex)];
        wanted.insert(*focused);
    }
    std::vector<std::string> leaving;
    for (const auto& [id, slot] : m_slots) {
        if (!wanted.contains(id) && !mustStay(slot)) leaving.push_back(id);
    }
    for (const std::string& id : leaving) setAside(id);

    // The cards on screen are built now; those of the margin after the frame, unless asked.
    std::vector<size_t> coming;
    std::vector<size_t> margin;
    for (size_t i = nearby.first; i < nearby.last; ++i) {
        if (m_slots.contains(preview[i])) continue;
        if (shown.contains(i) || preview[i] == focused) {
            coming.push_back(i);
        } else {
            margin.push_back(i);
        }
    }
    if (focused && !m_slots.contains(*focused)) {
        const auto it = std::find(preview.begin(), preview.end(), *focused);
        const auto index = static_cast<size_t>(it - preview.begin());
        if (it != preview.end() && !nearby.contains(index)) coming.push_back(index);
    }
    std::optional<DeckGridLayout> layout;
    const auto build = [&](size_t i, bool waits) {
        const std::string& id = preview[i];
        Slot slot;
        if (auto back = m_aside.extract(id); !back.empty()) {
            slot = std::move(back.mapped());
            std::erase(m_asideOrder, id);
        } else if (const graph::Member* member = memberOf(id)) {
            slot = makeSlot(*member, nullptr);
        } else {
            return;
        }
        if (!layout) layout = deckGridLayout(m_size, width(), preview.size());
        slot.target->setGeometry(cardAreaOf(layout->cells[i], m_size).toRect());
        if (waits) {
            // Hidden by name: a new child of a grid not shown yet would show with it.
            slot.waiting = true;
            slot.target->hide();
        } else {
            slot.target->show();
        }
        m_slots.emplace(id, std::move(slot));
    };
    // Only a new grid's first screen waits: after it, a scroll's few new cards are built at once,
    // never behind the skeleton.
    for (const size_t i : coming) build(i, !m_revealedOnce);
    const bool waiting = std::any_of(m_slots.begin(), m_slots.end(),
                                     [](const auto& entry) { return entry.second.waiting; });
    // The margin is built nearest the screen first, a frame's share of it a turn: a large
    // deck's whole margin in one turn took longer than a frame, and none of it shows yet.
    std::stable_sort(margin.begin(), margin.end(), [&shown](size_t a, size_t b) {
        return deckGridRangeDistance(shown, a) < deckGridRangeDistance(shown, b);
    });
    size_t built = 0;
    // The margin waits for the screen's cards: they come first.
    if (fill == Fill::Margin && !waiting) {
        QElapsedTimer spent;
        spent.start();
        while (built < margin.size() && (built == 0 || spent.elapsed() < kMarginBuildBudgetMs)) {
            build(margin[built++], false);
        }
    }
    m_updatingBuilt = false;
    if (waiting) {
        // Once they show, the next pass puts the margin in hand.
        showWaitingCards();
        return;
    }
    if (built < margin.size() && !m_marginScheduled) {
        m_marginScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_marginScheduled = false;
            updateBuilt(Fill::Margin);
        });
    }
}

void DeckGrid::showWaitingCards(bool ownTurn) {
    // A hidden grid shows its cards with its own show (showEvent comes back here).
    if (!isVisible()) return;
    QElapsedTimer spent;
    spent.start();
    // A grid's first faces wait for the turn after its first show: that turn has built the
    // screen around the grid already.
    const bool mayBuild = m_revealedOnce || ownTurn;
    bool whole = true;
    for (auto& [id, slot] : m_slots) {
        if (!slot.waiting) continue;
        auto* view = slot.source->findChild<MemberCardView*>();
        if (view == nullptr || view->face() != nullptr) continue;
        if (!mayBuild || spent.elapsed() >= kScreenBuildBudgetMs) {
            whole = false;
            break;
        }
        view->prepareFace();
    }
    if (!whole) {
        // The same skeleton as the deck's loading state stands over the part that shows, never a
        // screen with some of its cards.
        if (m_veil == nullptr) {
            m_veil = new widgets::SkeletonCardGrid(kVeilCardCount, this);
            m_veil->setObjectName(QStringLiteral("deckGridLoading"));
        }
        m_veil->setGeometry(shownArea());
        m_veil->raise();
        m_veil->show();
        if (!m_waitingScheduled) {
            m_waitingScheduled = true;
            QTimer::singleShot(0, this, [this] {
                m_waitingScheduled = false;
                showWaitingCards(true);
            });
        }
        return;
    }
    showWaitingCardsNow();  // every face is built: this only shows them
    updateBuilt();
}

void DeckGrid::showWaitingCardsNow() {
    for (auto& [id, slot] : m_slots) {
        if (!slot.waiting) continue;
        if (auto* view = slot.source->findChild<MemberCardView*>();
            view != nullptr && view->face() == nullptr) {
            view->prepareFace();
        }
    }
    m_revealedOnce = true;
    for (auto& [id, slot] : m_slots) {
        if (!slot.waiting) continue;
        slot.waiting = false;
        slot.target->show();
    }
    if (m_veil != nullptr) m_veil->hide();
}

void DeckGrid::placeSlot(Slot& slot, const QRect& area, bool animate) {
    CardDropTarget* target = slot.target;
    if (slot.slide) {
        if (animate && slot.slide->endValue().toPoint() == area.topLeft() &&
            target->size() == area.size()) {
            return;
        }
        slot.slide->stop();
    }
    if (target->geometry() == area) return;
    if (!animate || target->size() != area.size()) {
        target->setGeometry(area);
        return;
    }
    const SlotMove move = slotMoveOf(target->pos(), area.topLeft(), area.size());
    if (move.kind == SlotMove::Kind::Land) {
        target->setGeometry(area);
        return;
    }
    if (move.kind == SlotMove::Kind::Hop) {
        target->move(move.start.toPoint());
        // Fades in as it comes; the effect goes again once it is whole.
        auto* fade = new QGraphicsOpacityEffect(target);
        fade->setOpacity(0);
        target->setGraphicsEffect(fade);
        auto* appear = new QPropertyAnimation(fade, "opacity", fade);
        appear->setDuration(kSlotSlideMs);
        appear->setStartValue(0.0);
        appear->setEndValue(1.0);
        QEasingCurve hopCurve;
        hopCurve.setCustomType(&slotHopOpacity);
        appear->setEasingCurve(hopCurve);
        connect(appear, &QAbstractAnimation::finished, target,
                [target] { target->setGraphicsEffect(nullptr); });
        appear->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Slides from where it starts.
    auto* slide = new QPropertyAnimation(target, "pos", target);
    slide->setDuration(kSlotSlideMs);
    slide->setEndValue(area.topLeft());
    QEasingCurve springCurve;
    springCurve.setCustomType(&slotMoveProgress);
    slide->setEasingCurve(springCurve);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    slot.slide = slide;
}

void DeckGrid::relayout(const std::string& snapId, Motion motion) {
    // Without a card hovering, the order is the list's own, and each built card finds its place
    // through the index rather than a walk over the whole list.
    const bool reordered = m_hoveredId && m_hoverIndex;
    std::vector<std::string> hovered;
    if (reordered) hovered = currentPreview();
    const std::vector<std::string>& preview = reordered ? hovered : m_visible;
    const DeckGridLayout layout = deckGridLayout(m_size, width(), preview.size());
    const bool animate =
        motion == Motion::Slide && isVisible() && !widgets::lookNotifier().reducedMotion();
    if (!m_slots.empty() && !reordered) {
        for (auto& [id, slot] : m_slots) {
            const std::optional<size_t> at = shownIndexOf(id);
            if (!at) continue;
            placeSlot(slot, cardAreaOf(layout.cells[*at], m_size).toRect(),
                      animate && id != snapId);
        }
    } else if (!m_slots.empty()) {
        for (size_t i = 0; i < preview.size(); ++i) {
            const auto it = m_slots.find(preview[i]);
            if (it == m_slots.end()) continue;
            // A card moved by an arrangement shows at its place at once.
            placeSlot(it->second, cardAreaOf(layout.cells[i], m_size).toRect(),
                      animate && preview[i] != snapId);
        }
    }
    if (layout.height != m_height) {
        m_height = layout.height;
        setMinimumHeight(static_cast<int>(m_height));
        updateGeometry();
    }
    updateBuilt();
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
        const bool kept = co_await actions.useCustomOrder();
        if (!current()) co_return;
        // The arrangement goes on in the custom order all the same; it is back to the stored
        // sort after a restart, and the person hears that now.
        if (!kept) widgets::showFailureSnackBar(self, widgets::settingNotSavedSentence());
    }
    std::exception_ptr failure;
    try {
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
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    logError("deck", "Arranging the deck failed: " + describeException(failure));
    if (!self) co_return;
    // The moved card goes back to the place the stored order gives it, unless a later
    // arrangement has moved it on since.
    if (current()) relayout();
    widgets::showFailureSnackBar(
        self, toQString(shell::friendlyErrorSentence(failure, "arrange the cards")));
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
        out.push_back({tr("Arrange earlier"),
                       [self, id] {
                           if (self) startDetached(self->moveCardBy(id, -1), "deck", "arrange");
                       },
                       widgets::IconKind::ExpandLess});
        out.push_back({tr("Arrange later"),
                       [self, id] {
                           if (self) startDetached(self->moveCardBy(id, +1), "deck", "arrange");
                       },
                       widgets::IconKind::ExpandMore});
    }
    out.push_back({tr("Park"),
                   [self, id] {
                       if (self && self->m_actions.park) self->m_actions.park(id);
                   },
                   widgets::IconKind::Layers});
    return out;
}

void DeckGrid::showMenu(const std::string& id, QPoint global) {
    const QColor iconColor = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    std::vector<MenuSlot> entries;
    for (MenuEntry& entry : menuEntries(id)) {
        entries.push_back(MenuAction{widgets::icon(entry.icon, iconColor, 18), entry.label,
                                     std::move(entry.run), std::nullopt});
    }
    if (m_actions.memberMenu) {
        m_actions.memberMenu(id, global, std::move(entries));
        return;
    }
    const graph::Member* member = memberOf(id);
    showCardMenu(this, entries, global,
                 member ? QString::fromStdString(member->shownName()) : QString());
}

}  // namespace tambrel::deck::ui
