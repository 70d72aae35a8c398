/*
 * Lays out one row: the count, then icon buttons for select or clear, delete and done. The count
 * and the all-selected state are read once in the constructor and nothing here updates them, so a
 * changed selection needs a new bar.
 */
#include "widgets/selection_bar.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

SelectionBar::SelectionBar(int selectedCount, bool allSelected, std::function<void()> selectAll,
                           std::function<void()> clear, std::function<void()> remove,
                           std::function<void()> done, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("selectionBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The number goes to tr() as its count, so a translation can choose the plural form; it also
    // replaces %n.
    auto* count = new QLabel(tr("%n selected", nullptr, selectedCount), this);
    count->setObjectName(QStringLiteral("selectedCount"));
    setTextRole(count, TextColorRole::Tertiary);
    setTextStyle(count, shell::TextRole::LabelSmall);
    row->addWidget(count);
    row->addSpacing(4);
    // Just one of the two callbacks is handed on: with allSelected true, `selectAll` is dropped
    // and the button runs `clear`.
    m_select = allSelected
                   ? new IconActionButton(tr("Clear selection"), IconKind::Deselect,
                                          std::move(clear), std::nullopt, this)
                   : new IconActionButton(tr("Select all"), IconKind::SelectAll,
                                          std::move(selectAll), std::nullopt, this);
    row->addWidget(m_select);
    m_delete = new IconActionButton(tr("Delete selected"), IconKind::Delete,
                                    std::move(remove), std::nullopt, this);
    // The tint comes from the look current at construction.
    if (selectedCount >= 1) {
        m_delete->setIconColor(currentThemeLook().danger);
    } else {
        // Dimmed, but the action still runs.
        m_delete->setIconColor(currentThemeLook().textTertiary);
        m_delete->setIconOpacity(0.4);
    }
    row->addWidget(m_delete);
    row->addWidget(new IconActionButton(tr("Done"), IconKind::Close, std::move(done),
                                        std::nullopt, this));
}

}  // namespace tambrel::widgets
