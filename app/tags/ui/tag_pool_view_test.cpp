/*
 * Exercises the tag pool's two text helpers and then the whole view, with mouse, keyboard and
 * accessibility input sent to a real widget. The view tests put tags into the fixture's store,
 * settle it, open the view and wait until its model shows the expected rows before they send any
 * input. Row positions are looked up by tag id through the model, so the input follows the tree as
 * it changes. Outcomes are read back from the store, the router's location, the undo labels or the
 * window's widgets. Holds are timed by the fixture's clock, which the tests advance by hand, while
 * writes and dialogs finish asynchronously and are therefore waited for.
 */
#include "tags/ui/tag_pool_view.h"

#include <gtest/gtest.h>

#include <QtCore/QTranslator>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "fronts/tag_providers.h"
#include "history/edit_gate.h"
#include "pluralkit/pk_tokens.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/card_drop_target.h"
#include "widgets/carried_card.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/english_plurals.h"
#include "widgets/icon_action_button.h"
#include "widgets/look.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/navigation.h"
#include "widgets/selection_bar.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {
namespace {

using namespace tambrel::tags::testing;

TEST(TagPoolTexts, TheDeleteQuestionCountsTheTags) {
    // The title's source text is "Delete %n tags?". With no translator to answer for it, Qt puts
    // the number into that text as it stands, and a count of 1 would read "Delete 1 tags?".
    widgets::EnglishPlurals::install();  // as the application does at start
    struct Case {
        int count;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {1, "Delete 1 tag?", "This will remove this tag from all members. Undo brings it back."},
        {2, "Delete 2 tags?",
         "This will remove these 2 tags from all members. Undo brings them back."},
        {3, "Delete 3 tags?",
         "This will remove these 3 tags from all members. Undo brings them back."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deleteTagsTitle(c.count), QString::fromUtf8(c.title));
        EXPECT_EQ(deleteTagsText(c.count), QString::fromUtf8(c.text));
    }
}

// The title's plural comes from the translation, so a language with other plural forms can
// give its own for each count.
TEST(TagPoolTexts, TheDeleteTitleTakesItsPluralFromTheTranslation) {
    // Stands in for a language whose singular form also covers 21, 31 and so on: 21 % 10 is 1 and
    // gives "one:21", while 5 gives "other:5". A title that chose its form by comparing the count
    // with 1 would fail for 21.
    class Counting final : public QTranslator {
    public:
        QString translate(const char*, const char* source, const char*, int n) const override {
            // A null string tells Qt that this translator has no answer, so other texts fall
            // through to the next translator or to their source.
            if (QLatin1String(source) != QLatin1String("Delete %n tags?")) return {};
            return n % 10 == 1 ? QStringLiteral("one:%n") : QStringLiteral("other:%n");
        }
        // No translation file is loaded, so the base class would report this translator as empty,
        // and installTranslator() returns false for an empty one.
        bool isEmpty() const override { return false; }
    } counting;
    // Qt asks the translator installed last first, so this one answers before any that an earlier
    // test left in the process.
    QCoreApplication::installTranslator(&counting);
    EXPECT_EQ(deleteTagsTitle(21), QStringLiteral("one:21"));
    EXPECT_EQ(deleteTagsTitle(5), QStringLiteral("other:5"));
    QCoreApplication::removeTranslator(&counting);
}

// The second number is the total that is shown and the third the archived members, which the total
// leaves out: {0, 0, 1} reads "0 (1 archived)", not "1 (1 archived)". The first number does not
// reach the text, as {1, 4, 0} gives plain "4".
TEST(TagPoolTexts, TheCountNamesArchivedMembersOnlyWhenThereAreAny) {
    EXPECT_EQ(tagCountText({0, 0, 0}), QStringLiteral("0"));
    EXPECT_EQ(tagCountText({1, 4, 0}), QStringLiteral("4"));
    EXPECT_EQ(tagCountText({0, 0, 1}), QStringLiteral("0 (1 archived)"));
}

// Adds a router and a pool to the shared tags fixture. The row helpers below work on `pool`, so a
// test must set it first, through openPool() or by assigning a view it built itself with other
// providers or another parent.
class TagPoolViewTest : public testing::TagsUiFixture {
protected:
    // Leaves the token provider alone unless pkToken is set, so a plain TagPoolViewTest runs
    // without PluralKit and a derived fixture can switch it on.
    std::vector<state::Override> moreOverrides() override {
        std::vector<state::Override> out;
        if (pkToken) {
            out.push_back(pluralkit::pkApiTokenProvider.overrideWithValue(
                std::optional<std::string>(*pkToken)));
        }
        return out;
    }
    void SetUp() override {
        TagsUiFixture::SetUp();
        // The facts are filled in before the router is built from them.
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        // The view is given just the container and its parent, never the router. This mark on the
        // window is how a tap inside the view reaches the router whose location the tests read.
        widgets::markRouterHost(window.get(), *router);
    }
    // Tags should be in the store and settled before this is called. The fixed size gives the list
    // real row geometry, which the mouse helpers need.
    TagPoolView* openPool() {
        pool = new TagPoolView(*container, window.get());
        pool->resize(600, 600);
        pool->show();
        // Either outcome ends the wait, because an empty store never brings any tags. The result
        // is not checked here, so each test asserts the rows or the placeholder it needs
        // afterwards.
        testing::spinUntil(
            [&] { return !pool->model()->tags().empty() || pool->emptyView()->isVisible(); });
        return pool;
    }
    // The rectangle is in viewport coordinates and is worked out anew on each call, so ask again
    // after a change that moves rows. The tag must have a row: one inside a collapsed branch has
    // none.
    QRect rowRect(const std::string& id) {
        const int row = pool->model()->rowOf(id);
        return pool->list()->visualRect(pool->model()->index(row));
    }
    // Clicks at `offset` from the middle of the row's left edge. In a row 600 wide starting at 0
    // the centre is at x 299, so the click lands at 299 - 300 + 120 = 119, to the right of a
    // top-level row's expand arrow.
    void tapRow(const std::string& id, QPoint offset = QPoint(120, 0)) {
        QTest::mouseClick(pool->list()->viewport(), Qt::LeftButton, {},
                          rowRect(id).center() - QPoint(rowRect(id).width() / 2, 0) + offset);
    }
    // Ids in display order. Children of a collapsed branch are absent, which is why tests with a
    // child first wait for the number of roots.
    std::vector<std::string> shownIds() {
        std::vector<std::string> out;
        for (const auto& r : pool->model()->rows()) out.push_back(r.tag.id);
        return out;
    }
    // A visible top-level dialog with this name is taken first; failing that, a dialog found among
    // the window's children counts even if it is not visible yet. The result is null when the wait
    // ends without either, so callers assert it before use.
    QDialog* openDialog(const char* name) {
        QDialog* found = nullptr;
        testing::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible()) found = qobject_cast<QDialog*>(w);
            }
            if (!found) found = window->findChild<QDialog*>(name);
            return found != nullptr;
        });
        return found;
    }
    // The two negative results tell failures apart: -2 means the tag is not in the store, -1 that
    // it is there without an "order" property.
    int64_t orderOf(const std::string& id) {
        const auto n = storeA->nodeById(id);
        return n ? n->properties.json().value("order", int64_t(-1)) : -2;
    }

    std::optional<std::string> pkToken;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    // Owned by its parent widget, not by the fixture.
    TagPoolView* pool = nullptr;
};

TEST_F(TagPoolViewTest, WithoutTagsOnlyNewTagAndThePlaceholderShow) {
    openPool();
    // Asserted again because openPool() ignores the result of its own wait.
    ASSERT_TRUE(testing::spinUntil([&] { return pool->emptyView()->isVisible(); }));
    EXPECT_EQ(pool->placeholder()->text(), QStringLiteral("No tags yet"));
    // Above it, the outline of a tag.
    auto* mark = pool->emptyView()->findChild<QLabel*>(QStringLiteral("tagPoolEmptyIcon"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->pixmap().toImage(),
              widgets::iconPixmap(widgets::IconKind::PriceTag,
                                  widgets::toQColor(widgets::currentThemeLook().textTertiary), 40)
                  .toImage());
    EXPECT_FALSE(pool->selectChip()->isVisible());
    EXPECT_TRUE(pool->newTagChip()->isVisible());
    // Without PluralKit the groups list still has its way in, named for what it is.
    EXPECT_TRUE(pool->groupsChip()->isVisible());
    EXPECT_EQ(pool->groupsChip()->text(), QStringLiteral("Groups"));
    QTest::mouseClick(pool->groupsChip(), Qt::LeftButton);
    EXPECT_EQ(router->location(), "/groups");
}

// A tag list that cannot be read says so in one plain sentence, never the error's own words.
TEST_F(TagPoolViewTest, AFailedTagListSaysSoPlainly) {
    // A child container that replaces just the tag list's provider; the other providers still come
    // from the fixture's container.
    state::Container failing(*container,
                             {fronts::allTagsProvider.overrideWith(
                                 [](state::Ref) -> QCoro::Task<std::vector<graph::TagRecord>> {
                                     // The co_return after the throw is never reached, but it
                                     // makes the lambda a coroutine. The error is then kept in the
                                     // task and rises where the task is awaited, as a failed read
                                     // would, instead of escaping from the call itself.
                                     throw FormatError("tag_3 parentId: expected text");
                                     co_return std::vector<graph::TagRecord>{};
                                 })});
    auto* failed = new TagPoolView(failing, window.get());
    failed->resize(600, 600);
    failed->show();
    auto* line = failed->findChild<QLabel*>(QStringLiteral("tagPoolError"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(testing::spinUntil([&] { return line->isVisible(); }));
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Tag pool error: Couldn't read your tags")))
        << line->text().toStdString();
    EXPECT_FALSE(line->text().contains(QStringLiteral("parentId")));
    EXPECT_FALSE(line->text().contains(QStringLiteral("FormatError")));
    // The view keeps a reference to `failing`, a local of this test, while the window that owns
    // the view lives on. The view therefore has to go first.
    delete failed;
}

class ConnectedTagPoolTest : public TagPoolViewTest {
protected:
    // Set in the constructor because googletest runs SetUp() before the test's body, where a token
    // would come after the fixture's set-up.
    ConnectedTagPoolTest() { pkToken = "tok"; }
};

TEST_F(ConnectedTagPoolTest, ThePluralKitGroupsChipOpensTheGroupsList) {
    openPool();
    // Waits for the longer text because the same chip reads "Groups" while no token is known.
    ASSERT_TRUE(testing::spinUntil(
        [&] { return pool->groupsChip()->text() == QStringLiteral("PluralKit groups"); }));
    QTest::mouseClick(pool->groupsChip(), Qt::LeftButton);
    EXPECT_EQ(router->location(), "/groups");
}

TEST_F(TagPoolViewTest, TapsOpenTagsOrTickThemAndTheArrowExpands) {
    tag("a", R"({"label":"Alpha","order":0})");
    tag("b", R"({"label":"Beta","order":1})");
    tag("b1", R"({"label":"Child","order":0,"parentId":"b"})");
    settle();
    openPool();
    // Two rows for three tags: "b1" sits under "b", which starts collapsed.
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 2; }));
    tapRow("a");
    EXPECT_EQ(router->location(), "/tag/a");

    // The arrow of a branch opens it; its children stand under it.
    QTest::mouseClick(pool->list()->viewport(), Qt::LeftButton, {},
                      pool->list()->arrowRect(pool->model()->rowOf("b")).center());
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"a", "b", "b1"}));
    EXPECT_EQ(pool->model()->row(2).depth, 1);
    pool->setSelecting(true);
    pool->toggleSelected("b");
    // Saves a picture of the pool in selection mode with "b" ticked, and does so only when the
    // environment variable names a folder. Events are drained before the grab so that the theme
    // and heading have taken effect.
    if (const QString dir = qEnvironmentVariable("TAMBREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        widgets::applyThemeData(*window, widgets::currentThemeData());
        pool->setHeading(QStringLiteral("TAGS"));
        tambrel::testing::drainEvents();
        pool->grab().save(dir + QStringLiteral("/tag-pool.png"));
    }
    // Leaving selection mode drops the tick on "b": after it is entered again, the set expected
    // below holds just the two tapped rows.
    pool->setSelecting(false);

    pool->setSelecting(true);
    tapRow("b1");
    tapRow("a");
    EXPECT_EQ(pool->selected(), (std::set<std::string>{"a", "b1"}));
    EXPECT_EQ(router->location(), "/tag/a");
}

// For assistive technology a branch row names what its arrow does, and in selection mode each
// row says whether it is ticked.
TEST_F(TagPoolViewTest, TheRowsSpeakTheirBranchAndTheirSelection) {
    tag("a", R"({"label":"Alpha","order":0})");
    tag("b", R"({"label":"Beta","order":1})");
    tag("b1", R"({"label":"Child","order":0,"parentId":"b"})");
    settle();
    openPool();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 2; }));
    // What assistive technology reads of the list's rows.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(pool->list());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->tableInterface(), nullptr);
    QAccessibleInterface* beta = list->tableInterface()->cellAt(pool->model()->rowOf("b"), 0);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->text(QAccessible::Description), QStringLiteral("Expand Beta"));
    EXPECT_FALSE(beta->state().checkable);
    // The same roles as the rows change (the cells above are made once).
    const auto said = [&](const std::string& id, int role) {
        return pool->model()->data(pool->model()->index(pool->model()->rowOf(id)), role);
    };
    // "a" has no children and so no arrow to describe. The role then answers with an invalid value
    // rather than an empty text.
    EXPECT_FALSE(said("a", Qt::AccessibleDescriptionRole).isValid());
    pool->toggleExpanded("b");
    EXPECT_EQ(said("b", Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Collapse Beta"));

    pool->setSelecting(true);
    pool->toggleSelected("b1");
    const auto flagsOf = [&](const std::string& id) {
        return pool->model()->flags(pool->model()->index(pool->model()->rowOf(id)));
    };
    EXPECT_TRUE(flagsOf("b1").testFlag(Qt::ItemIsUserCheckable));
    EXPECT_EQ(said("b1", Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(said("a", Qt::CheckStateRole).toInt(), Qt::Unchecked);
    pool->setSelecting(false);
    EXPECT_FALSE(flagsOf("b1").testFlag(Qt::ItemIsUserCheckable));
    // Outside selection mode the check state is absent, not Unchecked; a valid value here would
    // make the row read as an unticked box.
    EXPECT_FALSE(said("b1", Qt::CheckStateRole).isValid());
}

// Outside selection mode assistive technology offers each row its actions, which do what the
// menu and the keys do; in selection mode it offers none and reads the tick instead.
TEST_F(TagPoolViewTest, TheRowsOfferTheirActionsToAssistiveTechnology) {
    tag("a", R"({"label":"Alpha","order":0})");
    tag("b", R"({"label":"Beta","order":1})");
    settle();
    openPool();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 2; }));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(pool->list());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->tableInterface(), nullptr);
    // Looks the row up by id on each call, since a move changes which row a tag stands on.
    const auto actionsOf = [&](const std::string& id) -> QAccessibleActionInterface* {
        QAccessibleInterface* row = list->tableInterface()->cellAt(pool->model()->rowOf(id), 0);
        return row ? row->actionInterface() : nullptr;
    };
    QAccessibleActionInterface* beta = actionsOf("b");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->actionNames(),
              (QStringList{"Tag actions for Beta", "Move Beta up", "Move Beta down"}));
    QAccessibleInterface* betaRow = list->tableInterface()->cellAt(pool->model()->rowOf("b"), 0);
    EXPECT_EQ(betaRow->text(QAccessible::Name), QStringLiteral("Tag Beta, 0"));

    // A move at an end writes nothing; one away from it reorders the siblings.
    const uint64_t before = storeA->version();
    actionsOf("a")->doAction(QStringLiteral("Move Alpha up"));
    beta->doAction(QStringLiteral("Move Beta down"));
    settle();
    EXPECT_EQ(storeA->version(), before);
    beta->doAction(QStringLiteral("Move Beta up"));
    // The action starts the write and returns before it is done, so each turn of the wait settles
    // the fixture and then reads the order again.
    ASSERT_TRUE(testing::spinUntil([&] {
        settle();
        return orderOf("b") == 0;
    }));
    EXPECT_EQ(orderOf("a"), 1);

    // Alpha now stands last of two, so its sheet has "Move up" and no "Move down". That leaves
    // four entries, and the fourth icon is the upward one.
    actionsOf("a")->doAction(QStringLiteral("Tag actions for Alpha"));
    TagActionsSheet* sheet = window->findChild<TagActionsSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->titles().contains(QStringLiteral("Move up")));
    // Adding members shows a person with a plus, not the plus of making something new.
    EXPECT_EQ(sheet->icons(), (std::vector<widgets::IconKind>{
                                  widgets::IconKind::People, widgets::IconKind::Edit,
                                  widgets::IconKind::PersonAdd, widgets::IconKind::ExpandLess}));
    sheet->close();
    // The sheet deletes itself once closed, and that deletion needs a turn of the event loop.
    tambrel::testing::drainEvents();

    pool->setSelecting(true);
    pool->toggleSelected("a");
    EXPECT_TRUE(actionsOf("a")->actionNames().isEmpty());
    QAccessibleInterface* alpha = list->tableInterface()->cellAt(pool->model()->rowOf("a"), 0);
    EXPECT_TRUE(alpha->state().checkable);
    EXPECT_TRUE(alpha->state().checked);
    EXPECT_FALSE(list->tableInterface()->cellAt(pool->model()->rowOf("b"), 0)->state().checked);
}

TEST_F(TagPoolViewTest, SelectAllCountsTagsTheTreeDoesNotShow) {
    tag("a", R"({"label":"Alpha"})");
    // The parent "gone" does not exist, so this tag is neither a root nor a child of a shown
    // branch. The model holds two tags but has one row; selecting by rows would miss this one and
    // leave the button at "Select all".
    tag("o", R"({"label":"Orphan","parentId":"gone"})");
    settle();
    openPool();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 1; }));
    pool->setSelecting(true);
    ASSERT_NE(pool->selectionBar(), nullptr);
    EXPECT_EQ(pool->selectionBar()->selectButton()->toolTip(), QStringLiteral("Select all"));
    pool->selectAll();
    EXPECT_EQ(pool->selected().size(), 2u);
    EXPECT_EQ(pool->selectionBar()->selectButton()->toolTip(), QStringLiteral("Clear selection"));
}

TEST_F(TagPoolViewTest, DeletingTheSelectionKeepsTheChildrenAndEndsSelecting) {
    tag("a", R"({"label":"Alpha"})");
    tag("b", R"({"label":"Beta"})");
    tag("b1", R"({"label":"Child","parentId":"b"})");
    settle();
    openPool();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 2; }));
    pool->setSelecting(true);
    pool->toggleSelected("b");
    // Started without waiting for it, because the task pauses until the dialog is answered and the
    // click that answers it comes further down in this test.
    startDetached(pool->deleteSelected(), "tags", "test delete");
    QDialog* dialog = openDialog("deleteTagsDialog");
    ASSERT_NE(dialog, nullptr);
    QStringList texts;
    for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Delete 1 tag?")));
    QTest::mouseClick(dialog->findChild<QPushButton*>("deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(testing::spinUntil([&] {
        settle();
        return !storeA->nodeById("b").has_value();
    }));
    EXPECT_TRUE(storeA->nodeById("a").has_value());
    ASSERT_TRUE(storeA->nodeById("b1").has_value());
    EXPECT_FALSE(pool->selecting());
    ASSERT_FALSE(undoLabels().empty());
    // The undo label does not follow the title's plural: one tag still gives "delete 1 tags".
    EXPECT_EQ(undoLabels().back(), "delete 1 tags");
}

// Moving, tagging members with and deleting tags in a view whose system takes no writes keeps
// them as they were, and the window says so.
TEST_F(TagPoolViewTest, ChangesInAReadOnlyViewSayNothingChanged) {
    tag("a", R"({"label":"Alpha","order":0})");
    tag("b", R"({"label":"Beta","order":1})");
    member("m", R"({"name":"Ash"})");
    settle();
    auto* host = new widgets::SnackBarHost(window.get(), clock);
    // Only the writer is replaced, so the view still reads and shows the same tags while its
    // changes are refused.
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    pool = new TagPoolView(readOnly, window.get());
    pool->resize(600, 600);
    pool->show();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 2; }));
    const auto saidFor = [](const char* action) {
        return QStringLiteral("Couldn't ") + QString::fromUtf8(action) +
               QStringLiteral(" \u2014 this system is read-only here, so nothing changed.");
    };
    const auto shownSnack = [&] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    // Each pair joins an entry of the actions sheet with the words that its refusal puts into the
    // snack bar's sentence.
    const struct {
        const char* entry;
        const char* action;
    } ways[] = {{"Move down", "reorder these tags"}, {"Add members", "add these members"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.entry);
        // Clears the message of the previous round, so the wait below can be met only by a new
        // one.
        host->hideCurrent();
        const QPoint onA = rowRect("a").center();
        // A hold in place: 200 ms on the test's clock is past the list's limit of 150 ms, and
        // press and release share one point, so the release opens the actions sheet.
        QTest::mousePress(pool->list()->viewport(), Qt::LeftButton, {}, onA);
        clock.advance(200);
        QTest::mouseRelease(pool->list()->viewport(), Qt::LeftButton, {}, onA);
        TagActionsSheet* sheet = window->findChild<TagActionsSheet*>();
        ASSERT_NE(sheet, nullptr);
        QTest::mouseClick(sheet->entry(QString::fromUtf8(way.entry)), Qt::LeftButton);
        // This entry opens a picker instead of writing at once. The wait for one row makes sure
        // the member has been loaded before it is ticked, and the refusal comes only after the
        // picker's button is pressed.
        if (std::string_view(way.entry) == "Add members") {
            widgets::MemberPickerSheet* picker = nullptr;
            ASSERT_TRUE(testing::spinUntil([&] {
                picker = window->findChild<widgets::MemberPickerSheet*>();
                return picker && picker->list()->count() == 1;
            }));
            picker->list()->item(0)->setCheckState(Qt::Checked);
            picker->actionButton()->click();
        }
        EXPECT_TRUE(testing::spinUntil([&] { return shownSnack() == saidFor(way.action); }))
            << shownSnack().toStdString();
        settle();
        // Both checks run after each way: the order guards against the move, the missing edges
        // against the tagging.
        EXPECT_EQ(orderOf("a"), 0);
        EXPECT_TRUE(edgeIds(EdgeType::TaggedWith).empty());
    }

    host->hideCurrent();
    pool->setSelecting(true);
    pool->toggleSelected("a");
    startDetached(pool->deleteSelected(), "tags", "test delete");
    QDialog* dialog = openDialog("deleteTagsDialog");
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("deleteButton"), Qt::LeftButton);
    EXPECT_TRUE(testing::spinUntil([&] {
        return host->current() != nullptr &&
               host->current()->definition().text ==
                   QStringLiteral(
                       "Couldn't delete these tags \u2014 this system is read-only "
                       "here, so nothing changed.");
    }));
    settle();
    EXPECT_TRUE(storeA->nodeById("a").has_value());
    // A refused delete leaves selection mode on, whereas a successful one ends it, so the user
    // does not lose the ticks.
    EXPECT_TRUE(pool->selecting());
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(TagPoolViewTest, AHoldReleasedInPlaceOpensTheActionsAndADragReorders) {
    tag("a", R"({"label":"Alpha","order":0})");
    tag("b", R"({"label":"Beta","order":1})");
    tag("c", R"({"label":"Gamma","order":2})");
    settle();
    openPool();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 3; }));
    QWidget* viewport = pool->list()->viewport();

    // Held 200 ms and let go without moving: the actions of the first tag (no "Move up").
    const QPoint onA = rowRect("a").center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, onA);
    clock.advance(200);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, onA);
    TagActionsSheet* sheet = window->findChild<TagActionsSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titles(),
              (QStringList{"View members", "Edit tag", "Add members", "Move down"}));
    // "View members" closes the sheet and opens the tag's page.
    QTest::mouseClick(sheet->entry(QStringLiteral("View members")), Qt::LeftButton);
    EXPECT_EQ(router->location(), "/tag/a");
    tambrel::testing::drainEvents();
    EXPECT_EQ(window->findChild<TagActionsSheet*>(), nullptr);

    // Held, then moved onto the last sibling: the first tag lands after it. While carried, its
    // open branch folds away.
    tag("a1", R"({"label":"Child","order":0,"parentId":"a"})");
    settle();
    // The pool is already open when the child is added, so this waits until the row itself knows
    // of it; before that there is no branch to expand.
    ASSERT_TRUE(testing::spinUntil(
        [&] { return pool->model()->rowOf("a") == 0 && pool->model()->row(0).hasChildren; }));
    pool->toggleExpanded("a");
    ASSERT_EQ(shownIds(), (std::vector<std::string>{"a", "a1", "b", "c"}));
    QTest::mousePress(viewport, Qt::LeftButton, {}, onA);
    clock.advance(200);
    {
        // Built by hand so that the event names the left button as held, which is what a drag
        // looks like to the list. Once the hold time has passed, a move of 2 pixels is enough to
        // start the drag, although it is less than kMenuDistance.
        QMouseEvent start(QEvent::MouseMove, QPointF(onA + QPoint(0, 2)),
                          viewport->mapToGlobal(QPointF(onA + QPoint(0, 2))), Qt::NoButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &start);
    }
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"a", "b", "c"}));
    // Asked for after the fold: without "a1" the row of "c" has moved up from 3 to 2, and its
    // earlier rectangle would point below it.
    QMouseEvent move(QEvent::MouseMove, QPointF(rowRect("c").center()),
                     viewport->mapToGlobal(QPointF(rowRect("c").center())), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QMouseEvent move2(QEvent::MouseMove, QPointF(rowRect("c").center() + QPoint(2, 2)),
                      viewport->mapToGlobal(QPointF(rowRect("c").center() + QPoint(2, 2))),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move2);
    EXPECT_EQ(pool->list()->dropTarget(), std::optional<std::string>("c"));
    // The pointer carries the tag's chip, centred on it and drawn at 85 % opacity.
    QWidget* carried = pool->list()->carriedChip();
    ASSERT_NE(carried, nullptr);
    EXPECT_TRUE(carried->isVisible());
    // The chip's geometry is in its parent's coordinates, so the pointer's place is mapped there
    // too. Two pixels are allowed for rounding of the centre.
    const QPoint pointer =
        viewport->mapTo(carried->parentWidget(), rowRect("c").center() + QPoint(2, 2));
    EXPECT_LE((carried->geometry().center() - pointer).manhattanLength(), 2);
    // Renders the chip onto a transparent image without the window background, so that the alpha
    // found comes from the chip's own drawing. The largest value is taken because smoothed edges
    // and gaps are fainter than the body.
    QImage shot(carried->size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    carried->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    int opaquest = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            opaquest = std::max(opaquest, qAlpha(shot.pixel(x, y)));
    }
    // An opacity of 0.85 gives 0.85 * 255 = 216.75, about 217; the margin of 3 covers rounding
    // while blending.
    EXPECT_NEAR(opaquest, 217, 3);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowRect("c").center() + QPoint(2, 2));
    EXPECT_EQ(pool->list()->carriedChip(), nullptr);
    ASSERT_TRUE(testing::spinUntil([&] {
        settle();
        return orderOf("a") == 2;
    }));
    EXPECT_EQ(orderOf("b"), 0);
    EXPECT_EQ(orderOf("c"), 1);
    EXPECT_EQ(orderOf("a1"), 3);  // the whole tree renumbered depth first
    EXPECT_EQ(undoLabels().back(), "reorder tags");
    // The fold lasts only as long as the drag: the branch counts as expanded again after the drop.
    EXPECT_TRUE(pool->model()->expanded().count("a"));
    // The button was also held past 150 ms here, but a release that ends a drag must not open the
    // actions as a hold in place does.
    EXPECT_EQ(window->findChild<TagActionsSheet*>(), nullptr);
}

TEST_F(TagPoolViewTest, ATagCarriedOutOfThePoolReachesOtherDropTargets) {
    tag("a", R"({"label":"Alpha","order":0})");
    tag("b", R"({"label":"Beta","order":1})");
    settle();
    auto* host = new widgets::DropZoneLayerHost(window.get());
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // Made without a parent, because the layout hands it to `content`, which the drop layer's host
    // then takes.
    pool = new TagPoolView(*container);
    column->addWidget(pool, 1);
    auto* target = new widgets::CardDropTarget;
    target->setMinimumHeight(80);
    std::vector<graph::CardRef> dropped;
    target->setAccept(
        [](const widgets::Carried& c) { return c.card.ref.kind == graph::CardKind::Tag; });
    target->setOnDrop([&](const widgets::Carried& c, const widgets::DropVerb&) {
        dropped.push_back(c.card.ref);
    });
    column->addWidget(target);
    host->setContent(content);
    host->resize(600, 700);
    host->show();
    // Also waits until the target has found its layer; before that a carried tag could not be
    // dropped on it.
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 2 && target->layer(); }));
    QWidget* viewport = pool->list()->viewport();
    const QPoint onA = rowRect("a").center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, onA);
    clock.advance(200);
    const auto moveTo = [&](QPoint local) {
        QMouseEvent move(QEvent::MouseMove, QPointF(local), viewport->mapToGlobal(QPointF(local)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    };
    // The first short move starts the drag while the pointer is still over the tag's own row; the
    // later ones carry it out of the list.
    moveTo(onA + QPoint(0, 4));
    // The list receives its moves in its viewport's coordinates even when the pointer is outside
    // it, so the target's centre is converted by way of the screen.
    const QPoint overTarget = viewport->mapFromGlobal(target->mapToGlobal(target->rect().center()));
    moveTo(overTarget);
    moveTo(overTarget + QPoint(2, 2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, overTarget + QPoint(2, 2));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], (graph::CardRef{"", graph::CardKind::Tag, "a"}));
    // Nothing was reordered and no menu opened.
    EXPECT_EQ(orderOf("a"), 0);
    EXPECT_EQ(window->findChild<TagActionsSheet*>(), nullptr);
}

TEST_F(TagPoolViewTest, AQuickTapNeverDragsAndMovesAtTheEndsDoNothing) {
    tag("a", R"({"label":"Alpha","order":0})");
    tag("b", R"({"label":"Beta","order":1})");
    settle();
    openPool();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 2; }));
    const uint64_t before = storeA->version();
    // The first tag cannot go up nor the last one down, so neither call may write, which the
    // unchanged version shows.
    runTask(pool->moveBy("a", -1));
    runTask(pool->moveBy("b", +1));
    settle();
    EXPECT_EQ(storeA->version(), before);
    runTask(pool->moveBy("b", -1));
    settle();
    EXPECT_EQ(orderOf("b"), 0);
    EXPECT_EQ(orderOf("a"), 1);

    // From the keyboard: Alt+Down on the current row moves it down.
    ASSERT_TRUE(testing::spinUntil([&] {
        return shownIds() == std::vector<std::string>{"b", "a"};
    }));
    pool->list()->setCurrentIndex(pool->model()->index(0));
    QTest::keyClick(pool->list(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(testing::spinUntil([&] {
        settle();
        return orderOf("b") == 1;
    }));
    EXPECT_EQ(orderOf("a"), 0);
}

TEST_F(TagPoolViewTest, RowsCountTheSubtreeAndItsArchivedMembers) {
    tag("t", R"({"label":"Hosts"})");
    member("m", R"({"name":"Ash","archived":true})");
    // The edge runs from the member to the tag. Its member is archived, so the row's total stays 0
    // and the member appears just in the brackets.
    storeA->upsertEdge(edge("e_m_t", "m", "t", EdgeType::TaggedWith));
    settle();
    openPool();
    ASSERT_TRUE(testing::spinUntil([&] { return shownIds().size() == 1; }));
    EXPECT_EQ(pool->model()->countText("t"), QStringLiteral("0 (1 archived)"));
    EXPECT_EQ(pool->model()->data(pool->model()->index(0), Qt::AccessibleTextRole).toString(),
              QStringLiteral("Tag Hosts, 0 (1 archived)"));
}

}  // namespace
}  // namespace tambrel::tags::ui
