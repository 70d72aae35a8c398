#include "companion_bot/tallowquill_wiring.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>

#include "companion_bot/companion_system_test_support.h"
#include "companion_bot/tallowquill_card_actions.h"
#include "core/async/task_helpers.h"
#include "core/net/http_client.h"
#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "import/integration_catalogue.h"
#include "online/lan_mirror.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "systems/sync_notifier.h"

namespace tambrel::companion_bot {
namespace {

using namespace testing;

// Pushes that record which of them ran.
class RecordingPushes : public fronts::NoOpFrontPushes {
public:
    // Borrows the fixture's list and appends one word per call, in call order. Pushes that are not
    // overridden here do nothing and leave no entry.
    explicit RecordingPushes(std::vector<std::string>& calls) : m_calls(calls) {}
    QCoro::Task<void> pushPluralSyncFront(fronts::StoreRef, std::vector<std::string>) override {
        m_calls.push_back("pluralsync");
        co_return;
    }
    void forgetLastPushedAlter(TallowquillInstanceId) override { m_calls.push_back("forget"); }
    QCoro::Task<void> pushWatchFront(fronts::StoreRef) override {
        m_calls.push_back("watch");
        co_return;
    }

private:
    std::vector<std::string>& m_calls;
};

// The container as start-up makes it: the companion wiring over recording inner pushes, and a
// browser that follows the bot's sign-in back.
class CompanionWiringTest : public CompanionSystemTest {
protected:
    CompanionWiringTest() {
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&storage),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            graph::willowKeystoreOverride(keystore),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            tallowquillInstancesOverride(),
            fronts::frontServiceFactoryOverride(),
            systemBrowserProvider.overrideWithValue(BrowserOpener([this](const std::string& url) {
                // Counts every attempt to open the page, including those that the flags then turn
                // down.
                ++browserOpened;
                if (!browserAnswers) return false;  // no browser on this desktop
                if (!browserFollows) return true;   // the page stays open, never finished
                // This coroutine takes what it needs as parameters and captures nothing. It
                // outlives the lambda object, whose captures would be gone after the first
                // suspension, while parameters are kept in the coroutine's own frame.
                auto visit = [](HttpClient& client, std::string target) -> QCoro::Task<void> {
                    HttpRequest request;
                    request.url = std::move(target);
                    auto sending = client.send(std::move(request));
                    (void)co_await std::move(sending);
                };
                // The request runs on by itself and the opener answers at once, as a desktop does
                // when it hands a page to the browser. The sign-in can then go on to receive the
                // visit.
                startDetached(visit(browser, url), "test", "browser");
                return true;
            }))};
        // The recording pushes are handed in as the inner set, so a test can tell whether the
        // wiring still calls them beside the companion's own.
        for (state::Override& o : tallowquillWiringOverrides([this](state::Container&) {
                 return std::shared_ptr<fronts::FrontPushes>(
                     std::make_shared<RecordingPushes>(calls));
             })) {
            overrides.push_back(std::move(o));
        }
        // The base fixture's container gives way to this one, which alone has the wiring.
        container = std::make_unique<state::Container>(std::move(overrides));
    }
    std::shared_ptr<fronts::FrontService> fronts() {
        return container->notifier(systems::syncNotifierProvider).frontService();
    }

    PlatformHttpClient browser;
    bool browserFollows = true;
    bool browserAnswers = true;
    int browserOpened = 0;
    std::vector<std::string> calls;
};

TEST_F(CompanionWiringTest, TheOneSetOfPushesCarriesTheInnerOnesAndTheCompanionBot) {
    addMember("m-ash",
              Json{{"name", "Ash"}, {"kind", "alter"}, {"tqAlterIds", {{"mossVane", "7"}}}});
    server.putAlter(Json{{"alterId", "7"}, {"username", "ash"}, {"displayName", "Ash"}});
    signIn("alters:read system:ai-ap");
    (void)runTask(setTallowquillAiApEnabled(*container, true, Id::MossVane));
    runTask(fronts()->setFront({"m-ash"}));
    // setFront returns before the pushes are through, so they are awaited before the server and
    // the list are examined.
    runTask(fronts()->pendingPushes());
    EXPECT_EQ(server.pushedFronts(), std::vector<std::string>{"7"});
    // Looks for the entry anywhere in the list: the order of the inner pushes is not part of what
    // is promised here.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "pluralsync"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "watch"), calls.end());
    // A switch that the wearable already took to the bot: the resolver forgets, the inner too.
    auto& pushes = *container->read(fronts::frontPushesProvider);
    pushes.forgetLastPushedAlter(Id::MossVane);
    EXPECT_EQ(calls.back(), "forget");
    // The resolver is the companion side's memory of the last alter sent. It must be empty too, or
    // the call would have reached the inner pushes alone.
    EXPECT_FALSE(container->read(aiApResolversProvider)->held(Id::MossVane)->lastPushed());
}

TEST_F(CompanionWiringTest, AfterAPluralKitApplyEachInstanceLinksByName) {
    addMember("m-ash", Json{{"name", "Ash"}, {"kind", "alter"}});
    server.putAlter(Json{{"alterId", "7"}, {"username", "ash"}, {"displayName", "Ash"}});
    signIn("alters:read");
    const pluralkit::PkAfterApplyPass pass = container->read(pluralkit::pkAfterApplyPassProvider);
    ASSERT_TRUE(pass);
    // Calls the hook directly with the target system, as happens at the end of a PluralKit apply.
    runTask(pass(*container, address));
    // Nothing but the name ties the two together: the member Ash gets the id of the alter called
    // Ash.
    EXPECT_EQ(props("m-ash")["tqAlterIds"]["mossVane"], "7");
    // The bot refusing everything does not reach the apply.
    server.queueApiAnswer(500, "{}");
    server.queueApiAnswer(500, "{}");
    // The helper gives this text when the task ended without an exception, so the refused requests
    // stayed inside the hook.
    EXPECT_EQ(tambrel::testing::errorOf(pass(*container, address)), "<no error>");
}

// Link from the integrations page, pull, a front change pushed to the bot, unlink.
TEST_F(CompanionWiringTest, LinkPullPushAndUnlinkFromTheIntegrationsPage) {
    addMember("m-ash", Json{{"name", "Ash"}, {"kind", "alter"}});
    server.putAlter(Json{{"alterId", "7"}, {"username", "ash"}, {"displayName", "Ash"}});
    server.putAlter(Json{{"alterId", "8"}, {"username", "birch"}, {"displayName", "Birch"}});
    (void)runTask(prefs->setBool(instance().aiApEnabledKey(), true));
    const importing::CompanionBotLink link = container->read(importing::companionBotLinkProvider);
    ASSERT_TRUE(link.link);
    EXPECT_EQ(link.availability(importing::IntegrationSource::MossVane),
              importing::CompanionBotAvailability::Ready);
    // The variable shares its name with the namespace, but a name in front of :: is looked up
    // among namespaces and types only, so importing:: still works below.
    std::vector<bool> importing;
    // The subscription is kept in a variable so that it lasts for the whole test.
    auto flag = container->listen(online::rawImportInFlightProvider,
                                  [&](const bool& on) { importing.push_back(on); });
    const std::optional<importing::CompanionBotLinkOutcome> outcome =
        runTask(link.link(importing::IntegrationSource::MossVane));
    // Exactly two changes: raised once when the import starts and lowered once when it ends, with
    // no flicker between the sign-in and the pull.
    EXPECT_EQ(importing, (std::vector<bool>{true, false}));
    // The sign-in linked Ash by name; the pull brought Birch in.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->created, 1);
    // Ash is not counted as matched, because the sweep at sign-in had linked that member before
    // the pull looked at it.
    EXPECT_EQ(outcome->matched, 0);
    ASSERT_TRUE(outcome->sweep.has_value());
    EXPECT_EQ(*outcome->sweep, (importing::CompanionBotLinkOutcome::SweepCounts{1, 0, 0, 0}));
    // Ash was linked by name at sign-in; Birch came in as a new member.
    const systems::StoreRef live = registry->storeFor(address);
    EXPECT_EQ(live->nodeById("m-ash")->properties.json()["tqAlterIds"]["mossVane"], "7");
    // The id of a member brought in by the pull is made from the instance and the alter id, here
    // mossVane and 8.
    ASSERT_TRUE(live->nodeById("tq_mossVane_8"));
    EXPECT_EQ(container->read(importing::companionBotLinkProvider)
                  .signedIn(importing::IntegrationSource::MossVane),
              true);

    runTask(fronts()->setFront({"tq_mossVane_8"}));
    runTask(fronts()->pendingPushes());
    // The new member can be pushed straight away, which shows that the pull stored its link and
    // did not merely create it.
    EXPECT_EQ(server.pushedFronts().back(), "8");

    runTask(link.disconnect(importing::IntegrationSource::MossVane));
    EXPECT_EQ(prefs->getBool(instance().aiApEnabledKey()), false);
    // Earlier pushes remain in the server's list, so the length is what shows that nothing was
    // added.
    const size_t sent = server.pushedFronts().size();
    runTask(fronts()->setFront({"m-ash"}));
    runTask(fronts()->pendingPushes());
    EXPECT_EQ(server.pushedFronts().size(), sent);  // unlinked: nothing goes out
    // Disconnecting turns the pushes off but leaves the alter ids on the members.
    EXPECT_EQ(live->nodeById("m-ash")->properties.json()["tqAlterIds"]["mossVane"], "7");
}

}  // namespace
}  // namespace tambrel::companion_bot

namespace tambrel::companion_bot {
namespace {

using namespace testing;

class ProxyBackendChoiceTest : public CompanionSystemTest {};

TEST_F(ProxyBackendChoiceTest, TheChoiceIsKeptPerSystemAndAnUnreadableValueReplaced) {
    const std::string key = address.key();
    // The preference holds one JSON object from system key to backend name. A choice changes only
    // the entry of the active system, so "other" survives. Text that is not such an object is
    // replaced as a whole: "[1]" becomes an object with this system's entry alone.
    const struct {
        const char* what;
        std::optional<std::string> stored;
        richtext::ProxyBackend chosen;
        Json after;
    } cases[] = {
        {"nothing stored", std::nullopt, richtext::ProxyBackend::tallowQuill,
         Json{{key, "tallowquill"}}},
        {"another system's choice stays", R"({"other":"pluralkit"})",
         richtext::ProxyBackend::pluralKit, Json{{"other", "pluralkit"}, {key, "pluralkit"}}},
        {"not JSON", "{nope", richtext::ProxyBackend::tallowQuill, Json{{key, "tallowquill"}}},
        {"a list", "[1]", richtext::ProxyBackend::pluralKit, Json{{key, "pluralkit"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored) {
            (void)runTask(prefs->setString(kPrimaryProxyBackendKey, *c.stored));
        } else {
            (void)runTask(prefs->remove(kPrimaryProxyBackendKey));
        }
        EXPECT_TRUE(runTask(setPrimaryProxyBackend(*container, c.chosen)));
        // Compares parsed values, so spacing and the order of the keys do not matter.
        EXPECT_EQ(Json::parse(*prefs->getString(kPrimaryProxyBackendKey)), c.after);
        EXPECT_EQ(runTask(container->future(primaryProxyBackendProvider)), c.chosen);
    }
    // A choice the file refuses is answered as such and holds until the next start.
    prefs.refuseWrites();
    EXPECT_FALSE(runTask(setPrimaryProxyBackend(*container, richtext::ProxyBackend::tallowQuill)));
    // The last case left pluralKit stored, so tallowQuill can only come from the running
    // container: the refused write is reported as false, yet the new choice is the one in use.
    EXPECT_EQ(runTask(container->future(primaryProxyBackendProvider)),
              richtext::ProxyBackend::tallowQuill);
    prefs.refuseWrites(false);
    const TallowquillInstance moss = instance(Id::MossVane);
    const TallowquillInstance upstream = instance(Id::Upstream);
    // rfind with position 0 can match at the very start only, so a result of 0 means that the
    // command begins with this prefix. Each instance has its own.
    EXPECT_EQ(aiApFollowCommand(moss).rfind("mv;ap ", 0), 0u);
    EXPECT_EQ(aiApFollowCommand(upstream).rfind("tq;ap ", 0), 0u);
}

}  // namespace
}  // namespace tambrel::companion_bot

namespace tambrel::companion_bot {
namespace {

// The page's cancel ends a sign-in the browser never finished: the link ends quietly.
TEST_F(CompanionWiringTest, TheIntegrationsPageCancelEndsASignInLeftInTheBrowser) {
    // The opener reads the flag when it is called, so setting it after the container was built
    // still works.
    browserFollows = false;
    const importing::CompanionBotLink link = container->read(importing::companionBotLinkProvider);
    ASSERT_TRUE(link.link && link.cancelLink);
    // The task is kept and not awaited yet: with the page left open it would not end by itself,
    // and the cancel has to come while it is under way.
    auto linking = link.link(importing::IntegrationSource::MossVane);
    QDeadlineTimer deadline(10'000);
    // Waits until the page has been opened, so the cancel meets a sign-in that has really begun.
    while (browserOpened == 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    ASSERT_EQ(browserOpened, 1);
    link.cancelLink(importing::IntegrationSource::MossVane);
    // No value and no exception: a cancelled link is neither an outcome nor an error to show.
    EXPECT_EQ(runTask(std::move(linking)), std::nullopt);
    EXPECT_FALSE(container->read(importing::companionBotLinkProvider)
                     .signedIn(importing::IntegrationSource::MossVane));
}

// Without a browser the integrations page's link names what is missing, and tells its steps.
TEST_F(CompanionWiringTest, ALinkWithoutABrowserNamesTheMissingBrowser) {
    browserAnswers = false;
    const importing::CompanionBotLink link = container->read(importing::companionBotLinkProvider);
    ASSERT_TRUE(link.linkWithSteps);
    std::vector<importing::CompanionBotLinkStep> steps;
    EXPECT_EQ(tambrel::testing::errorOf(link.linkWithSteps(
                  importing::IntegrationSource::MossVane,
                  [&steps](importing::CompanionBotLinkStep step) { steps.push_back(step); })),
              "Couldn't open the Mossvane sign-in page — no browser answered, so nothing was "
              "linked. Set up a default web browser on this device and press Link again.");
    // One attempt and no retry after the refusal.
    EXPECT_EQ(browserOpened, 1);
    // The step is told before the browser's answer is known, so it appears even though the opening
    // fails.
    EXPECT_EQ(steps.front(), importing::CompanionBotLinkStep::OpeningBrowser);
    EXPECT_FALSE(container->read(importing::companionBotLinkProvider)
                     .signedIn(importing::IntegrationSource::MossVane));
}

// A refused sign-in reaches the integrations page as its sentence, never as the error's text.
TEST_F(CompanionWiringTest, AFailedSignInFromTheIntegrationsPageReadsAsASentence) {
    const importing::CompanionBotLink link = container->read(importing::companionBotLinkProvider);
    ASSERT_TRUE(link.link);
    // The browser follows the page in this test, so the sign-in gets as far as asking for its
    // token and fails there. The word "internal" from the answer must not turn up in the sentence
    // below.
    server.queueTokenAnswer(500, R"({"error":"internal"})");
    EXPECT_EQ(tambrel::testing::errorOf(link.link(importing::IntegrationSource::MossVane)),
              "Couldn't sign in to Mossvane, so nothing was linked. Try again in a moment, and "
              "let us know if it keeps failing.");
    EXPECT_FALSE(container->read(importing::companionBotLinkProvider)
                     .signedIn(importing::IntegrationSource::MossVane));
}

}  // namespace
}  // namespace tambrel::companion_bot
