/*
 * Checks the zone header widgets and the full-screen timeline page through real Qt widgets and
 * events. The header tests build a row or label, size and show it where geometry matters, then
 * read back margins, colours, text and callback counts. The timeline tests share a fixture that
 * puts a page in a window tied to a router, send Escape and look at the router's location to see
 * whether the page closed.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <memory>

#include "shell/route_redirect.h"
#include "shell/router.h"
#include "shell/theme_look.h"
#include "widgets/full_screen_timeline_page.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/zone_header_row.h"

namespace tambrel::widgets {
namespace {

TEST(ZoneHeaderRow, InsetsFollowTheCompactFlag) {
    struct Case {
        bool compact;
        QMargins margins;
    };
    // QMargins takes left, top, right, bottom, so the flag changes only the vertical insets: 6 and
    // 2 against 14 and 6.
    for (const Case& c : {Case{true, QMargins(16, 6, 8, 2)}, Case{false, QMargins(16, 14, 8, 6)}}) {
        SCOPED_TRACE(c.compact ? "compact" : "roomy");
        ZoneHeaderRow row(QStringLiteral("FRONT"), std::nullopt, c.compact);
        EXPECT_EQ(row.layout()->contentsMargins(), c.margins);
        // The row was given no dot colour, so this also covers the fallback to the accent.
        EXPECT_EQ(row.zoneLabel()->dotColor(), currentThemeLook().accent);
    }
}

TEST(ZoneHeaderRow, TrailingViewSwapAndTap) {
    int swaps = 0;
    int taps = 0;
    // Not deleted here: the row's layout reparents it to the row, which then owns it.
    auto* trailing = new QLabel(QStringLiteral("3"));
    ZoneHeaderRow row(
        QStringLiteral("PARKED"), 0xFF112233u, false, trailing, [&] { ++swaps; }, [&] { ++taps; });
    row.resize(400, 40);
    row.show();
    EXPECT_EQ(trailing->parentWidget(), &row);
    EXPECT_EQ(row.zoneLabel()->dotColor(), 0xFF112233u);
    ASSERT_NE(row.zoneLabel()->swapButton(), nullptr);
    row.zoneLabel()->swapButton()->click();
    EXPECT_EQ(swaps, 1);
    // x = 2 lies on the dot, inside the label's 14-pixel left margin, where neither the text nor
    // the swap button can receive the click.
    QTest::mouseClick(row.zoneLabel(), Qt::LeftButton, {},
                      QPoint(2, row.zoneLabel()->height() / 2));
    EXPECT_EQ(taps, 1);
    // Without a swap action there is no swap button.
    const ZoneHeaderRow plain(QStringLiteral("FRONT"));
    EXPECT_EQ(plain.zoneLabel()->swapButton(), nullptr);
}

TEST(ZoneHeaderRow, ALongLabelIsCutToSevenTenthsOfTheWidth) {
    ZoneLabel zone(QString(200, QLatin1Char('W')), 0xFFFFFFFFu);
    zone.resize(300, 24);
    // A hidden widget gets its resize event only when shown, and that event is what cuts the text
    // to the new width.
    zone.show();
    EXPECT_TRUE(zone.shownText().endsWith(QChar(0x2026)));
    // 70 % of the 300 pixels set above is 210.
    EXPECT_LE(QFontMetrics(zone.labelView()->font()).horizontalAdvance(zone.shownText()), 210);
}

// A router with the page pushed over home; the page stands in for the router view's.
class FullScreenTimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        window = std::make_unique<QWidget>();
        window->resize(500, 400);
        markRouterHost(window.get(), *router);
        // Home goes in first so that closing the pushed page has a route to return to, which the
        // Escape test reads as "/".
        router->go("/");
        router->push("/settings");
        field = new QLineEdit;
        page = new FullScreenTimelinePage(field, window.get());
        page->resize(window->size());
        window->show();
        field->setFocus();
    }

    // Members are destroyed in reverse order, so the window and its children go before the router
    // the window was marked with.
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    FullScreenTimelinePage* page = nullptr;
    QLineEdit* field = nullptr;
};

TEST_F(FullScreenTimelineTest, EscapeClosesThePageAlsoFromInsideTheTimeline) {
    EXPECT_EQ(page->body(), field);
    // Sent to the inner field, not the page, to show that focus inside the body does not keep
    // Escape from closing it.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(router->location(), "/");
}

TEST_F(FullScreenTimelineTest, ARouteThatRefusesToCloseKeepsThePage) {
    int refused = 0;
    router->setPopGuard(router->current().key,
                        shell::PopGuard{[] { return false; }, [&refused] { ++refused; }});
    // Built by hand and sent synchronously so that its accepted flag can be read afterwards: a
    // refused close must still consume the key.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_EQ(router->location(), "/settings");
    EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace tambrel::widgets
