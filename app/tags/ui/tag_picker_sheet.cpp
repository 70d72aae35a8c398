/*
 * Turns a flat list of tags into an indented tree and shows it in a modal bottom sheet where tags
 * are ticked. Tag deliveries, changed search text and opened groups end in rebuild(), which
 * computes the rows afresh with buildTagPickerRows and discards the row widgets. Scrolling and
 * resizing go to placeRows(), which keeps widgets for the rows near the view. The ticks live in
 * m_selected, apart from the rows, so they survive both paths. Row widgets are keyed by their
 * index in m_rows, so the two have to change together.
 */
#include "tags/ui/tag_picker_sheet.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/tag_providers.h"
#include "tags/tag_search.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_editor_sheet.h"
#include "tags/ui/tag_search_field.h"
#include "tags/ui/tag_sheet_parts.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::tags::ui {

namespace {

constexpr double kTopRadius = 16;
constexpr int kIndent = 14;
// Deeper rows stop moving right here: depth 8 and depth 20 both start at 8 + 8 * 14 = 120 pixels,
// which leaves room for the label.
constexpr int kMaxIndentLevels = 8;
constexpr int kRowHeight = 48;
constexpr int kSpareRows = 4;

QString trimmed(const QString& text) { return text.trimmed(); }
}  // namespace

// Indexes the tags by id and by parent first, then walks down from the roots and emits each row
// ahead of its children. The rows hold copies of the tags, so the result may outlive `all`.
TagPickerRows buildTagPickerRows(const std::vector<graph::TagRecord>& all,
                                 const std::set<std::string>& leaveOut, const std::string& query,
                                 const std::set<std::string>& expanded) {
    TagPickerRows out;
    const std::string trimmedQuery = toUtf8(trimmed(toQString(query)));
    const bool searching = !trimmedQuery.empty();
    // Not available means no check box rather than no row: a left-out tag is still listed while
    // something below it can be picked.
    const auto isAvailable = [&](const graph::TagRecord& t) { return !leaveOut.contains(t.id); };

    // Collected in full before the children are grouped, because a parent may come after its child
    // in `all`.
    std::unordered_set<std::string> ids;
    ids.reserve(all.size());
    for (const auto& t : all) ids.insert(t.id);
    for (const auto& t : all) {
        if (isAvailable(t)) ++out.available;
    }

    std::unordered_set<std::string> matchIds;
    if (searching) {
        // The filter returns the ancestors along with the matches, so they are counted too: "owl"
        // in Animals > Birds > Owls gives 3, or 2 when Owls is left out.
        for (const auto& t : filterTagsByQuery(all, trimmedQuery)) {
            matchIds.insert(t.id);
            if (isAvailable(t)) ++out.shownAvailable;
        }
    } else {
        out.shownAvailable = out.available;
    }

    // Children by parent in all-tags order; a parent that names no tag puts the child at the root.
    static const std::string kRoot;
    // Points into `all`, which stays unchanged during the call. The map is complete before the
    // walks begin, so the references childrenOf hands out stay good.
    std::unordered_map<std::string, std::vector<const graph::TagRecord*>> children;
    for (const auto& t : all) {
        const bool nested = t.parentId && ids.contains(*t.parentId);
        children[nested ? *t.parentId : kRoot].push_back(&t);
    }
    const auto childrenOf =
        [&](const std::string& id) -> const std::vector<const graph::TagRecord*>& {
        static const std::vector<const graph::TagRecord*> kNone;
        const auto it = children.find(id);
        return it == children.end() ? kNone : it->second;
    };

    // Memoised; a tag met again on its own walk (a parent cycle) counts as having none.
    std::unordered_map<std::string, bool> hasAvailableBelow;
    // Looks through left-out children to whatever depth, so a tag counts even when the nearest
    // pickable one is a grandchild. The query plays no part here; listed() adds it.
    std::function<bool(const graph::TagRecord&)> availableBelow =
        [&](const graph::TagRecord& t) -> bool {
        if (const auto it = hasAvailableBelow.find(t.id); it != hasAvailableBelow.end()) {
            return it->second;
        }
        // Has to be stored before the recursion, or a walk that entered a parent cycle would
        // descend without end.
        hasAvailableBelow[t.id] = false;
        bool any = false;
        for (const graph::TagRecord* child : childrenOf(t.id)) {
            if (isAvailable(*child) || availableBelow(*child)) {
                any = true;
                break;
            }
        }
        hasAvailableBelow[t.id] = any;
        return any;
    };
    const auto listed = [&](const graph::TagRecord& t) {
        return (!searching || matchIds.contains(t.id)) && (isAvailable(t) || availableBelow(t));
    };

    std::unordered_set<std::string> onPath;
    std::function<void(const std::vector<const graph::TagRecord*>&, int)> addRows =
        [&](const std::vector<const graph::TagRecord*>& list, int depth) {
            for (const graph::TagRecord* t : list) {
                // The id is taken out again after its subtree, so this checks the path from the
                // root to here, not all tags seen so far.
                if (!onPath.insert(t->id).second) continue;
                std::vector<const graph::TagRecord*> visible;
                for (const graph::TagRecord* child : childrenOf(t->id)) {
                    if (listed(*child)) visible.push_back(child);
                }
                // Listed children make a group, not children as such: with Red left out, Colours
                // becomes a plain row. A left-out tag without a listed child gets no row.
                if (!visible.empty()) {
                    TagPickerRow row;
                    row.tag = *t;
                    row.depth = depth;
                    row.group = true;
                    // A search opens groups without touching `expanded`, so each falls back to its
                    // own state once the query is cleared.
                    row.open = searching || expanded.contains(t->id);
                    // Counts direct children: Animals with Birds and Cats gives 2, while Owls is
                    // counted at Birds. A left-out child that is listed for the sake of its own
                    // children is not counted.
                    row.count = static_cast<int>(
                        std::count_if(visible.begin(), visible.end(),
                                      [&](const graph::TagRecord* c) { return isAvailable(*c); }));
                    row.available = isAvailable(*t);
                    const bool open = row.open;
                    out.rows.push_back(std::move(row));
                    if (open) addRows(visible, depth + 1);
                } else if (isAvailable(*t)) {
                    TagPickerRow row;
                    row.tag = *t;
                    row.depth = depth;
                    row.available = true;
                    out.rows.push_back(std::move(row));
                }
                onPath.erase(t->id);
            }
        };
    std::vector<const graph::TagRecord*> roots;
    // Tags in a parent cycle each name a tag that exists, so none of them is filed under the root
    // and the walk from here does not reach them.
    for (const graph::TagRecord* t : childrenOf(kRoot)) {
        if (listed(*t)) roots.push_back(t);
    }
    addRows(roots, 0);
    return out;
}

// For a window 1000 high, 780 is left after the 220 and 45 % is 450, so the list gets 450.
int tagPickerListHeight(int windowHeight) { return tagSheetListHeight(windowHeight, 220, 0.45); }

// ---- TagPickerSheet ---------------------------------------------------------------------------

TagPickerSheet::TagPickerSheet(state::Container& container, std::set<std::string> leaveOut,
                               QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_leaveOut(std::move(leaveOut)) {
    setObjectName(QStringLiteral("tagPickerSheet"));
    // The create button's handler holds this pointer while the sheet lives, so the container must
    // outlive the sheet.
    state::Container* tagsOf = &container;
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(12);
    column->addWidget(newSheetDragHandle(this), 0, Qt::AlignHCenter);
    column->addWidget(newSheetTitle(tr("ADD TAGS"), this));
    m_search = new TagSearchField(tr("Search tags…"), tr("tag"), tr("tags"), this);
    column->addWidget(m_search);

    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("tagPickerList"));
    // The list has no layout and is sized by hand to the height of all its rows. A resizable
    // scroll area would fit it to the viewport and leave nothing to scroll.
    m_scroller->setWidgetResizable(false);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("tagPickerRows"));
    // The scroll area takes ownership of the list and turns its background fill on, so the fill
    // can be turned off only after this call.
    m_scroller->setWidget(m_list);
    // The sheet's surface shows through the list.
    m_list->setAutoFillBackground(false);
    connect(m_scroller->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { placeRows(); });
    column->addWidget(m_scroller);
    m_empty = new QLabel(tr("No tags available"), this);
    m_empty->setObjectName(QStringLiteral("tagPickerEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(160);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    column->addWidget(m_empty);
    // A system with no tag yet, or none that fits, gets one made here without leaving the sheet.
    m_create = newCreateTagButton(this);
    connect(m_create, &QPushButton::clicked, this, [this, tagsOf] {
        // The editor's callback may run after the sheet is gone; the guarded pointer is null by
        // then.
        QPointer<TagPickerSheet> self(this);
        openNewTagEditor(parentWidget() ? parentWidget() : this, *tagsOf, m_search->text(),
                         [self](const std::string& id) {
                             if (!self) return;
                             // The id is remembered first, then the present list goes through
                             // setTags again. That ticks the tag at once if the list already holds
                             // it; otherwise the id waits for a later delivery.
                             self->m_tickWhenListed = id;
                             self->setTags(self->m_all);
                         });
    });
    column->addWidget(m_create, 0, Qt::AlignLeft);

    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("tagPickerAdd"));
    widgets::setButtonRole(m_add, widgets::ButtonRole::Filled);
    m_add->setMinimumHeight(44);
    column->addWidget(m_add);

    connect(m_search, &TagSearchField::textChanged, this,
            [this](const QString& text) { applyQuery(text); });
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_selected.empty()) return;
        // picked goes out while the sheet is still open; accept() then finishes the dialog, and
        // its Accepted result is what makes showTagPickerSheet answer with the tags.
        emit picked(m_selected);
        accept();
    });

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(fronts::allTagsProvider,
                   [this](const state::AsyncValue<std::vector<graph::TagRecord>>& value) {
                       // Without data the list is emptied, but the ticks stay, since setTags does
                       // not clear m_selected.
                       setTags(value.hasData() ? value.value() : std::vector<graph::TagRecord>{});
                   });
    refreshButton();
}

void TagPickerSheet::setTags(std::vector<graph::TagRecord> tags) {
    m_all = std::move(tags);
    rebuild();
    if (!m_tickWhenListed) return;
    // Searches all the tags rather than the rows, so a new tag hidden by the search or inside a
    // closed group is ticked as well.
    const auto made = std::find_if(m_all.begin(), m_all.end(), [&](const graph::TagRecord& t) {
        return t.id == *m_tickWhenListed;
    });
    if (made == m_all.end()) return;
    // Forgotten before the tick, so a later delivery does not tick the tag again after the user
    // has unticked it.
    m_tickWhenListed.reset();
    // toggle() would untick a tag that is already selected.
    if (!isSelected(made->id)) toggle(*made);
}

void TagPickerSheet::applyQuery(const QString& text) {
    const std::string next = toUtf8(trimmed(text));
    // Compared after trimming, so a typed blank at either end does not cost a rebuild and its new
    // widgets.
    if (next == m_query) return;
    m_query = next;
    rebuild();
}

bool TagPickerSheet::isSelected(const std::string& id) const {
    return std::any_of(m_selected.begin(), m_selected.end(),
                       [&](const graph::TagRecord& t) { return t.id == id; });
}

// Check boxes, taps on leaf rows and setTags all tick through here. A new tick goes to the end, so
// unticking a tag and ticking it again moves it behind the others.
void TagPickerSheet::toggle(const graph::TagRecord& tag) {
    const auto it = std::find_if(m_selected.begin(), m_selected.end(),
                                 [&](const graph::TagRecord& t) { return t.id == tag.id; });
    if (it != m_selected.end()) {
        m_selected.erase(it);
    } else {
        m_selected.push_back(tag);
    }
    // Boxes exist just for the rows near the view; a row made later reads its state from
    // m_selected in newRow.
    for (auto* box : m_list ? m_list->findChildren<QCheckBox*>() : QList<QCheckBox*>()) {
        if (box->property("tagId").toString() == toQString(tag.id)) {
            // Unblocked, setChecked would emit toggled, whose handler calls toggle() again and
            // undoes the change.
            const QSignalBlocker block(box);
            box->setChecked(isSelected(tag.id));
        }
    }
    refreshButton();
}

void TagPickerSheet::toggleOpen(const std::string& tagId) {
    // erase returns 0 when the group was not open, and then the id is added.
    if (!m_expanded.erase(tagId)) m_expanded.insert(tagId);
    rebuild();
}

QWidget* TagPickerSheet::newRow(const TagPickerRow& row) {
    // A copy, because the handlers below outlast the `row` reference and rebuild() replaces
    // m_rows.
    const graph::TagRecord tag = row.tag;
    // Opening a group deletes the row widgets, the tapped one included, so that call is queued
    // until the tap handler has returned. Ticking a leaf deletes no row and can run directly.
    auto* widget =
        new TagTapRow(row.group ? std::function<void()>([this, id = tag.id] {
                          QMetaObject::invokeMethod(
                              this, [this, id] { toggleOpen(id); }, Qt::QueuedConnection);
                      })
                                : std::function<void()>([this, tag] { toggle(tag); }),
                      false, m_list);
    widget->setObjectName(
        (row.group ? QStringLiteral("tagPickerGroup:") : QStringLiteral("tagPickerLeaf:")) +
        toQString(tag.id));
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(8 + std::min(row.depth, kMaxIndentLevels) * kIndent, 4, 8, 4);
    line->setSpacing(8);
    if (row.available) {
        auto* box = new QCheckBox(widget);
        box->setMinimumSize(24, 24);
        box->setProperty("tagId", toQString(tag.id));
        // Set before the handler is connected; the other way round, building a ticked row would
        // run toggle() and untick the tag.
        box->setChecked(isSelected(tag.id));
        box->setAccessibleName(
            toQString(tag.label.empty() && tag.symbol ? *tag.symbol : tag.label));
        connect(box, &QCheckBox::toggled, this, [this, tag] { toggle(tag); });
        line->addWidget(box);
    }
    if (row.group) {
        QColor tint = widgets::toQColor(tag.color);
        tint.setAlpha(40);
        widget->setTint(tint);
        if (tag.symbol && !tag.symbol->empty()) {
            auto* symbol = new QLabel(toQString(*tag.symbol), widget);
            widgets::setTextRole(symbol, widgets::TextColorRole::Primary);
            line->addWidget(symbol);
        }
        auto* name = new QLabel(
            toQString(tag.label.empty() && tag.symbol ? *tag.symbol : tag.label), widget);
        name->setObjectName(QStringLiteral("tagPickerGroupName"));
        name->setWordWrap(true);
        // Rows have a fixed height, so a long wrapped name is held to two lines.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
        widgets::setTextStyle(name, shell::TextRole::BodyMedium, -1, 600);
        widgets::setTextRole(name, widgets::TextColorRole::Primary);
        line->addWidget(name, 1);
        auto* count = new QLabel(QString::number(row.count), widget);
        count->setObjectName(QStringLiteral("tagPickerGroupCount"));
        widgets::setTextRole(count, widgets::TextColorRole::Secondary);
        line->addWidget(count);
        auto* chevron = new QLabel(widget);
        chevron->setObjectName(QStringLiteral("tagPickerGroupChevron"));
        chevron->setProperty("open", row.open);
        chevron->setPixmap(
            widgets::icon(row.open ? widgets::IconKind::ExpandLess : widgets::IconKind::ExpandMore,
                          widgets::toQColor(widgets::currentThemeLook().textSecondary), 18)
                .pixmap(18, 18));
        line->addWidget(chevron);
        widget->setAccessibleName(name->text());
    } else {
        line->addWidget(new TagChip(tag, false, 200.0, {}, widget));
        line->addStretch(1);
        widget->setAccessibleName(tagChipAccessibleName(tag));
    }
    return widget;
}

void TagPickerSheet::rebuild() {
    m_rows = buildTagPickerRows(m_all, m_leaveOut, m_query, m_expanded);
    // These count tags, not rows, so the children of closed groups are included: eight tags can
    // show as four rows.
    m_search->setCounts(m_rows.shownAvailable, m_rows.available);
    // The rows stand for the previous tree: all of them go.
    for (auto& [index, widget] : m_rowWidgets) delete widget;
    // Cleared before the sizes change below: a shorter list can move the scroll bar, whose signal
    // runs placeRows() at once, and that must not meet deleted widgets.
    m_rowWidgets.clear();
    const int count = static_cast<int>(m_rows.rows.size());
    const bool any = count > 0;
    m_scroller->setVisible(any);
    m_empty->setVisible(!any);
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    const int cap = tagPickerListHeight(host ? host->height() : 800);
    // Three rows need 3 * 48 + 2 = 146 pixels; a list that needs more than the cap scrolls.
    m_scroller->setFixedHeight(std::min(cap, count * kRowHeight + 2));
    m_list->resize(m_scroller->viewport()->width(), count * kRowHeight);
    placeRows();
    refreshButton();
    // A hidden sheet has no place to take yet; showEvent rebuilds and places it.
    if (!isVisible()) return;
    // The layout takes the new rows now: its minimum height would otherwise stay that of a
    // passing state (the rows shown before the empty text was hidden), hold the sheet taller
    // than its place and push its foot, the add button with it, below the window's edge.
    if (layout()) layout()->activate();
    widgets::placeAsBottomSheet(*this);
}

// Only the rows in sight (and a few either side) are widgets: a tree of thousands of tags opens
// and filters in the time of the rows a person can see.
void TagPickerSheet::placeRows() {
    const int count = static_cast<int>(m_rows.rows.size());
    const int width = m_scroller->viewport()->width();
    // The viewport's width can change between rebuilds, for instance when the scroll bar appears.
    if (m_list->width() != width) m_list->resize(width, count * kRowHeight);
    const int top = m_scroller->verticalScrollBar()->value();
    // The viewport can lag behind a height just set on the scroll area. The larger value makes a
    // few rows too many instead of leaving a gap.
    const int height = std::max(m_scroller->viewport()->height(), m_scroller->height());
    // Both ends are inclusive. With the view at 480 and 450 high, rows 10 to 19 are seen and rows
    // 6 to 23 are made.
    const auto [first, last] = rowsInSight(top, height, kRowHeight, count, kSpareRows);
    for (auto it = m_rowWidgets.begin(); it != m_rowWidgets.end();) {
        if (it->first < first || it->first > last) {
            delete it->second;
            it = m_rowWidgets.erase(it);
        } else {
            it->second->setGeometry(0, it->first * kRowHeight, width, kRowHeight - 2);
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        // A row that stays near the view keeps its widget; just the missing indexes are filled.
        if (m_rowWidgets.contains(i)) continue;
        QWidget* row = newRow(m_rows.rows[static_cast<size_t>(i)]);
        row->setGeometry(0, i * kRowHeight, width, kRowHeight - 2);
        // A child added to a parent that is already visible stays hidden until it is shown.
        row->show();
        m_rowWidgets.emplace(i, row);
    }
}

// The map iterates by index, which gives list order. A later scroll, resize or rebuild may delete
// these widgets, so the pointers are not for keeping.
std::vector<QWidget*> TagPickerSheet::rowWidgets() const {
    std::vector<QWidget*> out;
    for (const auto& [index, widget] : m_rowWidgets) out.push_back(widget);
    return out;
}

// No layout manages the rows, so a new width has to be handed to them here.
void TagPickerSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeRows();
}

void TagPickerSheet::refreshButton() {
    const size_t n = m_selected.size();
    if (n == 0) {
        m_add->setText(tr("Select tags"));
        m_add->setEnabled(false);
        return;
    }
    m_add->setText(tr("Add ") + QString::number(n) + QLatin1Char(' ') +
                   (n == 1 ? tr("tag") : tr("tags")));
    m_add->setEnabled(true);
}

// The translucent window has no background of its own, so the sheet's rounded surface is painted
// here.
void TagPickerSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void TagPickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The constructor's sizes came from a sheet not yet laid out, and the host window may have
    // been resized since.
    rebuild();
    widgets::placeAsBottomSheet(*this);
    m_search->edit()->setFocus();
}

TagPickerSheet* showTagPickerSheet(
    QWidget* context, state::Container& container, std::set<std::string> leaveOut,
    std::function<void(std::optional<std::vector<graph::TagRecord>>)> done) {
    auto* sheet = new TagPickerSheet(container, std::move(leaveOut), context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    // finished arrives before the sheet is deleted, as closing defers the deletion to the event
    // loop, so selected() can still be read. The returned pointer must not be used once that
    // deletion has run.
    QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done = std::move(done)](int result) {
        if (!done) return;
        if (result == QDialog::Accepted) {
            done(sheet->selected());
        } else {
            done(std::nullopt);
        }
    });
    sheet->open();
    return sheet;
}

}  // namespace tambrel::tags::ui
