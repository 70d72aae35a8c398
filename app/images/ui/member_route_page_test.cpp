/*
 * Runs the member route from address to widget: a location is pushed on a router, the registered
 * builder makes the page, and the tests read the labels, avatar and buttons of the preview inside
 * it. The fixture holds two systems with one member each, with A active, so a test can tell the
 * active system from one named in the address. Time comes from a fake clock that settle() moves,
 * except where a test waits for real worker threads. Closing is checked by the router being back
 * at "/".
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <memory>

#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "graph/graph_test_util.h"
#include "images/image_store_providers.h"
#include "images/ui/image_screens.h"
#include "images/ui/member_avatar.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/clock_provider.h"
#include "systems/systems_test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/navigation.h"

namespace tambrel::images::ui {
namespace {

using graph::NodeType;
using graph::testing::node;
using systems::SystemRegistryEntry;
using systems::testing::address;
using systems::testing::FakeKeystore;
using systems::testing::storeWith;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using willow::WillowAddress;

// A real encoded picture, since the avatar has to decode it before it can count as shown. The
// buffer writes straight into `out`.
std::string pngBytes() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

// Two systems on the device, A active: the real screen on a real router, built from the
// registry as the router view builds it.
class MemberRoutePageTest : public ::testing::Test {
protected:
    // Order matters: the overrides need the image registry and keystore, loading needs the
    // container, and the window must carry the container and router before open() puts a page in
    // it.
    void SetUp() override {
        images = std::make_shared<ImageAssetStoreRegistry>(dir.path());
        keystore = std::make_shared<FakeKeystore>();
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(dir.path() + "/identities.json"))),
            imageStoreRegistryProvider.overrideWithValue(images)});
        storeA = load(a);
        storeB = load(b);
        // An address without a system is looked up in the active one, so "/member/m1" finds Ash in
        // A while Bo needs B's address.
        registry().setActive(a);
        storeA->upsertNode(node("m1", NodeType::Member,
                                R"({"name":"Ash","displayName":"Ashes","pronouns":"they/them",)"
                                R"("color":"#112233","pkId":"abcde"})"));
        storeB->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo"})"));
        // Bo's picture is in B's image store only.
        ImageAsset avatar;
        avatar.id = "img_b";
        avatar.ownerType = "member";
        avatar.ownerId = "m2";
        avatar.role = ImageRole::Avatar;
        avatar.format = ImageFormat::Png;
        avatar.createdAt = ImageDateTime::fromParts(2024, 1, 1);
        avatar.isPrimary = true;
        // Stored under B's namespace and finished before any page opens, so a page that looked in
        // A's image store would find no picture for Bo.
        runTask(images->forKey(b.namespace_hex())->putAsset(avatar, pngBytes()));
        addImageScreens(screens);
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        window = std::make_unique<QWidget>();
        window->resize(600, 900);
        tambrel::ui::setContainerOf(window.get(), root.get());
        widgets::markRouterHost(window.get(), *router);
        window->show();
    }
    // The page goes before the window, its Qt parent, which would otherwise delete it and leave
    // `page` to delete it again. The container goes after the widgets and router that were set up
    // with it, and the last drain runs what their destruction left queued.
    void TearDown() override {
        page.reset();
        window.reset();
        router.reset();
        root.reset();
        drainEvents();
    }

    systems::SystemRegistry& registry() { return *root->read(systems::systemRegistryProvider); }
    // Makes a store, registers it under the address and lists the address in the fake keystore's
    // withKeys. The store is returned so that tests can change nodes directly.
    systems::StoreRef load(const WillowAddress& at) {
        systems::StoreRef store = storeWith();
        registry().load(at, store, SystemRegistryEntry{.address = at});
        keystore->withKeys.insert(at);
        return store;
    }
    // The second argument names characters left unescaped, which gives the same result as
    // encodeURIComponent in JavaScript. Anything with a meaning in a query, such as "&" or "=", is
    // escaped, so the key arrives as one value.
    static std::string sysQuery(const WillowAddress& at) {
        return "?sys=" +
               QUrl::toPercentEncoding(QString::fromStdString(at.key()), "!*'()").toStdString();
    }

    // Pushes the location over home and shows the page the registry builds for it.
    MemberRoutePage* open(const std::string& location) {
        // Going home first leaves "/" beneath the pushed page, which is where closing it must
        // lead, and clears the way for a second open() in the same test.
        router->go("/");
        router->push(location);
        const shell::Router::Page& top = router->current();
        EXPECT_EQ(top.match.route->pattern, "/member/:id");
        const tambrel::ui::ScreenBuilder* builder = screens.find(top.match.route->pattern);
        if (builder == nullptr) return nullptr;
        // Replaces the page of an earlier open() and deletes it, so pointers taken from that page
        // must not be used afterwards.
        page.reset((*builder)(tambrel::ui::ScreenRequest{top.match, *router, top.key}));
        page->setParent(window.get());
        page->resize(window->size());
        page->show();
        settle();
        // Null when the builder made some other kind of widget, which is why the tests assert on
        // the result before using it.
        return qobject_cast<MemberRoutePage*>(page.get());
    }
    // Several rounds, because work done in one may queue more for the next. The fake clock moves
    // on by 6 * 50 = 300 altogether.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }

    QTemporaryDir dir;
    // The container is given this clock's address. Members are destroyed in reverse order, so
    // declaring it ahead of `root` keeps it alive longer than the container.
    tambrel::testing::FakeClock clock;
    std::shared_ptr<ImageAssetStoreRegistry> images;
    std::shared_ptr<FakeKeystore> keystore;
    std::unique_ptr<state::Container> root;
    // Two different addresses keep the systems apart in the registry, the keystore and the image
    // stores.
    const WillowAddress a = address(0x10);
    const WillowAddress b = address(0x20);
    systems::StoreRef storeA;
    systems::StoreRef storeB;
    tambrel::ui::ScreenRegistry screens;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    // Holds the page as a plain QWidget, as the builder returns it; open() hands out the typed
    // pointer.
    std::unique_ptr<QWidget> page;
};

// Ash has both a name and a display name, so this covers the bracketed form of the shown name
// along with the kind label, the id line and the colour.
TEST_F(MemberRoutePageTest, TheMemberOfTheViewedSystemIsPreviewedAsALocalMember) {
    MemberRoutePage* shown = open("/member/m1");
    ASSERT_NE(shown, nullptr);
    MemberPreviewPage* preview = shown->preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->nameLabel()->text(), QStringLiteral("Ashes (Ash)"));
    auto* kind = preview->findChild<QLabel*>(QStringLiteral("previewKind"));
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->text(), QStringLiteral("Local member"));
    ASSERT_NE(preview->pkIdLabel(), nullptr);
    EXPECT_EQ(preview->pkIdLabel()->text(), QStringLiteral("PK: abcde"));
    // Nobody waits for a choice on a page opened by its address.
    EXPECT_EQ(preview->selectButton(), nullptr);
    // "#112233" has no alpha part; the parsed colour is fully opaque, hence the leading FF.
    EXPECT_EQ(preview->avatar()->member().color, 0xFF112233u);
}

// Opens the same member id twice, with B's address and without, to show that the address decides
// which system and which image store are used.
TEST_F(MemberRoutePageTest, AnotherSystemsMemberShowsThePictureFromThatSystemsImageStore) {
    MemberRoutePage* shown = open("/member/m2" + sysQuery(b));
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->pinnedAddress().has_value());
    EXPECT_EQ(*shown->pinnedAddress(), b);
    ASSERT_NE(shown->preview(), nullptr);
    EXPECT_EQ(shown->preview()->nameLabel()->text(), QStringLiteral("Bo"));
    MemberAvatar* avatar = shown->preview()->avatar();
    // The picture is read on a worker: wait for it by the wall clock, not by a count of turns,
    // which a loaded machine runs through before the worker is done.
    QElapsedTimer waited;
    waited.start();
    settle();
    // Ends as soon as the stored picture shows, or after 20 seconds, when the check below fails.
    // Draining on each turn lets the worker's result be delivered to this thread; the short sleep
    // leaves the processor to the worker.
    while (avatar->shown() != AvatarSource::Stored && waited.elapsed() < 20000) {
        drainEvents();
        QThread::msleep(2);
    }
    EXPECT_EQ(avatar->shown(), AvatarSource::Stored);
    // The active system does not hold Bo: without the address the page says so.
    MemberRoutePage* inActive = open("/member/m2");
    ASSERT_NE(inActive, nullptr);
    EXPECT_EQ(inActive->preview(), nullptr);
    EXPECT_NE(inActive->findChild<QWidget*>(QStringLiteral("memberMissing")), nullptr);
}

// Both ways out are run through the same steps, each on a freshly opened page; the trace names the
// failing one.
TEST_F(MemberRoutePageTest, BackAndEscapeCloseTheRoute) {
    struct Case {
        const char* name;
        bool escape;
    };
    for (const Case& c : {Case{"back button", false}, Case{"escape key", true}}) {
        SCOPED_TRACE(c.name);
        MemberRoutePage* shown = open("/member/m1");
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(shown->preview(), nullptr);
        if (c.escape) {
            QTest::keyClick(shown->preview(), Qt::Key_Escape);
        } else {
            shown->preview()->backButton()->click();
        }
        // Lets queued work from the close run before the location is read.
        drainEvents();
        EXPECT_EQ(router->location(), "/");
    }
}

// The route page itself stays open when its member disappears: the preview gives way to the
// notice, and the user still has a way back.
TEST_F(MemberRoutePageTest, AMemberGoneWhileShownLeavesTheNoticeAndItsBackButton) {
    MemberRoutePage* shown = open("/member/m1");
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->preview(), nullptr);
    storeA->deleteNode("m1");
    // The node is removed before the version is bumped, so a page that looks again on the bump no
    // longer finds it.
    root->notifier(systems::graphVersionProvider).bump();
    settle();
    EXPECT_EQ(shown->preview(), nullptr);
    auto* missing = shown->findChild<QWidget*>(QStringLiteral("memberMissing"));
    ASSERT_NE(missing, nullptr);
    // The notice's button has the same object name as the preview's, so the search starts from the
    // notice.
    missing->findChild<QToolButton*>(QStringLiteral("previewBack"))->click();
    drainEvents();
    EXPECT_EQ(router->location(), "/");
}

}  // namespace
}  // namespace tambrel::images::ui
