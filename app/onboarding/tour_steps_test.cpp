/*
 * Pins down the tour's texts and the geometry of its mascot. The first test builds the steps from
 * a set of replaced terms and checks order, wording, bubble side and scene together. The placement
 * test runs a table of layouts through placeMascot and checks both the chosen direction and that
 * the picture keeps clear of target and bubble. The last test covers a picture that cannot fit and
 * the arithmetic of the size helpers.
 */
#include "onboarding/tour_steps.h"

#include <gtest/gtest.h>

namespace tambrel::onboarding {
namespace {

// The terms are set capitalised, yet the expected sentences use "switch", "headmate" and
// "collective" in lower case, while the deck label keeps its capital in "Your Roster". A change to
// how terms are cased shows up here.
TEST(TourSteps, TenStepsInOrderWordedWithTheUsersTerms) {
    Terminology words;
    words.frontSingular = "Switch";
    words.memberSingular = "Headmate";
    words.memberPlural = "Headmates";
    words.systemSingular = "Collective";
    words.deckLabel = "Roster";
    const std::vector<TourStep> steps = buildTourSteps(words);
    std::vector<std::string> ids;
    for (const TourStep& s : steps) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"previous", "picker", "next", "overview", "add",
                                             "front", "local", "global", "deck", "fusion"}));
    // The guide introduces itself by name.
    EXPECT_EQ(steps[0].title, QStringLiteral("Meet Dozi"));
    EXPECT_EQ(steps[0].body,
              QString::fromUtf8("I\u2019m Dozi! I\u2019ll show you around. Use these "
                                "arrows to move between containers. Hold a card "
                                "over an arrow to carry it along."));
    EXPECT_EQ(steps[5].title, QStringLiteral("Your switch"));
    EXPECT_EQ(steps[5].body,
              QStringLiteral("This row shows who is switch. Drag a headmate card into the row to "
                             "add them."));
    EXPECT_EQ(steps[6].body, QStringLiteral("Local shows who is switch in the part of your "
                                            "collective you are viewing. Drag a headmate card "
                                            "here to add them."));
    EXPECT_EQ(steps[8].title, QStringLiteral("Your Roster"));
    EXPECT_TRUE(steps[8].body.startsWith(QStringLiteral("Find your headmates here.")));
    EXPECT_EQ(steps[9].title, QStringLiteral("Combine switch cards"));
    // The header's steps sit above their target with no scene; the table's below, in theirs.
    for (size_t i = 0; i < steps.size(); ++i) {
        // Steps 0 to 4 ("previous" to "add") belong to the header, and step 5 ("front") is the
        // first with a scene. Inserting or moving a step means moving this boundary too.
        EXPECT_EQ(steps[i].bubble, i < 5 ? BubbleSide::Above : BubbleSide::Below) << i;
        EXPECT_EQ(steps[i].scene.has_value(), i >= 5) << i;
    }
    EXPECT_EQ(steps[0].mascot, MascotDirection::Left);
    EXPECT_EQ(steps[9].mascot, MascotDirection::Right);
}

TEST(MascotPlacement, PointsAtTheTargetFromTheFirstDirectionThatFits) {
    const QSizeF size(130, 160);
    const QRectF area(0, 0, 800, 600);
    const QRectF noBubble(700, 0, 1, 1);
    // An empty `want` means that no placement is expected. In "near the bottom" the target ends at
    // 580, leaving 20 px below it for a picture 160 high, so it goes above. In "left edge" nothing
    // fits left of x = 0, and up comes next in the fallback order.
    struct Case {
        const char* name;
        QRectF target;
        MascotDirection preferred;
        QRectF bubble;
        std::optional<MascotDirection> want;
    } cases[] = {
        {"room below", {300, 100, 100, 40}, MascotDirection::Up, noBubble, MascotDirection::Up},
        // Clamped upwards, the picture's point would end above the target's bottom.
        {"near the bottom",
         {300, 540, 100, 40},
         MascotDirection::Up,
         noBubble,
         MascotDirection::Down},
        {"bubble below",
         {300, 300, 100, 40},
         MascotDirection::Up,
         {0, 340, 800, 260},
         MascotDirection::Down},
        {"left edge",
         {0, 250, 60, 40},
         MascotDirection::Right,
         {0, 0, 800, 240},
         MascotDirection::Up},
        {"nowhere", {0, 0, 800, 600}, MascotDirection::Up, noBubble, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto placed = placeMascot(size, c.preferred, area, c.target, c.bubble);
        // An assertion, not an expectation, because the checks below dereference both optionals.
        ASSERT_EQ(placed.has_value(), c.want.has_value()) << c.name;
        if (!placed) continue;
        EXPECT_EQ(placed->direction, *c.want) << c.name;
        EXPECT_TRUE(area.contains(placed->rect)) << c.name;
        EXPECT_FALSE(placed->rect.intersects(c.target)) << c.name;
        EXPECT_FALSE(placed->rect.intersects(c.bubble)) << c.name;
    }
}

// The height of 222 would fit in 900, but the width of 180 exceeds 170, and one side too long is
// enough to refuse.
TEST(MascotPlacement, TooLargeForTheAreaHasNoPlace) {
    EXPECT_FALSE(placeMascot({180, 222}, MascotDirection::Up, QRectF(0, 0, 170, 900),
                             QRectF(10, 10, 20, 20), QRectF()));
    // 28 % of 300 is 84, raised to 112; of 500 it is 140, used as it is; of 2000 it is 560, cut to
    // 180.
    EXPECT_DOUBLE_EQ(mascotFirstWidth(300), 112);
    EXPECT_DOUBLE_EQ(mascotFirstWidth(500), 140);
    EXPECT_DOUBLE_EQ(mascotFirstWidth(2000), 180);
    EXPECT_DOUBLE_EQ(mascotHeightFor(130), 160);
}

}  // namespace
}  // namespace tambrel::onboarding
