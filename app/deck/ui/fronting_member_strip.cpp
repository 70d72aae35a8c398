/*
 * Shows members as a scrolling row of cards that can be dragged. setMembers stores the list and
 * the staged changes, and rebuild then deletes the old cards and makes new ones, each a member
 * card inside a drag source. Taps and menu requests go to the owner's callbacks with the member's
 * id; the strip itself changes no front.
 */
#include "deck/ui/fronting_member_strip.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "deck/ui/member_card.h"
#include "widgets/drag_auto_scroll_region.h"

namespace tambrel::deck::ui {

namespace {

constexpr int kStripHeight = 240;
constexpr int kCardWidth = 130;
constexpr int kSpacing = 10;
constexpr int kEndInset = 16;
constexpr int64_t kPickupDelayMs = 260;

}  // namespace

FrontingMemberStrip::FrontingMemberStrip(Clock& clock, Actions actions,
                                         widgets::DragSettings settings, QWidget* parent)
    : QWidget(parent), m_clock(&clock), m_actions(std::move(actions)), m_settings(settings) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_row = new QWidget;
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(kEndInset, 0, kEndInset, 0);
    m_layout->setSpacing(kSpacing);
    // This stretch stays the last item of the row. It keeps a few cards at the leading end, and
    // rebuild counts on it when it clears and inserts.
    m_layout->addStretch(1);
    m_scroll->setWidget(m_row);
    // A card carried to either end of the strip scrolls it, as the deck's grid does.
    m_autoScroll = new widgets::DragAutoScrollRegion(m_scroll, Qt::Horizontal, clock, this);
    outer->addWidget(m_autoScroll);
    setFixedHeight(kStripHeight);
    setAccessibleName(tr("Fronting members"));
}

void FrontingMemberStrip::setMembers(std::vector<graph::Member> members,
                                     fronts::StagedFrontChanges staged) {
    m_members = std::move(members);
    m_staged = std::move(staged);
    rebuild();
}

std::vector<MemberCardView*> FrontingMemberStrip::cards() const {
    std::vector<MemberCardView*> out;
    for (int i = 0; i < m_layout->count(); ++i) {
        // The stretch has no widget, so the cast below gives null and it is skipped.
        QWidget* item = m_layout->itemAt(i)->widget();
        if (auto* source = qobject_cast<widgets::CardDragSource*>(item)) {
            if (auto* card = qobject_cast<MemberCardView*>(source->child())) out.push_back(card);
        }
    }
    return out;
}

void FrontingMemberStrip::rebuild() {
    while (m_layout->count() > 1) {
        QLayoutItem* item = m_layout->takeAt(0);
        // takeAt hands over the item but does not delete its widget. The widget goes first, since
        // it is reached through the item; pointers from an earlier cards call are invalid
        // afterwards.
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const graph::Member& member : m_members) {
        const std::string id = member.id;
        MemberCardOptions options;
        options.flags.fronting = true;
        options.flags.staged = m_staged.contains(id);
        options.followTags = true;
        // Set only if the owner gave a callback, so an empty function is not called on a tap.
        if (m_actions.open) options.onOpen = [this, id] { m_actions.open(id); };
        if (m_actions.toggleFront)
            options.onToggleFront = [this, id] { m_actions.toggleFront(id); };
        auto* card = new MemberCardView(member, CardSize::Square, std::move(options));
        card->setFixedSize(kCardWidth, kCardWidth);
        widgets::CardDragSource::Options drag;
        drag.payload = [id] {
            widgets::Carried carried;
            carried.card = widgets::CarriedCard::deckMember(id);
            return carried;
        };
        drag.delayMs = kPickupDelayMs;
        if (m_actions.moreActions) {
            drag.menu = [this, id](QPoint global) { m_actions.moreActions(id, global); };
        }
        auto* source = new widgets::CardDragSource(card, std::move(drag), m_settings, *m_clock);
        source->setFixedSize(kCardWidth, kCardWidth);
        // The growing index keeps the order of m_members and leaves the stretch at the end: three
        // members take 0, 1 and 2, the stretch 3.
        m_layout->insertWidget(at++, source, 0, Qt::AlignVCenter);
    }
}

}  // namespace tambrel::deck::ui
