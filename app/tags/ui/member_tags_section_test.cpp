/*
 * Drives the tag section of the member editor, and the member picker on a tag's page, through real
 * widgets. Outcomes are read in three places: the chips on screen, the tags and edges in the
 * graph, and the list of undo labels. Sheets open and writes land asynchronously, so a test spins
 * until a condition holds and calls settle() before it compares final state. Two tests repeat the
 * actions in a container whose writer is replaced, to show that nothing is written and that a
 * snack bar says so.
 */
#include "tags/ui/member_tags_section.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/ui/container_lookup.h"
#include "history/edit_gate.h"
#include "tags/tag_tree.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tag_detail_page.h"
#include "tags/ui/tag_picker_sheet.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {
namespace {

using namespace tambrel::tags::testing;
using Ids = std::vector<std::string>;

// Starting state for the tests: members "m" and "n", tags t1 to t3 with orders 1 to 3, and a
// single edge that puts t1 on "m". The picker for "m" therefore offers two tags, and the member
// picker for t1 offers "n" alone.
class MemberTagsSectionTest : public testing::TagsUiFixture {
protected:
    void SetUp() override {
        TagsUiFixture::SetUp();
        member("m", R"({"name":"Ash"})");
        member("n", R"({"name":"Bo"})");
        tag("t1", R"({"label":"One","order":1})");
        tag("t2", R"({"label":"Two","order":2})");
        tag("t3", R"({"label":"Three","order":3})");
        storeA->upsertEdge(edge("e1", "m", "t1", EdgeType::TaggedWith));
        settle();
    }
    // Reads the ids from the chips in display order. This is what the section shows, which can lag
    // behind tagsOf() until the section has followed a change.
    Ids chipIds(const MemberTagsSection* section) {
        Ids out;
        for (const MemberTagChip* chip : section->chips()) out.push_back(chip->tag().id);
        return out;
    }
    // Reads the member's tags from the fixture's own container, not from a section. A test that
    // works in a derived container therefore still sees a write that reached the shared data.
    Ids tagsOf(const std::string& memberId) {
        Ids out;
        for (const auto& t : container->read(memberTagsProvider(memberId)).tags) {
            out.push_back(t.id);
        }
        return out;
    }
};

TEST_F(MemberTagsSectionTest, AssignsEveryChosenTagAndShowsTheNewChips) {
    auto* section = new MemberTagsSection(*container, "m", window.get());
    section->show();
    EXPECT_EQ(chipIds(section), Ids{"t1"});
    section->addButton()->click();
    TagPickerSheet* picker = nullptr;
    // The lookup is repeated on each round because the picker may not exist yet, and its rows may
    // arrive after it does. Three tags less the t1 that "m" already has makes 2 rows.
    ASSERT_TRUE(testing::spinUntil([&] {
        picker = window->findChild<TagPickerSheet*>();
        return picker && picker->rows().size() == 2;  // the member's own tag is left out
    }));
    for (QCheckBox* box : picker->findChildren<QCheckBox*>()) box->click();
    picker->addButton()->click();
    // Two ticked tags give two undo steps, since the section assigns the chosen tags one after the
    // other, each as its own edit.
    ASSERT_TRUE(testing::spinUntil([&] { return undoLabels().size() == 2; }));
    settle();
    EXPECT_EQ(undoLabels(), (Ids{"assign tag", "assign tag"}));
    EXPECT_EQ(tagsOf("m"), (Ids{"t1", "t2", "t3"}));
    // The graph is already right at this point; the chips get their own wait because the section
    // rebuilds them when it hears of the change.
    ASSERT_TRUE(testing::spinUntil([&] { return section->chips().size() == 3; }));
}

TEST_F(MemberTagsSectionTest, ADismissedPickerChangesNothing) {
    auto* section = new MemberTagsSection(*container, "m", window.get());
    section->show();
    TagPickerSheet* picker = section->openPicker();
    ASSERT_TRUE(testing::spinUntil([&] { return picker->isVisible(); }));
    picker->reject();
    // Nothing is expected to happen, so there is no condition to spin on. Pending events are run
    // instead, so that a write set off by closing the sheet would have its chance to show.
    tambrel::testing::drainEvents();
    EXPECT_TRUE(undoLabels().empty());
    EXPECT_EQ(tagsOf("m"), Ids{"t1"});
}

// The "Set as primary?" question over the section, once it shows.
QDialog* primaryQuestion(QWidget* window) {
    // Holds what the last look found. It stays null when no such dialog turns up before the wait
    // ends, which is why callers assert on the result before using it.
    QDialog* found = nullptr;
    testing::spinUntil([&] {
        found = window->findChild<QDialog*>("setPrimaryTagDialog");
        return found != nullptr && found->isVisible();
    });
    return found;
}

TEST_F(MemberTagsSectionTest, TheFirstTagIsPrimaryAndALongPressMakesAnotherPrimary) {
    storeA->upsertEdge(edge("e2", "m", "t2", EdgeType::TaggedWith));
    settle();
    auto* section = new MemberTagsSection(*container, "m", window.get());
    section->resize(500, 200);
    section->show();
    ASSERT_TRUE(testing::spinUntil([&] { return section->chips().size() == 2; }));
    // No primary edge: the first tag by order is shown as primary.
    EXPECT_EQ(chipIds(section), (Ids{"t1", "t2"}));
    EXPECT_TRUE(section->chips()[0]->isPrimary());
    EXPECT_FALSE(section->chips()[1]->isPrimary());

    // A long press on the primary chip asks nothing.
    MemberTagChip* primary = section->chips()[0];
    QTest::mousePress(primary, Qt::LeftButton, {}, QPoint(8, 8));
    // The press is timed on the fixture's clock, so moving it by 500 + 10 = 510 ms makes a long
    // press without any real waiting.
    clock.advance(MemberTagChip::kLongPressMs + 10);
    QTest::mouseRelease(primary, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(window->findChild<QDialog*>("setPrimaryTagDialog"), nullptr);

    // On the second: "Cancel" changes nothing, "Set Primary" puts it first.
    MemberTagChip* second = section->chips()[1];
    QTest::mousePress(second, Qt::LeftButton, {}, QPoint(8, 8));
    clock.advance(MemberTagChip::kLongPressMs + 10);
    QTest::mouseRelease(second, Qt::LeftButton, {}, QPoint(8, 8));
    QDialog* question = primaryQuestion(window.get());
    ASSERT_NE(question, nullptr);
    QStringList texts;
    // Gathers the text of all the labels, so the test does not depend on which one holds the
    // question, and a failure prints everything that was found.
    for (auto* label : question->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Make \"Two\" the primary tag for this member?")))
        << texts.join("|").toStdString();
    question->findChild<QPushButton*>("cancelButton")->click();
    tambrel::testing::drainEvents();
    EXPECT_TRUE(undoLabels().empty());

    // Asks directly this time, since the timing of the press was covered above. The chip is
    // fetched from the section again because chips are replaced when the section rebuilds.
    section->chips()[1]->askMakePrimary();
    question = primaryQuestion(window.get());
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton*>("setPrimaryButton")->click();
    ASSERT_TRUE(testing::spinUntil([&] { return !undoLabels().empty(); }));
    settle();
    // t2 has order 2 and still comes before t1: the primary tag leads, and the others follow by
    // order.
    ASSERT_TRUE(testing::spinUntil([&] { return chipIds(section) == Ids{"t2", "t1"}; }));
    EXPECT_TRUE(section->chips()[0]->isPrimary());
}

TEST_F(MemberTagsSectionTest, RemovingThePrimaryChipDropsBothEdgesAndTheNextIsPrimary) {
    storeA->upsertEdge(edge("e2", "m", "t2", EdgeType::TaggedWith));
    settle();
    auto* section = new MemberTagsSection(*container, "m", window.get());
    section->show();
    ASSERT_TRUE(testing::spinUntil([&] { return section->chips().size() == 2; }));
    // Goes straight to the write and skips the question. t2 now has two edges from "m": the tag
    // edge and the primary edge.
    section->makePrimary("t2");
    ASSERT_TRUE(testing::spinUntil([&] { return undoLabels().size() == 1; }));
    settle();
    ASSERT_TRUE(testing::spinUntil([&] { return chipIds(section) == Ids{"t2", "t1"}; }));
    QTest::mouseClick(section->chips()[0]->removeButton(), Qt::LeftButton);
    // The count goes from 1 to 2, so taking off the primary tag is a single undo step although it
    // drops two edges.
    ASSERT_TRUE(testing::spinUntil([&] { return undoLabels().size() == 2; }));
    settle();
    EXPECT_EQ(tagsOf("m"), Ids{"t1"});
    EXPECT_TRUE(edgeIds(EdgeType::PrimaryTag).empty());
    ASSERT_TRUE(testing::spinUntil([&] { return chipIds(section) == Ids{"t1"}; }));
    // With no primary edge left, the first remaining tag by order counts as primary, so t1 is
    // marked again without a write.
    EXPECT_TRUE(section->chips()[0]->isPrimary());
    EXPECT_EQ(section->addButton()->text(), QStringLiteral("Add"));
    EXPECT_EQ(section->addButton()->accessibleName(), QStringLiteral("Add tag"));
}

// A member's tags shown in a view whose system takes no writes: removing, making primary and
// adding leave them as they were, and the window says so.
TEST_F(MemberTagsSectionTest, ChangesInAReadOnlyViewSayNothingChanged) {
    storeA->upsertEdge(edge("e2", "m", "t2", EdgeType::TaggedWith));
    settle();
    auto* host = new widgets::SnackBarHost(window.get(), clock);
    // Built on the fixture's container with just the writer provider replaced. The section still
    // sees the same tags, while an edit finds no writer.
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    auto* section = new MemberTagsSection(readOnly, "m", window.get());
    section->resize(500, 200);
    section->show();
    ASSERT_TRUE(testing::spinUntil([&] { return section->chips().size() == 2; }));
    // Each `action` is the phrase expected after "Couldn't" in the message, and `act` is the
    // gesture that should bring that message up.
    const struct {
        const char* action;
        std::function<void()> act;
    } cases[] = {
        {"remove this tag",
         [&] { QTest::mouseClick(section->chips()[0]->removeButton(), Qt::LeftButton); }},
        {"make this tag primary", [&] { section->makePrimary("t2"); }},
        {"add these tags",
         [&] {
             TagPickerSheet* picker = section->openPicker();
             // "m" has t1 and t2 here, so t3 is the one row. A failed ASSERT_TRUE inside this
             // lambda returns from the lambda alone, and the loop below carries on.
             ASSERT_TRUE(testing::spinUntil([&] { return picker->rows().size() == 1; }));
             for (QCheckBox* box : picker->findChildren<QCheckBox*>()) box->click();
             picker->addButton()->click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Clears the message of the preceding case, so each case starts with an empty bar.
        host->hideCurrent();
        c.act();
        const QString said =
            QStringLiteral("Couldn't ") + QString::fromUtf8(c.action) +
            QStringLiteral(" \u2014 this system is read-only here, so nothing changed.");
        // current() is null while no message is showing, so it is tested before its text is read.
        EXPECT_TRUE(testing::spinUntil([&] {
            return host->current() != nullptr && host->current()->definition().text == said;
        }));
        settle();
        EXPECT_EQ(tagsOf("m"), (Ids{"t1", "t2"}));
        EXPECT_TRUE(edgeIds(EdgeType::PrimaryTag).empty());
        EXPECT_TRUE(undoLabels().empty());
    }
}

TEST_F(MemberTagsSectionTest, AddMembersOnTheTagPageTagsThePickedMembers) {
    auto* page = new TagDetailPage("t1", window.get());
    page->resize(700, 700);
    page->show();
    ASSERT_TRUE(testing::spinUntil([&] { return page->addMembersButton() != nullptr; }));
    page->addMembersButton()->click();
    widgets::MemberPickerSheet* picker = nullptr;
    ASSERT_TRUE(testing::spinUntil([&] {
        picker = window->findChild<widgets::MemberPickerSheet*>();
        return picker && picker->list()->count() == 1;  // Ash carries the tag already
    }));
    picker->list()->item(0)->setCheckState(Qt::Checked);
    picker->actionButton()->click();
    ASSERT_TRUE(testing::spinUntil([&] { return !undoLabels().empty(); }));
    settle();
    EXPECT_EQ(undoLabels(), Ids{"assign tag to 1"});
    EXPECT_EQ(tagsOf("n"), Ids{"t1"});
}

// The tag's page in a view whose system takes no writes adds no member, and the window says so.
TEST_F(MemberTagsSectionTest, AddMembersOnTheTagPageInAReadOnlyViewSaysNothingChanged) {
    auto* host = new widgets::SnackBarHost(window.get(), clock);
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    auto* view = new QWidget(window.get());
    // The page takes no container argument, so the view is given the read-only one before the page
    // is created beneath it.
    tambrel::ui::setContainerOf(view, &readOnly);
    view->show();
    auto* page = new TagDetailPage("t1", view);
    page->resize(700, 700);
    page->show();
    ASSERT_TRUE(testing::spinUntil([&] { return page->addMembersButton() != nullptr; }));
    page->addMembersButton()->click();
    widgets::MemberPickerSheet* picker = nullptr;
    ASSERT_TRUE(testing::spinUntil([&] {
        picker = window->findChild<widgets::MemberPickerSheet*>();
        return picker && picker->list()->count() == 1;
    }));
    picker->list()->item(0)->setCheckState(Qt::Checked);
    picker->actionButton()->click();
    EXPECT_TRUE(testing::spinUntil([&] {
        return host->current() != nullptr &&
               host->current()->definition().text ==
                   QStringLiteral(
                       "Couldn't add these members \u2014 this system is read-only "
                       "here, so nothing changed.");
    }));
    settle();
    EXPECT_TRUE(tagsOf("n").empty());
    EXPECT_TRUE(undoLabels().empty());
    // The view was handed a pointer to `readOnly`, a local of this test. Deleting the view here
    // ends that use before the container goes out of scope.
    delete view;
}

}  // namespace
}  // namespace tambrel::tags::ui
