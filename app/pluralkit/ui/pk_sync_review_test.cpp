// The review of a PluralKit connect into a system that has fronts of its own, through the sheet
// the user sees, against the PluralKit fake.

#include <gtest/gtest.h>

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <chrono>

#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "fronts/front_service.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/front_event.h"
#include "graph/graph_test_util.h"
#include "history/history_test_support.h"
#include "online/integration_secrets.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_snapshots.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "systems/system_registry.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit::ui {
namespace {

using graph::GraphNode;
using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using systems::SyncJobKind;
using tambrel::testing::runTask;

// The fake server is told to accept this token for the system "sysaa" and the sync run connects
// with it, so both sides must use the same constant.
constexpr const char* kToken = "pk-secret-token";

// Home (active) has Alder and Birch and a front history of its own: Alder, Birch, then Alder
// again, still fronting. PluralKit's system has a member and no switches at all.
class PkSyncReviewTest : public history::testing::HistoryFixture {
protected:
    // The order matters: preferences are open before the container takes them, home is active
    // before the front service is asked for, and the local fronts exist before a sync can run.
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        // The overrides hold pointers to the fixture's clock, preferences and other fakes, and the
        // client maker captures the fixture itself, so the container must not outlive them.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            pkConnectionLookupOverride(),
            pkSnapshotSupportDirectoryProvider.overrideWithValue(root()),
            fronts::frontServiceFactoryOverride(),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                // Requests go over real HTTP to the fake server's address. The last argument is a
                // coroutine that finishes at once whatever number it is given, so a delay
                // requested through it costs the test no time.
                return std::make_unique<PkApiClient>(
                    t, std::make_unique<PlatformHttpClient>(), server.baseUrl(),
                    [](int64_t) -> QCoro::Task<void> { co_return; });
            }))});
        secrets = online::installIntegrationSecrets(*container, keyring);
        home = systems::testing::address(1);
        homeStore = load(home, systems::testing::storeWith(R"({"username":"Home"})"));
        homeStore->upsertNode(node("member_alder", NodeType::Member, R"({"name":"Alder"})"));
        homeStore->upsertNode(node("member_birch", NodeType::Member, R"({"name":"Birch"})"));
        registry().setActive(home);
        // The clock starts at noon local time and moves an hour before each front, so the three
        // fronts start at 13:00, 14:00 and 15:00, and 15:00 is the time the tests begin with.
        clock.setNowMs(QDateTime(QDate(2024, 6, 1), QTime(12, 0)).toMSecsSinceEpoch());
        // The service is asked for without an address, which is why home was made active above.
        auto service = container->notifier(systems::syncNotifierProvider).frontService();
        // A fatal failure here leaves SetUp early. GoogleTest then skips the test body but still
        // calls TearDown, which copes with a window that was never made.
        ASSERT_TRUE(service);
        for (const char* id : {"member_alder", "member_birch", "member_alder"}) {
            clock.setNowMs(clock.nowMs() + 3'600'000);
            runTask(service->setFront({id}));
        }

        server.setToken(kToken, "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff",)"
                           R"("name":"The Meadow","created":"2023-03-04T05:06:07.000000Z"})"));
        // Cove shares a name with neither local member, and no switches are added, so the fronts
        // in these tests can only come from the local history.
        server.addMember(
            J(R"({"id":"ccccc","uuid":"33333333-3333-4333-8333-333333333333","name":"Cove"})"));
        window = std::make_unique<QWidget>();
        window->resize(700, 900);
        window->show();
    }
    void TearDown() override {
        window.reset();
        // The container is a member of the base class, so left to the destructors it would outlive
        // this class's preferences, keyring and server. Resetting it here ends it while they still
        // exist.
        container.reset();
        prefs.flush();
        HistoryFixture::TearDown();
    }

    // Counts ended and running fronts alike and skips tombstoned nodes, so closing a front leaves
    // the number as it was, while deleting one lowers it.
    size_t periods() {
        size_t n = 0;
        for (const GraphNode& e : registry().storeFor(home)->nodesOfType(NodeType::FrontEvent)) {
            if (!e.isTombstoned()) ++n;
        }
        return n;
    }
    // Gives the running front's members, or an empty list when nobody fronts.
    std::vector<std::string> liveFront() {
        const auto live = fronts::FrontService::currentLiveEvent(*registry().storeFor(home));
        return live ? live->memberIds : std::vector<std::string>{};
    }
    // Looks only among top-level widgets and passes over hidden sheets, so null means that no
    // sheet is on screen at the moment.
    static StagedReviewSheet* shownSheet() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* s = qobject_cast<StagedReviewSheet*>(w); s && s->isVisible()) return s;
        }
        return nullptr;
    }
    // The sheet once it shows (it is built after its fonts are loaded on a worker), or null
    // when nothing shows it within the wait.
    static StagedReviewSheet* sheetWhenShown() {
        bool waited = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&waited] { waited = true; });
        // The event loop below sleeps until something happens. The timer's own event wakes it
        // after ten seconds, so a sheet that never shows ends in null and not in an endless wait.
        limit.start(std::chrono::seconds(10));
        StagedReviewSheet* sheet = shownSheet();
        while (!sheet && !waited) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            sheet = shownSheet();
        }
        return sheet;
    }
    // A missing label gives an empty string, so a comparison with the expected text fails without
    // dereferencing null.
    static QString textOf(QWidget& root, const char* name) {
        auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }

    // The connect as the settings page runs it: the pull, the sheet over the window, and the
    // apply with what the sheet answers; `choose` acts on the sheet before Apply.
    void connectThroughTheSheet(const std::function<void(StagedReviewSheet&)>& choose) {
        runTask(pkSyncRun(*container, kToken, PkImportOptions{}, home, true));
        // This copy holds the review that the payload pointer below points into, so it has to stay
        // alive while the sheet is in use.
        const systems::SyncJobState waiting = container->read(systems::syncNotifierProvider);
        ASSERT_EQ(waiting.kind, SyncJobKind::SyncAwaitingReview) << waiting.message;
        const auto* payload = dynamic_cast<const PkSyncReviewPayload*>(waiting.review.get());
        ASSERT_NE(payload, nullptr);
        // The task is kept and not waited for yet: it yields its result once the sheet is
        // answered, and the click on Apply comes only further down.
        auto reviewing = openPkMemberMatching(window.get(), payload->plan, payload->summary,
                                              QStringLiteral("Nothing merges until you apply."),
                                              QStringLiteral("Review PluralKit sync"));
        StagedReviewSheet* sheet = sheetWhenShown();
        ASSERT_NE(sheet, nullptr);
        // A failed ASSERT inside the callback returns from the callback alone, so Apply is still
        // clicked afterwards.
        choose(*sheet);
        sheet->applyButton()->click();
        const std::optional<StagedReviewResult> result = runTask(std::move(reviewing));
        // An empty result would mean that the sheet closed without choices to apply.
        ASSERT_TRUE(result);
        runTask(applyPendingPkSync(*container, result->decisions, result->chosenSections));
        // The state is read again because the earlier copy still says that the review is waiting.
        const systems::SyncJobState done = container->read(systems::syncNotifierProvider);
        ASSERT_EQ(done.kind, SyncJobKind::SyncCompleted) << done.message;
    }

    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    testing::FakePluralKitServer server;
    graph::WillowAddress home{};
    systems::StoreRef homeStore;
    std::unique_ptr<QWidget> window;
};

// The sheet says what the front sections would replace and end, and PluralKit's empty answer
// leaves both unticked: applying the choices as they stand keeps every local period and the
// running front.
TEST_F(PkSyncReviewTest, AnEmptyPluralKitHistoryReplacesNothingWithTheSheetsOwnChoices) {
    // Checks the starting point first, since the same two values are expected after the sync and
    // would prove little if the setup had differed.
    ASSERT_EQ(periods(), 3u);
    ASSERT_EQ(liveFront(), std::vector<std::string>{"member_alder"});
    connectThroughTheSheet([](StagedReviewSheet& sheet) {
        ASSERT_NE(sheet.sectionRow("frontHistory"), nullptr);
        ASSERT_NE(sheet.sectionRow("currentFront"), nullptr);
        EXPECT_FALSE(sheet.sectionRow("frontHistory")->isChecked());
        EXPECT_FALSE(sheet.sectionRow("currentFront")->isChecked());
        // The system section is ticked by default, so the apply still has something chosen while
        // both front sections are left out.
        EXPECT_TRUE(sheet.sectionRow("system")->isChecked());
        EXPECT_EQ(textOf(sheet, "stagedConsequence_frontHistory"),
                  QStringLiteral("PluralKit has no front history: the 3 front periods here stay "
                                 "as they are."));
        // The text tells what ticking the section would do, and it is there even though the box is
        // unticked.
        EXPECT_EQ(textOf(sheet, "stagedConsequence_currentFront"),
                  QStringLiteral("Ends Alder's front. PluralKit has no current front."));
    });
    EXPECT_EQ(periods(), 3u);
    EXPECT_EQ(liveFront(), std::vector<std::string>{"member_alder"});
}

// "Current front" ticked against PluralKit's empty answer ends the running front here as the
// sheet says: its period stays in the history, closed at the apply, and nobody fronts after.
TEST_F(PkSyncReviewTest, TickingCurrentFrontClosesTheRunningFrontAndKeepsItsPeriod) {
    // Taken before the sync because no live event is left to ask afterwards, and the id and start
    // are needed to find and compare the closed period.
    const auto running = fronts::FrontService::currentLiveEvent(*homeStore);
    ASSERT_TRUE(running.has_value());
    // Ten minutes pass, from 15:00 to 15:10, so an end equal to the apply time cannot be mistaken
    // for the front's start.
    clock.setNowMs(clock.nowMs() + 600'000);
    const int64_t appliedAt = clock.nowMs();
    connectThroughTheSheet([](StagedReviewSheet& sheet) {
        ASSERT_NE(sheet.sectionRow("currentFront"), nullptr);
        // The box starts unticked, so one click ticks it, and the history section must not follow.
        sheet.sectionRow("currentFront")->click();
        EXPECT_TRUE(sheet.sectionRow("currentFront")->isChecked());
        EXPECT_FALSE(sheet.sectionRow("frontHistory")->isChecked());
    });
    EXPECT_TRUE(liveFront().empty());
    EXPECT_EQ(periods(), 3u);
    // Looks the period up by its old id, which shows that the same node was closed and not
    // replaced by a new one.
    const auto closed = registry().storeFor(home)->nodeById(running->id);
    ASSERT_TRUE(closed.has_value());
    ASSERT_FALSE(closed->isTombstoned());
    const graph::FrontEvent event = graph::frontEventFromNode(*closed);
    EXPECT_FALSE(event.isLive);
    EXPECT_EQ(event.memberIds, std::vector<std::string>{"member_alder"});
    EXPECT_EQ(graph::epochMsOf(event.start), graph::epochMsOf(running->start));
    ASSERT_TRUE(event.end.has_value());
    EXPECT_EQ(graph::epochMsOf(*event.end), appliedAt);
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
