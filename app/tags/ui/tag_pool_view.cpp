/*
 * Shows the tags as a foldable tree in a flat list, and lets the person open, select, delete,
 * reorder and assign them. Tag data comes in through the provider binding, refreshTags hands it to
 * the model, and the model turns tags plus the set of open branches into visible rows for the
 * delegate to paint. The list turns mouse and key input into signals that carry a tag id, and the
 * pool answers them by navigating, changing its selection or starting a write as a coroutine.
 * Writes do not touch the model: rows change when the provider delivers tags again. The pool holds
 * the lasting selection and open branches, and pushes copies to the model after each change.
 */
#include "tags/ui/tag_pool_view.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "history/edit_gate.h"
#include "pluralkit/pk_tokens.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "tags/tag_service.h"
#include "tags/ui/tag_chip_metrics.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_editor_sheet.h"
#include "tags/ui/tag_tree_accessible.h"
#include "widgets/bottom_sheet.h"
#include "widgets/carried_card.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/editor_app_bar.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/navigation.h"
#include "widgets/selection_bar.h"
#include "widgets/skeleton_view.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {

// The count is passed as the number for %n, so a translation can choose its own plural form for
// it.
QString deleteTagsTitle(int count) { return TagPoolView::tr("Delete %n tags?", nullptr, count); }

// Singular and plural are two whole sentences because the ending changes with the count as well. A
// count of 3 gives "This will remove these 3 tags from all members. Undo brings them back."
QString deleteTagsText(int count) {
    const QString what =
        count == 1 ? TagPoolView::tr("this tag") : TagPoolView::tr("these %1 tags").arg(count);
    // The delete is one step of the action history: Undo brings the tags and their links back.
    return count == 1
               ? TagPoolView::tr("This will remove %1 from all members. Undo brings it back.")
                     .arg(what)
               : TagPoolView::tr(
                     "This will remove %1 from all members. Undo brings them "
                     "back.")
                     .arg(what);
}

// With a subtree count of 12 and 3 archived this gives "12 (3 archived)"; with none archived it is
// plain "12".
QString tagCountText(const fronts::TagSubtreeCounts& counts) {
    QString text = QString::number(counts.subtreeCount);
    if (counts.archivedCount >= 1) {
        text += TagPoolView::tr(" (%1 archived)").arg(counts.archivedCount);
    }
    return text;
}

// ---- Model ---------------------------------------------------------------------------------

TagTreeModel::TagTreeModel(QObject* parent) : QAbstractListModel(parent) {}

// The counts function is only stored here and is called later, row by row, through countText. The
// cached texts belong to the tags before this call, so they have to go before the rows are
// rebuilt.
void TagTreeModel::setTags(std::vector<graph::TagRecord> tags, CountsOf counts) {
    m_tags = std::move(tags);
    m_counts = std::move(counts);
    m_countTexts.clear();
    relayout();
}

// Opening or closing a branch changes which rows are visible but not what they count, so the
// cached count texts are kept.
void TagTreeModel::setExpanded(std::set<std::string> expanded) {
    m_expanded = std::move(expanded);
    relayout();
}

// Ticks do not add or remove rows, so the rows are announced as changed instead of resetting the
// model, which keeps the scroll position and the current row. With no rows there is no last index
// to name, hence the check.
void TagTreeModel::setSelection(bool selecting, std::set<std::string> selected) {
    m_selecting = selecting;
    m_selected = std::move(selected);
    if (!m_rows.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

// Rebuilds the rows from the tags and the open branches. A model reset makes a view forget its
// current row and all indexes it holds, so whoever wants to keep a position has to save it before
// and restore it after.
void TagTreeModel::relayout() {
    beginResetModel();
    m_rows = visibleTagRows(m_tags, m_expanded);
    endResetModel();
}

// The model is a plain list: the tree exists only as a depth in each row, so a valid parent has no
// children.
int TagTreeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Works out a count when it is first asked for, by painting or by an accessibility text, and keeps
// the finished text until setTags. Scrolling over the same rows therefore does not count the
// subtree again. Without a counts function the default counts are shown.
QString TagTreeModel::countText(const std::string& tagId) const {
    const auto it = m_countTexts.find(tagId);
    if (it != m_countTexts.end()) return it->second;
    const QString text = tagCountText(m_counts ? m_counts(tagId) : fronts::TagSubtreeCounts{});
    m_countTexts.emplace(tagId, text);
    return text;
}

// Searches the visible rows only, so a tag inside a closed branch gives -1 just like an unknown
// one. Callers must check for that before they use the number as a row.
int TagTreeModel::rowOf(const std::string& tagId) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].tag.id == tagId) return static_cast<int>(i);
    }
    return -1;
}

QVariant TagTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TagTreeRowInfo& r = m_rows[size_t(index.row())];
    switch (role) {
        case TagIdRole:
            return toQString(r.tag.id);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // Both values go into a single arg call, so a label that itself contains "%2" is not
            // taken for a placeholder.
            return TagPoolView::tr("Tag %1, %2").arg(toQString(r.tag.label), countText(r.tag.id));
        case Qt::AccessibleDescriptionRole:
            // What the row's expand button does, for a branch.
            if (!r.hasChildren) return {};
            return (r.expanded ? TagPoolView::tr("Collapse %1") : TagPoolView::tr("Expand %1"))
                .arg(toQString(r.tag.label));
        case Qt::CheckStateRole:
            // In selection mode the row says whether it is ticked.
            if (!m_selecting) return {};
            return isSelected(r.tag.id) ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

Qt::ItemFlags TagTreeModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    // Goes together with the check state in data(): a row is checkable only while selection mode
    // also gives it a state to show.
    if (index.isValid() && m_selecting) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// ---- Painting ------------------------------------------------------------------------------

namespace {

// Paints one row: the arrow, the check box, the chip and the count.
class TagRowDelegate : public QStyledItemDelegate {
public:
    // The list is the parent as well as the data source. setItemDelegate does not take ownership,
    // so being a child of the list is what gets the delegate deleted, and m_list stays valid while
    // the delegate lives.
    TagRowDelegate(TagTreeList* list) : QStyledItemDelegate(list), m_list(list) {}

    // The same height for every row, which the list's uniform item sizes depend on.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(200, TagTreeList::kRowHeight);
    }

    // Lays the row out from both ends: arrow and check box from the left, the count from the
    // right, and the chip in what remains. In a row starting at 0 with depth 0 the arrow covers 12
    // to 36 and the next item starts at 44. In selection mode the box covers 44 to 62 and the chip
    // starts at 72.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const TagTreeModel* model = m_list->treeModel();
        const TagTreeRowInfo& row = model->row(index.row());
        const shell::ThemeLook& look = widgets::currentThemeLook();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const bool dragged = m_list->draggedTag() == row.tag.id;
        // The row being carried stays in place but faint. This opacity holds for everything
        // painted until it is set back to 1 below, before the drop highlight and the focus ring.
        if (dragged) p->setOpacity(0.3);
        // arrowRect repeats this sum to find clicks on the arrow, so a change here has to be made
        // there too.
        double x = r.left() + 12 + row.depth * TagTreeList::kIndent;
        const double mid = r.center().y() + 0.5;
        if (row.hasChildren) {
            const QRectF arrow(x, mid - 12, 24, 24);
            p->setPen(Qt::NoPen);
            p->setBrush(widgets::toQColor(look.surfaceHigh));
            p->drawEllipse(arrow);
            const QPixmap icon = widgets::iconPixmap(
                row.expanded ? widgets::IconKind::ExpandMore : widgets::IconKind::ChevronRight,
                widgets::toQColor(look.textSecondary), 18, p->device()->devicePixelRatioF());
            p->drawPixmap(QPointF(x + 3, mid - 9), icon);
        }
        // The arrow's room is used up even when a row has no children, so chips of the same depth
        // start at the same place.
        x += 24 + 8;
        if (model->selecting()) {
            const bool on = model->isSelected(row.tag.id);
            const QRectF box(x, mid - 9, 18, 18);
            p->setPen(QPen(widgets::toQColor(on ? look.accent : look.textSecondary), 2));
            p->setBrush(on ? widgets::toQColor(look.accent) : Qt::transparent);
            // The box is drawn one pixel in on each side because half of the 2 pixel pen falls
            // outside the rectangle it follows.
            p->drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
            if (on) {
                p->drawPixmap(QPointF(x + 1, mid - 8),
                              widgets::iconPixmap(widgets::IconKind::Check,
                                                  widgets::toQColor(look.background), 16,
                                                  p->device()->devicePixelRatioF()));
            }
            x += 18 + 10;
        }
        // The count at the end, then the chip in the room left.
        const QString count = model->countText(row.tag.id);
        QFont countFont = option.font;
        p->setFont(countFont);
        const QFontMetricsF cfm(countFont);
        const double countWidth = cfm.horizontalAdvance(count);
        const double right = r.right() - 12;
        p->setPen(widgets::toQColor(look.textSecondary));
        p->drawText(QRectF(right - countWidth, r.top(), countWidth + 1, r.height()),
                    Qt::AlignRight | Qt::AlignVCenter, count);
        // The chip size goes by the width of the window, not of the list or the row.
        const TagChipMetrics metrics = tagChipMetrics(m_list->window()->width(), true);
        const TagChipColors colors = tagChipColors(row.tag.color, look.isDark());
        QFont chipFont = option.font;
        chipFont.setPixelSize(int(std::lround(metrics.labelSize)));
        chipFont.setWeight(QFont::DemiBold);
        const QFontMetricsF fm(chipFont);
        QString label = toQString(row.tag.label);
        // The symbol is optional and may also be present but empty; in both cases the label stands
        // alone, without a leading space.
        if (row.tag.symbol && !row.tag.symbol->empty()) {
            label = toQString(*row.tag.symbol) + QLatin1Char(' ') + label;
        }
        // The count is measured first because it is never shortened; the chip gives way instead.
        // With x at 44, the right edge at 288 and a count 20 wide, the chip may take 288 - 20 - 12
        // - 44 = 212. In a very narrow or deeply indented row the result would turn negative, so
        // it stops at 0.
        const double room = std::max(0.0, right - countWidth - 12 - x);
        // Takes off the padding on both sides and 1 pixel of border on each. A room of 212 with a
        // padding of 8 leaves 212 - 16 - 2 = 194 for the text.
        const double textRoom = std::max(0.0, room - 2 * metrics.horizontalPadding - 2);
        const QString shown = fm.elidedText(label, Qt::ElideRight, textRoom);
        // Uses the width of the text after shortening, so a short label gets a small chip, while
        // min keeps a long one inside the room.
        const double chipWidth =
            std::min(room, fm.horizontalAdvance(shown) + 2 * metrics.horizontalPadding + 2);
        const double chipHeight = fm.height() + 2 * metrics.verticalPadding;
        const QRectF chip(x, mid - chipHeight / 2, chipWidth, chipHeight);
        p->setPen(QPen(widgets::toQColor(colors.outline), 1));
        p->setBrush(widgets::toQColor(colors.fill));
        // Half a pixel inwards puts the 1 pixel outline on whole pixels instead of smearing it
        // over two.
        p->drawRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), metrics.radius, metrics.radius);
        p->setFont(chipFont);
        p->setPen(widgets::toQColor(colors.text));
        p->drawText(chip.adjusted(metrics.horizontalPadding + 1, 0, 0, 0),
                    Qt::AlignLeft | Qt::AlignVCenter, shown);
        p->setOpacity(1);
        // The highlight lies over the finished row, so its fill is nearly transparent to keep the
        // chip readable.
        if (m_list->dropTarget() == row.tag.id) {
            QColor fill = widgets::toQColor(look.accent);
            fill.setAlphaF(0.08);
            p->setBrush(fill);
            p->setPen(QPen(widgets::toQColor(look.accent), 1.6));
            p->drawRoundedRect(QRectF(r).adjusted(4, 2, -4, -2), 10, 10);
        }
        if (option.state.testFlag(QStyle::State_HasFocus)) {
            p->setBrush(Qt::NoBrush);
            p->setPen(QPen(widgets::toQColor(look.accent), 2));
            p->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 8, 8);
        }
        // Undoes opacity, fonts, pens and brushes, since the same painter goes on to the next row.
        p->restore();
    }

private:
    TagTreeList* m_list;
};

}  // namespace

// ---- List ----------------------------------------------------------------------------------

TagTreeList::TagTreeList(TagTreeModel* model, Clock& clock, QWidget* parent)
    : QListView(parent), m_model(model), m_clock(clock) {
    // The clock is kept by reference, so it has to outlive the list.
    ensureTagTreeAccessibility();
    setObjectName(QStringLiteral("tagPoolTree"));
    setModel(model);
    setItemDelegate(new TagRowDelegate(this));
    // Lets the view measure one row and use that height for all; it would place rows wrongly if
    // sizeHint ever gave different heights.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    // Ticked tags are kept in the model by id, not in the view's own selection, which would lose
    // them with each model reset.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(false);
    setAccessibleName(tr("Tags"));
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

// The area that counts as a click on the arrow: 4 pixels wider than the painted circle on each
// side and as high as the row. At depth 0 the circle covers 12 to 36 and this covers 8 to 40.
QRect TagTreeList::arrowRect(int row) const {
    const QRect r = visualRect(m_model->index(row));
    const int x = r.left() + 12 + m_model->row(row).depth * kIndent;
    return QRect(x - 4, r.top(), 32, r.height());
}

// Takes a position in the viewport. Empty space below the last row gives no tag.
std::optional<std::string> TagTreeList::tagAt(QPoint pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return std::nullopt;
    return m_model->row(index.row()).tag.id;
}

namespace {

// A picture of the carried tag's chip, laid over the window under the pointer. Transparent for
// the mouse, so the rows and drop targets under it are still found.
class CarriedTagChip : public QWidget {
public:
    CarriedTagChip(QPixmap picture, QWidget* window)
        : QWidget(window), m_picture(std::move(picture)) {
        setObjectName(QStringLiteral("carriedTagChip"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // The size is in logical pixels: a picture of 200 by 60 pixels at a ratio of 2 makes a
        // widget of 100 by 30.
        resize(m_picture.deviceIndependentSize().toSize());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(TagTreeList::kCarriedOpacity);
        p.drawPixmap(0, 0, m_picture);
    }

private:
    QPixmap m_picture;
};

}  // namespace

void TagTreeList::carryChip(const std::string& tagId, QPoint viewportPos) {
    // Clears away a picture left from an earlier drag, so there is at most one at a time.
    dropCarriedChip();
    const std::vector<graph::TagRecord>& all = m_model->tags();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const graph::TagRecord& t) { return t.id == tagId; });
    // Without a record there is nothing to draw; the drag itself goes on without a picture.
    if (it == all.end()) return;
    // The chip in its normal size, drawn once at the start of the drag.
    TagChip chip(*it, false, 220.0, {});
    // The chip has to be laid out and rendered like a real widget, but must never appear as a
    // window of its own.
    chip.setAttribute(Qt::WA_DontShowOnScreen);
    chip.adjustSize();
    // The pixmap is made in device pixels and then told its ratio, so the picture is sharp on
    // dense screens. A chip of 100 by 30 at a ratio of 2 needs 200 by 60 pixels.
    QPixmap picture(chip.size() * devicePixelRatioF());
    picture.setDevicePixelRatio(devicePixelRatioF());
    picture.fill(Qt::transparent);
    // Only the chip and its children are drawn, without a window background, so what lies outside
    // the chip's shape keeps the transparent fill.
    chip.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // The window is the parent, not the list, so the picture can follow the pointer beyond the
    // list's edges.
    m_carriedChip = new CarriedTagChip(std::move(picture), window());
    moveCarriedChip(viewportPos);
    m_carriedChip->show();
    m_carriedChip->raise();
}

// Keeps the middle of the picture under the pointer: with a 100 by 30 chip and the pointer at 200,
// 80 in the window, its corner goes to 150, 65.
void TagTreeList::moveCarriedChip(QPoint viewportPos) {
    if (!m_carriedChip) return;
    const QPoint at = viewport()->mapTo(window(), viewportPos);
    m_carriedChip->move(at - QPoint(m_carriedChip->width() / 2, m_carriedChip->height() / 2));
}

// The picture is deleted later because this runs inside mouse handlers. The pointer is cleared at
// once, so a further move finds no picture to shift.
void TagTreeList::dropCarriedChip() {
    if (m_carriedChip) m_carriedChip->deleteLater();
    m_carriedChip.clear();
}

// A left press only records where and when it happened; whether it becomes a tap, a drag or a menu
// is decided by the later move and release. It does not reach the base class, whose own press and
// drag handling would compete with this one.
void TagTreeList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    // Stays empty for a press outside the rows, which makes the move and release handlers leave
    // the gesture alone.
    m_pressed = tagAt(event->pos());
    m_pressPos = m_lastPos = event->pos();
    m_pressAt = m_clock.nowMs();
    m_distance = 0;
    m_dragging.reset();
    m_target.reset();
    event->accept();
}

// No timer runs: the hold is checked when the pointer moves, so a drag starts with the first move
// after kHoldMs. With a hold of 150 ms and a press at 1000, a move at 1100 does nothing and one at
// 1160 picks the tag up. Once a tag is carried, each move updates picture, layer and target.
void TagTreeList::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return;
    const QPoint delta = event->pos() - m_lastPos;
    m_lastPos = event->pos();
    if (m_dragging) {
        // Adds up the path, not the straight distance from the start: 30 pixels right and 30 back
        // make 60. The release uses it to tell a drag from a hold with a slight tremble.
        m_distance += std::hypot(double(delta.x()), double(delta.y()));
        moveCarriedChip(event->pos());
        if (m_layerDrag) {
            if (widgets::DropZoneLayer* layer = widgets::DropZoneLayer::of(this)) {
                layer->dragMoved(event->globalPosition());
            }
        }
        // Starts empty on each move, so leaving a row that accepts the tag also takes its
        // highlight away.
        std::optional<std::string> target;
        if (auto over = tagAt(event->pos());
            over && tagRowAcceptsDrop(m_model->tags(), *over,
                                      graph::CardRef{"", graph::CardKind::Tag, *m_dragging})) {
            target = over;
        }
        m_target = target;
        viewport()->update();
        return;
    }
    // A hold of 150 ms, outside selection mode, picks the tag up; a quicker move scrolls.
    if (!m_model->selecting() && m_clock.nowMs() - m_pressAt >= kHoldMs) {
        m_dragging = m_pressed;
        // The carried row stands in place without its children until the drag ends.
        if (m_model->expanded().count(*m_dragging)) {
            // Remembers the tag only if its branch was open, so the release does not open one that
            // was closed before. Only the model's copy changes; the pool's own set of open
            // branches still contains the tag.
            m_foldedForDrag = m_dragging;
            // A changed copy is handed over because the model has to rebuild its rows, which it
            // does in setExpanded.
            std::set<std::string> open = m_model->expanded();
            open.erase(*m_dragging);
            m_model->setExpanded(std::move(open));
        }
        m_distance = std::hypot(double(delta.x()), double(delta.y()));
        carryChip(*m_dragging, event->pos());
        // The tag goes out as a card reference too: the layer hands it to the drop targets
        // outside the pool (the deck's kept cards) while the rows take it among siblings.
        if (widgets::DropZoneLayer* layer = widgets::DropZoneLayer::of(this)) {
            widgets::Carried carried;
            carried.card.ref = graph::CardRef{"", graph::CardKind::Tag, *m_dragging};
            layer->startDrag(std::move(carried), event->globalPosition());
            // Notes that the layer really was told of the drag, so the later moves and the release
            // are reported to it only in that case.
            m_layerDrag = true;
        }
        viewport()->update();
    }
}

// Decides what the gesture was, in this order: a drop on a row, a drop on another target, a menu,
// the arrow, a plain tap. At most one of the signals goes out.
void TagTreeList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    // The gesture is copied and the members are reset before any signal goes out, because a slot
    // may open a sheet or change the rows and should then find the list at rest.
    const std::string pressed = *m_pressed;
    // Holding has no meaning in selection mode: a long press there goes on below and counts as a
    // tap, which ticks the row.
    const bool held = !m_model->selecting() && m_clock.nowMs() - m_pressAt >= kHoldMs;
    const std::optional<std::string> dragged = m_dragging;
    const std::optional<std::string> target = m_target;
    const double distance = m_distance;
    const bool layerDrag = m_layerDrag;
    m_pressed.reset();
    m_dragging.reset();
    m_target.reset();
    m_layerDrag = false;
    dropCarriedChip();
    // Opens the carried branch again however the drag ended, and before the drop is announced, so
    // the model is back to the branches it had at pick-up.
    if (m_foldedForDrag) {
        std::set<std::string> open = m_model->expanded();
        open.insert(*m_foldedForDrag);
        m_foldedForDrag.reset();
        m_model->setExpanded(std::move(open));
    }
    viewport()->update();
    if (dragged) {
        widgets::DropZoneLayer* layer = layerDrag ? widgets::DropZoneLayer::of(this) : nullptr;
        if (target) {
            // A row in the pool took the tag, so the layer has to end its drag without giving the
            // same tag to one of its own targets.
            if (layer) layer->dragCancelled();
            emit tagDropped(toQString(*dragged), toQString(*target));
            return;
        }
        // Without a layer, or when no target of the layer takes the tag, the drag ends with
        // nothing moved. If the pointer also covered less than kMenuDistance, it was meant as a
        // long press and the menu opens.
        const bool taken = layer && layer->dragReleased(event->globalPosition());
        if (!taken && distance < kMenuDistance) {
            emit actionsRequested(toQString(pressed), event->globalPosition().toPoint());
        }
        return;
    }
    if (held) {
        // A long press without moving opens the menu.
        emit actionsRequested(toQString(pressed), event->globalPosition().toPoint());
        return;
    }
    // Releasing over another row, or beside the rows, cancels the tap.
    if (tagAt(event->pos()) != pressed) return;
    const int row = m_model->rowOf(pressed);
    // Only a branch has an arrow; on a row without children the same spot counts as part of the
    // row. The row number is looked up again by id, and -1 is ruled out before it is used.
    if (row >= 0 && m_model->row(row).hasChildren && arrowRect(row).contains(event->pos())) {
        emit expandToggled(toQString(pressed));
        return;
    }
    emit tagTapped(toQString(pressed));
}

// Qt sends this in place of a second press. As m_pressed stays empty, the release after it is no
// tap, so a double click opens a tag once.
void TagTreeList::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TagTreeList::contextMenuEvent(QContextMenuEvent* event) {
    // In selection mode a row offers ticking only, so the context menu stays away.
    if (m_model->selecting()) return;
    if (auto tag = tagAt(event->pos())) emit actionsRequested(toQString(*tag), event->globalPos());
}

void TagTreeList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        const TagTreeRowInfo& row = m_model->row(current.row());
        // The id is copied before any signal, because a slot may rebuild the rows and row refers
        // into them.
        const QString id = toQString(row.tag.id);
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                emit tagTapped(id);
                return;
            case Qt::Key_Right:
            case Qt::Key_Left:
                // Right opens a closed branch and Left closes an open one. For a closed row,
                // expanded is false, which equals the test for Left only when the key is Right.
                if (row.hasChildren && row.expanded == (event->key() == Qt::Key_Left)) {
                    emit expandToggled(id);
                }
                // The key ends here even if nothing changed, so the base class does not use it to
                // move or scroll.
                return;
            case Qt::Key_Up:
            case Qt::Key_Down:
                // Alt with an arrow key moves the tag among its siblings, with -1 for up and 1 for
                // down. Without Alt, or in selection mode, the key goes on to the base class and
                // moves the current row.
                if (event->modifiers().testFlag(Qt::AltModifier) && !m_model->selecting()) {
                    emit moveRequested(id, event->key() == Qt::Key_Up ? -1 : 1);
                    return;
                }
                break;
            case Qt::Key_Menu:
                // No pointer is involved here, so the middle of the row serves as the position.
                emit actionsRequested(id, viewport()->mapToGlobal(visualRect(current).center()));
                return;
            default:
                break;
        }
    }
    QListView::keyPressEvent(event);
}

void TagTreeList::paintEvent(QPaintEvent* event) { QListView::paintEvent(event); }

// ---- Pool ----------------------------------------------------------------------------------

namespace {

// The button is made without a parent; the layout it is added to gives it one and with that an
// owner.
QPushButton* headerChip(const QString& text, widgets::IconKind icon, const char* name) {
    auto* chip = new QPushButton(text);
    chip->setObjectName(QString::fromLatin1(name));
    chip->setIcon(widgets::lookIcon(icon, &shell::ThemeLook::accent, 16));
    widgets::setButtonRole(chip, widgets::ButtonRole::Outlined);
    return chip;
}

}  // namespace

TagPoolView::TagPoolView(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("homeTagsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    m_heading = widgets::sectionLabel(QString());
    m_heading->setObjectName(QStringLiteral("tagPoolHeading"));
    header->addWidget(m_heading);
    header->addStretch(1);
    // The chips have a layout of their own so that the selection bar can be added behind them and
    // removed again without rebuilding the header.
    m_chips = new QHBoxLayout;
    m_chips->setSpacing(6);
    header->addLayout(m_chips);
    column->addLayout(header);

    m_groups = headerChip(tr("PluralKit groups"), widgets::IconKind::People, "tagPoolGroups");
    connect(m_groups, &QPushButton::clicked, this, [this] {
        if (shell::Router* router = widgets::routerOf(this)) router->push("/groups");
    });
    m_select = headerChip(tr("Select tags"), widgets::IconKind::SelectAll, "tagPoolSelect");
    connect(m_select, &QPushButton::clicked, this, [this] { setSelecting(true); });
    m_newTag = headerChip(tr("New tag"), widgets::IconKind::Add, "tagPoolNewTag");
    connect(m_newTag, &QPushButton::clicked, this,
            [this] { openTagEditor(window(), m_container); });
    m_chips->addWidget(m_groups);
    m_chips->addWidget(m_select);
    m_chips->addWidget(m_newTag);

    // Holds the four states of the pool: loading, error, empty and the list. One page shows at a
    // time, and refreshTags chooses it.
    m_stack = new QStackedWidget;
    m_loading = new widgets::SkeletonRowList(5, 9, 18, false, tr("Loading tags"));
    m_stack->addWidget(m_loading);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("tagPoolError"));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(12, 12, 12, 12);
    m_error->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_stack->addWidget(m_error);
    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("tagPoolEmpty"));
    {
        auto* emptyColumn = new QVBoxLayout(m_empty);
        emptyColumn->addStretch(1);
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("tagPoolEmptyIcon"));
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(
            widgets::iconPixmap(widgets::IconKind::PriceTag,
                                widgets::toQColor(widgets::currentThemeLook().textTertiary), 40));
        emptyColumn->addWidget(icon);
        m_placeholderTitle = new QLabel(tr("No tags yet"));
        m_placeholderTitle->setObjectName(QStringLiteral("tagPoolEmptyTitle"));
        m_placeholderTitle->setAlignment(Qt::AlignCenter);
        widgets::setTextStyle(m_placeholderTitle, shell::TextRole::TitleMedium);
        emptyColumn->addWidget(m_placeholderTitle);
        auto* hint = new QLabel(tr("Create a tag to group and filter members."));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        widgets::setTextRole(hint, widgets::TextColorRole::Secondary);
        emptyColumn->addWidget(hint);
        auto* create = headerChip(tr("New tag"), widgets::IconKind::Add, "tagPoolEmptyNewTag");
        connect(create, &QPushButton::clicked, this,
                [this] { openTagEditor(window(), m_container); });
        emptyColumn->addWidget(create, 0, Qt::AlignHCenter);
        emptyColumn->addStretch(1);
    }
    m_stack->addWidget(m_empty);
    m_model = new TagTreeModel(this);
    Clock& clock = *m_container.read(systems::clockProvider);
    m_list = new TagTreeList(m_model, clock);
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);

    // One signal has two meanings: the list reports a tap without knowing the mode's purpose, and
    // the pool either ticks the tag or opens it.
    connect(m_list, &TagTreeList::tagTapped, this, [this](const QString& id) {
        if (m_selecting) {
            toggleSelected(toUtf8(id));
        } else {
            openTag(toUtf8(id));
        }
    });
    connect(m_list, &TagTreeList::expandToggled, this,
            [this](const QString& id) { toggleExpanded(toUtf8(id)); });
    // The position is dropped because the actions open as a sheet at a fixed place, not at the
    // pointer.
    connect(m_list, &TagTreeList::actionsRequested, this,
            [this](const QString& id, QPoint) { openActions(toUtf8(id)); });
    connect(m_list, &TagTreeList::moveRequested, this, [this](const QString& id, int delta) {
        // The write goes on after this slot has returned, so the coroutine is started on its own
        // and takes the id by value.
        startDetached(moveBy(toUtf8(id), delta), "tags", "move a tag");
    });
    connect(m_list, &TagTreeList::tagDropped, this, [this](const QString& from, const QString& to) {
        startDetached(dropOnto(toUtf8(from), toUtf8(to)), "tags", "reorder tags");
    });

    // Comes last because refreshTags uses the model, the pages and the header chips, which must
    // exist by the time it runs.
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    m_binding->rebuildOn([this] { refreshTags(); }, fronts::allTagsProvider);
}

void TagPoolView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget is shown many times in its life; the flag keeps this to a single subscription.
    if (m_watchingToken) return;
    // The token is read from secure storage: only once the pool is on screen, not for every
    // pool the table builds and keeps out of sight.
    m_watchingToken = true;
    m_binding->rebuildOn(
        [this] {
            m_pkConfigured = m_container.read(pluralkit::pkConfiguredProvider);
            refreshHeader();
        },
        pluralkit::pkConfiguredProvider);
}

// The binding's callbacks use this object. Deleting it here ends them while the members still
// exist, rather than later with the other child objects.
TagPoolView::~TagPoolView() { delete m_binding; }

void TagPoolView::setHeading(const QString& heading) { m_heading->setText(heading); }

// The skeleton appears only while there is nothing to show yet. During a later reload the tags
// already on screen are not replaced by it.
void TagPoolView::refreshTags() {
    const auto tags = m_container.read(fronts::allTagsProvider);
    if (tags.isLoading() && m_model->tags().empty()) {
        m_stack->setCurrentWidget(m_loading);
    } else if (tags.hasError()) {
        // The person reads what failed and what to do; the cause itself goes to the log.
        logError("tags", "The tag list could not be read: " + describeException(tags.error()));
        m_error->setText(tr("Tag pool error: ") +
                         toQString(shell::friendlyErrorSentence(tags.error(), "read your tags")));
        m_stack->setCurrentWidget(m_error);
    } else if (tags.hasData()) {
        const systems::StoreRef store = m_container.read(systems::viewStoreProvider);
        const std::vector<graph::TagRecord> all = tags.value();
        // The function gets its own copies of the store reference and the tag list, since the
        // model calls it later, long after this method has returned. Without a store it gives
        // default counts.
        m_model->setTags(all, [store, all](const std::string& id) {
            return store ? fronts::tagSubtreeCounts(*store, all, id) : fronts::TagSubtreeCounts{};
        });
        // Ticked tags that went away leave the selection.
        std::set<std::string> kept;
        // Keeps what is both ticked and still there: with a and b ticked and tags b and c
        // delivered, only b stays ticked. Without this a delete could name a tag that no longer
        // exists, and the header would count it.
        for (const auto& t : all) {
            if (m_selected.count(t.id)) kept.insert(t.id);
        }
        m_selected = std::move(kept);
        m_model->setSelection(m_selecting, m_selected);
        m_stack->setCurrentWidget(m_model->rowCount() > 0 ? static_cast<QWidget*>(m_list)
                                                          : m_empty);
    }
    // Runs for each outcome, because the Select button depends on whether there are tags and the
    // bar on how many are ticked.
    refreshHeader();
}

void TagPoolView::refreshHeader() {
    const bool anyTag = !m_model->tags().empty();
    // Groups are the system's own as well: the way in stays without PluralKit, under a name
    // that does not promise a link that is not there.
    m_groups->setText(m_pkConfigured ? tr("PluralKit groups") : tr("Groups"));
    m_groups->setVisible(true);
    m_select->setVisible(!m_selecting && anyTag);
    m_newTag->setVisible(!m_selecting);
    delete m_selectionBar;
    m_selectionBar = nullptr;
    if (m_selecting) {
        const size_t total = m_model->tags().size();
        // Comparing sizes is enough because the selection holds only ids of existing tags. With 5
        // tags, 5 ticked means all and 4 does not; an empty pool never counts as all ticked.
        const bool all = total != 0 && m_selected.size() == total;
        // The bar receives its count and its "all" state when it is made, so each change of the
        // selection replaces it with a new one.
        m_selectionBar = new widgets::SelectionBar(
            int(m_selected.size()), all, [this] { selectAll(); }, [this] { clearSelection(); },
            [this] { startDetached(deleteSelected(), "tags", "delete tags"); },
            [this] { setSelecting(false); });
        m_chips->addWidget(m_selectionBar);
    }
}

// Entering and leaving both start from an empty selection, so ticks from an earlier round never
// come back.
void TagPoolView::setSelecting(bool on) {
    m_selecting = on;
    m_selected.clear();
    m_model->setSelection(m_selecting, m_selected);
    refreshHeader();
}

void TagPoolView::toggleSelected(const std::string& tagId) {
    // erase gives the number of removed entries: 1 means the tag was ticked and now is not, 0
    // means it was not and is added.
    if (!m_selected.erase(tagId)) m_selected.insert(tagId);
    m_model->setSelection(m_selecting, m_selected);
    refreshHeader();
}

// Goes over all tags, not the visible rows, so tags inside closed branches are ticked too.
void TagPoolView::selectAll() {
    m_selected.clear();
    for (const auto& t : m_model->tags()) m_selected.insert(t.id);
    m_model->setSelection(m_selecting, m_selected);
    refreshHeader();
}

// Unticks everything but stays in selection mode, unlike setSelecting(false).
void TagPoolView::clearSelection() {
    m_selected.clear();
    m_model->setSelection(m_selecting, m_selected);
    refreshHeader();
}

void TagPoolView::toggleExpanded(const std::string& tagId) {
    if (!m_expanded.erase(tagId)) m_expanded.insert(tagId);
    // The model reset caused by setExpanded would lose the scroll position, so it is read before
    // and set again after.
    const int top = m_list->verticalScrollBar() ? m_list->verticalScrollBar()->value() : 0;
    m_model->setExpanded(m_expanded);
    m_list->verticalScrollBar()->setValue(top);
}

// Without a router around the pool, opening a tag does nothing.
void TagPoolView::openTag(const std::string& tagId) {
    if (shell::Router* router = widgets::routerOf(this)) router->push("/tag/" + tagId);
}

// Asks first, then deletes in one write and leaves selection mode. A failure returns early and
// keeps mode and ticks, so the person can try again without choosing the tags anew.
QCoro::Task<void> TagPoolView::deleteSelected() {
    if (m_selected.empty()) co_return;
    // The pool can be destroyed while the question or the write is pending. After each wait the
    // members may be used only if this pointer is still set.
    QPointer<TagPoolView> self(this);
    const int count = static_cast<int>(m_selected.size());
    widgets::DeleteQuestion question;
    question.objectName = QStringLiteral("deleteTagsDialog");
    question.title = deleteTagsTitle(count);
    question.text = deleteTagsText(count);
    question.cancelText = tr("Cancel");
    question.deleteText = tr("Delete");
    auto asking = widgets::askBeforeDelete(this, question);
    const bool yes = co_await std::move(asking);
    if (!self || !yes) co_return;
    // Taken after the answer and copied, so the write does not depend on the pool's set from here
    // on.
    std::vector<std::string> ids(m_selected.begin(), m_selected.end());
    try {
        auto written = history::writeGraphOrDecline<bool>(
            m_container,
            [ids](systems::SyncNotifier& notifier, systems::SyncScope scope) -> QCoro::Task<bool> {
                auto deleting = tagServiceFor(notifier, scope).deleteTags(ids);
                co_await std::move(deleting);
                co_return true;
            });
        co_await std::move(written);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The log gets the cause even when the pool is gone; the message on screen needs the pool
        // and is skipped then.
        logError("tags", "Deleting tags failed: " + describeException(error));
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(error, "delete these tags")));
        }
        co_return;
    }
    if (self) setSelecting(false);
}

// Shared by the buttons, keys and drops that reorder. The ids come by value because the coroutine
// continues after its caller has returned. The rows are not moved here, so after a failure the
// list still shows the order it had.
QCoro::Task<void> TagPoolView::writeOrder(std::vector<std::string> ids) {
    QPointer<TagPoolView> self(this);
    try {
        auto written = history::writeGraphOrDecline<bool>(
            m_container,
            [ids](systems::SyncNotifier& notifier, systems::SyncScope scope) -> QCoro::Task<bool> {
                auto reordering = tagServiceFor(notifier, scope).reorderTags(ids);
                co_await std::move(reordering);
                co_return true;
            });
        co_await std::move(written);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logError("tags", "Reordering tags failed: " + describeException(error));
        if (self) {
            widgets::showFailureSnackBar(
                self, toQString(shell::friendlyErrorSentence(error, "reorder these tags")));
        }
    }
}

// Works on the tags as they are when the move starts. If moveTagBy gives no order, nothing is
// written.
QCoro::Task<void> TagPoolView::moveBy(std::string tagId, int delta) {
    auto order = moveTagBy(m_model->tags(), tagId, delta);
    if (!order) co_return;
    auto writing = writeOrder(std::move(*order));
    co_await std::move(writing);
}

QCoro::Task<void> TagPoolView::dropOnto(std::string draggedId, std::string targetId) {
    // The list starts no drag in selection mode; this also covers the mode being switched on
    // before the drop arrives.
    if (m_selecting) co_return;
    auto order = dropTagOnto(m_model->tags(), draggedId, targetId);
    if (!order) co_return;
    auto writing = writeOrder(std::move(*order));
    co_await std::move(writing);
}

// ---- Actions sheet -------------------------------------------------------------------------

TagActionsSheet::TagActionsSheet(const graph::TagRecord& tag, std::vector<Entry> entries,
                                 QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QStringLiteral("tagActionsSheet"));
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    auto* chip = new TagChip(tag, false, 220.0, {}, this);
    column->addWidget(chip, 0, Qt::AlignLeft);
    column->addSpacing(6);
    const QColor ink = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    // Buttons and icons are stored in the same order, so the same position in m_icons and
    // m_entries means the same entry.
    for (Entry& entry : entries) {
        auto* button = new QPushButton(widgets::icon(entry.icon, ink, 18), entry.title, this);
        m_icons.push_back(entry.icon);
        button->setObjectName(QStringLiteral("tagAction"));
        button->setAccessibleName(entry.title);
        button->setMinimumHeight(44);
        button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 8px;"));
        widgets::setButtonRole(button, widgets::ButtonRole::Text);
        // The action is moved into the button's connection, as the list of entries ends with this
        // constructor.
        connect(button, &QPushButton::clicked, this, [this, run = std::move(entry.run)] {
            // The sheet goes first, so what the entry opens is never under it.
            accept();
            // The sheet is deleted on close, but Qt does that only once control is back in the
            // event loop, so run still exists here after accept().
            if (run) run();
        });
        column->addWidget(button);
        m_entries.push_back(button);
    }
    column->addStretch(1);
}

// Compares with the text on the button, so the title has to be the translated one. An entry that
// was not offered, such as "Move up" for a first sibling, gives null.
QPushButton* TagActionsSheet::entry(const QString& title) const {
    for (QPushButton* button : m_entries) {
        if (button->text() == title) return button;
    }
    return nullptr;
}

QStringList TagActionsSheet::titles() const {
    QStringList out;
    for (QPushButton* button : m_entries) out << button->text();
    return out;
}

// The window itself is translucent, so what is painted here is all that shows of the sheet's
// shape.
void TagActionsSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, 16, widgets::currentThemeLook().surfaceHigh);
}

void TagActionsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
}

// Collects what the sheet needs when it opens and hands it to the entries as copies. An unknown id
// opens nothing and gives null.
TagActionsSheet* TagPoolView::openActions(const std::string& tagId) {
    const std::vector<graph::TagRecord>& all = m_model->tags();
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const graph::TagRecord& t) { return t.id == tagId; });
    if (it == all.end()) return nullptr;
    // Copied because the model's list can be replaced while the sheet is open, and the edit entry
    // needs the record then.
    const graph::TagRecord tag = *it;
    // Moving works among tags with the same parent, so first and last are judged within this group
    // and not by the visible rows.
    const std::vector<graph::TagRecord> siblings = tagChildrenOf(all, tag.parentId);
    int index = -1;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].id == tagId) index = static_cast<int>(i);
    }
    std::set<std::string> members;
    const auto tagged = m_container.read(fronts::membersForTagProvider(tagId));
    // If the members have not been loaded yet the set stays empty, and the sheet opens without
    // waiting for them.
    if (tagged.hasData()) {
        for (const auto& m : tagged.value()) members.insert(m.id);
    }
    // Each entry runs at some later click, so it has to check that the pool still exists.
    QPointer<TagPoolView> self(this);
    std::vector<TagActionsSheet::Entry> entries;
    entries.push_back({widgets::IconKind::People, tr("View members"), [self, tagId] {
                           if (self) self->openTag(tagId);
                       }});
    entries.push_back({widgets::IconKind::Edit, tr("Edit tag"), [self, tag] {
                           if (self) openTagEditor(self->window(), self->m_container, tag);
                       }});
    entries.push_back({widgets::IconKind::PersonAdd, tr("Add members"), [self, tagId, members] {
                           if (self) self->addMembers(tagId, members);
                       }});
    // With three siblings, position 0 gets only "Move down", 1 gets both and 2 gets only "Move
    // up". A single tag gets neither, and neither does a position of -1.
    if (index > 0) {
        entries.push_back({widgets::IconKind::ExpandLess, tr("Move up"), [self, tagId] {
                               if (self)
                                   startDetached(self->moveBy(tagId, -1), "tags", "move a tag");
                           }});
    }
    if (index >= 0 && index < static_cast<int>(siblings.size()) - 1) {
        entries.push_back({widgets::IconKind::ExpandMore, tr("Move down"), [self, tagId] {
                               if (self)
                                   startDetached(self->moveBy(tagId, 1), "tags", "move a tag");
                           }});
    }
    auto* sheet = new TagActionsSheet(tag, std::move(entries), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    // Returns at once instead of waiting for the answer. As the sheet deletes itself on closing,
    // the returned pointer is good only until then.
    sheet->open();
    return sheet;
}

void TagPoolView::addMembers(const std::string& tagId, std::set<std::string> members) {
    QPointer<TagPoolView> self(this);
    // Kept apart from the pool so that the write can go on if the pool goes away in the meantime;
    // the container has to outlive the write.
    state::Container* container = &m_container;
    widgets::showMemberPickerSheet(
        this, std::move(members), std::nullopt, tr("Add"),
        [self, container, tagId](std::optional<std::set<std::string>> picked) {
            // No value means the picker gave no choice, and an empty set leaves nobody to add;
            // neither starts a write.
            if (!self || !picked || picked->empty()) return;
            std::vector<std::string> ids(picked->begin(), picked->end());
            // The lambda captures nothing on purpose. It is gone when this callback returns while
            // the coroutine may still be waiting, and captures would go with it; parameters are
            // copied into the coroutine and last as long as it does.
            auto task = [](QPointer<TagPoolView> pool, state::Container* box, std::string target,
                           std::vector<std::string> memberIds) -> QCoro::Task<void> {
                try {
                    auto written = history::writeGraphOrDecline<bool>(
                        *box,
                        [target, memberIds](systems::SyncNotifier& notifier,
                                            systems::SyncScope scope) -> QCoro::Task<bool> {
                            auto adding = tagServiceFor(notifier, scope)
                                              .assignTagToMembers(target, memberIds);
                            co_await std::move(adding);
                            co_return true;
                        });
                    co_await std::move(written);
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    logError("tags", "Tagging members failed: " + describeException(error));
                    // The pool may have closed during the write; then the failure is only logged.
                    if (pool) {
                        widgets::showFailureSnackBar(pool, toQString(shell::friendlyErrorSentence(
                                                               error, "add these members")));
                    }
                }
            };
            startDetached(task(self, container, tagId, std::move(ids)), "tags", "tag members");
        });
}

}  // namespace tambrel::tags::ui
