/*
 * Builds one front card in layers: the content card and, when interactive, a drag source around it
 * with a border, an optional staged badge and a more button above. The constructor picks the
 * content from the entry and wires the callbacks; resizeEvent places the layers by hand, as there
 * is no layout. Fuse states arrive as property changes and pass through event into
 * followFuseState, which fades the border towards highlight. Menus, moves and unfronting are
 * handed on to other functions or the owner's callback; m_entry itself is not edited.
 */
#include "deck/ui/front_zone_card.h"

#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <algorithm>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "deck/custom_front_card.h"
#include "deck/ui/card_controls.h"
#include "deck/ui/card_menu.h"
#include "deck/ui/custom_front_card.h"
#include "deck/ui/member_actions_menu.h"
#include "deck/ui/member_card.h"
#include "fronts/staged_front_changes.h"
#include "tags/tag_tree.h"
#include "widgets/look.h"
#include "widgets/staged_front_badge.h"

namespace tambrel::deck::ui {

namespace {

constexpr int kBorderMs = 160;
constexpr double kBorderRadius = 10;
constexpr int kMoreInset = 2;
constexpr int kBadgeInset = 6;
constexpr int kBadgeGap = 4;

// The fuse highlight over the card; it takes no pointer input.
class FuseBorder : public QWidget {
public:
    explicit FuseBorder(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setShown(FuseHighlight h) {
        if (h == m_shown) return;
        m_shown = h;
        update();
    }
    [[nodiscard]] const FuseHighlight& shown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_shown.width <= 0 || m_shown.alpha <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
        accent.setAlphaF(static_cast<float>(m_shown.alpha));
        p.setPen(QPen(accent, m_shown.width));
        p.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so half of it would fall outside the widget and be
        // clipped. Pulling the rectangle in by half the width keeps the whole stroke visible: 1 at
        // width 2, 0.7 at width 1.4.
        const double half = m_shown.width / 2;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kBorderRadius,
                          kBorderRadius);
    }

private:
    FuseHighlight m_shown;
};

}  // namespace

// Armed wins when both flags are set. With neither, the default alpha and width of 0 make
// FuseBorder draw nothing.
FuseHighlight fuseHighlight(bool armed, bool pending) {
    if (armed) return {1.0, 2.0};
    if (pending) return {0.4, 1.4};
    return {};
}

FrontZoneCard::FrontZoneCard(state::Container& container, Clock& clock, FrontCardEntry entry,
                             FrontZoneCardOptions options, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_entry(std::move(entry)),
      m_options(std::move(options)) {
    setObjectName(QStringLiteral("frontCard:") + QString::fromStdString(m_entry.cardId()));
    const bool interactive = m_options.interactive;
    // The callbacks below may run after this card is deleted; the guarded pointer then reads null
    // and they do nothing.
    QPointer<FrontZoneCard> self(this);
    if (const graph::Member* member = m_entry.member()) {
        MemberCardOptions card;
        card.tags = container.read(tags::memberTagsProvider(member->id)).tags;
        card.flags.fronting = true;
        card.flags.staged = interactive && m_options.staged.has_value();
        const std::string id = member->id;
        card.onOpen = [self, id] {
            if (self) openMemberRoute(self, self->m_container, id);
        };
        if (interactive) {
            card.onToggleFront = [self, id] {
                if (!self) return;
                // Read at the time of the tap, so a changed preference applies without rebuilding
                // the card.
                const FrontActionMode mode = self->m_container.read(frontActionModeProvider);
                startReported(self, fronts::toggleFrontStaged(self->m_container, id, true, mode),
                              "change the front");
            };
            for (const auto& action : actions())
                card.extraActions.emplace_back(action.label, action.run);
        }
        // Made from the id, an interactive card follows the member's own changes (name, colour,
        // picture) in the viewed system; a plain row may show members of other systems, so it
        // shows them as given.
        m_content = interactive ? new MemberCardView(member->id, m_options.size, std::move(card))
                                : new MemberCardView(*member, m_options.size, std::move(card));
    } else {
        // Without a member the entry must hold a custom front: this line, carried, unfront and
        // openMenu all rely on it.
        auto* cf = new CustomFrontCard(*m_entry.customFront(), m_options.size);
        if (interactive) {
            CustomFrontCard::Actions list;
            for (const auto& action : actions()) list.emplace_back(action.label, action.run);
            cf->setAccessibilityActions(std::move(list));
            // Pointer menus come from the drag source; the card's own long press (assistive
            // tools) opens the same menu.
            cf->setOnMoreActions([self](std::optional<QPoint> global) {
                if (self && !global) self->openMenu(std::nullopt);
            });
        }
        m_content = cf;
    }

    // A plain card stops here, so m_source and m_border stay null; resizeEvent and followFuseState
    // test for that.
    if (!interactive) {
        m_content->setParent(this);
        return;
    }
    widgets::CardDragSource::Options drag;
    drag.payload = [self] { return self ? self->carried() : widgets::Carried{}; };
    drag.menu = [self](QPoint global) {
        if (self) self->openMenu(global);
    };
    m_source = new widgets::CardDragSource(m_content, std::move(drag), m_options.drag, clock, this);
    m_border = new FuseBorder(this);
    if (m_options.staged) {
        m_badge = new widgets::StagedFrontBadge(*m_options.staged, this);
        m_badge->setAccessibleName(QString());
        m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_more = new CardMoreButton(
        [self](QPoint global) {
            if (self) self->openMenu(global);
        },
        this);
    m_borderAnimation = new QVariantAnimation(this);
    m_borderAnimation->setDuration(kBorderMs);
    // One animation moves both values: the point's x is the alpha and its y the width.
    // followFuseState must pack them in the same order.
    connect(m_borderAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const QPointF at = v.toPointF();
        static_cast<FuseBorder*>(m_border)->setShown({at.x(), at.y()});
    });
}

widgets::Carried FrontZoneCard::carried() const {
    widgets::Carried out;
    out.kind = widgets::CarryKind::Card;
    const graph::CardRef ref = m_entry.cardRef();
    out.card = widgets::CarriedCard::front(ref.kind, ref.id);
    widgets::CardAction offer;
    offer.kind = widgets::CarryKind::Card;
    if (const graph::Member* member = m_entry.member()) {
        offer.label = QString::fromStdString(member->shownName());
        offer.color = widgets::toQColor(member->color);
        // Parking puts a copy of the member on the side deck; the member stays in front.
        state::Container* container = &m_container;
        // carried is const, hence the guard on a const widget. The container is held by plain
        // pointer and must still exist when the park action runs.
        QPointer<const QWidget> self(this);
        offer.park = [container, self, id = member->id] {
            parkMemberOrExplain(self, *container, id);
        };
    } else {
        offer.label = QString::fromStdString(m_entry.customFront()->name);
    }
    out.action = std::move(offer);
    return out;
}

// The one list of assistive actions: the constructor hands it to the content card, and the two
// accessibility methods list and run it in this order. The const_cast serves the guard, through
// which a closure calls the non-const unfront.
std::vector<FrontZoneCard::Action> FrontZoneCard::actions() const {
    QPointer<FrontZoneCard> self(const_cast<FrontZoneCard*>(this));
    auto move = [self](int delta) {
        if (self && self->m_options.move) self->m_options.move(delta);
    };
    return {{tr("Move earlier"), [move] { move(-1); }},
            {tr("Move later"), [move] { move(+1); }},
            {tr("Unfront"), [self] {
                 if (self) self->unfront();
             }}};
}

QStringList FrontZoneCard::accessibilityActionLabels() const {
    QStringList labels;
    if (!m_options.interactive) return labels;
    for (const auto& action : actions()) labels << action.label;
    return labels;
}

// Finds the action by its translated label, so pass a string from accessibilityActionLabels
// unchanged. True means that the action was run, not that the front change succeeded.
bool FrontZoneCard::triggerAccessibilityAction(const QString& label) {
    if (!m_options.interactive) return false;
    for (const auto& action : actions()) {
        if (action.label == label) {
            action.run();
            return true;
        }
    }
    return false;
}

void FrontZoneCard::unfront() {
    // The guard first: leaving the front may take this card away before the change waits.
    QPointer<QWidget> self(this);
    if (const graph::Member* member = m_entry.member()) {
        auto staging = fronts::setFrontStaged(m_container, member->id, false);
        // Only locals are touched from here on, as the card may already be gone.
        startReported(std::move(self), std::move(staging), "change the front");
        return;
    }
    // A custom front leaves the front at once: it is one id of the live front, never staged.
    auto unfronting = unfrontCustomFront(m_container, m_entry.customFront()->id);
    startReported(std::move(self), std::move(unfronting), "change the front");
}

void FrontZoneCard::openMenu(std::optional<QPoint> global) {
    if (const graph::Member* member = m_entry.member()) {
        MemberMenuOptions options;
        options.globalPosition = global;
        showMemberActionsMenu(this, m_container, *member, true, options);
        return;
    }
    showCustomFrontActions(this, m_container, *m_entry.customFront(), global);
}

bool FrontZoneCard::event(QEvent* event) {
    // This event comes for any dynamic property, not just the two fuse ones; followFuseState reads
    // both and returns early if neither changed.
    if (event->type() == QEvent::DynamicPropertyChange) followFuseState();
    return QWidget::event(event);
}

void FrontZoneCard::followFuseState() {
    const bool armed = property("frontArmed").toBool();
    const bool pending = property("frontPending").toBool();
    if (armed == m_armed && pending == m_pending) return;
    // Stored before the null check, so highlight also follows the properties on a plain card, and
    // before highlight is read below for the new target.
    m_armed = armed;
    m_pending = pending;
    if (m_border == nullptr) return;
    auto* border = static_cast<FuseBorder*>(m_border);
    const FuseHighlight to = highlight();
    // A fade still running would overwrite a value set directly, as is done for reduced motion or
    // a hidden card.
    m_borderAnimation->stop();
    if (widgets::lookNotifier().reducedMotion() || !isVisible()) {
        border->setShown(to);
        return;
    }
    // Starts from what is on screen, so a change in mid-fade does not jump. Halfway from none to
    // armed the border has alpha 0.5 and width 1.0; turning to pending then fades from (0.5, 1.0)
    // to (0.4, 1.4).
    const FuseHighlight from = border->shown();
    m_borderAnimation->setStartValue(QPointF(from.alpha, from.width));
    m_borderAnimation->setEndValue(QPointF(to.alpha, to.width));
    m_borderAnimation->start();
}

void FrontZoneCard::resizeEvent(QResizeEvent*) {
    const QRect all = rect();
    if (m_source == nullptr) {
        m_content->setGeometry(all);
        return;
    }
    m_source->setGeometry(all);
    m_border->setGeometry(all);
    // Each raise puts its widget on top, so the order from bottom to top is card, border, more
    // button, badge.
    m_border->raise();
    m_more->resize(m_more->sizeHint());
    m_more->move(width() - kMoreInset - m_more->width(), kMoreInset);
    m_more->raise();
    if (m_badge) {
        // The badge keeps its distance from the top and right edges unless the more button sits
        // there: then it stands just left of the button, or below it on a card too narrow for
        // both side by side; never under it.
        m_badge->adjustSize();
        // On a card 160 wide with a button 24 wide, the button's x is 134 and the badge may end at
        // 130, so a badge 50 wide goes to x 80. On a card 60 wide the limit is 30, too little for
        // 50, and the badge goes below.
        const int besideRight = m_more->x() - kBadgeGap;
        if (besideRight - m_badge->width() >= 0) {
            m_badge->move(std::min(width() - kBadgeInset, besideRight) - m_badge->width(),
                          kBadgeInset);
        } else {
            // QRect::bottom is the last row inside the rectangle, so + 1 gives the first free one:
            // 26 for a button 24 high at y 2, and half the gap makes it 28. The max keeps a wide
            // badge's left edge inside the card.
            m_badge->move(std::max(0, width() - kBadgeInset - m_badge->width()),
                          m_more->geometry().bottom() + 1 + kBadgeGap / 2);
        }
        m_badge->raise();
    }
}

}  // namespace tambrel::deck::ui
