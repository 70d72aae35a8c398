/*
 * Tests the picker at two levels. The row builder and the size helpers are plain functions,
 * checked with tables of input and expected output, where linesOf turns rows into short strings
 * that show the tree at a glance. The sheet itself is opened over a real window on a container and
 * driven by clicks and typed text, with each answer of its callback collected in `answers`. Tag
 * deliveries, group opening and the editor finish through the event loop, so those steps are
 * awaited with spinUntil or settle before the result is read.
 */
#include "tags/ui/tag_picker_sheet.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "tags/ui/tag_editor_sheet.h"
#include "tags/ui/tag_search_field.h"
#include "tags/ui/tag_sheet_parts.h"
#include "tags/ui/tags_ui_test_support.h"
#include "testing/case_name.h"
#include "widgets/match_count_label.h"

namespace tambrel::tags::ui {
namespace {

using Ids = std::set<std::string>;
using Lines = std::vector<std::string>;

// Sets just the fields the row builder depends on here; the others keep their defaults.
graph::TagRecord tagOf(const std::string& id, const std::string& label,
                       std::optional<std::string> parent = std::nullopt) {
    graph::TagRecord t;
    t.id = id;
    t.label = label;
    t.parentId = std::move(parent);
    return t;
}

// Animals > Birds > Owls, Animals > Cats, Books, Colours > Red, and Orphan, whose parent is
// gone: all-tags order.
std::vector<graph::TagRecord> tree() {
    // "deleted" is the id of no tag in this list, which is what makes Orphan a root. The parents
    // come before their children, and the expected rows follow this order.
    return {tagOf("animals", "Animals"),    tagOf("birds", "Birds", "animals"),
            tagOf("owls", "Owls", "birds"), tagOf("cats", "Cats", "animals"),
            tagOf("books", "Books"),        tagOf("colours", "Colours"),
            tagOf("red", "Red", "colours"), tagOf("orphan", "Orphan", "deleted")};
}

// A row as one line: a dot per level, the label, a group's count in [] when closed or {} when
// open, and "!" for a tag without a check box.
Lines linesOf(const TagPickerRows& rows) {
    // Owls at depth 2 becomes "..Owls", Animals open with two pickable children "Animals{2}", and
    // Colours open but left out "Colours{1}!". One comparison thus covers order, depth, state,
    // count and check box.
    Lines out;
    for (const TagPickerRow& r : rows.rows) {
        std::string line(static_cast<size_t>(r.depth), '.');
        line += r.tag.label;
        if (r.group) {
            line += (r.open ? "{" : "[") + std::to_string(r.count) + (r.open ? "}" : "]");
        }
        if (!r.available) line += "!";
        out.push_back(line);
    }
    return out;
}

// `shown` and `total` are the two numbers for the search field. They count pickable tags, so they
// do not have to match the number of lines in `expected`.
struct RowsCase {
    const char* name;
    Ids leaveOut;
    std::string query;
    Ids expanded;
    Lines expected;
    size_t shown;
    size_t total;
};

// The totals are the eight tags of tree() less those left out: without Red and Books, 6. For "owl"
// three are shown, because Animals and Birds come along as ancestors of Owls. With Owls left out
// the same query shows 2, and Birds, having no listed child any more, loses its braces and becomes
// a plain row.
const RowsCase kRowsCases[] = {
    {"closed groups list the roots and a tag with a missing parent",
     {},
     "",
     {},
     {"Animals[2]", "Books", "Colours[1]", "Orphan"},
     8,
     8},
    {"an opened group lists its children a level deeper",
     {},
     "",
     {"animals"},
     {"Animals{2}", ".Birds[1]", ".Cats", "Books", "Colours[1]", "Orphan"},
     8,
     8},
    {"a left-out parent with a pickable child has no check box",
     {"colours"},
     "",
     {"colours"},
     {"Animals[2]", "Books", "Colours{1}!", ".Red", "Orphan"},
     7,
     7},
    {"the count leaves out children that cannot be picked",
     {"cats"},
     "",
     {"animals"},
     {"Animals{1}", ".Birds[1]", "Books", "Colours[1]", "Orphan"},
     7,
     7},
    {"a parent whose children are all left out is a plain row",
     {"red", "books"},
     "",
     {},
     {"Animals[2]", "Colours", "Orphan"},
     6,
     6},
    {"a query opens every group and keeps the matches with their ancestors",
     {},
     "  owl ",
     {},
     {"Animals{1}", ".Birds{1}", "..Owls"},
     3,
     8},
    {"a left-out match leaves its ancestors to pick",
     {"owls"},
     "owl",
     {},
     {"Animals{1}", ".Birds"},
     2,
     7},
    {"a query that matches nothing lists nothing", {}, "zebra", {}, {}, 0, 8},
    {"every tag left out lists nothing",
     {"animals", "birds", "owls", "cats", "books", "colours", "red", "orphan"},
     "",
     {},
     {},
     0,
     0},
};

class TagPickerRowsTest : public ::testing::TestWithParam<RowsCase> {};

// Checks the counts next to the lines, since a closed group hides children that still have to be
// counted.
TEST_P(TagPickerRowsTest, FollowTheTreeTheQueryAndWhatIsLeftOut) {
    const RowsCase& c = GetParam();
    const TagPickerRows rows = buildTagPickerRows(tree(), c.leaveOut, c.query, c.expanded);
    EXPECT_EQ(linesOf(rows), c.expected);
    EXPECT_EQ(rows.shownAvailable, c.shown);
    EXPECT_EQ(rows.available, c.total);
}

INSTANTIATE_TEST_SUITE_P(Cases, TagPickerRowsTest, ::testing::ValuesIn(kRowsCases),
                         tambrel::testing::ByCaseName{});

// X and Y name each other as parent, so neither is a root and the walk from the roots finds just
// Z. Both are passed as expanded so that a closed group cannot be what keeps them out of the list.
TEST(TagPickerRows, TagsInAParentCycleAreNotListedAndDoNotHang) {
    const std::vector<graph::TagRecord> all = {tagOf("x", "X", "y"), tagOf("y", "Y", "x"),
                                               tagOf("z", "Z")};
    EXPECT_EQ(linesOf(buildTagPickerRows(all, {}, "", {"x", "y"})), Lines{"Z"});
}

// At 1000 the window less 220 is 780 and 45 % is 450. At 300 the two are 80 and 135, both under
// the minimum of 160.
TEST(TagPickerRows, TheListHeightStaysBetweenItsBounds) {
    EXPECT_EQ(tagPickerListHeight(1000), 450);  // 45 % caps the window less 220
    EXPECT_EQ(tagPickerListHeight(300), 160);   // too low for both: 160
}

// Traced for top 55 and height 30: the view covers pixels 55 to 84, so rows 5 to 8, and two spare
// rows on each side make 3 to 10. With top 60 the last pixel is 89, still in row 8, so the span
// ends at 10 again.
TEST(RowsInSight, CoverTheViewAndTheSpareRowsWithinTheList) {
    struct Case {
        int top, height, count;
        // First and last row, both included; the empty braces below stand for a span without rows.
        RowSpan expected;
    };
    // Rows 10 high, 2 spare either side.
    const Case cases[] = {
        {0, 30, 100, {0, 4}},       // rows 0-2 seen: no spare rows above the first
        {55, 30, 100, {3, 10}},     // rows 5-8 seen, cut at both ends
        {60, 30, 100, {4, 10}},     // a view ending on a row's edge does not take the next one
        {950, 100, 100, {93, 99}},  // no spare rows below the last
        {0, 30, 0, {}},             // no rows
        {0, 0, 100, {}},            // a view of no height sees nothing
        {2000, 30, 100, {}},        // a view below the list
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rowsInSight(c.top, c.height, 10, c.count, 2), c.expected)
            << "top " << c.top << " height " << c.height << " count " << c.count;
    }
}

// ---- The sheet ---------------------------------------------------------------------------------

class TagPickerSheetTest : public testing::TagsUiFixture {
protected:
    // Four tags, of which Animals and Books are roots, so the sheet starts with two rows while
    // Animals is closed. settle() comes last so that the tags are in place before a test opens the
    // sheet.
    void addTree() {
        tag("animals", R"({"label":"Animals","order":0})");
        tag("birds", R"({"label":"Birds","order":1,"parentId":"animals"})");
        tag("cats", R"({"label":"Cats","order":2,"parentId":"animals"})");
        tag("books", R"({"label":"Books","order":3})");
        settle();
    }
    // Clears the answers of an earlier sheet, so a test that opens several can still expect its
    // own at index 0. The sheet deletes itself when closed, so tests do not delete it.
    TagPickerSheet* open(Ids leaveOut = {}) {
        answers.clear();
        TagPickerSheet* sheet =
            showTagPickerSheet(window.get(), *container, std::move(leaveOut),
                               [this](std::optional<std::vector<graph::TagRecord>> chosen) {
                                   answers.push_back(chosen);
                               });
        testing::spinUntil([&] { return sheet->isVisible(); });
        return sheet;
    }
    // Finds boxes of rows that have a widget at the moment. A tag that is left out, inside a
    // closed group or scrolled far away gives null.
    QCheckBox* boxOf(TagPickerSheet* sheet, const std::string& id) {
        for (QCheckBox* box : sheet->findChildren<QCheckBox*>()) {
            if (box->property("tagId").toString() == QString::fromStdString(id)) return box;
        }
        return nullptr;
    }
    // Keeps the order, which is what the tests on tick order compare.
    static std::vector<std::string> idsOf(const std::vector<graph::TagRecord>& tags) {
        std::vector<std::string> ids;
        for (const auto& t : tags) ids.push_back(t.id);
        return ids;
    }

    // One entry for each time the callback ran. An entry without a value means the sheet was
    // dismissed, which differs from no entry at all.
    std::vector<std::optional<std::vector<graph::TagRecord>>> answers;
};

TEST_F(TagPickerSheetTest, WithoutTagsItSaysSoAndCannotAdd) {
    TagPickerSheet* sheet = open();
    EXPECT_TRUE(sheet->emptyText()->isVisible());
    EXPECT_EQ(sheet->emptyText()->text(), "No tags available");
    EXPECT_EQ(sheet->searchField()->countText(), "0 tags");
    EXPECT_EQ(sheet->addButton()->text(), "Select tags");
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    // reject() runs the callback before it returns, so the answer can be read on the next line.
    sheet->reject();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].has_value());  // dismissed: nothing chosen
}

// A system without tags: the picker makes one in place (its label the search text) and ticks it.
TEST_F(TagPickerSheetTest, ATagMadeFromThePickerIsListedAndTicked) {
    TagPickerSheet* sheet = open();
    ASSERT_TRUE(sheet->createButton()->isVisible());
    sheet->searchField()->edit()->setText(QStringLiteral("Garden"));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    TagEditorSheet* editor = nullptr;
    // The editor is looked up below the window, not the sheet, because the picker opens it over
    // its own parent when it has one.
    ASSERT_TRUE(testing::spinUntil([&] {
        editor = window->findChild<TagEditorSheet*>();
        return editor != nullptr && editor->isVisible();
    }));
    EXPECT_EQ(editor->labelField()->text(), QStringLiteral("Garden"));
    ASSERT_TRUE(tambrel::testing::runTask(editor->save()));
    editor->accept();
    settle();
    // The tick does not come from a click: the sheet remembers the new tag's id and ticks it when
    // its list holds the tag.
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->selected().size() == 1u; }));
    EXPECT_EQ(sheet->selected()[0].label, "Garden");
    EXPECT_EQ(sheet->addButton()->text(), "Add 1 tag");
    // The click emits, accepts and answers in one go, so no waiting is needed before the checks.
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(answers[0]->at(0).label, "Garden");
}

// Closing the new tag's editor without saving ticks nothing.
TEST_F(TagPickerSheetTest, ANewTagLeftUnsavedTicksNothing) {
    TagPickerSheet* sheet = open();
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    TagEditorSheet* editor = nullptr;
    ASSERT_TRUE(testing::spinUntil([&] {
        editor = window->findChild<TagEditorSheet*>();
        return editor != nullptr && editor->isVisible();
    }));
    // The editor is dismissed with no save before it, so the picker has no new tag to tick and
    // still shows its empty text.
    editor->reject();
    settle();
    EXPECT_TRUE(sheet->selected().empty());
    EXPECT_TRUE(sheet->emptyText()->isVisible());
}

// After a tag is made from the picker, the sheet comes back where it stood, bottom on the
// window's bottom edge and its add button inside the window: with no tag before (the list takes
// the place of the empty text) and with a tree already listed.
TEST_F(TagPickerSheetTest, ComesBackInsideTheWindowAfterANewTag) {
    // The order of the two passes matters: both use the same window and container, so the one
    // without tags has to come first. The labels differ because the tag made in the first pass is
    // still there in the second.
    for (const bool withTree : {false, true}) {
        SCOPED_TRACE(withTree ? "with a tree" : "without tags");
        window->resize(1280, 720);
        if (withTree) addTree();
        TagPickerSheet* sheet = open();
        ASSERT_TRUE(testing::spinUntil([&] { return sheet->geometry().height() > 0; }));
        const QRect area = window->geometry();
        // Both sides use QRect::bottom(), which is top + height - 1, so the two edges compare
        // equal without a correction.
        EXPECT_EQ(sheet->geometry().bottom(), area.bottom());
        // This text becomes the new tag's label, so the tag fits the search that is still typed
        // and gets a row when the picker returns.
        sheet->searchField()->edit()->setText(withTree ? QStringLiteral("Garden")
                                                       : QStringLiteral("Pond"));
        QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
        TagEditorSheet* editor = nullptr;
        ASSERT_TRUE(testing::spinUntil([&] {
            editor = window->findChild<TagEditorSheet*>();
            return editor != nullptr && editor->isVisible();
        }));
        ASSERT_TRUE(tambrel::testing::runTask(editor->save()));
        editor->accept();
        settle();
        ASSERT_TRUE(testing::spinUntil([&] { return sheet->selected().size() == 1u; }));
        // Lets pending layout and resize events run, so that the geometry read below is the final
        // one.
        tambrel::testing::drainEvents();
        EXPECT_EQ(sheet->addButton()->text(), "Add 1 tag");
        const QRect sheetRect = sheet->geometry();
        EXPECT_EQ(sheetRect.bottom(), area.bottom());
        EXPECT_GE(sheetRect.top(), area.top());
        // A sheet lower than its minimum would sit inside the window by squeezing its content,
        // which the edge checks alone would not show.
        EXPECT_GE(sheetRect.height(), sheet->minimumSizeHint().height());
        // The button's position is mapped to screen coordinates, the same ones the top-level
        // window's geometry uses. The check on the sheet's rectangle further down uses the sheet's
        // own coordinates instead.
        const QRect button(sheet->addButton()->mapToGlobal(QPoint(0, 0)),
                           sheet->addButton()->size());
        EXPECT_TRUE(area.contains(button)) << "button at " << button.y() << "+" << button.height()
                                           << ", window ends at " << area.bottom();
        EXPECT_TRUE(sheet->rect().contains(sheet->addButton()->geometry()));
        sheet->reject();
        tambrel::testing::drainEvents();
    }
}

TEST_F(TagPickerSheetTest, AnswersTheTagsInTheOrderTheyWereTicked) {
    addTree();
    TagPickerSheet* sheet = open({"cats"});
    // Cats is left out, so three tags can be picked, but Animals is closed and the list has two
    // rows.
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->rows().size() == 2; }));
    EXPECT_EQ(sheet->searchField()->countText(), "3 tags");
    // Open the group by a click on its row, outside the check box.
    QWidget* group = sheet->findChild<QWidget*>("tagPickerGroup:animals");
    ASSERT_NE(group, nullptr);
    // Four pixels from the right edge is clear of the check box at the left, so the click reaches
    // the row and opens the group instead of ticking it.
    QTest::mouseClick(group, Qt::LeftButton, {}, QPoint(group->width() - 4, group->height() / 2));
    // Waiting is needed because the row queues the opening to the event loop. Birds is the third
    // row; Cats stays out.
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->rows().size() == 3; }));

    // The ticks go Books, Birds, Books off, Books on. The selection runs through [books], [books,
    // birds] and [birds] to [birds, books], so the second tick of Books puts it last.
    boxOf(sheet, "books")->click();
    QWidget* birds = sheet->findChild<QWidget*>("tagPickerLeaf:birds");
    ASSERT_NE(birds, nullptr);
    QTest::mouseClick(birds, Qt::LeftButton, {}, QPoint(birds->width() - 4, birds->height() / 2));
    boxOf(sheet, "books")->click();
    boxOf(sheet, "books")->click();
    EXPECT_EQ(idsOf(sheet->selected()), (std::vector<std::string>{"birds", "books"}));
    EXPECT_EQ(sheet->addButton()->text(), "Add 2 tags");

    // A ticked tag the search hides stays ticked and is answered.
    sheet->searchField()->edit()->setText(QStringLiteral(" boo"));
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->rows().size() == 1; }));
    // The total is 3 and not 4, because the left-out Cats is not counted.
    EXPECT_EQ(sheet->searchField()->countText(), "1 / 3 match");
    sheet->addButton()->click();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].has_value());
    EXPECT_EQ(idsOf(*answers[0]), (std::vector<std::string>{"birds", "books"}));
}

// The count beside the search is the shared match counter, shown to the right of the field and
// following each edit: blanks alone are no search.
TEST_F(TagPickerSheetTest, TheSearchCountIsTheSharedMatchCounter) {
    addTree();
    // With Cats left out the totals below are out of 3: Animals, Birds and Books.
    TagPickerSheet* sheet = open({"cats"});
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->rows().size() == 2; }));
    auto* counter = sheet->searchField()->findChild<widgets::MatchCountLabel*>();
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter, sheet->searchField()->countLabel());
    EXPECT_TRUE(counter->isVisible());
    EXPECT_GE(counter->geometry().left(), sheet->searchField()->edit()->geometry().right());
    struct Case {
        const char* typed;
        const char* shown;
    };
    // Each expected text differs from the one before it, starting from "3 tags", so the wait
    // cannot succeed on text left over from the previous step.
    for (const Case& c : {Case{" boo", "1 / 3 match"}, Case{"   ", "3 tags"},
                          Case{"zzz", "0 / 3 match"}, Case{"", "3 tags"}}) {
        sheet->searchField()->edit()->setText(QString::fromUtf8(c.typed));
        ASSERT_TRUE(testing::spinUntil([&] { return counter->text() == c.shown; }))
            << c.typed << ": " << counter->text().toStdString();
    }
}

TEST_F(TagPickerSheetTest, ALongListMakesRowsAsItScrolls) {
    std::vector<graph::TagRecord> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back(tagOf("t" + std::to_string(i), "Tag " + std::to_string(i)));
    }
    TagPickerSheet* sheet = open();
    // Hands the tags straight to the sheet, past the container. None has a parent, so 300 tags
    // make 300 rows.
    sheet->setTags(many);
    ASSERT_EQ(sheet->rows().size(), 300u);
    const auto rows = sheet->rowWidgets();
    ASSERT_FALSE(rows.empty());
    // The number of widgets follows the height of the list and not the number of tags: a list 450
    // high touches at most 11 rows of 48 pixels, and the spare rows add up to 8.
    EXPECT_LT(rows.size(), 60u);  // the rows in sight and a few more, not all 300
    EXPECT_EQ(rows.front()->objectName(), "tagPickerLeaf:t0");
    auto* scroller = sheet->findChild<QScrollArea*>("tagPickerList");
    ASSERT_NE(scroller, nullptr);
    // The scroll bar's signal runs placeRows() directly, so the new widgets are there on the next
    // line without waiting.
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    const auto bottom = sheet->rowWidgets();
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(bottom.back()->objectName(), "tagPickerLeaf:t299");
    // A row made on the way keeps its tick.
    sheet->toggle(many[299]);
    // Scrolling to the top deletes the widget of the last row and scrolling back makes a new one,
    // so its tick can come just from the sheet's selection.
    scroller->verticalScrollBar()->setValue(0);
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    QCheckBox* last = boxOf(sheet, "t299");
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isChecked());
}

}  // namespace
}  // namespace tambrel::tags::ui
