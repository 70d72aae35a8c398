/*
 * Drives a fake bot server's switch log through draining, planning, applying and the timed loop,
 * then checks the members in front, the undo stack, the stored cursor and the requests the server
 * received. One fixture mostly calls the inbox or a single instance's sync directly. The other
 * builds its own container with outgoing pushes, so a front change can travel to the bot and back.
 * Tests of the loop move a fake clock and pump Qt's event loop until the pass has ended. The
 * cursor is kept in the preferences, so a test sets or removes it there to imitate an earlier
 * drain or a restart.
 */
#include "companion_bot/tallowquill_switch_sync.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimeZone>

#include "companion_bot/companion_system_test_support.h"
#include "companion_bot/tallowquill_front_push.h"
#include "fronts/front_derivation.h"
#include "fronts/front_service.h"
#include "fronts/pending_front_conflict.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/front_event.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "persistence/persistence_test_support.h"
#include "systems/sync_notifier.h"

namespace tambrel::companion_bot {
namespace {

using testing::CompanionSystemTest;
using testing::Id;
using testing::runTask;
using Status = TallowquillSwitchDrainStatus;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kTen = 1'767'261'600'000;  // 2026-01-01T10:00:00Z

// Milliseconds are kept in the text because some logs place their events one millisecond apart;
// kTen becomes 2026-01-01T10:00:00.000Z.
std::string isoUtc(int64_t ms) {
    return toUtf8(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
}

// Builds one log entry that looks like a Discord command. Without an id the event is named after
// its number, so number 2 is "e2" and its atom comes from "tq_switch_e2". Passing an id lets a
// test repeat an event under a new number.
Json event(int64_t seq, std::optional<std::string> alter, std::optional<std::string> previous,
           int64_t atMs, std::string id = "") {
    Json e{{"eventId", id.empty() ? "e" + std::to_string(seq) : id},
           {"seq", seq},
           {"occurredAt", isoUtc(atMs)},
           {"cause", "command"},
           {"scope", {{"kind", "global"}}},
           {"origin", {{"kind", "discord"}}}};
    // An absent alter is written as an explicit null, not left out. A null alterId with a
    // previousAlterId is a switch out.
    e["alterId"] = alter ? Json(*alter) : Json(nullptr);
    e["previousAlterId"] = previous ? Json(*previous) : Json(nullptr);
    return e;
}

// Serves the loopback fake until `done` holds (bounded: a hang fails the test).
template <typename F>
void serveUntil(F done) {
    // Ten seconds of real time, independent of the fixtures' fake clock.
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // The predicate is asked once more here, so it must be cheap to repeat and free of side
    // effects. A failed ASSERT leaves only this helper; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(done());
}

TEST(PlanSwitchTimes, EndsAtTheNextLaterStartAndOnlyTheLastIsLive) {
    // The starts are 10:00, 09:59 and 10:05, deliberately out of order: each plan is compared with
    // its neighbour in the list, and the list is not sorted first.
    std::vector<TallowquillSwitchPlan> plans(3);
    plans[0].startMillis = kTen;
    plans[1].startMillis = kTen - kMinute;
    plans[2].startMillis = kTen + 5 * kMinute;
    planSwitchTimes(plans);
    EXPECT_EQ(plans[0].endMillis, std::nullopt);  // the next start is earlier
    EXPECT_EQ(plans[1].endMillis, kTen + 5 * kMinute);
    EXPECT_EQ(plans[2].endMillis, std::nullopt);
    // Being live depends on the place in the list, not on the missing end: the first plan has no
    // end either, yet it is not live.
    EXPECT_EQ((std::vector<bool>{plans[0].live, plans[1].live, plans[2].live}),
              (std::vector<bool>{false, false, true}));
}

// Members A (alter 11) and B (alter 22) of the active system, mossVane signed in for switches.
class SwitchSyncTest : public CompanionSystemTest {
protected:
    SwitchSyncTest() {
        // Eleven o'clock, so that the events of these tests, which start within minutes of ten,
        // already lie in the past.
        clock.setNowMs(kTen + 60 * kMinute);
        addMember("m_a", Json{{"name", "A"}, {"tqAlterIds", {{"mossVane", "11"}}}});
        // A is linked through the map per instance and B through the single field. Tests that go
        // through the service therefore need its resolver to understand both forms.
        addMember("m_b", Json{{"name", "B"}, {"tqAlterId", "22"}});
        signIn("alters:read fronts:read");
        (void)runTask(prefs->setBool("pk_background_sync_enabled", true));
    }
    // The member the fixture links to the alter, as the sync's own resolver finds it.
    std::optional<std::string> linkedMember(const std::string& alterId) const {
        if (alterId == "11") return std::string("m_a");
        if (alterId == "22") return std::string("m_b");
        return std::nullopt;
    }
    TallowquillSwitchInbox inbox() {
        return TallowquillSwitchInbox(container->read(tallowQuillApiProvider(Id::MossVane)),
                                      instance(), prefs.get());
    }
    // Runs the drain alone: nothing is applied to the store, and a test reads the new cursor from
    // the result. The defaults satisfy all three preconditions, so a test turns off just the one
    // it is about.
    TallowquillSwitchDrainResult drain(bool enabled = true, bool scope = true, bool linked = true) {
        ResolveSwitchMember resolve =
            [this](std::string alterId) -> QCoro::Task<std::optional<std::string>> {
            co_return linkedMember(alterId);
        };
        // The inbox is a named local because the drain is a coroutine on it and must find it alive
        // until runTask has finished.
        auto in = inbox();
        return runTask(in.drain(enabled, scope, linked, instance().clientId, resolve));
    }
    std::shared_ptr<TallowquillSwitchService> service() {
        return container->read(tallowQuillSwitchSyncProvider);
    }
    // Goes straight to one instance, without the loop's timer or its seven-second wait.
    TallowquillSwitchSyncReport syncNow() { return runTask(service()->syncInstance(instance())); }
    // A cursor that was never stored reads as 0.
    int64_t cursor() { return prefs->getInt(instance().switchCursorKey()).value_or(0); }
    // Collects the members of every live event, not just the newest. An earlier front that was
    // wrongly left running would show up as an extra member.
    std::vector<std::string> liveFront() {
        std::vector<std::string> out;
        for (const auto& n : store->nodesOfType(graph::NodeType::FrontEvent)) {
            const auto e = graph::frontEventFromNode(n);
            if (e.isLive) out.insert(out.end(), e.memberIds.begin(), e.memberIds.end());
        }
        return out;
    }
    size_t companionAtoms() {
        size_t n = 0;
        for (const auto& node : store->nodesOfType(graph::NodeType::TambrelSwitchAtom)) {
            // The node id is derived from the source id by atomIdFor, so the source prefix is
            // searched for anywhere in it. Each match adds one.
            n += node.id.find("tq_switch_") != std::string::npos;
        }
        return n;
    }
};

TEST_F(SwitchSyncTest, DrainCountsEchoesRepeatsAndUnknownAltersAndPlansTheRest) {
    server.appendSwitch(event(1, "11", std::nullopt, kTen));
    server.appendSwitch(event(2, "11", std::nullopt, kTen, "e1"));  // the same event again
    // An echo is recognised by its origin: kind "api" together with the client id that drain()
    // passes in. The switch from A to B would otherwise be an ordinary plan.
    Json own = event(3, "22", "11", kTen + kMinute);
    own["origin"] = {{"kind", "api"}, {"clientId", instance().clientId}};
    server.appendSwitch(own);
    server.appendSwitch(event(4, "22", "22", kTen + 2 * kMinute));          // changes nothing
    // One unknown side is enough to drop the event: alter 11 is known, yet A is not switched out
    // by it.
    server.appendSwitch(event(5, "99", "11", kTen + 3 * kMinute));          // unknown alter
    server.appendSwitch(event(6, std::nullopt, "98", kTen + 4 * kMinute));  // out of nobody known
    server.appendSwitch(event(7, "22", "11", kTen + 5 * kMinute));
    server.appendSwitch(event(8, std::nullopt, "22", kTen + 6 * kMinute));  // B switches out

    const TallowquillSwitchDrainResult r = drain();
    EXPECT_EQ(r.status, Status::planned);
    EXPECT_EQ(r.cursor, 8);
    EXPECT_EQ(r.ownEchoes, 1);
    EXPECT_EQ(r.unchanged, 1);
    EXPECT_EQ(r.unmapped, 2);
    // Three plans, one echo, one unchanged and two unmapped account for seven of the eight events.
    // The eighth is the repeat of e1, which is dropped without being counted.
    ASSERT_EQ(r.plans.size(), 3u);
    EXPECT_EQ(r.plans[0].membersIn, std::vector<std::string>{"m_a"});
    EXPECT_TRUE(r.plans[0].membersOut.empty());
    EXPECT_EQ(r.plans[1].membersIn, std::vector<std::string>{"m_b"});
    // The own echo at number 3 had already brought B in, but it leaves no trace in the plans, so A
    // is still the one going out here.
    EXPECT_EQ(r.plans[1].membersOut, std::vector<std::string>{"m_a"});
    EXPECT_TRUE(r.plans[2].membersIn.empty());
    EXPECT_EQ(r.plans[2].membersOut, std::vector<std::string>{"m_b"});
    EXPECT_TRUE(r.plans[2].live);
}

TEST_F(SwitchSyncTest, DrainChecksSwitchLinkAndScopeBeforeAnyRequest) {
    // Each call satisfies one more condition while the later ones still fail, so the status
    // returned shows the order of the checks.
    EXPECT_EQ(drain(false, false, false).status, Status::disabled);
    EXPECT_EQ(drain(true, false, false).status, Status::notLinked);
    EXPECT_EQ(drain(true, false, true).status, Status::noScope);
    EXPECT_TRUE(server.apiTargets().empty());
}

TEST_F(SwitchSyncTest, PageCapStoresTheFifthCursorAndTheNextDrainResumesThere) {
    for (int64_t seq = 1; seq <= 520; ++seq) {
        // Odd numbers bring in A and even ones B, each a millisecond after the last, so the times
        // rise with the numbers.
        server.appendSwitch(event(seq, seq % 2 ? "11" : "22", std::nullopt, kTen + seq));
    }
    persistence::testing::LogLines log;
    EXPECT_EQ(syncNow().status, Status::planned);
    // Five pages end at 500, which means 100 events a page. The 20 events behind the cap stay in
    // the log and are not lost.
    EXPECT_EQ(cursor(), 500);
    EXPECT_EQ(apiRequestsTo("switches?"), 5u);
    EXPECT_EQ(log.count("stopped at the 5-page cap with more switches waiting; the next drain "
                        "resumes at 500."),
              1);
    // Starts from the stored 500 and reads events 501 to 520.
    const TallowquillSwitchDrainResult rest = drain();
    EXPECT_EQ(rest.plans.size(), 20u);
    EXPECT_EQ(rest.cursor, 520);
}

TEST_F(SwitchSyncTest, BadPagesLeaveTheCursorWhereItWas) {
    (void)runTask(prefs->setInt(instance().switchCursorKey(), 7));
    // Event 8 waits just past the stored cursor, so a drain that got a proper answer would have
    // something to plan and would move the cursor to 8.
    server.appendSwitch(event(8, "11", std::nullopt, kTen));
    struct Case {
        const char* what;
        int status;
        std::string body;
        Status expected;
    };
    const std::vector<Case> cases = {
        {"not JSON", 200, "<html>oops</html>", Status::failed},
        {"scope refused", 403, R"({"errors":[{"type":"invalid-scopes","message":"no"}]})",
         Status::noScope},
        {"server error", 502, R"({"errors":[{"type":"bad-gateway","message":"down"}]})",
         Status::failed},
    };
    for (const Case& c : cases) {
        persistence::testing::LogLines log;
        // Exactly one answer is queued per case. The failed read ends the drain, so nothing is
        // left over to disturb the next case.
        server.queueApiAnswer(c.status, c.body);
        const TallowquillSwitchSyncReport report = syncNow();
        EXPECT_EQ(report.status, c.expected) << c.what;
        EXPECT_EQ(report.applied, 0) << c.what;
        EXPECT_EQ(cursor(), 7) << c.what;
        // The refused scope logs the same line as the real failures, although its status differs.
        // The log is captured anew for each case, so the count is for that case alone.
        EXPECT_EQ(log.count("[TallowquillSwitchInbox] mossVane switch log unreadable"), 1)
            << c.what;
    }
    // The time of the last pull is recorded only by a sync that could read the log; the test of
    // applied switches below checks that it is then set.
    EXPECT_FALSE(prefs->getString(instance().lastPullKey()));
    EXPECT_EQ(companionAtoms(), 0u);
}

TEST_F(SwitchSyncTest, ACursorThatDoesNotGrowStopsTheDrain) {
    (void)runTask(prefs->setInt(instance().switchCursorKey(), 4));
    // The page carries event 5 but names 4 as its next cursor, the value the drain started from.
    // Asking again from 4 would fetch the same page without end, so growth is judged by nextCursor
    // and not by the events' numbers.
    const Json page{{"events", Json::array({event(5, "11", std::nullopt, kTen)})},
                    {"nextCursor", 4},
                    {"hasMore", true}};
    server.queueApiAnswer(200, page.dump());
    persistence::testing::LogLines log;
    const TallowquillSwitchDrainResult r = drain();
    EXPECT_EQ(r.status, Status::planned);  // the page's events are still planned
    EXPECT_EQ(r.plans.size(), 1u);
    EXPECT_EQ(r.cursor, 4);
    EXPECT_EQ(apiRequestsTo("switches?"), 1u);
    EXPECT_EQ(log.count("server reported more switches but did not advance the cursor past 4; "
                        "stopping this drain."),
              1);
}

TEST_F(SwitchSyncTest, AppliedSwitchesAreOneUndoStepAndNeverAppliedTwice) {
    server.appendSwitch(event(1, "11", std::nullopt, kTen));
    server.appendSwitch(event(2, "22", "11", kTen + kMinute));
    // Counts are taken before the sync because setting up the fixture may already have saved files
    // or filled the undo stack.
    const size_t savesBefore = files.saves.size();
    const auto history = container->read(history::historyStackProvider);
    const size_t undoBefore = history->undoView().size();

    const TallowquillSwitchSyncReport first = syncNow();
    // Two plans: A in at 10:00, then B in and A out at 10:01.
    EXPECT_EQ(first, (TallowquillSwitchSyncReport{Id::MossVane, Status::planned, 2}));
    EXPECT_EQ(liveFront(), std::vector<std::string>{"m_b"});
    const auto atom = store->nodeById(graph::atomIdFor("tq_switch_e2"));
    ASSERT_TRUE(atom);
    EXPECT_EQ(graph::valueOrNull(atom->properties.json(), "provenance"), "tallowQuillApi");
    // Two switches applied, yet the stack grows by one, so a single undo takes both back.
    EXPECT_EQ(history->undoView().size(), undoBefore + 1);
    EXPECT_EQ(history->undoView().back()->label(), "sync companion switches");
    EXPECT_GT(files.saves.size(), savesBefore);
    EXPECT_EQ(cursor(), 2);
    EXPECT_TRUE(prefs->getString(instance().lastPullKey()));
    // Nothing went back to the bot: only the switch log was read.
    for (const std::string& t : server.apiTargets())
        EXPECT_NE(t.find("switches?"), std::string::npos) << t;

    // A restart that lost the cursor drains the same events: nothing is recorded twice.
    (void)runTask(prefs->remove(instance().switchCursorKey()));
    const size_t atoms = companionAtoms();
    // With the cursor gone both events are read and planned again from the start. What keeps them
    // out now is the applying side, which skips switches that are already recorded.
    EXPECT_EQ(syncNow().applied, 0);
    EXPECT_EQ(companionAtoms(), atoms);
    EXPECT_EQ(history->undoView().size(), undoBefore + 1);  // no empty step
    EXPECT_EQ(liveFront(), std::vector<std::string>{"m_b"});
}

TEST_F(SwitchSyncTest, ASystemThatCannotBeEditedKeepsTheCursor) {
    const graph::WillowAddress communal = systems::testing::address(3, false);
    systems::SystemRegistryEntry entry;
    entry.address = communal;
    auto other = std::make_shared<graph::InMemoryGraphStore>();
    registry->load(communal, other, entry);
    registry->setActive(communal);
    // This store also links a member to alter 11, so the event does resolve to a plan. It is the
    // applying step that turns it down, not the lookup.
    other->upsertNode(graph::GraphNode("m_a", graph::NodeType::Member,
                                       Json{{"name", "A"}, {"tqAlterIds", {{"mossVane", "11"}}}}));
    server.appendSwitch(event(1, "11", std::nullopt, kTen));
    const TallowquillSwitchSyncReport report = syncNow();
    EXPECT_EQ(report.applied, 0);
    // Raising the cursor here would skip the event for good although no system had recorded it.
    EXPECT_EQ(cursor(), 0);
    EXPECT_TRUE(other->nodesOfType(graph::NodeType::TambrelSwitchAtom).empty());
}

TEST_F(SwitchSyncTest, TheBotsOwnLinkIsRecordedWhenNoMemberHoldsTheAlter) {
    addMember("m_c", Json{{"name", "C"}});
    // The member itself holds no alter id; the only link is the one in the bot's own alter record,
    // which names m_c.
    server.putAlter(Json{{"alterId", "33"}, {"username", "c"}, {"tambrelMemberId", "m_c"}});
    server.appendSwitch(event(1, "33", std::nullopt, kTen));
    server.appendSwitch(event(2, "44", "33", kTen + kMinute));  // unknown: listing fetched once
    EXPECT_EQ(syncNow().applied, 1);
    EXPECT_EQ(props("m_c")["tqAlterIds"]["mossVane"], "33");
    // C stays in front although the second event says that alter 33 left, because its incoming
    // alter 44 is unknown and the whole event is dropped.
    EXPECT_EQ(liveFront(), std::vector<std::string>{"m_c"});
    // The lookup of 33 fetched the listing, and the lookup of 44 is answered from the same copy
    // within this sync.
    EXPECT_EQ(apiRequestsTo("list-alters"), 1u);
}

TEST_F(SwitchSyncTest, LoopRunsOnTheFakeClockAndHoldsBackForAConflict) {
    server.appendSwitch(event(1, "11", std::nullopt, kTen));
    auto sync = service();
    // A pass is due at once after the first resume, so the report arrives without the clock being
    // moved.
    resumeTallowquillSwitchSync(*container);
    serveUntil(
        [&] { return sync->reports().contains(Id::MossVane) && !sync->loop().passRunning(); });
    EXPECT_EQ(sync->reports().at(Id::MossVane).applied, 1);
    EXPECT_EQ(apiRequestsTo("switches?"), 1u);

    container->notifier(fronts::pendingFrontConflictProvider).set(fronts::PendingFrontConflict{});
    clock.advance(7000);
    // Gives a pass that had wrongly started the chance to send its request; without this the count
    // below would prove nothing.
    tambrel::testing::drainEvents();
    EXPECT_EQ(apiRequestsTo("switches?"), 1u);  // held back

    container->notifier(fronts::pendingFrontConflictProvider).clear();
    clock.advance(7000);
    // The server counts the request while the pass is still busy with the answer, so the end of
    // the pass is awaited separately before the loop is paused.
    serveUntil([&] { return apiRequestsTo("switches?") == 2u; });

    serveUntil([&] { return !sync->loop().passRunning(); });

    pauseTallowquillSwitchSync(*container);
    // Three whole periods, none of which may start a pass.
    clock.advance(21000);
    tambrel::testing::drainEvents();
    EXPECT_EQ(apiRequestsTo("switches?"), 2u);
    EXPECT_FALSE(sync->loop().timerArmed());
}

TEST_F(SwitchSyncTest, PausingDuringAPassStopsAfterTheCurrentInstance) {
    tambrel::testing::FakeTallowquillServer upstream{tallowquillInstanceFor(Id::Upstream).clientId};
    (void)runTask(prefs->setString(kTallowquillBaseUrlOverrideKey, upstream.baseUrl()));
    signIn("alters:read fronts:read", Id::Upstream, &upstream);
    addMember("m_u", Json{{"name", "U"}, {"tqAlterIds", {{"upstream", "77"}}}});
    server.appendSwitch(event(1, "11", std::nullopt, kTen));
    // The id is given because both logs begin at number 1: the default "e1" would yield the same
    // source id as the other bot's event, and the switch would count as already recorded. It also
    // starts a minute later, as plans older than the watermark are skipped.
    upstream.appendSwitch(event(1, "77", std::nullopt, kTen + kMinute, "u1"));
    // The app goes to the background while the first instance's switch log is being read.
    server.queueApiAnswer([this](const tambrel::testing::FakeHttpRequest& request) {
        // Pauses in the middle of the first instance's request and then answers as usual, so that
        // instance can finish while the loop is already paused.
        pauseTallowquillSwitchSync(*container);
        return server.answerAsTheBot(request);
    });
    auto sync = service();
    resumeTallowquillSwitchSync(*container);
    // Relies on the resume having started the pass already; otherwise this wait would end at once
    // with no report to look at.
    serveUntil([&] { return !sync->loop().passRunning(); });
    EXPECT_EQ(sync->reports().at(Id::MossVane).applied, 1);  // the current instance finished
    // An instance that was not reached has no report at all, rather than one marked failed.
    EXPECT_FALSE(sync->reports().contains(Id::Upstream));
    EXPECT_TRUE(upstream.apiTargets().empty());
    EXPECT_EQ(sync->loop().phase(), fronts::TallowquillSwitchSync::Phase::Paused);

    // Back in the foreground: the next pass reaches both.
    onResumeTallowquillSwitchSync(*container);
    clock.advance(7000);
    serveUntil(
        [&] { return sync->reports().contains(Id::Upstream) && !sync->loop().passRunning(); });
    EXPECT_EQ(toText(sync->reports().at(Id::Upstream).status),
              "TallowquillSwitchDrainStatus.planned");
    EXPECT_EQ(sync->reports().at(Id::Upstream).applied, 1);
}

// The whole round with the bot: the application's own switch goes out as an AI/AP push, the bot
// logs it, and the next 7 s pass drains it back; a switch made in Discord after it is applied.
class SwitchEchoTest : public CompanionSystemTest {
protected:
    SwitchEchoTest() {
        std::vector<state::Override> overrides = baseOverrides();
        overrides.push_back(fronts::frontServiceFactoryOverride());
        overrides.push_back(tallowquillFrontPushesOverride(nullptr));
        // Replaces the container the base fixture made, so services must be read from this one.
        // The null passed above means that there are no other pushes beside the companion's.
        container = std::make_unique<state::Container>(std::move(overrides));
        clock.setNowMs(kTen);
        // The fake bot stamps its log with the same fake clock, so pushed switches and those made
        // in Discord share one time line.
        server.setNow([this] { return clock.nowMs(); });
        addMember("m_a", Json{{"name", "A"}, {"tqAlterIds", {{"mossVane", "11"}}}});
        addMember("m_b", Json{{"name", "B"}, {"tqAlterIds", {{"mossVane", "22"}}}});
        signIn("alters:read alters:write fronts:read system:ai-ap");
        (void)runTask(prefs->setBool("pk_background_sync_enabled", true));
        (void)runTask(prefs->setBool(instance().aiApEnabledKey(), true));
        // These values depend on the sign-in and the preferences written just above. Invalidating
        // them makes the next read work them out afresh.
        for (auto invalidate : {&tallowQuillAiApEnabledProvider, &tallowQuillAiApScopeProvider,
                                &tallowQuillAiApReadyProvider}) {
            container->invalidate((*invalidate)(Id::MossVane));
        }
    }
    std::shared_ptr<TallowquillSwitchService> service() {
        return container->read(tallowQuillSwitchSyncProvider);
    }
    // One tick of the loop: 7 s on, and the pass it starts served to its end.
    void nextPass() {
        // Counted before the clock moves, so the wait below needs a new read and cannot be
        // satisfied by an earlier pass that has already ended.
        const size_t reads = apiRequestsTo("switches?");
        clock.advance(7000);
        serveUntil(
            [&] { return apiRequestsTo("switches?") > reads && !service()->loop().passRunning(); });
    }
    int64_t cursorOf() { return prefs->getInt(instance().switchCursorKey()).value_or(0); }
    size_t frontEvents() { return store->nodesOfType(graph::NodeType::FrontEvent).size(); }
    std::vector<std::string> liveFront() {
        const auto live = fronts::FrontService::currentLiveEvent(*store);
        return live ? live->memberIds : std::vector<std::string>{};
    }
};

TEST_F(SwitchEchoTest, OurPushedSwitchComesBackAsNothingAndADiscordSwitchIsApplied) {
    auto sync = service();
    resumeTallowquillSwitchSync(*container);
    serveUntil(
        [&] { return sync->reports().contains(Id::MossVane) && !sync->loop().passRunning(); });

    auto front = container->notifier(systems::syncNotifierProvider).frontService();
    ASSERT_TRUE(front);
    runTask(front->setFront({"m_a"}));
    // Pushes run on after setFront has returned; waiting for them ensures that the bot has logged
    // the switch before the next drain.
    runTask(front->pendingPushes());
    ASSERT_EQ(server.pushedFronts(), std::vector<std::string>{"11"});
    // Taken after the own switch, so the comparisons below show only what the echo adds.
    const size_t events = frontEvents();
    const auto history = container->read(history::historyStackProvider);
    const size_t undo = history->undoView().size();

    // The bot's record of our own push is drained and skipped: no second switch, no undo step.
    clock.advance(2000);
    nextPass();
    EXPECT_EQ(sync->reports().at(Id::MossVane).status, Status::upToDate);
    EXPECT_EQ(sync->reports().at(Id::MossVane).applied, 0);
    EXPECT_EQ(frontEvents(), events);
    EXPECT_EQ(history->undoView().size(), undo);
    EXPECT_EQ(liveFront(), std::vector<std::string>{"m_a"});
    // The echo was skipped but the cursor still passed it, so it is not read again at every tick.
    EXPECT_GE(cursorOf(), 1);

    // B switches in from Discord after that drain: the next pass applies it, and it is never
    // pushed back to the bot.
    clock.advance(3000);
    // Waits of 2, 7 and 3 seconds put this switch at 10:00:12, later than the application's own.
    server.appendSwitch(event(2, "22", "11", clock.nowMs(), "discord-2"));
    nextPass();
    EXPECT_EQ(sync->reports().at(Id::MossVane).applied, 1);
    EXPECT_EQ(liveFront(), std::vector<std::string>{"m_b"});
    EXPECT_TRUE(store->nodeById(graph::atomIdFor("tq_switch_discord-2")));
    // Lets a push that the applied switch might have set off reach the server, so the unchanged
    // list below is real evidence.
    runTask(front->pendingPushes());
    EXPECT_EQ(server.pushedFronts(), std::vector<std::string>{"11"});

    // And the drain after it finds nothing more to do.
    const size_t afterDiscord = frontEvents();
    nextPass();
    EXPECT_EQ(sync->reports().at(Id::MossVane).applied, 0);
    EXPECT_EQ(frontEvents(), afterDiscord);
}

}  // namespace
}  // namespace tambrel::companion_bot
