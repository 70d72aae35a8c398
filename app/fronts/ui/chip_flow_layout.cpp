/*
 * Places items in rows from left to right at their hinted sizes. Measuring a height and moving the
 * items share one pass, place(), so the height reported for a width matches the rows laid out at
 * it. The layout owns its items until takeAt() hands them out.
 */
#include "fronts/ui/chip_flow_layout.h"

#include <QtWidgets/QWidget>
#include <algorithm>

namespace tambrel::fronts::ui {

ChipFlowLayout::ChipFlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

ChipFlowLayout::~ChipFlowLayout() {
    for (QLayoutItem* item : m_items) delete item;
}

void ChipFlowLayout::addItem(QLayoutItem* item) { m_items.push_back(item); }

QLayoutItem* ChipFlowLayout::itemAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return m_items[static_cast<size_t>(index)];
}

// Removes the item without deleting it: the caller owns it from here on.
QLayoutItem* ChipFlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[static_cast<size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int ChipFlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

void ChipFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

// The widest and the tallest single item set the minimum, since rows can shrink to one item each.
QSize ChipFlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    return size;
}

int ChipFlowLayout::place(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1: two 50 wide items with a gap of 8 just
        // fit in 108. The first test keeps an item wider than the row from leaving an empty line
        // above it.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

}  // namespace tambrel::fronts::ui
