/*
 * Lays out a zone's title line and its trailing controls in one horizontal row whose margins
 * depend on the compact flag.
 */
#include "deck/ui/zone_header_row.h"

#include <QtWidgets/QHBoxLayout>

#include "deck/ui/deck_section_title_row.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

ZoneHeaderRow::ZoneHeaderRow(const QString& label, std::optional<shell::Argb> dotColor,
                             bool compact, QWidget* parent)
    : QWidget(parent), m_title(new DeckSectionTitleRow(this)), m_row(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("zoneHeaderRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_title->setTitle(label);
    m_title->setColor(dotColor);
    widgets::setTextRole(m_title, widgets::TextColorRole::Tertiary);
    m_row->setSpacing(0);
    // Stretch 1 gives the title line the spare width; trailing views are added without stretch and
    // so sit at the right end.
    m_row->addWidget(m_title, 1);
    // Starts from the opposite value, since setCompact returns early when nothing changes and the
    // margins would never be set.
    m_compact = !compact;
    setCompact(compact);
}

void ZoneHeaderRow::setCompact(bool compact) {
    if (compact == m_compact) return;
    m_compact = compact;
    m_row->setContentsMargins(16, compact ? 6 : 14, 8, compact ? 2 : 6);
}

void ZoneHeaderRow::addTrailing(QWidget* view) { m_row->addWidget(view); }

void ZoneHeaderRow::addTrailingSpacing(int width) { m_row->addSpacing(width); }

}  // namespace tambrel::deck::ui
