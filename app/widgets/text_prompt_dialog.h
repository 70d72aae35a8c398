#pragma once

#include <QtWidgets/QDialog>
#include <optional>

class QLineEdit;
class QPushButton;

namespace tambrel::widgets {

// Asks for one line of text (a server address that overrides a built-in one, say): the title,
// an explanation in small type and a field with a hint. "Cancel" closes with no result,
// "Clear" (only when there was an initial text) with the empty text, "Save" with the field's
// text.
class TextPromptDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString explanation;
        QString hint;
        QString initialText;
    };
    explicit TextPromptDialog(Options options, QWidget* parent = nullptr);

    // The answer once closed: none for Cancel (or closing the window).
    [[nodiscard]] const std::optional<QString>& answer() const { return m_answer; }
    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QPushButton* clearButton() const { return m_clear; }  // null without one
    [[nodiscard]] QPushButton* saveButton() const { return m_save; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save;
    std::optional<QString> m_answer;
};

}  // namespace tambrel::widgets
