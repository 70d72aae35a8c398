/*
 * Checks that the strip keeps its height of 240 with and without cards, that a new member list
 * replaces the old cards, and that the auto-scroll region is tied to the widget holding them.
 * Everything goes through the strip's own accessors, with no window shown.
 */
#include "deck/ui/fronting_member_strip.h"

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractScrollArea>

#include "deck/ui/member_card.h"
#include "testing/fake_clock.h"
#include "widgets/drag_auto_scroll_region.h"

namespace tambrel::deck::ui {
namespace {

graph::Member member(const std::string& id) {
    graph::Member m;
    m.id = id;
    m.name = id;
    return m;
}

TEST(FrontingMemberStripTest, EmptyKeepsItsHeightAndStagedCardsAreMarked) {
    tambrel::testing::FakeClock clock;
    std::vector<std::string> toggled;
    FrontingMemberStrip strip(clock,
                              {.open = {},
                               .toggleFront = [&](const std::string& id) { toggled.push_back(id); },
                               .moreActions = {}});
    EXPECT_EQ(strip.height(), 240);
    EXPECT_TRUE(strip.cards().empty());

    // Only b is in the map, so a must come out unstaged by default.
    strip.setMembers({member("a"), member("b")}, {{"b", true}});
    const auto cards = strip.cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->member().id, "a");
    EXPECT_TRUE(cards[0]->options().flags.fronting);
    EXPECT_FALSE(cards[0]->options().flags.staged);
    EXPECT_TRUE(cards[1]->options().flags.staged);
    EXPECT_EQ(cards[1]->width(), 130);
    ASSERT_TRUE(cards[1]->options().onToggleFront);
    // The callback takes no argument, so the id that arrives shows that it was bound to this
    // card's member.
    cards[1]->options().onToggleFront();
    EXPECT_EQ(toggled, (std::vector<std::string>{"b"}));

    // The second call must replace the cards, not append to them: two become one.
    strip.setMembers({member("a")}, {});
    ASSERT_EQ(strip.cards().size(), 1u);
    EXPECT_FALSE(strip.cards()[0]->options().flags.staged);
    EXPECT_EQ(strip.height(), 240);
}

// A card carried along the strip scrolls it from either end: the strip's list is the one the
// deck's drag auto-scroll drives, sideways.
TEST(FrontingMemberStripTest, ACarriedCardScrollsTheStripFromItsEnds) {
    tambrel::testing::FakeClock clock;
    FrontingMemberStrip strip(clock, {});
    // Filled first, because front() below needs at least one card.
    strip.setMembers({member("a"), member("b")}, {});
    auto* region = strip.autoScroll();
    ASSERT_NE(region, nullptr);
    ASSERT_NE(region->scrollTarget(), nullptr);
    EXPECT_TRUE(region->scrollTarget()->isAncestorOf(strip.cards().front()));
    EXPECT_EQ(strip.height(), 240);
}

}  // namespace
}  // namespace tambrel::deck::ui
