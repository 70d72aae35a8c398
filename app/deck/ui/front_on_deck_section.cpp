/*
 * Builds a header with a size control over an embedded front view, and keeps both in step with the
 * preferences in the container. The header's hold action and the size control write preferences
 * and do not touch the widgets themselves; the provider binding answers the change by calling
 * refresh(). The title, the size shown, the section's visibility and the body's visibility are set
 * in refresh() alone. A change of the zone's level also starts a height animation there when the
 * section is on screen.
 */
#include "deck/ui/front_on_deck_section.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/deck_state.h"
#include "deck/deck_zones.h"
#include "deck/ui/deck_front_view.h"
#include "deck/ui/deck_section_title_row.h"
#include "deck/ui/front_cards_strip.h"
#include "deck/ui/zone_header_row.h"
#include "widgets/card_size_stepper.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"

namespace tambrel::deck::ui {

FrontOnDeckSection::FrontOnDeckSection(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("frontOnDeck"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    auto* row = new ZoneHeaderRow(QString(), std::nullopt, true, this);
    m_header = row->titleRow();
    m_header->setObjectName(QStringLiteral("frontOnDeckHeader"));
    m_header->setHint(
        tr("Double tap to switch between the horizontal and expanded front layouts. Double tap "
           "and hold to hide this front view."));
    m_header->setTapAction([this] {
        auto& horizontal = m_container.notifier(deckFrontHorizontalProvider);
        horizontal.set(!horizontal.state());
    });
    m_header->setLongPressAction([this] { hold(); });
    const auto step = [this](bool larger) {
        // Read at the moment of the press, so that repeated presses each step from the size then
        // in force.
        const CardSize now = m_container.read(frontCardSizeProvider);
        widgets::startPreferenceWrite(this,
                                      m_container.notifier(frontCardSizeProvider)
                                          .set(larger ? nextCardSize(now) : previousCardSize(now)),
                                      "deck", "storing the front card size");
    };
    m_size = new widgets::CardSizeStepper(
        CardSize::Square, tr("Smaller front cards"), tr("Larger front cards"),
        [step] { step(false); }, [step] { step(true); }, this);
    row->addTrailing(m_size);
    column->addWidget(row);
    m_body = newEmbeddedDeckFrontView(container, this);
    column->addWidget(m_body);
    // The zone grows and shrinks to its new level on the zones' curve, clipped to its box.
    m_sizeMove = new QPropertyAnimation(this, "maximumHeight", this);
    // Animating the maximum height squeezes the whole section without resizing its children one by
    // one.
    m_sizeMove->setDuration(kSizeMoveMs);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
    m_sizeMove->setEasingCurve(curve);
    // The animation leaves its last value behind as a cap. Lifting it lets the section grow again
    // when its content gets taller, for example after a step to larger cards.
    connect(m_sizeMove, &QPropertyAnimation::finished, this,
            [this] { setMaximumHeight(QWIDGETSIZE_MAX); });
    // Each front row above the deck takes at most this share of the window's height, so that a
    // short window still shows the deck's first cards under the front.
    constexpr double kFrontRowShare = 0.15;
    // The search reaches nested children but finds only strips that exist now, so it has to come
    // after the front view is built. With a share of 0.15, a window 800 px high allows a row 120
    // px.
    for (FrontCardsStrip* strip : findChildren<FrontCardsStrip*>()) {
        strip->setMaxCardShare(kFrontRowShare);
    }

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // These are the providers refresh() depends on. One newly read there must be added here too,
    // or its changes would not reach the section.
    binding->rebuildOn([this] { refresh(); }, deckFrontViewEnabledProvider, frontCardSizeProvider,
                       terminologyProvider, zoneCollapseProvider(kFrontOnDeckZone));
}

void FrontOnDeckSection::hold() {
    // Only the preference changes here; the section disappears when the binding runs refresh().
    widgets::startPreferenceWrite(this,
                                  m_container.notifier(deckFrontViewEnabledProvider).set(false),
                                  "deck", "hiding the front on the deck");
}

void FrontOnDeckSection::setFrontShownElsewhere(bool shown) {
    m_shownElsewhere = shown;
    // The flag is a plain member that no provider reports, so the refresh has to be asked for.
    refresh();
}

void FrontOnDeckSection::refresh() {
    const Terminology words = m_container.read(terminologyProvider);
    m_header->setTitle(toQString(words.frontWordUpper()));
    m_size->setSize(m_container.read(frontCardSizeProvider));
    setVisible(m_container.read(deckFrontViewEnabledProvider) && !m_shownElsewhere);
    const ZoneLayout zone =
        zoneLayout(false, true, zoneLevel(m_container, std::string(kFrontOnDeckZone)));
    // isVisibleTo() ignores whether the section itself is hidden, so it tells which level was
    // applied last. A change of title or card size ends here and starts no animation.
    if (zone.content == m_body->isVisibleTo(this)) return;
    // Taken before the body changes, as the height the move starts from.
    const int from = height();
    m_body->setVisible(zone.content);
    // Off screen or with reduced motion the new level is simply in place, with nothing to animate.
    if (!isVisible() || widgets::lookNotifier().reducedMotion()) return;
    // Stopping a move midway does not emit finished(), so the cap stays on until the new move
    // ends.
    m_sizeMove->stop();
    m_sizeMove->setStartValue(from);
    // A layout leaves hidden widgets out of its size hint. When collapsing, this is the header row
    // plus the bottom margin of 8; when expanding, it includes the body.
    m_sizeMove->setEndValue(layout()->sizeHint().height());
    m_sizeMove->start();
}

}  // namespace tambrel::deck::ui
