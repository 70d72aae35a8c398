/*
 * Builds a calendar dialog limited to a date range and turns its closing into one optional date.
 * The OK and Cancel buttons come from addPickerButtons(), while showDatePickerFor() owns the way
 * from the dialog's result to the caller's answer.
 */
#include "widgets/date_picker_dialog.h"

#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "widgets/look.h"
#include "widgets/picker_buttons.h"

namespace tambrel::widgets {

DatePickerDialog::DatePickerDialog(QDate first, QDate initial, QDate last, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("datePicker"));
    setWindowTitle(tr("Pick a date"));
    applyThemeData(*this, currentThemeData());
    auto* column = new QVBoxLayout(this);
    m_calendar = new QCalendarWidget(this);
    m_calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    m_calendar->setDateRange(first, last);
    // std::clamp needs first <= last. With a range of 1 to 31 May, an initial 10 June opens on 31
    // May.
    m_calendar->setSelectedDate(std::clamp(initial, first, last));
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    column->addWidget(m_calendar);
    const PickerButtons buttons = addPickerButtons(*this, *column, QStringLiteral("datePicker"));
    m_cancel = buttons.cancel;
    m_ok = buttons.ok;
    // A double click on a day is a pick, as on the platform's own pickers.
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
}

DatePickerDialog* showDatePickerFor(QWidget* over, QDate first, QDate initial, QDate last,
                                    std::function<void(std::optional<QDate>)> answer) {
    auto* dialog = new DatePickerDialog(first, initial, last, over ? over->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished comes for accepting, rejecting and closing alike, so one handler covers them.
    // WA_DeleteOnClose deletes through the event loop, which leaves the calendar readable here.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answer = std::move(answer)](int result) {
                         if (!answer) return;
                         answer(result == QDialog::Accepted
                                    ? std::optional<QDate>(dialog->calendar()->selectedDate())
                                    : std::nullopt);
                     });
    // Returns at once; the answer arrives later from the event loop.
    dialog->open();
    return dialog;
}

}  // namespace tambrel::widgets
