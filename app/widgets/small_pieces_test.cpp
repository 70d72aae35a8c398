/*
 * Checks the phrase grid, the import source table, the card size stepper and the home header's
 * mark, reading back layout, state or pixels from real widgets. No widget is shown on screen: the
 * grid's layout is inspected directly, clicks are sent through QTest, and the header is rendered
 * into an image whose pixels are compared with the current accent.
 */
#include "widgets/small_pieces.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/run_task.h"
#include "widgets/card_size_stepper.h"
#include "widgets/home_top_bar.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

TEST(PhraseWordGrid, NumbersTheWordsInTwoColumnsOfFixedCells) {
    const std::vector<std::string> words = {"alpha", "bravo", "charlie"};
    PhraseWordGrid grid(words);
    auto* layout = qobject_cast<QGridLayout*>(grid.layout());
    ASSERT_NE(layout, nullptr);
    struct Cell {
        int row, column;
        const char* text;
    };
    for (const Cell& c :
         {Cell{0, 0, "1.  alpha"}, Cell{0, 1, "2.  bravo"}, Cell{1, 0, "3.  charlie"}}) {
        auto* label = qobject_cast<QLabel*>(layout->itemAtPosition(c.row, c.column)->widget());
        ASSERT_NE(label, nullptr) << c.text;
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        // setFixedHeight resizes the label at once, so the height holds although the grid was
        // never shown.
        EXPECT_EQ(label->height(), 44);
    }
    EXPECT_EQ(layout->itemAtPosition(1, 1), nullptr);
}

TEST(ImportSources, TenInThePagesOrderWithTheirIcons) {
    const auto& sources = importSources();
    // ASSERT rather than EXPECT: with a shorter list, reading entries 8 and 9 below would be
    // undefined behaviour.
    ASSERT_EQ(sources.size(), 10u);
    EXPECT_EQ(sources.front().name, "Tambrel");
    EXPECT_EQ(sources[8].name, "Ferrywick");
    EXPECT_EQ(sources[8].icon, IconKind::Swap);
    EXPECT_EQ(sources[9].icon, IconKind::Globe);
}

TEST(CardSizeStepper, TheEndsOfTheSizeOrderTurnOneButtonOff) {
    int smaller = 0, larger = 0;
    CardSizeStepper stepper(
        CardSize::Chibi, QStringLiteral("Smaller cards"), QStringLiteral("Larger cards"),
        [&] { ++smaller; }, [&] { ++larger; });
    struct Case {
        CardSize size;
        bool smallerOn, largerOn;
    };
    for (const Case& c : {Case{CardSize::Chibi, false, true}, Case{CardSize::Row, true, true},
                          Case{CardSize::Editor, true, false}}) {
        stepper.setSize(c.size);
        EXPECT_EQ(stepper.smallerButton()->isEnabled(), c.smallerOn) << int(c.size);
        EXPECT_EQ(stepper.largerButton()->isEnabled(), c.largerOn) << int(c.size);
    }
    // The last case left the larger button off, and a disabled button ignores clicks; at Row both
    // are on.
    stepper.setSize(CardSize::Row);
    QTest::mouseClick(stepper.largerButton(), Qt::LeftButton);
    QTest::mouseClick(stepper.smallerButton(), Qt::LeftButton);
    EXPECT_EQ(larger, 1);
    EXPECT_EQ(smaller, 1);
    EXPECT_EQ(stepper.largerButton()->toolTip(), "Larger cards");
}

// The mark at the start of the home header is a filled picture in the accent, not an empty
// outline that reads as a button with nothing on it.
TEST(HomeTopBar, TheMarkIsAFilledCardNotAnEmptyOutline) {
    HomeTopBar bar({}, {}, 0, nullptr, {});
    bar.resize(400, 60);
    const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor accent = toQColor(currentThemeLook().accent);
    // The middle of the 27-pixel mark, 12 px from the left and centred down the bar.
    const QRect middle(12 + 9, (60 - 27) / 2 + 6, 9, 15);
    int filled = 0;
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
        for (int x = middle.left(); x <= middle.right(); ++x) {
            // A pixel counts as accent when its three channel differences add up to less than 24,
            // which lets slightly blended pixels through.
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                    std::abs(c.blue() - accent.blue()) <
                24) {
                ++filled;
            }
        }
    }
    // The area is 9 by 15, or 135 pixels, so at least 68 must match. An outline alone would leave
    // this middle part in the background's colour.
    EXPECT_GT(filled, middle.width() * middle.height() / 2);
}

}  // namespace
}  // namespace tambrel::widgets
