#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "journal/journal_records.h"
#include "journal/poll_rules.h"
#include "widgets/member_picker_sheet.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tambrel {
class Clock;
}

namespace tambrel::widgets {
class SwitchToggle;
}  // namespace tambrel::widgets

namespace tambrel::journal::ui {

// The "New poll" dialog: the prompt, the "Fronter picker" and "Allow co-front winners" switches,
// the closing minutes, then either the free-text options (one a line) or, with the fronter
// picker on, a chip per picked member and the chip that opens the member picker. "Post" closes
// it with the poll its fields make (none when they give no option), "Cancel" with none.
//
// Requires: the clock outlives the dialog. UI thread only.
class NewPollDialog : public QDialog {
    Q_OBJECT
public:
    NewPollDialog(std::vector<graph::Member> members, const Clock& clock,
                  QWidget* parent = nullptr);

    // Once closed: the poll "Post" made; none for Cancel, for fields without an option, or while
    // open.
    [[nodiscard]] const std::optional<Poll>& result() const { return m_result; }
    [[nodiscard]] const NewPollDialogState& state() const { return m_state; }

    [[nodiscard]] QLineEdit* promptField() const { return m_prompt; }
    [[nodiscard]] widgets::SwitchToggle* fronterPickerSwitch() const { return m_picker; }
    [[nodiscard]] widgets::SwitchToggle* coFrontSwitch() const { return m_coFront; }
    [[nodiscard]] QLabel* coFrontLabel() const { return m_coFrontLabel; }
    [[nodiscard]] QLineEdit* closingField() const { return m_closing; }
    [[nodiscard]] QPlainTextEdit* optionsField() const { return m_options; }
    // The picked members' chips, in member-list order, and the chip that picks more.
    [[nodiscard]] std::vector<QWidget*> memberChips() const;
    [[nodiscard]] QPushButton* pickButton() const { return m_pick; }
    [[nodiscard]] widgets::MemberPickerSheet* pickerSheet() const { return m_sheet; }
    [[nodiscard]] QPushButton* postButton() const { return m_post; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

    // The pick action: the shared member picker without the members picked already; the ids it
    // gives are added.
    void pickMembers();

private:
    void refreshKind();
    void rebuildChips();
    void post();

    std::vector<graph::Member> m_members;
    const Clock* m_clock;
    NewPollDialogState m_state;
    std::optional<Poll> m_result;
    QLineEdit* m_prompt = nullptr;
    widgets::SwitchToggle* m_picker = nullptr;
    widgets::SwitchToggle* m_coFront = nullptr;
    QLabel* m_coFrontLabel = nullptr;
    QLineEdit* m_closing = nullptr;
    QLabel* m_optionsLabel = nullptr;
    QPlainTextEdit* m_options = nullptr;
    QWidget* m_chipBox = nullptr;
    QPushButton* m_pick = nullptr;
    QPushButton* m_post = nullptr;
    QPushButton* m_cancel = nullptr;
    QPointer<widgets::MemberPickerSheet> m_sheet;
};

}  // namespace tambrel::journal::ui
