/*
 * Checks that a card link gives the expected resolution and moves the router just when there is a
 * page to open, with a real router and plain widgets.
 */
#include "richtext/ui/open_card_link.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <memory>

#include "shell/route_redirect.h"
#include "shell/router.h"
#include "widgets/navigation.h"

namespace tambrel::richtext::ui {
namespace {

using graph::CardKind;
using graph::CardRef;

class OpenCardLinkTest : public ::testing::Test {
protected:
    // The facts are set before the router is built from them; marking the window as its host is
    // what lets routerOf find the router from the view inside.
    void SetUp() override {
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/");
        widgets::markRouterHost(&window, *router);
        view = new QWidget(&window);
    }

    shell::RouteFacts facts;
    // Declared before the window, so it is destroyed after the widget marked as its host.
    std::unique_ptr<shell::Router> router;
    QWidget window;
    // Owned by window, its parent.
    QWidget* view = nullptr;
};

TEST_F(OpenCardLinkTest, PushesTheCardsPageOrOpensNothing) {
    struct Case {
        CardRef ref;
        shell::CardRouteResult result;
        const char* location;  // the top page afterwards
    };
    const CardRef other{"abcde", CardKind::Member, "m1"};
    const Case cases[] = {
        {{"", CardKind::Member, "m1"}, shell::CardRoute{"/member/m1"}, "/member/m1"},
        {{"pk123", CardKind::Tag, "t1"}, shell::CardRoute{"/tag/t1"}, "/tag/t1"},
        {other, shell::CardOtherSystem{"abcde", other}, "/"},
        {{"", CardKind::Member, ""}, shell::CardRouteError{"missing card id"}, "/"},
        {{"", CardKind::Media, "p"}, shell::CardRouteError{"media has no detail route"}, "/"},
        {{"", CardKind::Unknown, "x"}, shell::CardRouteError{"unknown card kind"}, "/"},
    };
    for (const Case& c : cases) {
        // Each case starts from the root page, so a case that opens nothing must end there.
        router->go("/");
        // The active system is pk123, so the tag's own pk123 counts as this system while abcde is
        // another.
        EXPECT_EQ(openCardLink(view, c.ref, "pk123"), c.result) << c.ref.toUri();
        EXPECT_EQ(router->location(), c.location) << c.ref.toUri();
    }
    // The page opens on top of the one the view is on, so back returns to it.
    router->go("/");
    (void)openCardLink(view, {"", CardKind::JournalEntry, "j1"}, "");
    EXPECT_EQ(router->pages().size(), 2u);
    // A view on no page resolves the link all the same and opens nothing.
    QWidget loose;
    EXPECT_EQ(openCardLink(&loose, {"", CardKind::Member, "m1"}, ""),
              shell::CardRouteResult(shell::CardRoute{"/member/m1"}));
    EXPECT_EQ(openCardLink(nullptr, {"", CardKind::Member, "m1"}, ""),
              shell::CardRouteResult(shell::CardRoute{"/member/m1"}));
}

}  // namespace
}  // namespace tambrel::richtext::ui
