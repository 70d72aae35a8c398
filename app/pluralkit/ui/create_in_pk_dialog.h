#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <optional>

class QPushButton;

namespace tambrel::pluralkit::ui {

// "Create in PluralKit too?": Cancel, "Local only" or "Create + link". Only answers; the save
// acts on the answer.
class CreateInPkDialog : public QDialog {
    Q_OBJECT
public:
    explicit CreateInPkDialog(QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* localOnlyButton() const { return m_localOnly; }
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    // None until a button other than Cancel was pressed.
    [[nodiscard]] std::optional<bool> answer() const { return m_answer; }

private:
    std::optional<bool> m_answer;
    QPushButton* m_cancel;
    QPushButton* m_localOnly;
    QPushButton* m_create;
};

// Shows the dialog over `context` without a nested event loop and completes with true
// ("Create + link"), false ("Local only") or none (Cancel, or closed).
QCoro::Task<std::optional<bool>> confirmCreateInPluralKit(QWidget* context);

}  // namespace tambrel::pluralkit::ui
