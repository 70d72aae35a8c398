/*
 * Tests the publish service at two levels. ProjectionPublishTest calls it directly with hooks that
 * read the fixture's fields, so each precondition and failure stage can be switched on alone.
 * ProjectionPublishingTest uses the real hooks, with a container, a registry and stored tokens,
 * and lets member changes and the debounce trigger the work. Time comes from a fake clock, which
 * makes revisions and the debounce predictable, while the sessions run over a real local
 * connection and need the event loop. Written documents are read back and parsed, not just
 * reported as sent.
 */
#include "sharing/projection_publish.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/publish_scheduler.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/testing/fake_sharing_server.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/willow_keystore_interface.h"
#include "images/image_upload_config.h"
#include "members/member_order.h"
#include "online/integration_secrets.h"
#include "online/sync_endpoints.h"
#include "sharing/projection_document.h"
#include "sharing/projection_publisher.h"
#include "sharing/projection_revision_counter.h"
#include "sharing/projection_test_support.h"
#include "sharing/sharing_test_support.h"
#include "sync/wtp/wtp_session.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

// Sets only the id and the name; the other fields keep their defaults.
graph::Member member(const std::string& id, const std::string& name) {
    graph::Member m;
    m.id = id;
    m.name = name;
    return m;
}

// The publish service over our LAN server, the fake sharing server's grants and the device's
// capability store, with hooks the test steers.
class ProjectionPublishTest : public testing::ProjectionServerTest {
public:
    void SetUp() override {
        // The base fixture goes first because its address, keystore and secure storage are used
        // below.
        ProjectionServerTest::SetUp();
        active = m_address;
        prefs.open();
        secrets = std::make_unique<online::IntegrationSecrets>(m_secure, *prefs, clock,
                                                               sharing.projectionBaseUrl());
        // Secrets and counter must exist before makeService, which hands plain pointers to both to
        // the service.
        revisions = std::make_unique<ProjectionRevisionCounter>(*prefs, clock);
        members = {member("m1", "Ash"), member("m2", "Birch")};
        service = makeService();
    }
    void TearDown() override {
        // The service goes first, as it points to the secrets, the counter and the clock.
        service.reset();
        prefs.flush();
        ProjectionServerTest::TearDown();
    }

    // The hooks capture the fixture and read its fields when called, so a test can change a field
    // between two publishes and keep the same service, along with its memory of the last publish.
    std::unique_ptr<ProjectionPublish> makeService() {
        ProjectionPublish::Parts parts;
        parts.keystore = m_keystore;
        parts.capabilities = &secrets->projections;
        parts.revisions = revisions.get();
        parts.clock = &clock;
        parts.hooks.activeAddress = [this] { return active; };
        parts.hooks.systemName = [this](const willow::WillowAddress&) { return name; };
        parts.hooks.members = [this]() -> QCoro::Task<MemberList> {
            // Thrown inside a coroutine, so the error is stored in the task and appears where the
            // service awaits it, as with a real load that fails.
            if (membersFail) throw StateError(QStringLiteral("members did not load"));
            co_return std::make_shared<const std::vector<graph::Member>>(members);
        };
        parts.hooks.discordOwner = [this]() -> QCoro::Task<std::optional<std::string>> {
            co_return std::optional<std::string>(owner);
        };
        parts.hooks.openSession =
            [this](willow::WillowAddress) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            // Counts attempts, including those that fail on the next line. The service's own
            // sessionsOpened counts only sessions it received.
            ++opened;
            if (sessionFails) throw IoError("the sync server is unreachable");
            auto session = openSession();
            // Hands over a session that is already closed. Opening then succeeds and the write
            // fails, which is the one way these tests reach the rejected outcome.
            if (closeBeforeUse) {
                auto closing = session->close();
                co_await std::move(closing);
            }
            co_return session;
        };
        return std::make_unique<ProjectionPublish>(std::move(parts));
    }

    // Gets a grant from the fake sharing server and stores it under the address key, where
    // publishProjection looks for it. A second call replaces the stored capability.
    online::ProjectionCapability pair() {
        ProjectionPublisher::Parts parts;
        parts.keystore = m_keystore;
        parts.http = std::shared_ptr<HttpClient>(buildHttpClient());
        parts.baseUrl = sharing.projectionBaseUrl();
        ProjectionPublisher publisher(std::move(parts));
        const online::ProjectionCapability capability =
            runTask(publisher.grant(m_address, m_address.key()));
        runTask(secrets->projections.put(m_address.key(), capability));
        return capability;
    }

    ProjectionPublishOutcome publish() { return runTask(service->publishProjection()); }

    // The path comes from the grant held by the fake server, so a document written to another path
    // would not be read back.
    std::string readBack(const online::ProjectionCapability& capability) {
        return readProjection(sharing.grant(capability.projectionId)->pathComponents, capability);
    }

    tambrel::testing::FakeClock clock{1'767'323'045'006};
    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeSharingServer sharing;
    std::unique_ptr<online::IntegrationSecrets> secrets;
    std::unique_ptr<ProjectionRevisionCounter> revisions;
    std::unique_ptr<ProjectionPublish> service;

    std::optional<willow::WillowAddress> active;
    // The surrounding blanks are deliberate input for the trimming, which the published
    // displayName is checked against.
    std::optional<std::string> name = std::string("  The Grove ");
    std::optional<std::string> owner = std::string("4242");
    std::vector<graph::Member> members;
    bool membersFail = false;
    bool sessionFails = false;
    bool closeBeforeUse = false;
    int opened = 0;
};

// Each row removes one precondition and expects the matching status. The rows share one fixture,
// so the loop restores the starting state before each of them.
TEST_F(ProjectionPublishTest, NothingIsSentBeforeEverythingIsThere) {
    struct Case {
        const char* name;
        std::function<void(ProjectionPublishTest&)> setUp;
        ProjectionPublishStatus status;
    };
    const std::vector<Case> cases = {
        {"no active system", [](ProjectionPublishTest& t) { t.active.reset(); },
         ProjectionPublishStatus::noSystem},
        {"not paired", [](ProjectionPublishTest&) {}, ProjectionPublishStatus::notPaired},
        {"no Discord account",
         [](ProjectionPublishTest& t) {
             t.pair();
             t.owner.reset();
         },
         ProjectionPublishStatus::noDiscordOwner},
        {"an empty Discord id",
         [](ProjectionPublishTest& t) {
             t.pair();
             t.owner = "";
         },
         ProjectionPublishStatus::noDiscordOwner},
        {"no registry entry",
         [](ProjectionPublishTest& t) {
             t.pair();
             t.name.reset();
         },
         ProjectionPublishStatus::noSystem},
        {"a blank system name",
         [](ProjectionPublishTest& t) {
             t.pair();
             // Not empty as it stands, but trimming leaves nothing, so it ends like a missing
             // name.
             t.name = " \t ";
         },
         ProjectionPublishStatus::noSystem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts unpaired, with everything else in place.
        runTask(secrets->projections.remove(m_address.key()));
        active = m_address;
        name = "Grove";
        owner = "4242";
        c.setUp(*this);
        const ProjectionPublishOutcome outcome = publish();
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.revision, std::nullopt);
        // The counter of attempts is not reset between rows, so a session opened by an earlier row
        // would show up here too.
        EXPECT_EQ(opened, 0);
    }
    // The counter's preference is still absent after the whole table, which shows that none of the
    // early returns took a revision.
    EXPECT_EQ(prefs->getString(std::string(kProjectionRevisionKey)), std::nullopt);
}

// Three publishes with one service: new content, the same content, then a changed name. Only the
// first and the third may open a session.
TEST_F(ProjectionPublishTest, UnchangedContentOpensNoSessionAndChangesPublishAgain) {
    const online::ProjectionCapability capability = pair();
    const ProjectionPublishOutcome first = publish();
    ASSERT_EQ(first.status, ProjectionPublishStatus::published) << first.error.value_or("");
    // With nothing stored yet, the first revision is the current time of the fake clock in
    // microseconds.
    EXPECT_EQ(first.revision, std::to_string(clock.nowMicros()));
    EXPECT_EQ(opened, 1);
    const Json sent = Json::parse(readBack(capability));
    EXPECT_EQ(sent.at("revision"), *first.revision);
    EXPECT_EQ(sent.at("system"), (Json{{"id", m_address.key()},
                                       {"ownerDiscordUserId", "4242"},
                                       {"displayName", "The Grove"}}));
    EXPECT_EQ(sent.at("members").size(), 2u);

    // Same members a moment later: the earlier revision, nothing sent, no revision taken.
    clock.advance(10);
    const std::optional<std::string> counterBefore =
        prefs->getString(std::string(kProjectionRevisionKey));
    // The comparison covers status, revision and error, so the skipped publish has to repeat the
    // first revision exactly.
    EXPECT_EQ(publish(), (ProjectionPublishOutcome{ProjectionPublishStatus::published,
                                                   first.revision, std::nullopt}));
    EXPECT_EQ(opened, 1);
    // The clock has moved on, so a revision taken here would have changed the stored text.
    EXPECT_EQ(prefs->getString(std::string(kProjectionRevisionKey)), counterBefore);

    // A renamed member is published under a new, larger revision.
    members[1].name = "Birch Tree";
    const ProjectionPublishOutcome second = publish();
    ASSERT_EQ(second.status, ProjectionPublishStatus::published);
    // Compared as numbers because text order would mislead: "9" sorts after "10".
    EXPECT_GT(std::stoll(*second.revision), std::stoll(*first.revision));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(Json::parse(readBack(capability)).at("members").at(1).at("displayName"),
              "Birch Tree");
}

// The fingerprint contains the projection id and the content key, so a new grant is a change even
// with the same members.
TEST_F(ProjectionPublishTest, NewPairingPublishesAgainWithUnchangedMembers) {
    (void)pair();
    ASSERT_EQ(publish().status, ProjectionPublishStatus::published);
    const online::ProjectionCapability again = pair();
    clock.advance(1);
    const ProjectionPublishOutcome outcome = publish();
    EXPECT_EQ(outcome.status, ProjectionPublishStatus::published);
    EXPECT_EQ(opened, 2);
    // Read with the new capability, since the point of publishing again is that the new reader
    // gets the document.
    EXPECT_EQ(Json::parse(readBack(again)).at("revision"), *outcome.revision);
}

// Walks through three stages of failure: before a revision is taken, after it but without a
// session, and with a session whose write fails. The flags are reset after each block so that the
// failures do not overlap.
TEST_F(ProjectionPublishTest, FailuresAreReportedWithTheRevisionTakenSoFar) {
    (void)pair();
    {
        testing::LogLines log;
        membersFail = true;
        const ProjectionPublishOutcome outcome = publish();
        EXPECT_EQ(outcome.status, ProjectionPublishStatus::failed);
        // The list is read before the counter is asked, so there is no revision to report, and the
        // log line says null.
        EXPECT_EQ(outcome.revision, std::nullopt);
        EXPECT_EQ(outcome.error, "Bad state: members did not load");
        EXPECT_TRUE(
            log.has("[ProjectionPublish] revision null failed: Bad state: members did not load"));
        EXPECT_EQ(opened, 0);
        membersFail = false;
    }
    {
        testing::LogLines log;
        sessionFails = true;
        const ProjectionPublishOutcome outcome = publish();
        EXPECT_EQ(outcome.status, ProjectionPublishStatus::failed);
        // The revision was taken before the opener was called, so it is reported although nothing
        // was sent.
        ASSERT_TRUE(outcome.revision);
        EXPECT_EQ(outcome.error, "the sync server is unreachable");
        EXPECT_TRUE(log.has("[ProjectionPublish] revision " + *outcome.revision +
                            " failed: the sync server is unreachable"));
        sessionFails = false;
    }
    {
        testing::LogLines log;
        closeBeforeUse = true;
        const ProjectionPublishOutcome outcome = publish();
        EXPECT_EQ(outcome.status, ProjectionPublishStatus::failed);
        EXPECT_EQ(outcome.error, std::string(kServerRejectedEntry));
        // This line carries the publisher's tag, not the service's: the publisher logs the failed
        // write and returns false, and the service turns that into the rejected outcome.
        EXPECT_TRUE(log.has("[ProjectionPublisher] PUT failed: "));
        closeBeforeUse = false;
    }
    // A failed publish leaves nothing behind that would skip the next one.
    const int before = opened;
    EXPECT_EQ(publish().status, ProjectionPublishStatus::published);
    EXPECT_EQ(opened, before + 1);
}

TEST_F(ProjectionPublishTest, RevisionPastTheContractFailsWithoutASession) {
    (void)pair();
    // The largest number with 19 digits. The next one, 10000000000000000000, has 20 and is refused
    // by the counter.
    const std::string stored = Json{{m_address.key(), "9999999999999999999"}}.dump();
    ASSERT_TRUE(runTask(prefs->setString(std::string(kProjectionRevisionKey), stored)));
    const ProjectionPublishOutcome outcome = publish();
    EXPECT_EQ(outcome.status, ProjectionPublishStatus::failed);
    // The counter threw before the assignment in publishChanged, so the outcome has an error but
    // no revision.
    EXPECT_EQ(outcome.revision, std::nullopt);
    EXPECT_EQ(outcome.error,
              "Bad state: projection revision 10000000000000000000 is outside the "
              "wire contract (positive, at most 19 digits)");
    EXPECT_EQ(opened, 0);
    // The refused step must not be written back, so the stored text is unchanged.
    EXPECT_EQ(prefs->getString(std::string(kProjectionRevisionKey)), stored);
}

TEST_F(ProjectionPublishTest, UnreadableCapabilityCountsAsUnpairedAndStaysStored) {
    // The entry exists under the right address, but its projectionId is a number where text is
    // needed, so it cannot be read as a capability.
    const std::string damaged = Json{{m_address.key(), Json{{"projectionId", 5}}}}.dump();
    runTask(secrets->tokens.write(std::string(online::kProjectionCapsKey), damaged));
    EXPECT_EQ(publish().status, ProjectionPublishStatus::notPaired);
    // Reading must neither delete nor rewrite the damaged entry.
    EXPECT_EQ(runTask(secrets->tokens.read(std::string(online::kProjectionCapsKey))), damaged);
}

// ---- Started at the first frame, through the container -----------------------------------------

const state::NotifierProvider<state::SimpleValueNotifier<std::vector<graph::Member>>>
    testMembersProvider{
        "testMembersProvider", [] {
            return std::make_unique<state::SimpleValueNotifier<std::vector<graph::Member>>>(
                std::vector<graph::Member>{member("m1", "Ash")});
        }};

// Runs the container path with the hooks that createProjectionPublish binds. Setup therefore has
// to supply all that they read: endpoint, Discord entries, registry entry, keystore, clock and
// capability.
class ProjectionPublishingTest : public testing::ProjectionServerTest {
protected:
    void SetUp() override {
        ProjectionServerTest::SetUp();
        prefs.open();
        // syncUrl is virtual and is called from SetUp, not from a constructor, so the override of
        // a derived fixture takes effect.
        ASSERT_TRUE(runTask(online::storeSyncEndpoints(*prefs, {{syncUrl(), std::nullopt}})));
        // With these two entries discordOwnerOf finds tokens and then the stored id 4242, so no
        // account fetch is needed.
        runTask(m_secure.write("discord.oauth.refresh_token", "discord-refresh"));
        runTask(m_secure.write("discord.oauth.user_id", "4242"));
        registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
        systems::SystemRegistryEntry entry;
        entry.address = m_address;
        entry.name = "Grove";
        registry->load(m_address, graphStore, entry);
        // The active system provides the address, and the entry loaded above provides the name for
        // the document.
        registry->setActive(m_address);
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&m_secure),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            systems::systemRegistryProvider.overrideWithValue(registry),
            graph::willowKeystoreOverride(m_keystore),
            members::membersProvider.overrideWith(
                [](state::Ref ref) -> QCoro::Task<graph::SharedMembers> {
                    // Watching, not just reading, is what makes a list set later arrive as a new
                    // value.
                    co_return ref.watch(testMembersProvider);
                })});
        secrets = std::make_shared<online::IntegrationSecrets>(m_secure, *prefs, clock,
                                                               "https://sync.test/projection");
        // Has to happen before publishing starts, because createProjectionPublish throws while
        // there are no integration secrets.
        container->notifier(online::integrationSecretsProvider).set(secrets);
        // Made up locally, without a grant. Publishing needs only the stored capability, here with
        // a key of 32 bytes.
        capability = online::ProjectionCapability{"proj-7", "read-7", base::Bytes(32, 9)};
        runTask(secrets->projections.put(m_address.key(), capability));
    }
    void TearDown() override {
        // The container goes first because the publishing slot in it uses the preferences and the
        // clock.
        container.reset();
        prefs.flush();
        ProjectionServerTest::TearDown();
    }

    // The sync endpoint in the preferences: our LAN server, unless the test makes it unreachable.
    virtual std::string syncUrl() const { return endpoint(); }

    std::shared_ptr<ProjectionPublishing> slot() {
        return container->read(projectionPublishingProvider);
    }
    // Lets the debounce run out and waits for the publish it starts.
    void publishDue() {
        // Pending events run first so that a member list still on its way can make its request.
        // Otherwise the clock would move before there is a debounce to run out.
        tambrel::testing::drainEvents();
        clock.advance(kProjectionPublishDebounceMs);
        const PublishScheduler& scheduler = *slot()->scheduler;
        QElapsedTimer timer;
        timer.start();
        // The debounce follows the fake clock, but the connection takes real time. The loop keeps
        // processing events until the scheduler is idle and gives up after 20 seconds.
        while (scheduler.state() != PublishScheduler::State::Idle && timer.elapsed() < 20'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
        // A failure here ends only this helper; the test that called it continues with its next
        // line.
        ASSERT_EQ(scheduler.state(), PublishScheduler::State::Idle);
    }
    tambrel::testing::FakeClock clock{1'767'323'045'006};
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<graph::InMemoryGraphStore> graphStore =
        std::make_shared<graph::InMemoryGraphStore>();
    std::shared_ptr<systems::SystemRegistry> registry;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    online::ProjectionCapability capability;
    std::unique_ptr<state::Container> container;
};

TEST_F(ProjectionPublishingTest, FirstFrameStartsPublishingAndMemberChangesPublish) {
    startProjectionPublishing(*container);
    // Returns at once because the slot has a scheduler. A second listener or service would disturb
    // the session counts below.
    startProjectionPublishing(*container);  // once per container
    ASSERT_TRUE(slot()->scheduler);
    // The member list's first value asks for a publish.
    tambrel::testing::drainEvents();
    // Requested but not run: the fake clock has not moved, so the 5000 ms have not passed.
    EXPECT_EQ(slot()->scheduler->state(), PublishScheduler::State::Scheduled);
    publishDue();
    EXPECT_EQ(slot()->service->sessionsOpened(), 1);
    // This publisher only works out the path, for which the keystore is enough. There is no grant
    // on the fake server to take the path from, as the other fixture does.
    ProjectionPublisher::Parts parts;
    parts.keystore = m_keystore;
    const std::vector<std::string> path =
        runTask(ProjectionPublisher(std::move(parts)).encryptedPath(m_address))
            .components()
            .toVector();
    Json sent = Json::parse(readProjection(path, capability));
    EXPECT_EQ(sent.at("system").at("displayName"), "Grove");
    EXPECT_EQ(sent.at("system").at("ownerDiscordUserId"), "4242");
    EXPECT_EQ(sent.at("members").size(), 1u);

    // A new member list publishes again; the same list again sends nothing.
    container->notifier(testMembersProvider)
        .set(std::vector<graph::Member>{member("m1", "Ash"), member("m2", "Birch")});
    publishDue();
    EXPECT_EQ(slot()->service->sessionsOpened(), 2);
    sent = Json::parse(readProjection(path, capability));
    EXPECT_EQ(sent.at("members").size(), 2u);
    // The request does run a publish, but the fingerprint matches the last one, so the count stays
    // at two.
    requestProjectionPublish(*container);
    publishDue();
    EXPECT_EQ(slot()->service->sessionsOpened(), 2);
}

class UnreachableSyncServerTest : public ProjectionPublishingTest {
protected:
    // No server is expected on this port, so the connection fails after the revision has been
    // taken.
    std::string syncUrl() const override { return "ws://127.0.0.1:1/wtp"; }
};

TEST_F(UnreachableSyncServerTest, PublishFailsAndIsLogged) {
    testing::LogLines log;
    startProjectionPublishing(*container);
    publishDue();
    // The opener threw before the service counted the session.
    EXPECT_EQ(slot()->service->sessionsOpened(), 0);
    // The clock has not moved since the publish ran, so the revision in the log equals the present
    // time.
    EXPECT_TRUE(log.has("[ProjectionPublish] revision " + std::to_string(clock.nowMicros())));
    // The rest of the message comes from the network layer and may differ between platforms, so
    // only the fixed part is checked.
    EXPECT_TRUE(log.has(" failed: "));
}

// Fixes the exact text: a missing revision appears as the word null, and the outcome uses the bare
// status name, while the free toText puts the type name in front.
TEST(ProjectionPublishOutcomeTest, TextForms) {
    EXPECT_EQ((ProjectionPublishOutcome{ProjectionPublishStatus::published, "17"}).toText(),
              "ProjectionPublishOutcome(published, revision: 17)");
    EXPECT_EQ((ProjectionPublishOutcome{ProjectionPublishStatus::notPaired}).toText(),
              "ProjectionPublishOutcome(notPaired, revision: null)");
    EXPECT_EQ(toText(ProjectionPublishStatus::noDiscordOwner),
              "ProjectionPublishStatus.noDiscordOwner");
}

}  // namespace
}  // namespace tambrel::sharing
