/*
 * Shows the journal entries as a searchable, scrolling list and builds row widgets only for the
 * entries near the viewport. The search bar writes its text into a shared query provider. The pool
 * watches that provider together with the entries, the scope filter and the members, and rebuilds
 * its body when one of them changes. A rebuild picks one state to show and, when there are
 * entries, filters them through a search index and hands the result to a row list. The row list
 * does its work only once it sits inside the scroll area's viewport, and it lays itself out again
 * on scrolling, resizing and showing.
 */
#include "journal/ui/journal_pool.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_queries.h"
#include "journal/journal_excerpt.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_texts.h"
#include "members/member_order.h"
#include "shell/friendly_error.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "widgets/card_drag_source.h"
#include "widgets/carried_card.h"
#include "widgets/editor_app_bar.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/skeleton_view.h"

namespace tambrel::journal::ui {

// Holds the search text as UTF-8. The search bar writes it and the pool reads it; since it lives
// in the container and not in the field, a newly built bar starts with the text already there.
const state::NotifierProvider<state::SimpleValueNotifier<std::string>> journalSearchQueryProvider =
    state::simpleValueProvider<std::string>("journalSearchQueryProvider", std::string());

namespace {

inline constexpr const char* kNewEntryLocation = "/journal/new";
inline constexpr int64_t kPickupDelayMs = 150;
inline constexpr int kRowSpacing = 6;

// Does nothing when no router is found for the widget.
void push(const QWidget* from, const std::string& location) {
    if (shell::Router* router = widgets::routerOf(from)) router->push(location);
}

QToolButton* roundAddButton(const QString& tooltip, QWidget* parent) {
    auto* add = new QToolButton(parent);
    add->setToolTip(tooltip);
    add->setAccessibleName(tooltip);
    add->setAutoRaise(true);
    add->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 18));
    add->setFixedSize(28, 28);
    return add;
}

// Empties the layout from the front until takeAt() returns null. The widgets are detached at once,
// which makes a row list's late layout calls return early, but they are deleted only from the
// event loop, so code still running in one of them can finish.
void clearRows(QVBoxLayout* rows) {
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller. Deleting the item does not delete the
        // widget it held.
        delete item;
    }
}

}  // namespace

// ---- Entry ------------------------------------------------------------------------------------

JournalPoolEntry::JournalPoolEntry(JournalEntry entry, const QString& excerpt, QWidget* parent)
    : QFrame(parent), m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("journalPoolEntry"));
    setFrameShape(QFrame::StyledPanel);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    // Read from m_entry, because the entry parameter was moved from in the initializer list.
    const QString title = toQString(m_entry.title);
    // One line of the title, cut with an ellipsis: a long title keeps the list as wide as its
    // column.
    m_title = new widgets::ElidedLabel(title.isEmpty() ? tr("(untitled)") : title, 1, this);
    m_title->setObjectName(QStringLiteral("journalPoolEntryTitle"));
    // Plain text keeps markup typed into a title from being rendered; it shows as it was written.
    m_title->setTextFormat(Qt::PlainText);
    widgets::setTextStyle(m_title, shell::TextRole::TitleSmall);
    column->addWidget(m_title);
    // Two lines of the content, the second cut with an ellipsis so a longer entry reads as
    // going on rather than stopping mid-word.
    m_content = new widgets::ElidedLabel(excerpt, 2, this);
    m_content->setObjectName(QStringLiteral("journalPoolEntryContent"));
    m_content->setTextFormat(Qt::PlainText);
    // A hidden label takes no room in the layout, so an entry without an excerpt gets a lower row.
    // Row heights therefore differ, and the row list has to measure them.
    m_content->setVisible(!m_content->text().isEmpty());
    widgets::setTextRole(m_content, widgets::TextColorRole::Secondary);
    column->addWidget(m_content);
    m_date = new QLabel(journalDateKey(localDateTimeOf(m_entry.date)), this);
    m_date->setObjectName(QStringLiteral("journalPoolEntryDate"));
    widgets::setTextRole(m_date, widgets::TextColorRole::Tertiary);
    column->addWidget(m_date);
    setAccessibleName(m_title->text());
}

// Opens the entry on release, not on press, and only if the pointer is still inside the frame:
// pressing, sliding off and letting go opens nothing. An entry with the id "a1" opens
// "/journal/a1".
void JournalPoolEntry::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit tapped();
        push(this, "/journal/" + m_entry.id);
    }
}

// ---- Search bar ---------------------------------------------------------------------------------

JournalSearchBar::JournalSearchBar(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("journalSearchBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(this);
    icon->setPixmap(
        widgets::iconPixmap(widgets::IconKind::Search,
                            widgets::toQColor(widgets::currentThemeLook().textSecondary), 18));
    row->addWidget(icon);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("journalSearchField"));
    m_field->setPlaceholderText(tr("Search…"));
    m_field->setAccessibleName(tr("Search journal entries"));
    // Set before textChanged is connected, so restoring the stored query does not write it back to
    // the provider. For the same reason the clear button's first visibility is set by hand below.
    m_field->setText(toQString(container.read(journalSearchQueryProvider)));
    row->addWidget(m_field, 1);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("journalSearchClear"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setAccessibleName(tr("Clear search"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 16));
    m_clear->setVisible(!m_field->text().isEmpty());
    row->addWidget(m_clear);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        // Each change of the text goes straight to the provider, without a delay, and the pool
        // rebuilds in answer.
        m_container.notifier(journalSearchQueryProvider).set(toUtf8(text));
    });
    // Clearing the field emits textChanged, and the handler above then hides the button and
    // empties the stored query. No second write is needed here.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_field->clear(); });
    // Another active system starts with an empty search.
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    binding->watch(systems::activeAddressProvider,
                   [this](const std::optional<systems::SystemId>& active) {
                       // While m_active is still empty the value is only remembered, so a query
                       // restored from the provider survives the first report. The field is
                       // cleared only when a later value differs from the remembered one.
                       if (m_active && *m_active != active) m_field->clear();
                       m_active = active;
                   });
}

// ---- Rows ---------------------------------------------------------------------------------------

JournalRowList::JournalRowList(std::vector<JournalEntry> entries, MemberNameLookup nameOf,
                               Clock* clock, QScrollArea* scroll, QWidget* parent)
    : QWidget(parent),
      m_entries(std::move(entries)),
      m_nameOf(std::move(nameOf)),
      m_clock(clock),
      m_scroll(scroll),
      m_viewport(scroll->viewport()),
      m_heights(m_entries.size(), 0) {
    setObjectName(QStringLiteral("journalRowList"));
    // The height is set by layoutRows() through setFixedHeight(), so the surrounding layout must
    // not stretch or squeeze the list.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The viewport can grow taller without the list itself being resized, which would bring rows
    // into view that have not been made. Its resize events are watched for that case.
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { layoutRows(); });
}

// Builds the entry, wraps it in its drag source, measures it at the list's width and records both
// widget and height. The row is neither placed nor shown here; layoutRows() does that. The index
// must not have a row yet, since emplace() would keep the old one.
QWidget* JournalRowList::makeRow(size_t index) {
    const JournalEntry& entry = m_entries[index];
    auto* row = new JournalPoolEntry(entry, toQString(plainJournalText(entry.content, m_nameOf)));
    // A hold of 150 ms picks the entry up as a journal card.
    widgets::CardDragSource::Options drag;
    // The payload captures a copy of the id and not a reference to the entry, so it does not
    // depend on m_entries.
    drag.payload = [id = entry.id] {
        widgets::Carried carried;
        carried.card.ref = graph::CardRef{"", graph::CardKind::JournalEntry, id};
        return carried;
    };
    drag.delayMs = kPickupDelayMs;
    drag.longPressMenu = false;
    auto* source = new widgets::CardDragSource(row, std::move(drag), widgets::DragSettings{},
                                               m_clock ? *m_clock : systemClock(), this);
    const int height = rowHeight(row);
    source->setMinimumHeight(height);
    m_heights[index] = height;
    // The first row measured stands for every row not yet seen, so the list's height (and the
    // scroll bar) moves only by what the rows seen differ from it.
    if (m_estimate == 0) m_estimate = height;
    m_rows.emplace(index, source);
    return source;
}

// Works out which entries the viewport shows, makes the rows that are lacking, drops those
// outside, places the rest and sets the list's full height. Entries without a widget still take up
// their measured or estimated height, so the scroll range covers the whole list.
void JournalRowList::layoutRows() {
    // Cleared before the early returns. If it stayed set after one of them, scheduleLayout() would
    // never queue another pass.
    m_layoutPending = false;
    // Setting the height further down can trigger resizeEvent() or move the scroll bar, and both
    // call back into this method. The m_inLayout guard ends such nested calls.
    if (m_inLayout || m_entries.empty() || !m_scroll) return;
    QWidget* viewport = m_scroll->viewport();
    // A list taken out of the pool only waits to be deleted.
    if (!viewport->isAncestorOf(this)) return;
    m_inLayout = true;
    const size_t n = m_entries.size();
    // Without an estimate every entry not yet seen would count as height 0. Row 0 is made for its
    // height alone if it is out of view; the clean-up below then removes the widget, while the
    // height stays recorded.
    if (m_estimate == 0) (void)makeRow(0);
    // The part of the list the viewport shows, in the list's own coordinates.
    const int top = mapFrom(viewport, QPoint(0, 0)).y();
    // A viewport of height 0 counts as one pixel high, so that bottom - 1 is never above top.
    const int bottom = top + std::max(viewport->height(), 1);
    std::vector<int> offsets(n + 1, 0);
    // A stored height of 0 means not measured yet, and the estimate stands in for it.
    const auto heightOf = [this](size_t i) { return m_heights[i] ? m_heights[i] : m_estimate; };
    size_t lo = 0;
    size_t hi = 0;
    // Rows made in a pass may differ from the estimate and move the rows below them: measure,
    // place again, until the rows in view are all measured (a few passes at most).
    for (int pass = 0; pass < 4; ++pass) {
        int y = 0;
        for (size_t i = 0; i < n; ++i) {
            offsets[i] = y;
            // The gap goes between rows but not after the last. Three rows of 50 start at 0, 56
            // and 112, and offsets[n] becomes 162, the height of the whole list.
            y += heightOf(i) + (i + 1 < n ? kRowSpacing : 0);
        }
        offsets[n] = y;
        // Returns the index of the first row starting below the given position. The search leaves
        // out offsets[n], the total height, so the result is at most n and the row before it is a
        // real one.
        const auto firstAfter = [&](int at) {
            return static_cast<size_t>(
                std::upper_bound(offsets.begin(), offsets.begin() + static_cast<ptrdiff_t>(n), at) -
                offsets.begin());
        };
        // The row before the first one starting after top is the one that covers top. The max()
        // handles a top above the list, such as -4 when the body's margin is in view: firstAfter()
        // gives 0 and the result is row 0.
        const size_t first = std::max<size_t>(firstAfter(top), 1) - 1;
        const size_t last = std::max<size_t>(firstAfter(bottom - 1), 1) - 1;
        // One spare row is kept on each side of the view. With ten rows of 60 and a view from 140
        // to 340, the offsets run 0, 66, 132, 198 and so on: first is 2, last is 5, and rows 1 to
        // 6 are made.
        lo = first > 0 ? first - 1 : 0;
        hi = std::min(n - 1, last + 1);
        bool moved = false;
        for (size_t i = lo; i <= hi; ++i) {
            if (m_rows.count(i)) continue;
            (void)makeRow(i);
            // A new row exactly as high as the estimate leaves the offsets right. Only a different
            // height calls for another pass.
            moved = moved || m_heights[i] != m_estimate;
        }
        if (!moved) break;
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        // Dropping a row leaves its entry in m_heights, so the rows below it do not shift when it
        // goes out of view.
        auto* source = static_cast<widgets::CardDragSource*>(it->second);
        // A row being carried stays until its drag ends.
        if ((it->first < lo || it->first > hi) && !source->isDragging()) {
            source->hide();
            source->setParent(nullptr);
            source->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [i, source] : m_rows) {
        // This also places a row outside the range that is still being dragged, at the offset of
        // its own entry.
        source->setGeometry(0, offsets[i], width(), heightOf(i));
        // Qt does not show a child added to an already visible parent by itself. While the list is
        // hidden, nothing is shown here; showEvent() queues a pass for later.
        if (!source->isVisible() && isVisible()) source->show();
    }
    // Set only when it changes, to spare the surrounding layout a needless update. m_inLayout is
    // still true here, so a resize caused by this call does not start a nested layout.
    if (height() != offsets[n] || minimumHeight() != offsets[n]) setFixedHeight(offsets[n]);
    m_inLayout = false;
}

// Merges requests: several calls before the event loop runs lead to one queued pass. Because the
// call is bound to this object, it is dropped if the list is destroyed first.
void JournalRowList::scheduleLayout() {
    if (m_layoutPending) return;
    m_layoutPending = true;
    QMetaObject::invokeMethod(
        this, [this] { layoutRows(); }, Qt::QueuedConnection);
}

int JournalRowList::rowHeight(const QWidget* row) const {
    // The content wraps into the width it is given: a row is as high as it is at the list's width.
    return row->hasHeightForWidth() && width() > 0 ? row->heightForWidth(width())
                                                   : row->sizeHint().height();
}

void JournalRowList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        // Another width: the rows made are measured again, those not yet seen start over from
        // the first one's height.
        std::fill(m_heights.begin(), m_heights.end(), 0);
        m_estimate = 0;
        // If no row has been made, the estimate stays 0 and layoutRows() makes row 0 to get a new
        // one.
        for (const auto& [i, made] : m_rows) {
            const QWidget* row = static_cast<widgets::CardDragSource*>(made)->child();
            if (!row) continue;
            const int height = rowHeight(row);
            made->setMinimumHeight(height);
            m_heights[i] = height;
            if (m_estimate == 0) m_estimate = height;
        }
    }
    // Runs for changes of height too. When the change came from layoutRows() itself, the guard
    // there returns at once.
    layoutRows();
}

void JournalRowList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleLayout();
}

// Only observes: the event is passed on to the base class and not consumed. The layout is queued,
// not run in the middle of the viewport's own resize.
bool JournalRowList::eventFilter(QObject* watched, QEvent* event) {
    // Compared as it was installed, never read through the scroll area: the viewport also sends
    // its events while the scroll area around it is being destroyed.
    if (event->type() == QEvent::Resize && watched == m_viewport) {
        scheduleLayout();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Pool
// ----------------------------------------------------------------------------------------

JournalPool::JournalPool(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("homeJournalsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    auto* head = new QHBoxLayout();
    head->addWidget(widgets::sectionLabel(tr("JOURNALS"), this));
    head->addStretch(1);
    m_add = roundAddButton(tr("New journal entry"), this);
    m_add->setObjectName(QStringLiteral("journalPoolAdd"));
    connect(m_add, &QToolButton::clicked, this, [this] { openNew(); });
    head->addWidget(m_add);
    column->addLayout(head);
    m_search = new JournalSearchBar(container, this);
    column->addWidget(m_search);
    m_scroll = new QScrollArea(this);
    // The body follows the viewport's width, and the row list gets its width from the body. A
    // wider or narrower pool thus reaches resizeEvent() and has its rows measured again.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_body = new QWidget();
    m_bodyRows = new QVBoxLayout(m_body);
    m_bodyRows->setContentsMargins(0, 4, 0, 0);
    m_bodyRows->setSpacing(kRowSpacing);
    m_scroll->setWidget(m_body);
    column->addWidget(m_scroll, 1);
    m_binding = new tambrel::ui::ProviderBinding(this, container);
    // Bound last, after the search bar, the scroll area and the body layout that rebuild() uses
    // have been created.
    m_binding->rebuildOn([this] { rebuild(); }, journalEntriesProvider, journalSearchQueryProvider,
                         fronts::subsystemScopeFilterProvider, members::membersProvider);
}

// The binding calls rebuild(), which uses the pool's members and child widgets. A destructor's
// body runs before the members are destroyed, so deleting the binding here ends those calls while
// everything they touch still exists.
JournalPool::~JournalPool() { delete m_binding; }

void JournalPool::openNew() { push(this, kNewEntryLocation); }

// Throws the old body away and fills it anew. The cases are tested in order: first load, error, no
// entries, scope still computing, and last the list itself. Each of them records its name in
// m_state, and all but the last return early.
void JournalPool::rebuild() {
    clearRows(m_bodyRows);
    const auto entries = m_container.read(journalEntriesProvider);
    const fronts::ScopeFilterState scopeState =
        m_container.read(fronts::subsystemScopeFilterProvider);
    // Hidden only without entries: hiding the field while the user types in it would drop focus.
    // While the list reloads it keeps showing the entries it had.
    const bool anyEntries =
        !entries.hasError() && entries.previous() && !entries.previous()->empty();
    // Judged by all entries and not by the filtered ones, so a query without matches leaves the
    // field in place to be corrected.
    m_search->setVisible(anyEntries);
    if (entries.isLoading() && !entries.previous()) {
        m_state = "loading";
        // An entry's tile ends with its date: the placeholder tiles end with a bar for it.
        m_bodyRows->addWidget(new widgets::SkeletonTileList(4, false, true), 1);
        return;
    }
    if (entries.hasError()) {
        m_state = "error";
        // The cause goes to the log; the list says in plain words what could not be done.
        log(LogLevel::Error, "JournalPool", "entries could not be read: " + entries.errorText());
        auto* line = new QLabel(tr("Journal pool error: ") +
                                toQString(shell::friendlyErrorSentence(
                                    entries.error(), "read this system's journal entries")));
        line->setObjectName(QStringLiteral("journalPoolError"));
        line->setWordWrap(true);
        widgets::setTextRole(line, widgets::TextColorRole::Danger);
        m_bodyRows->addWidget(line);
        m_bodyRows->addStretch(1);
        return;
    }
    const std::vector<JournalEntry>& all = *entries.previous();
    if (all.empty()) {
        m_state = "empty";
        auto* empty = new QWidget();
        empty->setObjectName(QStringLiteral("journalPoolEmpty"));
        auto* rows = new QVBoxLayout(empty);
        rows->addStretch(1);
        auto* icon = new QLabel();
        icon->setPixmap(
            widgets::iconPixmap(widgets::IconKind::Book,
                                widgets::toQColor(widgets::currentThemeLook().textSecondary), 40));
        icon->setAlignment(Qt::AlignCenter);
        rows->addWidget(icon);
        auto* heading = new QLabel(tr("No entries yet"));
        heading->setAlignment(Qt::AlignCenter);
        widgets::setTextStyle(heading, shell::TextRole::TitleMedium);
        rows->addWidget(heading);
        auto* text = new QLabel(tr("Write your first journal entry to begin the chronicle."));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        widgets::setTextRole(text, widgets::TextColorRole::Secondary);
        rows->addWidget(text);
        auto* button = new QPushButton(tr("New entry"));
        button->setObjectName(QStringLiteral("journalPoolNewEntry"));
        button->setIcon(
            widgets::lookIcon(widgets::IconKind::Edit, &shell::ThemeLook::background, 18));
        widgets::setButtonRole(button, widgets::ButtonRole::Filled);
        connect(button, &QPushButton::clicked, this, [this] { openNew(); });
        rows->addWidget(button, 0, Qt::AlignCenter);
        rows->addStretch(1);
        m_bodyRows->addWidget(empty, 1);
        return;
    }
    // A failed scope removes the filter; a scope still computing shows the placeholder.
    std::optional<fronts::SubsystemScopeFilter> scope;
    // An unset scope state means no filter. While a scope is computed again, the previous one
    // stays in force.
    if (scopeState) {
        if (scopeState->isLoading() && !scopeState->previous()) {
            m_state = "scopeLoading";
            m_bodyRows->addWidget(new widgets::SkeletonTileList(3, false, false), 1);
            return;
        }
        if (!scopeState->hasError()) scope = scopeState->previous();
    }
    m_state = "entries";
    const QString query = toQString(m_container.read(journalSearchQueryProvider));
    // Mentions read as the names of the members they link to, in the excerpts and the search.
    // The names are gathered again only when the member list changes, not on each keystroke.
    const auto members = m_container.read(members::membersProvider);
    const graph::SharedMembers memberList = members.previous().value_or(graph::SharedMembers());
    const bool namesChanged = !(memberList == m_namesFrom);
    if (namesChanged) {
        m_namesFrom = memberList;
        m_memberNames.clear();
        for (const graph::Member& member : memberList) {
            // If an id occurs twice, emplace() keeps the name that came first.
            m_memberNames.emplace(member.id, member.shownName());
        }
    }
    // Looks names up in m_memberNames at the time of the call, so copies handed on see the current
    // names. It captures the pool itself, so no copy may be called after the pool is gone.
    const MemberNameLookup nameOf = [this](std::string_view id) -> std::optional<std::string> {
        const auto it = m_memberNames.find(id);
        if (it == m_memberNames.end()) return std::nullopt;
        return it->second;
    };
    // The index is built with the member names, so a renamed member makes it stale even when the
    // entries are the same. A change of query or scope alone goes on to filter() with the index as
    // it is.
    if (!(m_index.entries() == all) || namesChanged) m_index = JournalSearchIndex(all, nameOf);
    std::vector<JournalEntry> shown = m_index.filter(scope, query);
    const bool none = shown.empty();
    if (!none) {
        auto* list = new JournalRowList(std::move(shown), nameOf,
                                        m_container.read(systems::clockProvider), m_scroll);
        m_bodyRows->addWidget(list);
        // Must come after addWidget(): until the list is inside the viewport, layoutRows() returns
        // without doing anything. Calling it here gives the list its rows and height within this
        // rebuild, without waiting for an event.
        list->layoutRows();
    }
    if (none) {
        auto* notice = new QLabel(tr("No entries match \"") + query + tr("\"."));
        notice->setObjectName(QStringLiteral("journalNoMatchNotice"));
        // The notice repeats what the user typed, so a query such as "<b>" has to appear as text
        // and not act as markup.
        notice->setTextFormat(Qt::PlainText);
        notice->setAlignment(Qt::AlignCenter);
        widgets::setTextRole(notice, widgets::TextColorRole::Secondary);
        m_bodyRows->addWidget(notice);
    }
    // Takes up the spare height, so that a short list or the notice stays at the top of the body.
    m_bodyRows->addStretch(1);
}

}  // namespace tambrel::journal::ui
