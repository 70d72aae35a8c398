/*
 * Drives the picker through its real controls, with mouse clicks and key presses, and checks what
 * reaches the callback. Each test opens a dialog over a local host widget, records the result in
 * an Outcome and closes the dialog before the Outcome goes out of scope.
 */
#include "widgets/color_picker_dialog.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "testing/run_task.h"
#include "widgets/color_wheel.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

// An empty colour alone could mean either "cancelled" or "not finished yet"; the flag tells the
// two apart.
struct Outcome {
    bool called = false;
    std::optional<shell::Argb> color;
};

// The callback keeps a reference to out, so out must still exist when the dialog finishes.
ColorPickerDialog* open(QWidget* parent, const QString& title, shell::Argb initial, Outcome& out) {
    return showColorPickerDialog(parent, title, initial, [&out](std::optional<shell::Argb> c) {
        out.called = true;
        out.color = c;
    });
}

TEST(ColorPickerDialog, TitleDefaultsToPickAColor) {
    QWidget host;
    struct Case {
        QString title;
        QString shown;
    } cases[] = {{QString(), QStringLiteral("Pick a color")},
                 {QStringLiteral("Dark \u00b7 Accent"), QStringLiteral("Dark \u00b7 Accent")}};
    for (const auto& c : cases) {
        Outcome out;
        QPointer<ColorPickerDialog> dialog = open(&host, c.title, 0xFF336699, out);
        EXPECT_EQ(dialog->titleLabel()->text(), c.shown);
        EXPECT_EQ(dialog->hexField()->text(), QStringLiteral("#336699"));
        // Closes this case's dialog and lets its deferred deletion run before the next one opens
        // over the same host.
        dialog->reject();
        drainEvents();
    }
}

TEST(ColorPickerDialog, CancelGivesNoneEvenAfterTheWheelMoved) {
    QWidget host;
    Outcome out;
    QPointer<ColorPickerDialog> dialog = open(&host, QString(), 0xFF336699, out);
    drainEvents();
    ColorWheel* wheel = dialog->wheel();
    const QRectF ring = wheel->wheelRect();
    // Clicks 3 pixels inside the right edge at the height of the centre, where hue is 0 and
    // saturation nearly full. The brightness stays at that of #336699 (0x99 / 255 = 0.6), so the
    // colour becomes a dark red.
    QTest::mouseClick(
        wheel, Qt::LeftButton, Qt::NoModifier,
        QPoint(static_cast<int>(ring.right() - 3), static_cast<int>(ring.center().y())));
    EXPECT_NE(dialog->currentColor(), 0xFF336699u);
    EXPECT_NE(dialog->hexField()->text(), QStringLiteral("#336699"));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(out.called);
    EXPECT_EQ(out.color, std::nullopt);
    // The QPointer turns null only if the dialog really deleted itself on closing.
    EXPECT_TRUE(dialog.isNull());
}

TEST(ColorPickerDialog, TypedCodeIsChosen) {
    QWidget host;
    Outcome out;
    QPointer<ColorPickerDialog> dialog = open(&host, QString(), 0xFF336699, out);
    QLineEdit* field = dialog->hexField();
    // Selecting everything first makes the typed code replace the old one instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("#00FF80"));
    EXPECT_EQ(dialog->currentColor(), 0xFF00FF80u);
    // A code that is not six digits yet changes nothing.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("#12"));
    EXPECT_EQ(dialog->currentColor(), 0xFF00FF80u);
    // The field reads "#12" at this point, yet the last complete code is what gets chosen.
    QTest::mouseClick(dialog->chooseButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(out.color, std::optional<shell::Argb>(0xFF00FF80u));
}

// Enter in the code field chooses the colour typed there, as the Choose button does.
TEST(ColorPickerDialog, EnterInTheCodeFieldChoosesTheTypedColour) {
    QWidget host;
    host.show();
    Outcome out;
    QPointer<ColorPickerDialog> dialog = open(&host, QString(), 0xFF336699, out);
    drainEvents();
    QLineEdit* field = dialog->hexField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("#3366CC"));
    // The line edit passes Return on to the dialog, which clicks its default button. Were that
    // Cancel, the callback would get no colour.
    QTest::keyClick(field, Qt::Key_Return);
    drainEvents();
    EXPECT_TRUE(out.called);
    EXPECT_EQ(out.color, std::optional<shell::Argb>(0xFF3366CCu));
}

}  // namespace
}  // namespace tambrel::widgets
