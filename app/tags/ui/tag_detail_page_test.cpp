/*
 * Drives a real tag detail page over the fixture's store and checks what a user would see on it. A
 * test writes tags, members and edges, calls settle(), then openPage(), and reads the page back
 * through its accessors or by object name. The tests cover the counts and lists, rows made while
 * scrolling, a deleted tag, a covered page, and the way into the tag editor. Writes made after
 * openPage() need their own settle() before the page is checked.
 */
#include "tags/ui/tag_detail_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cstdio>

#include "core/preferences/preference_providers.h"
#include "core/ui/screen_registry.h"
#include "images/ui/tag_member_row.h"
#include "tags/ui/tag_chips.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/icon_action_button.h"
#include "widgets/keyboard_hints.h"
#include "widgets/look.h"
#include "widgets/tag_count_strip.h"

namespace tambrel::tags::ui {
namespace {

using namespace tambrel::tags::testing;
using Counts = std::vector<std::pair<std::string, int64_t>>;
using Names = std::vector<std::string>;

// `page` is the page opened last, and counts(), listed() and heading() read through it without a
// null check, so openPage() has to come first. Pages opened earlier stay in the window as its
// children.
class TagDetailPageTest : public testing::TagsUiFixture {
protected:
    // Spins until the page has settled on one of its two faces: the edit button of a tag it found,
    // or a notice in its place.
    TagDetailPage* openPage(const std::string& id) {
        page = new TagDetailPage(id, window.get());
        page->resize(800, 800);
        page->show();
        testing::spinUntil([&] { return page->editButton() || page->notice(); });
        return page;
    }
    // The edge runs from the member to the tag and is named after both: carries("m", "t") writes
    // "e_m_t", so a member can carry several tags without their edges colliding.
    void carries(const std::string& memberId, const std::string& tagId) {
        storeA->upsertEdge(
            edge("e_" + memberId + "_" + tagId, memberId, tagId, EdgeType::TaggedWith));
    }
    // Keeps the order of the chips, so a comparison checks their order and which ones exist as
    // well as the numbers. A value that is not a plain number reads as 0.
    Counts counts() {
        Counts out;
        auto* strip = page->findChild<widgets::TagCountStrip*>();
        if (!strip) return out;
        for (auto* chip : strip->chips()) {
            out.emplace_back(chip->label().toStdString(), chip->value().toLongLong());
        }
        return out;
    }
    // Gives the rows that exist at this moment, which for a long list are fewer than its members.
    // They come in child order, not by their place on screen.
    Names listed(const QString& list) {
        Names out;
        auto* box = page->findChild<QWidget*>(list);
        if (!box) return out;
        for (auto* row : box->findChildren<images::ui::TagMemberRow*>()) {
            out.push_back(row->nameLabel()->text().toStdString());
        }
        return out;
    }
    QString heading(const QString& name) {
        auto* label = page->findChild<QLabel*>(name + QStringLiteral("Heading"));
        return label ? label->text() : QString();
    }

    TagDetailPage* page = nullptr;
};

TEST_F(TagDetailPageTest, TheRouteOpensThePage) {
    tambrel::ui::ScreenRegistry screens;
    addTagScreens(screens);
    // Asks for the pattern with its ":id" placeholder, not for the path of one tag.
    EXPECT_NE(screens.find("/tag/:id"), nullptr);
    EXPECT_TRUE(screens.faults().empty());
}

TEST_F(TagDetailPageTest, AnArchivedDirectMemberCountsAsArchivedButIsListed) {
    tag("t", R"({"label":"Hosts"})");
    member("m", R"({"name":"Ash","archived":true})");
    carries("m", "t");
    settle();
    openPage("t");
    // DIRECT leaves archived members out and so stays at 0, while the heading below counts the
    // rows of the list and says 1.
    EXPECT_EQ(counts(), (Counts{{"DIRECT", 0}, {"ARCHIVED", 1}}));
    EXPECT_EQ(heading("tagDirectMembers"), QStringLiteral("DIRECTLY TAGGED · 1"));
    const auto rows =
        page->findChild<QWidget*>("tagDirectMembers")->findChildren<images::ui::TagMemberRow*>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NE(rows[0]->archivedMark(), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("tagNoMembers"), nullptr);
    EXPECT_EQ(page->findChild<TagPath*>(), nullptr);  // a root tag has no path
}

TEST_F(TagDetailPageTest, DescendantsCountAtEveryDepthAndTheirMembersAreListedOnce) {
    // The tree is root > t > c > g. Seen from t, the subtree has Both, Deep and Template, and the
    // child tags at every depth are c and g, hence 3 and 2.
    tag("root", R"({"label":"Root","order":0})");
    tag("t", R"({"label":"Hosts","order":1,"parentId":"root","description":"  Who fronts  "})");
    tag("c", R"({"label":"Child","order":2,"parentId":"t"})");
    tag("g", R"({"label":"Grandchild","order":3,"parentId":"c"})");
    member("both", R"({"name":"Both"})");
    member("deep", R"({"name":"Deep"})");
    member("tpl", R"({"name":"Template","isTemplate":true})");
    carries("both", "t");
    carries("both", "g");
    carries("deep", "g");
    carries("tpl", "t");
    settle();
    openPage("t");
    // Templates are no direct members, but the subtree lists them.
    EXPECT_EQ(counts(), (Counts{{"DIRECT", 1}, {"SUBTREE", 3}, {"CHILD TAGS", 2}}));
    EXPECT_EQ(listed("tagDirectMembers"), Names{"Both"});
    // Both also carries g, but it already stands in the direct list and is not repeated here.
    EXPECT_EQ(listed("tagDescendantMembers"), (Names{"Deep", "Template"}));
    EXPECT_EQ(heading("tagDescendantMembers"), QStringLiteral("VIA DESCENDANT TAGS · 2"));
    auto* children = page->findChild<QWidget*>("tagChildren");
    ASSERT_NE(children, nullptr);
    EXPECT_EQ(children->findChildren<TagChip*>().size(), 1);  // the direct child only
    auto* path = page->findChild<TagPath*>();
    ASSERT_NE(path, nullptr);
    // The path holds the ancestors only, so t shows root and not itself.
    EXPECT_EQ(path->chips().size(), 1u);
    // The stored description has two spaces at either end; the page shows it trimmed.
    EXPECT_EQ(page->findChild<QLabel*>("tagDescription")->text(), "Who fronts");

    openPage("c");  // three levels deep: a path of two chips
    ASSERT_NE(page->findChild<TagPath*>(), nullptr);
    EXPECT_EQ(page->findChild<TagPath*>()->chips().size(), 2u);
}

TEST_F(TagDetailPageTest, ALongMemberListMakesOnlyTheRowsInSightAsItScrolls) {
    tag("t", R"({"label":"Hosts"})");
    for (int i = 0; i < 300; ++i) {
        // Three digits make the text order of the names the same as their number order: M002 sorts
        // before M010, while M2 would sort after M10. The checks on the first and last name depend
        // on that.
        char name[16];
        std::snprintf(name, sizeof name, "M%03d", i);
        const std::string id = "m" + std::to_string(i);
        member(id, std::string(R"({"name":")") + name + R"("})");
        carries(id, "t");
    }
    settle();
    openPage("t");
    EXPECT_EQ(heading("tagDirectMembers"), QStringLiteral("DIRECTLY TAGGED · 300"));
    auto* scroll = page->findChild<QScrollArea*>("tagDetailScroll");
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    // The scroll range is 0 until the column has been laid out, and the jump to the end below
    // needs the real range.
    ASSERT_TRUE(testing::spinUntil([&] { return scroll->isVisible() && bar->maximum() > 0; }));
    Names top = listed("tagDirectMembers");
    ASSERT_FALSE(top.empty());
    EXPECT_LT(top.size(), 40u);  // a screenful and a few more, not all 300
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top.front(), "M000");

    // The rows are read straight after the jump with no turn of the event loop, so they have to be
    // made while the scroll bar's value changes.
    bar->setValue(bar->maximum());
    Names bottom = listed("tagDirectMembers");
    ASSERT_FALSE(bottom.empty());
    EXPECT_LT(bottom.size(), 40u);
    std::sort(bottom.begin(), bottom.end());
    EXPECT_EQ(bottom.back(), "M299");
    // Each row stands in its own place: the last row ends where the list does.
    auto* list = page->findChild<QWidget*>("tagDirectMembers");
    int lowest = 0;
    for (auto* row : list->findChildren<images::ui::TagMemberRow*>()) {
        EXPECT_TRUE(row->isVisible());
        lowest = std::max(lowest, row->geometry().bottom());
    }
    // QRect::bottom() is top + height - 1, so a row flush with the end of the list ends at
    // height() - 1.
    EXPECT_EQ(lowest, list->height() - 1);
}

TEST_F(TagDetailPageTest, ATagWithoutMembersSaysSo) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    openPage("t");
    // DIRECT is shown even at 0; the other chips appear only when they have something to count.
    EXPECT_EQ(counts(), (Counts{{"DIRECT", 0}}));
    ASSERT_NE(page->findChild<QLabel*>("tagNoMembers"), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>("tagNoMembers")->text(),
              "No members tagged with this tag yet.");
}

// The round back button shows whole under the window's look (whose style gives every tool
// button a smaller least height): no part of the page cuts its circle.
TEST_F(TagDetailPageTest, TheBackButtonShowsWhole) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    // Applied before the page opens, so the button is laid out under the style that could shrink
    // it.
    widgets::applyThemeData(*window, widgets::currentThemeData());
    openPage("t");
    auto* back = page->findChild<QWidget*>(QStringLiteral("roundBackButton"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(testing::spinUntil([&] { return back->isVisible(); }));
    QRect shown = back->rect();
    for (const QWidget* p = back->parentWidget(); p != nullptr; p = p->parentWidget()) {
        // Each ancestor's area is mapped into the button's coordinates and intersected with what
        // is left. An ancestor only 48 px high would leave at most 48 of the button's 52 rows and
        // fail the comparison.
        shown &= QRect(back->mapFrom(p, QPoint(0, 0)), p->size());
        if (p == page) break;
    }
    EXPECT_EQ(shown, back->rect());
    EXPECT_EQ(back->size(), QSize(52, 52));
}

TEST_F(TagDetailPageTest, ADeletedTagTurnsThePageIntoNotFound) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    openPage("t");
    ASSERT_NE(page->editButton(), nullptr);
    runTask(tags().deleteTag("t"));
    settle();
    ASSERT_TRUE(testing::spinUntil([&] { return page->notice() != nullptr; }));
    EXPECT_EQ(page->notice()->text(), "Tag not found");
    EXPECT_EQ(page->editButton(), nullptr);

    // An id that no tag ever had ends on the same notice as a deleted one.
    openPage("never");
    EXPECT_EQ(page->notice()->text(), "Tag not found");
}

// A page covered by another is not built again for each change of its tag (an undo going step
// by step under the action history would rebuild it every step); the moment it shows again, and
// before it paints, it shows the tag as it is then, its members too.
TEST_F(TagDetailPageTest, ACoveredPageShowsTheTagAsItIsTheMomentItShowsAgain) {
    tag("t", R"({"label":"Hosts","description":"first"})");
    settle();
    openPage("t");
    const auto description = [&] {
        auto* text = page->content()->findChild<QLabel*>(QStringLiteral("tagDescription"));
        return text ? text->text().toStdString() : std::string();
    };
    ASSERT_EQ(description(), "first");
    page->hide();
    // Kept only to compare addresses: a rebuild puts another content widget in place, so an equal
    // pointer means that nothing was built.
    const QWidget* covered = page->content();
    for (const char* props : {R"({"label":"Hosts","description":"second"})",
                              R"({"label":"Hosts","description":"third"})"}) {
        tag("t", props);
        settle();
        // Gives queued work its chance to run, so that an unchanged page is not merely one whose
        // rebuild is still waiting.
        QCoreApplication::processEvents();
    }
    member("m", R"({"name":"Ash"})");
    carries("m", "t");
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(page->content(), covered);  // nothing built while covered

    page->show();  // no turn of the event loop between the show and the checks
    EXPECT_NE(page->content(), covered);
    EXPECT_EQ(description(), "third");
    EXPECT_EQ(listed("tagDirectMembers"), (Names{"Ash"}));
}

// Adding members to a tag shows the person-add mark, not the plain plus of creating something.
TEST_F(TagDetailPageTest, AddMembersShowsThePersonAddMark) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    openPage("t");
    // The cast gives null for a plain tool button, so the check below also proves the button's
    // class.
    auto* add = qobject_cast<widgets::IconActionButton*>(page->addMembersButton());
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->iconKind(), widgets::IconKind::PersonAdd);
    EXPECT_EQ(add->toolTip(), QStringLiteral("Add members"));
}

TEST_F(TagDetailPageTest, EditTagOpensTheEditorOfThisTag) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    openPage("t");
    page->editButton()->click();
    QWidget* editor = nullptr;
    // The wait also leaves the sheet it found in `editor`, which the checks after it use.
    ASSERT_TRUE(testing::spinUntil([&] {
        editor = window->findChild<QWidget*>("tagEditorSheet");
        return editor && editor->isVisible();
    }));
    auto* label = editor->findChild<QLineEdit*>("tagLabelField");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Hosts");
}

// With keyboard navigation on, the edit button shows the open key and the key edits the tag.
TEST_F(TagDetailPageTest, TheOpenKeyShownOnTheEditButtonEditsTheTag) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    (void)runTask(container->notifier(keyboardNavStyleProvider).set(KeyboardNavStyle::Vim));
    settle();
    // Opened after the keyboard style is set, so the page is built with the hint in force.
    openPage("t");
    auto* hinted = page->findChild<widgets::HintedEditButton*>();
    ASSERT_NE(hinted, nullptr);
    EXPECT_EQ(hinted->button(), page->editButton());
    EXPECT_TRUE(testing::spinUntil([&] { return hinted->badge()->text() == QStringLiteral("o"); }))
        << hinted->badge()->text().toStdString() << " visible " << hinted->badge()->isVisible();
    auto* listener = page->findChild<widgets::OpenKeyListener*>();
    ASSERT_NE(listener, nullptr);
    listener->setFocus();
    QTest::keyClick(listener, Qt::Key_O);
    QWidget* editor = nullptr;
    ASSERT_TRUE(testing::spinUntil([&] {
        editor = window->findChild<QWidget*>("tagEditorSheet");
        return editor && editor->isVisible();
    }));
    EXPECT_EQ(editor->findChild<QLineEdit*>("tagLabelField")->text(), "Hosts");
}

}  // namespace
}  // namespace tambrel::tags::ui
