#pragma once

// The question asked when a file is picked while a system is open: fold it into that system, or
// bring it in as a system of its own.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <optional>

class QPushButton;

namespace tambrel::importing::ui {

enum class ImportPlacement { MergeIntoActive, NewSystem };

class MergeOrNewDialog : public QDialog {
    Q_OBJECT
public:
    explicit MergeOrNewDialog(const QString& systemName, QWidget* parent = nullptr);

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

}  // namespace tambrel::importing::ui
