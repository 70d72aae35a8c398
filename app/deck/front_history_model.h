#pragma once

// The small model every front history view reads besides the events themselves (those are
// fronts::frontHistoryProvider, newest first, and the section flag frontHistoryCollapsedProvider
// with the other stored settings): the fixed time ranges and the zoom state of the history
// timeline. UI thread only.

#include <QtCore/QDateTime>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/state/state_container.h"

namespace tambrel::deck {

// Fixed ranges; months and years are 30 and 365 days, never calendar lengths.
enum class TimeRange {
    OneDay,
    ThreeDays,
    OneWeek,
    TwoWeeks,
    OneMonth,
    ThreeMonths,
    SixMonths,
    OneYear,
    All
};
inline constexpr std::array<TimeRange, 9> kTimeRanges = {
    TimeRange::OneDay,    TimeRange::ThreeDays, TimeRange::OneWeek,
    TimeRange::TwoWeeks,  TimeRange::OneMonth,  TimeRange::ThreeMonths,
    TimeRange::SixMonths, TimeRange::OneYear,   TimeRange::All};

// "1D", "3D", "1W", "2W", "1M", "3M", "6M", "1Y", "ALL".
[[nodiscard]] std::string_view timeRangeLabel(TimeRange range);
// The span in seconds; none for All (no lower bound).
[[nodiscard]] std::optional<int64_t> timeRangeSeconds(TimeRange range);
// "TimeRange." + the member name ("TimeRange.oneMonth").
[[nodiscard]] std::string timeRangeText(TimeRange range);

// The timeline's zoom levels: 1 h, 1 d, 7 d, 30 d, 365 d.
enum class ZoomBucket { Hour, Day, Week, Month, Year };

// The history timeline's window. Immutable: every operation makes a new one and sets it.
struct HistoryRange {
    // The end of the visible window; none follows the clock.
    std::optional<QDateTime> anchorEnd;
    ZoomBucket bucket = ZoomBucket::Week;
    // A user-chosen window; while set and longer than zero it wins over anchor and bucket.
    std::optional<std::pair<QDateTime, QDateTime>> customRange;
    bool operator==(const HistoryRange&) const = default;

    [[nodiscard]] bool hasCustomRange() const {
        return customRange && customRange->first < customRange->second;
    }
};

extern const state::NotifierProvider<state::SimpleValueNotifier<HistoryRange>> historyRangeProvider;
// The legacy timeline's selected range.
extern const state::NotifierProvider<state::SimpleValueNotifier<TimeRange>> legacyTimeRangeProvider;

}  // namespace tambrel::deck
