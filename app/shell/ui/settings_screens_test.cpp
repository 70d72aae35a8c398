// The settings screens of the keyboard, the themes, the data page and the appearance page's
// terminology and text blocks, opened through their links and driven through their widgets.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTranslator>
#include <QtCore/QVariantAnimation>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <functional>
#include <memory>

#include "base/bytes.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_hub.h"
#include "import/ui/integrations_page.h"
#include "members/ui/tag_import_settings_section.h"
#include "online/lan_mirror.h"
#include "online/lan_server.h"
#include "online/ui/lan_sync_card.h"
#include "online/ui/sync_servers_section.h"
#include "shell/router.h"
#include "shell/theme_profiles.h"
#include "shell/ui/appearance_settings_page.h"
#include "shell/ui/data_export_page.h"
#include "shell/ui/keyboard_settings_page.h"
#include "shell/ui/markdown_flavor_section.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/segmented_choice.h"
#include "shell/ui/shell_screens.h"
#include "shell/ui/terminology_editor_card.h"
#include "shell/ui/theme_editor_page.h"
#include "systems/clock_provider.h"
#include "table/ui/keyboard_cheat_sheet.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/setting_change.h"
#include "widgets/settings_header.h"
#include "widgets/settings_link_tile.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"
#include "widgets/warning_sign.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;
using testing::runTask;

// Renders the widget as it is now into a PNG. The folder is made first because saving a pixmap
// does not create one. The results of both calls are dropped, so a picture that could not be
// written does not fail a test.
void saveScreenshot(QWidget* page, const char* name) {
    QDir().mkpath(QStringLiteral(TAMBREL_SCREENSHOT_DIR));
    page->grab().save(QStringLiteral(TAMBREL_SCREENSHOT_DIR "/") + QLatin1String(name));
}

// A LAN backend that reports itself ready but has no server: the status is empty, browsing finds
// no peers, stopping succeeds, and an attempt to start ends in a StateError.
class NoLanServer final : public online::LanServerBackend {
public:
    QCoro::Task<void> ready() override { co_return; }
    QCoro::Task<online::LanServerInfo> start(online::LanServerStartArgs) override {
        // The co_return after the throw is what makes this function a coroutine. With it the
        // StateError is carried by the returned task and meets whoever awaits it; without it the
        // error would leave the call itself, before there was a task.
        throw StateError(QStringLiteral("no LAN server in this test"));
        co_return online::LanServerInfo{};
    }
    QCoro::Task<void> stop() override { co_return; }
    std::optional<online::LanServerInfo> status() override { return std::nullopt; }
    QCoro::Task<std::vector<online::LanPeer>> browse(uint64_t) override { co_return {}; }
};

// Its status is a default-built value that watches nothing through the Ref, so no other provider
// can make it rebuild.
class IdleMirror final : public online::LanMirrorNotifier {
protected:
    online::LanMirrorStatus build(state::Ref&) override { return {}; }
};

// Each request fails with a SocketError, as when a host refuses the connection, so the pages take
// their offline paths without touching a network. As in NoLanServer, the trailing co_return puts
// the error into the task.
class RefusingHttp final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        throw SocketError(QStringLiteral("connection refused"));
        co_return HttpResponse{};
    }
};

// The application's screens in a root view over preferences in memory, a fake clock, and no
// network or LAN server.
class SettingsScreensTest : public ::testing::Test {
protected:
    // The registry is filled here because open() hands it to the RootView's constructor.
    void SetUp() override { addShellScreens(screens); }
    // Pending preference writes are flushed and the events they post are drained while the store
    // and the container still exist; only then is the root let go. A test that has already reset
    // the root, or did not open one, skips the flush.
    void TearDown() override {
        if (root) {
            (void)runTask(root->services()->preferences->flush());
            drainEvents();
        }
        root.reset();
    }

    // Starts the application over `preferences`, the JSON text of the preferences file. The text
    // is put in the memory file system before the store opens, so each value in it counts as
    // stored by an earlier run. The default of {} is a first start with nothing chosen.
    void open(const char* preferences = "{}") {
        const QString path = QStringLiteral("/p/preferences.json");
        fs.set_contents(path.toStdString(), base::to_bytes(preferences));
        auto services = std::make_shared<BootContext>();
        services->preferences = runTask(PreferenceStore::open(path, &fs));
        // The overrides replace what would reach outside the test: the real store, time, the LAN
        // store's folder, the LAN server, the mirror and HTTP. The store and the clock go in as
        // plain pointers, so both must outlive the container's use of them.
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(services->preferences.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            online::lanStoreFolderProvider.overrideWithValue(
                folder.filePath("lan_lurren").toStdString()),
            online::lanServerBackendProvider.overrideWithValue(
                std::shared_ptr<online::LanServerBackend>(std::make_shared<NoLanServer>())),
            online::lanMirrorProvider.overrideWith([] { return std::make_unique<IdleMirror>(); }),
            httpClientMakerOverride([] { return std::make_unique<RefusingHttp>(); })});
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        // The services are handed over before the window is shown and before anything calls
        // container() or store(), since both read them back from the root.
        root->keepServices(services);
        root->resize(1000, 1400);
        root->show();
        settle();
    }
    // This and the next two accessors go through `root`, so they may be used only between open()
    // and root.reset().
    state::Container& container() { return *root->services()->container; }
    PreferenceStore& store() { return *root->services()->preferences; }
    QWidget* current() { return root->routerView().currentPage(); }

    // Moves to another page and lets it build. The page under test is different afterwards, so
    // callers ask current() again instead of keeping an older pointer.
    void go(const char* location) {
        root->router().push(location);
        settle();
    }
    // Runs four rounds because work done in one round can post events or start timers that need
    // the next. The fake clock moves 4 x 50 = 200 in total, while no real waiting takes place;
    // what depends on worker threads needs waitUntil() instead.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    // Waits for `condition`, letting writes finish on their worker threads.
    bool waitUntil(const std::function<bool()>& condition) {
        // The condition is tried before each wait, so one that already holds costs nothing. One
        // that stays false is given up after 400 rounds of 5 ms, at least two seconds of real
        // time.
        for (int i = 0; i < 400; ++i) {
            if (condition()) return true;
            settle();
            QTest::qWait(5);
        }
        // One more try, because the last round may have brought the change. The result is returned
        // rather than asserted, so the caller decides between EXPECT and ASSERT.
        return condition();
    }
    // Clicks a tile given either as the tap surface itself or as a widget that holds one. A failed
    // lookup may be passed in directly, as null is reported here. The ASSERTs leave this helper
    // only, so the calling test runs on after such a failure.
    void tap(QWidget* tile) {
        ASSERT_NE(tile, nullptr);
        auto* surface = qobject_cast<widgets::LabeledTapSurface*>(tile);
        if (surface == nullptr) surface = tile->findChild<widgets::LabeledTapSurface*>();
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton);
        settle();
    }
    // Reads the text the store has for `key`. Whatever the store throws counts as no text, so the
    // result can be compared inside a waitUntil() condition, where an empty optional simply
    // differs from the expected word and the wait goes on.
    std::optional<std::string> storedText(const char* key) {
        try {
            return store().getString(key);
        } catch (...) {
            return std::nullopt;
        }
    }

    // Preferences whose writes are all refused: the unreadable file could not be set aside.
    void openRefusing() {
        // The order matters: the store reads the file inside open(), so the occupied set-aside
        // name and the refused renames must be in place before it meets the broken JSON.
        fs.set_contents("/p/preferences.json.unreadable", base::to_bytes("taken"));
        fs.refuseRenames = true;
        open("{broken");
    }

    // A memory file system whose renames can be made to fail. The flag is looked at on every call,
    // so it takes effect from the moment it is set and stays until it is cleared.
    struct Files : tambrel::testing::MemoryFileSystem {
        bool refuseRenames = false;
        base::Status rename_file(const std::string& from, const std::string& to) override {
            if (refuseRenames) return base::Error::io_error("refused");
            return MemoryFileSystem::rename_file(from, to);
        }
    };

    // `root` is the last member and so is destroyed first, while the clock and the file system
    // whose addresses open() passed on are still there.
    testing::FakeClock clock;
    Files fs;
    QTemporaryDir folder;
    tambrel::ui::ScreenRegistry screens;
    std::unique_ptr<RootView> root;
};

// ---- Data & Export --------------------------------------------------------------------------

TEST_F(SettingsScreensTest, DataPageOpensFromTheHomeWithTheSyncBlocks) {
    open();
    go("/settings");
    // Links are found by an object name made of "settingsLink:" and the route they lead to.
    tap(current()->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/data")));
    EXPECT_EQ(root->router().location(), "/settings/data");
    auto* page = qobject_cast<DataExportPage*>(current());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title()->text(), QStringLiteral("DATA & EXPORT"));
    ASSERT_NE(page->bannerName(), nullptr);  // the current-system card comes first
    ASSERT_NE(page->servers(), nullptr);
    ASSERT_NE(page->lanCard(), nullptr);
    EXPECT_TRUE(page->servers()->isVisible());
    EXPECT_TRUE(page->lanCard()->isVisible());
    // The LAN card sits below the servers.
    EXPECT_GT(page->lanCard()->mapTo(page, QPoint()).y(),
              page->servers()->mapTo(page, QPoint()).y());
    saveScreenshot(page, "settings-data.png");

    // This comes last because it leaves the page; `page` is not used after it.
    tap(page->findChild<QWidget*>(QStringLiteral("onlineLink")));
    EXPECT_EQ(root->router().location(), "/settings/online");
}

// ---- Integrations ---------------------------------------------------------------------------

TEST_F(SettingsScreensTest, IntegrationsPageOpensFromTheHomeWithTheHubAndTheConfirmation) {
    // The stored false is what lets the end of the test see a change: the click must turn the
    // switch on, and true must then appear in both the store and the provider.
    open(R"({"front_confirmation": false})");
    go("/settings");
    tap(current()->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/integrations")));
    EXPECT_EQ(root->router().location(), "/settings/integrations");
    auto* page = qobject_cast<importing::ui::IntegrationsPage*>(current());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title()->text(), QStringLiteral("INTEGRATIONS"));
    ASSERT_NE(page->bannerName(), nullptr);
    importing::ui::IntegrationsHub* hub = page->hub();
    ASSERT_NE(hub, nullptr);
    // No companion-bot instance in this build: PluralKit first, then the seven fixed sources.
    ASSERT_EQ(hub->tiles().size(), 8u);
    EXPECT_EQ(hub->tiles().front()->source(), importing::IntegrationSource::PluralKit);
    tap(hub->tapSurfaceOf(importing::IntegrationSource::Ampersand));
    ASSERT_NE(hub->section(), nullptr);
    EXPECT_EQ(hub->section()->source(), importing::IntegrationSource::Ampersand);
    // The reveal animation is moved straight to its end instead of being waited for. It runs on
    // Qt's animation time, which the fake clock does not drive.
    hub->regionAnimation()->setCurrentTime(importing::ui::IntegrationsHub::kRevealMs);
    settle();
    EXPECT_TRUE(hub->section()->isVisible());
    saveScreenshot(page, "settings-integrations.png");

    // The note on where connections are held, above the confirmation card: no system of this
    // device syncs through the online account.
    auto* held = page->findChild<QLabel*>(QStringLiteral("connectionsStorageLine"));
    ASSERT_NE(held, nullptr);
    // isVisibleTo(page) asks whether the line would show whenever the page does.
    EXPECT_TRUE(held->isVisibleTo(page));
    EXPECT_EQ(held->text(),
              QStringLiteral("Connections stay on this device until Tambrel Online is set up."));

    auto* confirmation =
        page->findChild<widgets::SettingsSwitchCard*>(QStringLiteral("frontConfirmationSwitch"));
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->titleLabel()->text(), QStringLiteral("Require Front Confirmation"));
    EXPECT_TRUE(waitUntil([&] { return !confirmation->value(); }));  // the stored choice
    QTest::mouseClick(confirmation, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return store().getBool("front_confirmation") == true; }));
    EXPECT_TRUE(container().read(frontConfirmationProvider));
}

// ---- Keyboard -------------------------------------------------------------------------------

TEST_F(SettingsScreensTest, KeyboardPageShowsTheBehaviourOfTheChosenStyleOnly) {
    // The picker's segments are used by index in these tests: 0 is off, 1 is Vim and 2 is Emacs.
    open();
    go("/settings");
    tap(current()->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/keyboard")));
    EXPECT_EQ(root->router().location(), "/settings/keyboard");
    auto* page = qobject_cast<KeyboardSettingsPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->picker(), nullptr);
    EXPECT_EQ(page->title()->text(), QStringLiteral("KEYBOARD"));
    // Unlike the data and integrations pages, this one has no banner with the current system.
    EXPECT_EQ(page->bannerName(), nullptr);
    // Nothing stored: off, and no behaviour block.
    EXPECT_EQ(page->picker()->choice()->selected(), 0);
    EXPECT_FALSE(page->behaviorBlock()->isVisible());

    QTest::mouseClick(page->picker()->choice()->segment(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(container().read(keyboardNavStyleProvider), KeyboardNavStyle::Vim);
    // The provider already has the new style by now, as the check above shows; the store is polled
    // because its value may arrive later.
    EXPECT_TRUE(waitUntil([&] { return storedText("keyboard_nav_style") == "vim"; }));
    KeyboardBehaviorSection* behavior = page->behavior();
    EXPECT_TRUE(page->behaviorBlock()->isVisible());
    EXPECT_EQ(behavior->cancelTitle()->text(), QStringLiteral("Esc closes the screen"));
    // The row about keys in text fields belongs to Emacs only: it is hidden here and shown once
    // segment 2 is chosen, while the cancel row stays and changes its words from Esc to Ctrl-g.
    EXPECT_FALSE(behavior->textFieldRow()->isVisible());
    saveScreenshot(page, "settings-keyboard-vim.png");

    QTest::mouseClick(page->picker()->choice()->segment(2), Qt::LeftButton);
    settle();
    EXPECT_EQ(behavior->cancelTitle()->text(), QStringLiteral("Ctrl-g closes the screen"));
    EXPECT_TRUE(behavior->textFieldRow()->isVisible());

    // The switches set their settings.
    QTest::mouseClick(behavior->textFieldSwitch(), Qt::LeftButton);
    QTest::mouseClick(behavior->cancelSwitch(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(container().read(keyboardTextFieldKeysProvider));
    EXPECT_FALSE(container().read(keyboardCancelLeavesScreenProvider));

    // Turning navigation off hides the behaviours without changing them.
    QTest::mouseClick(page->picker()->choice()->segment(0), Qt::LeftButton);
    settle();
    EXPECT_FALSE(page->behaviorBlock()->isVisible());
    // The switch set this to false under Emacs. Still reading false shows that hiding the block
    // did not put the setting back to its starting value.
    EXPECT_FALSE(container().read(keyboardCancelLeavesScreenProvider));
}

// A change the preferences file refuses still holds for the session, and the page says so once
// for each change; a kept change says nothing.
TEST_F(SettingsScreensTest, KeyboardPageSaysWhenTheFileRefusesAChange) {
    const QString sentence =
        QStringLiteral("Couldn't save this choice \u2014 it applies until you restart.");
    // The kept run has to go first: openRefusing() leaves the refused renames and the occupied
    // set-aside name in `fs` for the rest of the test, and a later open() would inherit both.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "kept");
        if (refused) {
            openRefusing();
        } else {
            open();
        }
        go("/settings/keyboard");
        auto* page = qobject_cast<KeyboardSettingsPage*>(current());
        ASSERT_NE(page, nullptr);
        widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
        ASSERT_NE(host, nullptr);
        // The text of the bar on show, or an empty string without one, so that "no bar" and "the
        // sentence" can be compared in the same way.
        auto shown = [&] {
            return host->current() != nullptr ? host->current()->definition().text : QString();
        };
        // Said once: no bar of the same change replaces another.
        QSignalSpy closings(host, &widgets::SnackBarHost::closed);

        QTest::mouseClick(page->picker()->choice()->segment(1), Qt::LeftButton);
        // Each run waits for its own sign that the write was dealt with. The refused one waits for
        // the bar; the kept one waits for the stored word, after which an empty bar text means
        // that nothing was said.
        EXPECT_TRUE(waitUntil([&] {
            return refused ? !shown().isEmpty() : storedText("keyboard_nav_style") == "vim";
        }));
        EXPECT_EQ(container().read(keyboardNavStyleProvider), KeyboardNavStyle::Vim);
        EXPECT_EQ(shown(), refused ? sentence : QString());
        if (refused) {
            EXPECT_TRUE(host->current()->definition().failure);
            saveScreenshot(root.get(), "settings-keyboard-not-saved.png");
            // The bar is closed so that the next wait can be ended only by a new one. Left open,
            // its text would satisfy the wait at once, and a second bar would close it as
            // Replaced.
            host->hideCurrent();
        }

        // The behaviour switches the style brought up tell of their own changes.
        QTest::mouseClick(page->behavior()->cancelSwitch(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] {
            return refused ? !shown().isEmpty()
                           : store().getBool("keyboard_nav_cancel_leaves_screen") == false;
        }));
        EXPECT_FALSE(container().read(keyboardCancelLeavesScreenProvider));
        EXPECT_EQ(shown(), refused ? sentence : QString());
        // The first argument of the signal is the reason for closing. The bars closed by
        // hideCurrent() are in this list too, which is fine: what must not appear is Replaced, the
        // trace of one bar pushing out another.
        for (const QList<QVariant>& closing : closings) {
            EXPECT_NE(closing.at(0).value<widgets::SnackBarClosed>(),
                      widgets::SnackBarClosed::Replaced);
        }
        (void)runTask(store().flush());
        drainEvents();
        // The root goes at the end of each run, after the flush, so the next open() starts a new
        // application over the same file system. The page and host pointers of this run end here.
        root.reset();
    }
}

// The appearance page's sliders and switch say so too when the file refuses their change.
TEST_F(SettingsScreensTest, AppearancePageSaysWhenTheFileRefusesAChange) {
    openRefusing();
    go("/settings/appearance");
    QWidget* page = current();
    ASSERT_NE(page, nullptr);
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    const auto shown = [&] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    const QString sentence =
        QStringLiteral("Couldn't save this choice \u2014 it applies until you restart.");
    auto* zoom = page->findChild<QSlider*>(QStringLiteral("zoomSlider"));
    ASSERT_NE(zoom, nullptr);
    // One step up, because a QSlider reports a change only when its value really differs.
    zoom->setValue(zoom->value() + 1);
    EXPECT_TRUE(waitUntil([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown(), sentence);
    // Closing each bar before the next control is used ties the following sentence to that
    // control's change. The same is done after the mode choice.
    host->hideCurrent();
    auto* mode = page->findChild<QComboBox*>(QStringLiteral("themeModeChoice"));
    ASSERT_NE(mode, nullptr);
    mode->setCurrentIndex(2);
    // Setting the index from code does not emit activated(), which Qt keeps for a choice made by
    // the person, so the signal is sent by hand with the same index.
    emit mode->activated(2);
    EXPECT_TRUE(waitUntil([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown(), sentence);
    host->hideCurrent();
    auto* motion = page->findChild<widgets::SwitchToggle*>(QStringLiteral("reduceMotionSwitch"));
    ASSERT_NE(motion, nullptr);
    QTest::mouseClick(motion, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown(), sentence);
    (void)runTask(store().flush());
    drainEvents();
    root.reset();
}

// What a click on the sheet's own segments does depends on the setting. While navigation is off it
// changes just the preview; once a style is in use the same click changes the setting, and the
// picker follows. Both halves are checked with the same Emacs segment.
TEST_F(SettingsScreensTest, KeyboardPageCheatSheetPreviewsAndFollowsTheStyle) {
    open();
    go("/settings/keyboard");
    auto* page = qobject_cast<KeyboardSettingsPage*>(current());
    ASSERT_NE(page, nullptr);
    table::ui::KeyboardCheatSheet* sheet = page->cheatSheet();
    ASSERT_NE(sheet, nullptr);
    // Off: the vim keys as a preview; choosing Emacs shows them and leaves the setting off.
    EXPECT_EQ(sheet->shown(), KeyboardNavStyle::Vim);
    EXPECT_EQ(sheet->badge()->text(), QStringLiteral("PREVIEW"));
    sheet->emacsSegment()->click();
    settle();
    EXPECT_EQ(sheet->shown(), KeyboardNavStyle::Emacs);
    EXPECT_EQ(container().read(keyboardNavStyleProvider), KeyboardNavStyle::Off);
    saveScreenshot(page, "settings-keyboard-cheat-sheet-off.png");
    // Choosing vim in the picker ends the preview; the sheet's choice is then the setting too.
    QTest::mouseClick(page->picker()->choice()->segment(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(sheet->shown(), KeyboardNavStyle::Vim);
    EXPECT_EQ(sheet->badge()->text(), QStringLiteral("MODAL"));
    saveScreenshot(page, "settings-keyboard-cheat-sheet-vim.png");
    // The Vim sections that replaced the Emacs ones are laid out for their own text: each label
    // as tall as its lines at its width (none kept the height it was given while it was not yet
    // laid out), level with its keys. The lines are measured as the label lays them out, with
    // whatever fallback fonts its characters take on this machine: the label's own font metrics
    // know only its first font.
    int rows = 0;
    for (QWidget* row : sheet->findChildren<QWidget*>(QStringLiteral("shortcutRow"))) {
        // Hidden rows are passed over, as neither their height nor their place is on show.
        if (!row->isVisible()) continue;
        ++rows;
        auto* label = row->findChild<QLabel*>(QStringLiteral("shortcutLabel"));
        ASSERT_NE(label, nullptr);
        // A wrapping label's height depends on the width it was given, so it is asked for the
        // height at exactly that width. A label without that dependence is measured by its size
        // hint.
        const int lines = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                     : label->sizeHint().height();
        // Four pixels are allowed for rounding and padding. A label still holding a height from a
        // narrower layout would be at least one text line too tall, which is more than that.
        EXPECT_LE(label->height(), lines + 4) << label->text().toStdString();
        // The search stays among the row's direct children, so a widget nested deeper cannot be
        // taken for the one beside the label.
        auto* caps = row->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(caps, nullptr);
        EXPECT_LE(std::abs(label->y() - caps->y()), 4) << label->text().toStdString();
    }
    // The count proves that the loop measured something, since it would also pass with every row
    // hidden. It has to be changed together with the shortcuts the Vim sheet lists.
    EXPECT_EQ(rows, 35);
    // Vim is in use now, so this click is no preview: the setting, the badge and the picker's
    // segment 2 must all follow it.
    sheet->emacsSegment()->click();
    settle();
    EXPECT_EQ(container().read(keyboardNavStyleProvider), KeyboardNavStyle::Emacs);
    EXPECT_EQ(sheet->badge()->text(), QStringLiteral("CHORDED"));
    EXPECT_EQ(page->picker()->choice()->selected(), 2);
}

// Covers both ends of the range. A stored value below 300 is raised when it is read, and the
// slider stops at 2000.
TEST_F(SettingsScreensTest, SequenceWaitIsClampedShownAndStored) {
    open(R"({"keyboard_nav_style":"vim","keyboard_nav_sequence_ms":150})");
    go("/settings/keyboard");
    auto* page = qobject_cast<KeyboardSettingsPage*>(current());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(waitUntil([&] { return page->behaviorBlock()->isVisible(); }));
    KeyboardBehaviorSection* behavior = page->behavior();
    // A stored 150 reads as 300.
    EXPECT_EQ(behavior->sequenceValue()->text(), QStringLiteral("300 ms"));
    EXPECT_EQ(behavior->sliderValue()->text(), QStringLiteral("300 ms"));
    QSlider* slider = behavior->sequenceSlider();
    slider->setFocus();
    // One key press is one step of 50: the slider stands at 300, the raised value and not the
    // stored 150, so the result is 350.
    QTest::keyClick(slider, Qt::Key_Right);
    settle();
    EXPECT_EQ(container().read(keySequenceTimeoutProvider), 350);
    EXPECT_EQ(behavior->sequenceValue()->text(), QStringLiteral("350 ms"));
    // End jumps to the slider's maximum.
    QTest::keyClick(slider, Qt::Key_End);
    settle();
    EXPECT_EQ(container().read(keySequenceTimeoutProvider), 2000);
    // A read that throws counts as "not yet", so the polling goes on until the store has 2000 or
    // the rounds run out.
    EXPECT_TRUE(waitUntil([&] {
        try {
            return store().getInt("keyboard_nav_sequence_ms") == 2000;
        } catch (...) {
            return false;
        }
    }));
}

// ---- Theme editor ---------------------------------------------------------------------------

class ThemeEditorTest : public SettingsScreensTest {
protected:
    // Opens the editor the way a person does, from the appearance page through its themes row. It
    // returns null when either page is not the expected one, so callers assert the result first.
    // The reset button is waited for because the page's content may be built after the page
    // itself.
    ThemeEditorPage* openEditor(const char* preferences) {
        open(preferences);
        go("/settings/appearance");
        auto* appearance = qobject_cast<AppearanceDisplayPage*>(current());
        if (appearance == nullptr) return nullptr;
        tap(appearance->findChild<QWidget*>(QStringLiteral("themesLink")));
        auto* page = qobject_cast<ThemeEditorPage*>(current());
        if (page != nullptr) waitUntil([&] { return page->resetButton() != nullptr; });
        return page;
    }
    // Decodes the profiles from the store and not from the provider, so a test that waits on this
    // checks what was saved. With nothing stored it decodes an empty text.
    ThemeProfiles storedProfiles() {
        return decodeThemeProfiles(storedText("theme_profiles").value_or(""));
    }
};

// The stored mode picks the slot the editor opens on: "dark" gives the Dark slot. The choice
// between the two high-contrast looks exists only while the high-contrast segment is selected, so
// it is null at first and is looked up again after the click.
TEST_F(ThemeEditorTest, OpensOnTheSlotInUseFromTheThemesRow) {
    ThemeEditorPage* page = openEditor(R"({"theme_mode":"dark"})");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(root->router().location(), "/settings/themes");
    EXPECT_EQ(page->title()->text(), QStringLiteral("THEMES"));
    EXPECT_EQ(page->edited(), ThemeSlot::Dark);
    EXPECT_EQ(page->inUseLabel()->text(), QStringLiteral("In use now: Dark"));
    EXPECT_EQ(page->modeChoice()->segment(1)->accessibleName(), QStringLiteral("Dark, in use now"));
    EXPECT_EQ(page->highContrastChoice(), nullptr);
    // Nothing is customised in this slot, so there is nothing to reset.
    EXPECT_FALSE(page->resetButton()->isEnabled());

    QTest::mouseClick(page->modeChoice()->segment(2), Qt::LeftButton);
    settle();
    ASSERT_NE(page->highContrastChoice(), nullptr);
    EXPECT_EQ(page->highContrastChoice()->segment(0)->text(), QStringLiteral("Dark look"));
    // High contrast is off: neither look is in use.
    EXPECT_EQ(page->highContrastChoice()->segment(0)->accessibleName(),
              QStringLiteral("Dark look"));
    // Coming from the Dark slot, the high-contrast segment leads to the dark one of its two looks.
    EXPECT_EQ(page->edited(), ThemeSlot::HighContrastDark);

    // Each heading's text starts where the cards start, with its spacing above and below, also
    // after the page was rebuilt for another slot.
    auto* card = page->findChild<QWidget*>(QStringLiteral("themeColoursCard"));
    ASSERT_NE(card, nullptr);
    const auto headers = page->findChildren<widgets::SettingsHeader*>();
    ASSERT_FALSE(headers.isEmpty());
    for (auto* header : headers) {
        if (!header->isVisible()) continue;
        // Read as left, top, right, bottom: 28 above the heading and 12 below it.
        EXPECT_EQ(header->contentsMargins(), QMargins(16, 28, 16, 12))
            << header->text().toStdString();
        // The header widget itself starts 16 to the left of the cards, and its left margin of 16
        // brings the text back to their edge. Both positions are mapped to the page because the
        // two widgets may have different parents.
        EXPECT_EQ(header->mapTo(page, QPoint()).x() + header->contentsMargins().left(),
                  card->mapTo(page, QPoint()).x())
            << header->text().toStdString();
    }
}

// With the theme following the platform, the slot in use follows the platform's brightness
// while the page is open; the slot being edited stays the person's choice.
TEST_F(ThemeEditorTest, TheSlotInUseFollowsThePlatformWhileOpen) {
    ThemeEditorPage* page = openEditor("{}");
    ASSERT_NE(page, nullptr);
    // Remembered once and compared after each change of brightness, so that a slot which drifted
    // along with the platform would be noticed.
    const ThemeSlot editing = page->edited();
    struct Case {
        Brightness platform;
        const char* inUse;
        int marked;  // the mode segment that carries the in-use marker
    } cases[] = {
        {Brightness::Dark, "In use now: Dark", 1},
        {Brightness::Light, "In use now: Light", 0},
        {Brightness::Dark, "In use now: Dark", 1},
    };
    // Light and the second Dark each turn back the step before, so the label and the marker are
    // seen moving in both directions.
    for (const auto& c : cases) {
        root->setPlatformBrightness(c.platform);
        settle();
        EXPECT_EQ(page->inUseLabel()->text(), QString::fromLatin1(c.inUse));
        // The marker is the end of the segment's accessible name, after the name of the mode, so
        // just the ending is compared.
        EXPECT_TRUE(
            page->modeChoice()->segment(c.marked)->accessibleName().endsWith(", in use now"))
            << c.inUse;
        EXPECT_EQ(page->edited(), editing);
    }
}

TEST_F(ThemeEditorTest, LowContrastColoursOfAHighContrastSlotAreWarnedOnBothRows) {
    // A light grey muted text on the light high-contrast slot.
    ThemeEditorPage* page =
        openEditor(R"({"theme_mode":"light","high_contrast_enabled":true,)"
                   R"("theme_profiles":"{\"version\":1,\"profiles\":{\"hc_light\":{\"colors\":)"
                   R"({\"text_muted\":\"#c8c8c8\"}}}}"})");
    ASSERT_NE(page, nullptr);
    // Two settings together choose this slot: the light mode and high contrast being enabled.
    EXPECT_EQ(page->edited(), ThemeSlot::HighContrastLight);
    // The role called TextTertiary here is the one stored as text_muted. For a sense of scale:
    // #c8c8c8 has a relative luminance of about 0.578, so on pure white its contrast is (1 + 0.05)
    // / (0.578 + 0.05), about 1.67:1, far below the 4.5:1 that the line asks for.
    ThemeColorRow* muted = page->row(ThemeColorRole::TextTertiary);
    ASSERT_NE(muted, nullptr);
    ASSERT_NE(muted->warningLine(), nullptr);
    // The start, the ":1 on " in the middle and the ending are checked apart, which leaves the
    // ratio and the name of the background free to change with the look's colours.
    EXPECT_TRUE(muted->warningLine()->text().startsWith(QStringLiteral("Low contrast: ")));
    EXPECT_TRUE(muted->warningLine()->text().contains(QStringLiteral(":1 on ")));
    // The line leads with the drawn warning triangle, not a character in its words.
    EXPECT_NE(muted->findChild<widgets::WarningSign*>(QStringLiteral("warningSign")), nullptr);
    EXPECT_TRUE(muted->warningLine()->text().endsWith(
        QStringLiteral("Text needs at least 4.5:1 (WCAG AA).")));
    EXPECT_TRUE(muted->codeLine()->text().startsWith(QStringLiteral("#C8C8C8 · Custom")));
    // The group holding the muted text opened by itself.
    EXPECT_TRUE(page->moreColoursToggle()->isChecked());
    // A background row names the muted text after "against".
    ThemeColorRow* background = page->row(ThemeColorRole::Background);
    // One poor pair of colours is reported from both sides: on the text's row and on the row of
    // the background it is read against.
    ASSERT_NE(background->warningLine(), nullptr);
    EXPECT_TRUE(background->warningLine()->text().contains(QStringLiteral("against muted text")));
    // Rows the profile does not touch carry none.
    EXPECT_EQ(page->row(ThemeColorRole::Accent)->warningLine(), nullptr);
    saveScreenshot(page, "settings-themes-warning.png");

    // The same colour in the plain light slot warns nowhere.
    QTest::mouseClick(page->modeChoice()->segment(0), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->edited(), ThemeSlot::Light);
    for (ThemeColorRole role :
         {ThemeColorRole::Accent, ThemeColorRole::Background, ThemeColorRole::Surface,
          ThemeColorRole::SurfaceHigh, ThemeColorRole::Border, ThemeColorRole::Glow,
          ThemeColorRole::Link, ThemeColorRole::TextPrimary, ThemeColorRole::TextSecondary,
          ThemeColorRole::TextTertiary, ThemeColorRole::Live, ThemeColorRole::Warning,
          ThemeColorRole::Danger}) {
        // The role's storage key is printed with a failure, since the loop would not otherwise
        // tell which row carried a warning.
        EXPECT_EQ(page->row(role)->warningLine(), nullptr) << storageKey(role);
    }
}

// The reset clears the whole slot, and undo has to restore the profile that was there, not the
// defaults. The stored profile has a single entry, the backdrop switched off, so `before` can be
// built by hand and compared as a whole.
TEST_F(ThemeEditorTest, ResetThemeEmptiesTheSlotAndUndoBringsItBack) {
    ThemeEditorPage* page =
        openEditor(R"({"theme_mode":"dark","theme_profiles":"{\"version\":1,\"profiles\":)"
                   R"({\"dark\":{\"backdropDecoration\":false}}}"})");
    ASSERT_NE(page, nullptr);
    ThemeProfile before = ThemeProfile().withBackdropDecoration(false);
    EXPECT_EQ(page->backdropSubtitle()->text(),
              QStringLiteral("The soft glow and the diagonal lines on the felt. Custom, the "
                             "default is on."));
    EXPECT_TRUE(page->backdropReset()->isEnabled());
    ASSERT_TRUE(page->resetButton()->isEnabled());
    QTest::mouseClick(page->resetButton(), Qt::LeftButton);
    // Waiting for the stored slot to become empty shows that the reset reached the store before
    // the bar and its undo are looked at.
    ASSERT_TRUE(waitUntil([&] { return storedProfiles().profileFor(ThemeSlot::Dark).isEmpty(); }));
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(current());
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitUntil([&] { return host->current() != nullptr; }));
    EXPECT_EQ(host->current()->definition().text,
              QStringLiteral("Dark theme reset to its defaults"));
    EXPECT_EQ(host->current()->definition().actionLabel, QStringLiteral("Undo"));
    EXPECT_TRUE(waitUntil([&] { return !page->resetButton()->isEnabled(); }));

    // Calls the bar's action directly, which stands for pressing Undo.
    host->current()->definition().onAction();
    EXPECT_TRUE(waitUntil([&] { return storedProfiles().profileFor(ThemeSlot::Dark) == before; }));
    // The button follows the profile in both directions: disabled once the slot was empty, enabled
    // again now that it holds something.
    EXPECT_TRUE(waitUntil([&] { return page->resetButton()->isEnabled(); }));
}

// The reset's sentence is the page's own text: it reads in the person's language.
// The colour rows name their role and say what it colours in the application's language.
TEST_F(ThemeEditorTest, ColourRowsNameTheirRoleInThePersonsLanguage) {
    // Made before the page is opened, so that the German words are in place when the rows take
    // their texts, and kept until the end of the test.
    const tambrel::testing::WordTranslator german({
        {"Accent", QStringLiteral("Akzent")},
        {"Headings, buttons, highlights and selection",
         QStringLiteral("Überschriften, Knöpfe, Hervorhebungen und Auswahl")},
    });
    ThemeEditorPage* page = openEditor(R"({"theme_mode":"dark"})");
    ASSERT_NE(page, nullptr);
    auto* row = page->findChild<QWidget*>(QStringLiteral("themeColorRow:accent"));
    ASSERT_NE(row, nullptr);
    // The texts of the row's labels are gathered first, so the test does not depend on which label
    // holds the name and which the description. Joined with bars, they are printed when one is not
    // found.
    QStringList texts;
    for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Akzent"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Überschriften, Knöpfe, Hervorhebungen und Auswahl")))
        << texts.join('|').toStdString();
}

TEST_F(ThemeEditorTest, ResetSentenceIsShownInThePersonsLanguage) {
    // A translator that puts brackets around each text of one context, so a sentence that went
    // through translation can be told from one that did not, without any language file.
    class Bracketing final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            // A null string means "no translation" to Qt, which then uses the source text, so
            // words of other contexts stay as they are.
            if (QByteArray(context) != "ThemeActions") return {};
            return QStringLiteral("[%1]").arg(QString::fromUtf8(source));
        }
        // QTranslator counts as empty until it has loaded a file, and installTranslator() returns
        // false for an empty one, which would end the test at the ASSERT below.
        bool isEmpty() const override { return false; }
    };
    Bracketing bracketing;
    ASSERT_TRUE(QCoreApplication::installTranslator(&bracketing));
    ThemeEditorPage* page =
        openEditor(R"({"theme_mode":"dark","theme_profiles":"{\"version\":1,\"profiles\":)"
                   R"({\"dark\":{\"backdropDecoration\":false}}}"})");
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->resetButton(), Qt::LeftButton);
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(current());
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitUntil([&] { return host->current() != nullptr; }));
    // The slot's name stays as the page shows it; the sentence around it is translated.
    EXPECT_EQ(host->current()->definition().text,
              QStringLiteral("[Dark theme reset to its defaults]"));
    // The application object is shared with the tests that follow, while the translator is a local
    // of this one, so it is taken out again before it goes out of scope.
    QCoreApplication::removeTranslator(&bracketing);
}

// A theme change the preferences file refuses holds for the session and is said once; a reset
// it refused offers no undo of a change that never lasted.
TEST_F(ThemeEditorTest, RefusedThemeChangesAreSaidAndTheResetOffersNoUndo) {
    // Sets up the same refusing file as openRefusing(), but by hand, because openEditor() makes
    // the call to open() itself.
    fs.set_contents("/p/preferences.json.unreadable", base::to_bytes("taken"));
    fs.refuseRenames = true;
    ThemeEditorPage* page = openEditor("{broken");
    ASSERT_NE(page, nullptr);
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    const auto shown = [&] {
        return host->current() != nullptr ? host->current()->definition().text : QString();
    };
    const QString sentence =
        QStringLiteral("Couldn't save this choice \u2014 it applies until you restart.");
    // No stored mode could be read from the broken file, so the slot is asked from the page
    // instead of being assumed.
    const ThemeSlot slot = page->edited();

    QTest::mouseClick(page->backdropSwitch(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown(), sentence);
    // The session's value is read from the provider: the switch's change must be in the profile
    // there even though the file refused it.
    EXPECT_FALSE(ThemeProfiles::fromJson(container().read(themeProfilesProvider))
                     .profileFor(slot)
                     .isEmpty());
    // The first bar is closed so that the sentence found after the reset can come only from the
    // reset.
    host->hideCurrent();

    // The page is taken from the router again after the change. Its reset button becomes enabled
    // because the session's profile is no longer empty, whatever the file holds.
    page = qobject_cast<ThemeEditorPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->resetButton()->isEnabled(); }));
    QTest::mouseClick(page->resetButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !shown().isEmpty(); }));
    EXPECT_EQ(shown(), sentence);
    // An empty label means that the bar offers no action, where a reset that was kept offers Undo.
    EXPECT_TRUE(host->current()->definition().actionLabel.isEmpty());
    (void)runTask(store().flush());
    drainEvents();
    root.reset();
}

// A flag equal to the slot's default is dropped rather than stored. If the switch starts on, the
// first click stores false, and the second leaves the profile empty instead of storing true. The
// reset button and the subtitle must agree with that.
TEST_F(ThemeEditorTest, BackdropSwitchToTheBaseValueStoresNoFlag) {
    ThemeEditorPage* page = openEditor(R"({"theme_mode":"dark"})");
    ASSERT_NE(page, nullptr);
    // Nothing is stored for the slot, so the switch shows the default. Reading it here keeps the
    // test valid whichever value that is.
    const bool base = page->backdropSwitch()->isChecked();
    QTest::mouseClick(page->backdropSwitch(), Qt::LeftButton);
    // The flag has three states: absent, true and false. Comparing with a filled optional makes
    // sure that an absent flag does not pass for a stored false.
    ASSERT_TRUE(waitUntil([&] {
        return storedProfiles().profileFor(ThemeSlot::Dark).backdropDecoration() ==
               std::optional<bool>(!base);
    }));
    ASSERT_TRUE(waitUntil([&] { return page->backdropReset()->isEnabled(); }));
    QTest::mouseClick(page->backdropSwitch(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return storedProfiles().profileFor(ThemeSlot::Dark).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !page->backdropReset()->isEnabled(); }));
    EXPECT_TRUE(page->backdropSubtitle()->text().endsWith(QStringLiteral("Default.")));
}

// Follows one colour from the picker to the store and back: a code that is not hexadecimal leaves
// the colour alone, a good one is stored and shown as custom, and the row's reset removes it
// again.
TEST_F(ThemeEditorTest, PickedColourBecomesCustomAndAnUnreadableCodeIsRefused) {
    ThemeEditorPage* page = openEditor(R"({"theme_mode":"light"})");
    ASSERT_NE(page, nullptr);
    tap(page->row(ThemeColorRole::Border)->tapSurface());
    // The dialog is looked for as the active modal widget and otherwise among the children of the
    // page's window, so the test does not depend on how it was opened.
    auto* picker =
        QApplication::activeModalWidget()
            ? qobject_cast<widgets::ColorPickerDialog*>(QApplication::activeModalWidget())
            : page->window()->findChild<widgets::ColorPickerDialog*>();
    ASSERT_NE(picker, nullptr);
    const Argb before = picker->currentColor();
    // Selecting the old code first makes the typed one replace it instead of being added to it.
    picker->hexField()->selectAll();
    QTest::keyClicks(picker->hexField(), QStringLiteral("#12zz45"));
    EXPECT_EQ(picker->currentColor(), before);  // refused in its field
    picker->hexField()->selectAll();
    QTest::keyClicks(picker->hexField(), QStringLiteral("#123456"));
    QTest::mouseClick(picker->chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        // The six typed digits give the colour, and the alpha byte is filled in as FF, fully
        // opaque: #123456 becomes 0xFF123456.
        return storedProfiles().profileFor(ThemeSlot::Light).color(ThemeColorRole::Border) ==
               std::optional<Argb>(0xFF123456u);
    }));
    ASSERT_TRUE(waitUntil([&] {
        return page->row(ThemeColorRole::Border)->codeLine()->text() ==
               QStringLiteral("#123456 · Custom");
    }));
    ThemeColorRow* border = page->row(ThemeColorRole::Border);
    ASSERT_TRUE(border->resetButton()->isEnabled());
    QTest::mouseClick(border->resetButton(), Qt::LeftButton);
    // The border was the slot's only custom colour, so after its reset the slot counts as empty,
    // not as a profile that holds a default.
    EXPECT_TRUE(waitUntil([&] { return storedProfiles().profileFor(ThemeSlot::Light).isEmpty(); }));
}

// ---- Appearance: terminology and text flavour -----------------------------------------------

TEST_F(SettingsScreensTest, TerminologySavesEveryKeystrokeAndResetsOnce) {
    // The terminology is itself JSON stored as a string, hence the escaped quotes. The two blanks
    // before "Labels" are there to show that loading does not trim a word.
    open(R"({"terminology":"{\"tagsLabel\":\"  Labels\"}"})");
    go("/settings/appearance");
    auto* page = qobject_cast<AppearanceDisplayPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->terminologyCard() != nullptr; }));
    TerminologyEditorCard* card = page->terminologyCard();
    // A word with leading blanks is shown as stored (the card is made once loaded).
    ASSERT_TRUE(
        waitUntil([&] { return container().read(terminologyProvider).tagsLabel == "  Labels"; }));
    // Fields are reached by their position: 2 is the singular word for a member and 8 is the label
    // for tags.
    QLineEdit* member = card->field(2);
    EXPECT_EQ(member->accessibleName(), QStringLiteral("MEMBER SINGULAR"));
    member->selectAll();
    QTest::keyClicks(member, QStringLiteral("Al"));
    // Read without any wait, so the word must reach the provider while the keys are handled.
    // Typing in two parts shows that a half-written word is saved too: first "Al", then "Alter".
    EXPECT_EQ(container().read(terminologyProvider).memberSingular, "Al");
    QTest::keyClicks(member, QStringLiteral("ter"));
    EXPECT_EQ(container().read(terminologyProvider).memberSingular, "Alter");
    // Clearing a field stores an empty word.
    card->field(8)->selectAll();
    QTest::keyClick(card->field(8), Qt::Key_Delete);
    EXPECT_EQ(container().read(terminologyProvider).tagsLabel, "");

    QTest::mouseClick(card->resetButton(), Qt::LeftButton);
    // A single reset has to undo both changes, the typed member word and the emptied tags label,
    // and the field must show the default word again.
    EXPECT_EQ(container().read(terminologyProvider), Terminology::defaults());
    EXPECT_EQ(member->text(), QStringLiteral("Member"));
    EXPECT_TRUE(waitUntil([&] {
        auto text = storedText("terminology");
        // The stored text is parsed before it is compared, so the order and spacing of its JSON do
        // not matter.
        return text && parseTerminologyText(*text) == Terminology::defaults();
    }));
    saveScreenshot(page, "settings-appearance-terminology.png");
}

// The reset is a quiet text button: its words are small and in the secondary text colour, not
// the accent of the page's actions.
TEST_F(SettingsScreensTest, TerminologyResetIsAQuietTextButton) {
    open();
    go("/settings/appearance");
    auto* page = qobject_cast<AppearanceDisplayPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->terminologyCard() != nullptr; }));
    QPushButton* reset = page->terminologyCard()->resetButton();
    // Fonts and palettes set by a style are applied when a widget is polished, which can be as
    // late as its first showing. Forcing it here makes the values read below the ones that are
    // drawn.
    reset->ensurePolished();
    EXPECT_EQ(reset->font().pixelSize(), 12);
    // rgb() leaves transparency out of the comparison, so just the red, green and blue parts have
    // to match.
    EXPECT_EQ(reset->palette().color(QPalette::ButtonText).rgb(),
              widgets::toQColor(widgets::currentThemeLook().textSecondary).rgb());
    EXPECT_EQ(reset->iconSize(), QSize(12, 12));
}

TEST_F(SettingsScreensTest, TerminologyCardSaysWhenTheFileRefusesAWord) {
    openRefusing();
    go("/settings/appearance");
    auto* page = qobject_cast<AppearanceDisplayPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->terminologyCard() != nullptr; }));
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    // Typing the five letters makes several refused changes. The test asks for the sentence to be
    // on show, not for a certain number of bars.
    QLineEdit* member = page->terminologyCard()->field(2);
    member->selectAll();
    QTest::keyClicks(member, QStringLiteral("Alter"));
    // The word holds for now all the same.
    EXPECT_EQ(container().read(terminologyProvider).memberSingular, "Alter");
    EXPECT_TRUE(waitUntil([&] { return host->current() != nullptr; }));
    // The sentence comes from the shared function here, so a new wording does not break this
    // check; the keyboard, appearance and theme tests spell it out instead.
    EXPECT_EQ(host->current()->definition().text, widgets::settingNotSavedSentence());
    (void)runTask(store().flush());
    drainEvents();
    root.reset();
}

TEST_F(SettingsScreensTest, TextFlavourChoiceShowsItsDescriptionAndStoresIt) {
    open();
    go("/settings/appearance");
    auto* page = qobject_cast<AppearanceDisplayPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return page->markdownSection() != nullptr; }));
    MarkdownFlavorSection* section = page->markdownSection();
    // With nothing stored, this entry is the one selected at the start.
    EXPECT_EQ(section->choice()->currentText(), QStringLiteral("SimplyPlural / PluralKit"));
    EXPECT_EQ(section->description()->text(),
              QStringLiteral("GFM with hard line breaks - matches PK and SP exports."));
    section->choice()->setFocus();
    // Up moves a focused combo box to the entry before, which is plain GFM. A key press counts as
    // the person's choice, unlike an index set from code, so nothing has to be emitted by hand.
    QTest::keyClick(section->choice(), Qt::Key_Up);
    settle();
    EXPECT_EQ(container().read(markdownFlavorProvider), MarkdownFlavor::Gfm);
    EXPECT_EQ(section->description()->text(),
              QStringLiteral("CommonMark + tables, strikethrough, task lists, autolinks."));
    EXPECT_TRUE(waitUntil([&] { return storedText("markdown_flavor") == "gfm"; }));
}

// ---- Members: tag switches ------------------------------------------------------------------

TEST_F(SettingsScreensTest, TagSwitchesShowTheirSettingsAndTheMemberWord) {
    open(R"({"import_tags_florality":false})");
    go("/settings/members");
    auto* section = current()->findChild<members::ui::TagImportSettingsSection*>();
    ASSERT_NE(section, nullptr);
    // The one stored value serves as the sign that loading is done: toggle 3 goes off when the
    // stored false arrives. The defaults below are read after that.
    ASSERT_TRUE(waitUntil([&] { return !section->toggle(3)->isChecked(); }));
    EXPECT_EQ(section->title(0)->text(), QStringLiteral("Auto-create Member Tags"));
    // The defaults are not alike: with nothing stored, creating tags automatically is off while
    // the import switch at index 1 is on.
    EXPECT_FALSE(section->toggle(0)->isChecked());
    EXPECT_TRUE(section->toggle(1)->isChecked());  // never stored: on
    QTest::mouseClick(section->toggle(1), Qt::LeftButton);
    settle();
    EXPECT_FALSE(container().read(importTagsPluralkitProvider));
    Terminology words;
    // The word is saved through the notifier, with the page left open, so the title must follow a
    // change made elsewhere. The other words of `words` keep the values they are built with.
    words.memberSingular = "Alter";
    (void)runTask(container().notifier(terminologyProvider).saveTerminology(words));
    settle();
    EXPECT_EQ(section->title(0)->text(), QStringLiteral("Auto-create Alter Tags"));
}

// Each switch stores its own key, and only that one.
TEST_F(SettingsScreensTest, EachTagSwitchStoresItsOwnKey) {
    open("{}");
    go("/settings/members");
    auto* section = current()->findChild<members::ui::TagImportSettingsSection*>();
    ASSERT_NE(section, nullptr);
    // The order must match the index of the switches, as keys[i] is expected to be written by
    // toggle(i).
    const char* keys[] = {"auto_default_member_tags", "import_tags_pluralkit",
                          "import_tags_simplyplural", "import_tags_florality",
                          "import_tags_ampersand"};
    for (int i = 0; i < 5; ++i) {
        // The switches do not all start in the same state, so the expected value is the opposite
        // of what each one showed, not a fixed true or false.
        const bool was = section->toggle(i)->isChecked();
        QTest::mouseClick(section->toggle(i), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return store().getBool(keys[i]) == !was; })) << keys[i];
        // Just the later keys are checked, since the earlier ones were stored by their own turns.
        // An absent key reads as an empty optional, so a switch that also wrote a neighbour's
        // default would be caught.
        for (int j = i + 1; j < 5; ++j)
            EXPECT_EQ(store().getBool(keys[j]), std::nullopt) << keys[j];
    }
}

}  // namespace
}  // namespace tambrel::shell::ui
