#include "deck/front_history_model.h"

namespace tambrel::deck {

namespace {

constexpr int64_t kDay = 86400;

struct RangeInfo {
    std::string_view label;
    std::string_view name;
    int64_t days;  // 0: no lower bound
};

RangeInfo infoOf(TimeRange range) {
    switch (range) {
        case TimeRange::OneDay:
            return {"1D", "oneDay", 1};
        case TimeRange::ThreeDays:
            return {"3D", "threeDays", 3};
        case TimeRange::OneWeek:
            return {"1W", "oneWeek", 7};
        case TimeRange::TwoWeeks:
            return {"2W", "twoWeeks", 14};
        case TimeRange::OneMonth:
            return {"1M", "oneMonth", 30};
        case TimeRange::ThreeMonths:
            return {"3M", "threeMonths", 90};
        case TimeRange::SixMonths:
            return {"6M", "sixMonths", 180};
        case TimeRange::OneYear:
            return {"1Y", "oneYear", 365};
        case TimeRange::All:
            break;
    }
    return {"ALL", "all", 0};
}

}  // namespace

std::string_view timeRangeLabel(TimeRange range) { return infoOf(range).label; }

std::optional<int64_t> timeRangeSeconds(TimeRange range) {
    const RangeInfo info = infoOf(range);
    if (info.days == 0) return std::nullopt;
    return info.days * kDay;
}

std::string timeRangeText(TimeRange range) {
    return "TimeRange." + std::string(infoOf(range).name);
}

const state::NotifierProvider<state::SimpleValueNotifier<HistoryRange>> historyRangeProvider =
    state::simpleValueProvider<HistoryRange>("historyRangeProvider", HistoryRange{});

const state::NotifierProvider<state::SimpleValueNotifier<TimeRange>> legacyTimeRangeProvider =
    state::simpleValueProvider<TimeRange>("legacyTimeRangeProvider", TimeRange::OneMonth);

}  // namespace tambrel::deck
