// The notifications page, the front summary cards it previews and the remote-system notice,
// opened through the settings home and the router of a root view and driven through their
// widgets.

#include "shell/ui/notification_settings_page.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTranslator>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <functional>
#include <memory>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "fronts/front_queries_test_support.h"
#include "fronts/front_snapshot.h"
#include "shell/router.h"
#include "shell/settings_actions.h"
#include "shell/ui/front_summary_card.h"
#include "shell/ui/remote_system_notice.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Requests through the container's client end in a SocketError, so what these tests see does not
// depend on a network or a server.
class RefusingHttp final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        throw SocketError(QStringLiteral("connection refused"));
        // Not reached, but the keyword makes send a coroutine: the throw above is then kept in the
        // task and meets whoever awaits it. Without it, the exception would fly out of the call
        // itself.
        co_return HttpResponse{};
    }
};

// Grants or refuses the front display permission as told.
class ScriptedPermission final : public NotificationPermissionChannel {
public:
    // The channel's method name and arguments are ignored. `granted` is read at the moment of the
    // call, so a test can flip it between two clicks.
    QCoro::Task<Json> invoke(std::string, Json) override { co_return Json(granted); }
    bool granted = true;
};

// Takes or refuses each list of snapshots as told.
class ScriptedDisplay final : public fronts::FrontDisplayChannel {
public:
    // The list is recorded before the refusal is decided, so a refused send counts in `sent` too.
    // A test that wants to see a later send must take the size after the refused one.
    QCoro::Task<void> invoke(std::string, Json arguments) override {
        sent.push_back(arguments.at("fronts"));
        if (refusing) throw PlatformCallError("no notification service");
        co_return;
    }
    bool refusing = false;
    std::vector<Json> sent;
};

// The same n gives the same address, so a test can rebuild a system's key instead of keeping it.
// For n = 2 the namespace is 31 bytes of 0x02 and a last byte of 0x03 (2 | 1, made odd), and the
// subspace is filled with 0x32.
willow::WillowAddress address(uint8_t n) {
    willow::WillowAddress a;
    a.namespaceId.fill(n);
    a.namespaceId[31] = static_cast<uint8_t>(n | 1);
    a.subspaceId.fill(static_cast<uint8_t>(0x30 + n));
    return a;
}

// A root view over an in-memory file, a fake clock and scripted channels. A test calls open()
// first, because container(), registry() and the lookups go through `root`; it may then add
// systems, and reaches the page with openFromHome().
class NotificationScreensTest : public ::testing::Test {
protected:
    void SetUp() override { addShellScreens(screens); }
    // Pending preference writes are finished and queued events delivered while the view, the store
    // and the file system still exist; then the view goes. `root` is null when a test never got
    // through open().
    void TearDown() override {
        if (root) {
            (void)runTask(root->services()->preferences->flush());
            drainEvents();
        }
        root.reset();
    }

    // `preferences` is the whole preferences file, a JSON object; a record inside it is a string
    // that holds JSON text of its own. A test may call this again: the file, the publisher and the
    // view are then replaced, while the clock, the file system and the two scripted channels carry
    // on.
    void open(const char* preferences = "{}") {
        const QString path = QStringLiteral("/p/preferences.json");
        // Written before the store is opened, so the store finds these contents when it reads the
        // path.
        fs.set_contents(path.toStdString(), base::to_bytes(preferences));
        auto services = std::make_shared<BootContext>();
        services->preferences = runTask(PreferenceStore::open(path, &fs));
        publisher = std::make_shared<fronts::FrontSnapshotPublisher>(display);
        // The container gets a bare pointer to the store, whose owner is `services`; the two have
        // to stay together. The channels are shared with the fixture, so what a test sets on
        // `permission` or `display` later reaches the objects in use here.
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(services->preferences.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            notificationPermissionChannelProvider.overrideWithValue(
                std::shared_ptr<NotificationPermissionChannel>(permission)),
            fronts::frontSnapshotPublisherProvider.overrideWithValue(publisher),
            httpClientMakerOverride([] { return std::make_unique<RefusingHttp>(); })});
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        // Has to come before the next line: container() reads the services back out of the root
        // view.
        root->keepServices(services);
        // Puts the read-only guard in front of the editor routes; the remote-system test at the
        // end relies on it.
        guardRemoteSystemEditors(root.get(), root->router(), container());
        root->resize(1000, 1400);
        root->show();
        settle();
    }
    state::Container& container() { return *root->services()->container; }
    systems::SystemRegistry& registry() {
        return *container().read(systems::systemRegistryProvider);
    }
    // Null while the router view shows no page, which find() allows for.
    QWidget* current() { return root->routerView().currentPage(); }
    // Null as well when the page in front is of another type, so openFromHome() uses it to check
    // that the right page opened.
    NotificationSettingsPage* page() { return qobject_cast<NotificationSettingsPage*>(current()); }

    // A loaded system of `kind`, with Ann fronting.
    void addSystem(uint8_t n, const char* name,
                   graph::SystemKind kind = graph::SystemKind::UserOwned) {
        auto store = fronts::testing::newStore();
        fronts::testing::addMember(*store, "m1", R"({"name":"Ann"})");
        // The event starts at 1000 and has no end, which is what keeps Ann fronting whatever the
        // clock says later.
        fronts::testing::addEvent(*store, "e1", {"m1"}, 1000, std::nullopt);
        systems::SystemRegistryEntry entry;
        entry.address = address(n);
        entry.name = name;
        entry.kind = kind;
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(registry().load(address(n), store, entry));
        settle();
    }
    // Moves the fake clock on by 4 × 50 = 200 ms and delivers events after each step, so that work
    // queued by one timer gets a turn before the next step. It does not sleep in real time.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    // Tests before it waits, so a condition that already holds costs nothing. Otherwise up to 400
    // rounds pass, about 80 s on the fake clock but some 2 s of real waiting, and the condition
    // gets a last look after the final round.
    bool waitUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 400; ++i) {
            if (condition()) return true;
            settle();
            // Real time, for work that the fake clock does not drive.
            QTest::qWait(5);
        }
        return condition();
    }
    // Looks in the current page alone and answers null when nothing there has that name. The page
    // can replace its widgets when it rebuilds, so look them up again after a change instead of
    // keeping the pointer.
    template <typename W = QWidget>
    W* find(const QString& name) {
        return current() ? current()->findChild<W*>(name) : nullptr;
    }
    widgets::SwitchToggle* toggle(const char* name) {
        return find<widgets::SwitchToggle>(QLatin1String(name));
    }
    // No change of the page is running and the preferences are loaded.
    bool idle() {
        // Any kind but Busy will do, so a change that ended in a failure counts as idle too. The
        // second half covers the time in which the saved record is being read again.
        return container().read(notificationSettingsStatusProvider).kind !=
                   NotificationSettingsStatus::Kind::Busy &&
               container().read(notificationPreferencesProvider).hasData();
    }
    // Reads the store itself, past the page and the provider, so it shows what was really saved.
    // The value is JSON text and is parsed here; an absent key gives the default record, while
    // malformed text throws.
    NotificationPreferences storedPrefs() {
        const auto text =
            root->services()->preferences->getString(prefkeys::kNotificationPreferences);
        return text ? NotificationPreferences::fromJson(Json::parse(*text))
                    : NotificationPreferences{};
    }
    void openFromHome() {
        root->router().push("/settings");
        settle();
        QWidget* tile = find(QStringLiteral("settingsLink:/settings/notifications"));
        ASSERT_NE(tile, nullptr);
        // The named widget may be the tap surface itself or a tile that contains one.
        auto* surface = qobject_cast<widgets::LabeledTapSurface*>(tile);
        if (surface == nullptr) surface = tile->findChild<widgets::LabeledTapSurface*>();
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton);
        settle();
        ASSERT_EQ(root->router().location(), "/settings/notifications");
        ASSERT_NE(page(), nullptr);
        // The display options come from the loaded preferences, so they can appear later than the
        // page. Once this switch is there, the tests may use the others.
        ASSERT_TRUE(waitUntil([&] { return toggle("followActiveSwitch") != nullptr; }));
    }

    testing::FakeClock clock;
    tambrel::testing::MemoryFileSystem fs;
    tambrel::ui::ScreenRegistry screens;
    // Shared with the container, so a change made by the test takes effect at the next call.
    std::shared_ptr<ScriptedPermission> permission = std::make_shared<ScriptedPermission>();
    std::shared_ptr<ScriptedDisplay> display = std::make_shared<ScriptedDisplay>();
    std::shared_ptr<fronts::FrontSnapshotPublisher> publisher;
    // Declared last and so destroyed first, while the clock, file system and screens it was built
    // on still exist.
    std::unique_ptr<RootView> root;
};

TEST_F(NotificationScreensTest, OpensFromTheHomeWithTheDefaultsAndNoSystems) {
    open();
    openFromHome();
    struct Expected {
        const char* name;
        bool on;
    };
    // What an empty preferences file must show.
    for (const Expected& e : {Expected{"showMyFrontSwitch", false},
                              {"followActiveSwitch", true},
                              {"artworkSwitch", true},
                              {"statusSwitch", true},
                              {"friendDetailsSwitch", false},
                              {"friendArtworkSwitch", true},
                              {"friendStatusSwitch", false}}) {
        auto* t = toggle(e.name);
        ASSERT_NE(t, nullptr) << e.name;
        EXPECT_EQ(t->isChecked(), e.on) << e.name;
        EXPECT_TRUE(t->isEnabled()) << e.name;
    }
    auto* none = find<QLabel>(QStringLiteral("noSystemsText"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "Create or import a system to show your front.");
    EXPECT_TRUE(current()->findChildren<QCheckBox*>().isEmpty());
    // Without a system there is no snapshot to preview.
    EXPECT_TRUE(current()->findChildren<FrontSummaryCard*>().isEmpty());
}

// A stored record that cannot be read shows the defaults and says so; the first change replaces
// it, and the notice goes.
TEST_F(NotificationScreensTest, AnUnreadableStoredRecordIsSaidAndTheNextChangeReplacesIt) {
    // The file itself is valid JSON; it is the record inside the string, the unclosed array
    // "[1,2", that cannot be read.
    open(R"({"notification_preferences_v1":"[1,2"})");
    openFromHome();
    auto* notice = find<QLabel>(QStringLiteral("notificationOptionsUnreadable"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(),
              "Your saved notification choices couldn't be read, so the defaults "
              "are shown. Changing one saves new choices.");
    EXPECT_TRUE(toggle("followActiveSwitch")->isChecked());  // the default
    QTest::mouseClick(toggle("statusSwitch"), Qt::LeftButton);
    // idle() stands first on purpose: while the change runs it is false and storedPrefs() is not
    // called, which would throw on the old text "[1,2".
    ASSERT_TRUE(waitUntil([&] { return idle() && !storedPrefs().status; }));
    // Waited for separately, since the page may rebuild a little after the record is stored.
    ASSERT_TRUE(waitUntil(
        [&] { return find<QLabel>(QStringLiteral("notificationOptionsUnreadable")) == nullptr; }));
}

// The notice speaks for the choices on screen: a rebuild keeps to the record the page loaded,
// also when the stored text changed behind it since (another writer, not yet read again).
TEST_F(NotificationScreensTest, TheUnreadableNoticeFollowsTheChoicesShownNotALaterWrite) {
    struct Case {
        const char* name;
        const char* storedAtOpen;
        const char* writtenLater;
        bool artworkShown;
        bool notice;
    };
    // In the first case the defaults are on screen (artwork on, notice shown), and a good record
    // with artwork off arrives later. In the second, artwork is off without a notice, and broken
    // text arrives later. Neither write may change what is shown.
    const Case cases[] = {
        {"unreadable at open", R"({"notification_preferences_v1":"[1,2"})", R"({"artwork":false})",
         true, true},
        {"readable at open", R"({"notification_preferences_v1":"{\"artwork\":false}"})", "[1,2",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store, container and view for each case, so the first leaves nothing loaded for
        // the second.
        open(c.storedAtOpen);
        openFromHome();
        const bool noticeAtOpen =
            find<QLabel>(QStringLiteral("notificationOptionsUnreadable")) != nullptr;
        EXPECT_EQ(noticeAtOpen, c.notice);
        // Goes straight to the store, so the loaded preferences do not hear of it.
        ASSERT_TRUE(runTask(root->services()->preferences->setString(
            prefkeys::kNotificationPreferences, c.writtenLater)));
        // A new system rebuilds the page: its box appears.
        addSystem(2, "Ours");
        const QString box =
            QStringLiteral("systemCheck:") + QString::fromStdString(address(2).key());
        // The new box proves that the rebuild has happened. Without this wait the checks below
        // could pass on the widgets from before it.
        ASSERT_TRUE(waitUntil([&] { return find<QCheckBox>(box) != nullptr; }));
        EXPECT_EQ(toggle("artworkSwitch")->isChecked(), c.artworkShown);
        EXPECT_EQ(find<QLabel>(QStringLiteral("notificationOptionsUnreadable")) != nullptr,
                  c.notice);
    }
}

TEST_F(NotificationScreensTest, SystemBoxesStoreExactlyTheTickedOwnSystems) {
    open();
    addSystem(2, "Ours");
    addSystem(4, "Theirs", graph::SystemKind::RemoteSocial);
    addSystem(6, "Second");
    openFromHome();
    const QList<QCheckBox*> boxes = current()->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 2);  // the remote system has none
    EXPECT_EQ(boxes[0]->text(), "Ours");
    EXPECT_EQ(boxes[1]->text(), "Second");
    const QString keyA = QStringLiteral("systemCheck:") + QString::fromStdString(address(2).key());
    const QString keyB = QStringLiteral("systemCheck:") + QString::fromStdString(address(6).key());

    // A box shows its tick at once; the change is done when the page is idle again with the
    // saved record in place.
    auto tick = [&](const QString& name) {
        QCheckBox* box = find<QCheckBox>(name);
        ASSERT_NE(box, nullptr);
        // The box is compared with its own earlier state, so the same helper serves for ticking
        // and unticking.
        const bool before = box->isChecked();
        // Aimed at the left end, where the indicator is. A QCheckBox takes clicks only within its
        // style's click area, and the middle of a wide box with a short label can lie outside
        // that.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        // Looked up again, because the page may have made a new box while saving.
        QCheckBox* again = find<QCheckBox>(name);
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->isChecked(), before);
        EXPECT_TRUE(again->isEnabled());
    };
    tick(keyA);
    tick(keyB);
    // Ticking 2 and then 6 stores both, so the second change builds on the first. Unticking 2
    // below must take out that key and leave 6.
    EXPECT_EQ(storedPrefs().systemIds, (std::set<std::string>{address(2).key(), address(6).key()}));
    tick(keyA);
    EXPECT_EQ(storedPrefs().systemIds, (std::set<std::string>{address(6).key()}));
    // The other fields stay as they were.
    EXPECT_TRUE(storedPrefs().followActive);
    EXPECT_TRUE(storedPrefs().friendArtwork);
}

TEST_F(NotificationScreensTest, RefusedPermissionLeavesTheDisplayOffAndSaysWhy) {
    open();
    // Set after open() but before the click, which is soon enough: the channel reads it when
    // asked.
    permission->granted = false;
    openFromHome();
    QTest::mouseClick(toggle("showMyFrontSwitch"), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return find(QStringLiteral("notificationStatusFailure")) != nullptr; }));
    auto* failure = find<QLabel>(QStringLiteral("notificationStatusFailure"));
    EXPECT_EQ(failure->text().toStdString(), kFrontPermissionBlocked);
    // The click alone must not leave the switch on; it goes back to what the provider below says.
    EXPECT_FALSE(toggle("showMyFrontSwitch")->isChecked());
    EXPECT_FALSE(container().read(frontActivityEnabledProvider));

    // Granted, the next try switches it on and the failure goes.
    permission->granted = true;
    QTest::mouseClick(toggle("showMyFrontSwitch"), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return container().read(frontActivityEnabledProvider) && idle(); }));
    // Gives the page time to rebuild from the new state before its widgets are read.
    settle();
    EXPECT_TRUE(toggle("showMyFrontSwitch")->isChecked());
    EXPECT_EQ(find(QStringLiteral("notificationStatusFailure")), nullptr);
}

TEST_F(NotificationScreensTest, PublisherFailureOffersARetryThatClearsIt) {
    open();
    addSystem(2, "Ours");
    registry().setActive(address(2));
    openFromHome();
    display->refusing = true;
    runTask(refreshFrontDisplay(container()));  // the display is off: a forced clear
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("retryFrontDisplay")) != nullptr; }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("frontDisplayError"))->text().toStdString(),
              fronts::kFrontDisplayUpdateFailed);
    display->refusing = false;
    // Counted after the refused send, which was recorded too, so any growth from here comes from
    // the retry.
    const size_t before = display->sent.size();
    QTest::mouseClick(find<QPushButton>(QStringLiteral("retryFrontDisplay")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("retryFrontDisplay")) == nullptr; }));
    EXPECT_EQ(find(QStringLiteral("frontDisplayError")), nullptr);
    EXPECT_GT(display->sent.size(), before);
}

// The publisher's sentence is the page's own text: shown in the person's language.
TEST_F(NotificationScreensTest, PublisherFailureIsShownInThePersonsLanguage) {
    // Lower-cases texts of the page's own translation context and gives a null string for others,
    // which Qt takes as "no translation here". A lower-case sentence on the label thus shows that
    // it was looked up in that context.
    class Lowering final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            if (QByteArray(context) != "tambrel::shell::ui::NotificationSettingsPage") return {};
            return QString::fromLatin1(source).toLower();
        }
        // installTranslator() answers false for a translator that calls itself empty, and this one
        // has loaded no file.
        bool isEmpty() const override { return false; }
    };
    Lowering lowering;
    // Installed before the page exists, so its texts are looked up through it from the start.
    ASSERT_TRUE(QCoreApplication::installTranslator(&lowering));
    open();
    addSystem(2, "Ours");
    registry().setActive(address(2));
    openFromHome();
    display->refusing = true;
    runTask(refreshFrontDisplay(container()));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("frontDisplayError")) != nullptr; }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("frontDisplayError"))->text(),
              QString::fromLatin1(fronts::kFrontDisplayUpdateFailed).toLower());
    QCoreApplication::removeTranslator(&lowering);
}

TEST_F(NotificationScreensTest, PreviewCardsOpenTheirSystemsFront) {
    NotificationPreferences prefs;
    prefs.systemIds = {address(2).key(), address(6).key()};
    // Encoded twice: the record becomes JSON text, and that text is the string value in the file's
    // object.
    const std::string stored =
        Json{{prefkeys::kNotificationPreferences, toJsonText(prefs.toJson())}}.dump();
    open(stored.c_str());
    addSystem(2, "Ours");
    addSystem(6, "Second");
    openFromHome();
    // "Show my front" is still off here; the preview does not wait for it.
    ASSERT_TRUE(
        waitUntil([&] { return current()->findChildren<FrontSummaryCard*>().size() == 2; }));
    const auto cards = current()->findChildren<FrontSummaryCard*>();
    EXPECT_EQ(cards[0]->titleLabel()->text(), "Ours");
    EXPECT_EQ(cards[1]->summaryLabel()->text(), "Ann");
    ASSERT_NE(cards[1]->chevron(), nullptr);
    QTest::mouseClick(cards[1], Qt::LeftButton);
    settle();
    // The route expected is worked out from a snapshot that has nothing but the system's id.
    fronts::FrontSnapshot second;
    second.systemId = address(6).key();
    EXPECT_EQ(root->router().location(), second.route());
    // Checked apart from the route, since that comparison would also pass if both sides had left
    // the id out.
    EXPECT_EQ(root->router().pages().back().match.location.queryValue("sys"), address(6).key());
    // The location can be right even where no screen answers to it, so the page itself is looked
    // at too.
    EXPECT_FALSE(root->routerView().currentPage()->inherits("tambrel::ui::NotFoundPage"));
}

// ---- The summary card --------------------------------------------------------------------------

std::string redSquarePng() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

TEST(FrontSummaryCard, ShowsAtMostThreeFrontersWithPortraitsOrInitials) {
    fronts::FrontSnapshot entry;
    entry.systemName = "Ours";
    entry.available = true;
    // Five names but three portraits, matched by position. An empty portrait means that the circle
    // shows an initial.
    entry.names = {"ann", "Bo", "", "Dee", "Eve"};
    entry.portraits = {"", redSquarePng(), ""};
    entry.status = "resting";
    int taps = 0;
    FrontSummaryCard card(
        entry, [&] { ++taps; }, false);
    card.resize(500, 120);
    card.show();
    ASSERT_NE(card.portraitRow(), nullptr);
    EXPECT_EQ(card.portraitRow()->circleCount(), 3);
    // Overlapping circles: the first two take up 24 each and the last its full 44, 92 in all.
    EXPECT_EQ(card.portraitRow()->width(), 2 * 24 + 44);
    // The initial is put in upper case, though the summary below keeps "ann" as written.
    EXPECT_EQ(card.portraitRow()->shownInitial(0), "A");
    EXPECT_EQ(card.portraitRow()->shownInitial(1), "");  // the portrait instead
    // An empty name has no first letter, so a question mark stands in.
    EXPECT_EQ(card.portraitRow()->shownInitial(2), "?");
    // The summary names two and counts the rest: 5 - 2 = 3, the nameless one included. The circles
    // stop at three, so the two limits differ.
    EXPECT_EQ(card.summaryLabel()->text(), "ann · Bo · +3");
    ASSERT_NE(card.statusLabel(), nullptr);
    EXPECT_EQ(card.statusLabel()->text(), "resting");
    QTest::mouseClick(&card, Qt::LeftButton);
    // The card works from the keyboard as well; with the click that makes two taps.
    QTest::keyClick(&card, Qt::Key_Return);
    EXPECT_EQ(taps, 2);
}

TEST(FrontSummaryCard, WithoutATapItIsInertAndAnUnloadedSystemSaysSo) {
    fronts::FrontSnapshot entry;
    entry.systemName = "Elsewhere";
    entry.available = false;
    FrontSummaryCard card(entry, nullptr, false);
    card.show();
    EXPECT_EQ(card.chevron(), nullptr);
    EXPECT_EQ(card.portraitRow(), nullptr);  // the group icon
    EXPECT_EQ(card.summaryLabel()->text(), "Open this system to refresh its front");
    // A card that does nothing must not be a stop for the Tab key.
    EXPECT_EQ(card.focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(&card, Qt::LeftButton);  // nothing to run

    // The last argument asks for the generic wording, which replaces both the system's name and
    // the hint that it is not loaded.
    FrontSummaryCard generic(entry, nullptr, true);
    EXPECT_EQ(generic.titleLabel()->text(), "Tambrel · Your front");
    EXPECT_EQ(generic.summaryLabel()->text(), "Tap to view your front");
}

// ---- The remote-system notice ------------------------------------------------------------------

TEST_F(NotificationScreensTest, EditingARemoteSystemShowsTheNoticeInstead) {
    open();
    addSystem(2, "Ours");
    addSystem(4, "Theirs", graph::SystemKind::RemoteSocial);
    // The guard goes by the active system, so the remote one has to be active before the push.
    registry().setActive(address(4));
    settle();
    const std::string before = root->router().location();
    root->router().push("/member/new");
    ASSERT_TRUE(waitUntil([&] { return root->findChild<RemoteSystemNotice*>() != nullptr; }));
    // The push was turned away, not undone: the person is still where they were, with the notice
    // on top.
    EXPECT_EQ(root->router().location(), before);
    auto* notice = root->findChild<RemoteSystemNotice*>();
    EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("remoteNoticeTitle"))->text(),
              "REMOTE SYSTEM");
    EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("remoteNoticeText"))->text(),
              "This remote system is read-only. Browse its cards from the table. To remove the "
              "local copy, open Settings → Systems.");
    EXPECT_TRUE(notice->findChildren<QPushButton*>().isEmpty());
    // Closed and settled here, so that the search at the end would find a new notice and not this
    // one.
    notice->close();
    settle();

    // The user's own system opens the editor.
    registry().setActive(address(2));
    settle();
    root->router().push("/member/new");
    settle();
    EXPECT_EQ(root->router().location(), "/member/new");
    EXPECT_EQ(root->findChild<RemoteSystemNotice*>(), nullptr);
}

}  // namespace
}  // namespace tambrel::shell::ui
