/*
 * Shows the fronting cards in order and turns drags over them into reorder, front or fuse
 * requests. rebuild turns the inputs and the pending order into entries and reuses card widgets by
 * id; relayout then places them, with a placeholder for a carried card that has no widget. During
 * a drag verbAt records the carried id, the hover index and the fuse arming, and dropped or leave
 * clears them. A drop goes out through the owner's callbacks as a coroutine that may outlast the
 * strip, so QPointer guards it.
 */
#include "deck/ui/front_cards_strip.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "deck/ui/card_menu.h"
#include "deck/ui/custom_front_card.h"
#include "deck/ui/custom_front_card_sheet.h"
#include "deck/ui/member_card.h"
#include "widgets/card_drop_target.h"

namespace tambrel::deck::ui {

namespace {

constexpr double kInset = 12;
constexpr double kGap = 8;

// The stand-in for a carried card that is not in the strip yet, at the place it would land.
class PlaceholderCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.15);
        p.setBrush(fill);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.2, Qt::DashLine));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
};

// Lives in the same map as the real card ids, so it must never equal one of them.
const std::string kPlaceholderKey = "\x01placeholder";

}  // namespace

// The arming can change with time while the pointer rests, so its callback renews the marks
// through relayout and has the target refresh its verb. The null test covers the times when no
// target exists.
FrontCardsStrip::FrontCardsStrip(Clock& clock, QWidget* parent)
    : QWidget(parent), m_fuseArming(clock, [this] {
          relayout();
          if (m_target != nullptr) m_target->refreshVerb();
      }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_target = new widgets::CardDropTarget(this);
    m_canvas = new QWidget;
    m_target->setContent(m_canvas);
    layout->addWidget(m_target);
    m_target->setAccept([this](const widgets::Carried& c) { return accepts(c); });
    m_target->setVerbFor(
        [this](const widgets::Carried& c, QPointF local, QSizeF) { return verbAt(c, local); });
    m_target->setOnDrop(
        [this](const widgets::Carried& c, const widgets::DropVerb& verb) { dropped(c, verb); });
    m_target->setOnLeave([this] { leave(); });
    setAccessibleName(tr("Front cards"));
    rebuild();
}

FrontCardsStrip::~FrontCardsStrip() {
    // The target's callbacks reach into this strip's members, which go before its children do.
    delete m_target;
    // m_fuseArming is destroyed only after this body, and its callback tests this pointer.
    m_target = nullptr;
}

void FrontCardsStrip::setInputs(FrontStripInputs inputs) {
    m_inputs = std::move(inputs);
    rebuild();
}

void FrontCardsStrip::setCardSize(CardSize size) {
    if (size == m_size) return;
    m_size = size;
    // The size is given to a card when it is made, so rebuild must not find the old widgets and
    // keep them.
    dropCards();
    rebuild();
}

// A card may be the one whose drag is ending right now (a drop can change what the cards
// show), so old cards are hidden at once and deleted once control is back in the event loop.
void FrontCardsStrip::dropCards() {
    for (auto& [id, card] : m_cards) {
        // A card may already have been destroyed elsewhere, which leaves an empty QPointer under
        // its id.
        if (!card) continue;
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();
}

void FrontCardsStrip::refreshCards() {
    dropCards();
    rebuild();
}

void FrontCardsStrip::setMaxCardShare(std::optional<double> share) {
    if (share == m_maxCardShare) return;
    m_maxCardShare = share;
    relayout();
}

void FrontCardsStrip::setHorizontal(bool horizontal) {
    m_horizontal = horizontal;
    if (m_horizontal) setAccessibleName(tr("Front cards, horizontal list"));
    relayout();
}

void FrontCardsStrip::setCardFactory(CardFactory factory) {
    m_factory = std::move(factory);
    dropCards();
    rebuild();
}

// With a and b in the strip and c carried to index 1, the result is a, c, b. Here c has no widget,
// which is how relayout knows to use the placeholder.
std::vector<std::string> FrontCardsStrip::shownIds() const {
    const std::vector<std::string> ids = cardIdsOf(m_entries);
    if (!m_inputs.editable || !m_draggedId || !m_hoverIndex) return ids;
    return orderWhileCarried(ids, *m_draggedId, *m_hoverIndex);
}

QWidget* FrontCardsStrip::cardWidget(const std::string& cardId) const {
    const auto found = m_cards.find(cardId);
    return found == m_cards.end() ? nullptr : found->second.data();
}

QWidget* FrontCardsStrip::makeCard(const FrontCardEntry& entry) {
    // A factory may return null for an entry, which then gets the plain card below.
    if (m_factory) {
        if (QWidget* made = m_factory(entry, m_size)) return made;
    }
    if (const auto* cf = entry.customFront()) return new CustomFrontCard(*cf, m_size);
    // An entry without a custom front must hold a member, as it is dereferenced unchecked.
    const graph::Member& member = *entry.member();
    const std::string id = entry.cardId();
    MemberCardOptions options;
    options.flags.fronting = true;
    options.flags.staged = m_inputs.editable && m_inputs.staged.contains(member.id);
    // The actions capture the id by value because the entry belongs to m_entries, which the next
    // rebuild replaces. Flags and actions are fixed when the card is made; refreshCards makes them
    // again.
    if (m_inputs.editable) {
        options.extraActions = {{tr("Move earlier"), [this, id] { moveStep(id, -1); }},
                                {tr("Move later"), [this, id] { moveStep(id, +1); }}};
    }
    return new MemberCardView(member, m_size, std::move(options));
}

// The pending order goes into a copy, so m_inputs stays what the owner gave and shows again once
// the pending order is finished. Widgets that are still needed move from m_cards to kept, and what
// remains in m_cards is dropped. A card whose id stays keeps its widget even if its data changed.
void FrontCardsStrip::rebuild() {
    FrontStripInputs in = m_inputs;
    in.pendingMemberOrder = m_pending.order();
    m_entries = frontStripEntries(in);
    std::map<std::string, QPointer<QWidget>> kept;
    for (const auto& entry : m_entries) {
        const std::string id = entry.cardId();
        auto found = m_cards.find(id);
        if (found != m_cards.end() && found->second) {
            kept.emplace(id, found->second);
            m_cards.erase(found);
            continue;
        }
        QWidget* card = makeCard(entry);
        card->setParent(m_canvas);
        card->show();
        kept.emplace(id, card);
    }
    // The placeholder has no entry, so it is carried over by hand; otherwise new inputs during a
    // drag would destroy and remake it. relayout removes it when it is no longer used.
    auto placeholder = m_cards.find(kPlaceholderKey);
    if (placeholder != m_cards.end()) {
        kept.emplace(kPlaceholderKey, placeholder->second);
        m_cards.erase(placeholder);
    }
    dropCards();
    m_cards = std::move(kept);
    relayout();
}

std::vector<QRectF> FrontCardsStrip::cardRects(size_t count) const {
    const double available = std::max(0, width());
    // Before the first layout the width is 0, which is passed on as no limit rather than as a
    // limit of nothing.
    double w = frontCardWidth(
        m_size, available > 0 ? std::optional<double>(available) : std::nullopt, m_horizontal);
    const QWidget* win = window();
    const double windowHeight = win != nullptr ? win->height() : 800;
    double h = frontCardHeight(m_size, w, windowHeight);
    // A host short of room lowers the cards, keeping their shape.
    if (m_maxCardShare) {
        constexpr double kLowest = 72;
        // In a window 600 high a share of 0.25 allows 150, so a card of 120 by 200 becomes 90 by
        // 150. A share of 0.1 would give 60 and is raised to 72.
        const double most = std::max(kLowest, std::floor(windowHeight * *m_maxCardShare));
        if (h > most) {
            w *= most / h;
            h = most;
        }
    }
    const double top = m_inputs.editable ? kInset : 0;
    std::vector<QRectF> rects;
    rects.reserve(count);
    const double rowWidth = std::max(0.0, available - 2 * kInset);
    // n cards need n * w + (n - 1) * gap, hence the gap added to the row width. The extra 0.5
    // forgives rounding: with a row of 576 and cards of 186.7, 584.5 / 194.7 still gives 3, where
    // 584 / 194.7 would fall to 2. A horizontal strip puts every card in one row.
    const auto perRow = static_cast<size_t>(
        m_horizontal ? count : std::max(1.0, std::floor((rowWidth + kGap + 0.5) / (w + kGap))));
    for (size_t i = 0; i < count; ++i) {
        // With 3 in a row, index 4 lands in row 1, column 1; for cards 180 wide that is x = 12 +
        // 188 = 200.
        const size_t row = perRow == 0 ? 0 : i / std::max<size_t>(perRow, 1);
        const size_t col = perRow == 0 ? i : i % std::max<size_t>(perRow, 1);
        rects.emplace_back(kInset + static_cast<double>(col) * (w + kGap),
                           top + static_cast<double>(row) * (h + kGap), w, h);
    }
    return rects;
}

// Safe to repeat at any time in terms of state: it reads the entries and the drag state and
// changes neither. It places the widgets, marks them, removes an unused placeholder, and sets the
// strip's height and visibility from the result.
void FrontCardsStrip::relayout() {
    const std::vector<std::string> ids = shownIds();
    const std::vector<QRectF> rects = cardRects(ids.size());
    bool placeholderUsed = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        QWidget* card = cardWidget(ids[i]);
        if (card == nullptr) {
            // The lookup adds an empty slot on first use. Later passes of the same drag find the
            // placeholder there and only move it.
            auto& slot = m_cards[kPlaceholderKey];
            if (!slot) {
                slot = new PlaceholderCard(m_canvas);
                slot->show();
            }
            card = slot.data();
            placeholderUsed = true;
        }
        card->setGeometry(rects[i].toAlignedRect());
    }
    markFuseStates();
    if (!placeholderUsed) {
        auto found = m_cards.find(kPlaceholderKey);
        if (found != m_cards.end()) {
            if (found->second) {
                found->second->hide();
                found->second->deleteLater();
            }
            m_cards.erase(found);
        }
    }
    double bottom = 0;
    for (const auto& r : rects) bottom = std::max(bottom, r.bottom());
    const bool empty = ids.empty();
    // Two rows of cards 100 high in an editable strip end at 12 + 108 + 100 = 220, and the inset
    // below makes 232.
    const int height =
        empty ? 0 : static_cast<int>(std::ceil(bottom + (m_inputs.editable ? kInset : 0)));
    setFixedHeight(height);
    setVisible(!empty || m_draggedId.has_value());
    update();
}

void FrontCardsStrip::markFuseStates() {
    for (auto& [id, card] : m_cards) {
        if (!card) continue;
        // An empty optional equals no id, so without an armed or pending target these lines clear
        // both marks on each card.
        card->setProperty("frontArmed", armedTarget() == id);
        card->setProperty("frontPending", pendingTarget() == id);
    }
}

void FrontCardsStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A change of height alone is skipped: relayout sets the height itself, and the card
    // rectangles depend on the strip's width and not on its height.
    if (event->size().width() == event->oldSize().width()) return;
    // After this resize is through: a height set while the strip's own layout handles the
    // resize would leave the cards' box at the old height, cutting the cards off.
    QPointer<FrontCardsStrip> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->relayout();
        },
        Qt::QueuedConnection);
}

void FrontCardsStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
}

QSize FrontCardsStrip::sizeHint() const { return {width() > 0 ? width() : 400, height()}; }

bool FrontCardsStrip::accepts(const widgets::Carried& carried) const {
    if (!m_inputs.editable || carried.kind != widgets::CarryKind::Card) return false;
    const auto kind = carried.card.ref.kind;
    if (kind != graph::CardKind::Member && kind != graph::CardKind::CustomFront) return false;
    return !carried.card.isForeignParked(m_viewedKey);
}

// More than a query: it records the carried card and its hover place, feeds the fuse arming and
// may lay out the strip again. It first tests the pointer against the cards as they lie now, then
// either offers the fuse or moves the gap and returns the gap's new rectangle.
widgets::DropVerb FrontCardsStrip::verbAt(const widgets::Carried& carried, QPointF local) {
    const auto id = frontCardId(carried.card.ref);
    if (!id) return {.label = tr("Front"), .rect = std::nullopt, .shape = widgets::VerbShape::Gap};
    const std::vector<std::string> ids = cardIdsOf(m_entries);
    std::vector<std::string> others = ids;
    std::erase(others, *id);
    // A newly carried card starts at its present place, so lifting b out of a, b, c begins at
    // index 1 and shifts nothing. A card from outside starts with no index.
    if (m_draggedId != id) {
        m_draggedId = id;
        const auto at = std::find(ids.begin(), ids.end(), *id);
        m_hoverIndex = at == ids.end()
                           ? std::nullopt
                           : std::optional<size_t>(static_cast<size_t>(at - ids.begin()));
    }
    const bool inFront = others.size() != ids.size();
    const QString label = inFront ? tr("Move") : tr("Front");
    // The order on screen before this move takes effect, so that hoverAt judges the pointer
    // against what the user sees.
    const std::vector<std::string> laidOut =
        m_hoverIndex ? orderWhileCarried(others, *id, *m_hoverIndex) : ids;
    const std::vector<QRectF> rects = cardRects(laidOut.size());
    const auto draggedAt = std::find(laidOut.begin(), laidOut.end(), *id);
    const std::optional<size_t> draggedPos =
        draggedAt == laidOut.end()
            ? std::nullopt
            : std::optional<size_t>(static_cast<size_t>(draggedAt - laidOut.begin()));
    const StripHover hover = hoverAt(rects, draggedPos, m_hoverIndex, others.size(), local);
    const std::optional<std::string> candidate =
        hover.fuseCandidate ? std::optional<std::string>(laidOut[*hover.fuseCandidate])
                            : std::nullopt;
    // Told on each move, with none when the pointer is on no fuse candidate, so that the arming
    // follows the pointer away from a card.
    const bool armed = m_fuseArming.hover(candidate);
    markFuseStates();
    // Returning before the hover index changes keeps the target from sliding away under the
    // pointer. The candidate is dereferenced here, so hover must not report armed when it was
    // given none.
    if (armed) {
        return {.label = tr("Fuse"),
                .rect = rects[*hover.fuseCandidate],
                .shape = widgets::VerbShape::Fill};
    }
    if (hover.index != m_hoverIndex) {
        m_hoverIndex = hover.index;
        relayout();
    }
    // Computed afresh, because a new hover index has changed the order since rects was made.
    const std::vector<std::string> nowShown = shownIds();
    const std::vector<QRectF> nowRects = cardRects(nowShown.size());
    const auto slot = std::find(nowShown.begin(), nowShown.end(), *id);
    std::optional<QRectF> rect;
    if (slot != nowShown.end()) rect = nowRects[static_cast<size_t>(slot - nowShown.begin())];
    return {.label = label, .rect = rect, .shape = widgets::VerbShape::Gap};
}

void FrontCardsStrip::dropped(const widgets::Carried& carried, const widgets::DropVerb& verb) {
    const auto id = frontCardId(carried.card.ref);
    // The index and the armed id are copied first, because the drag state is cleared before either
    // is used.
    const std::optional<size_t> index = m_hoverIndex;
    const std::optional<std::string> armed = m_fuseArming.armed();
    m_draggedId.reset();
    m_hoverIndex.reset();
    m_fuseArming.clear();
    if (!id) {
        relayout();
        return;
    }
    // The label is what tells a fuse from a move, so this text and the one in verbAt must stay the
    // same.
    if (verb.label == tr("Fuse")) {
        relayout();
        // The armed card may have left the strip since the verb was offered, and an empty armed id
        // matches no entry; both end without a fuse.
        const auto target =
            std::find_if(m_entries.begin(), m_entries.end(),
                         [&](const FrontCardEntry& e) { return e.cardId() == armed; });
        if (target == m_entries.end() || !m_fuse) return;
        // The guard first: the fuse may take this strip away before it waits.
        QPointer<QWidget> self(this);
        // Fuse takes the entry by value, so a rebuild of m_entries while it runs cannot leave it
        // with a dangling reference.
        auto fusing = m_fuse(carried.card.ref, *target);
        startReported(std::move(self), std::move(fusing), "fuse the cards");
        return;
    }
    const auto order = orderAfterDrop(cardIdsOf(m_entries), *id, index);
    if (!order) {
        relayout();
        return;
    }
    // No relayout is needed on this path, since applyOrder rebuilds at once with the drag state
    // already cleared.
    applyOrder(carried.card.ref, order->ids, order->wasInFront);
}

void FrontCardsStrip::leave() {
    m_fuseArming.clear();
    // Before the early return, so that the marks go even when no carried card is recorded.
    markFuseStates();
    if (!m_draggedId && !m_hoverIndex) return;
    m_draggedId.reset();
    m_hoverIndex.reset();
    relayout();
}

void FrontCardsStrip::moveStep(const std::string& cardId, int delta) {
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const FrontCardEntry& e) { return e.cardId() == cardId; });
    if (entry == m_entries.end()) return;
    const auto ids = orderAfterStep(cardIdsOf(m_entries), cardId, delta);
    if (!ids) return;
    // The card reference is taken into a by-value parameter before applyOrder rebuilds m_entries
    // and invalidates this iterator. The card is already in the strip, hence true.
    applyOrder(entry->cardRef(), *ids, true);
}

// The new order shows at once through m_pending, before the owner has saved anything. The
// generation ties this change to its own finish, so two quick drops each finish with their own
// number.
void FrontCardsStrip::applyOrder(graph::CardRef card, std::vector<std::string> ids,
                                 bool wasInFront) {
    const uint64_t generation = m_pending.begin(memberIdsOfCardOrder(ids));
    rebuild();
    // With no owner to save the order, the pending one is finished and the strip is built again
    // from the inputs.
    if (!m_apply) {
        (void)m_pending.finish(generation);
        rebuild();
        return;
    }
    // Captures nothing on purpose: a coroutine's frame keeps its parameters, while captures would
    // live in this lambda object, which is gone when applyOrder returns.
    auto run = [](QPointer<FrontCardsStrip> self, QCoro::Task<void> apply,
                  uint64_t gen) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await std::move(apply);
        } catch (...) {
            // Held back so that the pending order is finished after a failure too; the exception
            // then goes on to startReported.
            failure = std::current_exception();
        }
        if (self && self->m_pending.finish(gen)) self->rebuild();
        if (failure) std::rethrow_exception(failure);
    };
    // The guards first: the change may take this strip away before it waits.
    QPointer<FrontCardsStrip> self(this);
    QPointer<QWidget> context(this);
    auto applying = m_apply(std::move(card), std::move(ids), wasInFront);
    auto running = run(std::move(self), std::move(applying), generation);
    startReported(std::move(context), std::move(running), "change the front");
}

void connectFrontCardsStrip(FrontCardsStrip& strip, state::Container& container) {
    strip.setApplyOrder(
        [&container](graph::CardRef card, std::vector<std::string> ids, bool wasInFront) {
            return applyFrontCardOrder(container, std::move(card), std::move(ids), wasInFront);
        });
    QPointer<FrontCardsStrip> context(&strip);
    // The strip is held weakly, because the save sheet may be asked for after a wait, when the
    // strip can be gone and data() is null.
    strip.setFuse([&container, context](graph::CardRef carried, FrontCardEntry target) {
        AskCustomFront ask = [context](std::vector<graph::Member> members, std::string primary) {
            return showCustomFrontSaveSheet(context.data(), std::move(members), std::move(primary));
        };
        return fuseFrontCards(container, std::move(carried), std::move(target), std::move(ask));
    });
}

}  // namespace tambrel::deck::ui
