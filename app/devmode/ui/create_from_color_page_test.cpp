/*
 * Drives the create page through real clicks and typed keys inside a shown window, with a router
 * and a snack bar host around it, and checks what the user would see. HeldCreation stands in for
 * the real creation: it records what the page passed and then waits on a gate, so a test can look
 * at the busy page before it resolves the gate and sees the result. Results that arrive through
 * the event loop are awaited with spinUntil. One test outside the fixture checks the focus ring of
 * a lone tile.
 */
#include "devmode/ui/create_from_color_page.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"
#include "devmode/create_from_color.h"
#include "graph/graph_test_util.h"
#include "graph/system_address.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "shell/theme_data.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/focus_ring.h"
#include "widgets/focus_ring_test_support.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::devmode::ui {
namespace {

// Runs the event loop in slices of at most 20 ms until `done` holds or 20 seconds have passed.
// `done` is called many times, so it must bear repetition.
bool spinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition met by the last slice still counts and a
    // timeout yields false for the caller's ASSERT_TRUE.
    return done();
}

class CreatePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled in before the router is built from them, and before the first go().
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/create");
        window = std::make_unique<QWidget>();
        window->resize(800, 700);
        widgets::markRouterHost(window.get(), *router);
        snacks = std::make_unique<widgets::SnackBarHost>(window.get(), systemClock());
    }
    void TearDown() override {
        // The snack bar host was built on the window, so it goes first. The window then takes the
        // page with it while the router still exists, since members are destroyed only after
        // TearDown.
        snacks.reset();
        window.reset();
    }

    // The layout makes the page a child of the window, which then owns it. A widget holds one
    // layout at a time, so a second call in the same test must first delete the page and the
    // layout. The window is really shown because isVisible() is false for children of a hidden
    // window.
    CreateFromColorPage* show(CreateSystemAction action) {
        auto* page = new CreateFromColorPage(std::move(action));
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page);
        window->show();
        return page;
    }

    // Empty when no bar is up, so comparing with an expected message fails cleanly instead of
    // reading through null.
    QString snackText() {
        auto* bar = snacks->current();
        return bar ? bar->definition().text : QString();
    }

    // Declared before the router, so it is destroyed after it.
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<widgets::SnackBarHost> snacks;
};

// A creation that answers when the test says so.
struct HeldCreation {
    std::shared_ptr<SharedResult<bool>> gate = std::make_shared<SharedResult<bool>>();
    std::optional<willow::WillowAddress> answer;
    bool fail = false;
    std::vector<std::pair<QColor, std::optional<GenerationTheme>>> calls;

    // The lambda keeps `this`, so the HeldCreation must outlive any creation it has started.
    // `answer` and `fail` are read only after the gate opens.
    CreateSystemAction action() {
        return [this](QColor seed, std::optional<GenerationTheme> theme)
                   -> QCoro::Task<std::optional<willow::WillowAddress>> {
            // Recorded before the first suspension. A QCoro task starts running when it is called,
            // so the arguments can be checked while the creation is still held.
            calls.emplace_back(seed, theme);
            // The coroutine holds its own reference to the gate while it is suspended on it.
            auto gateCopy = gate;
            (void)co_await *gateCopy;
            // The text matters: the page is expected to show it after "Create failed: ".
            if (fail) throw std::runtime_error("the disk is full");
            co_return answer;
        };
    }
};

TEST_F(CreatePageTest, ThemeTileCyclesFromTheInferredTheme) {
    HeldCreation held;
    auto* page = show(held.action());
    // The initial teal infers the singers' theme.
    EXPECT_EQ(page->seedColor(), QColor("#39C5BB"));
    struct Step {
        const char* label;
        const char* value;
    };
    // Each row is what the tile shows before the next tap, so four rows mean three taps. Rows
    // three and four look alike, which is why the override itself is checked after the loop.
    const std::vector<Step> fromSingers{{"Theme", "Voice Fields"},
                                        {"Theme (manual)", "Dizadavi Vezev"},
                                        {"Theme", "Voice Fields"},
                                        {"Theme", "Voice Fields"}};
    for (size_t i = 0; i < fromSingers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page->themeTile()->label(), fromSingers[i].label);
        EXPECT_EQ(page->themeTile()->value(), fromSingers[i].value);
        if (i + 1 < fromSingers.size()) QTest::mouseClick(page->themeTile(), Qt::LeftButton);
    }
    // The third tap went back to following the colour.
    EXPECT_EQ(page->themeOverride(), std::nullopt);

    // A grey infers the forge theme; a manual theme is dropped when a colour is picked.
    page->setSeedColor(QColor(128, 128, 128));
    const std::vector<Step> fromForge{{"Theme", "Dizadavi Vezev"},
                                      {"Theme (manual)", "Voice Fields"},
                                      {"Theme", "Dizadavi Vezev"}};
    for (size_t i = 0; i < fromForge.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page->themeTile()->label(), fromForge[i].label);
        EXPECT_EQ(page->themeTile()->value(), fromForge[i].value);
        // Here a second grey is picked in place of a tap. It infers the forge theme too, so the
        // last row can read "Theme" and "Dizadavi Vezev" only if the manual "Voice Fields" was
        // dropped.
        if (i == 1) {
            page->setSeedColor(QColor(100, 100, 100));
            EXPECT_EQ(page->themeOverride(), std::nullopt);
            continue;
        }
        QTest::mouseClick(page->themeTile(), Qt::LeftButton);
    }
    EXPECT_EQ(page->accentTile()->label(), "Accent");
}

// A tappable theme tile that Tab gives the focus shows it as the window's ring around it, and no
// edge of its own: its accent edge beside a white border did not show in the high-contrast look.
TEST(ThemeAccentTileFocus, TheKeyboardsFocusShowsAsTheWindowsRing) {
    const shell::ThemeData before = widgets::currentThemeData();
    widgets::setCurrentThemeData(
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::HighContrastDark)));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Created before the tile, because Qt's default tab order follows creation order and Tab has
    // to lead from the field to the tile.
    auto* field = new QLineEdit(&window);
    auto* tile = new ThemeAccentTile(true, &window);
    tile->show(QStringLiteral("Theme"), QStringLiteral("Ember"), QColor(0xC0, 0x60, 0x20), true);
    column->addWidget(field);
    column->addWidget(tile);
    window.resize(400, 160);
    ASSERT_NO_FATAL_FAILURE(widgets::testing::expectTabFocusShowsAsTheRing(window, *field, *tile));
    widgets::setCurrentThemeData(before);
}

TEST_F(CreatePageTest, SeedTileOpensThePickerAndCancelKeepsTheColour) {
    HeldCreation held;
    auto* page = show(held.action());
    // Sets an override first, so that cancelling can be seen to keep it and choosing a colour can
    // be seen to clear it.
    page->cycleTheme();
    QTest::mouseClick(page->seedTile(), Qt::LeftButton);
    widgets::ColorPickerDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        dialog = window->findChild<widgets::ColorPickerDialog*>();
        return dialog != nullptr && dialog->isVisible();
    }));
    EXPECT_EQ(dialog->titleLabel()->text(), "Seed color");
    dialog->cancelButton()->click();
    EXPECT_EQ(page->seedColor(), QColor("#39C5BB"));
    EXPECT_TRUE(page->themeOverride().has_value());

    QTest::mouseClick(page->seedTile(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        for (auto* d : window->findChildren<widgets::ColorPickerDialog*>())
            if (d->isVisible()) dialog = d;
        return dialog != nullptr && dialog->isVisible();
    }));
    // With everything selected, the typed text replaces the old colour instead of being added to
    // it.
    dialog->hexField()->selectAll();
    QTest::keyClicks(dialog->hexField(), QStringLiteral("#ff8800"));
    dialog->chooseButton()->click();
    EXPECT_EQ(page->seedColor(), QColor("#ff8800"));
    EXPECT_FALSE(page->themeOverride().has_value());
}

TEST_F(CreatePageTest, CreatingShowsBusyThenGoesHome) {
    HeldCreation held;
    // Any address will do; having one is what makes this a success. An empty answer would take the
    // refused path of the next test.
    held.answer =
        graph::testing::makeWillowAddress(std::vector<uint8_t>(32, 2), std::vector<uint8_t>(32, 3));
    auto* page = show(held.action());
    // From the singers' theme one tap gives a manual forge theme, so the recorded call must carry
    // that value and not nullopt.
    page->cycleTheme();
    EXPECT_FALSE(page->createSpinner()->isVisible());
    page->createButton()->click();
    ASSERT_EQ(held.calls.size(), 1u);
    EXPECT_EQ(held.calls[0].first, QColor("#39C5BB"));
    EXPECT_EQ(held.calls[0].second, GenerationTheme::GensokyoForge);
    // The gate is still closed, so the busy state holds for all the checks up to resolve().
    EXPECT_TRUE(page->busy());
    EXPECT_EQ(page->createButton()->text(), QStringLiteral("CONJURING…"));
    // A turning circle inside the button, before its centred words.
    QWidget* spinner = page->createSpinner();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->parentWidget(), page->createButton());
    const int words =
        page->createButton()->fontMetrics().horizontalAdvance(page->createButton()->text());
    // Half of the width the words leave free is the gap on their left. In a 200 pixel button with
    // 100 pixel words the circle must end at or before x = 50.
    EXPECT_LE(spinner->geometry().right(), (page->createButton()->width() - words) / 2);
    EXPECT_GE(spinner->x(), 0);
    EXPECT_FALSE(page->createButton()->isEnabled());
    EXPECT_FALSE(page->closeButton()->isEnabled());
    page->createButton()->click();  // disabled: no second creation
    EXPECT_EQ(held.calls.size(), 1u);
    held.gate->resolve(true);
    ASSERT_TRUE(spinUntil([&] { return router->location() == "/"; }));
}

TEST_F(CreatePageTest, RefusedAndFailedCreationsSaySoAndFreeThePage) {
    struct Case {
        const char* name;
        bool fail;
        QString message;
    };
    const Case cases[] = {
        {"refused", false, QStringLiteral("Could not create system.")},
        {"failed", true, QStringLiteral("Create failed: the disk is full")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `answer` stays empty in both cases: the refused one returns it as none, the failed one
        // throws before reaching it.
        HeldCreation held;
        held.fail = c.fail;
        auto* page = show(held.action());
        page->createButton()->click();
        held.gate->resolve(true);
        ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
        EXPECT_EQ(snackText(), c.message);
        EXPECT_EQ(page->createButton()->text(), QStringLiteral("CREATE SYSTEM"));
        EXPECT_FALSE(page->createSpinner()->isVisible());
        EXPECT_EQ(router->location(), "/create");
        // Clears the window for the next case, whose show() installs a new layout.
        delete page;
        delete window->layout();
    }
}

TEST_F(CreatePageTest, CloseGoesHome) {
    HeldCreation held;
    auto* page = show(held.action());
    page->closeButton()->click();
    EXPECT_EQ(router->location(), "/");
}

}  // namespace
}  // namespace tambrel::devmode::ui
