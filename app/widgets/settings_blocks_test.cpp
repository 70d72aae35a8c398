/*
 * Drives the settings widgets with simulated clicks and keys, and checks what they report, paint
 * and announce. The callbacks add to a counter or a list that runs through the whole test, so each
 * expected value depends on the events sent before it.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <vector>

#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/settings_header.h"
#include "widgets/settings_link_tile.h"
#include "widgets/settings_switch_card.h"
#include "widgets/switch_toggle.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

TEST(SettingsLinkTile, ClickEnterAndSpaceRunTheTapOtherKeysDoNot) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    int taps = 0;
    auto* tile = new SettingsLinkTile(IconKind::Palette, QStringLiteral("Appearance & Display"),
                                      [&taps] { ++taps; });
    column->addWidget(tile);
    window.show();
    drainEvents();
    EXPECT_EQ(tile->titleText(), QStringLiteral("Appearance & Display"));
    EXPECT_EQ(tile->tapSurface()->accessibleName(), QStringLiteral("Appearance & Display"));
    // StrongFocus accepts focus by Tab as well as by click, which keyboard use of the tile needs.
    EXPECT_EQ(tile->tapSurface()->focusPolicy(), Qt::StrongFocus);

    // A click on the title reaches the tile's tap area.
    QTest::mouseClick(tile->titleLabel(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    QTest::mouseClick(tile->tapSurface(), Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    tile->tapSurface()->setFocus();
    QTest::keyClick(tile->tapSurface(), Qt::Key_Return);
    QTest::keyClick(tile->tapSurface(), Qt::Key_Space);
    QTest::keyClick(tile->tapSurface(), Qt::Key_A);
    // Two clicks, Return and Space make 4; the A key adds nothing.
    EXPECT_EQ(taps, 4);

    // A replaced action and title take over.
    tile->setTapAction([&taps] { taps += 10; });
    tile->setTitle(QStringLiteral("Alters & Tags"));
    QTest::keyClick(tile->tapSurface(), Qt::Key_Return);
    // 4 + 10 = 14; had the first action still run as well, the sum would be 15.
    EXPECT_EQ(taps, 14);
    EXPECT_EQ(tile->tapSurface()->accessibleName(), QStringLiteral("Alters & Tags"));
}

TEST(SettingsSwitchCard, ClicksFlipAndReportSetValueOnlyShows) {
    std::vector<bool> changes;
    SettingsSwitchCard card(QStringLiteral("Use proxy tags to author messages"), true,
                            [&changes](bool on) { changes.push_back(on); });
    // A height of 56 puts the click at (20, 28) below halfway up the card, near its left edge and
    // away from the switch.
    card.resize(400, 56);
    card.show();
    drainEvents();
    EXPECT_TRUE(card.value());
    EXPECT_EQ(card.toggle()->accessibleName(), QStringLiteral("Use proxy tags to author messages"));

    QTest::mouseClick(card.toggle(), Qt::LeftButton);
    EXPECT_FALSE(card.value());
    // Anywhere on the card, the title included, flips it too.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(20, 28));
    EXPECT_TRUE(card.value());
    card.toggle()->setFocus();
    QTest::keyClick(card.toggle(), Qt::Key_Space);
    // The card starts on, so the switch click, the card click and Space report off, on, off: one
    // report for each flip.
    EXPECT_EQ(changes, (std::vector<bool>{false, true, false}));

    card.setValue(true);
    EXPECT_TRUE(card.value());
    // setValue(true) did change the value, which was off after Space, yet the list still holds
    // three reports. Code can therefore show a stored value without setting off the change
    // callback.
    EXPECT_EQ(changes.size(), 3u);
}

TEST(SwitchToggle, PaintsTheThumbInTheAccentOnlyWhileOn) {
    SwitchToggle toggle;
    // No layout sizes this widget, so it takes its own hint, which the pixel positions below rely
    // on.
    toggle.resize(toggle.sizeHint());
    const QColor accent = toQColor(currentThemeLook().accent);
    auto thumbColor = [&toggle](bool on) {
        toggle.setChecked(on);
        // grab() paints at once, with no turn of the event loop in between, so the thumb must
        // already be at its new end and in its new colour.
        const QImage image = toggle.grab().toImage();
        // The middle of the thumb: at the right end while on, at the left while off.
        const int x = on ? image.width() - 13 : 12;
        return image.pixelColor(x, image.height() / 2);
    };
    EXPECT_EQ(thumbColor(true), accent);
    EXPECT_NE(thumbColor(false), accent);
}

TEST(SettingsHeader, IsInsetAndAnnouncedAsAHeading) {
    SettingsHeader header(QStringLiteral("YOUR SYSTEMS"));
    // QMargins takes left, top, right, bottom: 16 at the sides, 28 above, 12 below.
    EXPECT_EQ(header.contentsMargins(), QMargins(16, 28, 16, 12));
    EXPECT_EQ(header.accessibleName(), QStringLiteral("YOUR SYSTEMS"));
    EXPECT_EQ(header.accessibleDescription(), QStringLiteral("heading"));
}

}  // namespace
}  // namespace tambrel::widgets
