/*
 * Checks one switcher row by itself: its subtitle, its colours, which drags it takes, and what a
 * click or key runs. Rows are built directly from a small summary and an Actions value, without a
 * container or the switcher around them. Drag and drop is exercised by sending the row hand-made
 * Qt events that carry another row's dragData(), so no real drag loop runs.
 */
#include "members/ui/system_switcher_row.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <memory>

#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::members::ui {
namespace {

using shell::alphaOf;
using shell::Argb;
using shell::ThemeLook;
using shell::withAlpha;

using testing::drainEvents;

// The name is the same for every row built here, so the tests tell rows apart by address and
// subtitle.
widgets::SystemSummary summary(int kind, std::string phrase = "", int64_t members = 3) {
    widgets::SystemSummary s;
    s.name = "Lanterns";
    s.cutePhrase = std::move(phrase);
    s.memberCount = members;
    s.kindIndex = kind;
    return s;
}

TEST(SystemSwitcherRow, SubtitleNamesThePhraseOnlyForGeneratedSystems) {
    struct Case {
        int kind;
        const char* phrase;
        // Kinds 2 and 4 count as generated and put the phrase before the count; kind 3 does too
        // when it has a phrase, but an empty one leaves no stray separator. Kinds 0 and 5 drop the
        // phrase they were given.
        const char* subtitle;
    } cases[] = {
        {0, "ignored", "3 mem"}, {2, "petal storm", "petal storm \u00b7 3 mem"},
        {3, "", "3 mem"},        {4, "bass", "bass \u00b7 3 mem"},
        {5, "hello", "3 mem"},
    };
    for (const auto& c : cases) {
        SystemSwitcherRow row("a", summary(c.kind, c.phrase), {}, false, false);
        EXPECT_EQ(row.subtitle(), QString::fromUtf8(c.subtitle)) << c.kind;
        // The label is compared as well as the getter, so a constructor that stopped passing the
        // subtitle on would be caught.
        EXPECT_EQ(row.findChild<QLabel*>(QStringLiteral("switcherRowSubtitle"))->text(),
                  QString::fromUtf8(c.subtitle));
    }
}

TEST(SystemSwitcherRow, ColoursFollowActiveAndHighlighted) {
    const ThemeLook& look = widgets::currentThemeLook();
    struct Case {
        bool active;
        bool highlighted;
        Argb background;
        Argb border;
        double width;
    } cases[] = {
        {true, false, withAlpha(look.accent, 30), withAlpha(look.accent, 180), 1},
        {true, true, withAlpha(look.accent, 30), withAlpha(look.accent, 180), 1},
        {false, true, look.surfaceHigh, withAlpha(look.border, 100), 0.5},
        {false, false, look.surface, withAlpha(look.border, 100), 0.5},
    };
    for (const auto& c : cases) {
        SystemSwitcherRow row("a", summary(0), {}, c.active, c.highlighted);
        EXPECT_EQ(row.backgroundColor(), c.background);
        EXPECT_EQ(row.borderColor(), c.border);
        EXPECT_EQ(row.borderWidth(), c.width);
        // A translucent fill blends with whatever lies behind it, so the drawn pixel is compared
        // only for opaque fills. Point (160, 4) lies inside the border and above the text, which
        // starts below the top margin of 8.
        if (alphaOf(c.background) == 255) {
            row.resize(320, 60);
            const QImage image = row.grab().toImage();
            EXPECT_EQ(image.pixelColor(160, 4), widgets::toQColor(c.background));
        }
    }
    // This part expects nothing; it saves a picture of a highlighted row for people to look at.
    SystemSwitcherRow shown("a", summary(2, "petal storm"), {}, false, true);
    shown.resize(320, 60);
    QDir().mkpath(QStringLiteral(TAMBREL_SCREENSHOT_DIR));
    shown.grab().save(QStringLiteral(TAMBREL_SCREENSHOT_DIR "/switcher-row.png"));
}

TEST(SystemSwitcherRow, TakesOnlyOtherSystemsItsTestAllows) {
    SystemSwitcherRow dragged("ns-b", summary(0), {}, false, false);
    SystemSwitcherRow refused("ns-c", summary(0), {}, false, false);
    // dragData() hands over ownership, hence the unique_ptr.
    std::unique_ptr<QMimeData> fromB(dragged.dragData());
    std::unique_ptr<QMimeData> fromC(refused.dragData());
    // Holds the same address as row ns-b but as plain text, so it must be refused for lacking the
    // row's own format.
    QMimeData plainText;
    plainText.setText(QStringLiteral("ns-b"));

    SystemSwitcherRow::Actions withDrop;
    withDrop.onDrop = [](const std::string&) {};
    withDrop.accept = [](std::string_view address) { return address != "ns-c"; };
    SystemSwitcherRow target("ns-a", summary(0), withDrop, false, false);
    SystemSwitcherRow self("ns-b", summary(0), withDrop, false, false);
    SystemSwitcherRow noDrop("ns-a", summary(0), {}, false, false);

    struct Case {
        const SystemSwitcherRow* row;
        const QMimeData* data;
        bool accepted;
    } cases[] = {
        {&target, fromB.get(), true}, {&target, fromC.get(), false}, {&target, &plainText, false},
        {&self, fromB.get(), false},  {&noDrop, fromB.get(), false}, {&target, nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.row->acceptsDrop(c.data), c.accepted);
}

TEST(SystemSwitcherRow, HoverOutlinesAndDropHandsOverTheAddress) {
    std::vector<std::string> dropped;
    SystemSwitcherRow::Actions actions;
    actions.onDrop = [&dropped](const std::string& address) { dropped.push_back(address); };
    SystemSwitcherRow target("ns-a", summary(0), actions, false, false);
    target.resize(320, 60);
    SystemSwitcherRow source("ns-b", summary(0), {}, false, false);
    std::unique_ptr<QMimeData> data(source.dragData());

    // The event keeps a bare pointer to the mime data, so `data` has to outlive both events.
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(target.dropHighlighted());
    EXPECT_EQ(target.borderColor(), widgets::currentThemeLook().accent);
    EXPECT_EQ(target.borderWidth(), 2);

    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    // The drop must clear the hover by itself, because no leave event is sent.
    EXPECT_FALSE(target.dropHighlighted());
    EXPECT_EQ(dropped, std::vector<std::string>{"ns-b"});
}

TEST(SystemSwitcherRow, ClickOrEnterRunsTheTap) {
    int taps = 0;
    SystemSwitcherRow::Actions actions;
    actions.onTap = [&taps] { ++taps; };
    SystemSwitcherRow row("ns-a", summary(0), actions, false, false);
    row.resize(320, 60);
    row.show();
    drainEvents();
    // At y = 4 the click falls in the 8 high top margin, so it reaches the row itself and not a
    // child widget.
    QTest::mouseClick(&row, Qt::LeftButton, Qt::NoModifier, QPoint(160, 4));
    QTest::keyClick(&row, Qt::Key_Return);
    // One tap from the click and one from Return.
    EXPECT_EQ(taps, 2);
    // A click is not a long press: nothing is armed for dragging.
    EXPECT_FALSE(row.dragArmed());
}

}  // namespace
}  // namespace tambrel::members::ui
