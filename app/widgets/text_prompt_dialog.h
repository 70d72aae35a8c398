#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tambrel::widgets {

// Asks for one line of text (a server address that overrides a built-in one, say): the title,
// an explanation in small type and a field with a hint. "Cancel" closes with no result,
// "Clear" (only when there was an initial text) with the empty text, "Save" with the field's
// text. With a check, Save first asks it: a text it refuses keeps the dialog open with the
// check's sentence under the field.
class TextPromptDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString explanation;
        QString hint;
        QString initialText;
        // The sentence that says why a text cannot be saved, or the empty text when it can.
        std::function<QString(const QString&)> check;
        // The dialog's object name, for the screens that look for theirs; its field and buttons
        // are named after it ("…Field", "…Cancel", "…Clear", "…Confirm").
        QString objectName = QStringLiteral("textPromptDialog");
        // A label over the field, none when empty; the confirming button's text (else "Save").
        QString fieldLabel;
        QString confirmLabel;
        // False: no "Clear" even with an initial text (a name cannot be cleared).
        bool offerClear = true;
        // The keyboard the field asks for: the one for addresses unless told.
        Qt::InputMethodHints inputHints = Qt::ImhUrlCharactersOnly;
        // The longest text the field takes; 0: the field's own limit.
        int maxLength = 0;
    };
    explicit TextPromptDialog(Options options, QWidget* parent = nullptr);

    // The answer once closed: none for Cancel (or closing the window).
    [[nodiscard]] const std::optional<QString>& answer() const { return m_answer; }
    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QPushButton* clearButton() const { return m_clear; }  // null without one
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    // The check's sentence; hidden until a text is refused.
    [[nodiscard]] QLabel* problem() const { return m_problem; }

private:
    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save;
    QLabel* m_problem;
    std::optional<QString> m_answer;
};

}  // namespace tambrel::widgets
