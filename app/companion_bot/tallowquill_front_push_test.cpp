/*
 * Exercises AI/AP pushes, from a direct call on the resolver up to a switch made by the front
 * service, against a fake bot server that lists the fronts pushed to it. The fixture builds a
 * container whose front pushes go through the companion bot, seeds five alters and signs an
 * instance in; the tests then compare the returned or recorded result with what the server saw.
 * State carries over between pushes within a test: the alter sent last, the held listing and the
 * test clock. Special answers are queued before the request meant to meet them, so the order of
 * those calls matters.
 */
#include "companion_bot/tallowquill_front_push.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "companion_bot/companion_system_test_support.h"
#include "companion_bot/tallowquill_linker.h"
#include "core/log.h"
#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/member.h"
#include "graph/member_lineage.h"
#include "systems/sync_notifier.h"

namespace tambrel::companion_bot {
namespace {

using namespace testing;

// Lets the event loop run until `done` holds; false after 20 s.
template <typename Pred>
bool pumpUntil(Pred done) {
    // Real time, not the test clock, so advancing `clock` never uses up this limit.
    QDeadlineTimer deadline(20'000);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // processing an event.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A push started now whose result lands in `out` when it ends.
void startPush(std::shared_ptr<AiApAlterResolver> resolver, std::vector<Member> members,
               std::shared_ptr<std::optional<AiApPushResult>> out, bool force = false) {
    // The lambda captures nothing and takes everything by value: the coroutine frame keeps its
    // parameters, while the closure is gone once startPush returns. The task starts at once and
    // runs on after its handle is discarded.
    auto run = [](std::shared_ptr<AiApAlterResolver> r, std::vector<Member> m,
                  std::shared_ptr<std::optional<AiApPushResult>> o, bool f) -> QCoro::Task<void> {
        auto pushing = r->pushFronter(std::move(m), nullptr, f);
        *o = co_await std::move(pushing);
    };
    (void)run(std::move(resolver), std::move(members), std::move(out), force);
}

// `alter` is filed under mossVane only; a member linked on the other instance needs its entry
// added by hand.
Member member(std::string id, std::string name, std::optional<std::string> alter = std::nullopt) {
    Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    if (alter) m.tqAlterIds.emplace_back("mossVane", *alter);
    return m;
}

class AiApPushTest : public CompanionSystemTest {
protected:
    AiApPushTest() {
        // The front services of this container push through the companion bot's pushes.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&storage),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            graph::willowKeystoreOverride(keystore),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            tallowquillInstancesOverride(), fronts::frontServiceFactoryOverride(),
            tallowquillFrontPushesOverride(nullptr)});
        // Ash and Birch have names of their own, so a member without an alter id can be matched to
        // them by name.
        server.putAlter(Json{{"alterId", "101"}, {"name", "ash"}, {"displayName", "Ash"}});
        server.putAlter(Json{{"alterId", "102"}, {"name", "birch"}, {"displayName", "Birch"}});
        // This alter and the next share a display name, so a member called Cedar gets two answers
        // and stays unmapped.
        server.putAlter(Json{{"alterId", "103"}, {"name", "cedar"}, {"displayName", "Cedar"}});
        server.putAlter(Json{{"alterId", "104"}, {"name", "cedar2"}, {"displayName", "Cedar"}});
        // Carries the id of the member it belongs to, so it answers for m-dove whatever that
        // member is called.
        server.putAlter(Json{{"alterId", "105"},
                             {"name", "dove"},
                             {"displayName", "Dove"},
                             {"tambrelMemberId", "m-dove"}});
    }
    // Grants the AI/AP scope and switches the preference on for one instance; a test that pushes
    // to both instances calls it once for each.
    void enableAiAp(Id id = Id::MossVane) {
        signIn("alters:read alters:write system:ai-ap", id);
        (void)runTask(prefs->setBool(instance(id).aiApEnabledKey(), true));
        // These may have been read before the sign-in and the preference changed, so they are
        // invalidated to be worked out anew.
        container->invalidate(tallowQuillAiApEnabledProvider(id));
        container->invalidate(tallowQuillAiApScopeProvider(id));
        container->invalidate(tallowQuillAiApReadyProvider(id));
    }
    // Gives the same resolver on repeated calls, so the last alter and the table survive from push
    // to push. It makes one when there is none, so it can't show whether one was dropped.
    std::shared_ptr<AiApAlterResolver> resolver(Id id = Id::MossVane) {
        return container->read(aiApResolversProvider)->forInstance(id);
    }
    AiApPushResult push(const std::vector<Member>& members, bool force = false,
                        CacheAlterMapping cache = nullptr) {
        return runTask(resolver()->pushFronter(members, std::move(cache), force));
    }
    // A running total for the test, so expected values count the earlier listings too.
    size_t listings() const { return apiRequestsTo("list-alters"); }
};

TEST_F(AiApPushTest, ResolvesTheFirstFronterThroughEachKindOfLink) {
    enableAiAp();
    struct Case {
        const char* what;
        Member first;
        AiApPushStatus status;
        std::optional<std::string> alter;
    };
    // The rows share one resolver and run in order: the first needs no listing, the second fetches
    // it and the rest reuse it.
    const std::vector<Case> cases = {
        {"own alter id, no listing", member("m1", "Ash", "101"), AiApPushStatus::pushed, "101"},
        {"the bot's own link", member("m-dove", "Someone"), AiApPushStatus::pushed, "105"},
        {"a unique name", member("m2", "birch"), AiApPushStatus::pushed, "102"},
        {"two alters named alike", member("m3", "Cedar"), AiApPushStatus::unmapped, std::nullopt},
        {"no alter at all", member("m4", "Elm"), AiApPushStatus::unmapped, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a row resolving to the alter sent just before it would read unchanged
        // instead of pushed.
        resolver()->forgetLastPushed();
        const size_t before = server.pushedFronts().size();
        const AiApPushResult r = push({c.first, member("m9", "Other")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.alterId, c.alter);
        ASSERT_TRUE(r.member);
        EXPECT_EQ(r.member->id, c.first.id);
        // An unmapped first fronter sends nothing.
        EXPECT_EQ(server.pushedFronts().size(), before + (c.alter ? 1 : 0));
        if (c.alter) {
            EXPECT_EQ(server.pushedFronts().back(), *c.alter);
            // The count covers both fronting members, although only the first one's alter is sent.
            EXPECT_EQ(r.count, 2);
        }
    }
    // The listing was fetched once for all of them (it is kept for ten minutes), and not at all
    // for the first, which had its own id.
    EXPECT_EQ(listings(), 1u);
    // The table is kept only while younger than 600,000 ms, so moving the clock by exactly that
    // much already expires it. Birch has no id of her own and therefore needs the new listing.
    clock.advance(AiApAlterResolver::kTableLifetimeMs);
    (void)push({member("m2", "birch")}, true);
    EXPECT_EQ(listings(), 2u);
}

TEST_F(AiApPushTest, SkipsTheAlterSentLastUnlessForcedOrForgotten) {
    enableAiAp();
    const Member ash = member("m1", "Ash", "101");
    EXPECT_EQ(push({ash}).status, AiApPushStatus::pushed);
    EXPECT_EQ(push({ash}).status, AiApPushStatus::unchanged);
    EXPECT_EQ(server.pushedFronts().size(), 1u);
    EXPECT_EQ(push({ash}, true).status, AiApPushStatus::pushed);
    resolver()->forgetLastPushed();
    EXPECT_EQ(push({ash}).status, AiApPushStatus::pushed);
    // The three sends are the first, the forced one and the one after forgetting; the unchanged
    // push added none.
    EXPECT_EQ(server.pushedFronts().size(), 3u);
    // Nobody fronting sends nothing.
    const AiApPushResult none = push({});
    EXPECT_EQ(none.status, AiApPushStatus::noFronter);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(server.pushedFronts().size(), 3u);
}

TEST_F(AiApPushTest, AFailedOrRefusedRequestIsAResultAndTheNextSwitchSendsAgain) {
    enableAiAp();
    const Member ash = member("m1", "Ash", "101");
    // Ash has an own alter id, so no listing comes first and this answer meets the front request
    // itself.
    server.queueApiAnswer(500, R"({"errors":[{"type":"server-error","message":"Down."}]})");
    const AiApPushResult failed = push({ash});
    EXPECT_EQ(failed.status, AiApPushStatus::failed);
    EXPECT_TRUE(failed.error);
    EXPECT_EQ(push({ash}).status, AiApPushStatus::pushed);  // not "unchanged"

    // A listing refused for scope reads the member as unmapped.
    server.queueApiAnswer(403, R"({"errors":[{"type":"invalid-scopes"}]})");
    // Birch has no own id, so the queued 403 meets the listing rather than a front request.
    EXPECT_EQ(push({member("m2", "birch")}).status, AiApPushStatus::unmapped);
}

TEST_F(AiApPushTest, AMappingFoundByTheListingIsWrittenToTheMember) {
    enableAiAp();
    addMember("m-dove", Json{{"name", "Someone"}, {"kind", "alter"}});
    // The body ends without suspending, so the captured `this` is used only while the closure is
    // alive.
    const CacheAlterMapping cache = [this](std::string id, std::string alter) -> QCoro::Task<void> {
        linkMemberToAlter(*store, id, Id::MossVane, alter);
        co_return;
    };
    (void)push({member("m-dove", "Someone")}, false, cache);
    // The mossVane link is written twice, in the map by instance and under the older single key.
    EXPECT_EQ(props("m-dove")["tqAlterIds"]["mossVane"], "105");
    EXPECT_EQ(props("m-dove")["tqAlterId"], "105");
    EXPECT_TRUE(hasTallowquillLink(props("m-dove"), Id::MossVane));
    // A link for one instance doesn't count for the other.
    EXPECT_FALSE(hasTallowquillLink(props("m-dove"), Id::Upstream));
}

TEST_F(AiApPushTest, PushesToOneInstanceRunInOrderAndAHungOneDoesNotBlockTheChain) {
    enableAiAp();
    enableAiAp(Id::Upstream);
    // The first request never gets an answer.
    server.setApiSilent(true);
    // Shared, because the detached push may still write its result after a failed ASSERT has left
    // the test.
    auto first = std::make_shared<std::optional<AiApPushResult>>();
    auto second = std::make_shared<std::optional<AiApPushResult>>();
    startPush(resolver(), {member("m1", "Ash", "101")}, first);
    // The request must have reached the silent server before answers are turned back on, or it
    // would be answered like any other.
    ASSERT_TRUE(pumpUntil([&] { return apiRequestsTo("/front") == 1; }));
    server.setApiSilent(false);
    startPush(resolver(), {member("m2", "Birch", "102")}, second);

    // Another instance is not held up by it.
    auto other = std::make_shared<std::optional<AiApPushResult>>();
    Member upstreamAsh = member("m1", "Ash");
    upstreamAsh.tqAlterIds.emplace_back("upstream", "101");
    startPush(resolver(Id::Upstream), {upstreamAsh}, other);
    ASSERT_TRUE(pumpUntil([&] { return other->has_value(); }));
    EXPECT_EQ((*other)->status, AiApPushStatus::pushed);
    // Gives a second push that wrongly skipped the queue the chance to show itself before the
    // checks.
    tambrel::testing::drainEvents();
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(server.pushedFronts(), std::vector<std::string>{"101"});  // upstream's only

    // The hung request ends at its time limit; the next one goes out after it.
    clock.advance(30'000);
    // Only 30,000 ms have passed, less than the 45,000 ms of kChainWaitMs, so the second push goes
    // out because the first ended and not because it was overtaken.
    ASSERT_TRUE(pumpUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ((*first)->status, AiApPushStatus::failed);
    EXPECT_EQ((*second)->status, AiApPushStatus::pushed);
    EXPECT_EQ(server.pushedFronts(), (std::vector<std::string>{"101", "102"}));
    // The first push failed and left nothing behind, so the second one's alter is the one
    // remembered.
    EXPECT_EQ(resolver()->lastPushed(), "102");
}

TEST_F(AiApPushTest, ASwitchPushesTheFusedFromMemberAndAFailureNeverUndoesIt) {
    enableAiAp();
    addMember("m-ash",
              Json{{"name", "Ash"}, {"kind", "alter"}, {"tqAlterIds", {{"mossVane", "101"}}}});
    addMember("m-fused", Json{{"name", "Fusion"}, {"kind", "fusion"}});
    // The fusion has no link of its own; this edge leads from it to Ash, whose alter 101 is sent
    // in its place.
    graph::LineageLink link;
    link.relation = graph::LineageRelation::FusedFrom;
    link.from = "m-fused";
    link.to = "m-ash";
    store->upsertEdge(link.toEdge());
    auto service = container->notifier(systems::syncNotifierProvider).frontService();
    ASSERT_TRUE(service);

    runTask(service->setFront({"m-fused"}));
    // The switch doesn't wait for its pushes, so they are awaited here before the server and the
    // recorded result are checked.
    runTask(service->pendingPushes());
    EXPECT_EQ(server.pushedFronts(), std::vector<std::string>{"101"});
    const auto last = container->notifier(tallowQuillLastPushProvider).of(Id::MossVane);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, AiApPushStatus::pushed);
    EXPECT_TRUE(prefs->getString(instance().lastPushKey()));

    // The bot failing: the switch stands, the failure is the recorded result.
    addMember("m-birch",
              Json{{"name", "Birch"}, {"kind", "alter"}, {"tqAlterIds", {{"mossVane", "102"}}}});
    server.queueApiAnswer(500, "{}");
    // This test never advances the clock, so the second switch gets an explicit time one second
    // on, to be dated after the first.
    runTask(service->setFront({"m-birch", "m-fused"}, graph::AtomProvenance::TambrelPhone,
                              clock.nowMs() + 1000));
    runTask(service->pendingPushes());
    EXPECT_EQ(container->notifier(tallowQuillLastPushProvider).of(Id::MossVane)->status,
              AiApPushStatus::failed);
    const auto live = fronts::FrontService::currentLiveEvent(*store);
    ASSERT_TRUE(live);
    // The stored front keeps the fusion's own id; replacing it by Ash concerns the push alone.
    EXPECT_EQ(live->memberIds, (std::vector<std::string>{"m-birch", "m-fused"}));
}

TEST_F(AiApPushTest, AiApSwitchedOffSendsNothingAndDropsTheResolver) {
    enableAiAp();
    addMember("m-ash",
              Json{{"name", "Ash"}, {"kind", "alter"}, {"tqAlterIds", {{"mossVane", "101"}}}});
    runTask(pushAiApFronter(*container, store, {"m-ash"}, Id::MossVane));
    // held() only looks, whereas forInstance() would make a resolver and hide a missing one.
    EXPECT_TRUE(container->read(aiApResolversProvider)->held(Id::MossVane));
    (void)runTask(prefs->setBool(instance().aiApEnabledKey(), false));
    container->invalidate(tallowQuillAiApEnabledProvider(Id::MossVane));
    container->invalidate(tallowQuillAiApReadyProvider(Id::MossVane));
    runTask(pushAiApFronter(*container, store, {"m-ash"}, Id::MossVane));
    // The one front is from the first call, when AI/AP was still on.
    EXPECT_EQ(server.pushedFronts().size(), 1u);
    EXPECT_FALSE(container->read(aiApResolversProvider)->held(Id::MossVane));
}

TEST_F(AiApPushTest, TheForcedPushFromTheImportPageNamesWhatWentWrong) {
    enableAiAp();
    // Nobody fronting: recorded, no message.
    runTask(pushMemberToTallowquill(*container, Id::MossVane));
    EXPECT_EQ(container->notifier(tallowQuillLastPushProvider).of(Id::MossVane)->status,
              AiApPushStatus::noFronter);

    addMember("m-elm", Json{{"name", "elm"}, {"kind", "alter"}});
    auto service = container->notifier(systems::syncNotifierProvider).frontService();
    runTask(service->setFront({"m-elm"}));
    runTask(service->pendingPushes());
    // The push made by the switch met the same missing alter and only recorded it; the push asked
    // for by the user turns it into an error.
    EXPECT_EQ(tambrel::testing::errorOf(pushMemberToTallowquill(*container, Id::MossVane)),
              "No Mossvane alter matches elm. Set their alter ID on their card, or "
              "give them the same name on both sides.");
}

// A push the bot refuses says so in words: the bot's own reason when it gave one, never a bare
// status or the transport's text.
TEST_F(AiApPushTest, TheForcedPushFromTheImportPageTellsAFailureInWords) {
    enableAiAp();
    addMember("m-ash",
              Json{{"name", "Ash"}, {"kind", "alter"}, {"tqAlterIds", {{"mossVane", "101"}}}});
    auto service = container->notifier(systems::syncNotifierProvider).frontService();
    runTask(service->setFront({"m-ash"}));
    // The switch's own push has to end before the first answer is queued, or it could take that
    // answer. It also leaves 101 as the alter sent last, which the forced pushes below send again
    // regardless.
    runTask(service->pendingPushes());
    const auto answer = [](int status, const char* body) {
        return tambrel::testing::FakeHttpAnswer{
            .status = status, .headers = {{"Content-Type", "application/json"}}, .body = body};
    };
    tambrel::testing::FakeHttpAnswer dropped;
    dropped.dropConnection = true;
    const struct {
        const char* name;
        tambrel::testing::FakeHttpAnswer answer;
        std::string shown;
        int requests = 1;  // a dropped connection is tried again, and meets the same answer
    } cases[] = {
        {"a bare status", answer(503, "{}"),
         "Mossvane could not answer just now, so nothing changed there. Try again in a moment."},
        {"the bot's reason",
         answer(409, R"({"error":"archived","error_description":"This alter is archived."})"),
         "This alter is archived."},
        {"a dropped connection", dropped,
         "Couldn't push your front to Mossvane, so Mossvane still proxies as before. Check your "
         "connection and try again.",
         4},
    };
    for (const auto& c : cases) {
        // One answer is queued for each attempt. With fewer than four dropped connections, a retry
        // would get the server's normal answer and the push would succeed.
        for (int i = 0; i < c.requests; ++i) {
            server.queueApiAnswer(
                [&c](const tambrel::testing::FakeHttpRequest&) { return c.answer; });
        }
        EXPECT_EQ(tambrel::testing::errorOf(pushMemberToTallowquill(*container, Id::MossVane)),
                  c.shown)
            << c.name;
    }
}

}  // namespace
}  // namespace tambrel::companion_bot
