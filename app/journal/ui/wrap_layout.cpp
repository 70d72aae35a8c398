/*
 * Flows items into lines that wrap at the available width and answers Qt's size queries for that
 * arrangement. The height query and the real placement both go through place, which moves items
 * only when told to, so the height reported for a width comes from the same line-breaking rule
 * that later positions the items. Nothing is cached: each pass walks the item list again.
 */
#include "journal/ui/wrap_layout.h"

#include <QtWidgets/QWidget>
#include <algorithm>

namespace tambrel::journal::ui {

WrapLayout::WrapLayout(QWidget* parent, int spacing, bool centred)
    : QLayout(parent), m_spacing(spacing), m_centred(centred) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    // A QLayout subclass owns its items, so they are deleted here; one handed out by takeAt has
    // left the list and belongs to the caller.
    for (QLayoutItem* item : m_items) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) { m_items.push_back(item); }

QLayoutItem* WrapLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<size_t>(index)] : nullptr;
}

QLayoutItem* WrapLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[static_cast<size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int WrapLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize WrapLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// The preferred size is everything on a single line: items 40 and 30 wide with spacing 8 ask for
// 78 plus margins.
QSize WrapLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? m_spacing : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int WrapLayout::place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.y();
    size_t lineStart = 0;
    const auto finishLine = [&](size_t end, int lineWidth, int lineHeight) {
        if (apply) {
            int x = area.x() + (m_centred ? std::max(0, (area.width() - lineWidth) / 2) : 0);
            for (size_t i = lineStart; i < end; ++i) {
                QLayoutItem* item = m_items[i];
                if (item->isEmpty()) continue;
                const QSize hint = item->sizeHint();
                const int w = std::min(hint.width(), area.width());
                const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
                item->setGeometry(QRect(x, y, w, h));
                x += w + m_spacing;
            }
        }
        y += lineHeight + m_spacing;
        lineStart = end;
    };
    int lineWidth = 0;
    int lineHeight = 0;
    bool any = false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const QLayoutItem* item = m_items[i];
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        const int w = std::min(hint.width(), std::max(1, area.width()));
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
        // The lineWidth test keeps an item that opens a line from wrapping again. At width 100 and
        // spacing 8, three items of 40 give 40, then 88, then 136, so the third starts a new line.
        if (lineWidth > 0 && lineWidth + m_spacing + w > area.width()) {
            finishLine(i, lineWidth, lineHeight);
            lineWidth = 0;
            lineHeight = 0;
        }
        lineWidth += (lineWidth > 0 ? m_spacing : 0) + w;
        lineHeight = std::max(lineHeight, h);
        any = true;
    }
    if (!any) return contentsMargins().top() + contentsMargins().bottom();
    finishLine(m_items.size(), lineWidth, lineHeight);
    // finishLine adds a spacing after the last line too, so one is taken off: two lines of 20 with
    // spacing 8 give 48 plus margins.
    return y - m_spacing - rect.y() + contentsMargins().bottom();
}

}  // namespace tambrel::journal::ui
