/*
 * Shows a dialog drawn as a bottom sheet, with the live front status in a text field above Cancel
 * and Save. The status is read once when the sheet is built. Saving starts the write and closes
 * the sheet without waiting for it, so the write must depend on nothing the sheet owns.
 * showFrontStatusSheet() is the way to open one that deletes itself on closing.
 */
#include "deck/ui/front_status_sheet.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "deck/ui/card_menu.h"
#include "fronts/front_status.h"
#include "widgets/bottom_sheet.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {
constexpr double kTopRadius = 20;
}

FrontStatusSheet::FrontStatusSheet(state::Container& container, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), m_container(container) {
    setObjectName(QStringLiteral("frontStatusSheet"));
    // Leaves unpainted pixels see-through, so that the area outside the rounded top corners shows
    // the window beneath; paintEvent() draws the sheet's own background.
    setAttribute(Qt::WA_TranslucentBackground);
    widgets::applyThemeData(*this, widgets::currentThemeData());
    const Terminology words = container.read(terminologyProvider);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 24);
    column->setSpacing(12);
    auto* label = new QLabel(toQString(words.frontWordUpper()) + tr(" STATUS"), this);
    label->setObjectName(QStringLiteral("frontStatusLabel"));
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    label->setFont(font);
    column->addWidget(label);

    // A status that changes elsewhere while the sheet is open does not reach this field, and
    // saving writes what the field holds.
    m_field = new QLineEdit(toQString(fronts::currentLiveFrontStatus(container)), this);
    m_field->setObjectName(QStringLiteral("frontStatusSheetField"));
    m_field->setPlaceholderText(tr("Co-fronting, co-conscious, driving…"));
    // A filled field with a tight rounded outline that takes the accent while typing.
    const shell::ThemeLook& look = widgets::currentThemeLook();
    // The colours are fixed into the style sheet here, so the field keeps the look that was
    // current when the sheet was built. The :focus rule changes only the border's colour and keeps
    // its width, so the text does not shift.
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit#frontStatusSheetField { background-color: %1; border: 1px solid "
                       "%2; border-radius: 4px; padding: 8px; }"
                       "QLineEdit#frontStatusSheetField:focus { border: 1px solid %3; }")
            .arg(widgets::cssColor(look.surface), widgets::cssColor(look.border),
                 widgets::cssColor(look.accent)));
    column->addWidget(m_field);
    connect(m_field, &QLineEdit::returnPressed, this, &FrontStatusSheet::save);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("frontStatusCancel"));
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    m_save = new QPushButton(tr("Save"), this);
    m_save->setObjectName(QStringLiteral("frontStatusSave"));
    widgets::setButtonRole(m_save, widgets::ButtonRole::Filled);
    // Equal stretch factors share out the row's width evenly between the two buttons.
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_save, 1);
    column->addLayout(buttons);
    // Cancelling closes the sheet without starting a write.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &FrontStatusSheet::save);
}

void FrontStatusSheet::save() {
    // The sheet is gone before the write ends, so its failure is told over the window beneath.
    QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    // The text is copied out of the field before the sheet closes, and the container is passed by
    // reference, so it has to outlive the write. An empty field is passed on as an empty text.
    startReported(over, fronts::setLiveFrontStatus(m_container, toUtf8(m_field->text())),
                  "set the status");
    // Closes at once, so an accepted result means that the write was started, not that it
    // succeeded.
    accept();
}

void FrontStatusSheet::paintEvent(QPaintEvent*) {
    // The look is fetched at each paint, so the background takes up a changed theme at the next
    // repaint.
    widgets::paintBottomSheet(*this, kTopRadius, widgets::currentThemeLook().surfaceHigh);
}

void FrontStatusSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Placed at every show and not in the constructor, so a sheet that is shown again is put in
    // position again.
    widgets::placeAsBottomSheet(*this);
    // With this reason QLineEdit does not select its content, as it would on a Tab, so typing adds
    // to the current status instead of replacing it.
    m_field->setFocus(Qt::OtherFocusReason);
}

// Returns as soon as the sheet is open. The sheet belongs to the window of `context` and deletes
// itself when it closes, so a caller must neither delete it nor use the pointer after that. With a
// null `context` it has no parent, and save() then has no window to report a failure over.
FrontStatusSheet* showFrontStatusSheet(QWidget* context, state::Container& container) {
    auto* sheet = new FrontStatusSheet(container, context != nullptr ? context->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setModal(true);
    sheet->open();
    return sheet;
}

}  // namespace tambrel::deck::ui
