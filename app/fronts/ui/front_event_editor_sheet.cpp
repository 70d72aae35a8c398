/*
 * Builds the bottom sheet that creates, edits or deletes one front event, with default ways to
 * write, to confirm a delete and to pick a time. User edits go into m_state first; refresh() then
 * redraws the rows and buttons from it, and rebuildChips() the member chips. A save or delete
 * moves m_state into a busy phase, awaits the matching function of m_writer and hands the outcome
 * back. Pickers, questions and writes finish later, when the sheet may be gone or busy, so what
 * follows them checks for that first.
 */
#include "fronts/ui/front_event_editor_sheet.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "fronts/ui/chip_flow_layout.h"
#include "fronts/ui/front_event_pieces.h"
#include "history/edit_gate.h"
#include "members/member_order.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "widgets/bottom_sheet.h"
#include "widgets/date_picker_dialog.h"
#include "widgets/delete_question_dialog.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_bottom_sheet.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/snack_bar.h"
#include "widgets/time_picker_dialog.h"
#include "widgets/unsaved_edits_guard.h"

namespace tambrel::fronts::ui {

namespace {

constexpr double kTopRadius = 20;

// Read at the time of each write, not when the writer is made, so a system that becomes read-only
// while the sheet is open is refused too.
void refuseReadOnly(state::Container& container) {
    if (!container.read(history::containerWriterProvider).writable) {
        throw StateError(QStringLiteral("this system can't be edited here"));
    }
}

// As a coroutine it delivers the refusal when the task is awaited, so it lands in the same catch
// as a failing write. The write is taken by value because the frame must own it across the
// suspension.
QCoro::Task<void> saveThroughService(state::Container* container, FrontEventWrite write) {
    refuseReadOnly(*container);
    auto run = writeFront(*container, [write](FrontService& service) {
        if (write.eventId) {
            return service.editFrontEvent(*write.eventId, write.customStatus, write.endMs,
                                          write.memberIds, write.startMs);
        }
        return service.addFrontEvent(write.customStatus, write.endMs, write.memberIds,
                                     write.startMs);
    });
    co_await std::move(run);
}

QCoro::Task<void> deleteThroughService(state::Container* container, std::string eventId) {
    refuseReadOnly(*container);
    auto run = writeFront(
        *container, [eventId](FrontService& service) { return service.deleteFrontEvent(eventId); });
    co_await std::move(run);
}

// Takes the day in local time, the one the user sees: two hours ahead of UTC, 23:30 UTC on the 5th
// gives the 6th.
QDate dateOf(Instant t) {
    const LocalDateTime l = localDateTimeOf(t);
    return QDate(l.year, l.month, l.day);
}

Instant nowOf(const Clock& clock) { return Instant(std::chrono::microseconds(clock.nowMicros())); }

}  // namespace

// Both functions capture the container's address and nothing of the sheet, so a write can go on
// after the sheet has closed.
FrontEventWriter frontServiceWriter(state::Container& container) {
    state::Container* c = &container;
    return FrontEventWriter{
        [c](FrontEventWrite write) { return saveThroughService(c, std::move(write)); },
        [c](std::string id) { return deleteThroughService(c, std::move(id)); }};
}

// Chains the dialogs through callbacks: an accepted date opens the time dialog, and the accepted
// time is joined to that date. The 4th followed by 09:30 answers the 4th at 09:30; any limit on
// the time of day is left to the caller.
void pickDateThenTime(QWidget* over, const TimePickRequest& request,
                      std::function<void(std::optional<LocalDateTime>)> answer) {
    QPointer<QWidget> host(over);
    widgets::DatePickerDialog* dateDialog = widgets::showDatePickerFor(
        over, request.first, request.initialDate, request.last,
        [host, request, answer](std::optional<QDate> picked) {
            // A host destroyed meanwhile counts as a cancel: there is nothing left to open the
            // time dialog over, yet the caller still gets an answer.
            if (!picked || !host) {
                answer(std::nullopt);
                return;
            }
            const QDate date = *picked;
            widgets::TimePickerDialog* timeDialog = widgets::showTimePickerFor(
                host, QTime(request.initialHour, request.initialMinute),
                [date, answer](std::optional<QTime> time) {
                    if (!time) {
                        answer(std::nullopt);
                        return;
                    }
                    answer(LocalDateTime{date.year(), date.month(), date.day(), time->hour(),
                                         time->minute()});
                });
            timeDialog->setObjectName(QStringLiteral("frontTimeDialog"));
        });
    dateDialog->setObjectName(QStringLiteral("frontDateDialog"));
}

// Falls back to the default words when the widget has no container, so the question can still be
// asked.
QCoro::Task<bool> confirmFrontDelete(QWidget* over) {
    state::Container* container = tambrel::ui::containerOf(over);
    const Terminology words =
        container ? container->read(terminologyProvider) : Terminology::defaults();
    // The delete is one step of the action history, so it can be undone.
    return widgets::askBeforeDelete(
        over, {QStringLiteral("frontDeleteDialog"),
               FrontEventEditorSheet::tr("Delete this ") + toQString(words.frontWordLower()) +
                   QStringLiteral("?"),
               FrontEventEditorSheet::tr("It leaves the history now; Undo brings it back."),
               FrontEventEditorSheet::tr("CANCEL"), FrontEventEditorSheet::tr("DELETE")});
}

// ---- FrontEventEditorSheet ----------------------------------------------------------------

FrontEventEditorSheet::FrontEventEditorSheet(FrontEventEditorState state,
                                             state::Container& container, QWidget* parent)
    : widgets::EditorBottomSheet(kTopRadius, parent),
      m_state(std::move(state)),
      m_container(&container),
      m_clock(container.read(systems::clockProvider)),
      m_writer(frontServiceWriter(container)),
      m_confirmDelete(confirmFrontDelete),
      m_picker(pickDateThenTime) {
    setObjectName(QStringLiteral("frontEventEditorSheet"));
    widgets::applyThemeData(*this, widgets::currentThemeData());
    const Terminology words = container.read(terminologyProvider);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 32);
    column->setSpacing(10);

    // The rows take plain callbacks, which Qt doesn't disconnect when the sheet is destroyed, so
    // they check this pointer.
    QPointer<FrontEventEditorSheet> self(this);
    const QString title =
        (m_state.isCreating() ? tr("NEW ") : tr("EDIT ")) + toQString(words.frontWordUpper());
    widgets::EditorAppBar* headerBar = newEditorBar(title);

    m_startRow = new FrontTimeFieldRow(tr("START"), [self] {
        if (self) self->pickStart();
    });
    column->addWidget(m_startRow);
    auto* connector = new QLabel(QStringLiteral("↓"), content);
    connector->setObjectName(QStringLiteral("frontTimeConnector"));
    widgets::setTextRole(connector, widgets::TextColorRole::Tertiary);
    connector->setContentsMargins(22, 0, 0, 0);
    column->addWidget(connector);
    m_clearEnd = new QToolButton;
    m_clearEnd->setObjectName(QStringLiteral("clearEndTime"));
    m_clearEnd->setIcon(
        widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::textSecondary, 16));
    m_clearEnd->setToolTip(tr("Clear end time"));
    m_clearEnd->setAccessibleName(tr("Clear end time"));
    widgets::setButtonRole(m_clearEnd, widgets::ButtonRole::Icon);
    connect(m_clearEnd, &QToolButton::clicked, this, [this] {
        m_state.clearEnd();
        refresh();
    });
    m_endRow = new FrontTimeFieldRow(
        tr("END"),
        [self] {
            if (self) self->pickEnd();
        },
        m_clearEnd);
    column->addWidget(m_endRow);

    column->addSpacing(8);
    column->addWidget(frontSectionLabel(toQString(words.memberWordUpper(true)), content));
    m_chips = new QWidget(content);
    m_chips->setObjectName(QStringLiteral("frontMemberChips"));
    m_chipLayout = new ChipFlowLayout(m_chips, 8);
    column->addWidget(m_chips);

    column->addSpacing(8);
    column->addWidget(frontSectionLabel(tr("CUSTOM STATUS"), content));
    m_status = new QLineEdit(content);
    m_status->setObjectName(QStringLiteral("frontCustomStatus"));
    m_status->setPlaceholderText(tr("Co-fronting, co-conscious…"));
    m_status->setAccessibleName(tr("Custom status"));
    m_status->setText(toQString(m_state.current().statusText));
    // Connected after the initial text is set, so filling the field doesn't run this handler.
    connect(m_status, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.setStatusText(toUtf8(text));
        refresh();
    });
    column->addWidget(m_status);

    m_error = new QLabel(content);
    m_error->setObjectName(QStringLiteral("frontEditorError"));
    m_error->setWordWrap(true);
    widgets::setTextRole(m_error, widgets::TextColorRole::Danger);
    m_error->hide();
    column->addSpacing(8);
    column->addWidget(m_error);

    // A new event has nothing stored to delete, so m_delete stays null and refresh() has to test
    // it.
    if (!m_state.isCreating()) {
        m_delete = new QPushButton(tr("Delete front"), content);
        m_delete->setObjectName(QStringLiteral("deleteFrontButton"));
        m_delete->setIcon(widgets::icon(widgets::IconKind::Delete,
                                        widgets::toQColor(widgets::currentThemeLook().danger), 18));
        widgets::setButtonRole(m_delete, widgets::ButtonRole::Outlined);
        m_delete->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }")
                                    .arg(widgets::cssColor(widgets::currentThemeLook().danger)));
        m_delete->setMinimumHeight(44);
        connect(m_delete, &QPushButton::clicked, this,
                [this] { startDetached(deleteEvent(), "fronts", "delete a front event"); });
        column->addWidget(m_delete);
    }
    column->addStretch(1);

    // The handle and the bar are placed outside the scroll area, so they stay in view while the
    // content scrolls.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("frontEditorScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                       "{ background: transparent; }"));
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    auto* handle = new QFrame(body);
    handle->setFixedSize(40, 5);
    handle->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px; border: none;")
                              .arg(widgets::cssColor(widgets::currentThemeLook().border)));
    bodyColumn->addSpacing(8);
    bodyColumn->addWidget(handle, 0, Qt::AlignHCenter);
    headerBar->setStyleSheet(QStringLiteral("#editorAppBar { background: transparent; }"));
    bodyColumn->addWidget(headerBar);
    bodyColumn->addWidget(scroll, 1);
    guardBody(body);

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // Until a value arrives, a member is shown by id. Each value replaces the whole map, so a
    // member missing from it goes back to the id on the chip.
    binding->watch(members::membersProvider,
                   [this](const state::AsyncValue<graph::SharedMembers>& value) {
                       const auto& members = value.previous();
                       if (!members) return;
                       m_names.clear();
                       for (const auto& m : *members) m_names[m.id] = m.name;
                       rebuildChips();
                   });
    rebuildChips();
    refresh();
}

FrontEventEditorSheet::~FrontEventEditorSheet() = default;

// Reads the chips back in layout order, which is the order of the state's member ids, and leaves
// out the add button that shares the layout.
std::vector<QPushButton*> FrontEventEditorSheet::memberChips() const {
    std::vector<QPushButton*> out;
    for (int i = 0; i < m_chipLayout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(m_chipLayout->itemAt(i)->widget());
        if (button != nullptr && button != m_addMember) out.push_back(button);
    }
    return out;
}

QString FrontEventEditorSheet::memberName(const std::string& id) const {
    const auto it = m_names.find(id);
    return toQString(it != m_names.end() ? it->second : id);
}

// Builds all chips anew from the state. Whether they are enabled is decided here, at creation, and
// refresh() doesn't touch them.
void FrontEventEditorSheet::rebuildChips() {
    // Taking an item out of a layout doesn't delete its widget, so both are deleted; the loop
    // relies on takeAt() returning null once the layout is empty.
    while (QLayoutItem* item = m_chipLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_addMember = nullptr;
    const bool busy = m_state.phase() != EditorPhase::Ready;
    for (const std::string& id : m_state.current().memberIds) {
        const QString name = memberName(id);
        auto* chip = new QPushButton(name + QStringLiteral("  ✕"), m_chips);
        chip->setObjectName(QStringLiteral("frontMemberChip"));
        chip->setAccessibleName(tr("Remove ") + name);
        chip->setToolTip(tr("Remove ") + name);
        chip->setEnabled(!busy);
        widgets::setButtonRole(chip, widgets::ButtonRole::Outlined);
        // The id is captured by copy, since the loop's reference points into the list that
        // removeMember() changes.
        connect(chip, &QPushButton::clicked, this, [this, id] {
            m_state.removeMember(id);
            rebuildChips();
            refresh();
        });
        m_chipLayout->addWidget(chip);
    }
    const Terminology words = m_container->read(terminologyProvider);
    m_addMember = new QPushButton(
        QStringLiteral("+ ") + tr("Add ") + toQString(words.memberWordLower()), m_chips);
    m_addMember->setObjectName(QStringLiteral("frontAddMember"));
    m_addMember->setAccessibleName(tr("Add ") + toQString(words.memberWordLower()));
    m_addMember->setEnabled(!busy);
    widgets::setButtonRole(m_addMember, widgets::ButtonRole::Text);
    connect(m_addMember, &QPushButton::clicked, this, [this] { addMembers(); });
    m_chipLayout->addWidget(m_addMember);
    m_chips->updateGeometry();
}

// Copies the state into the widgets and has to follow each change of m_state. The status text is
// left out: the field is its source, and writing it back could fire textChanged, which calls
// refresh() again.
void FrontEventEditorSheet::refresh() {
    const FrontEventSnapshot& s = m_state.current();
    m_startRow->setValue(toQString(formatEventDateTime(s.start)), false, false);
    if (s.end) {
        // An end before the start is still shown, but flagged: with a start of 14:00 and an end of
        // 13:00 the user sees why Save is missing.
        m_endRow->setValue(toQString(formatEventDateTime(*s.end)), false, !m_state.endValid());
    } else {
        m_endRow->setValue(tr("Current"), true, false);
    }
    m_clearEnd->setVisible(s.end.has_value());
    // During a save or delete, Save is withdrawn even if the state still holds changes.
    const bool ready = m_state.phase() == EditorPhase::Ready;
    bar()->setHasChanges(m_state.saveEnabled() && ready);
    m_startRow->setEnabled(ready);
    m_endRow->setEnabled(ready);
    m_status->setEnabled(ready);
    if (m_delete) {
        m_delete->setEnabled(ready);
        m_delete->setText(m_state.phase() == EditorPhase::Deleting ? tr("Deleting…")
                                                                   : tr("Delete front"));
    }
}

// beginSave() yields the write, or none when there is nothing valid to save, and then the call
// ends with false. A failed write puts the phase back and is thrown on to the caller. True means
// the write is done, even if the sheet has gone by then.
QCoro::Task<bool> FrontEventEditorSheet::save() {
    std::optional<FrontEventWrite> write = m_state.beginSave();
    if (!write) co_return false;
    m_error->hide();
    refresh();
    QPointer<FrontEventEditorSheet> self(this);
    // The writer is copied into this frame: the sheet may close while the write runs.
    std::function<QCoro::Task<void>(FrontEventWrite)> writer = m_writer.save;
    try {
        auto run = writer(std::move(*write));
        co_await std::move(run);
    } catch (...) {
        if (self) {
            self->m_state.finishSave(false);
            self->refresh();
        }
        throw;
    }
    if (self) {
        // The sheet isn't closed here; that is left to the caller, as a save may also keep it
        // open.
        m_state.finishSave(true);
        refresh();
    }
    co_return true;
}

// Checks the sheet again after each wait. Unlike save() it keeps the failure to itself: the click
// handler starts it detached, with no caller to show an error, so the message goes to the sheet's
// own label.
QCoro::Task<void> FrontEventEditorSheet::deleteEvent() {
    if (m_state.isCreating() || m_state.phase() != EditorPhase::Ready) co_return;
    QPointer<FrontEventEditorSheet> self(this);
    // A coroutine lambda reads its captures from the function object, so this copy must live until
    // the answer is in, even if the sheet is given another confirmer.
    std::function<QCoro::Task<bool>(QWidget*)> confirm = m_confirmDelete;
    auto asking = confirm(this);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    // The phase stayed Ready while the question was open, so another action may have begun by now;
    // beginDelete() decides again.
    if (!m_state.beginDelete()) co_return;
    m_error->hide();
    rebuildChips();
    refresh();
    std::function<QCoro::Task<void>(std::string)> remover = m_writer.remove;
    // The error is kept until after the handler, so one check for a closed sheet covers success
    // and failure alike.
    std::exception_ptr error;
    try {
        auto run = remover(*m_state.eventId());
        co_await std::move(run);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        log("FrontEventEditor", "Delete failed: " + describeException(error));
        // The phase must be back before the redraw, or the new chips would be built disabled.
        m_state.finishDelete(false);
        m_error->setText(toQString(shell::friendlyErrorSentence(error, "delete this")));
        m_error->show();
        rebuildChips();
        refresh();
        co_return;
    }
    m_state.finishDelete(true);
    // Closes without the question about unsaved changes, which no longer matter once the event is
    // deleted.
    closeAsDone();
}

// Offers days from 2000 to today and opens at the present start: yesterday 22:15 opens on
// yesterday with 22 and 15. A start later than now opens on today, as the initial day may not pass
// the last one, but keeps its hour and minute.
void FrontEventEditorSheet::pickStart() {
    if (m_state.phase() != EditorPhase::Ready) return;
    const Instant now = nowOf(*m_clock);
    const Instant start = m_state.current().start;
    const LocalDateTime at = localDateTimeOf(start);
    TimePickRequest request{QDate(2000, 1, 1), dateOf(now), dateOf(std::min(start, now)), at.hour,
                            at.minute};
    QPointer<FrontEventEditorSheet> self(this);
    m_picker(this, request, [self](std::optional<LocalDateTime> picked) {
        if (!self || !picked || self->m_state.phase() != EditorPhase::Ready) return;
        // The clock is read again because time has passed since the picker opened, and the pick is
        // limited by this newer now.
        self->m_state.pickStart(instantOfLocal(*picked), nowOf(*self->m_clock));
        self->refresh();
    });
}

// Opens at the end, or at now when the front is still going. The limits are whole days, so an end
// before the start can still be picked on the start's own day; the state keeps it and refresh()
// flags it.
void FrontEventEditorSheet::pickEnd() {
    if (m_state.phase() != EditorPhase::Ready) return;
    const Instant now = nowOf(*m_clock);
    const Instant base = m_state.current().end.value_or(now);
    const LocalDateTime at = localDateTimeOf(base);
    TimePickRequest request{dateOf(m_state.current().start), dateOf(now),
                            dateOf(std::min(base, now)), at.hour, at.minute};
    // A start on a later day than today would invert the range: with the start on the 7th and
    // today the 6th, first becomes the 6th and one day remains.
    if (request.first > request.last) request.first = request.last;
    QPointer<FrontEventEditorSheet> self(this);
    m_picker(this, request, [self](std::optional<LocalDateTime> picked) {
        if (!self || !picked || self->m_state.phase() != EditorPhase::Ready) return;
        self->m_state.pickEnd(instantOfLocal(*picked), nowOf(*self->m_clock));
        self->refresh();
    });
}

void FrontEventEditorSheet::addMembers() {
    if (m_state.phase() != EditorPhase::Ready) return;
    const auto& current = m_state.current().memberIds;
    QPointer<FrontEventEditorSheet> self(this);
    widgets::MemberPickerSheet* picker = widgets::showMemberPickerSheet(
        this, {current.begin(), current.end()}, std::nullopt, tr("Add"), {});
    // With the sheet as context, nothing arrives here after its destruction. The phase may have
    // changed since the picker opened, so it is checked again.
    connect(picker, &widgets::MemberPickerSheet::picked, this,
            [this](const std::vector<std::string>& ids) {
                if (ids.empty() || m_state.phase() != EditorPhase::Ready) return;
                m_state.addMembers(ids);
                rebuildChips();
                refresh();
            });
    emit memberPickerOpened(picker);
}

// Asks isDirty() and not saveEnabled(): changes that can't be saved, such as the removal of all
// members, would be lost on closing too.
bool FrontEventEditorSheet::hasChanges() const { return m_state.isDirty(); }

// The height follows the window behind: 900 gives 640, 500 gives 500, and without a parent it is
// 560.
void FrontEventEditorSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    widgets::placeAsBottomSheet(*this, host ? std::min(host->height(), 640) : 560);
}

// open() returns at once and the sheet deletes itself on closing, so a caller who keeps the
// pointer should hold it in a QPointer.
FrontEventEditorSheet* showFrontEventSheet(QWidget* context, const graph::FrontEvent& event) {
    state::Container* container = tambrel::ui::containerOf(context);
    if (container == nullptr) return nullptr;
    auto* sheet =
        new FrontEventEditorSheet(FrontEventEditorState::forEvent(event), *container, context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// Takes now from the container's clock, the one the sheet later limits picked times by.
FrontEventEditorSheet* showNewFrontSheetAt(QWidget* context, std::optional<graph::Instant> start) {
    state::Container* container = tambrel::ui::containerOf(context);
    if (container == nullptr) return nullptr;
    const Clock* clock = container->read(systems::clockProvider);
    auto* sheet = new FrontEventEditorSheet(FrontEventEditorState::forNew(start, nowOf(*clock)),
                                            *container, context);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

}  // namespace tambrel::fronts::ui
