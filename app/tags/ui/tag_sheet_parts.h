#pragma once

// Pieces the tag sheets and pages share: the drag handle, the title, the list's height, the rows
// of a long list in sight and a tappable row.

#include <QtWidgets/QFrame>
#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tambrel::tags::ui {

// The grip at the top of a bottom sheet, 40 by 5 in the look's border colour.
[[nodiscard]] QFrame* newSheetDragHandle(QWidget* parent);
// A sheet's title in spaced bold capitals.
[[nodiscard]] QLabel* newSheetTitle(const QString& text, QWidget* parent);
// The height of a sheet's list on a window `windowHeight` high: the window less `reserve`, no
// less than 160 and no more than `share` of the window; on a window too low for both, 160.
[[nodiscard]] int tagSheetListHeight(int windowHeight, int reserve, double share);

class TagSearchField;

// The column of a sheet that lists tags to choose one from: the drag handle, the `title`, the
// `intro` sentence, a tag search field and, `listHeight` high, a scrolling list named
// `listName` whose rows go into `rows`.
struct TagListSheetParts {
    QVBoxLayout* column = nullptr;
    TagSearchField* search = nullptr;
    QScrollArea* scroller = nullptr;
    QWidget* list = nullptr;
    QVBoxLayout* rows = nullptr;
};
[[nodiscard]] TagListSheetParts buildTagListSheet(QWidget& sheet, const QString& title,
                                                  const QString& intro, const QString& listName,
                                                  int listHeight);

// The rows of a list of `count` rows `rowHeight` high that a view from `top`, `height` high,
// shows, with `spare` more either side, as the first and last index; last < first when none.
struct RowSpan {
    int first = 0;
    int last = -1;
    bool operator==(const RowSpan&) const = default;
};
[[nodiscard]] RowSpan rowsInSight(int top, int height, int rowHeight, int count, int spare);

// A row that runs its action on a click, Enter or Space (focusable when `focusable`).
class TagTapRow : public QFrame {
public:
    TagTapRow(std::function<void()> onTap, bool focusable, QWidget* parent);
    // Fills the row with `tint` under rounded corners (none: nothing is drawn).
    void setTint(const QColor& tint) {
        m_tint = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void run();
    std::function<void()> m_onTap;
    QColor m_tint;
};

}  // namespace tambrel::tags::ui
