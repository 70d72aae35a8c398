#pragma once

// The sheet through which an item gets more tags: the tag tree with check boxes and a search
// field, answering the ticked tags in the order they were ticked.

#include <QtWidgets/QDialog>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/tag_record.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::tags::ui {

class TagSearchField;

// One row of the picker's list: a group (a tag with listed children) or a leaf.
struct TagPickerRow {
    graph::TagRecord tag;
    int depth = 0;
    bool group = false;
    bool open = false;       // groups only
    int count = 0;           // groups only: listed children that can be picked
    bool available = false;  // whether the tag itself can be picked (has a check box)
    bool operator==(const TagPickerRow& other) const {
        return tag.id == other.tag.id && depth == other.depth && group == other.group &&
               open == other.open && count == other.count && available == other.available;
    }
};

struct TagPickerRows {
    std::vector<TagPickerRow> rows;
    size_t shownAvailable = 0;  // the field's matched count
    size_t available = 0;       // the field's total
};

// The rows for `all` (all-tags order) minus `leaveOut`, narrowed by the trimmed `query` (every
// group open while searching, matches with their ancestors), with the groups of `expanded` open.
// A tag whose parent names no tag of `all` is a root.
[[nodiscard]] TagPickerRows buildTagPickerRows(const std::vector<graph::TagRecord>& all,
                                               const std::set<std::string>& leaveOut,
                                               const std::string& query,
                                               const std::set<std::string>& expanded);

// The modal bottom sheet "ADD TAGS". Watches the tags of the container it is given; ticked tags
// stay ticked while the search hides them. Deletes itself when closed.
class TagPickerSheet : public QDialog {
    Q_OBJECT
public:
    TagPickerSheet(state::Container& container, std::set<std::string> leaveOut,
                   QWidget* parent = nullptr);

    [[nodiscard]] TagSearchField* searchField() const { return m_search; }
    [[nodiscard]] QPushButton* addButton() const { return m_add; }
    [[nodiscard]] QLabel* emptyText() const { return m_empty; }  // shown without rows
    // Opens the editor of a new tag (its label the search text); the tag it makes is ticked.
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    [[nodiscard]] const std::vector<TagPickerRow>& rows() const { return m_rows.rows; }
    // The ticked tags in tick order.
    [[nodiscard]] const std::vector<graph::TagRecord>& selected() const { return m_selected; }
    // The row widgets in order: those in sight, with a few either side.
    [[nodiscard]] std::vector<QWidget*> rowWidgets() const;

    void setTags(std::vector<graph::TagRecord> tags);
    void toggle(const graph::TagRecord& tag);
    void toggleOpen(const std::string& tagId);

signals:
    void picked(const std::vector<graph::TagRecord>& tags);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyQuery(const QString& text);
    void rebuild();
    void placeRows();
    void refreshButton();
    [[nodiscard]] QWidget* newRow(const TagPickerRow& row);
    [[nodiscard]] bool isSelected(const std::string& id) const;

    std::set<std::string> m_leaveOut;
    std::vector<graph::TagRecord> m_all;
    std::string m_query;
    std::set<std::string> m_expanded;
    std::vector<graph::TagRecord> m_selected;
    TagPickerRows m_rows;
    TagSearchField* m_search = nullptr;
    QScrollArea* m_scroller = nullptr;
    QWidget* m_list = nullptr;
    std::map<int, QWidget*> m_rowWidgets;  // by row index: the rows in sight
    QLabel* m_empty = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_add = nullptr;
    // A tag made from this sheet that is ticked as soon as the list holds it.
    std::optional<std::string> m_tickWhenListed;
};

// Opens the picker over `context`'s window. `done` gets the chosen tags when the add button is
// pressed, or none when the sheet is dismissed.
TagPickerSheet* showTagPickerSheet(
    QWidget* context, state::Container& container, std::set<std::string> leaveOut,
    std::function<void(std::optional<std::vector<graph::TagRecord>>)> done);

// The list's height on a window `windowHeight` high: the window less 220, no less than 160 and
// no more than 45 % of the window (on a window too low for both, 160 wins).
[[nodiscard]] int tagPickerListHeight(int windowHeight);

}  // namespace tambrel::tags::ui
