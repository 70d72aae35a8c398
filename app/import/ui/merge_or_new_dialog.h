#pragma once

// The question asked when a file is picked while a system is open: fold it into that system, or
// bring it in as a system of its own.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <optional>

#include "import/import_apply.h"

class QPushButton;

namespace tambrel::importing::ui {

enum class ImportPlacement { MergeIntoActive, NewSystem };

class MergeOrNewDialog : public QDialog {
    Q_OBJECT
public:
    // What is asked: whether a file goes into the open system, or, when the file holds a system
    // already on the device, whether it goes into that one or beside it as a copy (the answers
    // are then MergeIntoActive for the merge and NewSystem for the copy).
    enum class Question { OpenSystem, AlreadyOnDevice };

    explicit MergeOrNewDialog(const QString& systemName, QWidget* parent = nullptr,
                              Question question = Question::OpenSystem);

    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QPushButton* newSystemButton() const { return m_newSystem; }
    [[nodiscard]] QPushButton* mergeButton() const { return m_merge; }
    [[nodiscard]] std::optional<ImportPlacement> answer() const { return m_answer; }

private:
    std::optional<ImportPlacement> m_answer;
    QPushButton* m_cancel;
    QPushButton* m_newSystem;
    QPushButton* m_merge;
};

// Shows the dialog over the context's window; none when it is cancelled or dismissed.
[[nodiscard]] QCoro::Task<std::optional<ImportPlacement>> askMergeOrNewSystem(QWidget* context,
                                                                              QString systemName);

// Asks whether a file holding a system already on the device (the one named) goes into it or is
// added as a copy with an identity of its own; none when cancelled or dismissed.
[[nodiscard]] QCoro::Task<std::optional<DuplicatePlacement>> askMergeOrCopyDuplicate(
    QWidget* context, QString systemName);

}  // namespace tambrel::importing::ui
