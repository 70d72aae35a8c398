/*
 * Checks the clone sheet, the copy behind it and the cards that open it, on a fixture with two
 * loaded systems: Home, which is active and holds the member "m1", and Side, the one possible
 * target. Tests of the sheet's behaviour pass in their own clone action to decide when and how a
 * copy ends, while one test runs the real copy between the stores. The card tests put a container
 * on a host widget, since cards find theirs through the widgets above them. Work may finish during
 * a call or later in the event loop, so the tests drain events or wait on a signal before they
 * check.
 */
#include "deck/ui/member_card_clone_sheet.h"

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/ui/container_lookup.h"
#include "deck/ui/card_faces.h"
#include "deck/ui/member_card.h"
#include "fronts/member_queries.h"
#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "systems/graph_version.h"
#include "testing/run_task.h"

namespace tambrel::deck::ui {
namespace {

using graph::NodeType;
using systems::StoreRef;
using systems::SystemRegistryEntry;
using systems::WillowAddress;
using systems::testing::address;
using systems::testing::storeWith;
using tambrel::testing::runTask;

TEST(CloneSheetTexts, TitleAndCountsReadAsTheyShould) {
    graph::Member m;
    m.name = "Ada";
    EXPECT_EQ(cloneSheetTitle(m), QStringLiteral("Clone \"Ada\" to…"));
    // Zero takes the plural; only 1 is singular.
    EXPECT_EQ(memberCountText(0), QStringLiteral("0 members"));
    EXPECT_EQ(memberCountText(1), QStringLiteral("1 member"));
    EXPECT_EQ(memberCountText(12), QStringLiteral("12 members"));
}

// Gives each test two loaded systems and a member that exists both as a node in Home and as the
// plain value `ada`.
class CloneSheet : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        (void)container->read(history::historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
        // The member counts belong to the registry entries and are not taken from the stores: Home
        // says 3 although just one member is added below.
        home = load(a, storeWith(R"({"username":"Home"})"), entry("Home", 3));
        side = load(b, storeWith(R"({"username":"Side"})"), entry("Side", 1));
        home->upsertNode(graph::testing::node("m1", NodeType::Member, R"({"name":"Ada"})"));
        // The id must match the node added to Home, because a copy looks the member up by id.
        ada.id = "m1";
        ada.name = "Ada";
    }
    void TearDown() override {
        // Lets archive work finish before the base fixture is torn down.
        runTask(stack()->archiveSettled());
        HistoryFixture::TearDown();
    }
    // The address stays at its default here; load gets it as a separate argument.
    static SystemRegistryEntry entry(std::string name, int64_t members) {
        SystemRegistryEntry e;
        e.name = std::move(name);
        e.memberCount = members;
        return e;
    }

    WillowAddress a = address(0x11);
    WillowAddress b = address(0x22);
    StoreRef home;
    StoreRef side;
    graph::Member ada;
};

TEST_F(CloneSheet, ListsEveryOtherLoadedSystemAndFollowsTheRegistry) {
    // No row is tapped in this test, so the action does nothing.
    CloneMemberSheet sheet(
        ada, *container, [](std::string, SystemRegistryEntry) -> QCoro::Task<void> { co_return; });
    EXPECT_EQ(sheet.title(), QStringLiteral("Clone \"Ada\" to…"));
    // Home is loaded too but is the active system, so only Side is listed.
    ASSERT_EQ(sheet.rows().size(), 1u);
    EXPECT_EQ(sheet.rows()[0]->accessibleName(), QStringLiteral("Side"));
    load(address(0x33), storeWith(R"({"username":"Third"})"), entry("Third", 0));
    // Gives the registry's change time to reach the sheet's listener, which rebuilds the rows.
    tambrel::testing::drainEvents();
    EXPECT_EQ(sheet.rows().size(), 2u);
}

TEST_F(CloneSheet, WithNoOtherSystemItSaysSoAndDoesNotOpenFromACard) {
    // Only the active system is left, which is never a target.
    registry().remove(b);
    CloneMemberSheet sheet(ada, *container);
    EXPECT_TRUE(sheet.rows().empty());
    ASSERT_NE(sheet.emptyNote(), nullptr);
    EXPECT_EQ(sheet.emptyNote()->text(), QStringLiteral("No other systems loaded."));
    QWidget host;
    // A sheet built directly shows the note, whereas the opening function refuses to build one at
    // all.
    EXPECT_EQ(openCloneSheet(&host, *container, ada), nullptr);
}

TEST_F(CloneSheet, ABusySheetIgnoresFurtherTapsAndClosesWhenTheCopyIsDone) {
    // The copy runs until the test opens the gate: a result of our own, since awaiting QTimer's
    // private timeout signal through QCoro binds that signal's null tag to a reference.
    auto gate = std::make_shared<SharedResult<bool>>();
    int calls = 0;
    CloneMemberSheet sheet(ada, *container,
                           [&](std::string id, SystemRegistryEntry target) -> QCoro::Task<void> {
                               ++calls;
                               EXPECT_EQ(id, "m1");
                               EXPECT_EQ(target.name, "Side");
                               // A copy of the shared pointer in the coroutine's own frame keeps
                               // the gate alive for as long as the copy is suspended on it.
                               auto held = gate;
                               (void)co_await *held;
                           });
    QSignalSpy finished(&sheet, &CloneMemberSheet::cloneFinished);
    sheet.show();
    sheet.chooseRow(0);
    // Holds right after the call, with no events run, because busy is set before the copy starts.
    EXPECT_TRUE(sheet.isBusy());
    EXPECT_FALSE(sheet.rows()[0]->isEnabled());
    // Called directly, this gets past the disabled button and so tests the guard inside chooseRow.
    sheet.chooseRow(0);
    EXPECT_EQ(calls, 1);
    gate->resolve(true);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_FALSE(sheet.isBusy());
    // The sheet lives on the stack and was not opened through openCloneSheet, so it does not
    // delete itself on close and can still be inspected here.
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(CloneSheet, AFailedCopyLeavesTheSheetOpenWithItsRowsEnabled) {
    CloneMemberSheet sheet(ada, *container,
                           [](std::string, SystemRegistryEntry) -> QCoro::Task<void> {
                               // The co_return after the throw is never reached but makes the
                               // lambda a coroutine, so the error is held in the task and surfaces
                               // where runClone awaits it.
                               throw StateError(QStringLiteral("target not loaded"));
                               co_return;
                           });
    QSignalSpy finished(&sheet, &CloneMemberSheet::cloneFinished);
    sheet.show();
    sheet.chooseRow(0);
    // This copy fails without suspending, so the signal may already have come during chooseRow;
    // wait() counts only new emissions and would then time out.
    if (finished.isEmpty()) {
        ASSERT_TRUE(finished.wait(5000));
    }
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_FALSE(sheet.isBusy());
    EXPECT_TRUE(sheet.rows()[0]->isEnabled());
    EXPECT_TRUE(sheet.isVisible());
    // The sheet says what went wrong under its rows, and a new try clears it.
    const QLabel* failure = sheet.findChild<QLabel*>(QStringLiteral("cloneFailure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    // The user sees a general sentence built around "copy this member there"; the error's own
    // text, "target not loaded", does not appear.
    EXPECT_EQ(failure->text(), QStringLiteral("Couldn't copy this member there \u2014 something "
                                              "went wrong. Try again, and let us know if it "
                                              "sticks."));
}

TEST_F(CloneSheet, CloningCopiesTheMemberIntoTheChosenSystem) {
    // Runs the real copy without a sheet. The entry comes from the registry so that it carries the
    // address of the loaded system.
    runTask(cloneMemberFromCard(*container, "m1", *registry().entryFor(b)));
    const auto members = side->nodesOfType(NodeType::Member);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members.front().properties.at("name"), "Ada");
    // The copy gets an id of its own, which makes it a separate member rather than a second view
    // of "m1".
    EXPECT_NE(members.front().id, "m1");
}

TEST_F(CloneSheet, ACardOffersCloningOnlyWithAnotherSystemAndOpensTheSheet) {
    QWidget host;
    ::tambrel::ui::setContainerOf(&host, container.get());
    auto* card = new MemberCardView(ada, CardSize::Portrait, {.allowClone = true}, &host);
    host.show();
    // Cloning alone is enough for a long press to do something; no onMoreActions callback is
    // given.
    EXPECT_TRUE(card->offersLongPress());
    EXPECT_EQ(card->accessibilityActionLabels(),
              QStringList{QStringLiteral("Clone to side-system")});
    QSignalSpy opened(card, &MemberCardView::cloneSheetOpened);
    EXPECT_TRUE(card->triggerAccessibilityAction(QStringLiteral("Clone to side-system")));
    // The sheet opens within the call, so the signal is checked without waiting.
    ASSERT_EQ(opened.size(), 1);
    // The signal carries a plain QWidget, so the cast also proves that the clone sheet is what
    // opened.
    auto* sheet = qobject_cast<CloneMemberSheet*>(opened.first().first().value<QWidget*>());
    ASSERT_NE(sheet, nullptr);
    sheet->close();
    registry().remove(b);
    // The same card changes its answer once Side is gone, so the offer must follow the registry
    // rather than be fixed when the card is built.
    EXPECT_FALSE(card->offersLongPress());
    ::tambrel::ui::setContainerOf(&host, nullptr);
}

TEST_F(CloneSheet, ACardMadeFromAnIdReadsAndFollowsItsMember) {
    QWidget host;
    ::tambrel::ui::setContainerOf(&host, container.get());
    auto* card = new MemberCardView(std::string("m1"), CardSize::Row, {}, &host);
    QSignalSpy resolved(card, &MemberCardView::memberResolved);
    host.show();
    // The member may be read during show() or only later, so the test waits just when nothing has
    // arrived yet.
    if (resolved.isEmpty()) {
        ASSERT_TRUE(resolved.wait(5000));
    }
    EXPECT_TRUE(card->isMemberResolved());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Ada"));
    auto* stranger = new MemberCardView(std::string("nobody"), CardSize::Row, {}, &host);
    // A child added to a host that is already visible stays hidden until it is shown itself.
    stranger->show();
    tambrel::testing::drainEvents();
    EXPECT_FALSE(stranger->isMemberResolved());
    ::tambrel::ui::setContainerOf(&host, nullptr);
}

// A card that follows its member builds one face, when it is first shown, from the member read
// by then; it shows a face from that moment on, the plain one while no such member exists.
TEST_F(CloneSheet, ACardThatFollowsItsMemberBuildsItsFaceOnceWhenShown) {
    // The member is read before the card shows, as the deck has read its members by then.
    state::ListenOptions now;
    // Reports the current value at once, so the test does not depend on a later change to learn
    // that the member is there.
    now.fireImmediately = true;
    bool read = false;
    auto keep = container->listen(
        fronts::memberByIdProvider("m1"),
        [&](const state::AsyncValue<std::optional<graph::Member>>& v) { read = v.hasData(); }, now);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, 5000));

    QWidget host;
    ::tambrel::ui::setContainerOf(&host, container.get());
    auto* card = new MemberCardView(std::string("m1"), CardSize::Row, {}, &host);
    auto* stranger = new MemberCardView(std::string("nobody"), CardSize::Row, {}, &host);
    // Changing the state before the first show must not build a face early.
    card->setHighlighted(true);
    std::vector<QPointer<QWidget>> faces;
    // Records any face built too soon. None is expected, and one found here would push the count
    // checked at the end above two.
    for (MemberCardView* c : {card, stranger})
        if (c->face()) faces.emplace_back(c->face());
    host.show();
    for (MemberCardView* c : {card, stranger}) {
        // No events have run since show(), so the face must have been built within it.
        ASSERT_NE(c->face(), nullptr) << "a shown card has a face before anything paints";
        faces.emplace_back(c->face());
    }
    EXPECT_TRUE(card->isMemberResolved());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Ada"));
    // The first box appears in its final, highlighted state instead of moving there from a plain
    // one.
    EXPECT_EQ(card->shownDecoration(), card->decoration());
    EXPECT_FALSE(stranger->isMemberResolved());
    tambrel::testing::drainEvents();
    // No face was built only to be thrown away.
    EXPECT_EQ(faces.size(), 2u);
    // A QPointer turns null when its widget is deleted, so this shows that both faces survived the
    // events.
    for (const QPointer<QWidget>& face : faces) EXPECT_NE(face, nullptr);
    EXPECT_EQ(static_cast<QWidget*>(card->face()), faces[0].data());
    ::tambrel::ui::setContainerOf(&host, nullptr);
}

// A member read again unchanged (as every member is when the system's store is replaced) leaves
// its card as it is: a new face for each card on screen would hold the window for a frame and
// more. A changed member still gets a new face.
TEST_F(CloneSheet, ACardKeepsItsFaceWhenItsMemberIsReadAgainUnchanged) {
    QWidget host;
    ::tambrel::ui::setContainerOf(&host, container.get());
    auto* card = new MemberCardView(std::string("m1"), CardSize::Row, {}, &host);
    QSignalSpy resolved(card, &MemberCardView::memberResolved);
    host.show();
    // Makes the card read its member once more and tells whether it did. The count is taken before
    // the bump because the signal can arrive while events are drained; only if it has not does the
    // helper wait.
    const auto readAgain = [&] {
        const qsizetype before = resolved.size();
        container->notifier(systems::graphVersionProvider).bump();
        tambrel::testing::drainEvents();
        return resolved.size() > before || resolved.wait(5000);
    };
    if (resolved.isEmpty()) {
        ASSERT_TRUE(resolved.wait(5000));
    }
    // Held as a QPointer so that the deletion of this face can be seen at the end.
    const QPointer<QWidget> face = card->face();
    ASSERT_NE(face, nullptr);
    ASSERT_TRUE(readAgain());
    // The same pointer means that the second read did not rebuild the card.
    EXPECT_EQ(static_cast<QWidget*>(card->face()), face.data());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Ada"));

    home->upsertNode(graph::testing::node("m1", NodeType::Member, R"({"name":"Ava"})"));
    ASSERT_TRUE(readAgain());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Ava"));
    // Null here means the old face was deleted, not just hidden or left behind beside the new one.
    EXPECT_EQ(face, nullptr);
    ::tambrel::ui::setContainerOf(&host, nullptr);
}

}  // namespace
}  // namespace tambrel::deck::ui
