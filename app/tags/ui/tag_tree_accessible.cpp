/*
 * Presents the tag tree to assistive tools as a list that is also a one-column table. A factory
 * makes the list's node, and that node makes a node for a row when it is first asked for, storing
 * its id under the tag's id. Row nodes hold no row number or text: they find their row in the
 * model for each question and read the answer from there. Actions go out as signals of the list,
 * so the model is not changed here.
 */
#include "tags/ui/tag_tree_accessible.h"

#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtWidgets/QAccessibleWidget>
#include <map>
#include <string>

#include "core/text.h"
#include "tags/ui/tag_pool_view.h"

namespace tambrel::tags::ui {

namespace {

// The row's label, for the action names.
QString labelOf(const TagTreeModel& model, int row) { return toQString(model.row(row).tag.label); }

// One row of the tree: a cell of the list's table, named by its tag (rows move as branches open
// and close, so the row is looked up again on every question).
class TagRowAccessible : public QAccessibleInterface,
                         public QAccessibleTableCellInterface,
                         public QAccessibleActionInterface {
public:
    TagRowAccessible(TagTreeList* list, std::string tagId)
        : m_list(list), m_tagId(std::move(tagId)) {}

    // The casts are needed because the result is a void pointer: each base sits at its own address
    // inside the object, and the caller will treat the pointer as exactly the interface it asked
    // for.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        if (type == QAccessible::ActionInterface) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    // A tag without a row at present, for instance one under a closed branch, makes the node
    // invalid. The same node becomes valid again when the tag regains a row.
    [[nodiscard]] bool isValid() const override { return rowNow() >= 0; }
    // A row is drawn by the view and has no QObject of its own, so Qt cannot tie the node's life
    // to one; the list's node deletes it instead.
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override {
        // Qt keeps one node per object and returns it here again, which lets indexOfChild compare
        // this result with its own address.
        return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        const int row = rowNow();
        if (row < 0) return {};
        const QModelIndex index = m_list->treeModel()->index(row);
        if (t == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
        if (t == QAccessible::Description) {
            return index.data(Qt::AccessibleDescriptionRole).toString();
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    [[nodiscard]] QRect rect() const override {
        const int row = rowNow();
        if (row < 0) return {};
        const QRect r = m_list->visualRect(m_list->treeModel()->index(row));
        // visualRect is in viewport coordinates while assistive tools expect screen coordinates,
        // so the corner is mapped and the size kept.
        return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s;
        const int row = rowNow();
        if (row < 0) {
            s.invalid = true;
            return s;
        }
        const TagTreeModel& model = *m_list->treeModel();
        s.focusable = true;
        // Rows without children report neither expanded nor collapsed, so they are not announced
        // as branches.
        if (model.row(row).hasChildren) {
            s.expandable = true;
            s.expanded = model.row(row).expanded;
            s.collapsed = !model.row(row).expanded;
        }
        // Ticks exist in selection mode only; outside it the row is not reported as checkable at
        // all.
        if (model.selecting()) {
            s.checkable = true;
            s.checked = model.isSelected(m_tagId);
        }
        const QRect shown = m_list->viewport()->rect();
        // A row scrolled out of view stays valid and keeps its place in the table; it is just
        // marked as off screen.
        if (!shown.intersects(m_list->visualRect(model.index(row)))) s.offscreen = true;
        return s;
    }

    // ---- Cell ----
    [[nodiscard]] bool isSelected() const override {
        const int row = rowNow();
        return row >= 0 && m_list->treeModel()->selecting() &&
               m_list->treeModel()->isSelected(m_tagId);
    }
    [[nodiscard]] QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    [[nodiscard]] QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    [[nodiscard]] int columnIndex() const override { return 0; }
    [[nodiscard]] int rowIndex() const override { return rowNow(); }
    [[nodiscard]] int columnExtent() const override { return 1; }
    [[nodiscard]] int rowExtent() const override { return 1; }
    [[nodiscard]] QAccessibleInterface* table() const override { return parent(); }

    // ---- Actions: offered outside selection mode only; a move at an end does nothing ----
    [[nodiscard]] QStringList actionNames() const override {
        // The order matters: doAction tells the actions apart by their position in this list, 0
        // for the menu, 1 for up and 2 for down.
        const int row = rowNow();
        if (row < 0 || m_list->treeModel()->selecting()) return {};
        const QString label = labelOf(*m_list->treeModel(), row);
        return {TagPoolView::tr("Tag actions for %1").arg(label),
                TagPoolView::tr("Move %1 up").arg(label),
                TagPoolView::tr("Move %1 down").arg(label)};
    }
    void doAction(const QString& name) override {
        // The names are built afresh and hold the translated text with the tag's label, so a name
        // fetched before a relabelling no longer matches. In selection mode, or when the row is
        // gone, the list is empty and the call does nothing.
        const QStringList names = actionNames();
        const auto at = names.indexOf(name);
        if (at < 0) return;
        const QString id = toQString(m_tagId);
        if (at == 0) {
            const QRect r = m_list->visualRect(m_list->treeModel()->index(rowNow()));
            // The centre of the row stands in for the pointer position that a click would have
            // supplied.
            emit m_list->actionsRequested(id, m_list->viewport()->mapToGlobal(r.center()));
        } else {
            emit m_list->moveRequested(id, at == 1 ? -1 : +1);
        }
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Gives -1 once the list is destroyed; the other methods test for a negative row before they
    // use m_list.
    [[nodiscard]] int rowNow() const {
        if (!m_list) return -1;
        return m_list->treeModel()->rowOf(m_tagId);
    }

    // Clears itself when the list is destroyed, so a row node that is still held elsewhere can
    // notice.
    QPointer<TagTreeList> m_list;
    std::string m_tagId;
};

// The tree as a one-column table of its rows. The rows' nodes are made when first asked for and
// kept, one per tag, until the list's node goes.
class TagTreeAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TagTreeAccessible(TagTreeList* list)
        : QAccessibleWidget(list, QAccessible::List), m_list(list) {}
    ~TagTreeAccessible() override {
        // The row nodes were registered by hand and have no QObject whose end would remove them,
        // so they are deleted by id here.
        for (const auto& [tag, id] : m_rows) QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) {
            return static_cast<QAccessibleTableInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    [[nodiscard]] int childCount() const override { return rowCount(); }
    [[nodiscard]] QAccessibleInterface* child(int index) const override { return cellAt(index, 0); }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override {
        // Turns away nodes of other parents before their row index is read, as that index would
        // refer to another table.
        if (!child || child->parent() != this) return -1;
        // tableCellInterface is not a const method, hence the cast; the node is only read.
        if (auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface()) {
            return cell->rowIndex();
        }
        return -1;
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = m_list->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = m_list->indexAt(at);
        return index.isValid() ? cellAt(index.row(), 0) : nullptr;
    }

    // ---- Table ----
    [[nodiscard]] QAccessibleInterface* caption() const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* summary() const override { return nullptr; }
    // Nodes are filed by tag id and not by row number, so a tag that moves from row 3 to row 5 is
    // still answered by the same node. The range check comes first because the model is then read
    // at that row.
    [[nodiscard]] QAccessibleInterface* cellAt(int row, int column) const override {
        if (column != 0 || row < 0 || row >= rowCount()) return nullptr;
        const std::string& tagId = m_list->treeModel()->row(row).tag.id;
        auto it = m_rows.find(tagId);
        if (it == m_rows.end()) {
            // Registering hands the node to Qt's accessibility cache, which gives it an id; the
            // map keeps that id and the node is looked up through it.
            const QAccessible::Id id =
                QAccessible::registerAccessibleInterface(new TagRowAccessible(m_list, tagId));
            it = m_rows.emplace(tagId, id).first;
        }
        return QAccessible::accessibleInterface(it->second);
    }
    [[nodiscard]] int selectedCellCount() const override { return int(selectedRows().size()); }
    [[nodiscard]] QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        for (int row : selectedRows()) cells << cellAt(row, 0);
        return cells;
    }
    [[nodiscard]] QString columnDescription(int) const override { return {}; }
    [[nodiscard]] QString rowDescription(int) const override { return {}; }
    [[nodiscard]] int selectedColumnCount() const override { return 0; }
    [[nodiscard]] int selectedRowCount() const override { return int(selectedRows().size()); }
    [[nodiscard]] int columnCount() const override { return 1; }
    [[nodiscard]] int rowCount() const override { return m_list->treeModel()->rowCount(); }
    [[nodiscard]] QList<int> selectedColumns() const override { return {}; }
    // Walks the model's present rows from top to bottom, so a ticked tag that has no row at the
    // moment is not included. Outside selection mode the result is empty. The selected counts,
    // cells and isRowSelected all build on this list, which is made anew for each call.
    [[nodiscard]] QList<int> selectedRows() const override {
        QList<int> rows;
        const TagTreeModel& model = *m_list->treeModel();
        if (!model.selecting()) return rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.isSelected(model.row(row).tag.id)) rows << row;
        }
        return rows;
    }
    [[nodiscard]] bool isColumnSelected(int) const override { return false; }
    [[nodiscard]] bool isRowSelected(int row) const override {
        return selectedRows().contains(row);
    }
    // Ticking goes through the rows' own taps, as a pointer's would.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // There is nothing to refresh, since no row number is stored: nodes are keyed by tag and look
    // their row up.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    TagTreeList* m_list;
    // Mutable because cellAt is const in the interface yet adds nodes on first use.
    mutable std::map<std::string, QAccessible::Id> m_rows;
};

// Qt offers an object's class name and then those of its base classes. The text has to equal the
// full name in the list's meta-object, namespaces included; a null result lets Qt try other
// factories and names.
QAccessibleInterface* tagTreeFactory(const QString& className, QObject* object) {
    if (object && className == QLatin1String("tambrel::tags::ui::TagTreeList")) {
        return new TagTreeAccessible(static_cast<TagTreeList*>(object));
    }
    return nullptr;
}

}  // namespace

// Should run before the list's node is first asked for: Qt caches the node it finds for an object,
// so a list queried earlier would keep a general one.
void ensureTagTreeAccessibility() {
    // The platform keeps each factory once however often it is installed.
    QAccessible::installFactory(tagTreeFactory);
}

}  // namespace tambrel::tags::ui
