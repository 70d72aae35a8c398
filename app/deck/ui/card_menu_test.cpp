/*
 * Exercises the menu, sheets and dialogs of a member's card against real stores for two systems, a
 * and b. A test opens a popup with the card as its context, triggers an entry by its label and
 * then spins the event loop until the store, the staged changes or the snack bar shows the
 * outcome, since the work may finish after the trigger returns. Failures come from the fixture's
 * files, which can fail or hold a write, or from giving b a kind that takes no writes. A child
 * container that overrides the view address stands for a panel showing b while a stays active.
 */
#include "deck/ui/card_menu.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "deck/staged_front_test_support.h"
#include "deck/ui/card_more_actions_sheet.h"
#include "deck/ui/front_status_field.h"
#include "deck/ui/front_status_sheet.h"
#include "deck/ui/member_actions_menu.h"
#include "fronts/front_status.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "testing/case_name.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {
namespace {

using deck::testing::Ids;
using deck::testing::runTask;
using fronts::StagedFrontChanges;

QStringList labelsOf(const CardMenu& menu) {
    QStringList labels;
    for (QAction* action : menu.entryActions()) labels << action->text();
    return labels;
}

// Null when no entry has exactly this label, which is how a test shows that an entry is absent.
// Tests that trigger the result rely on the entry being there.
QAction* entry(const CardMenu& menu, const QString& label) {
    for (QAction* action : menu.entryActions()) {
        if (action->text() == label) return action;
    }
    return nullptr;
}

graph::Member memberOf(const std::string& id, bool archived = false) {
    graph::Member m;
    m.id = id;
    m.name = id;
    m.archived = archived;
    return m;
}

// Adds a window with a snack bar host and a card to the staged front fixture. The host and the
// card are children of the window, so the raw pointers last only as long as it does.
class CardMenuTest : public deck::testing::StagedFrontFixture {
protected:
    void SetUp() override {
        StagedFrontFixture::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(480, 640);
        host = new widgets::SnackBarHost(window.get(), clock);
        card = new QWidget(window.get());
        card->setGeometry(10, 10, 120, 160);
        window->show();
    }
    // Widgets go before the base fixture is torn down, as they may still use its container. Popups
    // count as top-level widgets even when they have a parent, so they are deleted one by one,
    // then the window, and the remaining events are drained last.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != window.get()) delete w;
        }
        window.reset();
        deck::testing::drainEvents();
        StagedFrontFixture::TearDown();
    }
    // Runs the event loop until `done` holds, bounded by time: a worker may answer late.
    template <typename F>
    bool spinUntil(F done) {
        return tambrel::testing::waitUntil(done);
    }
    // Empty both when nobody is fronting in a and when the live event has no status, so an empty
    // result alone does not show that a front exists.
    std::optional<std::string> liveStatus() const {
        const auto live = fronts::FrontService::currentLiveEvent(*storeA);
        return live ? live->customStatus : std::nullopt;
    }
    // Empty while no snack bar is up, so waiting for text means waiting for a bar to appear.
    QString snackText() const {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    }

    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* host = nullptr;
    QWidget* card = nullptr;
};

// One row of the entry table: the member's state and options going in, the labels in menu order
// coming out. The enabled flag is expected of all entries alike.
struct EntriesCase {
    const char* name;
    bool fronting;
    bool archived;
    MemberMenuOptions options;
    bool withHooks;
    QStringList expected;
    bool enabled;
};

// Fronting swaps the two ways of joining the front for status and removal, and archived flips a
// single label. Side deck and clone show up only in rows with hooks, and read only drops the clone
// entry but keeps the others listed as disabled.
const EntriesCase kEntriesCases[] = {
    {"fronting member offers status and removal",
     true,
     false,
     {},
     false,
     {"Set front status…", "Remove from front", "Archive member"},
     true},
    {"other member offers set as and add to",
     false,
     false,
     {},
     false,
     {"Set as front", "Add to front", "Archive member"},
     true},
    {"archived member unarchives",
     false,
     true,
     {},
     false,
     {"Set as front", "Add to front", "Unarchive member"},
     true},
    {"deletion when allowed with side deck and clone",
     false,
     false,
     {.allowDelete = true},
     true,
     {"Set as front", "Add to front", "Send to side deck", "Clone to side-system…",
      "Archive member", "Delete permanently"},
     true},
    {"read only disables everything and hides clone",
     false,
     false,
     {.readOnly = true},
     true,
     {"Set as front", "Add to front", "Send to side deck", "Archive member"},
     false},
};

class MemberMenuEntriesTest : public CardMenuTest,
                              public ::testing::WithParamInterface<EntriesCase> {};

TEST_P(MemberMenuEntriesTest, ListsTheEntries) {
    const EntriesCase& c = GetParam();
    MemberMenuHooks hooks;
    if (c.withHooks) {
        hooks.sendToSideDeck = [](const graph::Member&) {};
        hooks.openCloneSheet = [](QWidget*, const graph::Member&) {};
    }
    CardMenu* menu = showMemberActionsMenu(card, *container, memberOf("a", c.archived), c.fronting,
                                           c.options, hooks);
    EXPECT_EQ(labelsOf(*menu), c.expected);
    for (QAction* action : menu->entryActions()) EXPECT_EQ(action->isEnabled(), c.enabled);
    // Closing comes last because the menu deletes itself when closed, and the actions read above
    // go with it.
    menu->close();
}

INSTANTIATE_TEST_SUITE_P(Cases, MemberMenuEntriesTest, ::testing::ValuesIn(kEntriesCases),
                         tambrel::testing::ByCaseName());

TEST_F(CardMenuTest, CloneIsAbsentWithOnlyTheActiveSystem) {
    registry().remove(b);
    MemberMenuHooks hooks;
    // The hook is set, so the missing second system is the one reason left for the entry to be
    // absent.
    hooks.openCloneSheet = [](QWidget*, const graph::Member&) {};
    CardMenu* menu = showMemberActionsMenu(card, *container, memberOf("a"), false, {}, hooks);
    EXPECT_EQ(entry(*menu, "Clone to side-system…"), nullptr);
    menu->close();
}

TEST_F(CardMenuTest, SetAsFrontFromTheMenuStagesTheSwitch) {
    frontNow({"a", "b"});
    CardMenu* menu = showMemberActionsMenuFor(card, *container, "c", false);
    ASSERT_NE(menu, nullptr);
    entry(*menu, "Set as front")->trigger();
    ASSERT_TRUE(spinUntil([&] { return !staged().empty(); }));
    // With a and b fronting, choosing c stages false for the two who leave and true for the one
    // who joins. The live front still reads a and b, because staging does not write it.
    EXPECT_EQ(staged(), (StagedFrontChanges{{"a", false}, {"b", false}, {"c", true}}));
    EXPECT_EQ(liveIds(), (Ids{"a", "b"}));
}

TEST_F(CardMenuTest, ImmediateFailureIsShownWithTheFriendlySentence) {
    frontNow({"a"});
    // With confirmation off the change is written directly instead of being staged, so the failing
    // file is reached and its error comes back to the snack bar.
    setConfirmation(false);
    files.failNext = true;
    CardMenu* menu = showMemberActionsMenuFor(card, *container, "b", false);
    ASSERT_NE(menu, nullptr);
    entry(*menu, "Add to front")->trigger();
    ASSERT_TRUE(spinUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_TRUE(snackText().startsWith("Couldn't change the front — "))
        << snackText().toStdString();
}

TEST_F(CardMenuTest, StatusSheetFromTheMenuSetsTheLiveStatus) {
    frontNow({"a"});
    CardMenu* menu = showMemberActionsMenuFor(card, *container, "a", true);
    ASSERT_NE(menu, nullptr);
    entry(*menu, "Set front status…")->trigger();
    FrontStatusSheet* sheet = nullptr;
    // Finding the sheet is not enough: it must also be visible before its focus is checked and
    // keys are sent to it.
    ASSERT_TRUE(spinUntil([&] {
        sheet = window->findChild<FrontStatusSheet*>();
        return sheet != nullptr && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->field()->text(), QString());
    EXPECT_EQ(sheet->focusWidget(), sheet->field());  // ready to type into
    QTest::keyClicks(sheet->field(), "  co-conscious  ");
    // The sheet is deleted after a save, so the QPointer watches for that and the raw pointer must
    // not be used beyond the click.
    QPointer<FrontStatusSheet> watched(sheet);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !watched && liveStatus().has_value(); }));
    // The two spaces typed on either side are trimmed before the status is stored.
    EXPECT_EQ(liveStatus(), "co-conscious");
    EXPECT_EQ(undoLabels().back(), "edit front event");

    // Opened again, it shows the status now live.
    notifier().flushNow();
    (void)runTask(container->future(fronts::frontHistoryProvider));
    auto* reopened = showFrontStatusSheet(card, *container);
    EXPECT_EQ(reopened->field()->text(), "co-conscious");
    reopened->close();
}

TEST_F(CardMenuTest, StatusSheetFailureIsShownAfterItCloses) {
    frontNow({"a"});
    files.failNext = true;
    auto* sheet = showFrontStatusSheet(card, *container);
    QTest::keyClicks(sheet->field(), "driving");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // From the click on, only the snack bar is consulted, since the sheet may already have been
    // deleted.
    ASSERT_TRUE(spinUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_TRUE(snackText().startsWith("Couldn't set the status — ")) << snackText().toStdString();
}

// A status set in a view whose system takes no writes is not written, and the sheet's window
// says so.
TEST_F(CardMenuTest, StatusSheetInAReadOnlyViewSaysNothingChanged) {
    frontNow({"a"});
    systems::SystemRegistryEntry entry = *registry().entryFor(b);
    entry.kind = graph::SystemKind::VocaloidGen;
    registry().putEntryAndNotify(entry);
    // frontNow works on the active system, so b is made active just long enough to give x a live
    // front, and a is restored before the sheet opens.
    registry().setActive(b);
    storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, R"({"name":"x"})"));
    frontNow({"x"});
    registry().setActive(a);
    // The sheet receives this container, so its write is aimed at b although a is the active
    // system.
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    auto* sheet = showFrontStatusSheet(card, panel);
    QTest::keyClicks(sheet->field(), "driving");
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] {
        return snackText() == QStringLiteral(
                                  "Couldn't set the status \u2014 this system is "
                                  "read-only here, so nothing changed.");
    })) << snackText().toStdString();
    const auto live = fronts::FrontService::currentLiveEvent(*storeB);
    // The missing status means something only if there is a live event that could have taken it.
    ASSERT_TRUE(live.has_value());
    EXPECT_FALSE(live->customStatus.has_value());
}

// A member's archive or delete from the menu of a card in a view whose system takes no writes
// leaves the member as it was, and the window says so.
TEST_F(CardMenuTest, MemberActionsInAReadOnlyViewSayNothingChanged) {
    systems::SystemRegistryEntry generated = *registry().entryFor(b);
    generated.kind = graph::SystemKind::TouhouGen;
    registry().putEntryAndNotify(generated);
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    // Each row pairs a menu label with the member's state beforehand and the wording expected in
    // the snack bar sentence.
    const struct {
        const char* label;
        bool archived;
        const char* action;
    } cases[] = {{"Archive member", false, "archive this member"},
                 {"Unarchive member", true, "unarchive this member"},
                 {"Delete permanently", false, "delete this member"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the bar left by the previous round before the next failure is reported.
        host->hideCurrent();
        const std::string body = c.archived ? R"({"name":"x","archived":true})" : R"({"name":"x"})";
        storeB->upsertNode(graph::testing::node("x", graph::NodeType::Member, body));
        CardMenu* menu = showMemberActionsMenu(card, panel, memberOf("x", c.archived), false,
                                               {.allowDelete = true});
        entry(*menu, QString::fromUtf8(c.label))->trigger();
        // Deletion asks first, so the write is attempted only after the dialog's button is
        // clicked; the two archive entries act on the trigger itself.
        if (std::string_view(c.label) == "Delete permanently") {
            DeleteMemberDialog* dialog = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                dialog = window->findChild<DeleteMemberDialog*>();
                return dialog != nullptr;
            }));
            QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
        }
        const QString said =
            QStringLiteral("Couldn't ") + QString::fromUtf8(c.action) +
            QStringLiteral(" \u2014 this system is read-only here, so nothing changed.");
        EXPECT_TRUE(spinUntil([&] { return snackText() == said; })) << snackText().toStdString();
        const auto node = storeB->nodeById("x");
        ASSERT_TRUE(node.has_value());
        // A node without the property counts as not archived, so the first and third rows expect
        // false and the second still expects true. For the deletion row, the node's presence is
        // the main point.
        EXPECT_EQ(node->properties.json().value("archived", false), c.archived);
    }
}

TEST_F(CardMenuTest, StatusFieldClearFollowsTheTextAndBlankSetClears) {
    frontNow({"a"});
    // A status is live beforehand, so the empty one at the end shows that the blank text cleared
    // it.
    runTask(fronts::setLiveFrontStatus(*container, "busy"));
    int done = 0;
    auto* field = new FrontStatusField(
        *container, std::string("busy"), [&] { ++done; }, window.get());
    field->show();
    // It leads with the note mark, not the plain pencil of the edit actions.
    auto* icon = field->findChild<QLabel*>(QStringLiteral("frontStatusFieldIcon"));
    ASSERT_NE(icon, nullptr);
    const QColor ink = widgets::toQColor(widgets::currentThemeLook().textSecondary);
    EXPECT_TRUE(icon->pixmap().toImage() ==
                widgets::iconPixmap(widgets::IconKind::EditNote, ink, 16).toImage());
    EXPECT_TRUE(field->clearControl()->isVisible());
    field->field()->clear();
    EXPECT_FALSE(field->clearControl()->isVisible());
    // The clear control follows the raw text, so three spaces bring it back even though they count
    // as blank when the status is set.
    QTest::keyClicks(field->field(), "   ");
    EXPECT_TRUE(field->clearControl()->isVisible());
    // Holding the files keeps the write pending, which gives the test time to look at the saving
    // state. A gate in the list shows that the write has got as far as the files.
    files.hold = true;
    field->runSet();
    ASSERT_TRUE(spinUntil([&] { return !files.gates.empty(); }));
    EXPECT_TRUE(field->isSaving());
    EXPECT_FALSE(field->setControl()->active());
    // The pill shows "…" at half strength, and its label says what is running.
    auto* pill = field->findChild<QLabel*>(QStringLiteral("frontStatusSetText"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), QStringLiteral("…"));
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(pill->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_TRUE(fade->isEnabled());
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.5);
    EXPECT_EQ(field->setControl()->accessibleName(), QStringLiteral("Saving front status"));
    field->runSet();  // ignored while saving
    // Holding is switched off before the gates are released, so that a write arriving afterwards
    // is not caught in turn.
    files.hold = false;
    files.releaseAll();
    ASSERT_TRUE(spinUntil([&] { return done > 0; }));
    // Two calls to runSet lead to one completion, so the second was dropped and not queued.
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(field->isSaving());
    // The same effect object is read again here: it is switched off after the save and must not be
    // deleted.
    EXPECT_FALSE(fade->isEnabled());
    EXPECT_EQ(liveStatus(), std::nullopt);
}

TEST_F(CardMenuTest, DeleteConfirmationDeletesAsAnUndoableStep) {
    graph::Member pk = memberOf("d");
    // The PluralKit id is what brings the extra sentence into the dialog; the plain member at the
    // end has none and must not get it.
    pk.pkId = "abcde";
    // The member service's delete: the member's lone front event goes with it.
    storeA->upsertNode(graph::GraphNode(
        "fe_d", graph::NodeType::FrontEvent,
        Json::parse(R"({"memberIds":["d"],"startTime":1,"endTime":2,"isLive":false})")));
    CardMenu* menu = showMemberActionsMenu(card, *container, pk, false, {.allowDelete = true});
    entry(*menu, "Delete permanently")->trigger();
    DeleteMemberDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = window->findChild<DeleteMemberDialog*>();
        return dialog != nullptr;
    }));
    EXPECT_TRUE(dialog->bodyText().contains("Tambrel will never delete PluralKit members."));
    EXPECT_FALSE(dialog->bodyText().contains("cannot be undone"));
    EXPECT_FALSE(dialog->bodyText().contains("permanent"));
    QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !storeA->nodeById("d"); }));
    EXPECT_FALSE(storeA->nodeById("fe_d").has_value());
    EXPECT_EQ(undoLabels().back(), "delete member");

    // This dialog has no parent and is never shown, as its text can be read straight after
    // construction.
    DeleteMemberDialog plain(memberOf("c"), {}, nullptr);
    EXPECT_FALSE(plain.bodyText().contains("PluralKit"));
}

TEST_F(CardMenuTest, OpenMemberRoutePushesTheMembersPageForTheViewedSystem) {
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    router.go("/");
    // openMemberRoute is given only the card and a container, so it has to find the router through
    // the window the card sits in.
    widgets::markRouterHost(window.get(), router);
    openMemberRoute(card, *container, "a");
    EXPECT_EQ(router.pages().back().text, "/member/a");

    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(graph::SystemId{b})});
    openMemberRoute(card, panel, "x");
    // The active system needs no query, as the plain /member/a above shows, while a view of b
    // names its system in the route. Only the prefix is compared, leaving the form of the address
    // open.
    EXPECT_TRUE(QString::fromStdString(router.pages().back().text).startsWith("/member/x?sys="));
}

TEST_F(CardMenuTest, MoreSheetClosesItselfBeforeOpeningTheCloneSheet) {
    int opened = 0;
    bool sheetGoneFirst = false;
    // The callback captures sheet by reference while it is still being initialised. That works
    // because it runs on the later click, when the pointer has been assigned.
    QPointer<MemberMoreSheet> sheet =
        showMemberMoreSheet(card, *container, memberOf("a"), [&](QWidget*, const graph::Member& m) {
            ++opened;
            // Covers both ways of being gone: already deleted, or closed and still waiting for
            // deletion.
            sheetGoneFirst = !sheet || !sheet->isVisible();
            EXPECT_EQ(m.id, "a");
        });
    ASSERT_NE(sheet->cloneRow(), nullptr);
    QTest::mouseClick(sheet->cloneRow(), Qt::LeftButton);
    // Checked without spinning the event loop, so the clone callback has to run within the click
    // itself.
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(sheetGoneFirst);

    registry().remove(b);
    auto* single =
        showMemberMoreSheet(card, *container, memberOf("a"), [](QWidget*, const graph::Member&) {});
    // A callback is passed again, so the row is missing because a is the only system left.
    EXPECT_EQ(single->cloneRow(), nullptr);
    single->close();
}

}  // namespace
}  // namespace tambrel::deck::ui
