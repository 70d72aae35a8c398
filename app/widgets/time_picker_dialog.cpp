#include "widgets/time_picker_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::widgets {

TimePickerDialog::TimePickerDialog(QTime initial, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("timePicker"));
    setWindowTitle(tr("Pick a time"));
    applyThemeData(*this, currentThemeData());
    auto* column = new QVBoxLayout(this);
    const QTime start = initial.isValid() ? QTime(initial.hour(), initial.minute()) : QTime(0, 0);
    m_time = new QTimeEdit(start, this);
    m_time->setObjectName(QStringLiteral("timePickerField"));
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setAccessibleName(tr("Time"));
    column->addWidget(m_time);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("timePickerCancel"));
    setButtonRole(m_cancel, ButtonRole::Text);
    buttons->addWidget(m_cancel);
    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("timePickerOk"));
    m_ok->setDefault(true);
    setButtonRole(m_ok, ButtonRole::Filled);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

TimePickerDialog* showTimePickerFor(QWidget* over, QTime initial,
                                    std::function<void(std::optional<QTime>)> answer) {
    auto* dialog = new TimePickerDialog(initial, over ? over->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, answer = std::move(answer)](int result) {
                         if (!answer) return;
                         if (result != QDialog::Accepted) {
                             answer(std::nullopt);
                             return;
                         }
                         const QTime picked = dialog->timeField()->time();
                         answer(QTime(picked.hour(), picked.minute()));
                     });
    dialog->open();
    return dialog;
}

}  // namespace tambrel::widgets
