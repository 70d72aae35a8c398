#pragma once

#include <QtCore/QTime>
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

class QPushButton;
class QTimeEdit;

namespace tambrel::widgets {

// The application's time picker: the hour and minute of a day in a 24-hour field, in the look of
// the window it opens over, with "Cancel" and "OK" as the date picker has them. It answers once:
// the time picked (seconds zero), or none when cancelled or closed.
class TimePickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit TimePickerDialog(QTime initial, QWidget* parent = nullptr);

    [[nodiscard]] QTimeEdit* timeField() const { return m_time; }
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    QTimeEdit* m_time;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// Opens the picker over `over` (window modal, not blocking) and calls `answer` once when it
// closes. The dialog belongs to `over`'s window and deletes itself when closed; it is returned so
// a caller can name it.
TimePickerDialog* showTimePickerFor(QWidget* over, QTime initial,
                                    std::function<void(std::optional<QTime>)> answer);

}  // namespace tambrel::widgets
