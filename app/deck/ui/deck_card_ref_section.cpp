/*
 * Keeps the kept-cards list and its rows in step in one direction. A drop on the zone or a press
 * on a row's remove button only writes to deckCardRefsProvider; the section's binding to that
 * provider then calls rebuild(), which replaces the rows and sets the zone's size. Each tag tile
 * also has its own binding to its one tag, so a change to that tag redraws the tile's chip without
 * touching the list.
 */
#include "deck/ui/deck_card_ref_section.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/deck_card_refs.h"
#include "fronts/tag_providers.h"
#include "journal/ui/journal_card_row.h"
#include "tags/ui/tag_chips.h"
#include "widgets/drop_zone_areas.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

QToolButton* newRemoveButton(QWidget* parent, std::function<void()> onRemove) {
    auto* remove = new QToolButton(parent);
    remove->setObjectName(QStringLiteral("cardRefRemove"));
    remove->setToolTip(TagTileCard::tr("Remove from deck"));
    remove->setAccessibleName(TagTileCard::tr("Remove from deck"));
    remove->setAutoRaise(true);
    remove->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 16));
    // The parent is the connection's context, so the callback cannot run once the tile is gone. An
    // empty callback makes the press do nothing.
    QObject::connect(remove, &QToolButton::clicked, parent, [onRemove = std::move(onRemove)] {
        if (onRemove) onRemove();
    });
    return remove;
}

}  // namespace

TagTileCard::TagTileCard(state::Container& container, graph::CardRef ref,
                         std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), m_container(container), m_ref(std::move(ref)) {
    setObjectName(QStringLiteral("tagTileCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 4, 2);
    // The stretch holds the button at the right edge; refresh() later inserts the chip at index 0,
    // in front of it.
    row->addStretch(1);
    m_remove = newRemoveButton(this, std::move(onRemove));
    row->addWidget(m_remove);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // Reads the id from m_ref because `ref` has already been moved from.
    binding->rebuildOn([this] { refresh(); }, fronts::tagByIdProvider(m_ref.id));
}

// m_missing is either null or the same widget as m_chip, so one delete covers both and both
// pointers must be reset together.
void TagTileCard::refresh() {
    delete m_chip;
    m_chip = nullptr;
    m_missing = nullptr;
    auto* row = static_cast<QHBoxLayout*>(layout());
    const auto tag = m_container.read(fronts::tagByIdProvider(m_ref.id));
    // A tag with no data yet and one whose value is empty both end in the label.
    if (tag.hasData() && tag.value()) {
        auto* chip = new tags::ui::TagChip(*tag.value(), true);
        chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        m_chip = chip;
    } else {
        m_missing = new QLabel(tr("Tag %1").arg(toQString(m_ref.id)));
        m_missing->setObjectName(QStringLiteral("tagTileMissing"));
        widgets::setTextRole(m_missing, widgets::TextColorRole::Tertiary);
        m_chip = m_missing;
    }
    // Chip and label are created without a parent; inserting them here makes the tile their owner.
    row->insertWidget(0, m_chip, 0);
}

DeckCardRefSection::DeckCardRefSection(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("deckCardRefSection"));
    auto* column = new QVBoxLayout(this);
    // The zone keeps its own margins; the rows line up with its box.
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(4);
    state::Container* kept = &m_container;
    m_zone = new widgets::PinnedCardDropZone(
        false,
        [kept](const graph::CardRef& card) {
            // Only the list changes here; the new row comes from rebuild().
            kept->notifier(deckCardRefsProvider).addIfAbsent(card);
        },
        this);
    m_zone->setObjectName(QStringLiteral("deckCardRefDropZone"));
    column->addWidget(m_zone);
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(widgets::PinnedCardDropZone::kMarginX, 0,
                               widgets::PinnedCardDropZone::kMarginX, 0);
    m_rows->setSpacing(2);
    column->addLayout(m_rows);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, deckCardRefsProvider);
}

// The pressed remove button sits inside one of these rows, so they are deleted later rather than
// under its own click. Hiding them first takes them out of the layout meanwhile.
void DeckCardRefSection::rebuild() {
    for (QWidget* entry : m_entries) {
        entry->hide();
        entry->deleteLater();
    }
    m_entries.clear();
    const std::vector<graph::CardRef> cards = m_container.read(deckCardRefsProvider);
    state::Container* container = &m_container;
    for (const graph::CardRef& card : cards) {
        // The card is captured by value, since the row keeps this callback long after the loop
        // ends.
        const auto remove = [container, card] {
            container->notifier(deckCardRefsProvider).remove(card);
        };
        QWidget* entry = nullptr;
        if (card.kind == graph::CardKind::Tag) {
            entry = new TagTileCard(m_container, card, remove, this);
        } else if (card.kind == graph::CardKind::JournalEntry) {
            entry = new journal::ui::TagTileJournal(m_container, card, remove, this);
        }
        // Other kinds get no row and do not count below: a list of one tag and one member card
        // gives one entry.
        if (!entry) continue;
        m_rows->addWidget(entry);
        m_entries.push_back(entry);
    }
    m_zone->setCompact(!m_entries.empty());
}

}  // namespace tambrel::deck::ui
