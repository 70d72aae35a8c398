#include "widgets/single_member_picker_sheet.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPixmap>
#include <QtGui/QShowEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/text.h"
#include "members/member_form_texts.h"
#include "widgets/look.h"

namespace tambrel::widgets {

SingleMemberPickerSheet::SingleMemberPickerSheet(std::vector<graph::Member> members,
                                                 std::optional<std::string> lastMemberId,
                                                 QWidget* parent)
    : QDialog(parent), m_members(std::move(members)), m_last(std::move(lastMemberId)) {
    setObjectName(QStringLiteral("singleMemberPickerSheet"));
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Pick a member"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search…"));
    column->addWidget(m_search);
    m_list = new QListWidget(this);
    column->addWidget(m_list, 1);
    m_empty = new QLabel(tr("No matches"), this);
    widgets::setTextRole(m_empty, widgets::TextColorRole::Secondary);
    column->addWidget(m_empty);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pickRow(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { pickRow(m_list->row(item)); });
    m_search->installEventFilter(this);
    m_search->setFocus();
    refresh();
    fitToRows(parent);
}

void SingleMemberPickerSheet::fitToRows(const QWidget* parent) {
    constexpr int kMaxWidth = 480;
    constexpr int kFewestRows = 4;
    const int rows = std::max(kFewestRows, static_cast<int>(m_members.size()));
    const int rowHeight = std::max(m_list->sizeHintForRow(0), fontMetrics().height() + 8);
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    const int wanted = margins.top() + margins.bottom() + 3 * spacing +
                       layout()->itemAt(0)->sizeHint().height() + m_search->sizeHint().height() +
                       rows * rowHeight + 2 * m_list->frameWidth();
    int width = kMaxWidth;
    int height = wanted;
    if (parent != nullptr) {
        width = std::min(width, parent->width());
        height = std::min(height, static_cast<int>(parent->height() * 0.7));
    }
    resize(width, height);
}

void SingleMemberPickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window manager may leave a new dialog without the keyboard: the search asks for it.
    activateWindow();
    m_search->setFocus(Qt::PopupFocusReason);
}

void SingleMemberPickerSheet::refresh() {
    m_shown = members::pickerMembersForQuery(m_members, toUtf8(m_search->text()), m_last);
    m_list->clear();
    for (const graph::Member& m : m_shown) {
        QPixmap dot(12, 12);
        dot.fill(widgets::toQColor(m.color));
        auto* item = new QListWidgetItem(QIcon(dot), toQString(m.shownName()), m_list);
        item->setData(Qt::UserRole, toQString(m.id));
    }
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
    if (m_picked) return;
    if (row < 0 || row >= static_cast<int>(m_shown.size())) return;
    m_picked = m_shown[static_cast<size_t>(row)];
    emit memberPicked(toQString(m_picked->id));
    accept();
}

}  // namespace tambrel::widgets
