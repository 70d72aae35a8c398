/*
 * Shows a modal sheet that narrows a fixed set of members by a search text and reports one pick. A
 * change of the text runs refresh(), which rebuilds the shown members and the list rows in the
 * same order, so a row number indexes both. Clicks, activation and Enter in the search field all
 * end in pickRow(), which stores the member, emits its id and accepts the dialog. Size and
 * position are worked out on show from the rows and the parent's window.
 */
#include "widgets/single_member_picker_sheet.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QShowEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "members/member_form_texts.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

constexpr double kTopRadius = 16;
constexpr int kDot = 12;
constexpr double kMaxHeightShare = 0.7;
constexpr int kMaxWidth = 480;

// The member's colour as a round mark, the rest of its square left clear.
QPixmap memberDot(shell::Argb color) {
    // At a ratio of 2 the pixmap holds 24 by 24 real pixels, yet the painter still works in 12 by
    // 12 units because the ratio is set before painting starts.
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap dot(QSize(kDot, kDot) * ratio);
    dot.setDevicePixelRatio(ratio);
    // A new pixmap starts with undefined content, so without this the corners round the dot could
    // show anything.
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(color));
    p.drawEllipse(QRectF(0, 0, kDot, kDot));
    return dot;
}

}  // namespace

SingleMemberPickerSheet::SingleMemberPickerSheet(std::vector<graph::Member> members,
                                                 std::optional<std::string> lastMemberId,
                                                 QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      m_members(std::move(members)),
      m_last(std::move(lastMemberId)) {
    setObjectName(QStringLiteral("singleMemberPickerSheet"));
    setModal(true);
    // Closing or accepting deletes the sheet, so it must be created with new, and a pointer kept
    // past that point has to be a guarded one such as QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    applyThemeData(*this, currentThemeData());
    const shell::ThemeLook& look = currentThemeLook();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 20);
    column->setSpacing(12);
    m_handle = new QFrame(this);
    m_handle->setObjectName(QStringLiteral("sheetDragHandle"));
    m_handle->setFixedSize(40, 5);
    m_handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px; border: none;")
                                .arg(cssColor(look.border)));
    column->addWidget(m_handle, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("Pick a member"), this);
    title->setObjectName(QStringLiteral("singleMemberPickerTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("singleMemberPickerSearch"));
    m_search->setPlaceholderText(tr("Search…"));
    m_search->setAccessibleName(tr("Search…"));
    m_search->setMinimumHeight(36);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { border-radius: 10px; }"));
    m_search->addAction(icon(IconKind::Search, toQColor(look.textSecondary), 18),
                        QLineEdit::LeadingPosition);
    column->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("singleMemberPickerList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(kDot, kDot));
    m_list->setTextElideMode(Qt::ElideRight);
    column->addWidget(m_list, 1);
    m_empty = new QLabel(tr("No matches"), this);
    m_empty->setAlignment(Qt::AlignCenter);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    // The list and this label have the same stretch and refresh() shows just one of them, so
    // either fills the space under the search field.
    column->addWidget(m_empty, 1);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pickRow(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { pickRow(m_list->row(item)); });
    m_search->installEventFilter(this);
    m_search->setFocus();
    // textChanged fires only once the text changes, so the rows for the empty query are filled in
    // here.
    refresh();
}

int SingleMemberPickerSheet::wantedHeight() const {
    // A few rows at the least, so a short list does not open as a sliver.
    constexpr int kFewestRows = 4;
    // Counts all members, not the matches, so typing does not reduce the number of rows asked for.
    const int rows = std::max(kFewestRows, static_cast<int>(m_members.size()));
    // sizeHintForRow(0) is -1 while the list is empty; the text height plus 8 then stands in for a
    // row.
    const int rowHeight = std::max(m_list->sizeHintForRow(0), fontMetrics().height() + 8);
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    int above = 0;
    // Items 0 to 2 are the handle, the title and the search field, in the order the constructor
    // added them. Both this 3 and the 3 gaps in the sum below must change if something is added
    // above the list.
    for (int i = 0; i < 3; ++i) above += layout()->itemAt(i)->sizeHint().height();
    return margins.top() + margins.bottom() + 3 * spacing + above + rows * rowHeight +
           2 * m_list->frameWidth();
}

void SingleMemberPickerSheet::place() {
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    // Without a parent there is no window to align to or to take a share of, so only the size is
    // set.
    if (host == nullptr) {
        resize(kMaxWidth, wantedHeight());
        return;
    }
    // On a wide window the sheet keeps to the width a list of names reads well at, centred, so
    // a few members never open a window-wide empty panel.
    const QRect area = host->geometry();
    const int width = std::min(area.width(), kMaxWidth);
    const int height = std::min(wantedHeight(), static_cast<int>(area.height() * kMaxHeightShare));
    // QRect::bottom() is top + height - 1, hence the + 1. For a window of 800 by 1000 at (0, 0)
    // and many members, the sheet is 480 wide at left 160 and 700 high at top 999 + 1 - 700 = 300,
    // ending flush with the window.
    setGeometry(area.left() + (area.width() - width) / 2, area.bottom() + 1 - height, width,
                height);
}

void SingleMemberPickerSheet::paintEvent(QPaintEvent*) {
    paintBottomSheet(*this, kTopRadius, currentThemeLook().surfaceHigh);
}

void SingleMemberPickerSheet::showEvent(QShowEvent* event) {
    // QDialog may move a dialog that has no position yet while handling this event, so place()
    // comes after it to have the last word.
    QDialog::showEvent(event);
    place();
    // A window manager may leave a new dialog without the keyboard: the search asks for it.
    activateWindow();
    m_search->setFocus(Qt::PopupFocusReason);
}

void SingleMemberPickerSheet::refresh() {
    // The rows below follow the order of m_shown and pickRow() relies on that; sorting or
    // inserting in the list alone would make it pick the wrong member.
    m_shown = members::pickerMembersForQuery(m_members, toUtf8(m_search->text()), m_last);
    m_list->clear();
    for (const graph::Member& m : m_shown) {
        auto* item =
            new QListWidgetItem(QIcon(memberDot(m.color)), toQString(m.shownName()), m_list);
        item->setData(Qt::UserRole, toQString(m.id));
    }
    // Lets Enter take the first match without an arrow key. With no matches the current row stays
    // -1, which pickRow() ignores.
    if (!m_shown.empty()) m_list->setCurrentRow(0);
    m_list->setVisible(!m_shown.empty());
    m_empty->setVisible(m_shown.empty());
}

bool SingleMemberPickerSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_search || event->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The list moves its highlight; the search field keeps the focus for more typing.
            QCoreApplication::sendEvent(m_list, event);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            pickRow(m_list->currentRow());
            return true;
        default:
            return QDialog::eventFilter(watched, event);
    }
}

void SingleMemberPickerSheet::pickRow(int row) {
    // One click can raise both itemClicked and itemActivated on platforms that activate on a
    // single click; the second call stops here, so the signal goes out once.
    if (m_picked) return;
    if (row < 0 || row >= static_cast<int>(m_shown.size())) return;
    // Stored before the signal, so a slot on memberPicked can already read picked(); accept()
    // comes last because it sets off the deletion.
    m_picked = m_shown[static_cast<size_t>(row)];
    emit memberPicked(toQString(m_picked->id));
    accept();
}

}  // namespace tambrel::widgets
