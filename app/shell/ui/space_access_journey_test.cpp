// The space access sheet in the running window, over the container start-up builds: it lists
// the system's privacy buckets and active friends, a save pushes the space to the friends it
// concerns (our LAN server stands in for the sync server), and a push that cannot go says why.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "journal/journal_queries.h"
#include "journal/space_access.h"
#include "journal/ui/space_access_sheet.h"
#include "journal/ui/space_page.h"
#include "keys/identity_registry.h"
#include "online/sync_endpoints.h"
#include "sharing/friends_service.h"
#include "sharing/friends_test_support.h"
#include "sharing/privacy_audiences.h"
#include "shell/router.h"
#include "shell/shell_boot_steps.h"
#include "shell/shell_hooks.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "sync/wtp/wtp_errors.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {
namespace {

using journal::SpaceVisibility;
using journal::ui::SpaceAccessSheet;
using journal::ui::SpacePage;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

class SpaceAccessJourney : public sharing::testing::FriendsServerTest {
protected:
    void SetUp() override {
        FriendsServerTest::SetUp();
        addShellScreens(screens);
        const std::string path = "/p/preferences.json";
        fs.set_contents(path, base::to_bytes("{}"));
        services = std::make_shared<BootContext>();
        services->preferences = runTask(PreferenceStore::open(QString::fromStdString(path), &fs));
    }
    void TearDown() override {
        root.reset();
        for (const auto& session : sessions) runTask(session->close());
        sessions.clear();
        drainEvents();
        if (services && services->preferences) (void)runTask(services->preferences->flush());
        services.reset();
        drainEvents();
        FriendsServerTest::TearDown();
    }

    // The friends service over our LAN server, as the container would make it for a configured
    // sync server.
    std::shared_ptr<sharing::FriendsService> lanService() {
        sharing::FriendsService::Parts parts;
        parts.keystore = m_keystore;
        parts.store = std::make_shared<sharing::FriendsPrefsStore>(*services->preferences);
        parts.serverUrl = endpoint();
        parts.clock = &clock;
        parts.openSession =
            [this](willow::WillowAddress address,
                   std::string) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            auto session = openSystemSession(address);
            sessions.push_back(session);
            co_return session;
        };
        return std::make_shared<sharing::FriendsService>(std::move(parts));
    }

    // Runs start-up's state-container step (with the test's clock, graph files and keys, and
    // the given friends service), loads the system with its space, a bucket and two friends
    // (one active, one still pending), and shows the root view.
    void start(std::shared_ptr<sharing::FriendsService> service = nullptr) {
        services->containerOverrides = [this, service](std::vector<state::Override>& o) {
            o.push_back(systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)));
            o.push_back(systems::graphFileOpsProvider.overrideWithValue(files.ops()));
            o.push_back(systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(home.path() + "/identities.json"))));
            if (service) o.push_back(sharing::friendsServiceProvider.overrideWithValue(service));
        };
        // The system's keys, as the keystore step leaves them for the container.
        services->keystore = m_keystore;
        ShellHooks hooks;
        addShellBootSteps(hooks);
        runTask((*hooks.bootStep(BootStep::CreateStateContainer))(*services));

        store = systems::testing::storeWith(R"({"username":"Lanterns"})");
        store->upsertNode(graph::testing::node(
            "spc_1", graph::NodeType::Space,
            R"({"kind":"chat","title":"Lunch","createdAt":1,"visibility":"hangout",
                "knockRequests":{"f1":5,"f2":6}})"));
        store->upsertNode(sharing::audienceNode({"privacy_close", "Close friends", {}, {}}));
        const std::string friends = R"([{"id":"f1","address":")" + m_friend.key() +
                                    R"(","subspaceHex":")" + base::to_hex(m_friend.subspaceId) +
                                    R"(","label":"Willow","state":"active","addedAt":1},)"
                                    R"({"id":"f2","address":"","subspaceHex":"00","label":"Rowan",)"
                                    R"("state":"incomingPending","addedAt":1}])";
        ASSERT_TRUE(runTask(services->preferences->setString(
            sharing::FriendsPrefsStore::friendsKey(m_address.namespace_hex()), friends)));
        systems::SystemRegistry& registry =
            *services->container->read(systems::systemRegistryProvider);
        systems::SystemRegistryEntry entry;
        entry.address = m_address;
        entry.name = "Lanterns";
        registry.load(m_address, store, entry);
        registry.setActive(m_address);

        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        root->keepServices(services);
        root->resize(900, 900);
        root->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    bool settleUntil(const std::function<bool()>& condition) {
        return tambrel::testing::waitUntil([&] {
            if (!condition()) settle();
            return condition();
        });
    }

    // The space page at its route, and its access sheet opened from the page's menu.
    SpaceAccessSheet* openSheet() {
        root->router().push("/spaces/spc_1");
        SpacePage* page = nullptr;
        EXPECT_TRUE(settleUntil([&] {
            page = root->findChild<SpacePage*>();
            return page && page->isVisible() && std::string(page->shownState()) == "thread";
        }));
        if (!page) return nullptr;
        auto* access = page->findChild<QAction*>(QStringLiteral("spaceMenuAccess"));
        EXPECT_NE(access, nullptr);
        if (!access) return nullptr;
        access->trigger();
        EXPECT_TRUE(
            settleUntil([&] { return page->accessSheet() && page->accessSheet()->isVisible(); }));
        return page->accessSheet();
    }
    // A check or radio row takes a click on its box, not on the empty width beside its label.
    static void tick(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    }
    static QStringList checkLabels(QWidget* section) {
        QStringList out;
        if (!section) return out;
        for (QCheckBox* box : section->findChildren<QCheckBox*>()) out << box->text();
        return out;
    }
    static QCheckBox* checkNamed(QWidget* section, const QString& text) {
        if (!section) return nullptr;
        for (QCheckBox* box : section->findChildren<QCheckBox*>()) {
            if (box->text() == text) return box;
        }
        return nullptr;
    }
    QString snackText() {
        auto* host = widgets::SnackBarHost::of(root->routerView().currentPage());
        return host && host->current() ? host->current()->definition().text : QString();
    }
    std::optional<journal::Space> storedSpace() { return journal::spaceById(*store, "spc_1"); }

    QTemporaryDir home;
    tambrel::testing::MemoryFileSystem fs;
    tambrel::ui::ScreenRegistry screens;
    systems::testing::RecordingFiles files;
    std::shared_ptr<BootContext> services;
    systems::StoreRef store;
    std::unique_ptr<RootView> root;
    std::vector<std::shared_ptr<sync::wtp::WtpSession>> sessions;
};

// A friends list on this device that does not read is said so on the sheet, not shown as if
// the system had no friends.
TEST_F(SpaceAccessJourney, AFriendsListThatDoesNotReadIsSaidNotShownAsNobody) {
    start();
    SpaceAccessSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    // As read at start: the list is there.
    EXPECT_FALSE(sheet->unavailableNotice()->isVisibleTo(sheet));
    sheet->reject();
    settle();
    auto* page = root->findChild<SpacePage*>();
    ASSERT_NE(page, nullptr);
    for (const char* damaged : {"{not json", R"({"id":"f1","label":"Willow"})"}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(runTask(services->preferences->setString(
            sharing::FriendsPrefsStore::friendsKey(m_address.namespace_hex()), damaged)));
        page->findChild<QAction*>(QStringLiteral("spaceMenuAccess"))->trigger();
        ASSERT_TRUE(
            settleUntil([&] { return page->accessSheet() && page->accessSheet()->isVisible(); }));
        sheet = page->accessSheet();
        EXPECT_TRUE(sheet->unavailableNotice()->isVisibleTo(sheet));
        EXPECT_TRUE(sheet->unavailableNotice()->text().startsWith(
            QStringLiteral("Your friends and privacy buckets could not be read just now")));
        sheet->reject();
        settle();
    }
}

// The sync server set on this device does not answer: the sheet still lists the buckets and
// the active friends, keeps what the person chose, and says why nothing reached the friends.
TEST_F(SpaceAccessJourney, TheSheetListsBucketsAndFriendsAndSaysWhyAPushCannotGo) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::string nobody = "ws://127.0.0.1:" + std::to_string(probe.serverPort()) + "/wtp";
    probe.close();
    ASSERT_TRUE(runTask(services->preferences->setString(online::kSyncServerUrlKey, nobody)));
    start();
    SpaceAccessSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->unavailableNotice()->isVisibleTo(sheet));
    EXPECT_EQ(checkLabels(sheet->section("spaceAccessBuckets")),
              (QStringList{"Friends", "Close friends"}));
    // A space shows to the default bucket until it is told otherwise.
    QCheckBox* friendsBucket = checkNamed(sheet->section("spaceAccessBuckets"), "Friends");
    ASSERT_NE(friendsBucket, nullptr);
    EXPECT_TRUE(friendsBucket->isChecked());
    // Only the active friend is offered, and only its knock is shown.
    EXPECT_EQ(checkLabels(sheet->section("spaceAccessInvites")), QStringList{"Willow"});
    QWidget* knocks = sheet->section("spaceAccessKnocks");
    ASSERT_NE(knocks, nullptr);
    const auto approve = knocks->findChildren<QPushButton*>(QStringLiteral("spaceAccessApprove"));
    ASSERT_EQ(approve.size(), 1);
    QTest::mouseClick(approve[0], Qt::LeftButton);
    settle();
    ASSERT_NE(sheet->section("spaceAccessApproved"), nullptr);
    tick(checkNamed(sheet->section("spaceAccessBuckets"), "Close friends"));
    settle();

    // The save as the button runs it, waited for to its end.
    EXPECT_FALSE(runTask(sheet->save()));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->messageLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->messageLabel()->text(),
              QStringLiteral("Saved permissions may still need to reach friends: the sync server "
                             "could not be reached. Check your connection and try saving again."));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    const auto space = storedSpace();
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(space->approvedFriendIds, std::vector<std::string>{"f1"});
    EXPECT_EQ(space->privacyBucketIds, (std::vector<std::string>{"friends", "privacy_close"}));
    EXPECT_EQ(space->knockRequests, (std::map<std::string, int64_t>{{"f2", 6}}));
    EXPECT_NE(snackText(), QStringLiteral("Space access saved."));
}

// With the server there, a save closes the sheet, says so, and the invited friend reads the
// space under its new grant.
TEST_F(SpaceAccessJourney, ASaveReachesTheInvitedFriendAndIsConfirmed) {
    start(lanService());
    SpaceAccessSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    tick(sheet->radio(SpaceVisibility::Private));
    settle();
    tick(checkNamed(sheet->section("spaceAccessInvites"), "Willow"));
    settle();
    QSignalSpy closed(sheet, &QDialog::accepted);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(closed.count() > 0 || closed.wait(30'000))
        << sheet->messageLabel()->text().toStdString();
    EXPECT_EQ(snackText(), QStringLiteral("Space access saved."));
    EXPECT_EQ(storedSpace()->invitedFriendIds, std::vector<std::string>{"f1"});

    // The friend's link channel holds a grant that now covers spaces, and the space reads as
    // private and open to it.
    const Json linkEntry = bucketGrantOf(
        grantFor(m_address, {{sharing::PrivacyBucket::link, sharing::BucketAccess::read}},
                 std::string(64, 'd')),
        "link");
    const Json message = openLinkMessage(
        readRow(linkEntry, "msg", m_address).at("data").at("sealed").get<std::string>());
    const Json space =
        readRow(bucketGrantOf(message.at("bundle"), "space"), "space:spc_1", m_address).at("data");
    EXPECT_EQ(space.at("visibility"), "private");
    EXPECT_EQ(space.at("canJoin"), true);
    EXPECT_EQ(space.at("title"), "Lunch");
}

// A server that drops the session: the sheet says so in a sentence, with no class name or
// server text, and the chosen fields stay saved.
TEST_F(SpaceAccessJourney, ADroppedSessionIsSaidPlainly) {
    sharing::FriendsService::Parts parts;
    parts.keystore = m_keystore;
    parts.store = std::make_shared<sharing::FriendsPrefsStore>(*services->preferences);
    parts.serverUrl = endpoint();
    parts.clock = &clock;
    parts.openSession = [](willow::WillowAddress,
                           std::string) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
        throw sync::wtp::WtpSessionException("transport closed: by peer");
        co_return std::shared_ptr<sync::wtp::WtpSession>();
    };
    start(std::make_shared<sharing::FriendsService>(std::move(parts)));
    SpaceAccessSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    tick(sheet->radio(SpaceVisibility::Private));
    settle();
    tick(checkNamed(sheet->section("spaceAccessInvites"), "Willow"));
    settle();
    // The save as the button runs it, waited for to its end.
    EXPECT_FALSE(runTask(sheet->save()));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->messageLabel()->text(),
              QStringLiteral("Saved permissions may still need to reach friends: the sync server "
                             "could not be reached. Check your connection and try saving again."));
    EXPECT_EQ(storedSpace()->visibility, SpaceVisibility::Private);
}

}  // namespace
}  // namespace tambrel::shell::ui
