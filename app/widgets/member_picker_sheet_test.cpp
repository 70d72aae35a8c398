/*
 * Checks the member picker from the outside: tests open a sheet over a host widget, tick rows
 * through the list, mouse or keyboard, and read back the button text, the placeholder and the ids
 * handed over on closing. Several tests share open(), which excludes one of three members and
 * stores the callback's answer in a Result. Where no candidates are given, members come from a
 * state container attached to the host, with the provider overridden to stall or fail. Opening,
 * closing and loading finish through the event loop, so tests drain events or wait before checking
 * their effects.
 */
#include "widgets/member_picker_sheet.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionViewItem>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "members/member_order.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

// Sets just the id and name; the other fields keep their defaults. withPronouns() builds on it for
// search and archive cases.
graph::Member member(const char* id, const char* name) {
    graph::Member m;
    m.id = id;
    m.name = name;
    return m;
}

std::vector<std::string> ids(const std::vector<graph::Member>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.id);
    return out;
}

TEST(MemberPicker, OffersTheCandidatesThatAreNotExcludedInOrder) {
    // The ids are deliberately out of alphabetical order, so a result sorted by id or name would
    // fail the first case.
    const std::vector<graph::Member> all = {member("c", "Cy"), member("a", "Ash"),
                                            member("b", "Bea")};
    struct Case {
        std::set<std::string> excluded;
        std::vector<std::string> offered;
    } cases[] = {
        {{}, {"c", "a", "b"}},
        {{"a"}, {"c", "b"}},
        {{"a", "b", "c"}, {}},
        {{"zzz"}, {"c", "a", "b"}},
    };
    // Excluding "a" from c, a, b leaves c, b; excluding all three leaves an empty list; an id that
    // no candidate has, "zzz", changes nothing.
    for (const auto& c : cases) EXPECT_EQ(ids(pickableMembers(all, c.excluded)), c.offered);
}

// A dismissed sheet reports an empty optional, which is also the initial value of ids. The
// separate flag tells "called with none" from "not called yet".
struct Result {
    bool called = false;
    std::optional<std::set<std::string>> ids;
};

// Excludes "a", so the sheet lists Bea in row 0 and Cy in row 1. The callback writes through a
// reference to the result, so the sheet has to be closed and events drained before the caller's
// Result goes out of scope.
MemberPickerSheet* open(QWidget* host, Result& result, QString label = QStringLiteral("Add")) {
    return showMemberPickerSheet(
        host, {"a"},
        std::vector<graph::Member>{member("a", "Ash"), member("b", "Bea"), member("c", "Cy")},
        label, [&result](std::optional<std::set<std::string>> ids) {
            result.called = true;
            result.ids = std::move(ids);
        });
}

TEST(MemberPicker, ActionConfirmsTheCheckedMembers) {
    QWidget host;
    host.resize(400, 600);
    host.show();
    Result result;
    // The sheet deletes itself, so a QPointer is held: it turns null on deletion instead of
    // dangling.
    QPointer<MemberPickerSheet> sheet = open(&host, result);
    drainEvents();
    ASSERT_EQ(sheet->list()->count(), 2);
    EXPECT_EQ(sheet->list()->item(0)->text(), QStringLiteral("Bea"));
    // With nothing ticked the button is disabled and shows a prompt. From the first tick on it
    // shows the action label with a count, singular for one and plural for two.
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Select members"));
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    sheet->list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Add 1 member"));
    sheet->list()->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Add 2 members"));
    EXPECT_TRUE(sheet->actionButton()->isEnabled());
    // The sheet rests on the bottom of the window, across its width, on the raised surface.
    EXPECT_EQ(sheet->width(), host.width());
    EXPECT_EQ(sheet->geometry().bottom(), host.geometry().bottom());
    const QImage image = sheet->grab().toImage();
    // Samples the middle column, 4 pixels below the top edge, which is far from the rounded
    // corners and so shows the plain surface colour.
    EXPECT_EQ(image.pixelColor(sheet->width() / 2, 4), toQColor(currentThemeLook().surfaceHigh));
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    drainEvents();
    ASSERT_TRUE(result.called);
    // The expected set is wrapped in an optional, so a callback that got none fails here as well
    // as one that got other ids.
    EXPECT_EQ(result.ids, std::optional<std::set<std::string>>({"b", "c"}));
    EXPECT_TRUE(sheet.isNull());
}

// Where the style draws a row's check box.
QPoint checkBoxCentre(const QListWidget& list, int row) {
    // Asks the list's own style for the check box rectangle instead of assuming an offset, so the
    // click lands on the box whichever style runs the test. The result is in viewport coordinates,
    // as the mouse click needs.
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.rect = list.visualItemRect(list.item(row));
    // Without this flag the style lays the row out as one that has no check box.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    return list.style()
        ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &list)
        .center();
}

TEST(MemberPicker, AClickOnACheckBoxTicksItAsAClickOnTheRowDoes) {
    QWidget host;
    host.resize(400, 600);
    host.show();
    Result result;
    QPointer<MemberPickerSheet> sheet = open(&host, result);
    drainEvents();
    QListWidget* list = sheet->list();
    ASSERT_EQ(list->count(), 2);
    // The cases run in order on one sheet, and each starts from the ticks the last one left. The
    // ticked count goes 1, 2, 1, 0, 1, ending with row 0 clear and row 1 ticked. A box click that
    // toggled twice would cancel itself out and fail the state check.
    const struct Case {
        int row;
        bool onCheckBox;
        Qt::CheckState after;
        const char* button;
    } cases[] = {
        {0, true, Qt::Checked, "Add 1 member"},   {1, false, Qt::Checked, "Add 2 members"},
        {0, true, Qt::Unchecked, "Add 1 member"}, {1, true, Qt::Unchecked, "Select members"},
        {1, true, Qt::Checked, "Add 1 member"},
    };
    for (const Case& c : cases) {
        const QPoint at = c.onCheckBox ? checkBoxCentre(*list, c.row)
                                       : list->visualItemRect(list->item(c.row)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(list->item(c.row)->checkState(), c.after)
            << "row " << c.row << (c.onCheckBox ? " on its check box" : " on its text");
        EXPECT_EQ(sheet->actionButton()->text().toStdString(), c.button);
    }
    // The keyboard ticks the current row as well.
    list->setFocus();
    // Row 0 was cleared by the third case and not touched since, so one press of Space has to
    // leave it ticked.
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    sheet->reject();
    drainEvents();
}

TEST(MemberPicker, DismissingGivesNone) {
    QWidget host;
    Result result;
    QPointer<MemberPickerSheet> sheet = open(&host, result, QString());
    // A tick is made before dismissing, so the empty answer below comes from the way of closing
    // and not from an empty selection. The list is already filled when open() returns; no events
    // are drained first. The empty label makes the button say "Assign".
    sheet->list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Assign 1 member"));
    sheet->reject();
    drainEvents();
    ASSERT_TRUE(result.called);
    EXPECT_EQ(result.ids, std::nullopt);
}

TEST(MemberPicker, WithoutCandidatesOrSystemOffersNothing) {
    QWidget host;
    Result result;
    // No container is attached to the host and no candidates are passed, so there is no source of
    // members: the sheet shows its nothing-to-pick text instead of staying on "Loading".
    QPointer<MemberPickerSheet> sheet =
        showMemberPickerSheet(&host, {}, std::nullopt, QStringLiteral("Add"),
                              [&result](std::optional<std::set<std::string>> ids) {
                                  result.called = true;
                                  result.ids = std::move(ids);
                              });
    EXPECT_EQ(sheet->list()->count(), 0);
    EXPECT_EQ(sheet->placeholderText(), QStringLiteral("All members already assigned"));
    sheet->reject();
    drainEvents();
    EXPECT_TRUE(result.called);
}

// While the members load the sheet shows a busy bar spoken "Loading"; once they arrive the list
// replaces it.
TEST(MemberPicker, ShowsABusyBarWhileTheMembersLoad) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    // The provider below waits on this result, so the load stays pending until the test resolves
    // it and the busy state can be checked without a race.
    auto arrived = std::make_shared<SharedResult<bool>>();
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                members::membersProvider.overrideWith(
                                    [arrived](state::Ref) -> QCoro::Task<graph::SharedMembers> {
                                        (void)co_await *arrived;
                                        co_return graph::SharedMembers(
                                            std::vector<graph::Member>{member("b", "Bea")});
                                    })});
    QWidget host;
    // The sheet gets host as its parent and finds the overridden members through the container
    // attached here.
    tambrel::ui::setContainerOf(&host, &container);
    host.resize(400, 600);
    host.show();
    QPointer<MemberPickerSheet> sheet =
        showMemberPickerSheet(&host, {}, std::nullopt, QStringLiteral("Add"),
                              [](std::optional<std::set<std::string>>) {});
    drainEvents();
    EXPECT_TRUE(sheet->loading());
    EXPECT_EQ(sheet->placeholderText(), QStringLiteral("Loading"));
    auto* busy = sheet->findChild<QProgressBar*>(QStringLiteral("memberPickerLoading"));
    ASSERT_NE(busy, nullptr);
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(busy->accessibleName(), QStringLiteral("Loading"));
    arrived->resolve(true);
    // The provider has to resume and its value reach the sheet before the row appears, so the test
    // waits for the row itself.
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->list()->count() == 1; }));
    EXPECT_FALSE(sheet->loading());
    EXPECT_EQ(sheet->placeholderText(), QString());
    sheet->reject();
    drainEvents();
}

// A member list that cannot be read says so in a plain sentence, never in the failure's own
// technical text, and offers nothing to pick.
TEST(MemberPicker, AFailedMemberReadShowsAPlainSentence) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    state::Container container(
        {preferenceStoreProvider.overrideWithValue(prefs.get()),
         members::membersProvider.overrideWith([](state::Ref) -> QCoro::Task<graph::SharedMembers> {
             // The co_return after the throw is never reached, but it makes the lambda a
             // coroutine. The exception is therefore carried by the returned task and surfaces
             // where that is awaited, as a failed load would.
             throw StateError(QStringLiteral("graph store handle 0x7f closed"));
             co_return graph::SharedMembers();
         })});
    QWidget host;
    tambrel::ui::setContainerOf(&host, &container);
    Result result;
    QPointer<MemberPickerSheet> sheet =
        showMemberPickerSheet(&host, {}, std::nullopt, QStringLiteral("Add"),
                              [&result](std::optional<std::set<std::string>> ids) {
                                  result.called = true;
                                  result.ids = std::move(ids);
                              });
    // The sheet starts on "Loading", so leaving that text marks the point where the failure has
    // arrived.
    ASSERT_TRUE(testing::waitUntil([&] { return sheet->placeholderText() != "Loading"; }));
    EXPECT_EQ(sheet->placeholderText(),
              QStringLiteral("Couldn't read the members \u2014 something went wrong. Try again, "
                             "and let us know if it sticks."));
    EXPECT_EQ(sheet->list()->count(), 0);
    EXPECT_FALSE(sheet->actionButton()->isEnabled());
    sheet->reject();
    drainEvents();
    tambrel::ui::setContainerOf(&host, nullptr);
}

graph::Member withPronouns(const char* id, const char* name, const char* pronouns,
                           bool archived = false) {
    graph::Member m = member(id, name);
    m.pronouns = pronouns;
    m.archived = archived;
    return m;
}

// Reads the row texts from top to bottom, so comparisons check the ranking as well as which
// members are shown.
std::vector<QString> rows(const MemberPickerSheet& sheet) {
    std::vector<QString> out;
    for (int i = 0; i < sheet.list()->count(); ++i) out.push_back(sheet.list()->item(i)->text());
    return out;
}

TEST(MemberPicker, TypingRanksTheListAndTicksSurviveTheSearch) {
    QWidget host;
    host.resize(400, 700);
    host.show();
    std::vector<std::string> order;
    auto* sheet = new MemberPickerSheet(
        {"x"}, QStringLiteral("Add"),
        std::vector<graph::Member>{member("sal", "Sal"), withPronouns("bo", "Bo", "she/her"),
                                   member("alex", "Alex"), member("al", "Al"), member("x", "Alexa"),
                                   withPronouns("old", "Old Al", "", true)},
        &host);
    QPointer<MemberPickerSheet> guard(sheet);
    QObject::connect(sheet, &MemberPickerSheet::picked,
                     [&order](const std::vector<std::string>& ids) { order = ids; });
    // Makes Qt delete the dialog after it closes, which the guard check at the end relies on.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    drainEvents();
    EXPECT_EQ(sheet->title()->text(), QStringLiteral("Add Members"));
    EXPECT_EQ(sheet->searchField()->placeholderText(), QStringLiteral("Search members…"));
    EXPECT_EQ(sheet->searchField()->accessibleName(), QStringLiteral("Search members"));
    // A blank query: the archived member last; the excluded one not at all.
    EXPECT_EQ(rows(*sheet), (std::vector<QString>{"Sal", "Bo", "Alex", "Al", "Old Al"}));
    QTest::keyClicks(sheet->searchField(), QStringLiteral("al"));
    // "Al" equals the query, "Alex" starts with it and "Sal" has it inside. "Old Al" also contains
    // it as a word but stays last because it is archived, and "Bo" drops out.
    EXPECT_EQ(rows(*sheet), (std::vector<QString>{"Al", "Alex", "Sal", "Old Al"}));
    // Tick Alex, then search for Bo: Alex is hidden but still ticked and counted.
    sheet->list()->item(1)->setCheckState(Qt::Checked);
    // "her" is not in any name; it finds Bo through the pronouns "she/her".
    sheet->searchField()->setText(QStringLiteral("her"));
    EXPECT_EQ(rows(*sheet), (std::vector<QString>{"Bo"}));
    QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {},
                      sheet->list()->visualItemRect(sheet->list()->item(0)).center());
    EXPECT_EQ(sheet->actionButton()->text(), QStringLiteral("Add 2 members"));
    sheet->searchField()->setText(QStringLiteral("zzz"));
    EXPECT_EQ(sheet->placeholderText(), QStringLiteral("No matches"));
    // A query of spaces counts as blank, so all five offered members return in their given order.
    // Alex is row 2 again, and its tick must be restored on the rebuilt row.
    sheet->searchField()->setText(QStringLiteral("   "));
    EXPECT_EQ(rows(*sheet).size(), 5u);
    EXPECT_EQ(sheet->list()->item(2)->checkState(), Qt::Checked);
    QTest::mouseClick(sheet->actionButton(), Qt::LeftButton);
    drainEvents();
    // Bo stands above Alex in the full list, so getting alex first shows that the signal does not
    // follow list order.
    EXPECT_EQ(order, (std::vector<std::string>{"alex", "bo"})) << "in the order they were ticked";
    EXPECT_TRUE(guard.isNull());
}

}  // namespace
}  // namespace tambrel::widgets
