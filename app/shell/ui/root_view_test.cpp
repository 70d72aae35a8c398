/*
 * Drives a real RootView offscreen or on screen and checks what a person would meet: colours in a
 * grabbed picture, the routes shown, messages in the snack bar, drags, and where the keyboard
 * focus goes. The fixture holds a fake clock, a screen registry and a pointer to the latest
 * sampler page, and its makeRoot gives a shown window of known size. Tests that need settings or
 * systems build a state container, hand it to the root and change providers, then look at the
 * window. Much of the root's work is queued, so events are drained between an action and its
 * check.
 */
#include "shell/ui/root_view.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "deck/ui/park_pocket.h"
#include "graph/in_memory_graph_store.h"
#include "graph/system_profile.h"
#include "import/file_import.h"
#include "keys/identity_registry.h"
#include "keys/keys_providers.h"
#include "shell/router.h"
#include "shell/ui/router_view.h"
#include "shell/ui/theme_actions.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "table/current_route.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "widgets/card_drag_source.h"
#include "widgets/card_drop_target.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/drop_zone_layer_host.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/perf_hud_layer.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {
namespace {

// Creates the directory on the way, so a caller can save a picture without preparing anything;
// mkpath also succeeds when the directory is already there.
QString screenshotPath(const QString& name) {
    QString dir = QStringLiteral(TAMBREL_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// A screen that shows one patch of each role, so a picture of the root view can be checked
// pixel by pixel.
class LookSampler : public QWidget {
public:
    // The sizes and margins here are tied to the sample points in checkRoles: change one and the
    // other must follow, or a check will read a border, a glyph or the neighbouring patch.
    LookSampler() {
        setObjectName(QStringLiteral("lookSampler"));
        widgets::setSurfaceRole(this, widgets::SurfaceRole::Background);
        auto* column = new QVBoxLayout(this);
        // The 40 pixel margin leaves the top left corner of the page bare, which is where the
        // background colour is sampled, at (3, 3).
        column->setContentsMargins(40, 40, 40, 40);
        card = new QWidget(this);
        widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
        // 240 by 120 puts x 120 in the middle: row 0 there is the card's border and row 110 is its
        // plain fill, 10 pixels above the bottom edge.
        card->setFixedSize(240, 120);
        auto* inner = new QVBoxLayout(card);
        // Full block characters give the text a solid inside, so at least some pixels have the
        // exact text colour rather than a blend with the background.
        primary = new QLabel(QStringLiteral("\u2588\u2588\u2588"), card);
        widgets::setTextRole(primary, widgets::TextColorRole::Primary);
        // 40 is the size before zoom; the zoom test reads it back from the font and works out its
        // expected sizes from it.
        widgets::setTextStyle(primary, TextRole::BodyLarge, 40);
        inner->addWidget(primary);
        column->addWidget(card);
        column->addSpacing(16);
        raised = new QWidget(this);
        widgets::setSurfaceRole(raised, widgets::SurfaceRole::Raised);
        // Half of 240 by 40 is (120, 20), the point checkRoles samples.
        raised->setFixedSize(240, 40);
        column->addWidget(raised);
        column->addSpacing(16);
        button = new QPushButton(QStringLiteral("Save"), this);
        widgets::setButtonRole(button, widgets::ButtonRole::Filled);
        // The sample at (12, 22) is halfway down the 44 pixel height and close to the left edge,
        // clear of the label.
        button->setFixedSize(160, 44);
        column->addWidget(button);
        column->addSpacing(16);
        danger = new QLabel(QStringLiteral("\u2588\u2588\u2588"), this);
        widgets::setTextRole(danger, widgets::TextColorRole::Danger);
        widgets::setTextStyle(danger, TextRole::BodyLarge, 40);
        column->addWidget(danger);
        // The stretch takes up the spare height, so the patches keep to the top and are not spread
        // apart when the window is tall.
        column->addStretch(1);
    }
    // These point to children that Qt deletes along with the sampler, so they are good for as long
    // as the page itself is.
    QWidget* card;
    QLabel* primary;
    QWidget* raised;
    QPushButton* button;
    QLabel* danger;
};

// Roots live in the tests or in a derived fixture, so they are destroyed before the clock and the
// registry here that they were built with.
class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory notes each sampler it makes. That gives the tests access to its parts, and
        // lets them notice a rebuilt page, since a second call would overwrite the pointer.
        screens.add("/", [this](const tambrel::ui::ScreenRequest&) {
            sampler = new LookSampler();
            return sampler;
        });
        // The label shows the parameter as the route match gives it, so a test can see how an
        // escaped id arrives at a screen.
        screens.add("/member/:id", [](const tambrel::ui::ScreenRequest& r) {
            auto* label = new QLabel(QString::fromStdString("member " + r.match.param("id")));
            label->setObjectName(QStringLiteral("memberScreen"));
            return label;
        });
    }

    // Applies the mode before the first show, so the first paint already has the look under test,
    // and drains events so that the home page exists when the caller gets the root. It passes
    // empty hooks; a test that needs steps has to build its own RootView.
    std::unique_ptr<RootView> makeRoot(ThemeMode mode) {
        auto root = std::make_unique<RootView>(ShellHooks(), screens, clock);
        ThemeSettings settings;
        settings.mode = mode;
        root->setThemeSettings(settings);
        // The sampler needs 292 pixels down to its last label, counting the top margin, the fixed
        // patches and the spacers but not the layout's own spacing, so 640 leaves room for
        // everything unclipped.
        root->resize(480, 640);
        root->show();
        testing::drainEvents();
        return root;
    }

    // The picture is of the whole root, so the widget's point is first mapped into root
    // coordinates. One image pixel has to stand for one widget pixel, which means a device pixel
    // ratio of 1.
    static QColor pixelAt(const QImage& image, const QWidget* root, const QWidget* w, QPoint at) {
        return image.pixelColor(w->mapTo(root, at));
    }

    // Some pixel of the widget is exactly `want` (text is anti-aliased at its edges only).
    static bool hasPixel(const QImage& image, const QWidget* root, const QWidget* w, QColor want) {
        // QRect's right() and bottom() are the last pixels inside, not one past them: 3 pixels
        // wide from x 40 ends at 42. That is why both loops use <=.
        const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                if (image.pixelColor(x, y) == want) return true;
            }
        }
        return false;
    }

    // A failed ASSERT in here returns from this helper alone; the calling test carries on after
    // it.
    void checkRoles(RootView& root, const ThemeLook& look, const QString& file) {
        // The pointer stays null until the root has built the page for "/", and everything below
        // goes through it.
        ASSERT_NE(sampler, nullptr);
        const QImage image = root.grab().toImage();
        // Saved ahead of the checks, so a failing run still leaves the picture to look at.
        image.save(screenshotPath(file));
        EXPECT_EQ(image.pixelColor(3, 3), widgets::toQColor(look.background));
        EXPECT_EQ(pixelAt(image, &root, sampler->card, QPoint(120, 110)),
                  widgets::toQColor(look.surface));
        // The topmost row of the card belongs to its border, so this reads the border colour where
        // the check before it read the fill.
        EXPECT_EQ(pixelAt(image, &root, sampler->card, QPoint(120, 0)),
                  widgets::toQColor(look.border));
        EXPECT_EQ(pixelAt(image, &root, sampler->raised, QPoint(120, 20)),
                  widgets::toQColor(look.surfaceHigh));
        EXPECT_EQ(pixelAt(image, &root, sampler->button, QPoint(12, 22)),
                  widgets::toQColor(look.accent));
        // Where a glyph lands depends on the font, so the text colours are searched for across the
        // whole label instead of read at one point.
        EXPECT_TRUE(hasPixel(image, &root, sampler->primary, widgets::toQColor(look.textPrimary)));
        EXPECT_TRUE(hasPixel(image, &root, sampler->danger, widgets::toQColor(look.danger)));
    }

    testing::FakeClock clock;
    tambrel::ui::ScreenRegistry screens;
    // Not owned: it points to the page most recently built for "/", and is null before there is
    // one.
    LookSampler* sampler = nullptr;
};

TEST_F(RootViewTest, DarkLookScreenshotHasEachRolesColour) {
    auto root = makeRoot(ThemeMode::Dark);
    // The look is read without naming a window: it is shared state that the root's settings write
    // to. Checking it separately tells a wrong palette apart from a palette that was painted
    // wrongly.
    EXPECT_EQ(widgets::currentThemeLook(), defaultThemeLook());
    checkRoles(*root, defaultThemeLook(), QStringLiteral("root-view-dark.png"));
}

TEST_F(RootViewTest, LightLookScreenshotHasEachRolesColour) {
    auto root = makeRoot(ThemeMode::Light);
    EXPECT_EQ(widgets::currentThemeLook(), basePaletteFor(ThemeSlot::Light));
    checkRoles(*root, basePaletteFor(ThemeSlot::Light), QStringLiteral("root-view-light.png"));
}

TEST_F(RootViewTest, ChangingTheLookRepaintsTheSameScreen) {
    auto root = makeRoot(ThemeMode::Dark);
    // Kept to show that the page survives the change. Had the root built the screen anew, the
    // factory would have put another sampler here.
    LookSampler* before = sampler;
    ThemeSettings settings;
    settings.mode = ThemeMode::Dark;
    settings.highContrast = true;
    root->setThemeSettings(settings);
    testing::drainEvents();
    EXPECT_EQ(sampler, before);
    // The same pixels are read again, now against the high-contrast palette, so widgets made under
    // the old look must have been repainted.
    checkRoles(*root, basePaletteFor(ThemeSlot::HighContrastDark),
               QStringLiteral("root-view-high-contrast.png"));
}

TEST_F(RootViewTest, ZoomScalesEveryTextStyle) {
    auto root = makeRoot(ThemeMode::Dark);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->primary->font().pixelSize(), 40);
    struct Case {
        double zoom;
        std::optional<std::string> family;
        // At zoom 1.5 the base of 40 gives 60, but 58 with OpenDyslexic, so the family affects the
        // size too. The last case returns to 40, which shows that sizes are worked out from the
        // base and not from the size before.
        int pixels;
    } cases[] = {{1.5, std::nullopt, 60}, {1.5, "OpenDyslexic", 58}, {1.0, std::nullopt, 40}};
    for (const auto& c : cases) {
        // Family and zoom are set one after the other and the font is read after both, so the
        // expected size is that of the pair.
        root->setFonts(c.family, std::nullopt);
        root->setZoomScale(c.zoom);
        testing::drainEvents();
        EXPECT_EQ(sampler->primary->font().pixelSize(), c.pixels) << c.zoom;
    }
}

TEST_F(RootViewTest, SystemModeFollowsThePlatformBrightness) {
    auto root = makeRoot(ThemeMode::System);
    // No events are drained between the call and the check: a change of brightness reaches the
    // shared look before setPlatformBrightness returns.
    root->setPlatformBrightness(Brightness::Dark);
    EXPECT_EQ(widgets::currentThemeLook(), defaultThemeLook());
    root->setPlatformBrightness(Brightness::Light);
    EXPECT_EQ(widgets::currentThemeLook(), basePaletteFor(ThemeSlot::Light));
}

TEST_F(RootViewTest, RoutesWithoutAScreenShowTheNotFoundPage) {
    auto root = makeRoot(ThemeMode::Dark);
    // This fixture registers "/" and "/member/:id", so "/settings" has no screen here. The derived
    // fixture further down does register it.
    root->router().push("/settings");
    testing::drainEvents();
    QWidget* page = root->routerView().currentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("notFoundPage"));
    auto* text = page->findChild<QLabel*>(QStringLiteral("notFoundText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Card not found."));
    root->grab().save(screenshotPath(QStringLiteral("not-found-dark.png")));

    // "Return to deck" goes home.
    auto* back = page->findChild<QPushButton*>(QStringLiteral("returnToDeck"));
    ASSERT_NE(back, nullptr);
    back->click();
    testing::drainEvents();
    EXPECT_EQ(root->router().location(), "/");
    // A single page left means that going home dropped the not-found page; a push of "/" would
    // have left it underneath.
    EXPECT_EQ(root->router().pages().size(), 1u);
    EXPECT_EQ(root->routerView().currentPage()->objectName(), QStringLiteral("lookSampler"));
}

// The performance overlay as the route listener sees it: the routes it was told, in order.
class RouteRecordingHud final : public widgets::PerfHud {
public:
    // The overlay counts as off, yet the test expects routes to be recorded, so the listener must
    // report them whatever this returns.
    [[nodiscard]] bool isOn() const override { return false; }
    [[nodiscard]] QWidget* makeOverlay() override { return new QWidget(); }
    void setRoute(const std::string& location) override { routes.push_back(location); }
    std::vector<std::string> routes;
};

TEST_F(RootViewTest, EachMoveToAnotherScreenNudgesTheBackgroundSyncsOnce) {
    // The same step a return to the foreground runs (PluralKit's burst, the companion bot's
    // switch sync), once per change of location, and only while the person keeps the
    // background sync on.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "background sync on" : "background sync off");
        // Preferences go to a file system in memory, made anew on each turn, so the second turn
        // does not start with the setting the first one stored.
        tambrel::testing::MemoryFileSystem fs;
        auto store =
            testing::runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &fs));
        int nudges = 0;
        ShellHooks hooks;
        // The step has to be in the hooks before the root is constructed from them.
        hooks.setLifecycleStep(LifecycleStep::ResumePkBackgroundSync,
                               [&](RootContext&) { ++nudges; });
        RootView root(hooks, screens, clock);
        auto services = std::make_shared<BootContext>();
        // The override holds a bare pointer to the store, so the store must outlive the container.
        // It is declared earlier, and is therefore destroyed later.
        services->container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(store.get())});
        state::Container& container = *services->container;
        root.keepServices(services);
        // The switch is set before the window is shown, so that start-up already runs with the
        // value under test.
        testing::runTask(container.notifier(pkBackgroundSyncEnabledProvider).set(on));
        root.resize(480, 640);
        root.show();
        testing::drainEvents();
        // Showing the window may run the step as well. Counting from here leaves those runs out
        // and measures the moves alone.
        const int atStart = nudges;
        root.router().push("/member/m1");
        testing::drainEvents();
        EXPECT_EQ(nudges, atStart + (on ? 1 : 0));
        root.router().pop();
        testing::drainEvents();
        // Going back counts as a move like going forward: with the sync on the total is 1 after
        // the push and 2 after the pop; with it off it stays where it was.
        EXPECT_EQ(nudges, atStart + (on ? 2 : 0));
        // Setting the switch queued a write; it has to end while the store and its file system
        // still exist.
        testing::runTask(store->flush());
        testing::drainEvents();
    }
}

// The route listener keeps currentRouteProvider on the router's location, writing it only when
// it moved, and tells the performance overlay every route.
TEST_F(RootViewTest, TheRouteListenerKeepsTheCurrentRouteAndTellsTheOverlay) {
    tambrel::testing::MemoryFileSystem fs;
    auto store =
        testing::runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &fs));
    // The test keeps its own share of the recorder, so it can read the routes that the container's
    // copy of the pointer was told.
    auto hud = std::make_shared<RouteRecordingHud>();
    auto services = std::make_shared<BootContext>();
    services->container = std::make_unique<state::Container>(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(store.get()),
        widgets::perfHudProvider.overrideWithValue(std::shared_ptr<widgets::PerfHud>(hud))});
    state::Container& container = *services->container;
    auto root = makeRoot(ThemeMode::Dark);
    // The root is given the services first and bound to their container second; from then on the
    // route listener has a provider to write to.
    root->keepServices(services);
    root->bindSettings(container);
    EXPECT_EQ(container.read(table::currentRouteProvider), "/");
    int writes = 0;
    // Listening starts after the first read, so the value written at binding is not in the count.
    const state::Subscription watching =
        container.listen(table::currentRouteProvider, [&](const std::string&) { ++writes; });

    root->router().push("/member/m1");
    testing::drainEvents();
    EXPECT_EQ(container.read(table::currentRouteProvider), "/member/m1");
    EXPECT_EQ(writes, 1);
    // The stack changes, the location does not: nothing is written.
    root->router().replace("/member/m1");
    testing::drainEvents();
    EXPECT_EQ(writes, 1);
    root->router().pop();
    testing::drainEvents();
    EXPECT_EQ(container.read(table::currentRouteProvider), "/");
    EXPECT_EQ(writes, 2);
    // At least one route came before the push, and how many there were at the start is left open.
    // Only the last two are compared, which holds whether or not the replace was reported to the
    // overlay.
    ASSERT_GE(hud->routes.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(hud->routes.end() - 2, hud->routes.end()),
              (std::vector<std::string>{"/member/m1", "/"}));
    testing::runTask(store->flush());
    testing::drainEvents();
}

TEST_F(RootViewTest, AppLinksReplaceTheLocationWithTheirTarget) {
    auto root = makeRoot(ThemeMode::Dark);
    QSignalSpy changed(&root->router(), &Router::changed);
    // The link's path becomes the member route, and "%2F" stays escaped in the location.
    // Unescaped, the slash would split the id into two segments and the path would no longer fit
    // "/member/:id"; the screen gets the decoded "m/1".
    root->handleAppLink("tambrel:///members/m%2F1");
    EXPECT_EQ(changed.count(), 0);  // after the current event
    testing::drainEvents();
    EXPECT_EQ(root->router().location(), "/member/m%2F1");
    auto* screen = root->routerView().currentPage();
    ASSERT_NE(screen, nullptr);
    // The cast relies on the fixture's factory for this route, which returns a QLabel.
    EXPECT_EQ(static_cast<QLabel*>(screen)->text(), QStringLiteral("member m/1"));

    // The same target again, and links that lead nowhere, change nothing.
    const int before = changed.count();
    root->handleAppLink("tambrel:///members/m%2F1");
    root->handleAppLink("tambrel:///front-events/f1");
    root->handleAppLink("https://example.com/");
    testing::drainEvents();
    EXPECT_EQ(changed.count(), before);
}

TEST_F(RootViewTest, NotificationRoutesCheckTheirOwner) {
    auto root = makeRoot(ThemeMode::Dark);
    // Builds a key of the form the address type writes: 64 hex digits (2 and 62), a colon, 64
    // more, then ":c". The activator later gets the same text back from key(), so the root must
    // parse it whole.
    const std::string owner = "ab" + std::string(62, 'a') + ":" + std::string(64, 'b') + ":c";
    root->openNotificationRoute("/notifications/front?owner=" + owner);
    EXPECT_EQ(root->router().location(), "/");  // nobody can make that system active
    std::vector<std::string> activated;
    // The activator stands in for the system registry: it notes the address it was asked for and
    // answers true, meaning that system is now active, which is what lets the route open.
    root->setOwnerActivator([&](const willow::WillowAddress& a) {
        activated.push_back(a.key());
        return true;
    });
    root->openNotificationRoute("/notifications/front?owner=" + owner);
    EXPECT_EQ(activated, std::vector<std::string>{owner});
    // Checked without draining events: once the activator has agreed, the route opens within the
    // call.
    EXPECT_EQ(root->router().location(), "/notifications/front?owner=" + owner);
    // A route that names no owner is not followed by this entry point, so the location stays on
    // the earlier notification.
    root->openNotificationRoute("/settings");
    EXPECT_EQ(root->router().location(), "/notifications/front?owner=" + owner);
}

TEST_F(RootViewTest, FirstFrameStepsRunOnceAfterTheFirstShow) {
    int runs = 0;
    ShellHooks hooks;
    // The hook's return type is a task, and the bare co_return is what makes this lambda a
    // coroutine.
    hooks.setRootStep(RootStep::IdentityHydrated, [&](RootContext&) -> QCoro::Task<void> {
        ++runs;
        co_return;
    });
    // Built directly because makeRoot passes empty hooks.
    RootView root(hooks, screens, clock);
    QSignalSpy ran(&root, &RootView::firstFrameStepsRan);
    root.show();
    // The spy is set up before show, and wait() needs a signal that arrives while it waits. So the
    // steps run from the event loop after the show, not inside it.
    ASSERT_TRUE(ran.wait(2000));
    // A second show must not run the steps again, which is why the count below is still 1.
    root.hide();
    root.show();
    testing::drainEvents();
    EXPECT_EQ(runs, 1);
}

TEST_F(RootViewTest, ADragOnAnyPageReportsToTheRootsDropZoneLayer) {
    // The page and the drag hold references to these locals. They are declared before the root, so
    // they are still there when it is destroyed.
    std::vector<std::string> parked;
    widgets::CardDragSource* source = nullptr;
    widgets::CardDropTarget* target = nullptr;
    screens.add("/credits", [&](const tambrel::ui::ScreenRequest&) {
        auto* page = new QWidget;
        widgets::CardDragSource::Options options;
        // Builds the carried card when asked for it. Its park callback is the part that leaves a
        // trace: it adds "ash" to the list checked after the drop.
        options.payload = [&parked] {
            widgets::Carried carried{.kind = widgets::CarryKind::Card,
                                     .card = widgets::CarriedCard::deckMember("ash"),
                                     .containerId = {},
                                     .action = std::nullopt};
            carried.action = widgets::CardAction{.kind = widgets::CarryKind::Card,
                                                 .label = QStringLiteral("Ash"),
                                                 .iconName = {},
                                                 .color = QColor(Qt::red),
                                                 .park = [&parked] { parked.push_back("ash"); }};
            return carried;
        };
        // The source wraps the label as its child, and the mouse events below are sent to that
        // child, not to the source.
        source = new widgets::CardDragSource(new QLabel(QStringLiteral("Ash")), std::move(options),
                                             {}, clock, page);
        source->setGeometry(20, 20, 120, 160);
        target = new widgets::CardDropTarget(page);
        // The verb's label is what the layer reports while the card is over this target, so
        // reading "Here" back shows that the layer found it.
        target->setVerbFor([](const widgets::Carried&, QPointF, QSizeF) {
            return widgets::DropVerb{.label = QStringLiteral("Here"),
                                     .rect = std::nullopt,
                                     .shape = widgets::VerbShape::Fill};
        });
        target->setGeometry(200, 20, 120, 160);
        return page;
    });
    // The overlay's opacity is checked right after the press and the release, and this test does
    // not move the fake clock, so no fade may be running. The setting is shared by the tests and
    // is put back at the end.
    widgets::lookNotifier().setReducedMotion(true);
    auto root = makeRoot(ThemeMode::Dark);
    root->router().go("/credits");
    testing::drainEvents();
    ASSERT_NE(source, nullptr);
    widgets::DropZoneLayer& layer = root->dropZones().layer();
    // Looking up from a widget deep in a page must find the root's own layer; otherwise the drag
    // would report to something the overlay and the pocket do not watch.
    EXPECT_EQ(widgets::DropZoneLayer::of(source), &layer);
    auto* overlay = root->findChild<deck::ui::DropFeedbackOverlay*>();
    auto* pocket = root->findChild<deck::ui::ParkPocket*>();
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(pocket, nullptr);
    // With no card in hand there is nothing to park; the same call gives true once the drag has
    // begun.
    EXPECT_FALSE(pocket->canPark());

    QWidget* card = source->child();
    // The press alone is not a drag. The move from x 10 to 14, 4 pixels, is enough to start one.
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(card, QPoint(14, 10));
    ASSERT_TRUE(layer.isDragging());
    EXPECT_GT(overlay->opacity(), 0);
    EXPECT_TRUE(pocket->canPark());
    // The card that was pressed goes on receiving the mouse events, so points over other widgets
    // are taken through global coordinates into the card's own.
    const QPoint overTarget = card->mapFromGlobal(target->mapToGlobal(QPoint(30, 30)));
    QTest::mouseMove(card, overTarget);
    EXPECT_EQ(layer.label(), QStringLiteral("Here"));
    // The pocket lies over the page: a card let go there is parked.
    const QPoint inPocket =
        card->mapFromGlobal(pocket->mapToGlobal(pocket->restingBox().center().toPoint()));
    QTest::mouseMove(card, inPocket);
    EXPECT_EQ(layer.label(), QStringLiteral("Park"));
    QTest::mouseRelease(card, Qt::LeftButton, {}, inPocket);
    testing::drainEvents();
    // One entry: the drop over the pocket parked the card once, and the moves over the target and
    // the pocket did not.
    EXPECT_EQ(parked, std::vector<std::string>{"ash"});
    EXPECT_FALSE(layer.isDragging());
    EXPECT_EQ(overlay->opacity(), 0);
    widgets::lookNotifier().setReducedMotion(false);
}

TEST_F(RootViewTest, SnackBarsGoAfterTheirTimeUnlessTheyHaveAnAction) {
    auto root = makeRoot(ThemeMode::Dark);
    QWidget* page = root->routerView().currentPage();
    // The caller passes a widget from the page, and the bar appears in the host of the root it
    // belongs to.
    widgets::showAppSnackBar(page, QStringLiteral("Saved"));
    ASSERT_NE(root->snackBars().current(), nullptr);
    EXPECT_TRUE(root->snackBars().current()->isVisible());
    root->grab().save(screenshotPath(QStringLiteral("snack-bar-dark.png")));
    // The bar lasts exactly 4000 on the fake clock: at 3999 it is still there, and 1 more takes it
    // away.
    clock.advance(3999);
    EXPECT_NE(root->snackBars().current(), nullptr);
    clock.advance(1);
    EXPECT_EQ(root->snackBars().current(), nullptr);

    int undone = 0;
    widgets::showAppSnackBar(page, QStringLiteral("Dark theme reset to its defaults"),
                             QStringLiteral("Undo"), [&] { ++undone; });
    // Fifteen times the life of a plain bar, and it is still there: a bar with an action waits for
    // the person.
    clock.advance(60'000);
    ASSERT_NE(root->snackBars().current(), nullptr);
    auto* action =
        root->snackBars().current()->findChild<QPushButton*>(QStringLiteral("snackBarAction"));
    ASSERT_NE(action, nullptr);
    action->click();
    // A click does both: it runs the callback once and closes the bar.
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(root->snackBars().current(), nullptr);

    // Nothing is shown for a widget that has no host.
    QWidget orphan;
    // Passing means that the call returns without a host to show the message in.
    widgets::showAppSnackBar(&orphan, QStringLiteral("lost"));
}

TEST_F(RootViewTest, ASnackBarDraggedDownwardsGoes) {
    auto root = makeRoot(ThemeMode::Dark);
    widgets::showAppSnackBar(root->routerView().currentPage(), QStringLiteral("Saved"));
    widgets::AppSnackBar* bar = root->snackBars().current();
    ASSERT_NE(bar, nullptr);
    // The spy is in place before both gestures, so a count of 1 at the end also shows that the
    // upward one closed nothing.
    QSignalSpy closed(&root->snackBars(), &widgets::SnackBarHost::closed);
    // Upwards: stays.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, 20));
    // From y 20 up to 5. The delays of 5 put some time between the events, so the gesture is not
    // over in an instant.
    QTest::mouseMove(bar, QPoint(20, 10), 5);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(20, 5), 5);
    EXPECT_EQ(root->snackBars().current(), bar);
    // Downwards: hidden with the reason "swipe".
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(bar, QPoint(20, 20), 5);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(20, 30), 5);
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed.at(0).at(0).value<widgets::SnackBarClosed>(), widgets::SnackBarClosed::Swipe);
}

TEST_F(RootViewTest, FollowsTheLookSettingsHeldInTheContainer) {
    tambrel::testing::MemoryFileSystem fs;
    auto store =
        testing::runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &fs));
    state::Container container({preferenceStoreProvider.overrideWithValue(store.get())});
    // Starts in Light, so the Dark look expected below can come from nowhere but the container.
    auto root = makeRoot(ThemeMode::Light);
    root->bindSettings(container);
    testing::runTask(container.notifier(themeModeProvider).set(ThemeMode::Dark));
    testing::runTask(container.notifier(darkLookProvider).set(DarkLook::Oled));
    testing::drainEvents();
    EXPECT_EQ(widgets::currentThemeLook(), basePaletteFor(ThemeSlot::Dark, DarkLook::Oled));

    // A profile holds only what differs from the palette; here that is the background of the dark
    // slot, an opaque 0xFF102030.
    const ThemeProfiles profiles = ThemeProfiles().withProfile(
        ThemeSlot::Dark, ThemeProfile().withColor(ThemeColorRole::Background, 0xFF102030));
    testing::runTask(container.notifier(themeProfilesProvider).set(profiles.toJson()));
    testing::drainEvents();
    EXPECT_EQ(widgets::currentThemeLook().background, 0xFF102030u);
    const QImage image = root->grab().toImage();
    // The colour has to reach the paint as well as the shared look: 0xFF102030 splits into red
    // 0x10, green 0x20 and blue 0x30.
    EXPECT_EQ(image.pixelColor(3, 3), QColor(0x10, 0x20, 0x30));
    // The settings were stored as they were set.
    EXPECT_EQ(store->getString("dark_look"), "oled");

    // Resetting the slot offers Undo, which brings the profile back.
    const ThemeProfile before = profiles.profileFor(ThemeSlot::Dark);
    testing::runTask(
        resetThemeSlot(root->routerView().currentPage(), container, ThemeSlot::Dark, before));
    testing::drainEvents();
    // The reset removes the slot's own colours but leaves the choice of the Oled look, so the
    // result is that palette and not the plain dark one.
    EXPECT_EQ(widgets::currentThemeLook(), basePaletteFor(ThemeSlot::Dark, DarkLook::Oled));
    widgets::AppSnackBar* bar = root->snackBars().current();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->definition().text, QStringLiteral("Dark theme reset to its defaults"));
    bar->findChild<QPushButton*>(QStringLiteral("snackBarAction"))->click();
    // The click starts work that goes on in further queued steps, so events are drained several
    // times before the look is read.
    for (int i = 0; i < 3; ++i) testing::drainEvents();
    EXPECT_EQ(widgets::currentThemeLook().background, 0xFF102030u);
    // The undo has set its state, so its write is queued: let it end before the store goes.
    testing::runTask(store->flush());
    for (int i = 0; i < 3; ++i) testing::drainEvents();
}

// Where no profile sets an accent, the app takes the active system's own colour, and follows it
// when the system's colour changes; the high-contrast looks keep theirs.
TEST_F(RootViewTest, TheAccentFollowsTheActiveSystemsColour) {
    tambrel::testing::MemoryFileSystem fs;
    auto store =
        testing::runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &fs));
    // The provider reads this variable each time it runs. To change the system's colour, a test
    // sets the variable and then invalidates the provider.
    std::optional<std::string> colour = "#3366CC";
    state::Container container({preferenceStoreProvider.overrideWithValue(store.get()),
                                systems::systemProvider.overrideWith([&colour](state::Ref&) {
                                    graph::SystemProfile profile;
                                    profile.color = colour;
                                    return std::optional<graph::SystemProfile>(profile);
                                })});
    auto root = makeRoot(ThemeMode::Dark);
    root->bindSettings(container);
    // After binding, the container's settings drive the look, so Dark is set there and not left to
    // what makeRoot was given.
    testing::runTask(container.notifier(themeModeProvider).set(ThemeMode::Dark));
    testing::drainEvents();
    // The six digits carry no alpha; the accent gets a full one, so "#3366CC" becomes 0xFF3366CC.
    EXPECT_EQ(widgets::currentThemeLook().accent, 0xFF3366CCu);

    struct Step {
        std::optional<std::string> colour;
        Argb accent;
    };
    // What the accent must fall back to when the system has no colour of its own.
    const Argb ownAccent = basePaletteFor(ThemeSlot::Dark).accent;
    for (const Step& step :
         {Step{"#112233", 0xFF112233u}, Step{"", ownAccent}, Step{std::nullopt, ownAccent}}) {
        // The variable changes first: invalidating before it would let the provider run again with
        // the old colour.
        colour = step.colour;
        container.invalidate(systems::systemProvider);
        testing::drainEvents();
        EXPECT_EQ(widgets::currentThemeLook().accent, step.accent) << step.colour.value_or("none");
    }

    // The system gets a usable colour again before high contrast goes on. With none set, the
    // palette's accent would show anyway and the last check would prove nothing.
    colour = "#112233";
    container.invalidate(systems::systemProvider);
    testing::runTask(container.notifier(highContrastEnabledProvider).set(true));
    testing::drainEvents();
    EXPECT_EQ(widgets::currentThemeLook().accent,
              basePaletteFor(ThemeSlot::HighContrastDark).accent);
    testing::runTask(store->flush());
}

TEST_F(RootViewTest, PickingARoleColourChangesOnlyThatRole) {
    tambrel::testing::MemoryFileSystem fs;
    auto store =
        testing::runTask(PreferenceStore::open(QStringLiteral("/p/preferences.json"), &fs));
    state::Container container({preferenceStoreProvider.overrideWithValue(store.get())});
    auto root = makeRoot(ThemeMode::Dark);
    QWidget* page = root->routerView().currentPage();
    // The colour the dialog opens with; choosing it unchanged is the first case.
    const Argb current = widgets::currentThemeLook().accent;

    // The call returns the open dialog and does not wait for an answer, so the test can work its
    // fields and buttons itself.
    widgets::ColorPickerDialog* picker =
        pickThemeRoleColor(page, container, current, ThemeColorRole::Accent, ThemeSlot::Dark);
    EXPECT_EQ(picker->titleLabel()->text(), QStringLiteral("Dark \u00b7 Accent"));
    EXPECT_EQ(picker->currentColor(), opaque(current));
    // Choosing the colour the role has writes nothing.
    picker->chooseButton()->click();
    // Waits until the profiles are loaded, so that a missing key means nothing was written and not
    // that the answer is still to come.
    testing::runTask(container.notifier(themeProfilesProvider).waitLoaded());
    for (int i = 0; i < 3; ++i) testing::drainEvents();
    EXPECT_FALSE(store->contains("theme_profiles"));

    picker = pickThemeRoleColor(page, container, current, ThemeColorRole::Accent, ThemeSlot::Dark);
    // Selecting the old value first makes the typed digits replace it instead of being added to
    // it.
    picker->hexField()->selectAll();
    QTest::keyClicks(picker->hexField(), QStringLiteral("#3dcfb0"));
    picker->chooseButton()->click();
    // The pick is written some time after the click, so this polls for the key: at most 100 turns
    // of 5 ms, about half a second, after which the comparison below fails.
    for (int i = 0; i < 100 && !store->contains("theme_profiles"); ++i) QTest::qWait(5);
    // The pick's write ends before the store and the container go.
    testing::runTask(store->flush());
    for (int i = 0; i < 3; ++i) testing::drainEvents();
    // The whole text is compared: one slot with one role, so a pick that also stored the other
    // colours of the current look would fail here.
    EXPECT_EQ(store->getString("theme_profiles"),
              R"({"version":1,"profiles":{"dark":{"colors":{"accent":"#3dcfb0"}}}})");
}

TEST_F(RootViewTest, FirstFrameStepsSeeTheContainerStartUpHandedOver) {
    auto root = makeRoot(ThemeMode::Dark);
    // A root has no container until services are handed to it; code that reads the context must
    // allow for null before then.
    EXPECT_EQ(root->rootContext().container, nullptr);
    auto services = std::make_shared<BootContext>();
    services->container = std::make_unique<state::Container>();
    state::Container* container = services->container.get();
    root->keepServices(services);
    EXPECT_EQ(root->rootContext().container, container);
    // Widgets find the container by looking it up from themselves, so it must be the same one that
    // the root's context gives.
    EXPECT_EQ(tambrel::ui::containerOf(&root->routerView()), container);
}

// A notification tapped for one of the person's own loaded systems opens there; one for a
// generated or an unloaded system is dropped and changes nothing.
TEST_F(RootViewTest, ANotificationRouteOpensInItsOwnSystemOnly) {
    auto root = makeRoot(ThemeMode::Dark);
    auto services = std::make_shared<BootContext>();
    services->container = std::make_unique<state::Container>();
    state::Container& container = *services->container;
    root->keepServices(services);
    // This test sets no activator of its own: after the binding, the root reaches the registry
    // through the container.
    root->bindSystems(container);
    testing::drainEvents();
    // Fills both halves of an address from one byte: 0x20 gives a namespace of 0x20 bytes and a
    // subspace of 0x21 bytes. The values used are 0x20 apart, so no two addresses share a half.
    const auto address = [](uint8_t fill) {
        systems::WillowAddress a;
        a.namespaceId.fill(fill);
        a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
        return a;
    };
    const systems::WillowAddress first = address(0x20), own = address(0x40),
                                 generated = address(0x60), unloaded = address(0x80);
    auto registry = container.read(systems::systemRegistryProvider);
    // Three of the four addresses are loaded; the fourth is left out on purpose, to be the system
    // that the registry does not know.
    for (const auto& [a, kind] : {std::pair{first, graph::SystemKind::UserOwned},
                                  std::pair{own, graph::SystemKind::UserOwned},
                                  std::pair{generated, graph::SystemKind::TouhouGen}}) {
        systems::SystemRegistryEntry entry;
        entry.address = a;
        entry.kind = kind;
        ASSERT_TRUE(registry->load(a, std::make_shared<graph::InMemoryGraphStore>(), entry));
    }
    // Another of the person's systems is active at first, so opening the route has to switch to
    // its owner.
    registry->setActive(first);
    testing::drainEvents();

    const std::string ownRoute = "/notifications/front?owner=" + own.key();
    root->openNotificationRoute(ownRoute);
    testing::drainEvents();
    EXPECT_EQ(registry->activeAddress(), own);
    EXPECT_EQ(root->router().location(), ownRoute);

    // Both checks compare with the state after the good route, so a dropped one must neither
    // switch the system nor move the window.
    for (const systems::WillowAddress& dropped : {generated, unloaded}) {
        root->openNotificationRoute("/notifications/front?owner=" + dropped.key());
        testing::drainEvents();
        EXPECT_EQ(registry->activeAddress(), own);
        EXPECT_EQ(root->router().location(), ownRoute);
    }
}

// An import the last run left unfinished is told once, in one sentence that names the file and
// what to do: the start removed its system, or could not, so that it may still be listed.
TEST_F(RootViewTest, AnImportTheLastRunLeftUnfinishedIsToldOnce) {
    using Note = state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>;
    const struct {
        const char* name;
        const Note& note;
        const char* said;
    } cases[] = {
        {"removed", importing::interruptedImportProvider,
         "Tambrel closed before the import of “Lantern.json” finished, so the unfinished system "
         "it was making was removed and nothing else changed; import the file again."},
        {"not removed", importing::unremovedImportProvider,
         "Tambrel closed before the import of “Lantern.json” finished, and the unfinished system "
         "it was making couldn't be removed, so it may still be listed; restart Tambrel to try "
         "again, or delete that system in Settings → Systems."},
    };
    for (const auto& c : cases) {
        // Each case gets its own root and container, so a bar or a note left from one cannot be
        // taken for the other's.
        auto root = makeRoot(ThemeMode::Dark);
        auto services = std::make_shared<BootContext>();
        services->container = std::make_unique<state::Container>();
        state::Container& container = *services->container;
        root->keepServices(services);
        root->bindSystems(container);
        testing::drainEvents();
        // With no file name noted, binding alone says nothing.
        EXPECT_EQ(root->snackBars().current(), nullptr) << c.name;

        // The file name is the signal: the bound root sees the note change and shows the sentence
        // for that provider.
        container.notifier(c.note).set(std::string("Lantern.json"));
        testing::drainEvents();
        ASSERT_NE(root->snackBars().current(), nullptr) << c.name;
        EXPECT_EQ(root->snackBars().current()->definition().text, QString::fromUtf8(c.said))
            << c.name;
        EXPECT_TRUE(root->snackBars().current()->definition().failure) << c.name;
        // The root empties the note after telling it, which is what keeps the same import from
        // being told again.
        EXPECT_EQ(container.read(c.note), std::nullopt) << c.name;
        // It stays until it is read, and is not said again.
        clock.advance(60'000);
        ASSERT_NE(root->snackBars().current(), nullptr) << c.name;
        root->snackBars().hideCurrent();
        testing::drainEvents();
        EXPECT_EQ(root->snackBars().current(), nullptr) << c.name;
    }
}

// A change to the identities whose file cannot be written stays in memory only: the window says
// so at each failed write, and says nothing while writes succeed.
TEST_F(RootViewTest, IdentityChangesThatCannotBeSavedAreTold) {
    const struct Case {
        const char* name;
        bool blocked;  // the registry's folder is taken by a plain file
    } cases[] = {{"writable folder", false}, {"folder blocked by a file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // A plain file named "tambrel" takes the place of the folder that the registry's path
        // needs, so the folder cannot be made and each save fails, with no need to change
        // permissions.
        QFile blocker(dir.filePath(QStringLiteral("tambrel")));
        if (c.blocked) {
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        }
        auto identities = std::make_shared<keys::IdentityRegistry>(
            keys::IdentityRegistryFile(dir.filePath(QStringLiteral("tambrel/identities.json"))));
        auto root = makeRoot(ThemeMode::Dark);
        auto services = std::make_shared<BootContext>();
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            keys::identityRegistryProvider.overrideWithValue(identities)});
        state::Container& container = *services->container;
        root->keepServices(services);
        // Bound before the first change, so the window is already watching when a save fails.
        root->bindSystems(container);
        testing::runTask(identities->ensureLoaded());
        testing::drainEvents();

        // Two changes, because the message is due at each failed write and not just at the first.
        for (const char* label : {"Home", "Work"}) {
            (void)identities->createIdentity(label, {});
            testing::runTask(identities->savesSettled());
            if (!c.blocked) {
                testing::drainEvents();
                EXPECT_EQ(root->snackBars().current(), nullptr);
                continue;
            }
            // The message comes through queued work after the save has settled, so the test waits
            // for it rather than looking once.
            ASSERT_TRUE(testing::waitUntil([&] { return root->snackBars().current() != nullptr; }));
            EXPECT_EQ(root->snackBars().current()->definition().text,
                      QStringLiteral("Your identity changes couldn't be saved on this device, so "
                                     "they last only until Tambrel closes; check that the disk "
                                     "has free space, then make the change again."));
            EXPECT_TRUE(root->snackBars().current()->definition().failure);
            // Hidden before the next change; otherwise the second turn would find this bar still
            // up and pass without a new message.
            root->snackBars().hideCurrent();
            testing::drainEvents();
        }
        // One failed save for each identity created, so 2 with the folder blocked and 0 without.
        EXPECT_EQ(identities->failedSaves(), c.blocked ? 2 : 0);
    }
}

// An identities file the load cannot use leaves the list empty: the window says so once, and
// says nothing for a file that reads.
TEST_F(RootViewTest, AnIdentitiesFileThatCannotBeReadIsToldOnce) {
    const struct Case {
        const char* name;
        const char* content;  // the file's text; null: a folder stands at its place
        bool told;
    } cases[] = {
        {"a file that reads", R"({"schema":1,"identities":[]})", false},
        {"a damaged file, set aside", "{not json", true},
        {"a file that cannot be opened", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("identities.json"));
        if (c.content == nullptr) {
            // A folder at the file's own path exists but cannot be opened as a file, which gives a
            // load that fails by throwing.
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
            file.close();
        }
        auto identities =
            std::make_shared<keys::IdentityRegistry>(keys::IdentityRegistryFile(path));
        auto root = makeRoot(ThemeMode::Dark);
        auto services = std::make_shared<BootContext>();
        services->container = std::make_unique<state::Container>(std::vector<state::Override>{
            keys::identityRegistryProvider.overrideWithValue(identities)});
        state::Container& container = *services->container;
        root->keepServices(services);
        // Bound ahead of the loads, so that the window is there to hear of the failure.
        root->bindSystems(container);
        // Two loads, as start-up and a later reader make them.
        for (int load = 0; load < 2; ++load) {
            try {
                testing::runTask(identities->ensureLoaded());
            } catch (const std::exception&) {
                // The file that cannot be opened fails the load; the window tells of it.
            }
        }
        if (!c.told) {
            testing::drainEvents();
            EXPECT_EQ(root->snackBars().current(), nullptr);
            continue;
        }
        ASSERT_TRUE(testing::waitUntil([&] { return root->snackBars().current() != nullptr; }));
        EXPECT_EQ(root->snackBars().current()->definition().text,
                  QStringLiteral("Tambrel couldn't read the file that lists your identities, so "
                                 "none are shown; your systems are unchanged and the file was "
                                 "kept in Tambrel's data folder, so restart Tambrel to try again "
                                 "or set up your identities again."));
        EXPECT_TRUE(root->snackBars().current()->definition().failure);
        // Both loads are over by now. If the second had queued a message of its own, it would show
        // once this one is gone, and the last check would find it.
        root->snackBars().hideCurrent();
        testing::drainEvents();
        EXPECT_EQ(root->snackBars().current(), nullptr);
    }
}

// A routed page as the screens make them: a text field, and a back arrow that goes back.
QWidget* pageWithFieldAndBackArrow() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("fieldPage"));
    auto* column = new QVBoxLayout(page);
    auto* back = new QToolButton(page);
    back->setObjectName(QStringLiteral("back"));
    // The button is also the connection's context object, so the connection ends with it and the
    // captured pointer is not used after its death.
    QObject::connect(back, &QToolButton::clicked, back,
                     [back] { widgets::navigateBackOrHome(back); });
    column->addWidget(back);
    auto* field = new QLineEdit(QStringLiteral("abc"), page);
    field->setObjectName(QStringLiteral("field"));
    column->addWidget(field);
    return page;
}

// Adds a real "/settings" page and keeps one root open for the whole test, with its window active
// so that keyboard focus works.
class RoutedPageKeysTest : public RootViewTest {
protected:
    void SetUp() override {
        // The base must run first: it registers "/", which the root shows as soon as it is made.
        RootViewTest::SetUp();
        screens.add("/settings",
                    [](const tambrel::ui::ScreenRequest&) { return pageWithFieldAndBackArrow(); });
        root = makeRoot(ThemeMode::Dark);
        // Qt reports a focus widget only inside the active window, so without this the focus
        // checks would find none.
        QApplication::setActiveWindow(root.get());
        testing::drainEvents();
    }
    void TearDown() override {
        // Dropped here, while the registry and the clock of the base still exist; draining then
        // lets deletions that were put off take place.
        root.reset();
        testing::drainEvents();
    }
    QWidget* openPage() {
        // Going to "/" first clears the stack, so each call ends with exactly the home page and
        // "/settings" above it, and a back key has somewhere to go.
        root->router().go("/");
        root->router().push("/settings");
        testing::drainEvents();
        return root->routerView().currentPage();
    }
    std::unique_ptr<RootView> root;
};

// With keyboard navigation off, the back keys leave a routed page from wherever the focus is on
// it, a focused back arrow answers Enter as it answers Space, and a text field keeps Backspace.
TEST_F(RoutedPageKeysTest, BackKeysAndAFocusedBackArrowLeaveThePage) {
    struct Case {
        const char* focus;  // "page", "field" or "back"
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Where the router must be after the key: "/" if the page was left, "/settings" if the key
        // stayed with the focused widget.
        const char* location;
    };
    const Case cases[] = {
        {"page", Qt::Key_Escape, Qt::NoModifier, "/"},
        {"page", Qt::Key_Backspace, Qt::NoModifier, "/"},
        {"page", Qt::Key_Left, Qt::AltModifier, "/"},
        {"back", Qt::Key_Escape, Qt::NoModifier, "/"},
        {"back", Qt::Key_Return, Qt::NoModifier, "/"},
        {"back", Qt::Key_Enter, Qt::KeypadModifier, "/"},
        {"back", Qt::Key_Space, Qt::NoModifier, "/"},
        {"field", Qt::Key_Left, Qt::AltModifier, "/"},
        {"field", Qt::Key_Backspace, Qt::NoModifier, "/settings"},
        {"field", Qt::Key_Escape, Qt::NoModifier, "/settings"},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.focus) + " " + std::to_string(c.key);
        QWidget* page = openPage();
        ASSERT_NE(page, nullptr) << label;
        // The page itself is the target for "page"; the other words are object names of its
        // children.
        QWidget* target = std::string(c.focus) == "page"
                              ? page
                              : page->findChild<QWidget*>(QString::fromLatin1(c.focus));
        ASSERT_NE(target, nullptr) << label;
        target->setFocus(Qt::TabFocusReason);
        testing::drainEvents();
        // Checked before the key is sent: a key on a widget that did not get the focus would test
        // a different case from the one the label names.
        ASSERT_EQ(QApplication::focusWidget(), target) << label;
        QTest::keyClick(target, c.key, c.modifiers);
        testing::drainEvents();
        EXPECT_EQ(root->router().location(), c.location) << label;
    }
    // Backspace edited the field; Esc in the field left the field, and the next Esc the page.
    QWidget* page = openPage();
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("field"));
    field->setFocus(Qt::TabFocusReason);
    // Focus that arrives by Tab selects all the text. Moving to the end without marking drops that
    // selection, so Backspace takes the "c" and leaves "ab" instead of emptying the field.
    field->end(false);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    QTest::keyClick(field, Qt::Key_Escape);
    testing::drainEvents();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(root->router().location(), "/settings");
    // The focus must stay on the page or inside it after leaving the field; with no focus there,
    // the second Escape would have nowhere to go.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus == page || page->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_Escape);
    testing::drainEvents();
    EXPECT_EQ(root->router().location(), "/");
}

// A page whose guard refuses (unsaved edits) is asked, not closed, by the back keys.
TEST_F(RoutedPageKeysTest, BackKeysAskAPageThatHoldsUnsavedEdits) {
    // The modifiers are spelled out as one type because the pairs of an initializer list must all
    // have the same type.
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
          std::pair{Qt::Key_Left, Qt::KeyboardModifiers(Qt::AltModifier)},
          std::pair{Qt::Key_Backspace, Qt::KeyboardModifiers()}}) {
        QWidget* page = openPage();
        int asked = 0;
        // The guard belongs to the page on top, found by its key. Its first function refuses the
        // close and its second is the question to the person, counted here.
        root->router().setPopGuard(root->router().pages().back().key,
                                   PopGuard{[] { return false; }, [&asked] { ++asked; }});
        page->setFocus();
        testing::drainEvents();
        QTest::keyClick(page, key, modifiers);
        testing::drainEvents();
        // Exactly one question for each key press: more would mean that the key was handled twice
        // on its way up.
        EXPECT_EQ(asked, 1) << key;
        EXPECT_EQ(root->router().location(), "/settings") << key;
    }
}

// When a page closes, the keyboard returns to the page now on top: where it was on that page,
// else the part the page names its focus home; never left nowhere or wherever Qt's chain went.
TEST_F(RoutedPageKeysTest, ClosingAPageReturnsTheFocusToThePageBelow) {
    ASSERT_NE(sampler, nullptr);
    // Gives the home page a focus to remember before another page covers it.
    sampler->button->setFocus(Qt::TabFocusReason);
    testing::drainEvents();
    root->router().push("/settings");
    testing::drainEvents();
    QWidget* page = root->routerView().currentPage();
    // Something of the window's own outside the pages, next in the focus chain after the page.
    auto* outside = new QPushButton(QStringLiteral("outside"), root.get());
    outside->show();
    page->findChild<QLineEdit*>(QStringLiteral("field"))->setFocus(Qt::TabFocusReason);
    testing::drainEvents();
    root->router().pop();
    testing::drainEvents();
    EXPECT_EQ(QApplication::focusWidget(), sampler->button);

    // Nothing was focused on the page below: the focus goes to its focus home.
    sampler->button->clearFocus();
    sampler->card->setFocusPolicy(Qt::StrongFocus);
    // The property marks the card as the part to focus when the page has no earlier focus to go
    // back to.
    sampler->card->setProperty(widgets::kFocusHomeProperty, true);
    root->router().push("/settings");
    testing::drainEvents();
    QWidget* top = root->routerView().currentPage();
    outside->raise();
    top->findChild<QLineEdit*>(QStringLiteral("field"))->setFocus(Qt::TabFocusReason);
    testing::drainEvents();
    // This time the page closes through its back arrow, while the focus is in the field, so the
    // return of the focus is tested for the on-page way back as well as for a direct pop.
    QTest::keyClick(top->findChild<QWidget*>(QStringLiteral("back")), Qt::Key_Space);
    testing::drainEvents();
    EXPECT_EQ(root->router().location(), "/");
    EXPECT_EQ(QApplication::focusWidget(), sampler->card);
}

}  // namespace
}  // namespace tambrel::shell::ui
