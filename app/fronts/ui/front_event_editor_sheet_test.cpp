/*
 * Drives the front-event sheet through its real widgets and checks the outcome in the stored
 * history, the undo labels and the sheet's state. The fixture supplies the window, store,
 * container and clock; most tests write one event, open the sheet on it and act by clicks or
 * direct calls. Work that finishes later is awaited with spinUntil() or runTask(). Sheets are held
 * in a QPointer because they delete themselves on closing, and a null pointer is how a test sees
 * that one has closed.
 */
#include "fronts/ui/front_event_editor_sheet.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/errors.h"
#include "core/text.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "fronts/ui/front_event_pieces.h"
#include "fronts/ui/fronts_ui_test_support.h"
#include "widgets/editor_app_bar.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"

namespace tambrel::fronts::ui {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::spinUntil;

// Gives each test two members, Ash and Bea, and helpers to write an event and to stand in for the
// time dialogs.
class FrontEventEditorTest : public testing::FrontsUiFixture {
protected:
    void SetUp() override {
        FrontsUiFixture::SetUp();
        addMember("m_ash", "Ash");
        addMember("m_bea", "Bea");
        publish();
    }

    // Expected times come from the fixture's clock, so they don't depend on when the test runs.
    Instant now() const { return graph::instantFromEpochMs(clock.nowMs()); }

    // An event written the way the app writes one, read back from the history.
    graph::FrontEvent writtenEvent(std::vector<std::string> members, int64_t startMs,
                                   std::optional<int64_t> endMs) {
        // Carries the status "co-con", which the test of discarded changes looks for at the end.
        // The tests call this once at most, on an empty history, so the front entry is the event
        // just written.
        tambrel::testing::runTask(writeFront(*container, [=](FrontService& s) {
            return s.addFrontEvent(std::string("co-con"), endMs, members, startMs);
        }));
        const auto history = frontHistory(*store);
        EXPECT_FALSE(history.empty());
        return history.front();
    }

    // Answers every time picker with `picked`.
    static TimePicker answering(std::optional<LocalDateTime> picked,
                                std::optional<TimePickRequest>* asked = nullptr) {
        // Answers before it returns, so pickStart() or pickEnd() has already updated the state
        // when the call is over. A filled `asked` also proves that the picker was called; it must
        // outlive the picker.
        return [picked, asked](QWidget*, const TimePickRequest& request,
                               std::function<void(std::optional<LocalDateTime>)> answer) {
            if (asked) *asked = request;
            answer(picked);
        };
    }
};

// Follows a new front from the empty sheet to the history. It starts with the end at now and the
// start an hour earlier, and can't be saved until a member is added.
TEST_F(FrontEventEditorTest, CreatesAFrontThroughTheRealSheetAndPicker) {
    QPointer<FrontEventEditorSheet> sheet = showNewFrontSheetAt(window.get());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->appBar()->title()->text(), QStringLiteral("NEW FRONT"));
    EXPECT_EQ(sheet->deleteButton(), nullptr) << "nothing to delete while creating";
    EXPECT_EQ(sheet->endRow()->value()->text(), toQString(formatEventDateTime(now())));
    // No members yet: no save.
    EXPECT_FALSE(sheet->appBar()->saveButton()->isVisible());

    QPointer<widgets::MemberPickerSheet> picker;
    // Connected before the click, because addMembers() emits the signal during the click itself.
    QObject::connect(sheet, &FrontEventEditorSheet::memberPickerOpened, [&picker](QWidget* w) {
        picker = qobject_cast<widgets::MemberPickerSheet*>(w);
    });
    QTest::mouseClick(sheet->addMemberButton(), Qt::LeftButton);
    // The list may fill after the picker has opened, so the wait is for both rows and not just for
    // the picker.
    ASSERT_TRUE(spinUntil([&] { return picker && picker->list()->count() == 2; }));
    // Tick Bea, then Ash: they join in that order.
    picker->list()->item(1)->setCheckState(Qt::Checked);
    picker->list()->item(0)->setCheckState(Qt::Checked);
    QTest::mouseClick(picker->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return sheet->memberChips().size() == 2; }));
    // Bea is second in the list but was ticked first, so this tells the order of ticking from the
    // order of the list.
    EXPECT_EQ(sheet->memberChips()[0]->accessibleName(), QStringLiteral("Remove Bea"));
    // The spaces around the word are deliberate: the history must hold "dizzy" without them.
    QTest::keyClicks(sheet->statusField(), QStringLiteral("  dizzy "));
    EXPECT_TRUE(sheet->appBar()->saveButton()->isVisibleTo(sheet));

    tambrel::testing::runTask(sheet->appBar()->saveButton()->runSave(true));
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); })) << "a tap that saved closes the sheet";
    const auto history = frontHistory(*store);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].memberIds, (std::vector<std::string>{"m_bea", "m_ash"}));
    EXPECT_EQ(history[0].customStatus, std::optional<std::string>("dizzy"));
    // No start was given, so the default applies: 3'600'000 ms, one hour, before the clock's now.
    EXPECT_EQ(graph::epochMsOf(history[0].start), clock.nowMs() - 3'600'000);
    EXPECT_EQ(undoLabels().back(), "add front event");
}

// A time row opens the day and time pickers, so it carries a calendar with a pencil: neither
// the plain calendar of a range nor the pencil of a text.
TEST_F(FrontEventEditorTest, TheTimeRowsCarryACalendarEditMark) {
    QPointer<FrontEventEditorSheet> sheet = showNewFrontSheetAt(window.get());
    ASSERT_TRUE(sheet);
    for (FrontTimeFieldRow* row : {sheet->startRow(), sheet->endRow()}) {
        auto* mark = row->findChild<QLabel*>(QStringLiteral("frontTimeEditMark"));
        ASSERT_NE(mark, nullptr);
        // The expected icon is drawn with the same kind, colour, size and pixel ratio as the row's
        // mark, since the images are compared pixel by pixel and a difference in any of these
        // would fail.
        const QPixmap calendar =
            widgets::iconPixmap(widgets::IconKind::EditCalendar,
                                widgets::toQColor(widgets::currentThemeLook().textSecondary), 18,
                                row->devicePixelRatioF());
        EXPECT_EQ(mark->pixmap().toImage(), calendar.toImage());
    }
}

TEST_F(FrontEventEditorTest, PickedTimesAreClampedAndAnEndBeforeTheStartDisablesSave) {
    // The event runs from two hours ago to one hour ago, which leaves room to move its end both
    // ways.
    const graph::FrontEvent event =
        writtenEvent({"m_ash"}, clock.nowMs() - 7'200'000, clock.nowMs() - 3'600'000);
    QPointer<FrontEventEditorSheet> sheet = showFrontEventSheet(window.get(), event);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->appBar()->title()->text(), QStringLiteral("EDIT FRONT"));
    EXPECT_FALSE(sheet->appBar()->saveButton()->isVisibleTo(sheet)) << "nothing changed yet";

    // A time later today than now is stored as now; the date offered ends today.
    std::optional<TimePickRequest> asked;
    const LocalDateTime today = localDateTimeOf(now());
    // 23:59 today can't be earlier than the current minute, so the pick has to be cut back to now
    // at whatever hour the clock stands.
    LocalDateTime late = today;
    late.hour = 23;
    late.minute = 59;
    sheet->setTimePicker(answering(late, &asked));
    sheet->pickEnd();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->last, QDate(today.year, today.month, today.day));
    // The lower bound is now taken to local time and back, so precision lost on that way doesn't
    // fail the test.
    const Instant minuteOfNow = instantOfLocal(today);
    EXPECT_LE(sheet->editorState().current().end, now());
    EXPECT_GE(sheet->editorState().current().end, minuteOfNow);
    EXPECT_TRUE(sheet->appBar()->saveButton()->isVisibleTo(sheet));

    // An end before the start: flagged in the row, spoken, and no save.
    const LocalDateTime early = localDateTimeOf(event.start - hours(1));
    sheet->setTimePicker(answering(early));
    sheet->pickEnd();
    EXPECT_TRUE(sheet->endRow()->beforeStart());
    EXPECT_TRUE(sheet->endRow()->surface()->accessibleName().endsWith(
        QStringLiteral(", before the start time")));
    EXPECT_FALSE(sheet->appBar()->saveButton()->isVisibleTo(sheet));
    // Calls save() directly, past the hidden button, to show that the state itself refuses an end
    // before the start and that nothing is thrown.
    EXPECT_FALSE(tambrel::testing::runTask(sheet->save()));

    // Clearing the end makes the period live again, and savable.
    QTest::mouseClick(sheet->clearEndButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->endRow()->value()->text(), QStringLiteral("Current"));
    EXPECT_FALSE(sheet->endRow()->beforeStart());
    EXPECT_TRUE(sheet->appBar()->saveButton()->isVisibleTo(sheet));

    // A cancelled picker changes nothing.
    sheet->setTimePicker(answering(std::nullopt));
    sheet->pickStart();
    EXPECT_EQ(sheet->editorState().current().start, event.start);
    sheet->close();
}

// A time row asks for the day in the application's own date picker, then for the time of day;
// cancelling the day asks nothing more and changes nothing.
TEST_F(FrontEventEditorTest, ATimeRowPicksItsDayInTheAppsDatePicker) {
    const graph::FrontEvent event =
        writtenEvent({"m_ash"}, clock.nowMs() - 7'200'000, clock.nowMs() - 3'600'000);
    QPointer<FrontEventEditorSheet> sheet = showFrontEventSheet(window.get(), event);
    ASSERT_TRUE(sheet);
    const LocalDateTime startBefore = localDateTimeOf(event.start);

    // No picker is set in this test, so the real date and time dialogs open.
    sheet->pickStart();
    QPointer<widgets::DatePickerDialog> picker = testing::shownDatePicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->calendar()->selectedDate(),
              QDate(startBefore.year, startBefore.month, startBefore.day));
    QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->editorState().current().start, event.start);
    // The time dialog is a window of its own, so its absence is checked among the top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible() && w->objectName() == QLatin1String("frontTimeDialog"));
    }

    sheet->pickStart();
    picker = testing::shownDatePicker();
    ASSERT_NE(picker, nullptr);
    // One day back lies inside the range offered, which runs from 2000 to today, so the calendar
    // accepts it.
    const QDate dayBefore = picker->calendar()->selectedDate().addDays(-1);
    picker->calendar()->setSelectedDate(dayBefore);
    QTest::mouseClick(picker->okButton(), Qt::LeftButton);
    QPointer<QDialog> time;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() == QLatin1String("frontTimeDialog")) {
                time = qobject_cast<QDialog*>(w);
            }
        }
        return time != nullptr;
    }));
    // The time is asked in the application's own dialog: the look's "Cancel" and filled "OK",
    // not the toolkit's stock box.
    EXPECT_TRUE(time->findChildren<QDialogButtonBox*>().isEmpty());
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    for (QPushButton* b : time->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("OK")) ok = b;
        if (b->text() == QStringLiteral("Cancel")) cancel = b;
    }
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(ok->property("tbButton").toString(), QStringLiteral("filled"));
    EXPECT_EQ(cancel->property("tbButton").toString(), QStringLiteral("text"));
    // The time is confirmed untouched, so it must be the one the dialog opened with: a start at
    // 10:20 moves to 10:20 on the day before.
    QTest::mouseClick(ok, Qt::LeftButton);
    const LocalDateTime picked = localDateTimeOf(sheet->editorState().current().start);
    EXPECT_EQ(QDate(picked.year, picked.month, picked.day), dayBefore);
    EXPECT_EQ(std::pair(picked.hour, picked.minute),
              std::pair(startBefore.hour, startBefore.minute));
}

// Passing false to runSave() saves without closing, as a long press does, so the sheet is still
// there to be examined.
TEST_F(FrontEventEditorTest, EditingSavesAndKeepsTheSheetOnALongPress) {
    const graph::FrontEvent event =
        writtenEvent({"m_ash"}, clock.nowMs() - 7'200'000, clock.nowMs() - 3'600'000);
    QPointer<FrontEventEditorSheet> sheet = showFrontEventSheet(window.get(), event);
    sheet->statusField()->setText(QStringLiteral("grounded"));
    tambrel::testing::runTask(sheet->appBar()->saveButton()->runSave(false));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->editorState().phase(), EditorPhase::Ready);
    // After a save the saved values are the new baseline, so the changed status no longer counts
    // as a change.
    EXPECT_FALSE(sheet->editorState().isDirty());
    EXPECT_EQ(undoLabels().back(), "edit front event");
    const auto history = frontHistory(*store);
    // Still one event: the edit replaced the stored one and didn't add a second.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].customStatus, std::optional<std::string>("grounded"));
    sheet->close();
}

// Takes one sheet through three deletes in turn: one that fails, one that is declined and one that
// succeeds. Each relies on the sheet being open and Ready after the one before.
TEST_F(FrontEventEditorTest, AFailedDeleteReturnsToReadyWithTheErrorAndADeleteCloses) {
    const graph::FrontEvent event =
        writtenEvent({"m_ash"}, clock.nowMs() - 7'200'000, clock.nowMs() - 3'600'000);
    QPointer<FrontEventEditorSheet> sheet = showFrontEventSheet(window.get(), event);
    ASSERT_TRUE(sheet->deleteButton());
    FrontEventWriter failing = frontServiceWriter(*container);
    // The co_return is never reached, but it makes the lambda a coroutine. The exception is
    // therefore held in the task and thrown at the await, like that of a real write.
    failing.remove = [](std::string) -> QCoro::Task<void> {
        throw StateError(QStringLiteral("the disk is full"));
        co_return;
    };
    sheet->setWriter(failing);
    int asked = 0;
    sheet->setDeleteConfirmer([&asked](QWidget*) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    });
    QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return sheet->errorLabel()->isVisibleTo(sheet); }));
    // The question came once, and before the write that failed.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(sheet->editorState().phase(), EditorPhase::Ready);
    EXPECT_FALSE(sheet->errorLabel()->text().isEmpty());
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());
    EXPECT_EQ(frontHistory(*store).size(), 1u);

    // Declining the question deletes nothing.
    sheet->setWriter(frontServiceWriter(*container));
    sheet->setDeleteConfirmer([](QWidget*) -> QCoro::Task<bool> { co_return false; });
    tambrel::testing::runTask(sheet->deleteEvent());
    EXPECT_EQ(frontHistory(*store).size(), 1u);

    // Makes the sheet dirty, so that an ordinary close would ask about unsaved changes and keep
    // the sheet open.
    sheet->statusField()->setText(QStringLiteral("unsaved"));
    sheet->setDeleteConfirmer([](QWidget*) -> QCoro::Task<bool> { co_return true; });
    QTest::mouseClick(sheet->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }))
        << "a confirmed delete closes without asking about the unsaved status";
    EXPECT_TRUE(frontHistory(*store).empty());
    EXPECT_EQ(undoLabels().back(), "delete front event");
}

// Uses the default confirmer without a sheet. The plain host needs its own container, which is
// where the word "front" in the question comes from.
TEST_F(FrontEventEditorTest, TheDeleteQuestionSaysTheDeleteCanBeUndone) {
    QWidget host;
    tambrel::ui::setContainerOf(&host, container.get());
    host.show();
    bool answered = false;
    bool answer = false;
    auto asking = [&]() -> QCoro::Task<void> {
        auto question = confirmFrontDelete(&host);
        answer = co_await std::move(question);
        answered = true;
    };
    // The task runs at once as far as the open question and waits there, while spinUntil() lets
    // the dialog appear. It is kept in a variable so it can be finished after the click.
    auto task = asking();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = host.findChild<QDialog*>(QStringLiteral("frontDeleteDialog"));
        return dialog != nullptr && dialog->isVisible();
    }));
    const auto labels = dialog->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Delete this front?"));
    for (QLabel* label : labels) {
        EXPECT_FALSE(label->text().contains(QStringLiteral("cannot be undone")));
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("deleteButton")),
                      Qt::LeftButton);
    // The click answers the question, but the coroutine may resume later; this waits until it has
    // stored the answer.
    tambrel::testing::runTask(std::move(task));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answer);
}

// Closes a changed sheet by its bar, discards in the question that follows and expects the stored
// event to be as it was.
TEST_F(FrontEventEditorTest, ClosingWithChangesAsks) {
    const graph::FrontEvent event =
        writtenEvent({"m_ash"}, clock.nowMs() - 7'200'000, clock.nowMs() - 3'600'000);
    QPointer<FrontEventEditorSheet> sheet = showFrontEventSheet(window.get(), event);
    sheet->statusField()->setText(QStringLiteral("changed"));
    QTest::mouseClick(sheet->appBar()->closeButton(), Qt::LeftButton);
    QDialog* question = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The question is looked up as a child of the sheet, so it has to be found and clicked
        // while the sheet still exists.
        question = sheet->findChild<QDialog*>(QStringLiteral("unsavedEditsDialog"));
        return question != nullptr && question->isVisible();
    }));
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("discardButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));
    // The status from writtenEvent() is still there, so "changed" never reached the store.
    EXPECT_EQ(frontHistory(*store)[0].customStatus, std::optional<std::string>("co-con"));
}

}  // namespace
}  // namespace tambrel::fronts::ui
