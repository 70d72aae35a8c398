/*
 * Drives the tile through its setters, its tap() and mouse clicks on its surface, then reads back
 * the trailing sign, the labels and a count of how often the action ran. The tiles live on the
 * stack, so no case inherits state from another.
 */
#include "widgets/sign_in_method_tile.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>

#include "widgets/labeled_tap_surface.h"

namespace tambrel::widgets {
namespace {

using Trailing = SignInMethodTile::Trailing;

TEST(SignInMethodTile, TrailingSignFollowsBusyAndExpansion) {
    struct Case {
        const char* name;
        bool busy;
        std::optional<bool> expanded;
        Trailing trailing;
    };
    // Busy is paired with both a set and an unset expansion, since the spinner has to replace the
    // chevron either way.
    const Case cases[] = {
        {"leads on", false, std::nullopt, Trailing::ChevronRight},
        {"expanded", false, true, Trailing::ChevronUp},
        {"collapsed", false, false, Trailing::ChevronDown},
        {"busy wins over expanded", true, true, Trailing::Spinner},
        {"busy without expansion", true, std::nullopt, Trailing::Spinner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInMethodTile tile(IconKind::At, QStringLiteral("Password"), {}, [] {});
        tile.setBusy(c.busy);
        tile.setExpanded(c.expanded);
        EXPECT_EQ(tile.trailing(), c.trailing);
    }
}

TEST(SignInMethodTile, TapsRunOnlyWhileEnabledEvenWhenBusy) {
    int taps = 0;
    SignInMethodTile tile(IconKind::Fingerprint, QStringLiteral("Passkey"),
                          QStringLiteral("RECOMMENDED"), [&] { ++taps; });
    tile.resize(320, 60);
    tile.show();
    EXPECT_EQ(tile.surface()->accessibleName(), QStringLiteral("Passkey"));
    ASSERT_NE(tile.badgeLabel(), nullptr);
    EXPECT_EQ(tile.badgeLabel()->text(), QStringLiteral("RECOMMENDED"));
    // Busy stays on for the rest of the test, so the click that follows shows a busy tile still
    // runs its action.
    tile.setBusy(true);
    QTest::mouseClick(tile.surface(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    tile.setTileEnabled(false);
    QTest::mouseClick(tile.surface(), Qt::LeftButton);
    // Goes round the surface, so the disabled state has to hold for direct calls too and the count
    // stays at 1.
    tile.tap();
    EXPECT_EQ(taps, 1);
    tile.setTileEnabled(true);
    tile.tap();
    EXPECT_EQ(taps, 2);
    SignInMethodTile plain(IconKind::Book, QStringLiteral("Recovery phrase"), {}, [] {});
    EXPECT_EQ(plain.badgeLabel(), nullptr);
}

}  // namespace
}  // namespace tambrel::widgets
