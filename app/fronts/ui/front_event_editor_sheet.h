#pragma once

#include <QtCore/QDate>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fronts/front_event_editor_state.h"
#include "graph/front_event.h"
#include "widgets/editor_bottom_sheet.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::fronts::ui {

class FrontTimeFieldRow;
class ChipFlowLayout;

// Where the editor's changes go: a save (an edit, or a new event) and a delete. Each may throw;
// the editor reports the failure.
struct FrontEventWriter {
    std::function<QCoro::Task<void>(FrontEventWrite)> save;
    std::function<QCoro::Task<void>(std::string eventId)> remove;
};

// Writes through the front service of the container's viewed system, each write one undoable
// step ("add front event", "edit front event", "delete front event"). A system that may not be
// written fails the write with a message saying so.
// Requires: the container outlives every write started.
[[nodiscard]] FrontEventWriter frontServiceWriter(state::Container& container);

// What a time picker is asked: the dates it may offer and where it starts.
struct TimePickRequest {
    QDate first;
    QDate last;
    QDate initialDate;
    int initialHour = 0;
    int initialMinute = 0;
};
// Answers with the picked local date and time, or none when cancelled.
using TimePicker = std::function<void(QWidget* over, const TimePickRequest& request,
                                      std::function<void(std::optional<LocalDateTime>)> answer)>;
// A calendar dialog, then a time dialog, neither blocking.
void pickDateThenTime(QWidget* over, const TimePickRequest& request,
                      std::function<void(std::optional<LocalDateTime>)> answer);

// The front-event editor as a modal bottom sheet (rounded top corners): the start and end rows
// (the end may be cleared: still going), the members as chips with "Add member", the custom
// status, and for an existing event "Delete front". Save is on while something changed, there
// are members and the end is after the start; chosen times are never later than now. Closing
// with unsaved changes asks first. Deletes itself when closed.
//
// Requires: the container outlives the sheet. UI thread only.
class FrontEventEditorSheet : public widgets::EditorBottomSheet {
    Q_OBJECT
public:
    FrontEventEditorSheet(FrontEventEditorState state, state::Container& container,
                          QWidget* parent = nullptr);
    ~FrontEventEditorSheet() override;

    // For tests and other hosts: where writes go, how a delete is confirmed, how times are
    // picked.
    void setWriter(FrontEventWriter writer) { m_writer = std::move(writer); }
    void setDeleteConfirmer(std::function<QCoro::Task<bool>(QWidget*)> confirm) {
        m_confirmDelete = std::move(confirm);
    }
    void setTimePicker(TimePicker picker) { m_picker = std::move(picker); }

    [[nodiscard]] const FrontEventEditorState& editorState() const { return m_state; }
    [[nodiscard]] widgets::EditorAppBar* appBar() const { return bar(); }
    [[nodiscard]] FrontTimeFieldRow* startRow() const { return m_startRow; }
    [[nodiscard]] FrontTimeFieldRow* endRow() const { return m_endRow; }
    [[nodiscard]] QToolButton* clearEndButton() const { return m_clearEnd; }
    [[nodiscard]] QPushButton* addMemberButton() const { return m_addMember; }
    [[nodiscard]] std::vector<QPushButton*> memberChips() const;
    [[nodiscard]] QLineEdit* statusField() const { return m_status; }
    [[nodiscard]] QPushButton* deleteButton() const { return m_delete; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }

    // Whether the event differs from what it was when the sheet opened.
    [[nodiscard]] bool hasChanges() const override;
    // The save of the save button and the unsaved-edits question: true when saved.
    QCoro::Task<bool> save() override;
    // Asks, then deletes the event and closes; a failed delete leaves the sheet open, ready,
    // with the error shown.
    QCoro::Task<void> deleteEvent();
    void pickStart();
    void pickEnd();
    void addMembers();
signals:
    void memberPickerOpened(QWidget* sheet);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildChips();
    [[nodiscard]] QString memberName(const std::string& id) const;

    FrontEventEditorState m_state;
    state::Container* m_container;
    Clock* m_clock;
    FrontEventWriter m_writer;
    std::function<QCoro::Task<bool>(QWidget*)> m_confirmDelete;
    TimePicker m_picker;
    std::map<std::string, std::string> m_names;
    FrontTimeFieldRow* m_startRow = nullptr;
    FrontTimeFieldRow* m_endRow = nullptr;
    QToolButton* m_clearEnd = nullptr;
    QWidget* m_chips = nullptr;
    ChipFlowLayout* m_chipLayout = nullptr;
    QPushButton* m_addMember = nullptr;
    QLineEdit* m_status = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_error = nullptr;
};

// Opens the editor for an existing event over `context`'s window, with the state container of
// `context`. Null when `context` has no container.
FrontEventEditorSheet* showFrontEventSheet(QWidget* context, const graph::FrontEvent& event);
// The same for a new event, starting at `start` when given (see FrontEventEditorState::forNew).
FrontEventEditorSheet* showNewFrontSheetAt(QWidget* context,
                                           std::optional<graph::Instant> start = std::nullopt);

// The delete question: "Delete this " + front word + "?", with CANCEL and DELETE; true for
// DELETE.
QCoro::Task<bool> confirmFrontDelete(QWidget* over);

}  // namespace tambrel::fronts::ui
