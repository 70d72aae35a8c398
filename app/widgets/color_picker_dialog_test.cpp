#include "widgets/color_picker_dialog.h"

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

struct Outcome {
    bool called = false;
    std::optional<shell::Argb> color;
};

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
    QTest::mouseClick(
        wheel, Qt::LeftButton, Qt::NoModifier,
        QPoint(static_cast<int>(ring.right() - 3), static_cast<int>(ring.center().y())));
    EXPECT_NE(dialog->currentColor(), 0xFF336699u);
    EXPECT_NE(dialog->hexField()->text(), QStringLiteral("#336699"));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(out.called);
    EXPECT_EQ(out.color, std::nullopt);
    EXPECT_TRUE(dialog.isNull());
}

TEST(ColorPickerDialog, TypedCodeIsChosen) {
    QWidget host;
    Outcome out;
    QPointer<ColorPickerDialog> dialog = open(&host, QString(), 0xFF336699, out);
    QLineEdit* field = dialog->hexField();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("#00FF80"));
    EXPECT_EQ(dialog->currentColor(), 0xFF00FF80u);
    // A code that is not six digits yet changes nothing.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("#12"));
    EXPECT_EQ(dialog->currentColor(), 0xFF00FF80u);
    QTest::mouseClick(dialog->chooseButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(out.color, std::optional<shell::Argb>(0xFF00FF80u));
}

TEST(ColorWheel, HueRunsAroundAndSaturationOutwards) {
    ColorWheel wheel(0xFFFFFFFF);
    wheel.brightness()->setValue(1000);
    const QRectF ring = wheel.wheelRect();
    const double r = ring.width() / 2;
    struct Case {
        QPointF at;
        std::optional<shell::Argb> color;
    } cases[] = {
        {ring.center(), 0xFFFFFFFFu},
        {ring.center() + QPointF(r - 0.01, 0), 0xFFFF0000u},
        {ring.center() + QPointF(-(r - 0.01), 0), 0xFF00FFFFu},
        {ring.center() + QPointF(r + 2, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wheel.colorAt(c.at), c.color) << c.at.x() << "," << c.at.y();
    }
    wheel.brightness()->setValue(0);
    EXPECT_EQ(wheel.color(), 0xFF000000u);
}

TEST(AccentColorTile, PickWritesTheCodeAndReportsIt) {
    std::vector<QString> changes;
    AccentColorTile tile(QStringLiteral("#ff0000"),
                         [&changes](const QString& text) { changes.push_back(text); });
    EXPECT_EQ(tile.swatch()->toolTip(), QStringLiteral("Pick accent color"));
    EXPECT_EQ(tile.field()->placeholderText(), QStringLiteral("#ff0000"));
    ColorPickerDialog* dialog = tile.pick();
    EXPECT_EQ(dialog->titleLabel()->text(), QStringLiteral("Accent color"));
    EXPECT_EQ(dialog->currentColor(), 0xFFFF0000u);
    dialog->hexField()->selectAll();
    QTest::keyClicks(dialog->hexField(), QStringLiteral("3DCFB0"));
    QTest::mouseClick(dialog->chooseButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(tile.field()->text(), QStringLiteral("#3dcfb0"));
    EXPECT_EQ(changes, std::vector<QString>{QStringLiteral("#3dcfb0")});
}

}  // namespace
}  // namespace tambrel::widgets
