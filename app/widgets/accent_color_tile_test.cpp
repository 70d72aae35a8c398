/*
 * Drives the tile as a user would: one test goes from pick() through typing and a click in the
 * dialog back to the field and the callback, the other shows the tile and measures where the text
 * cursor stands at both ends of the code.
 */
#include "widgets/accent_color_tile.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <vector>

#include "testing/run_task.h"
#include "widgets/color_picker_dialog.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

TEST(AccentColorTile, PickWritesTheCodeAndReportsIt) {
    // Declared before the tile, whose callback holds a reference to it.
    std::vector<QString> changes;
    AccentColorTile tile(QStringLiteral("#ff0000"),
                         [&changes](const QString& text) { changes.push_back(text); });
    EXPECT_EQ(tile.swatch()->toolTip(), QStringLiteral("Pick accent color"));
    EXPECT_EQ(tile.field()->placeholderText(), QStringLiteral("#ff0000"));
    ColorPickerDialog* dialog = tile.pick();
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Accent color"));
    EXPECT_EQ(dialog->currentColor(), 0xFFFF0000u);
    // The typed digits replace the colour the dialog opened with; typed in capitals without "#",
    // they must come back as "#3dcfb0".
    dialog->hexField()->selectAll();
    QTest::keyClicks(dialog->hexField(), QStringLiteral("3DCFB0"));
    QTest::mouseClick(dialog->chooseButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(tile.field()->text(), QStringLiteral("#3dcfb0"));
    // Comparing the whole list also fails on a second report of the same pick.
    EXPECT_EQ(changes, std::vector<QString>{QStringLiteral("#3dcfb0")});
}

// The code stands clear of the field's border on both ends, as in the other fields.
TEST(AccentColorTile, TheCodeKeepsClearOfTheFieldsBorder) {
    AccentColorTile tile(QStringLiteral("#3dcfb0"), {});
    tile.resize(240, 40);
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    QLineEdit* field = tile.field();
    field->setCursorPosition(0);
    EXPECT_GE(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(), AccentColorTile::kFieldPadding);
    field->setCursorPosition(static_cast<int>(field->text().size()));
    // Measured from the field's left edge: a field 100 wide allows at most 92.
    EXPECT_LE(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(), field->width() - AccentColorTile::kFieldPadding);
}

}  // namespace
}  // namespace tambrel::widgets
