#include "deck/ui/keyboard_shortcuts_overlay.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <memory>

#include "widgets/window_shortcuts.h"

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

// Below the deck's own keys, the window's: whatever is registered while the help opens, each
// with its chords as the keyboard writes them; nothing of an owner that has gone.
TEST(KeyboardShortcutsOverlay, ListsTheWindowsRegisteredShortcuts) {
    auto& registry = widgets::WindowShortcutRegistry::instance();
    auto owner = std::make_unique<QObject>();
    registry.add(owner.get(), {"tableOverview", {QKeySequence(Qt::CTRL | Qt::Key_0)}, "Overview"});
    registry.add(owner.get(), {"redo",
                               {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                QKeySequence(Qt::CTRL | Qt::Key_Y)},
                               "Redo"});
    const auto rows = [] {
        KeyboardShortcutsOverlay overlay([] {});
        QStringList keys;
        for (auto* label : overlay.findChildren<QLabel*>(QStringLiteral("keyboardShortcutKeys"))) {
            keys << label->text();
        }
        return keys;
    };
    const QStringList shown = rows();
    EXPECT_TRUE(
        shown.contains(QKeySequence(Qt::CTRL | Qt::Key_0).toString(QKeySequence::NativeText)))
        << shown.join(QStringLiteral(" | ")).toStdString();
    const QString redo =
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z).toString(QKeySequence::NativeText);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString& text) {
        return text.startsWith(redo) &&
               text.endsWith(QKeySequence(Qt::CTRL | Qt::Key_Y).toString(QKeySequence::NativeText));
    })) << shown.join(QStringLiteral(" | ")).toStdString();
    const auto withWindowKeys = shown.size();
    owner.reset();
    EXPECT_EQ(rows().size(), withWindowKeys - 2);
}

}  // namespace
}  // namespace tambrel::deck::ui
