#include "widgets/date_picker_dialog.h"

#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "widgets/look.h"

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
    m_calendar->setSelectedDate(std::clamp(initial, first, last));
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    column->addWidget(m_calendar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("datePickerCancel"));
    setButtonRole(m_cancel, ButtonRole::Text);
    buttons->addWidget(m_cancel);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("datePickerOk"));
    m_ok->setDefault(true);
    setButtonRole(m_ok, ButtonRole::Filled);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    // A double click on a day is a pick, as on the platform's own pickers.
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
}

DatePickerDialog* showDatePickerFor(QWidget* over, QDate first, QDate initial, QDate last,
                                    std::function<void(std::optional<QDate>)> answer) {
    auto* dialog = new DatePickerDialog(first, initial, last, over ? over->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answer = std::move(answer)](int result) {
                         if (!answer) return;
                         answer(result == QDialog::Accepted
                                    ? std::optional<QDate>(dialog->calendar()->selectedDate())
                                    : std::nullopt);
                     });
    dialog->open();
    return dialog;
}

}  // namespace tambrel::widgets
