#include "deck/ui/keyboard_shortcuts_overlay.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

namespace tambrel::deck::ui {
namespace {

TEST(KeyboardShortcutsOverlay, ClosesFromItsButtonAndFromATapAwayButNotOnTheCard) {
    int closes = 0;
    KeyboardShortcutsOverlay overlay([&] { ++closes; });
    overlay.resize(1000, 800);
    overlay.show();
    QApplication::processEvents();
    bool hint = false;
    for (auto* label : overlay.findChildren<QLabel*>()) {
        hint = hint || label->text() == "Press Esc or tap away to close.";
    }
    EXPECT_TRUE(hint);

    QTest::mouseClick(overlay.card(), Qt::LeftButton);
    EXPECT_EQ(closes, 0);
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(closes, 1);
    QTest::mouseClick(overlay.findChild<QToolButton*>(QStringLiteral("keyboardShortcutsClose")),
                      Qt::LeftButton);
    EXPECT_EQ(closes, 2);
}

}  // namespace
}  // namespace tambrel::deck::ui
