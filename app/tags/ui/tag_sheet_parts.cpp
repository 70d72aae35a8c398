/*
 * Supplies the shared building blocks of the tag sheets: small widget makers, the arithmetic for
 * list height and visible rows, and a tappable row. buildTagListSheet stacks the makers' widgets
 * in one column and returns pointers into it, with the rows layout left empty for the caller to
 * fill. The widgets belong to the sheet through Qt's parent links, so the returned struct owns
 * nothing.
 */
#include "tags/ui/tag_sheet_parts.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "tags/ui/tag_search_field.h"
#include "widgets/look.h"

namespace tambrel::tags::ui {

QFrame* newSheetDragHandle(QWidget* parent) {
    auto* handle = new QFrame(parent);
    handle->setObjectName(QStringLiteral("sheetDragHandle"));
    handle->setFixedSize(40, 5);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px; border: none;")
                              .arg(widgets::cssColor(widgets::currentThemeLook().border)));
    return handle;
}

QLabel* newSheetTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("sheetTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium, 16, 700, 1.5);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    return title;
}

// With reserve 300 and share 0.5, a window of 800 gives min(500, 400) = 400, while one of 400
// gives min(100, 200) = 100, which is raised to 160.
int tagSheetListHeight(int windowHeight, int reserve, double share) {
    const int upper = static_cast<int>(windowHeight * share);
    return std::max(160, std::min(windowHeight - reserve, upper));
}

TagListSheetParts buildTagListSheet(QWidget& sheet, const QString& title, const QString& intro,
                                    const QString& listName, int listHeight) {
    TagListSheetParts parts;
    parts.column = new QVBoxLayout(&sheet);
    parts.column->setContentsMargins(20, 12, 20, 20);
    parts.column->setSpacing(12);
    parts.column->addWidget(newSheetDragHandle(&sheet), 0, Qt::AlignHCenter);
    parts.column->addWidget(newSheetTitle(title, &sheet));
    auto* text = new QLabel(intro, &sheet);
    text->setWordWrap(true);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    parts.column->addWidget(text);
    parts.search = new TagSearchField(QObject::tr("Search tags…"), QObject::tr("tag"),
                                      QObject::tr("tags"), &sheet);
    parts.column->addWidget(parts.search);
    parts.scroller = new QScrollArea(&sheet);
    parts.scroller->setObjectName(listName);
    parts.scroller->setWidgetResizable(true);
    parts.scroller->setFrameShape(QFrame::NoFrame);
    parts.scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    parts.list = new QWidget;
    parts.rows = new QVBoxLayout(parts.list);
    parts.rows->setContentsMargins(0, 0, 0, 0);
    parts.rows->setSpacing(2);
    // The list already has its layout here, as QScrollArea requires. The call also takes ownership
    // of the list, which was made without a parent.
    parts.scroller->setWidget(parts.list);
    // Has to follow setWidget, which turns autoFillBackground on; set earlier, it would be undone.
    parts.list->setAutoFillBackground(false);
    parts.scroller->setFixedHeight(listHeight);
    parts.column->addWidget(parts.scroller);
    return parts;
}

RowSpan rowsInSight(int top, int height, int rowHeight, int count, int spare) {
    // Keeps the divisions below from a zero rowHeight. The default RowSpan, {0, -1}, is the empty
    // span.
    if (count <= 0 || rowHeight <= 0 || height <= 0) return {};
    const int first = std::max(0, top / rowHeight - spare);
    // The last pixel in view is top + height - 1, so a row starting just below the view is not
    // counted. For top 100, height 200, rows of 40, count 20 and spare 2, first is 2 - 2 = 0 and
    // last is 299 / 40 + 2 = 9.
    const int last = std::min(count - 1, (top + height - 1) / rowHeight + spare);
    // Reached when the view lies past the last row: top 1000 over 5 rows of 40 with no spare gives
    // first 25 and last 4.
    if (last < first) return {};
    return {first, last};
}

TagTapRow::TagTapRow(std::function<void()> onTap, bool focusable, QWidget* parent)
    : QFrame(parent), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    if (focusable) setFocusPolicy(Qt::StrongFocus);
}

void TagTapRow::paintEvent(QPaintEvent* event) {
    if (m_tint.isValid()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_tint);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QFrame::paintEvent(event);
}

void TagTapRow::run() {
    // The action may delete the row (a rebuild, a closing sheet): keep a copy.
    auto tap = m_onTap;
    if (tap) tap();
}

void TagTapRow::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the row and released outside it does not count as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        run();
        // The base handler is skipped because the row may no longer exist once run() is back.
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void TagTapRow::keyPressEvent(QKeyEvent* event) {
    // A row made with focusable false keeps the default Qt::NoFocus, so a key event passed up from
    // a child widget does not set it off.
    if (focusPolicy() != Qt::NoFocus &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space)) {
        run();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace tambrel::tags::ui
