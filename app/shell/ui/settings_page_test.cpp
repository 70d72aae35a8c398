/*
 * Tests the frame shared by settings pages: the width it takes, the banner that names the active
 * system, and its back and change buttons. The first two tests use the width function and the
 * widget directly, with no window. The route tests show a page in a RootView and judge a click by
 * the router's location. Navigation takes effect through queued events, so a drain follows a push,
 * click or pop before its result is read.
 */
#include "widgets/settings_page.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/ui/screen_registry.h"
#include "shell/router.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/settings_card.h"

namespace tambrel::shell::ui {
namespace {

using testing::drainEvents;
using widgets::SettingsCard;
using widgets::SettingsPage;
using widgets::settingsPageWidth;

TEST(SettingsPage, WidthIsTheGoldenShareOfWideWindows) {
    // Below 600 the page takes the full width; from there it takes about 0.618 of it, held between
    // 600 and 760. So 1000 gives 618, 1229 gives 759.5 and rounds to 760, and 1300 would give 803
    // but is cut to 760.
    struct Case {
        int available;
        int width;
    } cases[] = {{320, 320},  {599, 599},  {600, 600},  {971, 600},
                 {1000, 618}, {1229, 760}, {1300, 760}, {2000, 760}};
    for (const auto& c : cases) EXPECT_EQ(settingsPageWidth(c.available), c.width) << c.available;
}

TEST(SettingsPage, BannerNamesTheActiveSystem) {
    SettingsPage page(QStringLiteral("DISPLAY"), {}, true);
    ASSERT_NE(page.bannerName(), nullptr);
    EXPECT_EQ(page.bannerName()->text(), QStringLiteral("No active system"));
    page.setActiveSystemName("Lanterns");
    EXPECT_EQ(page.bannerName()->text(), QStringLiteral("Lanterns"));
    page.setActiveSystemName(std::nullopt);
    EXPECT_EQ(page.bannerName()->text(), QStringLiteral("No active system"));
    // A system without a name is no name to show.
    page.setActiveSystemName("");
    EXPECT_EQ(page.bannerName()->text(), QStringLiteral("No active system"));
    // Without the banner there is no change button either: both getters return null, so callers
    // must check them.
    SettingsPage plain(QStringLiteral("DISPLAY"), {}, false);
    EXPECT_EQ(plain.bannerName(), nullptr);
    EXPECT_EQ(plain.changeButton(), nullptr);
}

class SettingsPageRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // No other route is registered here, so the tests that leave "/settings" check the
        // router's location and not the page shown there.
        screens.add("/settings", [](const tambrel::ui::ScreenRequest&) {
            auto* card = new SettingsCard({new QLabel(QStringLiteral("row"))});
            return new SettingsPage(QStringLiteral("SETTINGS"), {card}, true);
        });
    }
    testing::FakeClock clock;
    tambrel::ui::ScreenRegistry screens;
};

TEST_F(SettingsPageRoutes, ChangeOpensTheSystemsPageAndBackLeaves) {
    RootView root(ShellHooks(), screens, clock);
    root.resize(1000, 700);
    root.show();
    drainEvents();
    root.router().push("/settings");
    drainEvents();
    auto* page = qobject_cast<SettingsPage*>(root.routerView().currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title()->text(), QStringLiteral("SETTINGS"));
    EXPECT_EQ(page->backButton()->toolTip(), QStringLiteral("Back"));
    EXPECT_EQ(page->column()->width(), 618);
    // The sampled pixel is 4 px in from the left edge, near the bottom, so it shows the page's own
    // background and not the card.
    const QImage image = page->grab().toImage();
    EXPECT_EQ(image.pixelColor(4, image.height() - 4),
              widgets::toQColor(widgets::currentThemeLook().background));

    QTest::mouseClick(page->changeButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(root.router().location(), "/settings/systems");
    root.router().pop();
    drainEvents();
    // Looked up again after the pop, since the pointer from before the push need not be the page
    // now shown.
    page = qobject_cast<SettingsPage*>(root.routerView().currentPage());
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(root.router().location(), "/");
}

TEST_F(SettingsPageRoutes, SettingsEntryPointOpensTheSettingsRoute) {
    RootView root(ShellHooks(), screens, clock);
    root.show();
    drainEvents();
    widgets::openSettings(root.routerView().currentPage());
    drainEvents();
    EXPECT_EQ(root.router().location(), "/settings");
    EXPECT_NE(qobject_cast<SettingsPage*>(root.routerView().currentPage()), nullptr);
}

}  // namespace
}  // namespace tambrel::shell::ui
