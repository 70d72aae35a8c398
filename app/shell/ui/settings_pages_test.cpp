/*
 * Runs the settings screens end to end: a fixture seeds preferences in a memory file system,
 * builds a container and a RootView over them, then pushes routes and clicks the real widgets.
 * Results are read back from the widgets, the router, the preference store and the system
 * registry. A test calls open() or openForRemoval() first, because the container and the store are
 * reached through the root view. Time comes from a fake clock, so settle() has to move it and
 * drain events before effects show. The derived fixtures add loaded systems, recorded file
 * operations and access to the appearance section.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QThreadPool>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>
#include <memory>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "deck/ui/card_source_sheet.h"
#include "export/ui/export_card.h"
#include "graph/in_memory_graph_store.h"
#include "images/ui/media_library_view.h"
#include "members/system_profile_service.h"
#include "members/ui/system_edit_screen.h"
#include "members/ui/visible_tags_slider.h"
#include "onboarding/tour_providers.h"
#include "onboarding/ui/about_settings_page.h"
#include "pluralkit/ui/pk_backup_snapshot_card.h"
#include "richtext/ui/rich_text_view.h"
#include "shell/build_info.h"
#include "shell/router.h"
#include "shell/ui/appearance_settings_page.h"
#include "shell/ui/appearance_settings_section.h"
#include "shell/ui/data_export_page.h"
#include "shell/ui/privacy_images_page.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/settings_home_page.h"
#include "shell/ui/shell_screens.h"
#include "shell/ui/systems_settings_page.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_session.h"
#include "table/ui/table_layout_picker.h"
#include "table/ui/table_layout_section.h"
#include "testing/fake_clock.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "widgets/icon_action_button.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/settings_header.h"
#include "widgets/settings_link_tile.h"
#include "widgets/settings_page.h"
#include "widgets/settings_switch_card.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// Builds a recognisable address from one byte: the namespace id repeats it, the subspace id
// repeats the byte after it, and the last namespace byte is made odd. For 0x20 the namespace is 20
// repeated and ends in 21; 0xab is odd already and stays unchanged. Tests rely on the leading
// bytes, since the pages show the start of this id.
systems::WillowAddress addressOf(uint8_t fill) {
    systems::WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    a.namespaceId[31] = static_cast<uint8_t>(fill | 1);
    return a;
}

// The directory macro must be a string literal, as it is joined to "/" at compile time. The result
// of save() is not checked, so a picture that cannot be written does not fail a test.
void saveScreenshot(QWidget* page, const char* name) {
    QDir().mkpath(QStringLiteral(TAMBREL_SCREENSHOT_DIR));
    page->grab().save(QStringLiteral(TAMBREL_SCREENSHOT_DIR "/") + QLatin1String(name));
}

// The settings screens as the application registers them, in a root view whose container holds
// preferences in memory and a fake clock.
class SettingsPagesTest : public ::testing::Test {
protected:
    // Registers the screens and no more. The window waits for open(), so that a test can choose
    // its preferences and overrides first.
    void SetUp() override { addShellScreens(screens); }
    // The order matters: flush while the root view still owns the store, run what that queued,
    // destroy the window, then wait for the pool's threads. A test that never opened a window has
    // no root and skips the flush.
    void TearDown() override {
        if (root) {
            (void)runTask(root->services()->preferences->flush());
            drainEvents();
        }
        root.reset();
        // Closing the window can start one more preference write (the add-a-system flow puts
        // the active system back as it goes); it writes into `fs`, which must outlive it.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Seeds the preference file before the store opens, so the store starts with these values. The
    // argument is the whole file as JSON; the default is an empty object, which leaves every
    // setting at its default. Extra overrides go into the container beside the store and the
    // clock.
    void open(const char* preferences = "{}", std::vector<state::Override> extra = {}) {
        const QString path = QStringLiteral("/p/preferences.json");
        fs.set_contents(path.toStdString(), base::to_bytes(preferences));
        auto services = std::make_shared<BootContext>();
        services->preferences = runTask(PreferenceStore::open(path, &faults));
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(services->preferences.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
        // The overrides are handed over when a container is built, so extra ones mean building it
        // again from the full list. Nothing has read from the first container yet, so no state is
        // lost by replacing it.
        if (!extra.empty()) {
            std::vector<state::Override> overrides = {
                preferenceStoreProvider.overrideWithValue(services->preferences.get()),
                systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))};
            for (auto& o : extra) overrides.push_back(std::move(o));
            services->container = std::make_unique<state::Container>(std::move(overrides));
        }
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        // The root view has to share ownership of the services: the local pointer ends with this
        // function, while container() and store() go on reaching them through the root.
        root->keepServices(services);
        root->resize(1000, 1400);
        root->show();
        drainEvents();
    }
    state::Container& container() { return *root->services()->container; }
    PreferenceStore& store() { return *root->services()->preferences; }
    QWidget* current() { return root->routerView().currentPage(); }

    // Pushes on top of the present page and does not replace it, so a later pop() returns to the
    // page that was open before.
    void go(const char* location) {
        root->router().push(location);
        settle();
    }
    // Moves the clock 200 ms in four steps of 50 and drains after each one. Work that one step
    // starts, such as a timer or a queued rebuild, thus gets later steps to finish in. It does not
    // wait for other threads; tests use waitUntil() around it for that.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(50);
            drainEvents();
        }
    }
    // Takes either the tap surface itself or a widget that contains one, and clicks its centre.
    // The tile must not be null, because the search starts from it. A failed assertion here ends
    // this helper and not the test that called it.
    void tap(QWidget* tile) {
        auto* surface = qobject_cast<widgets::LabeledTapSurface*>(tile);
        if (surface == nullptr) surface = tile->findChild<widgets::LabeledTapSurface*>();
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton);
        settle();
    }

    // Members are destroyed from the last to the first, so the root view goes before the registry,
    // the file systems and the clock that it was built on. Keep `root` at the end.
    testing::FakeClock clock;
    tambrel::testing::MemoryFileSystem fs;
    // The preferences write through it: a test may make the disk refuse.
    tambrel::testing::FaultInjectionFileSystem faults{fs};
    tambrel::ui::ScreenRegistry screens;
    std::unique_ptr<RootView> root;
};

// The headers and link titles of a settings page, top to bottom.
std::vector<QString> entryTexts(widgets::SettingsPage* page) {
    // Looks at the direct entries of the column's layout, whose order is the order on screen.
    // Spacers have no widget and are passed over, and so is an entry with neither a header nor a
    // link tile. An entry with several tiles would give the title of the first one found.
    std::vector<QString> texts;
    QLayout* column = page->column()->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget* entry = column->itemAt(i)->widget();
        if (entry == nullptr) continue;
        if (auto* header = qobject_cast<widgets::SettingsHeader*>(entry)) {
            texts.push_back(header->text());
        } else if (auto* tile = entry->findChild<widgets::SettingsLinkTile*>()) {
            texts.push_back(tile->titleText());
        }
    }
    return texts;
}

TEST_F(SettingsPagesTest, HomeListsItsEntriesInOrderWithThePluralMemberWord) {
    // The terminology setting is a string that itself holds JSON, which is why its quotes are
    // escaped inside the raw literal.
    open(R"({"terminology":"{\"memberPlural\":\"Alters\"}"})");
    go("/settings");
    auto* home = qobject_cast<SettingsHomePage*>(current());
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->title()->text(), QStringLiteral("SETTINGS"));
    EXPECT_EQ(home->bannerName(), nullptr);
    const std::vector<QString> expected = {
        "YOUR SYSTEMS",
        "Systems",
        "Integrations",
        "Alters & Tags",
        "Data & Export",
        "THIS APP",
        "Appearance & Display",
        "Privacy & Images",
        "Cards",
        "Notifications",
        "Public links",
        "Keyboard",
        "Tambrel Online",
        "Reset all tutorials",
        "About",
    };
    EXPECT_EQ(entryTexts(home), expected);
    saveScreenshot(home, "settings-home.png");

    // A change of the words reaches the open page.
    Terminology words;
    // Index 3 below is the members link: the header "YOUR SYSTEMS" is 0, Systems is 1 and
    // Integrations is 2. The same page object is read again, so the new word must arrive without
    // reopening it.
    words.memberPlural = "Headmates";
    (void)runTask(container().notifier(terminologyProvider).saveTerminology(words));
    settle();
    EXPECT_EQ(entryTexts(home)[3], QStringLiteral("Headmates & Tags"));
}

TEST_F(SettingsPagesTest, HomeLinksOpenTheirPages) {
    open();
    go("/settings");
    auto* home = current();
    tap(home->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/appearance")));
    EXPECT_EQ(root->router().location(), "/settings/appearance");
    auto* appearance = qobject_cast<AppearanceDisplayPage*>(current());
    ASSERT_NE(appearance, nullptr);
    EXPECT_EQ(appearance->title()->text(), QStringLiteral("APPEARANCE & DISPLAY"));

    // Back closes only that page.
    QTest::mouseClick(appearance->backButton(), Qt::LeftButton);
    settle();
    // The same widget as before, not a new one: a page stays alive under the page pushed over it.
    // The rest of the test depends on that, since it goes on using `home`.
    EXPECT_EQ(current(), home);
    tap(home->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/members")));
    EXPECT_EQ(root->router().location(), "/settings/members");
    EXPECT_EQ(current()->objectName(), QStringLiteral("membersSettingsPage"));

    // The links are reachable from the keyboard.
    root->router().pop();
    settle();
    auto* systems = home->findChild<widgets::SettingsLinkTile*>(
        QStringLiteral("settingsLink:/settings/systems"));
    // The key goes to the tile's tap surface, which has to take the focus, so this covers opening
    // a link without a pointer.
    systems->tapSurface()->setFocus();
    QTest::keyClick(systems->tapSurface(), Qt::Key_Return);
    settle();
    EXPECT_EQ(root->router().location(), "/settings/systems");
    EXPECT_NE(qobject_cast<SystemsSettingsPage*>(current()), nullptr);
}

// The undo history and the PluralKit backup sit with the backups on the snapshots page (its own
// tests open them there), not on the data page, also for a system linked to PluralKit.
TEST_F(SettingsPagesTest, TheDataPageLeavesTheUndoHistoryAndPluralKitBackupToTheSnapshotsPage) {
    // The node carries a PluralKit id, and the preference key below ends in the same "abcde". Both
    // the link and its stored snapshot details are therefore present, and the missing card cannot
    // be put down to an unlinked system.
    auto linked = std::make_shared<graph::InMemoryGraphStore>();
    linked->upsertNode(graph::GraphNode("system_1", graph::NodeType::System,
                                        Json{{"username", "Meadow"}, {"pkSystemId", "abcde"}}));
    open(
        R"({"pk_snapshot_meta_abcde":"{\"latestAt\":\"2024-03-05T09:07:00.000Z\",\"switches\":4,\"members\":2}"})",
        {systems::viewStoreProvider.overrideWithValue(linked)});
    go("/settings/data");
    ASSERT_NE(qobject_cast<DataExportPage*>(current()), nullptr);
    // The search covers the page's whole widget tree, hidden children included, so these widgets
    // must not exist on the page at all.
    EXPECT_EQ(current()->findChild<QWidget*>(QStringLiteral("undoHistoryTile")), nullptr);
    EXPECT_EQ(current()->findChild<QWidget*>(QStringLiteral("pkBackupSnapshotCard")), nullptr);
}

TEST_F(SettingsPagesTest, AboutShowsTheBuildAndCopiesItsVersion) {
    open();
    go("/settings");
    tap(current()->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/about")));
    auto* about = qobject_cast<onboarding::ui::AboutSettingsPage*>(current());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(entryTexts(about).front(), QStringLiteral("ABOUT"));
    const auto& info = buildInfo();
    auto* line = about->findChild<QLabel*>(QStringLiteral("versionLine"));
    ASSERT_NE(line, nullptr);
    // The line and the copied text hold the same two values in opposite order. With commit abc1234
    // and version 1.2.0 the line reads "abc1234 · v1.2.0" and the clipboard gets "v1.2.0-abc1234".
    EXPECT_EQ(line->text().toStdString(), info.commit + " · v" + info.version);

    tap(about->findChild<QWidget*>(QStringLiteral("versionRows")));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "v" + info.version + "-" + info.commit);

    auto* block = about->findChild<onboarding::ui::VersionBlock*>();
    // isHidden() asks about the widget's own state, where isVisible() would also depend on its
    // parents being shown.
    EXPECT_TRUE(block->credits()->isHidden());
    QTest::mouseClick(block->creditsToggle(), Qt::LeftButton);
    EXPECT_FALSE(block->credits()->isHidden());
}

TEST_F(SettingsPagesTest, ResetAllTutorialsForgetsTheSeenOnesAndGoesHome) {
    // The two literals join into one JSON object. It starts from the opposite of a reset: views
    // seen, tour seen and tips off, plus one practice tour key that must survive.
    open(R"({"dozi_seen_views":["deck","table"],"has_seen_tour":true,)"
         R"("dozi_tutorials_enabled":false,"card_settings_tour_seen":true})");
    (void)container().read(hasSeenTourProvider);  // built, so it loads before the reset
    (void)container().read(doziTutorialsEnabledProvider);
    settle();
    EXPECT_TRUE(container().read(hasSeenTourProvider));
    EXPECT_FALSE(container().read(doziTutorialsEnabledProvider));
    go("/settings");
    tap(current()->findChild<QWidget*>(QStringLiteral("settingsResetTutorials")));
    // The store writes its file off the UI thread: wait for the reset to get that far.
    EXPECT_TRUE(waitUntil([&] {
        settle();
        return root->router().location() == "/";
    }));
    // The reset removes the two "seen" keys, so they fall back to their defaults, but it stores
    // the switch as true, which a removed key would not show here.
    EXPECT_FALSE(store().contains("dozi_seen_views"));
    EXPECT_FALSE(store().contains("has_seen_tour"));
    EXPECT_EQ(store().getBool("dozi_tutorials_enabled"), true);
    // The holders read the stored settings again.
    settle();
    EXPECT_FALSE(container().read(hasSeenTourProvider));
    EXPECT_TRUE(container().read(doziTutorialsEnabledProvider));
    EXPECT_TRUE(container().read(doziSeenViewsProvider).empty());
    // And asks the home table's tour to run again; the card practice tour is left as it was.
    EXPECT_EQ(container().read(onboarding::tourRequestProvider), 1);
    EXPECT_EQ(store().getBool("card_settings_tour_seen"), true);
}

// The reset holds at once, even when the person has moved on before the file is written.
TEST_F(SettingsPagesTest, ResetAllTutorialsHoldsWhenThePageIsLeftAtOnce) {
    open(R"({"dozi_seen_views":["deck"],"has_seen_tour":true,"dozi_tutorials_enabled":false})");
    (void)container().read(hasSeenTourProvider);
    (void)container().read(doziTutorialsEnabledProvider);
    (void)container().read(doziSeenViewsProvider);
    settle();
    go("/settings");
    // Finds the surface by hand instead of calling tap(), which would settle after the click and
    // give the reset time to finish before the page is covered.
    auto* surface = current()
                        ->findChild<QWidget*>(QStringLiteral("settingsResetTutorials"))
                        ->findChild<widgets::LabeledTapSurface*>();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton);
    // Before the store has written its file: the settings page is covered by another one.
    root->router().push("/settings/keyboard");
    // Waits for the written file and not for the store's value in memory, because the reset's
    // remaining steps run after the write. The settle after this lets them run while another page
    // is on top, and the checks then show that they did not bring the old values back.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        // Written: the reset's coroutine goes on from here.
        return fs.exists("/p/preferences.json") &&
               QString::fromStdString(base::to_string(*fs.read_file("/p/preferences.json")))
                   .contains(QStringLiteral("\"dozi_tutorials_enabled\":true"));
    }));
    settle();
    EXPECT_TRUE(container().read(doziTutorialsEnabledProvider));
    EXPECT_FALSE(container().read(hasSeenTourProvider));
    EXPECT_TRUE(container().read(doziSeenViewsProvider).empty());
}

// A disk that refuses the reset says so; the tips still show again for this run.
TEST_F(SettingsPagesTest, ResetAllTutorialsThatCannotBeStoredSaysSo) {
    open(R"({"dozi_seen_views":["deck"],"has_seen_tour":true,"dozi_tutorials_enabled":false})");
    (void)container().read(doziTutorialsEnabledProvider);
    settle();
    go("/settings");
    QWidget* page = current();
    // Looked up before the tap, so the message can be awaited on the host that serves this page.
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    // Passing false is what makes the disk refuse: from here the store's writes through `faults`
    // fail. It is turned back on at the end, since TearDown() flushes the store through the same
    // file system.
    faults.set_active(false);
    tap(page->findChild<QWidget*>(QStringLiteral("settingsResetTutorials")));
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return host->current() != nullptr;
    }));
    EXPECT_EQ(host->current()->definition().text,
              QStringLiteral("Could not save the tutorial reset, so the tips show again only "
                             "until Tambrel closes. Try resetting them again."));
    // The value in memory is already on although the write failed, which is what the message
    // promises for this run.
    EXPECT_TRUE(container().read(doziTutorialsEnabledProvider));
    faults.set_active(true);
}

TEST_F(SettingsPagesTest, PrivacyPageOpensFromTheHomeAndLinksTheImagePages) {
    open();
    go("/settings");
    tap(current()->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/privacy")));
    EXPECT_EQ(root->router().location(), "/settings/privacy");
    auto* page = qobject_cast<PrivacyImagesPage*>(current());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title()->text(), QStringLiteral("PRIVACY & IMAGES"));
    EXPECT_EQ(page->bannerName(), nullptr);  // no current-system card
    auto* header = page->findChild<widgets::SettingsHeader*>();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), QStringLiteral("PRIVACY & IMAGES"));
    // Searches inside the image links block, so a link tile elsewhere on the page would not be
    // counted.
    const auto tiles =
        page->findChild<ImageSettingsLinks*>()->findChildren<widgets::SettingsLinkTile*>();
    std::vector<QString> titles;
    for (auto* tile : tiles) titles.push_back(tile->titleText());
    EXPECT_EQ(titles,
              (std::vector<QString>{"Image import defaults", "Media library", "Image publishing"}));
    // Top to bottom, 12 apart.
    ASSERT_EQ(tiles.size(), 3);
    // QRect::bottom() is the last row inside the tile, one less than top plus height, hence the
    // extra 1. A tile at 0 that is 48 high has its bottom at 47; with the next at 60, the gap is
    // 60 - 47 - 1 = 12.
    EXPECT_EQ(tiles[1]->y() - tiles[0]->geometry().bottom() - 1, 12);
    saveScreenshot(page, "settings-privacy.png");

    const char* routes[] = {"/settings/image-defaults", "/settings/media-library",
                            "/settings/image-publishing"};
    // Each round starts and ends on the privacy page: it taps a link, checks the location, pops,
    // and expects the same page object back.
    for (const char* route : routes) {
        tap(page->findChild<QWidget*>(QStringLiteral("settingsLink:") + QLatin1String(route)));
        EXPECT_EQ(root->router().location(), route);
        // Going through string_view compares the characters; two plain char pointers would be
        // compared by address.
        if (route == std::string_view("/settings/media-library")) {
            // The library view in its page frame, loaded from the viewed system.
            settle();
            auto* library = current()->findChild<images::ui::MediaLibraryView*>();
            ASSERT_NE(library, nullptr);
            // The library may need more turns than one settle, so this polls until its loading
            // flag drops. The result of the wait is not used; the expectation after it reports a
            // load that never ended.
            waitUntil([&] {
                if (library->isLoading()) settle();
                return !library->isLoading();
            });
            EXPECT_FALSE(library->isLoading());
        }
        root->router().pop();
        settle();
        EXPECT_EQ(current(), page);
    }
}

// Drags the slider's thumb to `value` and lets it go, as a pointer does.
void dragTo(QSlider* slider, int value, bool release = true) {
    // Holding the thumb down first makes the move count as a drag in progress. With `release`
    // false it stays held, so a test can look at the labels before the person lets go.
    slider->setSliderDown(true);
    slider->setSliderPosition(value);
    if (release) slider->setSliderDown(false);
}

TEST_F(SettingsPagesTest, VisibleTagsWithoutASystemShowOneAndKeepTheReleasedNumber) {
    // Just the singular word is changed. The slider's title uses it ("Per Alter Card"), while the
    // page header keeps the default plural, "MEMBERS & TAGS".
    open(R"({"terminology":"{\"memberSingular\":\"Alter\"}"})");
    go("/settings/members");
    auto* page = qobject_cast<widgets::SettingsPage*>(current());
    ASSERT_NE(page, nullptr);
    std::vector<QString> headers;
    for (auto* h : page->findChildren<widgets::SettingsHeader*>()) headers.push_back(h->text());
    EXPECT_EQ(headers, (std::vector<QString>{"MEMBERS & TAGS", "CUSTOM FIELDS"}));
    auto* slider = page->findChild<members::ui::VisibleTagsSlider*>();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->title()->text(),
              QStringLiteral("Visible Tags Per Alter Card (Primary only)"));
    EXPECT_EQ(slider->slider()->value(), 1);

    struct Step {
        int value;
        bool release;
        const char* title;
        const char* count;
    };
    // Covers the wording at both ends and between them: 0 reads "None", 20 reads "20 tags", and
    // the starting value 1 reads "Primary only" in the title. The held steps show that the texts
    // follow the thumb before it is released.
    const Step steps[] = {
        {0, false, "Visible Tags Per Alter Card (None)", "None"},
        {0, true, "Visible Tags Per Alter Card (None)", "None"},
        {20, true, "Visible Tags Per Alter Card (20 tags)", "20 tags"},
        {3, false, "Visible Tags Per Alter Card (3 tags)", "3 tags"},
    };
    for (const Step& step : steps) {
        dragTo(slider->slider(), step.value, step.release);
        settle();
        EXPECT_EQ(slider->title()->text(), QLatin1String(step.title)) << step.value;
        EXPECT_EQ(slider->valueLabel()->text(), QLatin1String(step.count)) << step.value;
    }
    // The profile update has nowhere to go; the slider keeps the number it was given.
    slider->slider()->setSliderDown(false);
    settle();
    EXPECT_EQ(slider->slider()->value(), 3);
    saveScreenshot(page, "settings-members.png");
}

class SystemsPageTest : public SettingsPagesTest {
protected:
    // Needs an open window, because the registry is read from its container. Lanterns is loaded
    // first and the tests expect it to be the active system afterwards, without a call to
    // setActive(). The second system has an empty name, for the cases where a page must fall back
    // to the id.
    void loadSystems() {
        auto registry = container().read(systems::systemRegistryProvider);
        systems::SystemRegistryEntry first;
        first.address = lanterns;
        first.name = "Lanterns";
        systems::SystemRegistryEntry second;
        second.address = unnamed;
        second.name = "";
        ASSERT_TRUE(registry->load(lanterns, std::make_shared<graph::InMemoryGraphStore>(), first));
        ASSERT_TRUE(registry->load(unnamed, std::make_shared<graph::InMemoryGraphStore>(), second));
    }
    // Gives the title and subtitle of the rows on screen. The systems page must be the current
    // one, or there is no list to search.
    std::vector<std::pair<QString, QString>> rows() {
        std::vector<std::pair<QString, QString>> out;
        auto* list = current()->findChild<QWidget*>(QStringLiteral("systemRows"));
        for (auto* row :
             list->findChildren<widgets::LabeledTapSurface*>(QStringLiteral("systemRow"))) {
            // Hidden rows stay out of the result, so a test compares what a person would see.
            if (!row->isVisible()) continue;
            out.emplace_back(row->findChild<QLabel*>(QStringLiteral("systemRowTitle"))->text(),
                             row->findChild<QLabel*>(QStringLiteral("systemRowSubtitle"))->text());
        }
        return out;
    }
    // Applies the same visibility filter as rows(), so index 1 here is the second pair there. An
    // index past the end throws from at() instead of reading beyond the vector.
    QWidget* row(int index) {
        auto* list = current()->findChild<QWidget*>(QStringLiteral("systemRows"));
        std::vector<QWidget*> shown;
        for (auto* r : list->findChildren<widgets::LabeledTapSurface*>(QStringLiteral("systemRow")))
            if (r->isVisible()) shown.push_back(r);
        return shown.at(static_cast<size_t>(index));
    }
    // Returns an empty string both when the block is hidden and when it has no header, so an empty
    // result stands for "no active system shown".
    QString activeHeader() {
        auto* block = current()->findChild<QWidget*>(QStringLiteral("activeSystemBlock"));
        if (!block->isVisible()) return {};
        auto* header = block->findChild<widgets::SettingsHeader*>();
        return header ? header->text() : QString();
    }

    const systems::WillowAddress lanterns = addressOf(0x20);
    const systems::WillowAddress unnamed = addressOf(0xab);
};

TEST_F(SystemsPageTest, ListsTheRegistryAndTappingARowMakesItActive) {
    open();
    loadSystems();
    go("/settings/systems");
    ASSERT_NE(qobject_cast<SystemsSettingsPage*>(current()), nullptr);
    // Sixteen hex digits are the first eight bytes of the namespace id, and addressOf(0xab) fills
    // those with ab.
    const QString unnamedTitle = QStringLiteral("abababababababab");
    using Rows = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(rows(), (Rows{{"Lanterns", "Active system"}, {unnamedTitle, "Make active"}}));
    EXPECT_EQ(activeHeader(), QStringLiteral("Lanterns"));
    saveScreenshot(current(), "settings-systems.png");

    tap(row(1));
    auto registry = container().read(systems::systemRegistryProvider);
    EXPECT_EQ(registry->activeAddress(), unnamed);
    EXPECT_EQ(rows(), (Rows{{"Lanterns", "Make active"}, {unnamedTitle, "Active system"}}));
    // The heading for an unnamed active system is the general one; the id is shown in its row and
    // not repeated here.
    EXPECT_EQ(activeHeader(), QStringLiteral("ACTIVE SYSTEM"));

    // The active row again: it stays active.
    tap(row(1));
    EXPECT_EQ(registry->activeAddress(), unnamed);
    EXPECT_EQ(rows(), (Rows{{"Lanterns", "Make active"}, {unnamedTitle, "Active system"}}));

    // Without an active system the page ends after "Add a system".
    registry->setActive(std::nullopt);
    settle();
    EXPECT_EQ(rows(), (Rows{{"Lanterns", "Make active"}, {unnamedTitle, "Make active"}}));
    EXPECT_EQ(activeHeader(), QString());
}

// A copy of a system keeps its name: both rows, and the heading of the active one, then say
// which is which by the start of the system's id; the unnamed system stays under its id alone.
TEST_F(SystemsPageTest, SystemsOfOneNameAreToldApartByTheStartOfTheirIds) {
    open();
    loadSystems();
    // The byte 0x31 gives a namespace starting with 3131, against 2020 for Lanterns, so the four
    // digits that are shown differ: "Lanterns (2020)" and "Lanterns (3131)".
    const systems::WillowAddress copy = addressOf(0x31);
    auto registry = container().read(systems::systemRegistryProvider);
    systems::SystemRegistryEntry entry;
    entry.address = copy;
    entry.name = "Lanterns";
    ASSERT_TRUE(registry->load(copy, std::make_shared<graph::InMemoryGraphStore>(), entry));
    go("/settings/systems");
    ASSERT_NE(qobject_cast<SystemsSettingsPage*>(current()), nullptr);
    const auto titled = [](const systems::WillowAddress& address) {
        return QStringLiteral("Lanterns (%1)")
            .arg(QString::fromStdString(address.namespace_hex().substr(0, 4)));
    };
    using Rows = std::vector<std::pair<QString, QString>>;
    EXPECT_EQ(rows(), (Rows{{titled(lanterns), "Active system"},
                            {QStringLiteral("abababababababab"), "Make active"},
                            {titled(copy), "Make active"}}));
    EXPECT_EQ(activeHeader(), titled(lanterns));
    tap(row(2));
    EXPECT_EQ(registry->activeAddress(), copy);
    EXPECT_EQ(activeHeader(), titled(copy));
    // The id in brackets belongs to the display alone; the stored name must not pick it up.
    EXPECT_EQ(registry->entryFor(copy)->name, "Lanterns");
}

// The current-system card at the top of a section page follows the registry while shown.
TEST_F(SystemsPageTest, CurrentSystemCardFollowsTheActiveSystem) {
    open();
    loadSystems();
    go("/settings/data");
    auto* page = qobject_cast<widgets::SettingsPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->bannerName(), nullptr);
    EXPECT_EQ(page->bannerName()->text(), QStringLiteral("Lanterns"));
    auto registry = container().read(systems::systemRegistryProvider);
    // This system is active but has no name, so the card reads as if none were active. The systems
    // page differs here: it shows the id in the row instead.
    registry->setActive(unnamed);
    settle();
    EXPECT_EQ(page->bannerName()->text(), QStringLiteral("No active system"));
    registry->setActive(lanterns);
    settle();
    EXPECT_EQ(page->bannerName()->text(), QStringLiteral("Lanterns"));
}

TEST_F(SystemsPageTest, AddASystemOpensOnboardingForAnotherSystem) {
    open();
    loadSystems();
    go("/settings/systems");
    std::vector<std::string> pushed;
    // The onboarding page pushes its next step from a timer that may fire after this test's
    // body: the listener goes with this scope so it never writes into a vector that is gone.
    QObject listening;
    QObject::connect(&root->router(), &Router::changed, &listening,
                     [&] { pushed.push_back(root->router().location()); });
    // tap() also settles, so later onboarding steps may already be recorded by the time it
    // returns. Checking the first location alone keeps the test independent of how many followed.
    tap(current()->findChild<QWidget*>(QStringLiteral("addSystemTile")));
    ASSERT_FALSE(pushed.empty());
    EXPECT_EQ(pushed.front(), "/onboarding?addNew=1");
}

// The systems page over a container whose graph saves go nowhere and whose profile service
// records the files it deletes.
class RemoveSystemTileTest : public SystemsPageTest {
protected:
    // Builds its own services in place of open(), because the file operations and the profile
    // service must be overridden when the container is made. The preferences go straight to `fs`,
    // so `faults` has no effect in these tests. Systems are loaded before the page opens.
    void openForRemoval() {
        const QString path = QStringLiteral("/p/preferences.json");
        fs.set_contents(path.toStdString(), base::to_bytes("{}"));
        auto services = std::make_shared<BootContext>();
        services->preferences = runTask(PreferenceStore::open(path, &fs));
        auto ops = std::make_shared<systems::GraphFileOps>();
        // Stands in for writing a graph file: it notes whose graph was saved and finishes at once,
        // so a test can tell which systems were written.
        ops->save = [this](systems::StoreRef, systems::WillowAddress a) -> QCoro::Task<void> {
            saved.push_back(a);
            co_return;
        };
        members::SystemProfileCallbacks callbacks;
        callbacks.deleteSystemFiles =
            [this](std::optional<systems::WillowAddress> a) -> QCoro::Task<void> {
            // The flag is read on each call, so a test can set it after the window is open. A
            // failing delete throws before it is recorded, which leaves `deleted` listing the
            // deletions that went through.
            if (failDeletes)
                throw FileSystemError(QStringLiteral("unlink: permission denied"),
                                      QStringLiteral("/p/systems/gone.graph"));
            deleted.push_back(a);
            co_return;
        };
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(services->preferences.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            systems::graphFileOpsProvider.overrideWithValue(
                std::shared_ptr<const systems::GraphFileOps>(ops)),
            members::systemProfileServiceFactoryOverride(callbacks)});
        root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        root->keepServices(services);
        root->resize(1000, 1400);
        root->show();
        drainEvents();
        loadSystems();
        // Puts the home page under the systems page, so that a removal has a page to return to.
        go("/settings");
        go("/settings/systems");
    }
    static QDialog* dialog() {
        // The dialog is a window of its own and not a child to be found under the page, so the
        // search goes over the top-level widgets. Asking for a visible one passes over a dialog
        // that has been answered but not yet destroyed.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("removeSystemDialog") && w->isVisible()) {
                return qobject_cast<QDialog*>(w);
            }
        }
        return nullptr;
    }
    // Takes the object name of the button to press, and needs the dialog to be open already.
    // Settling afterwards lets the work behind the answer run before the test looks at its
    // results.
    void answer(const char* button) {
        ASSERT_NE(dialog(), nullptr);
        QTest::mouseClick(dialog()->findChild<QPushButton*>(button), Qt::LeftButton);
        settle();
    }
    std::vector<systems::WillowAddress> saved;
    std::vector<std::optional<systems::WillowAddress>> deleted;
    bool failDeletes = false;
};

TEST_F(RemoveSystemTileTest, SystemDetailsOpensTheEditorOfTheActiveSystem) {
    openForRemoval();
    tap(current()->findChild<QWidget*>(QStringLiteral("systemDetailsTile")));
    EXPECT_EQ(root->router().location(), "/system/edit");
    auto* page = qobject_cast<members::ui::SystemEditPage*>(current());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->screen(), nullptr);
    EXPECT_TRUE(page->screen()->isLoaded());
}

// A generated collection has no profile to edit: its details are where its cards come from.
TEST_F(RemoveSystemTileTest, SystemDetailsOfAGeneratedCollectionShowsItsCardSource) {
    openForRemoval();
    auto registry = container().read(systems::systemRegistryProvider);
    // Works on a copy of the entry and hands it back through the registry, whose notification lets
    // the open page learn of the new kind and mode before the tap.
    systems::SystemRegistryEntry entry = *registry->entryFor(lanterns);
    entry.kind = graph::SystemKind::TouhouGen;
    entry.mode = graph::SystemMode::Collectathon;
    registry->putEntryAndNotify(entry);
    settle();
    tap(current()->findChild<QWidget*>(QStringLiteral("systemDetailsTile")));
    deck::ui::CardSourceSheet* sheet = nullptr;
    // The sheet is searched for among the top-level widgets, as the dialog is. The route must stay
    // the same, because the sheet opens over the page and is not a page of its own.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* s = qobject_cast<deck::ui::CardSourceSheet*>(w); s && s->isVisible()) sheet = s;
    }
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("cardSourceTitle"))->text(),
              QStringLiteral("Lanterns"));
    EXPECT_EQ(root->router().location(), "/settings/systems");
    // Closed here so that it does not stay open on the screen after this test.
    sheet->close();
    settle();
}

TEST_F(RemoveSystemTileTest, TheTileConfirmsNamesTheSystemAndRemovesOnlyOnRemove) {
    openForRemoval();
    auto registry = container().read(systems::systemRegistryProvider);
    // Makes the second, unnamed system the one to remove, so the title has to use the id, and the
    // active system has to move when it goes.
    registry->setActive(unnamed);
    settle();
    tap(current()->findChild<QWidget*>(QStringLiteral("removeSystemTile")));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("removeSystemTitle"))->text(),
              QStringLiteral("Remove abababababababab?"));
    EXPECT_TRUE(dialog()
                    ->findChild<QLabel*>(QStringLiteral("removeSystemText"))
                    ->text()
                    .endsWith(QStringLiteral("\n\nThis cannot be undone.")));
    answer("removeSystemCancel");
    EXPECT_TRUE(registry->entryFor(unnamed));
    EXPECT_TRUE(deleted.empty());

    // EXPORT FIRST keeps the system and opens the export at the top of the data page.
    tap(current()->findChild<QWidget*>(QStringLiteral("removeSystemTile")));
    answer("removeSystemExport");
    EXPECT_TRUE(registry->entryFor(unnamed));
    EXPECT_EQ(root->router().location(), "/settings/data");
    auto* data = qobject_cast<DataExportPage*>(current());
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->exportCard(), nullptr);
    EXPECT_TRUE(data->exportCard()->isVisible());
    EXPECT_EQ(entryTexts(data).front(), QStringLiteral("EXPORT"));
    // The export was pushed over the systems page, so one pop returns to the tile that the next
    // step taps.
    root->router().pop();
    settle();

    tap(current()->findChild<QWidget*>(QStringLiteral("removeSystemTile")));
    answer("removeSystemConfirm");
    // Removing the active system passes the role to the one left. Only Lanterns, which remains, is
    // saved, and only the removed system's files are deleted; a save of the removed one would also
    // appear in `saved`.
    EXPECT_FALSE(registry->entryFor(unnamed));
    EXPECT_EQ(registry->activeAddress(), lanterns);
    EXPECT_EQ(saved, std::vector<systems::WillowAddress>{lanterns});
    EXPECT_EQ(deleted, std::vector<std::optional<systems::WillowAddress>>{unnamed});
    EXPECT_EQ(root->router().location(), "/settings");  // back to the page before
}

// A removal that fails part-way says so in a plain sentence, and the page stays where it is.
TEST_F(RemoveSystemTileTest, AFailedRemovalSaysSoAndKeepsThePage) {
    openForRemoval();
    failDeletes = true;
    // Kept from before the attempt, so the message is looked for on the page where the removal was
    // started.
    QWidget* page = current();
    tap(page->findChild<QWidget*>(QStringLiteral("removeSystemTile")));
    answer("removeSystemConfirm");
    widgets::SnackBarHost* host = widgets::SnackBarHost::of(page);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitUntil([&] { return host->current() != nullptr; }));
    const QString text = host->current()->definition().text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Couldn't remove this system")))
        << text.toStdString();
    EXPECT_TRUE(
        text.endsWith(QStringLiteral("Check the systems list to see whether it is still here.")))
        << text.toStdString();
    // The thrown error says "unlink: permission denied"; that wording must not reach the person,
    // who gets the plain sentence checked above.
    EXPECT_FALSE(text.contains(QStringLiteral("unlink"))) << text.toStdString();
    EXPECT_EQ(root->router().location(), "/settings/systems");
}

// Of two systems of one name, the question names the one that goes as its row does.
TEST_F(RemoveSystemTileTest, TheQuestionSaysWhichOfTwoCopiesGoes) {
    openForRemoval();
    auto registry = container().read(systems::systemRegistryProvider);
    const systems::WillowAddress copy = addressOf(0x31);
    systems::SystemRegistryEntry copyEntry;
    copyEntry.address = copy;
    copyEntry.name = "Lanterns";
    ASSERT_TRUE(registry->load(copy, std::make_shared<graph::InMemoryGraphStore>(), copyEntry));
    // The copy has to be active, since the remove tile acts on the active system. The expected
    // question is "Remove Lanterns (3131)?", with the same four digits as its row.
    registry->setActive(copy);
    settle();
    tap(current()->findChild<QWidget*>(QStringLiteral("removeSystemTile")));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("removeSystemTitle"))->text(),
              QStringLiteral("Remove Lanterns (%1)?")
                  .arg(QString::fromStdString(copy.namespace_hex().substr(0, 4))));
    answer("removeSystemCancel");
    EXPECT_TRUE(registry->entryFor(copy));
    EXPECT_TRUE(deleted.empty());
}

class AppearancePageTest : public SettingsPagesTest {
protected:
    // Returns null when another page is current, so tests assert on the result before they use it.
    AppearanceSettingsSection* section() {
        auto* page = qobject_cast<AppearanceDisplayPage*>(current());
        return page ? page->appearanceSection() : nullptr;
    }
    // Settles first, so that a change made in a widget reaches the store, and then waits until the
    // store has written it. The other way round, the flush could run before there is anything to
    // write.
    void flush() {
        settle();
        (void)runTask(store().flush());
    }
};

TEST_F(AppearancePageTest, TheLayoutPickerStoresTheTableLayoutMode) {
    open();
    go("/settings/appearance");
    auto* layout = current()->findChild<table::ui::TableLayoutSection*>();
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->isVisible());
    QTest::mouseClick(layout->picker()->segment(TableLayoutMode::Strip), Qt::LeftButton);
    flush();
    // Checks the stored word and the provider's value apart, as the text in the file and the enum
    // in memory could each be wrong alone.
    EXPECT_EQ(store().getString("table_layout_mode"), "strip");
    EXPECT_EQ(container().read(tableLayoutModeProvider), TableLayoutMode::Strip);
}

TEST_F(AppearancePageTest, ShowsTheDefaultsBeforeAnythingIsStored) {
    open();
    go("/settings/appearance");
    AppearanceSettingsSection* card = section();
    ASSERT_NE(card, nullptr);
    // With an empty preference file these texts are the defaults themselves. Changing a default,
    // or the label of one, means changing it here too.
    EXPECT_EQ(card->themeModeChoice()->currentText(), QStringLiteral("Auto (follow system)"));
    EXPECT_EQ(card->darkLookChoice()->currentText(), QStringLiteral("Warm"));
    EXPECT_FALSE(card->highContrastSwitch()->isChecked());
    EXPECT_EQ(card->appFontChoice()->currentText(), QStringLiteral("Default (Jost & Cinzel)"));
    EXPECT_EQ(card->emojiFontChoice()->currentText(), QStringLiteral("System emoji"));
    EXPECT_EQ(card->zoomTitle()->text(), QStringLiteral("UI Zoom Scale (100%)"));
    EXPECT_EQ(card->holdTitle()->text(), QStringLiteral("Card Hold-to-Drag Delay (500 ms)"));
    auto* page = qobject_cast<AppearanceDisplayPage*>(current());
    EXPECT_TRUE(page->proxyTagSwitch()->value());
    saveScreenshot(page, "settings-appearance.png");
}

TEST_F(AppearancePageTest, ChoicesSetTheirSettings) {
    open(R"({"font_family":"Lato"})");
    go("/settings/appearance");
    AppearanceSettingsSection* card = section();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->appFontChoice()->currentText(), QStringLiteral("Lato"));

    QComboBox* mode = card->themeModeChoice();
    // Qt sends activated() when a person picks an item, not when code sets the index. Emitting it
    // runs the page's handler without opening the popup; findText() looks the item up by label, so
    // the test does not depend on its position.
    emit mode->activated(mode->findText(QStringLiteral("Dark")));
    QComboBox* dark = card->darkLookChoice();
    emit dark->activated(dark->findText(QStringLiteral("OLED")));
    QTest::mouseClick(card->highContrastSwitch(), Qt::LeftButton);
    QComboBox* emoji = card->emojiFontChoice();
    emit emoji->activated(emoji->findText(QStringLiteral("Twemoji")));
    auto* page = qobject_cast<AppearanceDisplayPage*>(current());
    // The switch starts on, as the defaults test shows, so one click stores false.
    QTest::mouseClick(page->proxyTagSwitch(), Qt::LeftButton);
    flush();
    EXPECT_EQ(store().getString("theme_mode"), "dark");
    EXPECT_EQ(store().getString("dark_look"), "oled");
    EXPECT_EQ(store().getBool("high_contrast_enabled"), true);
    EXPECT_EQ(store().getString("emoji_font_family"), "twemoji");
    EXPECT_EQ(store().getBool("proxy_tag_authoring"), false);
    EXPECT_FALSE(page->proxyTagSwitch()->value());

    // A group header is no choice; the default font removes the key.
    QComboBox* font = card->appFontChoice();
    // The list mixes group headings with fonts. Activating a heading must leave both the shown
    // font and the stored one at Lato.
    emit font->activated(font->findText(QStringLiteral("ACCESSIBILITY")));
    flush();
    EXPECT_EQ(font->currentText(), QStringLiteral("Lato"));
    EXPECT_EQ(store().getString("font_family"), "Lato");
    // Index 0 is the default font. Choosing it removes the key, so "no key" means the default and
    // no name is stored for it.
    emit font->activated(0);
    flush();
    EXPECT_FALSE(store().contains("font_family"));
}

TEST_F(AppearancePageTest, SlidersStoreTheirValueAndTheDelayIsClamped) {
    open();
    go("/settings/appearance");
    AppearanceSettingsSection* card = section();
    ASSERT_NE(card, nullptr);
    card->zoomSlider()->setFocus();
    // One key press is one step of 5 percent: 100 becomes 105, stored as the factor 1.05. The
    // small tolerance allows for that number having no exact binary form.
    QTest::keyClick(card->zoomSlider(), Qt::Key_Right);
    flush();
    EXPECT_EQ(card->zoomTitle()->text(), QStringLiteral("UI Zoom Scale (105%)"));
    ASSERT_TRUE(store().getDouble("zoom_scale").has_value());
    EXPECT_NEAR(*store().getDouble("zoom_scale"), 1.05, 1e-9);

    // Past 2000 ms the holder keeps 2000, and the slider follows it back.
    card->holdSlider()->setFocus();
    // End jumps to the slider's maximum, which lies past the limit. A step is 100 ms, so the value
    // kept, 2000 ms, puts the thumb at 20.
    QTest::keyClick(card->holdSlider(), Qt::Key_End);
    flush();
    EXPECT_EQ(store().getInt("pickup_delay_ms"), 2000);
    EXPECT_EQ(card->holdSlider()->value(), 20);
    EXPECT_EQ(card->holdTitle()->text(), QStringLiteral("Card Hold-to-Drag Delay (2000 ms)"));
    // Home goes to 0, which the title words as "Instant" and the store keeps as the number 0.
    QTest::keyClick(card->holdSlider(), Qt::Key_Home);
    flush();
    EXPECT_EQ(card->holdTitle()->text(), QStringLiteral("Card Hold-to-Drag Delay (Instant)"));
    EXPECT_EQ(store().getInt("pickup_delay_ms"), 0);
}

}  // namespace
}  // namespace tambrel::shell::ui

namespace tambrel::shell::ui {
namespace {

// "Reduce motion" as stored when the window opens and as switched on the appearance page,
// followed by moving rich text.
TEST_F(AppearancePageTest, ReduceMotionStillsMovingTextFromStartAndOnEveryChange) {
    // This notifier is shared by the whole process, not held by the window, so an earlier test's
    // value could still be in it. The test sets it to false at the start and again at the end.
    widgets::lookNotifier().setReducedMotion(false);
    open(R"({"reduce_motion":true,"markdown_flavor":"mfm"})");
    // open() does not connect the stored settings to the look, so this call does it. The first
    // check afterwards shows that the stored value is applied without any change being made.
    root->bindSettings(container());
    settle();
    EXPECT_TRUE(widgets::lookNotifier().reducedMotion());
    // The markdown flavour set above is what makes the spin markup count as moving text. The
    // window is the parent and so deletes the widget.
    auto* text = new richtext::ui::RichTextView(QStringLiteral("a $[spin round] b"), root.get());
    text->setGeometry(0, 0, 300, 60);
    text->show();
    settle();
    EXPECT_FALSE(text->animating());

    go("/settings/appearance");
    AppearanceSettingsSection* card = section();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->reduceMotionSwitch()->isChecked());
    // Puts the text at the top of the window's stack, so that the page opened since cannot cover
    // it while its movement is checked.
    text->raise();
    QTest::mouseClick(card->reduceMotionSwitch(), Qt::LeftButton);
    flush();
    EXPECT_EQ(store().getBool("reduce_motion"), false);
    EXPECT_FALSE(widgets::lookNotifier().reducedMotion());
    // The same widget starts moving again without being rebuilt, so it must follow the setting
    // while it is shown and not just read it once when created.
    EXPECT_TRUE(text->animating());
    QTest::mouseClick(card->reduceMotionSwitch(), Qt::LeftButton);
    flush();
    EXPECT_EQ(store().getBool("reduce_motion"), true);
    EXPECT_TRUE(widgets::lookNotifier().reducedMotion());
    EXPECT_FALSE(text->animating());
    widgets::lookNotifier().setReducedMotion(false);
}

TEST_F(SettingsPagesTest, MembersAndTagsLeadToThePrivacyBuckets) {
    open();
    go("/settings/members");
    // The link is found by its object name, which is made of "settingsLink:" and the route it
    // opens.
    tap(current()->findChild<QWidget*>(QStringLiteral("settingsLink:/settings/privacy-buckets")));
    EXPECT_EQ(root->router().location(), "/settings/privacy-buckets");
    EXPECT_EQ(current()->objectName(), QStringLiteral("privacyBucketsPage"));
}

}  // namespace
}  // namespace tambrel::shell::ui
