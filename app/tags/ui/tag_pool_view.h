#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fronts/tag_providers.h"
#include "graph/tag_record.h"
#include "tags/tag_pool_order.h"
#include "widgets/icons.h"

class QLabel;
class QPushButton;
class QHBoxLayout;
class QStackedWidget;

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}
namespace tambrel::widgets {
class SelectionBar;
}

namespace tambrel::tags::ui {

// "Delete 1 tag?" / "Delete 3 tags?" and the sentence under it.
[[nodiscard]] QString deleteTagsTitle(int count);
[[nodiscard]] QString deleteTagsText(int count);
// The count text of a row: the subtree's total, then " (n archived)" when any is archived.
[[nodiscard]] QString tagCountText(const fronts::TagSubtreeCounts& counts);

// The rows of the pool's tree (roots, and the children of expanded branches) with the counts
// of each shown row, read from the store when first asked for and kept until the tags change.
class TagTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { TagIdRole = Qt::UserRole + 1 };
    using CountsOf = std::function<fronts::TagSubtreeCounts(const std::string& tagId)>;

    explicit TagTreeModel(QObject* parent = nullptr);

    void setTags(std::vector<graph::TagRecord> tags, CountsOf counts);
    void setExpanded(std::set<std::string> expanded);
    void setSelection(bool selecting, std::set<std::string> selected);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    [[nodiscard]] const TagTreeRowInfo& row(int index) const { return m_rows[size_t(index)]; }
    [[nodiscard]] const std::vector<TagTreeRowInfo>& rows() const { return m_rows; }
    [[nodiscard]] const std::vector<graph::TagRecord>& tags() const { return m_tags; }
    [[nodiscard]] const std::set<std::string>& expanded() const { return m_expanded; }
    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] bool isSelected(const std::string& id) const { return m_selected.count(id) > 0; }
    [[nodiscard]] QString countText(const std::string& tagId) const;
    [[nodiscard]] int rowOf(const std::string& tagId) const;

private:
    void relayout();

    std::vector<graph::TagRecord> m_tags;
    std::vector<TagTreeRowInfo> m_rows;
    std::set<std::string> m_expanded;
    bool m_selecting = false;
    std::set<std::string> m_selected;
    CountsOf m_counts;
    mutable std::map<std::string, QString> m_countTexts;
};

// The list of the pool: paints each row (expand arrow, check box, chip, count) and turns the
// pointer into the row's actions: a tap opens or ticks, the arrow expands, a hold of 150 ms and
// a move drags the tag onto a sibling, a hold released without moving opens the actions.
class TagTreeList : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kIndent = 28;
    static constexpr int64_t kHoldMs = 150;
    static constexpr double kMenuDistance = 8;

    TagTreeList(TagTreeModel* model, Clock& clock, QWidget* parent = nullptr);

    [[nodiscard]] TagTreeModel* treeModel() const { return m_model; }
    // The row being dragged and the row under the pointer that would take it.
    [[nodiscard]] std::optional<std::string> draggedTag() const { return m_dragging; }
    [[nodiscard]] std::optional<std::string> dropTarget() const { return m_target; }
    // Where the expand arrow of a row sits, in the viewport.
    [[nodiscard]] QRect arrowRect(int row) const;
    // The carried tag's chip that follows the pointer while a drag runs (a child of the window).
    [[nodiscard]] QWidget* carriedChip() const { return m_carriedChip; }
    static constexpr double kCarriedOpacity = 0.85;

signals:
    void tagTapped(const QString& tagId);
    void expandToggled(const QString& tagId);
    void actionsRequested(const QString& tagId, QPoint global);
    void tagDropped(const QString& draggedId, const QString& targetId);
    // Alt+Up and Alt+Down on the current row: its move among its siblings.
    void moveRequested(const QString& tagId, int delta);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] std::optional<std::string> tagAt(QPoint pos) const;
    void carryChip(const std::string& tagId, QPoint viewportPos);
    void moveCarriedChip(QPoint viewportPos);
    void dropCarriedChip();

    TagTreeModel* m_model;
    Clock& m_clock;
    std::optional<std::string> m_pressed;
    QPoint m_pressPos;
    int64_t m_pressAt = 0;
    double m_distance = 0;
    QPoint m_lastPos;
    std::optional<std::string> m_dragging;
    std::optional<std::string> m_target;
    bool m_layerDrag = false;
    std::optional<std::string> m_foldedForDrag;
    QPointer<QWidget> m_carriedChip;
};

// The actions of one tag in the pool: a modal bottom sheet with the tag's chip, then one entry
// per action (an icon and its title). Choosing an entry closes the sheet first, then runs it.
// Deletes itself when closed.
class TagActionsSheet : public QDialog {
    Q_OBJECT
public:
    struct Entry {
        widgets::IconKind icon;
        QString title;
        std::function<void()> run;
    };
    TagActionsSheet(const graph::TagRecord& tag, std::vector<Entry> entries, QWidget* parent);

    [[nodiscard]] QPushButton* entry(const QString& title) const;
    [[nodiscard]] QStringList titles() const;
    // The entries' marks, in the order of titles().
    [[nodiscard]] std::vector<widgets::IconKind> icons() const { return m_icons; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<QPushButton*> m_entries;
    std::vector<widgets::IconKind> m_icons;
};

// The tag pool, the home table's tags section: the heading with "PluralKit groups" (while
// PluralKit is set up), "Select tags" and "New tag" (or the selection toolbar), then the tag tree.
// A tap on a row opens "/tag/<id>"; in selection mode it ticks the tag, and the ticked tags can be
// deleted in one step. Siblings are reordered by the actions menu, the assistive actions or a
// drag onto another sibling; every write passes the edit gate. The selection and the expanded
// branches live as long as the view.
//
// Requires: `container` outlives the view. UI thread only.
class TagPoolView : public QWidget {
    Q_OBJECT
public:
    TagPoolView(state::Container& container, QWidget* parent = nullptr);
    ~TagPoolView() override;

    void setHeading(const QString& heading);
    [[nodiscard]] TagTreeList* list() const { return m_list; }
    [[nodiscard]] TagTreeModel* model() const { return m_model; }
    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] const std::set<std::string>& selected() const { return m_selected; }
    [[nodiscard]] QPushButton* groupsChip() const { return m_groups; }
    [[nodiscard]] QPushButton* selectChip() const { return m_select; }
    [[nodiscard]] QPushButton* newTagChip() const { return m_newTag; }
    [[nodiscard]] widgets::SelectionBar* selectionBar() const { return m_selectionBar; }
    // The text in place of the tree: "Tag pool error: …", or the empty placeholder's title.
    [[nodiscard]] QLabel* placeholder() const { return m_placeholderTitle; }
    [[nodiscard]] QWidget* emptyView() const { return m_empty; }

    void setSelecting(bool on);
    void toggleSelected(const std::string& tagId);
    void selectAll();
    void clearSelection();
    void toggleExpanded(const std::string& tagId);
    // Asks and deletes the selected tags.
    QCoro::Task<void> deleteSelected();
    // The assistive and menu moves; a drop onto a sibling.
    QCoro::Task<void> moveBy(std::string tagId, int delta);
    QCoro::Task<void> dropOnto(std::string draggedId, std::string targetId);
    // The tag actions sheet of a row.
    TagActionsSheet* openActions(const std::string& tagId);
    // "Add members": the member picker without the tag's members; the picked ones get the tag.
    void addMembers(const std::string& tagId, std::set<std::string> members);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshTags();
    void refreshHeader();
    void openTag(const std::string& tagId);
    QCoro::Task<void> writeOrder(std::vector<std::string> ids);

    state::Container& m_container;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    bool m_selecting = false;
    std::set<std::string> m_selected;
    std::set<std::string> m_expanded;
    bool m_pkConfigured = false;
    bool m_watchingToken = false;
    QLabel* m_heading = nullptr;
    QHBoxLayout* m_chips = nullptr;
    QPushButton* m_groups = nullptr;
    QPushButton* m_select = nullptr;
    QPushButton* m_newTag = nullptr;
    widgets::SelectionBar* m_selectionBar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_placeholderTitle = nullptr;
    TagTreeModel* m_model = nullptr;
    TagTreeList* m_list = nullptr;
};

}  // namespace tambrel::tags::ui
