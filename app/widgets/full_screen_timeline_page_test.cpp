/*
 * Checks that Escape reaches the page's router and is consumed even when the route refuses to
 * close. The fixture hosts the page in a window marked with a real router, and a line edit plays
 * the timeline. No closer is set, so the tests go through the router branch of the key handling.
 */
#include "widgets/full_screen_timeline_page.h"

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
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::widgets {
namespace {

// A router with the page pushed over home; the page stands in for the router view's.
class FullScreenTimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        window = std::make_unique<QWidget>();
        window->resize(500, 400);
        // The page looks its router up from its own place in the widget tree, so the window above
        // it has to carry the mark.
        markRouterHost(window.get(), *router);
        // The settings route goes on top of home, so a successful close shows as the location
        // falling back to "/".
        router->go("/");
        router->push("/settings");
        field = new QLineEdit;
        page = new FullScreenTimelinePage(field, window.get());
        page->resize(window->size());
        window->show();
        field->setFocus();
    }

    // Members are destroyed in reverse order: the window, with the page and field it owns, goes
    // before the router, and the router before the facts.
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<QWidget> window;
    FullScreenTimelinePage* page = nullptr;
    QLineEdit* field = nullptr;
};

TEST_F(FullScreenTimelineTest, EscapeClosesThePageAlsoFromInsideTheTimeline) {
    EXPECT_EQ(page->body(), field);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(router->location(), "/");
}

TEST_F(FullScreenTimelineTest, ARouteThatRefusesToCloseKeepsThePage) {
    int refused = 0;
    router->setPopGuard(router->current().key,
                        shell::PopGuard{[] { return false; }, [&refused] { ++refused; }});
    // Sent straight to the page so that the event can be inspected afterwards; QWidget's default
    // key handling would have marked it ignored.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_EQ(router->location(), "/settings");
    EXPECT_EQ(refused, 1);
}

}  // namespace
}  // namespace tambrel::widgets
