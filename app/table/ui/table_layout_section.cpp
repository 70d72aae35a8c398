/*
 * Stacks a title, the full picker and a description label in one column, and keeps the description
 * in step with the stored mode. The section and the picker don't call each other: each watches
 * tableLayoutModeProvider through its own binding, so a mode set elsewhere updates both as well.
 */
#include "table/ui/table_layout_section.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/ui/provider_binding.h"
#include "table/table_layout_mode.h"
#include "table/ui/arrange_handle.h"
#include "table/ui/table_layout_picker.h"
#include "widgets/look.h"

namespace tambrel::table::ui {

TableLayoutSection::TableLayoutSection(state::Container& container, QWidget* parent)
    : QWidget(parent),
      m_picker(new TableLayoutPicker(container, /*compact=*/false, this)),
      m_description(new QLabel(this)) {
    setObjectName(QStringLiteral("tableLayoutSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("Table layout"), this);
    title->setObjectName(QStringLiteral("tableLayoutTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    // The picker below carries the same label: a screen reader would say it twice.
    hideFromAssistiveTechnology(title);
    column->addWidget(title);
    // Left alignment keeps the picker at its preferred width instead of stretching it across the
    // column.
    column->addWidget(m_picker, 0, Qt::AlignLeft);
    m_description->setWordWrap(true);
    m_description->setObjectName(QStringLiteral("tableLayoutDescription"));
    widgets::setTextRole(m_description, widgets::TextColorRole::Secondary);
    column->addWidget(m_description);

    // Parented to the section, whose label the callback uses through `this`.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(tableLayoutModeProvider, [this](const TableLayoutMode& mode) {
        // The text is set before the alert is raised, so that assistive technology reads the new
        // description, not the previous one.
        m_description->setText(layoutModeSectionDescription(mode));
        // A live region: the new description is announced.
        QAccessibleEvent announce(m_description, QAccessible::Alert);
        QAccessible::updateAccessibility(&announce);
    });
}

}  // namespace tambrel::table::ui
