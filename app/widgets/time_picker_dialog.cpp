/*
 * Wraps a QTimeEdit in a dialog and hands the result to a callback. The dialog knows nothing of
 * the callback: showTimePickerFor listens to finished and translates the result code into a time
 * or none.
 */
#include "widgets/time_picker_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"
#include "widgets/picker_buttons.h"

namespace tambrel::widgets {

TimePickerDialog::TimePickerDialog(QTime initial, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("timePicker"));
    setWindowTitle(tr("Pick a time"));
    applyThemeData(*this, currentThemeData());
    auto* column = new QVBoxLayout(this);
    // Seconds are dropped and an invalid time becomes midnight: 14:35:50 starts at 14:35, a
    // default QTime at 00:00.
    const QTime start = initial.isValid() ? QTime(initial.hour(), initial.minute()) : QTime(0, 0);
    m_time = new QTimeEdit(start, this);
    m_time->setObjectName(QStringLiteral("timePickerField"));
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setAccessibleName(tr("Time"));
    column->addWidget(m_time);
    const PickerButtons buttons = addPickerButtons(*this, *column, QStringLiteral("timePicker"));
    m_cancel = buttons.cancel;
    m_ok = buttons.ok;
}

TimePickerDialog* showTimePickerFor(QWidget* over, QTime initial,
                                    std::function<void(std::optional<QTime>)> answer) {
    // Without a widget to open over, the dialog has no parent and is freed by its delete-on-close
    // attribute alone.
    auto* dialog = new TimePickerDialog(initial, over ? over->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished covers accepting and rejecting alike, and the deletion on close is deferred, so the
    // field can still be read here.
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
