/*
 * Drives the journal entry screen as a person would, by typing, clicking and picking, then checks
 * both what the widgets show and what reached the store. The screen tests open a screen through
 * the fixture, change its fields, run or trigger a save, let the queued work settle and read the
 * entries back from the store. Pictures are served from a map shared between the fixture and its
 * HTTP client, so no network is needed. Much of the work is asynchronous, so a test waits for a
 * state before checking it, above all before claiming that something did not happen. The last two
 * tests need no screen: they check date labels and search filters directly.
 */
#include "journal/ui/journal_entry_screen.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtGui/QTextCursor>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QToolButton>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/container_lookup.h"
#include "history/edit_gate.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_texts.h"
#include "members/member_order.h"
#include "richtext/ui/rich_text_view.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/date_picker_dialog.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_save_button.h"
#include "widgets/member_mention_field.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/single_member_picker_sheet.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {
namespace {

using namespace tambrel::tags::ui::testing;
using tambrel::testing::drainEvents;

// Answers each GET by its URL with what the test set; any other address is unreachable.
class ScriptedClient final : public HttpClient {
public:
    // Takes a share of the map, not a copy of it, so an answer added by a test after this client
    // was made is still found.
    explicit ScriptedClient(std::shared_ptr<std::map<std::string, HttpResponse>> answers)
        : m_answers(std::move(answers)) {}
    // As this is a coroutine, the throw does not leave the call itself: the task holds the
    // exception and hands it to whoever awaits it, as a failed connection would.
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // The whole URL is the key, compared exactly, so a test must enter the address just as the
        // member's data has it.
        const auto found = m_answers->find(request.url);
        if (found == m_answers->end()) throw SocketError(QStringLiteral("connection refused"));
        co_return found->second;
    }

private:
    std::shared_ptr<std::map<std::string, HttpResponse>> m_answers;
};

// Makes a small real picture, since the avatar code has to decode the bytes it is given. An 8 by 8
// image of one colour is enough.
std::string pngOf(QRgb color) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    // The buffer has to be open for writing before the image is saved into it; its bytes land in
    // the array it was built on.
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name from which the image writer could tell
    // it.
    picture.save(&buffer, "PNG");
    return out.toStdString();
}

class JournalEntryScreenTest : public TagsUiFixture {
protected:
    // The lambda holds its own reference to the answers map, so clients made later read the same
    // map that the test fills, and the map outlives the fixture if a client does.
    std::vector<state::Override> moreOverrides() override {
        return {httpClientMakerOverride([answers = answers]() -> std::unique_ptr<HttpClient> {
            return std::make_unique<ScriptedClient>(answers);
        })};
    }
    // Created together with the fixture, so the pointer is already set when the override above
    // copies it. Replacing the pointer later would cut the clients off; tests change the map's
    // contents instead.
    std::shared_ptr<std::map<std::string, HttpResponse>> answers =
        std::make_shared<std::map<std::string, HttpResponse>>();
    // The window is the parent and owns the screen, so tests may drop the pointer or delete the
    // screen early themselves. Draining events lets the first show do its work, but a stored entry
    // may still be loading on return: tests that open one wait for isLoaded() or isNotFound().
    JournalEntryScreen* open(std::optional<std::string> id) {
        auto* screen = new JournalEntryScreen(std::move(id), window.get());
        screen->resize(700, 800);
        screen->show();
        drainEvents();
        return screen;
    }
    // Reads from the store and not from the screen, so a check on it proves that a save was really
    // written.
    std::vector<JournalEntry> entries() { return journalEntriesOf(*storeA); }
    // Asks whether the button would show if the screen did, so the answer does not depend on the
    // state of the window around it.
    bool saveShown(JournalEntryScreen* s) { return s->bar()->saveButton()->isVisibleTo(s); }
};

// Ctrl+S in a field saves the entry and leaves the editor open.
TEST_F(JournalEntryScreenTest, CtrlSSavesTheEntryAndStays) {
    JournalEntryScreen* s = open(std::nullopt);
    // Keyboard focus needs an active window. This call is only a request to the window system, so
    // the next one also sets the active window inside the application.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    s->titleField()->setFocus();
    QTest::keyClicks(s->titleField(), QStringLiteral("Harbour"));
    QTest::keyClick(s->titleField(), Qt::Key_S, Qt::ControlModifier);
    // The key press starts a save whose task the test never holds, so the queued work has to
    // finish before the store is read.
    settle();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].title, "Harbour");
    EXPECT_TRUE(s->isVisible());
    EXPECT_FALSE(s->hasChanges());
}

TEST_F(JournalEntryScreenTest, ANewEntryShowsSaveOnlyOnceSomethingChanged) {
    JournalEntryScreen* s = open(std::nullopt);
    EXPECT_EQ(s->bar()->title()->text(), QStringLiteral("NEW ENTRY"));
    EXPECT_FALSE(s->isPreview());
    // There is nothing to delete yet, so the button is not created at all: callers of
    // deleteButton() must expect null on a new entry.
    EXPECT_EQ(s->deleteButton(), nullptr);
    // An untouched new entry equals its baseline, so leaving it at once counts as leaving without
    // changes.
    EXPECT_FALSE(s->hasChanges());
    EXPECT_FALSE(saveShown(s));
    // Only the date changed: the save writes an entry with an empty title and content.
    s->applyPickedDay(QDate(2026, 3, 3));
    EXPECT_TRUE(s->hasChanges());
    EXPECT_TRUE(saveShown(s));
    ASSERT_TRUE(runTask(s->save()));
    settle();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].title, "");
    EXPECT_EQ(entries()[0].content, "");
    // The stored date is turned back into local time before its day is taken; the day in another
    // time zone could differ from the one picked.
    EXPECT_EQ(localDateTimeOf(entries()[0].date).date(), QDate(2026, 3, 3));
    // A successful save makes the saved fields the new baseline, which is what turns hasChanges()
    // off again.
    EXPECT_FALSE(s->hasChanges());
    // A second save (save and stay) updates the entry the first one created.
    s->titleField()->setText(QStringLiteral("  Sea  trip "));
    s->contentField()->setPlainText(QStringLiteral("  waves  "));
    ASSERT_TRUE(runTask(s->save()));
    settle();
    ASSERT_EQ(entries().size(), 1u);
    // The first save kept the new entry's id in createdId(), and the second one writes to that id.
    // Without it the store would now hold two entries.
    EXPECT_EQ(entries()[0].id, *s->createdId());
    EXPECT_EQ(entries()[0].title, "Sea  trip");  // trimmed at its ends only
    EXPECT_EQ(entries()[0].content, "  waves  ");
    // The heading follows how the screen was opened, without an id, and does not change once the
    // entry exists.
    EXPECT_EQ(s->bar()->title()->text(), QStringLiteral("NEW ENTRY"));
}

// A linked member shows the picture at its avatar address; without one, or when it cannot be
// fetched, the person mark stays.
TEST_F(JournalEntryScreenTest, MemberChipsShowTheMembersPictures) {
    (*answers)["https://pics.example/ash.png"] =
        HttpResponse{200, {{"content-type", "image/png"}}, pngOf(qRgb(200, 40, 40))};
    // Three cases in one screen: Ash has an address with an answer in the map, Bea has no address,
    // and Cy's address is missing from the map, so fetching it throws.
    member("mA", R"({"name":"Ash","avatarUrl":"https://pics.example/ash.png"})");
    member("mB", R"({"name":"Bea"})");
    member("mC", R"({"name":"Cy","avatarUrl":"https://pics.example/gone.png"})");
    JournalEntryScreen* s = open(std::nullopt);
    s->addMembers({"mA", "mB", "mC"});
    // Looks the chip up afresh on every call by its memberId property, so it keeps working if the
    // chips are rebuilt while the test waits. A missing chip counts as no picture.
    const auto shows = [&](const std::string& id) {
        for (QWidget* chip : s->findChildren<QWidget*>(QStringLiteral("journalMemberChip"))) {
            if (chip->property("memberId").toString().toStdString() != id) continue;
            auto* avatar = chip->findChild<QLabel*>(QStringLiteral("journalMemberAvatar"));
            return avatar != nullptr && avatar->property("showsPicture").toBool();
        }
        return false;
    };
    // The picture arrives some time after the chip. Waiting for Ash's first gives meaning to the
    // checks below, which would otherwise pass simply because no picture had come yet.
    ASSERT_TRUE(spinUntil([&] { return shows("mA"); }));
    for (const char* id : {"mB", "mC"}) {
        // Without this flag the loop would pass without checking anything if the member had no
        // chip.
        bool found = false;
        for (QWidget* chip : s->findChildren<QWidget*>(QStringLiteral("journalMemberChip"))) {
            if (chip->property("memberId").toString().toStdString() != id) continue;
            found = true;
            auto* avatar = chip->findChild<QLabel*>(QStringLiteral("journalMemberAvatar"));
            ASSERT_NE(avatar, nullptr) << id;
            EXPECT_FALSE(avatar->property("showsPicture").toBool()) << id;
            // The label still holds an image, the person mark, at the usual 22 by 22 size, so a
            // failed fetch leaves neither a gap nor a shift in the layout.
            EXPECT_FALSE(avatar->pixmap().isNull()) << id;
            EXPECT_EQ(avatar->size(), QSize(22, 22)) << id;
        }
        EXPECT_TRUE(found) << id;
    }
}

TEST_F(JournalEntryScreenTest, LinkedIdsKeepTheirOrderAndOrderCounts) {
    member("mA", R"({"name":"Ash"})");
    member("mB", R"({"name":"Bea"})");
    JournalEntryScreen* s = open(std::nullopt);
    s->addMembers({"mA"});
    s->addMembers({"mB"});
    // Sets the baseline to mA, mB, against which the reordering below is measured.
    ASSERT_TRUE(runTask(s->save()));
    EXPECT_EQ(s->snapshot().memberIds, (std::vector<std::string>{"mA", "mB"}));
    // Adding appends at the end, so removing mA and linking it again turns mA, mB into mB, mA.
    s->removeMember("mA");
    s->addMembers({"mA"});
    EXPECT_EQ(s->snapshot().memberIds, (std::vector<std::string>{"mB", "mA"}));
    EXPECT_TRUE(s->hasChanges());  // same ids, another order
    drainEvents();
    const auto chips = s->findChildren<QWidget*>(QStringLiteral("journalMemberChip"));
    ASSERT_EQ(chips.size(), 2);
    auto* remove = chips[0]->findChild<QToolButton*>(QStringLiteral("journalRemoveMember"));
    ASSERT_NE(remove, nullptr);
    // The first chip belongs to Bea, so the chips follow the linked order too and not the order in
    // which the members were created.
    EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove Bea"));
    // An id of no member stays linked but is not shown.
    s->addMembers({"gone"});
    // The three are mB, mA and the unknown id. Keeping the unknown one means that a save does not
    // silently drop a link whose member cannot be found at the moment.
    EXPECT_EQ(s->snapshot().memberIds.size(), 3u);
}

// The members button opens the picker without those linked already; a pick adds chips, and a
// closed picker is gone, however it was closed.
TEST_F(JournalEntryScreenTest, TheMembersButtonPicksMembersAndTheSheetGoesWhenClosed) {
    member("mA", R"({"name":"Ash"})");
    member("mB", R"({"name":"Bea"})");
    JournalEntryScreen* s = open(std::nullopt);
    s->addMembers({"mA"});
    auto* add = s->findChild<QPushButton*>(QStringLiteral("journalAddMemberChip"));
    ASSERT_NE(add, nullptr);
    // Clicks the button and waits until a sheet is up. It returns a guarded pointer, which turns
    // null when the sheet is destroyed; the tests below use that to see that it is gone. If no
    // sheet appears the result is null, and the caller's assertion reports it.
    const auto openSheet = [&]() -> QPointer<widgets::MemberPickerSheet> {
        QTest::mouseClick(add, Qt::LeftButton);
        QPointer<widgets::MemberPickerSheet> sheet;
        spinUntil([&] {
            // This takes the first sheet found under the window, so an earlier one must be
            // destroyed before the next is opened. The waits for a null pointer see to that.
            sheet = window->findChild<widgets::MemberPickerSheet*>();
            return sheet != nullptr && sheet->isVisible();
        });
        return sheet;
    };
    QPointer<widgets::MemberPickerSheet> sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // Ash is linked already and left out, so Bea is the one row offered.
    ASSERT_EQ(sheet->list()->count(), 1);
    EXPECT_EQ(sheet->list()->item(0)->data(Qt::UserRole).toString(), QStringLiteral("mB"));
    sheet->list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(sheet->actionButton()->text().startsWith(QStringLiteral("Add ")));
    sheet->actionButton()->click();
    // Null means destroyed, not just hidden: a sheet that was merely closed would stay a child of
    // the window and pile up with each use.
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(s->snapshot().memberIds, (std::vector<std::string>{"mA", "mB"}));
    EXPECT_EQ(s->findChildren<QWidget*>(QStringLiteral("journalMemberChip")).size(), 2);

    sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // With both members linked there is nobody left to offer, yet the sheet still opens, with an
    // empty list.
    EXPECT_EQ(sheet->list()->count(), 0);
    // The second way to close, without a pick: the sheet must go just the same, and the links must
    // stay as they were.
    sheet->reject();
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(s->snapshot().memberIds, (std::vector<std::string>{"mA", "mB"}));
    EXPECT_TRUE(window->findChildren<widgets::MemberPickerSheet*>().isEmpty());
}

TEST_F(JournalEntryScreenTest, PickedDayKeepsTheTimeAndPickedTimeKeepsTheDay) {
    JournalEntryScreen* s = open(std::nullopt);
    s->applyPickedDay(QDate(2026, 3, 1));
    s->applyPickedTime(QTime(21, 45));
    // Moving the day a second time, after the time was set, shows that 21:45 survives a change of
    // day.
    s->applyPickedDay(QDate(2026, 3, 3));
    EXPECT_EQ(s->snapshot().date, QDateTime(QDate(2026, 3, 3), QTime(21, 45)));
    // The picked time has 30 seconds and the entry gets 7:05:00: times are kept to the minute, so
    // a stray second cannot make two equal-looking times differ.
    s->applyPickedTime(QTime(7, 5, 30));
    EXPECT_EQ(s->snapshot().date, QDateTime(QDate(2026, 3, 3), QTime(7, 5)));
    EXPECT_EQ(s->dateChip()->text(), QStringLiteral("Tue, Mar 3"));
    EXPECT_EQ(s->timeChip()->text(), QStringLiteral("7:05 AM"));
}

// The date chip opens the application's own picker over the entry's day; its OK moves the entry
// to the picked day and Cancel leaves it.
TEST_F(JournalEntryScreenTest, TheDateChipPicksTheDayInTheAppsPicker) {
    JournalEntryScreen* s = open(std::nullopt);
    s->applyPickedDay(QDate(2026, 3, 1));
    s->applyPickedTime(QTime(21, 45));
    // The picker is a window of its own, so it is looked for among the application's top-level
    // widgets. Hidden ones are skipped, so a picker closed earlier but not yet destroyed is not
    // mistaken for the new one.
    const auto shownPicker = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* picker = qobject_cast<widgets::DatePickerDialog*>(w);
            if (picker != nullptr && picker->isVisible()) return QPointer(picker);
        }
        return QPointer<widgets::DatePickerDialog>();
    };
    QTest::mouseClick(s->dateChip(), Qt::LeftButton);
    QPointer<widgets::DatePickerDialog> picker;
    // The assignment inside the condition is intended: it keeps the picker that ended the wait for
    // the checks below.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return (picker = shownPicker()) != nullptr; }));
    EXPECT_EQ(picker->calendar()->selectedDate(), QDate(2026, 3, 1));
    // The calendar's limits are part of what is promised here: days from 1 January 2000 to 1
    // January 2200 can be chosen.
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(2000, 1, 1));
    EXPECT_EQ(picker->calendar()->maximumDate(), QDate(2200, 1, 1));
    // Another day is chosen before Cancel, so the check proves that the choice is thrown away and
    // not merely that nothing was chosen.
    picker->calendar()->setSelectedDate(QDate(2026, 3, 9));
    QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(s->snapshot().date, QDateTime(QDate(2026, 3, 1), QTime(21, 45)));

    QTest::mouseClick(s->dateChip(), Qt::LeftButton);
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return (picker = shownPicker()) != nullptr; }));
    picker->calendar()->setSelectedDate(QDate(2026, 3, 9));
    QTest::mouseClick(picker->okButton(), Qt::LeftButton);
    // The day moves from the 1st to the 9th while 21:45 stays, as with a day applied directly.
    EXPECT_EQ(s->snapshot().date, QDateTime(QDate(2026, 3, 9), QTime(21, 45)));
}

// The time chip asks in the application's own themed dialog, with the look's "Cancel" and filled
// "OK" (not the toolkit's stock box), starting at the entry's hour and minute; OK moves the entry
// to the picked time on the same day and Cancel leaves it.
TEST_F(JournalEntryScreenTest, TheTimeChipPicksTheTimeInTheAppsPicker) {
    JournalEntryScreen* s = open(std::nullopt);
    s->applyPickedDay(QDate(2026, 3, 1));
    s->applyPickedTime(QTime(21, 45));
    const auto shownPicker = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            // The time dialog is found as a plain QDialog, a type that other dialogs share, so its
            // object name is what tells it apart.
            if (dialog != nullptr && dialog->isVisible() &&
                dialog->objectName() == QLatin1String("journalTimePicker")) {
                return QPointer(dialog);
            }
        }
        return QPointer<QDialog>();
    };
    // Finds a button by the exact text a person reads, so a changed label fails the test. It
    // returns null when no button matches.
    const auto button = [](QDialog* dialog, const QString& text) -> QPushButton* {
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
            if (candidate->text() == text) return candidate;
        }
        return nullptr;
    };
    struct Case {
        const char* press;
        QDateTime after;
    };
    // Cancel comes first on purpose: it leaves the entry at 21:45, so the OK round starts from the
    // same time and one check of the starting value serves both. With the order turned round, the
    // second dialog would open at 7:05.
    for (const Case& c : {Case{"Cancel", QDateTime(QDate(2026, 3, 1), QTime(21, 45))},
                          Case{"OK", QDateTime(QDate(2026, 3, 1), QTime(7, 5))}}) {
        SCOPED_TRACE(c.press);
        QTest::mouseClick(s->timeChip(), Qt::LeftButton);
        QPointer<QDialog> picker;
        ASSERT_TRUE(
            tambrel::testing::waitUntil([&] { return (picker = shownPicker()) != nullptr; }));
        // The toolkit's stock row of buttons is a QDialogButtonBox, so finding none shows that the
        // dialog uses the application's own buttons.
        EXPECT_TRUE(picker->findChildren<QDialogButtonBox*>().isEmpty());
        QPushButton* ok = button(picker, QStringLiteral("OK"));
        QPushButton* cancel = button(picker, QStringLiteral("Cancel"));
        ASSERT_NE(ok, nullptr);
        ASSERT_NE(cancel, nullptr);
        // This property carries the button's look, so the test checks which style was asked for
        // without comparing pixels.
        EXPECT_EQ(ok->property("tbButton").toString(), QStringLiteral("filled"));
        EXPECT_EQ(cancel->property("tbButton").toString(), QStringLiteral("text"));
        auto* field = picker->findChild<QTimeEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->time(), QTime(21, 45));
        field->setTime(QTime(7, 5));
        QTest::mouseClick(button(picker, QString::fromLatin1(c.press)), Qt::LeftButton);
        EXPECT_EQ(s->snapshot().date, c.after);
        // The closed dialog must be destroyed, not only hidden, or every use of the chip would
        // leave one behind.
        EXPECT_TRUE(tambrel::testing::waitUntil([&] { return picker.isNull(); }));
    }
}

TEST_F(JournalEntryScreenTest, AFailedSaveKeepsTheTextAndCanBeRetried) {
    JournalEntryScreen* s = open(std::nullopt);
    s->titleField()->setText(QStringLiteral("Kept"));
    // Makes the next write fail once; the retry further down then goes through without being set
    // up again.
    files.failNext = true;
    // A failed write comes out of the save as an exception. The result false stands for another
    // case: there was nothing loaded to save.
    EXPECT_ANY_THROW(runTask(s->save()));
    EXPECT_EQ(s->titleField()->text(), QStringLiteral("Kept"));
    // The baseline moves only after a successful write, so after a failure the typed title still
    // counts as a change and can be saved again.
    EXPECT_TRUE(s->hasChanges());
    settle();
    ASSERT_TRUE(runTask(s->save()));
    settle();
    ASSERT_FALSE(entries().empty());
    EXPECT_EQ(entries()[0].title, "Kept");
    EXPECT_FALSE(s->hasChanges());
}

// The preview shows the entry as the markdown it is written in, also to a reader of MFM, and its
// text can be selected.
TEST_F(JournalEntryScreenTest, ThePreviewReadsMarkdownInEveryFlavour) {
    // The reader's flavour is set before the screen opens, and it is MFM on purpose: it is the
    // setting under which "$[x2 big]" could be taken as a command to enlarge text.
    ASSERT_TRUE(runTask(container->notifier(markdownFlavorProvider).set(MarkdownFlavor::Mfm)));
    JournalEntryScreen* s = open(std::nullopt);
    s->contentField()->setPlainText(QStringLiteral("$[x2 big] **bold**"));
    s->previewPill()->click();
    drainEvents();
    richtext::ui::RichTextView* view = s->previewView();
    ASSERT_TRUE(view->isVisibleTo(s));
    EXPECT_EQ(view->flavor(), MarkdownFlavor::Mfm);
    // The bold marks are gone, so markdown was applied, while "$[x2 big]" is still there as text,
    // so MFM's own syntax was not.
    EXPECT_EQ(view->document()->toPlainText(), QStringLiteral("$[x2 big] bold"));
    EXPECT_TRUE(view->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

TEST_F(JournalEntryScreenTest, AnOpenedEntryLoadsInPreviewAndIsEditedInPlace) {
    JournalEntryScreen* creator = open(std::nullopt);
    creator->titleField()->setText(QStringLiteral("Trip"));
    // Content of nothing but spaces is stored as typed, yet it must count as blank when the
    // preview decides whether to show its notice.
    creator->contentField()->setPlainText(QStringLiteral("   "));
    ASSERT_TRUE(runTask(creator->save()));
    settle();
    const std::string id = *creator->createdId();
    JournalEntryScreen* s = open(id);
    // The fields are filled once the entry has been read, some time after the first show. Checking
    // earlier would look at empty fields.
    ASSERT_TRUE(spinUntil([&] { return s->isLoaded(); }));
    EXPECT_EQ(s->bar()->title()->text(), QStringLiteral("ENTRY"));
    EXPECT_TRUE(s->isPreview());
    EXPECT_NE(s->deleteButton(), nullptr);
    EXPECT_EQ(s->titleField()->text(), QStringLiteral("Trip"));
    // Loading fills the fields and the baseline together, so an entry that was only opened has no
    // changes.
    EXPECT_FALSE(s->hasChanges());
    EXPECT_TRUE(s->previewNotice()->isVisibleTo(s));  // blank content
    EXPECT_EQ(s->previewNotice()->text(),
              QStringLiteral("No content yet - switch to Edit to write."));
    s->editPill()->click();
    EXPECT_FALSE(s->isPreview());
    EXPECT_TRUE(s->contentField()->isVisibleTo(s));
    s->contentField()->setPlainText(QStringLiteral("**new**"));
    s->previewPill()->click();
    EXPECT_TRUE(s->previewView()->isVisibleTo(s));
    // The preview is compared before the save, so it reads what is in the field now and not what
    // is stored. text() gives the markdown source, which is why the asterisks are still there.
    EXPECT_EQ(s->previewView()->text(), QStringLiteral("**new**"));
    ASSERT_TRUE(runTask(s->save()));
    settle();
    // Still one entry: a screen opened with an id writes back to that id and creates nothing.
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].content, "**new**");
}

// The question before a delete says what Undo can do, and Undo does it.
TEST_F(JournalEntryScreenTest, DeletingAnEntryAsksFirstAndUndoBringsItBack) {
    JournalEntryScreen* creator = open(std::nullopt);
    creator->titleField()->setText(QStringLiteral("Tide"));
    ASSERT_TRUE(runTask(creator->save()));
    settle();
    const std::string id = *creator->createdId();
    JournalEntryScreen* s = open(id);
    ASSERT_TRUE(spinUntil([&] { return s->isLoaded(); }));
    ASSERT_NE(s->deleteButton(), nullptr);
    s->deleteButton()->click();
    QDialog* question = nullptr;
    // The question is shown some time after the click, so the test waits until it exists and is
    // visible before touching it.
    ASSERT_TRUE(spinUntil([&] {
        question = window->findChild<QDialog*>(QStringLiteral("deleteEntryDialog"));
        return question && question->isVisible();
    }));
    // Gathers the text of the labels in the dialog, so the check does not depend on which label
    // holds which sentence, and prints them together if it fails.
    QStringList texts;
    for (QLabel* label : question->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Delete entry?"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(
        QStringLiteral("The entry is deleted from this system. Undo brings it back.")))
        << texts.join('|').toStdString();
    // Searched inside the question, so this is its confirming button and not the delete button of
    // the screen.
    question->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return entries().empty(); }));
    // The store can be empty before the delete has finished its remaining work, so that is allowed
    // to end before undo is asked for.
    settle();
    (void)runTask(stack()->undo());
    settle();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].title, "Tide");
}

// An entry opened in a view whose system takes no writes stays where it is when deleted, and
// the window says so.
TEST_F(JournalEntryScreenTest, DeletingInAReadOnlyViewSaysNothingChanged) {
    JournalEntryScreen* creator = open(std::nullopt);
    creator->titleField()->setText(QStringLiteral("Tide"));
    ASSERT_TRUE(runTask(creator->save()));
    settle();
    const std::string id = *creator->createdId();
    auto* host = new widgets::SnackBarHost(window.get(), clock);
    // A child container that takes everything from the test's own one except the writer, so the
    // entry can be read here but not changed. It lives on the stack, so the view that uses it has
    // to go first.
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    auto* view = new QWidget(window.get());
    // The container must be attached to the parent before the screen is first shown, because that
    // is when the screen looks for its container.
    tambrel::ui::setContainerOf(view, &readOnly);
    auto* s = new JournalEntryScreen(id, view);
    s->resize(700, 800);
    view->show();
    s->show();
    ASSERT_TRUE(spinUntil([&] { return s->isLoaded(); }));
    ASSERT_NE(s->deleteButton(), nullptr);
    s->deleteButton()->click();
    QDialog* question = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        question = window->findChild<QDialog*>(QStringLiteral("deleteEntryDialog"));
        return question && question->isVisible();
    }));
    question->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    // The message appears only after the refused delete has come back, and the host has no current
    // message until then, so null is checked first.
    EXPECT_TRUE(spinUntil([&] {
        return host->current() != nullptr &&
               host->current()->definition().text ==
                   QStringLiteral(
                       "Couldn't delete this entry \u2014 this system is read-only "
                       "here, so nothing changed.");
    }));
    settle();
    EXPECT_EQ(entries().size(), 1u);
    // Deleting normally leaves the screen; a refused delete must not, or the entry would seem to
    // be gone.
    EXPECT_TRUE(s->isVisible());
    // Deletes the screen together with its parent while the read-only container still exists. Left
    // to the window, it would be destroyed after the container it is bound to.
    delete view;
}

TEST_F(JournalEntryScreenTest, AnIdOfNoEntryShowsEntryNotFound) {
    // A node that exists but is a chat, not a journal entry. Its id must lead to the same page as
    // an id that names nothing.
    storeA->upsertNode(node("spc_1", NodeType::Space, R"({"title":"Chat","kind":"chat"})"));
    for (const char* id : {"spc_1", "nothing"}) {
        JournalEntryScreen* s = open(std::string(id));
        ASSERT_TRUE(spinUntil([&] { return s->isNotFound(); })) << id;
        auto* page = s->findChild<QWidget*>(QStringLiteral("entryNotFoundPage"));
        ASSERT_NE(page, nullptr);
        bool heading = false;
        // Keeps true once any label matches, so the heading may stand anywhere among the labels of
        // the page.
        for (auto* label : page->findChildren<QLabel*>()) {
            heading = heading || label->text() == QStringLiteral("Entry not found");
        }
        EXPECT_TRUE(heading);
        EXPECT_FALSE(runTask(s->save()));  // nothing loaded, nothing saved
    }
}

// An entry whose stored fields cannot be read says so in place of empty fields, keeps nothing
// to save, and loads once it reads again.
TEST_F(JournalEntryScreenTest, AnUnreadableEntrySaysSoAndLoadsOnceMended) {
    // The title is pasted into the JSON as it is, so the caller chooses its type: 5 gives a
    // number, which cannot be read as a title, and a quoted word gives a string. Using the same id
    // again replaces the node, and the flush tells watchers at once instead of after a delay.
    const auto store = [&](const char* title) {
        storeA->upsertNode(
            node("jrn_1", NodeType::Space,
                 std::string(R"({"kind":"journalLike","createdAt":1000,"title":)") + title + "}"));
        notifier().flushNow();
    };
    store("5");
    JournalEntryScreen* s = open(std::string("jrn_1"));
    // The line is there from the start and merely hidden, so it can be found before the failed
    // read and followed through both states.
    auto* line = s->findChild<QLabel*>(QStringLiteral("journalEntryReadError"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(spinUntil([&] { return line->isVisibleTo(s); }));
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Couldn't read this entry")))
        << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(QStringLiteral("Nothing was changed")))
        << line->text().toStdString();
    // The message stays free of the stored field's name, which would mean nothing to the person
    // reading it.
    EXPECT_FALSE(line->text().contains(QStringLiteral("title"))) << line->text().toStdString();
    EXPECT_FALSE(s->isLoaded());
    EXPECT_FALSE(saveShown(s));
    // Saving while nothing is loaded answers false and writes nothing; otherwise empty fields
    // could replace an entry that is still intact in the store.
    EXPECT_FALSE(runTask(s->save()));
    // The quotes are part of the value this time, so the title is a proper string. The open screen
    // picks up the change by itself, without being opened again.
    store(R"("Trip")");
    ASSERT_TRUE(spinUntil([&] { return s->isLoaded(); }));
    EXPECT_FALSE(line->isVisibleTo(s));
    EXPECT_EQ(s->titleField()->text(), QStringLiteral("Trip"));
}

TEST_F(JournalEntryScreenTest, AtSignInTheContentMentionsAMember) {
    member("mA", R"({"name":"Ash"})");
    JournalEntryScreen* s = open(std::nullopt);
    // The picker can offer only members that have been loaded, so the typing waits until the list
    // has someone in it.
    ASSERT_TRUE(
        spinUntil([&] { return !runTask(container->future(members::membersProvider)).empty(); }));
    s->contentField()->setFocus();
    QTest::keyClicks(s->contentField(), QStringLiteral("hi @as"));
    drainEvents();
    ASSERT_NE(s->mentionField()->sheet(), nullptr);
    // Picking replaces "@as" with the member's name and a space, so "hi @as" reads "hi Ash ".
    s->mentionField()->sheet()->pickRow(0);
    drainEvents();
    // The person reads the name; the entry holds the link.
    EXPECT_EQ(s->contentField()->toPlainText(), QStringLiteral("hi Ash "));
    // The snapshot holds the text as it will be saved, with the name turned back into its link, so
    // it can differ from what the field shows.
    EXPECT_EQ(s->snapshot().content, QStringLiteral("hi tambrel:///members/mA "));
    // Typing goes on beside the name, not into it.
    QTest::keyClicks(s->contentField(), QStringLiteral("there"));
    EXPECT_EQ(s->snapshot().content, QStringLiteral("hi tambrel:///members/mA there"));
    ASSERT_TRUE(runTask(s->save()));
    settle();
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].content, "hi tambrel:///members/mA there");
}

// An opened entry shows its mentions by name, bare links of known members only, and saves them
// back exactly as they were: after an edit elsewhere, after text typed around them. A name the
// person edits becomes the text they typed.
TEST_F(JournalEntryScreenTest, AnOpenedEntryShowsMentionsByNameAndKeepsTheirLinks) {
    member("mA", R"({"name":"Ash"})");
    // Bea also has a display name, and that is the one shown for her mention: the check below
    // expects "Bee".
    member("mB", R"({"name":"Bea", "displayName":"Bee"})");
    // Four links for three rules: the two bare links of known members become names, the one to the
    // unknown zz stays as it is, and the one inside a markdown link is left alone because it is
    // the link's target and not a mention.
    const std::string stored =
        "Walk with tambrel:///members/mA by the sea,\n"
        "tambrel:///members/mB and tambrel:///members/zz, [Ash](tambrel:///members/mA).";
    JournalEntryScreen* first = open(std::nullopt);
    ASSERT_TRUE(spinUntil(
        [&] { return runTask(container->future(members::membersProvider)).size() == 2; }));
    first->titleField()->setText(QStringLiteral("Shore"));
    first->contentField()->setPlainText(toQString(stored));
    drainEvents();
    ASSERT_TRUE(runTask(first->save()));
    settle();
    ASSERT_EQ(entries().size(), 1u);
    ASSERT_EQ(entries()[0].content, stored);
    const std::string id = entries()[0].id;
    // Removes the writing screen, so what follows depends on the stored entry alone.
    delete first;

    JournalEntryScreen* s = open(id);
    ASSERT_TRUE(spinUntil([&] { return s->isLoaded(); }));
    s->editPill()->click();
    drainEvents();
    EXPECT_EQ(s->contentField()->toPlainText().toStdString(),
              "Walk with Ash by the sea,\n"
              "Bee and tambrel:///members/zz, [Ash](tambrel:///members/mA).");
    // Showing names in place of links must not count as a change, since the snapshot compares the
    // links.
    EXPECT_FALSE(s->hasChanges());

    // An edit elsewhere: the links are saved as they were.
    s->titleField()->setText(QStringLiteral("Shore walk"));
    ASSERT_TRUE(runTask(s->save()));
    settle();
    EXPECT_EQ(entries()[0].title, "Shore walk");
    EXPECT_EQ(entries()[0].content, stored);

    // Text typed right before and right after a name stays beside it.
    QTextCursor cursor = s->contentField()->textCursor();
    // Positions are taken from this copy, made before any typing. "Ash" starts at 10 and "Bee" at
    // 26, so "Bee" is handled first: text inserted there does not shift the earlier "Ash". Doing
    // it the other way round would need the position of "Bee" to be worked out again.
    const QString shown = s->contentField()->toPlainText();
    cursor.setPosition(static_cast<int>(shown.indexOf(QStringLiteral("Bee"))));
    s->contentField()->setTextCursor(cursor);
    QTest::keyClicks(s->contentField(), QStringLiteral("and "));
    cursor = s->contentField()->textCursor();
    // Three characters past the start is position 13, just behind "Ash". Text typed there must not
    // become part of the mention.
    cursor.setPosition(static_cast<int>(shown.indexOf(QStringLiteral("Ash")) + 3));
    s->contentField()->setTextCursor(cursor);
    QTest::keyClicks(s->contentField(), QStringLiteral(" alone"));
    EXPECT_EQ(s->snapshot().content.toStdString(),
              "Walk with tambrel:///members/mA alone by the sea,\n"
              "and tambrel:///members/mB and tambrel:///members/zz, [Ash](tambrel:///members/mA).");

    // A name edited is the person's text from then on.
    cursor = s->contentField()->textCursor();
    // Position 11 lies inside the name, between "A" and "s". Both earlier insertions came after
    // it, so the old position still holds.
    cursor.setPosition(static_cast<int>(shown.indexOf(QStringLiteral("Ash")) + 1));
    s->contentField()->setTextCursor(cursor);
    QTest::keyClicks(s->contentField(), QStringLiteral("x"));
    // "Axsh" is no longer the member's name, so the link is given up and the typed letters are
    // saved; keeping the link would lose the edit.
    EXPECT_TRUE(s->snapshot().content.startsWith(QStringLiteral("Walk with Axsh alone by")))
        << s->snapshot().content.toStdString();
}

// The preview shows the entry as its source says: an in-app link stays its text (no member
// chip), a bare web address is left to the engine's own autolinks, and MFM is read as GitHub
// markdown with its line breaks and no underline runs.
TEST_F(JournalEntryScreenTest, ThePreviewShowsInAppLinksAndAddressesAsWritten) {
    member("mA", R"({"name":"Ash"})");
    ASSERT_TRUE(
        spinUntil([&] { return !runTask(container->future(members::membersProvider)).empty(); }));
    // Each case gives the flavour, the source, the text shown and the number of links the view
    // itself reports. The address in angle brackets is the one that yields a link, as that is
    // markdown's explicit way to write one; bare addresses count as 0.
    const struct Case {
        MarkdownFlavor flavor;
        const char* content;
        const char* shown;
        size_t links;
    } cases[] = {
        {MarkdownFlavor::SimplyPlural, "hi tambrel:///members/mA", "hi tambrel:///members/mA", 0},
        {MarkdownFlavor::Mfm, "hi tambrel:///members/mA", "hi tambrel:///members/mA", 0},
        {MarkdownFlavor::Gfm, "<tambrel:///members/mA>", "tambrel:///members/mA", 1},
        {MarkdownFlavor::CommonMark, "see https://a.example/x.", "see https://a.example/x.", 0},
        {MarkdownFlavor::Mfm, "a\n++b++", "a\n++b++", 0},
    };
    for (const Case& c : cases) {
        // Set before the screen is made, so each case starts with its own flavour.
        ASSERT_TRUE(runTask(container->notifier(markdownFlavorProvider).set(c.flavor)));
        JournalEntryScreen* s = open(std::nullopt);
        s->contentField()->setPlainText(QString::fromUtf8(c.content));
        s->previewPill()->click();
        drainEvents();
        richtext::ui::RichTextView* view = s->previewView();
        EXPECT_EQ(view->document()->toPlainText(), QString::fromUtf8(c.shown)) << c.content;
        EXPECT_EQ(view->links().size(), c.links) << c.content;
        for (const richtext::ui::RichTextLink& shownLink : view->links()) {
            // Even a link that points at a member is reported as an ordinary link, not as a
            // mention.
            EXPECT_EQ(shownLink.kind, richtext::ui::RichTextLink::Kind::Link) << c.content;
        }
        delete s;
    }
}

// The picker opens with its search focused: typing narrows it, Down and Up move the highlight and
// Enter picks the highlighted member, all from the keyboard.
TEST_F(JournalEntryScreenTest, TheMentionPickerIsDrivenByTheKeyboard) {
    member("mA", R"({"name":"Ash"})");
    member("mB", R"({"name":"Bea"})");
    member("mC", R"({"name":"Cole"})");
    // The members are offered as Ash, Bea, Cole, with the first one highlighted. Typing "e" leaves
    // Bea and Cole, so Down reaches Cole. In the fourth case the second Down stays on Cole and Up
    // returns to Bea; if the highlight wrapped round, Up would end on Cole instead. Both Return
    // and the keypad's Enter must pick.
    const struct Case {
        const char* typed;
        std::vector<Qt::Key> keys;
        const char* content;
    } cases[] = {
        {"", {Qt::Key_Return}, "note tambrel:///members/mA "},
        {"", {Qt::Key_Down, Qt::Key_Enter}, "note tambrel:///members/mB "},
        {"e", {Qt::Key_Down, Qt::Key_Return}, "note tambrel:///members/mC "},
        {"e",
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Return},
         "note tambrel:///members/mB "},
        {"co", {Qt::Key_Return}, "note tambrel:///members/mC "},
    };
    for (const Case& c : cases) {
        JournalEntryScreen* s = open(std::nullopt);
        ASSERT_TRUE(spinUntil(
            [&] { return runTask(container->future(members::membersProvider)).size() == 3; }));
        s->contentField()->setFocus();
        QTest::keyClicks(s->contentField(), QStringLiteral("note @"));
        drainEvents();
        QPointer<widgets::SingleMemberPickerSheet> sheet = s->mentionField()->sheet();
        ASSERT_FALSE(sheet.isNull());
        // Focus must already be in the search field without a click, since the keys below go to
        // whatever has the focus.
        ASSERT_EQ(QApplication::focusWidget(), sheet->searchField());
        // Three members fill a small sheet, not a panel as large as the window.
        EXPECT_LE(sheet->width(), 480);
        EXPECT_LT(sheet->height(), window->height() / 2) << sheet->height();
        // The visible part of the list is at least three rows high, so the small sheet still shows
        // the three members without scrolling.
        EXPECT_GE(sheet->list()->viewport()->height(), 3 * sheet->list()->sizeHintForRow(0))
            << sheet->list()->viewport()->height();
        QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(c.typed));
        // The focused widget is looked up again for each key, so the keys go where a person's
        // would, even if the focus moves in between.
        for (const Qt::Key key : c.keys) QTest::keyClick(QApplication::focusWidget(), key);
        drainEvents();
        EXPECT_TRUE(sheet.isNull()) << "typed '" << c.typed << "'";
        EXPECT_EQ(s->snapshot().content.toStdString(), c.content) << "typed '" << c.typed << "'";
        EXPECT_FALSE(s->mentionField()->isPicking());
        // The screen is removed before the next round, so its field and picker cannot take the
        // focus or the keys meant for the next screen.
        delete s;
        drainEvents();
    }
}

TEST(JournalTextsTest, DateAndTimeLabels) {
    struct Case {
        QDateTime date;
        const char* dateLabel;
        const char* timeLabel;
        const char* key;
    };
    // The times sit at the edges of the 12-hour clock: 0:05 reads 12:05 AM, noon reads 12:00 PM
    // and 13:07 reads 1:07 PM. The label writes the day without a leading zero, while the key pads
    // it, as in "Mar 3" and "2026-03-03".
    const Case cases[] = {
        {QDateTime(QDate(2026, 3, 3), QTime(0, 5)), "Tue, Mar 3", "12:05 AM", "2026-03-03"},
        {QDateTime(QDate(2026, 12, 28), QTime(12, 0)), "Mon, Dec 28", "12:00 PM", "2026-12-28"},
        {QDateTime(QDate(2027, 1, 10), QTime(13, 7)), "Sun, Jan 10", "1:07 PM", "2027-01-10"},
        {QDateTime(QDate(2026, 5, 1), QTime(23, 59)), "Fri, May 1", "11:59 PM", "2026-05-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journalDateLabel(c.date), QString::fromLatin1(c.dateLabel));
        EXPECT_EQ(journalTimeLabel(c.date), QString::fromLatin1(c.timeLabel));
        EXPECT_EQ(journalDateKey(c.date), QString::fromLatin1(c.key));
    }
}

TEST(JournalTextsTest, SearchAndScopeFilters) {
    // The last two lists are the linked tags and then the linked members: this entry is reached by
    // a scope through member m1, the next one through tag t1.
    const JournalEntry trip{"j1", "Trip to the sea", "", {}, {}, {"m1"}};
    const JournalEntry shells{"j2", "Sea shells", "beach", {}, {"t1"}, {}};
    const JournalEntry other{"j3", "", "nothing", {}, {}, {}};
    const std::vector<JournalEntry> all{trip, shells, other};
    // Reduces the results to their ids in the order returned, so the comparison below checks the
    // order as well.
    const auto ids = [](const std::vector<JournalEntry>& list) {
        std::vector<std::string> out;
        for (const JournalEntry& e : list) out.push_back(e.id);
        return out;
    };
    struct Case {
        const char* query;
        std::optional<fronts::SubsystemScopeFilter> scope;
        std::vector<std::string> shown;
    };
    // Words are matched in any letter case, with extra spaces ignored, and may lie inside a longer
    // word: "rip" finds "Trip". Every word must be found, so "beach sea" leaves out j1, which has
    // no beach. A query of spaces filters nothing. Query and scope must both match: in the last
    // case "sea" fits two entries, but neither has t9 or m9.
    const Case cases[] = {
        {"sea", std::nullopt, {"j1", "j2"}},
        {"  SEA   trip ", std::nullopt, {"j1"}},
        {"rip", std::nullopt, {"j1"}},
        {"beach sea", std::nullopt, {"j2"}},  // title and content, any order
        {"   ", std::nullopt, {"j1", "j2", "j3"}},
        {"", fronts::SubsystemScopeFilter{{}, {"m1"}}, {"j1"}},
        {"", fronts::SubsystemScopeFilter{{"t1"}, {}}, {"j2"}},
        {"sea", fronts::SubsystemScopeFilter{{"t9"}, {"m9"}}, {}},
    };
    // One index answers the whole list of queries, so a query must not leave anything behind that
    // alters the next.
    const JournalSearchIndex index(all);
    for (const Case& c : cases) {
        EXPECT_EQ(ids(index.filter(c.scope, QString::fromUtf8(c.query))), c.shown) << c.query;
    }
    // A space passes through a member who wrote in it.
    Space chat;
    chat.id = "spc_1";
    const fronts::SubsystemScopeFilter scope{{}, {"m1"}};
    // With no writers given, nothing links the space to member m1, so it is left out; the next
    // check names m1 as a writer in it and it passes.
    EXPECT_TRUE(filterSpaces({chat}, scope, {}).empty());
    EXPECT_EQ(filterSpaces({chat}, scope, {{"spc_1", {"m1"}}}).size(), 1u);
    // A title of spaces only is treated like an empty one, so the picker does not show a row that
    // looks blank.
    EXPECT_EQ(journalPickerLabel(JournalEntry{"j", "   ", "", {}, {}, {}}),
              QStringLiteral("(untitled entry)"));
}

}  // namespace
}  // namespace tambrel::journal::ui
