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
#include "widgets/card_drop_target.h"
#include "widgets/carried_card.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

bool keepsKind(graph::CardKind kind) {
    return kind == graph::CardKind::Tag || kind == graph::CardKind::JournalEntry;
}

QToolButton* newRemoveButton(QWidget* parent, std::function<void()> onRemove) {
    auto* remove = new QToolButton(parent);
    remove->setObjectName(QStringLiteral("cardRefRemove"));
    remove->setToolTip(TagTileCard::tr("Remove from deck"));
    remove->setAccessibleName(TagTileCard::tr("Remove from deck"));
    remove->setAutoRaise(true);
    remove->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 16));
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
    row->addStretch(1);
    m_remove = newRemoveButton(this, std::move(onRemove));
    row->addWidget(m_remove);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { refresh(); }, fronts::tagByIdProvider(m_ref.id));
}

void TagTileCard::refresh() {
    delete m_chip;
    m_chip = nullptr;
    m_missing = nullptr;
    auto* row = static_cast<QHBoxLayout*>(layout());
    const auto tag = m_container.read(fronts::tagByIdProvider(m_ref.id));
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
    row->insertWidget(0, m_chip, 0);
}

DeckCardRefSection::DeckCardRefSection(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("deckCardRefSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 8);
    column->setSpacing(4);
    m_zone = new widgets::CardDropTarget(this);
    m_zone->setObjectName(QStringLiteral("deckCardRefDropZone"));
    m_zone->setAccept([](const widgets::Carried& carried) {
        return carried.kind == widgets::CarryKind::Card && keepsKind(carried.card.ref.kind);
    });
    m_zone->setOnDrop([this](const widgets::Carried& carried, const widgets::DropVerb&) {
        m_container.notifier(deckCardRefsProvider).addIfAbsent(carried.card.ref);
    });
    m_zoneBox = new QWidget;
    m_zoneBox->setObjectName(QStringLiteral("deckCardRefZoneBox"));
    auto* boxLayout = new QVBoxLayout(m_zoneBox);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    m_zoneLabel = new QLabel;
    m_zoneLabel->setObjectName(QStringLiteral("deckCardRefZoneLabel"));
    m_zoneLabel->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(m_zoneLabel);
    m_zone->setContent(m_zoneBox);
    connect(m_zone, &widgets::CardDropTarget::hoverChanged, this, [this] { refreshZone(); });
    column->addWidget(m_zone);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    column->addLayout(m_rows);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, deckCardRefsProvider);
}

void DeckCardRefSection::refreshZone() {
    const bool hovering = m_zone->hover().has_value() && m_zone->isAccepting();
    const bool empty = m_entries.empty();
    if (empty && !hovering) {
        m_zoneLabel->clear();
        m_zoneLabel->hide();
        m_zone->setFixedHeight(4);
        m_zoneBox->setStyleSheet(QString());
        return;
    }
    const shell::ThemeLook& look = widgets::currentThemeLook();
    m_zoneLabel->show();
    m_zoneLabel->setText(hovering ? tr("Drop into deck") : tr("Drop zone"));
    m_zone->setMinimumHeight(40);
    m_zone->setMaximumHeight(QWIDGETSIZE_MAX);
    const QColor edge = widgets::toQColor(hovering ? look.accent : look.border);
    QColor fill = widgets::toQColor(look.accent);
    fill.setAlphaF(hovering ? 0.12F : 0.0F);
    m_zoneBox->setStyleSheet(
        QStringLiteral("#deckCardRefZoneBox { border: 1px dashed %1; border-radius: 10px;"
                       " background: %2; }")
            .arg(edge.name(), fill.name(QColor::HexArgb)));
    widgets::setTextRole(
        m_zoneLabel, hovering ? widgets::TextColorRole::Accent : widgets::TextColorRole::Secondary);
}

void DeckCardRefSection::rebuild() {
    for (QWidget* entry : m_entries) {
        entry->hide();
        entry->deleteLater();
    }
    m_entries.clear();
    const std::vector<graph::CardRef> cards = m_container.read(deckCardRefsProvider);
    state::Container* container = &m_container;
    for (const graph::CardRef& card : cards) {
        const auto remove = [container, card] {
            container->notifier(deckCardRefsProvider).remove(card);
        };
        QWidget* entry = nullptr;
        if (card.kind == graph::CardKind::Tag) {
            entry = new TagTileCard(m_container, card, remove, this);
        } else if (card.kind == graph::CardKind::JournalEntry) {
            entry = new journal::ui::TagTileJournal(m_container, card, remove, this);
        }
        if (!entry) continue;
        m_rows->addWidget(entry);
        m_entries.push_back(entry);
    }
    refreshZone();
}

}  // namespace tambrel::deck::ui
