/*
 * Drives the event page and the member page's fronting widgets against the fixture's store,
 * container and clock. The page tests add events, publish them, open the widget and then let
 * spinUntil wait for a sign such as editButton() or notice(), because the reads finish later. The
 * totals card and the events list are also built on their own from given events, with the clock
 * moved by hand. Failed reads come from a second container that overrides one provider with a
 * throwing one.
 */
#include "fronts/ui/front_event_detail_screen.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/errors.h"
#include "core/preferences/preference_providers.h"
#include "fronts/front_queries.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/front_event_pieces.h"
#include "fronts/ui/fronts_ui_test_support.h"
#include "fronts/ui/member_front_totals.h"
#include "shell/color.h"
#include "widgets/look.h"
#include "widgets/small_pieces.h"

namespace tambrel::fronts::ui {
namespace {

using testing::spinUntil;

// Each test starts with the members m_ash and m_bea. An event that names any other id takes the
// unknown-member path unless the test adds that member itself.
class FrontEventDetailTest : public testing::FrontsUiFixture {
protected:
    void SetUp() override {
        FrontsUiFixture::SetUp();
        addMember("m_ash", "Ash");
        addMember("m_bea", "Bea");
    }

    // The window becomes the parent and owns the screen, so a test deletes it only when it wants
    // it gone early.
    FrontEventDetailScreen* open(const std::string& id) {
        auto* screen = new FrontEventDetailScreen(id, window.get());
        // A second open() keeps the first layout: a widget takes only one.
        if (window->layout() == nullptr) window->setLayout(new QVBoxLayout);
        window->layout()->addWidget(screen);
        // The tests do not call bind themselves; the screen binds in its showEvent.
        screen->show();
        return screen;
    }

    static QString text(const QWidget* root, const char* name) {
        auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }
};

TEST_F(FrontEventDetailTest, ShowsTheEventWithUnknownMembersKeptInPlace) {
    // The two numbers are minutes before now: a start 120 ago and an end 30 ago make the 90
    // minutes read below as "1h 30m". No member exists for the middle id.
    addEvent("fe_1", {"m_ash", "m_gone", "m_bea"}, 120, 30, "co-con");
    publish();
    QPointer<FrontEventDetailScreen> screen = open("fe_1");
    ASSERT_TRUE(spinUntil([&] { return screen->editButton() != nullptr; }));
    ASSERT_EQ(screen->shownMembers().size(), 3u);
    // The unknown id must stay at index 1, between the two known members, and not be dropped or
    // moved to the end.
    EXPECT_EQ(screen->shownMembers()[1].id, "m_gone");
    EXPECT_EQ(screen->shownMembers()[1].name, "(unknown)");
    EXPECT_EQ(screen->membersLabel()->text(), QStringLiteral("MEMBERS · 3"));
    EXPECT_EQ(text(screen, "frontEventState"), QStringLiteral("PAST"));
    EXPECT_EQ(text(screen, "frontEventKindChip"), QStringLiteral("CO-FRONT"));
    EXPECT_EQ(text(screen, "frontEventStatus"), QStringLiteral("co-con"));
    EXPECT_EQ(text(screen, "frontEventDuration"), QStringLiteral("1h 30m"));

    // The edit button opens the editor for this event.
    QTest::mouseClick(screen->editButton(), Qt::LeftButton);
    FrontEventEditorSheet* sheet = nullptr;
    // The sheet is not expected at once after the click, so the search is repeated until it turns
    // up below the screen.
    ASSERT_TRUE(spinUntil([&] {
        sheet = screen->findChild<FrontEventEditorSheet*>();
        return sheet != nullptr;
    }));
    // The sheet must hold this event's id, which shows that the button edits the event and does
    // not start a new one.
    EXPECT_EQ(sheet->editorState().eventId(), std::optional<std::string>("fe_1"));
    EXPECT_EQ(sheet->editorState().current().memberIds.size(), 3u)
        << "the unknown member stays in the event";
    sheet->close();
}

// The screen's way back is the shared round back button, the one other detail screens carry.
TEST_F(FrontEventDetailTest, TheWayBackIsTheSharedRoundBackButton) {
    addEvent("fe_1", {"m_ash"}, 120, 30);
    publish();
    QPointer<FrontEventDetailScreen> screen = open("fe_1");
    ASSERT_TRUE(spinUntil([&] { return screen->editButton() != nullptr; }));
    const auto backs = screen->findChildren<widgets::RoundBackButton*>();
    ASSERT_EQ(backs.size(), 1);
    EXPECT_EQ(backs.front()->toolTip(), QStringLiteral("Back"));
    // The 18 is a radius: 2 × 18 + 2 × 8 = 52.
    EXPECT_EQ(backs.front()->size(), QSize(52, 52));  // the circle of 18 with 8 around it
}

// A member's row keeps a row's height whatever the name and pronouns: each shows at most two
// lines, the second cut with an ellipsis, and the row still reads out the whole name.
TEST_F(FrontEventDetailTest, AMembersRowShowsAtMostTwoLinesOfNameAndPronouns) {
    QString longName;
    // After trimming, the name has 24 × 9 - 1 = 215 characters and the pronouns have 24 × 10 - 1 =
    // 239, far more than two lines can hold in a window 380 wide.
    for (int i = 0; i < 24; ++i) longName += QStringLiteral("Wanderer ");
    longName = longName.trimmed();
    QString longPronouns;
    for (int i = 0; i < 24; ++i) longPronouns += QStringLiteral("they/them ");
    longPronouns = longPronouns.trimmed();
    // Written straight to the store because this member needs pronouns as well as a name.
    store->upsertNode(graph::GraphNode(
        "m_long", graph::NodeType::Member,
        Json{{"name", longName.toStdString()}, {"pronouns", longPronouns.toStdString()}}));
    addEvent("fe_1", {"m_long"}, 60, 10);
    publish();
    window->resize(380, 900);
    QPointer<FrontEventDetailScreen> screen = open("fe_1");
    ASSERT_TRUE(spinUntil([&] { return screen->editButton() != nullptr; }));
    QWidget* row = screen->findChild<QWidget*>(QStringLiteral("memberLinkRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->accessibleName().contains(longName));
    // Label sizes settle only when the pending layout events have run, so they are worked off
    // before anything is measured.
    tambrel::testing::drainEvents();
    const struct Case {
        const char* name;
        QString whole;
    } cases[] = {{"memberLinkName", longName}, {"memberLinkPronouns", longPronouns}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* label = row->findChild<QLabel*>(QString::fromLatin1(c.name));
        ASSERT_NE(label, nullptr);
        // The label keeps the whole text; the cut affects only what is shown.
        EXPECT_EQ(label->text(), c.whole);
        // Two lines plus 4 px of slack: with a line spacing of 20 the limit is 44.
        EXPECT_LE(label->height(), 2 * label->fontMetrics().lineSpacing() + 4);
        EXPECT_GT(label->width(), 100) << "the label keeps the row's width";
    }
}

TEST_F(FrontEventDetailTest, LabelsFollowTheMemberCountAndTheWords) {
    // An end of -1 leaves the event open, which gives "LIVE" and "ongoing" below. The second event
    // has an end but no members.
    addEvent("fe_one", {"m_ash"}, 60, -1);
    addEvent("fe_none", {}, 60, 10);
    publish();
    QPointer<FrontEventDetailScreen> one = open("fe_one");
    ASSERT_TRUE(spinUntil([&] { return one->editButton() != nullptr; }));
    EXPECT_EQ(one->membersLabel()->text(), QStringLiteral("MEMBER"));
    EXPECT_EQ(text(one, "frontEventState"), QStringLiteral("LIVE"));
    EXPECT_EQ(text(one, "frontEventKindChip"), QStringLiteral("FRONT"));
    EXPECT_EQ(text(one, "frontEventEnd"), QStringLiteral("ongoing"));
    // No status was given, so the page must not build the status label at all.
    EXPECT_EQ(text(one, "frontEventStatus"), QStringLiteral("<none>"));
    delete one;

    QPointer<FrontEventDetailScreen> none = open("fe_none");
    ASSERT_TRUE(spinUntil([&] { return none->editButton() != nullptr; }));
    EXPECT_EQ(none->membersLabel()->text(), QStringLiteral("MEMBER"));
    EXPECT_TRUE(none->shownMembers().empty());
    delete none;

    // This id was never added, so the read succeeds with no event, and the page shows the notice
    // instead of an error sentence.
    QPointer<FrontEventDetailScreen> missing = open("fe_nowhere");
    ASSERT_TRUE(spinUntil([&] { return missing->notice() != nullptr; }));
    EXPECT_EQ(missing->notice()->text(), QStringLiteral("Front not found"));
    Terminology words;
    words.frontSingular = "Switch";
    tambrel::testing::runTask(container->notifier(terminologyProvider).saveTerminology(words));
    // Saving the words rebuilds the page, which replaces the notice label. The label is therefore
    // fetched anew on each try and checked for null, not held from before.
    ASSERT_TRUE(spinUntil([&] {
        return missing->notice() && missing->notice()->text() == QStringLiteral("Switch not found");
    }));
}

TEST_F(FrontEventDetailTest, ADeletedEventTurnsIntoTheNotFoundLine) {
    addEvent("fe_1", {"m_ash"}, 60, 10);
    publish();
    QPointer<FrontEventDetailScreen> screen = open("fe_1");
    ASSERT_TRUE(spinUntil([&] { return screen->editButton() != nullptr; }));
    // The page is already showing the event, so this covers the change from full page to notice,
    // not just a first read that finds nothing.
    store->deleteNode("fe_1");
    publish();
    ASSERT_TRUE(spinUntil([&] { return screen->notice() != nullptr; }));
    // The rebuild must clear the old button's pointer, since the button itself was deleted with
    // the content.
    EXPECT_EQ(screen->editButton(), nullptr);
}

// ---- The member page's totals and list -------------------------------------------------------

TEST_F(FrontEventDetailTest, TotalsCardCountsAndTicksWhileLive) {
    // The live event has run for 5 minutes and the past one lasted 120 - 60 = 60, so the total is
    // 65 minutes, "1h 5m".
    const graph::FrontEvent live = addEvent("fe_live", {"m_ash"}, 5, -1);
    const graph::FrontEvent past = addEvent("fe_past", {"m_ash"}, 120, 60);
    MemberFrontTotalsCard card({live, past}, Terminology(), clock);
    EXPECT_TRUE(card.ticking());
    const QString before = card.text()->text();
    EXPECT_TRUE(before.contains(QStringLiteral("1h 5m")));
    EXPECT_TRUE(before.contains(QStringLiteral(" total fronting time · ")));
    EXPECT_TRUE(before.contains(QStringLiteral("switches · switched in")));
    // One minute in milliseconds. The card must retime itself during this call: the next line
    // reads 66 minutes without waiting.
    clock.advance(60'000);
    EXPECT_TRUE(card.text()->text().contains(QStringLiteral("1h 6m")));
    // With only a finished event left, the total can no longer grow, so the ticking must stop. The
    // single event also checks the singular "switch".
    card.setEvents({past});
    EXPECT_FALSE(card.ticking());
    EXPECT_TRUE(card.text()->text().contains(QStringLiteral("switch · switched out")));
}

TEST_F(FrontEventDetailTest, EventsListShowsTenThenAllAndRetimesOnlyTheLiveRow) {
    std::vector<graph::FrontEvent> events;
    events.push_back(addEvent("fe_live", {"m_ash"}, 5, -1));
    for (int i = 1; i <= 10; ++i) {
        // Event i runs from 60i + 30 to 60i minutes ago: fe_1 from 90 to 60, fe_10 from 630 to
        // 600. With the live one first, the list runs from newest to oldest and holds 11, one more
        // than the list shows at first.
        events.push_back(addEvent("fe_" + std::to_string(i), {"m_ash"}, 60 * i + 30, 60 * i));
    }
    std::vector<std::string> tapped;
    MemberFrontEventsList list(
        events, 0xFF7FB3D5, [&tapped](const graph::FrontEvent& e) { tapped.push_back(e.id); },
        clock);
    EXPECT_EQ(list.rows().size(), 10u);
    // The markers: the live one in the live colour with its ring, the others in the member's
    // colour darkened a little at 80 %.
    const auto marker = [&](size_t i) { return list.rows()[i]->findChild<QWidget*>("frontDot"); };
    ASSERT_NE(marker(0), nullptr);
    EXPECT_EQ(marker(0)->property("markerColor").toUInt(),
              static_cast<uint>(widgets::currentThemeLook().live));
    EXPECT_EQ(marker(0)->property("markerRing").toDouble(), 1.5);
    EXPECT_EQ(marker(1)->property("markerColor").toUInt(),
              static_cast<uint>(shell::darkenColor(0xFF7FB3D5, 0.1)));
    EXPECT_EQ(marker(1)->property("markerOpacity").toDouble(), 0.8);
    EXPECT_EQ(marker(1)->property("markerRing").toDouble(), 0.0);
    ASSERT_TRUE(list.toggleText());
    EXPECT_EQ(list.toggleText()->text(), QStringLiteral("Show all 11 events"));
    clock.advance(1000);
    // Only the live row's time changes as the clock moves, so a tick has one row to retime out of
    // the ten shown.
    EXPECT_EQ(list.lastTickRetimed(), 1);
    list.setExpanded(true);
    EXPECT_EQ(list.rows().size(), 11u);
    EXPECT_EQ(list.toggleText()->text(), QStringLiteral("Show less"));
    // The click is sent to the row's parent widget. Index 2 is fe_2, because the live event takes
    // index 0.
    auto* tap = list.rows()[2]->parentWidget();
    ASSERT_TRUE(tap);
    list.show();
    QTest::mouseClick(tap, Qt::LeftButton);
    EXPECT_EQ(tapped, (std::vector<std::string>{"fe_2"}));

    // Dropping fe_10 leaves exactly ten events, the largest number that needs no toggle.
    events.pop_back();
    MemberFrontEventsList ten(events, 0xFF7FB3D5, {}, clock);
    EXPECT_EQ(ten.rows().size(), 10u);
    EXPECT_EQ(ten.toggle(), nullptr);
}

TEST_F(FrontEventDetailTest, TheMemberPageSlotShowsTotalsOrListAndARowOpensTheEditor) {
    // The event lasts 90 - 30 = 60 minutes, the "1h" expected on the card. The other event belongs
    // to m_bea and must stay out of the list below.
    addEvent("fe_a", {"m_ash"}, 90, 30);
    addEvent("fe_b", {"m_bea"}, 60, 20);
    publish();
    auto* collapsed = new MemberRecentFronts(*container, "m_ash", 0xFF7FB3D5, true, window.get());
    ASSERT_TRUE(spinUntil([&] { return collapsed->totalsCard() != nullptr; }));
    EXPECT_TRUE(collapsed->totalsCard()->text()->text().contains(QStringLiteral("1h")));
    EXPECT_EQ(collapsed->eventsList(), nullptr);

    // The same member with the flag set to false gets the list in place of the totals card.
    auto* expanded = new MemberRecentFronts(*container, "m_ash", 0xFF7FB3D5, false, window.get());
    ASSERT_TRUE(spinUntil([&] { return expanded->eventsList() != nullptr; }));
    ASSERT_EQ(expanded->eventsList()->rows().size(), 1u) << "only the member's own events";
    expanded->show();
    QTest::mouseClick(expanded->eventsList()->rows()[0]->parentWidget(), Qt::LeftButton);
    FrontEventEditorSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        sheet = expanded->findChild<FrontEventEditorSheet*>();
        return sheet != nullptr;
    }));
    EXPECT_EQ(sheet->editorState().eventId(), std::optional<std::string>("fe_a"));
    sheet->close();
}

// An event that cannot be read is not reported as gone: the page says the read failed.
TEST_F(FrontEventDetailTest, AnUnreadableEventIsNotCalledMissing) {
    addEvent("fe_1", {"m_ash"}, 90, 30);
    publish();
    // The second container stands on the fixture's and replaces the read of this one event.
    state::Container failing(*container,
                             {frontEventByIdProvider("fe_1").overrideWith(
                                 [](state::Ref) -> QCoro::Task<std::optional<graph::FrontEvent>> {
                                     throw StateError(QStringLiteral("event unreadable"));
                                     // Never reached, but it makes the lambda a coroutine, so the
                                     // throw is carried by the task instead of leaving the call
                                     // itself.
                                     co_return std::nullopt;
                                 })});
    QWidget host;
    // The host gets the failing container, so the screen finds that one when it looks up its
    // container on show.
    tambrel::ui::setContainerOf(&host, &failing);
    host.setLayout(new QVBoxLayout);
    auto* screen = new FrontEventDetailScreen("fe_1", &host);
    host.layout()->addWidget(screen);
    host.show();
    ASSERT_TRUE(spinUntil([&] { return screen->notice() != nullptr; }));
    // Only the start is compared; the rest of the sentence is left open.
    EXPECT_TRUE(screen->notice()->text().startsWith(QStringLiteral("Couldn't read this front")))
        << screen->notice()->text().toStdString();
    EXPECT_EQ(screen->editButton(), nullptr);
    // The screen is deleted while its container is still alive, and then the host's link to the
    // container is cleared.
    delete screen;
    tambrel::ui::setContainerOf(&host, nullptr);
}

// A history that cannot be read is said on the member page, not left as an empty section under
// its heading.
TEST_F(FrontEventDetailTest, TheMemberPageSlotSaysWhenTheHistoryCannotBeRead) {
    addEvent("fe_a", {"m_ash"}, 90, 30);
    publish();
    state::Container failing(*container,
                             {memberFrontHistoryProvider("m_ash").overrideWith(
                                 [](state::Ref) -> QCoro::Task<std::vector<graph::FrontEvent>> {
                                     throw StateError(QStringLiteral("history unreadable"));
                                     co_return std::vector<graph::FrontEvent>{};
                                 })});
    // Both forms of the slot must report the failure, and neither may show a card or a list beside
    // it.
    for (const bool collapsed : {true, false}) {
        auto* slot = new MemberRecentFronts(failing, "m_ash", 0xFF7FB3D5, collapsed, window.get());
        ASSERT_TRUE(spinUntil([&] { return slot->failure() != nullptr; })) << collapsed;
        EXPECT_TRUE(slot->failure()->text().startsWith(
            QStringLiteral("Couldn't read this member's front history")))
            << slot->failure()->text().toStdString();
        EXPECT_EQ(slot->totalsCard(), nullptr);
        EXPECT_EQ(slot->eventsList(), nullptr);
        // The slot belongs to the fixture's window, which outlives the local container, so it is
        // deleted here before that container goes.
        delete slot;
    }
}

}  // namespace
}  // namespace tambrel::fronts::ui
