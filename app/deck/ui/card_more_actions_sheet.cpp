/*
 * Builds a frameless bottom sheet with the actions for one member and opens it over a window. The
 * sheet keeps its own copy of the member, and the rows read that copy when clicked. Both rows take
 * what they need, close the sheet with accept() and then act over the parent window, so the order
 * inside each handler matters. The two free functions differ in one check: openMemberMoreSheet
 * gives up when there is no other system, while showMemberMoreSheet opens regardless.
 */
#include "deck/ui/card_more_actions_sheet.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/text.h"
#include "deck/side_deck_transfer.h"
#include "deck/ui/member_actions_menu.h"
#include "widgets/bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {
constexpr double kTopRadius = 16;
}

MemberMoreSheet::MemberMoreSheet(
    state::Container& container, graph::Member member,
    std::function<void(QWidget* context, const graph::Member&)> openCloneSheet, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_member(std::move(member)) {
    setObjectName(QStringLiteral("memberMoreSheet"));
    // The window has no background of its own, so the area outside the rounded top stays
    // see-through; paintEvent supplies the visible surface.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    auto* title = new QLabel(toQString(m_member.shownName()), this);
    title->setObjectName(QStringLiteral("memberMoreTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    // An empty callback also leaves the row out, and cloneRow() then stays null. The check has to
    // come before the callback is moved into the handler below.
    if (openCloneSheet && hasOtherSystems(container)) {
        m_clone = new QPushButton(
            widgets::icon(widgets::IconKind::Copy,
                          widgets::toQColor(widgets::currentThemeLook().textSecondary), 18),
            tr("Clone to side-system…"), this);
        m_clone->setObjectName(QStringLiteral("memberMoreClone"));
        widgets::setButtonRole(m_clone, widgets::ButtonRole::Text);
        column->addWidget(m_clone);
        connect(m_clone, &QPushButton::clicked, this, [this, open = std::move(openCloneSheet)] {
            // This sheet closes first, so exactly one sheet (the clone sheet) stays open.
            QPointer<QWidget> over = parentWidget();
            // Copied before accept(), because a sheet opened through showMemberMoreSheet deletes
            // itself on closing and its members must not be needed afterwards.
            const graph::Member chosen = m_member;
            accept();
            open(over, chosen);
        });
    }
    m_sideDeck = new QPushButton(
        widgets::icon(widgets::IconKind::Layers,
                      widgets::toQColor(widgets::currentThemeLook().textSecondary), 18),
        tr("Send to side deck"), this);
    m_sideDeck->setObjectName(QStringLiteral("memberMoreSideDeck"));
    widgets::setButtonRole(m_sideDeck, widgets::ButtonRole::Text);
    column->addWidget(m_sideDeck);
    state::Container* at = &container;
    connect(m_sideDeck, &QPushButton::clicked, this, [this, at] {
        const std::string id = m_member.id;
        // The sheet closes first; a refusal is told over the screen it was opened from.
        QPointer<QWidget> over = parentWidget();
        accept();
        parkMemberOrExplain(over, *at, id);
    });
    column->addStretch(1);
}

void MemberMoreSheet::paintEvent(QPaintEvent*) {
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void MemberMoreSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    widgets::placeAsBottomSheet(*this);
}

MemberMoreSheet* showMemberMoreSheet(
    QWidget* context, state::Container& container, graph::Member member,
    std::function<void(QWidget* context, const graph::Member&)> openCloneSheet) {
    // A null context gives a sheet without a parent; the actions then get a null widget to act
    // over.
    auto* sheet = new MemberMoreSheet(container, std::move(member), std::move(openCloneSheet),
                                      context != nullptr ? context->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    // open() returns at once, so the caller gets the pointer while the sheet is still up. The
    // pointer dangles once the sheet has closed and been deleted.
    sheet->open();
    return sheet;
}

MemberMoreSheet* openMemberMoreSheet(
    QWidget* context, state::Container& container, graph::Member member,
    std::function<void(QWidget* context, const graph::Member&)> openCloneSheet) {
    if (!hasOtherSystems(container)) return nullptr;
    return showMemberMoreSheet(context, container, std::move(member), std::move(openCloneSheet));
}

}  // namespace tambrel::deck::ui
