/*
 * Tests the age text at the limits of its units, and the card front's status row that shows such
 * an age. Both are tables run against one fixed instant, so no result depends on the clock. The
 * row's cases check the left pill, the optional staged pill and the live marker together.
 */
#include "deck/ui/relative_age.h"

#include <gtest/gtest.h>

#include <chrono>

#include "deck/ui/card_front_status_row.h"
#include "deck/ui/status_pill.h"
#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using namespace std::chrono;

// A whole number of days, 20000 of them, after the zero point of the instant type.
const graph::Instant kNow = graph::Instant(hours(24 * 20000));

struct AgeCase {
    const char* name;
    // Taken off kNow, so a negative value means a time ahead of it.
    graph::Instant::duration ago;
    const char* expected;
};

// Rows lie on or beside a change of unit: 59 s and 60 s, 6 and 7 days. The others show the
// rounding down, such as 90 minutes as one hour and 29 days as 29 / 7 = 4 weeks.
const AgeCase kAgeCases[] = {
    {"30 s ago is now", seconds(30), "now"},
    {"in the future is now", -hours(2), "now"},
    {"59 s is now", seconds(59), "now"},
    {"60 s is a minute", seconds(60), "1m ago"},
    {"59 min", minutes(59), "59m ago"},
    {"90 min is one hour", minutes(90), "1h ago"},
    {"23 h", hours(23), "23h ago"},
    {"6 days", hours(24 * 6), "6d ago"},
    {"7 days is a week", hours(24 * 7), "1w ago"},
    {"29 days", hours(24 * 29), "4w ago"},
    {"40 days is a month", hours(24 * 40), "1mo ago"},
    {"364 days", hours(24 * 364), "12mo ago"},
    {"400 days is a year", hours(24 * 400), "1y ago"},
};

class RelativeAgeTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(RelativeAgeTest, Formats) {
    const AgeCase& c = GetParam();
    EXPECT_EQ(formatRelativeAge(kNow - c.ago, kNow), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeAgeTest, ::testing::ValuesIn(kAgeCases),
                         tambrel::testing::ByCaseName());

struct RowCase {
    const char* name;
    CardFrontStatus status;
    const char* left;
    PillColor leftColor;
    const char* staged;  // none: no staged pill
    bool liveMarker;
};

// A staged change takes the marker's place: the fronting card shows the marker until something is
// staged, then a pill with a minus or plus sign. A row with no last time reads "Never", and 90
// minutes reads as the same "1h ago" the formatter gives.
const RowCase kRowCases[] = {
    {"fronting", {.frontingNow = true}, "FRONTING", PillColor::Live, nullptr, true},
    {"never fronted", {}, "Never", PillColor::Muted, nullptr, false},
    {"fronted before",
     {.lastFronted = kNow - minutes(90)},
     "Last 1h ago",
     PillColor::Muted,
     nullptr,
     false},
    {"staged fronter shows the badge not the marker",
     {.frontingNow = true, .staged = true, .stagedToFront = false},
     "FRONTING",
     PillColor::Live,
     "\u2212 FRONT",
     false},
    {"staged to front",
     {.staged = true, .stagedToFront = true},
     "Never",
     PillColor::Muted,
     "+ FRONT",
     false},
};

class CardFrontStatusRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(CardFrontStatusRowTest, ShowsItsPills) {
    const RowCase& c = GetParam();
    CardFrontStatusRow row(c.status, kNow);
    EXPECT_EQ(row.leftPill()->text(), QString::fromUtf8(c.left));
    EXPECT_EQ(row.leftPill()->color(), c.leftColor);
    if (c.staged != nullptr) {
        // An assertion that ends the test here, because the next line reads through the pointer.
        ASSERT_NE(row.stagedPill(), nullptr);
        // The minus is U+2212 and not the ASCII hyphen, so the text has to be read as UTF-8.
        EXPECT_EQ(row.stagedPill()->text(), QString::fromUtf8(c.staged));
    } else {
        EXPECT_EQ(row.stagedPill(), nullptr);
    }
    EXPECT_EQ(row.liveMarker() != nullptr, c.liveMarker);
}

INSTANTIATE_TEST_SUITE_P(Cases, CardFrontStatusRowTest, ::testing::ValuesIn(kRowCases),
                         tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::deck::ui
