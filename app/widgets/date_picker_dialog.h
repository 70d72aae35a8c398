#pragma once

#include <QtCore/QDate>
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

class QCalendarWidget;
class QPushButton;

namespace tambrel::widgets {

// The application's date picker: a month calendar between a first and a last date, in the look
// of the window it opens over, with "Cancel" and "OK". It answers once: the day picked (no time
// of day), or none when cancelled or closed.
class DatePickerDialog : public QDialog {
    Q_OBJECT
public:
    // Requires: first <= last. An initial date outside them opens on the nearer end.
    DatePickerDialog(QDate first, QDate initial, QDate last, QWidget* parent = nullptr);

    [[nodiscard]] QCalendarWidget* calendar() const { return m_calendar; }
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    QCalendarWidget* m_calendar;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

// Opens the picker over `over` (window modal, not blocking) and calls `answer` once when it
// closes. The dialog belongs to `over`'s window and deletes itself when closed; it is returned so
// a caller can name it.
DatePickerDialog* showDatePickerFor(QWidget* over, QDate first, QDate initial, QDate last,
                                    std::function<void(std::optional<QDate>)> answer);

}  // namespace tambrel::widgets
