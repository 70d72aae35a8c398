/*
 * Lays rows out from the bottom edge upwards and keeps widgets only for rows that cross the view.
 * The position is m_offset, the pixels between the end of the content and the lower edge of the
 * view, and the scroll bar is set from it. Scrolling, resizing, new rows and changed row sizes all
 * end in layoutRows(), which measures the rows it shows, corrects the height sums and then updates
 * the bar.
 */
#include "journal/ui/space_thread_view.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <set>

namespace tambrel::journal::ui {

SpaceThreadView::SpaceThreadView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
}

// Neither recounts nor lays out, so it belongs before setRows(), whose recount() adds up the
// estimates.
void SpaceThreadView::setRowFactory(RowFactory factory, RowEstimate estimate) {
    m_factory = std::move(factory);
    m_estimate = std::move(estimate);
}

// Widgets are held by index, so they go before the keys change; heights are held by key and stay.
// Keys must be distinct, since rows with the same key would share one height.
void SpaceThreadView::setRows(std::vector<std::string> keys) {
    dropBuilt();
    m_keys = std::move(keys);
    recount();
    layoutRows();
}

void SpaceThreadView::recount() {
    m_knownSum = 0;
    m_unknownSum = 0;
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (const auto it = m_heights.find(m_keys[i]); it != m_heights.end()) {
            m_knownSum += it->second;
        } else {
            m_unknownSum += estimateOf(i);
        }
    }
}

void SpaceThreadView::rebuildRows() {
    dropBuilt();
    layoutRows();
}

std::vector<size_t> SpaceThreadView::builtRows() const {
    std::vector<size_t> out;
    for (const auto& [index, widget] : m_built) out.push_back(index);
    return out;
}

QWidget* SpaceThreadView::rowWidget(size_t index) const {
    const auto it = m_built.find(index);
    return it == m_built.end() ? nullptr : it->second;
}

long long SpaceThreadView::contentHeight() const { return m_knownSum + m_unknownSum; }

void SpaceThreadView::scrollToBottom() {
    m_offset = 0;
    layoutRows();
}

void SpaceThreadView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    layoutRows();
}

void SpaceThreadView::scrollContentsBy(int, int) {
    if (m_laying) return;
    const QScrollBar* bar = verticalScrollBar();
    // The bar counts from the top, m_offset from the bottom: a maximum of 1000 and a value of 700
    // give 300.
    m_offset = bar->maximum() - bar->value();
    layoutRows();
}

bool SpaceThreadView::eventFilter(QObject* watched, QEvent* event) {
    // A row whose contents changed size (a picture arrived) is measured again.
    if (event->type() == QEvent::LayoutRequest) scheduleLayout();
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool SpaceThreadView::viewportEvent(QEvent* event) {
    // The viewport has no layout of its own, so Qt posts the request here when a row's own size
    // hint changes.
    if (event->type() == QEvent::LayoutRequest) scheduleLayout();
    return QAbstractScrollArea::viewportEvent(event);
}

// Requests that come close together end in one layout. With the view as context, the timer is
// dropped if the view is destroyed first.
void SpaceThreadView::scheduleLayout() {
    if (m_layoutQueued || m_laying) return;
    m_layoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_layoutQueued = false;
        layoutRows();
    });
}

void SpaceThreadView::dropBuilt() {
    for (auto& [index, widget] : m_built) {
        widget->hide();
        widget->removeEventFilter(this);
        widget->deleteLater();
    }
    m_built.clear();
}

int SpaceThreadView::estimateOf(size_t index) const { return m_estimate ? m_estimate(index) : 64; }

int SpaceThreadView::heightOf(size_t index) const {
    if (const auto it = m_heights.find(m_keys[index]); it != m_heights.end()) return it->second;
    return estimateOf(index);
}

// A first measure moves the row between the sums: an estimate of 64 and a height of 100 take 64
// from m_unknownSum and add 100 to m_knownSum. The estimate must therefore be the same here as it
// was in recount().
void SpaceThreadView::remember(size_t index, int height) {
    const auto [it, fresh] = m_heights.try_emplace(m_keys[index], height);
    if (fresh) {
        m_knownSum += height;
        m_unknownSum -= estimateOf(index);
        return;
    }
    m_knownSum += height - it->second;
    it->second = height;
}

void SpaceThreadView::layoutRows() {
    // Placing rows can call back into this view; the flag turns nested layouts away.
    if (m_laying) return;
    m_laying = true;
    QWidget* port = viewport();
    const int width = port->width();
    const int viewHeight = port->height();
    if (width != m_width) {
        // Wrapped text takes another height at another width: everything is measured again.
        m_width = width;
        m_heights.clear();
        recount();
    }
    const long long total = contentHeight();
    const int most = static_cast<int>(std::max<long long>(0, total - viewHeight));
    m_offset = std::clamp(m_offset, 0, most);

    std::set<size_t> seen;
    long long below = 0;  // the height of the rows under the current one
    for (size_t i = m_keys.size(); i-- > 0;) {
        if (below >= m_offset + viewHeight) break;
        int h = heightOf(i);
        if (below + h > m_offset && m_factory) {
            QWidget* row = rowWidget(i);
            if (row == nullptr) {
                row = m_factory(i, port);
                row->installEventFilter(this);
                m_built[i] = row;
            }
            const int measured =
                row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
            h = std::max(1, measured);
            remember(i, h);
            // Tested again with the real height: with 80 below and an offset of 120, an estimate
            // of 64 reaches the view (144), but a measured 30 does not (110), and the row is
            // dropped by the sweep below.
            if (below + h > m_offset) {
                // With a view of 300, an offset of 100 and 80 below, a row of 120 gets y = 200 and
                // ends at 320, cut by 20 pixels at the lower edge.
                const long long y = viewHeight + m_offset - below - h;
                row->setGeometry(0, static_cast<int>(y), width, h);
                row->show();
                seen.insert(i);
            }
        }
        below += h;
    }
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->hide();
        it->second->removeEventFilter(this);
        it->second->deleteLater();
        it = m_built.erase(it);
    }
    syncScrollBar();
    m_laying = false;
}

void SpaceThreadView::syncScrollBar() {
    const int viewHeight = viewport()->height();
    const long long total = contentHeight();
    const int most = static_cast<int>(std::max<long long>(0, total - viewHeight));
    QScrollBar* bar = verticalScrollBar();
    // Keeps setValue() from coming back through scrollContentsBy(); the earlier blocking state is
    // then restored.
    const bool was = bar->blockSignals(true);
    bar->setRange(0, most);
    bar->setPageStep(std::max(1, viewHeight));
    bar->setValue(most - std::clamp(m_offset, 0, most));
    bar->blockSignals(was);
}

}  // namespace tambrel::journal::ui
