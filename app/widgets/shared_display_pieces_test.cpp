// The small shared pieces driven through real events offscreen: copy buttons, the raw view,
// tag counters, the timeline tool button and the start-up cover.
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <cmath>
#include <optional>

#include "core/json.h"
#include "core/state/state_container.h"
#include "shell/import_result.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/copy_json_button.h"
#include "widgets/copy_text_button.h"
#include "widgets/hydration_cover.h"
#include "widgets/pk_color.h"
#include "widgets/raw_data_view.h"
#include "widgets/tag_count_strip.h"
#include "widgets/timeline_tool_button.h"

namespace tambrel::widgets {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

TEST(CopyJsonButton, CopiesOnTapAndClearsAfterTheFirstResetOfEachTap) {
    FakeClock clock;
    int asked = 0;
    CopyJsonButton button([&] { return QStringLiteral("text %1").arg(++asked); }, clock);
    button.resize(button.sizeHint());
    button.show();
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy JSON"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("text 1"));
    EXPECT_TRUE(button.copied());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copied"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Copied"));
    clock.advance(1500);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("text 2"));
    // The first tap's reset still clears the mark when it fires.
    clock.advance(500);
    EXPECT_FALSE(button.copied());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy JSON"));
    clock.advance(2000);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(CopyJsonButton, ADestroyedButtonLeavesNoTimerBehind) {
    FakeClock clock;
    {
        CopyJsonButton button([] { return QStringLiteral("gone"); }, clock);
        button.click();
        EXPECT_EQ(clipboardText(), QStringLiteral("gone"));
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(5000);
}

TEST(CopyPulse, ShrinksThenOvershootsAndSettles) {
    EXPECT_DOUBLE_EQ(copyPulseScale(0), 1.0);
    EXPECT_LT(copyPulseScale(0.05), 0.9);
    EXPECT_GT(copyPulseScale(0.2), 1.0);
    EXPECT_NEAR(copyPulseScale(1.0), 1.0, 0.01);
    EXPECT_DOUBLE_EQ(copySpring(0), 0.0);
    EXPECT_NEAR(copySpring(1), 1.0, 0.01);
}

TEST(CopyTextButton, APressWithinTheWindowKeepsCopiedForAnotherWindow) {
    FakeClock clock;
    CopyTextButton button(QStringLiteral("https://example.invalid/a.png"),
                          {.label = std::nullopt,
                           .copiedText = QStringLiteral("Copied"),
                           .tooltip = QStringLiteral("Copy avatar URL")},
                          clock);
    button.show();
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy avatar URL"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("https://example.invalid/a.png"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copied"));
    clock.advance(1000);
    QTest::mouseClick(&button, Qt::LeftButton);
    clock.advance(1000);
    EXPECT_TRUE(button.copied());
    clock.advance(600);
    EXPECT_FALSE(button.copied());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Copy avatar URL"));
}

TEST(CopyTextButton, LabelledFormSwapsItsLabelAndDisabledDoesNothing) {
    FakeClock clock;
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    CopyTextButton button(QStringLiteral("id-1"),
                          {.label = QStringLiteral("Copy id"), .copiedText = QStringLiteral("Copied")},
                          clock);
    button.show();
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    button.setEnabled(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.text(), QStringLiteral("Copied"));
    EXPECT_EQ(clipboardText(), QStringLiteral("id-1"));
    { CopyTextButton removed(QStringLiteral("x"), {.copiedText = QStringLiteral("Copied")}, clock);
      removed.click(); }
    clock.advance(2000);
    EXPECT_EQ(button.text(), QStringLiteral("Copy id"));
}

TEST(RawDataView, TheLazyListBuildsTheCappedRowsAndItsButtonCopiesTheText) {
    FakeClock clock;
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "row " + std::to_string(i) + "\n";
    RawDataView view(Json(text), {.lazy = true, .listMargins = QMargins(8, 8, 8, 8)}, clock);
    view.resize(400, 300);
    view.show();
    drainEvents();
    ASSERT_NE(view.list(), nullptr);
    EXPECT_EQ(view.list()->model()->rowCount(), 20001);
    EXPECT_EQ(view.list()->model()->index(20000, 0).data().toString(), QStringLiteral("… truncated"));
    ASSERT_NE(view.copyButton(), nullptr);
    // Floating over the top right corner, inside the margins.
    EXPECT_EQ(view.copyButton()->geometry().right(), 400 - 8 - 4 - 1);
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QString::fromStdString(text));
}

TEST(RawDataView, FramedAndBareColumns) {
    FakeClock clock;
    RawDataView framed(parseJson(R"({"a":1})"), {.framed = true}, clock);
    ASSERT_NE(framed.column(), nullptr);
    EXPECT_TRUE(framed.column()->textInteractionFlags() & Qt::TextSelectableByMouse);
    ASSERT_NE(framed.copyButton(), nullptr);
    framed.copyButton()->click();
    EXPECT_EQ(clipboardText(), QStringLiteral("{\n  \"a\": 1\n}"));
    RawDataView bare(Json("plain"), {.framed = false}, clock);
    EXPECT_EQ(bare.copyButton(), nullptr);
    EXPECT_EQ(bare.rowCount(), 1);
}

TEST(TagCounts, ShowOnlyTheCountsThatSaySomething) {
    EXPECT_EQ(tagCounts(3, 3, 0, 0), (std::vector<TagCount>{{"DIRECT", 3}}));
    EXPECT_EQ(tagCounts(3, 5, 2, 1), (std::vector<TagCount>{
                                         {"DIRECT", 3}, {"SUBTREE", 5}, {"CHILD TAGS", 2}, {"ARCHIVED", 1}}));
    TagCountStrip strip(3, 5, 2, 1);
    strip.resize(120, 200);
    strip.show();
    drainEvents();
    const auto chips = strip.chips();
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_EQ(chips[1]->label(), QStringLiteral("SUBTREE"));
    EXPECT_EQ(chips[1]->value(), QStringLiteral("5"));
    // A narrow strip wraps: the second chip starts a row below the first.
    EXPECT_GT(chips[1]->geometry().top(), chips[0]->geometry().top());
}

TEST(TimelineToolButton, ARoundButtonThatRunsItsAction) {
    int runs = 0;
    TimelineToolButton button(IconKind::Search, QStringLiteral("Now"), [&] { ++runs; });
    button.show();
    EXPECT_EQ(button.size(), QSize(34, 34));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Now"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Now"));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(17, 17));
    // The corner lies outside the circle.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(runs, 1);
    TimelineToolButton tinted(IconKind::Search, QStringLiteral("Zoom"), {}, QColor(Qt::red));
    EXPECT_EQ(tinted.iconColor(), QColor(Qt::red));
}

TEST(PluralKitColor, SixHexDigitsAfterDroppingNumberSigns) {
    EXPECT_EQ(pluralKitColor("#ff8800"), 0xFFFF8800u);
    EXPECT_EQ(pluralKitColor("ff8800"), 0xFFFF8800u);
    EXPECT_EQ(pluralKitColor("##FF8800"), 0xFFFF8800u);
    EXPECT_FALSE(pluralKitColor("ff88").has_value());
    EXPECT_FALSE(pluralKitColor("#f80").has_value());
    EXPECT_FALSE(pluralKitColor("zzzzzz").has_value());
}

using Hydration = state::AsyncValue<std::optional<shell::MemberView>>;

TEST(HydrationCover, ShowsOnlyWhileTheFirstLoadRuns) {
    EXPECT_TRUE(hydrationCoverShown(Hydration::loading()));
    EXPECT_FALSE(hydrationCoverShown(Hydration::data(std::nullopt)));
    EXPECT_FALSE(hydrationCoverShown(Hydration::error(std::make_exception_ptr(std::runtime_error("x")))));
    EXPECT_FALSE(hydrationCoverShown(Hydration::loading(std::optional<std::optional<shell::MemberView>>(std::in_place, std::nullopt))));
}

TEST(HydrationCover, FadesOutOverItsHostAndLetsClicksThrough) {
    QWidget host;
    host.resize(300, 200);
    int clicks = 0;
    auto* below = new TimelineToolButton(IconKind::Search, QStringLiteral("Below"), [&] { ++clicks; }, std::nullopt, &host);
    below->move(10, 10);
    auto* cover = new HydrationCover(&host);
    host.show();
    drainEvents();
    EXPECT_EQ(cover->geometry(), host.rect());
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(cover->layoutDirection(), Qt::LeftToRight);
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(27, 27));
    EXPECT_EQ(clicks, 0);
    cover->setCovering(false);
    // Pointer input passes from the moment it starts to go.
    QWidget* hit = host.childAt(27, 27);
    EXPECT_EQ(hit, below);
    QTest::mouseClick(below, Qt::LeftButton, {}, QPoint(17, 17));
    EXPECT_EQ(clicks, 1);
    host.resize(500, 400);
    drainEvents();
    EXPECT_EQ(cover->geometry(), host.rect());
}

// The boot hydration through a container: it fails, and the cover goes anyway.
TEST(HydrationCover, AFailedHydrationHidesTheCover) {
    state::Container root({shell::importResultProvider.overrideWith(
        [](state::Ref) -> QCoro::Task<std::optional<shell::MemberView>> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            throw std::runtime_error("hydration failed");
        })});
    QWidget host;
    auto* cover = new HydrationCover(&host);
    cover->bind(root);
    EXPECT_TRUE(cover->covering());
    for (int i = 0; i < 20 && cover->covering(); ++i) drainEvents();
    EXPECT_FALSE(cover->covering());
}

}  // namespace
}  // namespace tambrel::widgets
