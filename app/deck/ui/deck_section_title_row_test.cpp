#include "deck/ui/deck_section_title_row.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "deck/ui/zone_header_row.h"
#include "shell/theme_data.h"
#include "widgets/focus_ring.h"
#include "widgets/focus_ring_test_support.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

// What the row offers follows the actions it is given: a swap mark only with a tap, a button
// (focus, pointer) with either action, a plain heading without.
TEST(DeckSectionTitleRow, TheActionsGivenDecideWhatTheRowOffers) {
    struct Case {
        const char* name;
        bool tap;
        bool longPress;
        bool interactive;
        bool swapMark;
    };
    const Case cases[] = {{"heading", false, false, false, false},
                          {"tap", true, false, true, true},
                          {"long press", false, true, true, false},
                          {"both", true, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckSectionTitleRow row;
        row.setTitle(QStringLiteral("MEMBERS"));
        if (c.tap) row.setTapAction([] {});
        if (c.longPress) row.setLongPressAction([] {});
        EXPECT_EQ(row.isInteractive(), c.interactive);
        EXPECT_EQ(row.showsSwapMark(), c.swapMark);
        EXPECT_EQ(row.focusPolicy() == Qt::StrongFocus, c.interactive);
        EXPECT_EQ(row.testAttribute(Qt::WA_TransparentForMouseEvents), !c.interactive);
        EXPECT_EQ(row.accessibleName(), QStringLiteral("MEMBERS"));
        // With the swap mark the row asks for its room.
        DeckSectionTitleRow bare;
        bare.setTitle(QStringLiteral("MEMBERS"));
        EXPECT_EQ(row.sizeHint().width() > bare.sizeHint().width(), c.swapMark);
    }
}

// An interactive row that Tab gives the focus shows it as the window's ring around it, in every
// look, and draws no highlight of its own for it (its faint hover tint was all it showed, which
// nobody could see).
TEST(DeckSectionTitleRow, TheKeyboardsFocusShowsAsTheWindowsRing) {
    const shell::ThemeData before = widgets::currentThemeData();
    for (const shell::ThemeSlot slot :
         {shell::ThemeSlot::Light, shell::ThemeSlot::Dark, shell::ThemeSlot::HighContrastDark}) {
        SCOPED_TRACE(static_cast<int>(slot));
        widgets::setCurrentThemeData(shell::themeDataForLook(shell::basePaletteFor(slot)));
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        auto* row = new DeckSectionTitleRow(&window);
        row->setTitle(QStringLiteral("FRONTING"));
        row->setTapAction([] {});
        column->addWidget(field);
        column->addWidget(row);
        window.resize(400, 120);
        ASSERT_NO_FATAL_FAILURE(
            widgets::testing::expectTabFocusShowsAsTheRing(window, *field, *row));
    }
    widgets::setCurrentThemeData(before);
}

// A long title is cut with an ellipsis within 70 % of the row; a short one shows whole.
TEST(DeckSectionTitleRow, ALongTitleIsCutWithinSeventyPercentOfTheWidth) {
    DeckSectionTitleRow row;
    row.resize(200, 24);
    row.setTitle(QStringLiteral("FRONT"));
    EXPECT_EQ(row.shownTitle(), QStringLiteral("FRONT"));
    row.setTitle(QString(80, QLatin1Char('W')));
    const QString shown = row.shownTitle();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(QFontMetrics(row.font()).horizontalAdvance(shown),
              int(200 * DeckSectionTitleRow::kMaxTitleShare));
}

// A click runs the tap; a press held long enough runs the long press and the release that ends
// it is no tap.
TEST(DeckSectionTitleRow, AHeldPressRunsTheLongPressInsteadOfTheTap) {
    DeckSectionTitleRow row;
    row.resize(200, 24);
    int taps = 0;
    int holds = 0;
    row.setTapAction([&] { ++taps; });
    row.setLongPressAction([&] { ++holds; });
    QTest::mouseClick(&row, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(holds, 0);

    QTest::mousePress(&row, Qt::LeftButton);
    row.hold();  // what the hold timer does after kHoldMs
    QTest::mouseRelease(&row, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(holds, 1);

    // A hold that comes after the release does nothing.
    row.hold();
    EXPECT_EQ(holds, 1);
}

// A zone's header keeps tighter insets when compact; its label is the muted small label, in
// the accent unless the zone names a colour, with the zone's controls after it.
TEST(ZoneHeaderRow, InsetsFollowTheCompactFlagAndControlsFollowTheTitle) {
    const struct {
        bool compact;
        QMargins margins;
    } cases[] = {{true, QMargins(16, 6, 8, 2)}, {false, QMargins(16, 14, 8, 6)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compact);
        ZoneHeaderRow row(QStringLiteral("FRONT"), std::nullopt, c.compact);
        EXPECT_EQ(row.compact(), c.compact);
        EXPECT_EQ(row.layout()->contentsMargins(), c.margins);
        EXPECT_EQ(row.titleRow()->title(), QStringLiteral("FRONT"));
    }
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row = new ZoneHeaderRow(QStringLiteral("PARKED"), 0xFF2266AAu, false, &window);
    auto* trailing = new QLineEdit(&window);
    row->addTrailing(trailing);
    column->addWidget(row);
    window.resize(400, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(trailing->parentWidget(), row);
    EXPECT_GT(trailing->x(), row->titleRow()->geometry().right());
    EXPECT_EQ(row->titleRow()->x(), 16);
    const QImage shot = row->titleRow()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(6, row->titleRow()->rect().center().y())).rgb(),
              QColor(0x2266AA).rgb());
    EXPECT_EQ(row->titleRow()->property("tbText").toString(), QStringLiteral("tertiary"));
}

}  // namespace
}  // namespace tambrel::deck::ui
