#include "deck/front_history_model.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_providers.h"
#include "deck/deck_test_support.h"
#include "fronts/front_queries.h"

namespace tambrel::deck {
namespace {

using testing::drainEvents;
using testing::runTask;

TEST(TimeRange, UsesFixedLengthsAndStableTexts) {
    struct Case {
        TimeRange range;
        const char* label;
        std::optional<int64_t> seconds;
        const char* text;
    };
    const Case cases[] = {
        {TimeRange::OneDay, "1D", 86400, "TimeRange.oneDay"},
        {TimeRange::ThreeDays, "3D", 3 * 86400, "TimeRange.threeDays"},
        {TimeRange::OneWeek, "1W", 7 * 86400, "TimeRange.oneWeek"},
        {TimeRange::TwoWeeks, "2W", 14 * 86400, "TimeRange.twoWeeks"},
        {TimeRange::OneMonth, "1M", 30 * 86400, "TimeRange.oneMonth"},
        {TimeRange::ThreeMonths, "3M", 90 * 86400, "TimeRange.threeMonths"},
        {TimeRange::SixMonths, "6M", 180 * 86400, "TimeRange.sixMonths"},
        {TimeRange::OneYear, "1Y", 365 * 86400, "TimeRange.oneYear"},
        {TimeRange::All, "ALL", std::nullopt, "TimeRange.all"},
    };
    ASSERT_EQ(std::size(cases), kTimeRanges.size());
    for (size_t i = 0; i < kTimeRanges.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(kTimeRanges[i], c.range);
        EXPECT_EQ(timeRangeLabel(c.range), c.label);
        EXPECT_EQ(timeRangeSeconds(c.range), c.seconds);
        EXPECT_EQ(timeRangeText(c.range), c.text);
    }
}

TEST(HistoryRange, StartsFollowingNowAtAWeek) {
    const HistoryRange fresh;
    EXPECT_FALSE(fresh.anchorEnd);
    EXPECT_EQ(fresh.bucket, ZoomBucket::Week);
    EXPECT_FALSE(fresh.hasCustomRange());
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    HistoryRange custom;
    custom.customRange = std::pair(t, t);
    EXPECT_FALSE(custom.hasCustomRange());
    custom.customRange = std::pair(t, t.addSecs(1));
    EXPECT_TRUE(custom.hasCustomRange());
}

class FrontHistoryModel : public testing::DeckFixture {};

TEST_F(FrontHistoryModel, ListsLiveEventsNewestFirstAndTheFlagLoadsAndStores) {
    storeA->upsertNode(testing::node("f1", graph::NodeType::FrontEvent,
                                     R"({"memberIds":["m1"],"startTime":1000,"endTime":2000})"));
    storeA->upsertNode(testing::node("f2", graph::NodeType::FrontEvent,
                                     R"({"memberIds":["m1"],"startTime":3000,"isLive":true})"));
    container->notifier(systems::graphVersionProvider).bump();
    (void)container->read(fronts::frontHistoryProvider);
    drainEvents();
    const auto history = container->read(fronts::frontHistoryProvider);
    ASSERT_TRUE(history.hasData());
    ASSERT_EQ(history.value().size(), 2u);
    EXPECT_EQ(history.value()[0].id, "f2");  // the live event sorts by its start too

    runTask(prefs->setBool("front_history_collapsed", true));
    EXPECT_FALSE(container->read(frontHistoryCollapsedProvider));
    drainEvents();
    EXPECT_TRUE(container->read(frontHistoryCollapsedProvider));
    EXPECT_TRUE(runTask(container->notifier(frontHistoryCollapsedProvider).set(false)));
    EXPECT_EQ(prefs->getBool("front_history_collapsed"), false);
}

}  // namespace
}  // namespace tambrel::deck
