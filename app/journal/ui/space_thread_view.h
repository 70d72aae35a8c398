#pragma once

#include <QtWidgets/QAbstractScrollArea>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace tambrel::journal::ui {

// A list of rows laid out from the bottom up, which builds a row's widget only while it can be
// seen: the newest row (the last index) sits at the bottom and the view starts there. Rows not
// yet measured count with an estimate; a row is measured (heightForWidth at the view's width)
// each time it is laid out, and the measure is kept by the row's key, so that a list that is
// given again keeps what it learnt. Scrolling keeps the distance from the bottom, so rows that
// grow or shrink above the view do not move what is seen.
//
// UI thread only.
class SpaceThreadView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Builds the widget of row `index` as a child of `parent` (the viewport).
    using RowFactory = std::function<QWidget*(size_t index, QWidget* parent)>;
    // The height to count for a row before it was measured.
    using RowEstimate = std::function<int(size_t index)>;

    explicit SpaceThreadView(QWidget* parent = nullptr);

    void setRowFactory(RowFactory factory, RowEstimate estimate);
    // The rows, one key per row (oldest first). Every built row is built again.
    void setRows(std::vector<std::string> keys);
    // Builds every seen row again (what they show changed).
    void rebuildRows();

    [[nodiscard]] size_t rowCount() const { return m_keys.size(); }
    // The indexes of the rows built now, lowest first, and the widget of one of them.
    [[nodiscard]] std::vector<size_t> builtRows() const;
    [[nodiscard]] QWidget* rowWidget(size_t index) const;
    // How far the view is scrolled up from the bottom, in pixels.
    [[nodiscard]] int offsetFromBottom() const { return m_offset; }
    // The height of every row together, measured or estimated.
    [[nodiscard]] long long contentHeight() const;
    void scrollToBottom();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void layoutRows();
    void scheduleLayout();
    void dropBuilt();
    void recount();
    [[nodiscard]] int estimateOf(size_t index) const;
    [[nodiscard]] int heightOf(size_t index) const;
    void remember(size_t index, int height);
    void syncScrollBar();

    RowFactory m_factory;
    RowEstimate m_estimate;
    std::vector<std::string> m_keys;
    std::unordered_map<std::string, int> m_heights;
    std::map<size_t, QWidget*> m_built;
    long long m_knownSum = 0;    // rows measured
    long long m_unknownSum = 0;  // estimates of the rows not measured yet
    int m_offset = 0;
    int m_width = -1;
    bool m_laying = false;
    bool m_layoutQueued = false;
};

}  // namespace tambrel::journal::ui
