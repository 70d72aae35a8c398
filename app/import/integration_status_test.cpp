#include "import/integration_status.h"

#include <gtest/gtest.h>

#include "export/portable_time.h"
#include "import/import_time.h"
#include "testing/fake_clock.h"
#include "testing/time_zone.h"

namespace tambrel::importing {
namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

TEST(IntegrationStatus, LastSyncWordingCutsEachUnitTowardZero) {
    constexpr int64_t now = 1'714'557'600'000;
    struct Case {
        int64_t ago;
        const char* text;
    };
    const Case cases[] = {
        {0, "just now"},
        {-3 * kDay, "just now"},  // a time in the future
        {59 * kSecond + 999, "just now"},
        {60 * kSecond, "1 min ago"},
        {59 * kMinute + 59 * kSecond, "59 min ago"},
        {61 * kMinute, "1h ago"},
        {23 * kHour + 59 * kMinute, "23h ago"},
        {24 * kHour, "1d ago"},
        {6 * kDay, "6d ago"},
        {7 * kDay - 1, "6d ago"},
        {7 * kDay, "1w ago"},
        {13 * kDay, "1w ago"},
        {14 * kDay, "2w ago"},
        {400 * kDay, "57w ago"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lastSyncText(now, now - c.ago), c.text) << c.ago << " ms ago";
    }
}

TEST(IntegrationStatus, TokensAreShortenedByCharactersNeverShownWhole) {
    const std::string forty = "pk_0123456789abcdefghijklmnopqrstuvwxyzA";
    ASSERT_EQ(forty.size(), 40u);
    struct Case {
        std::string token;
        std::string shown;
    };
    const Case cases[] = {
        {"", "..."},
        {"a", "...a"},
        {"ab", "...ab"},
        {"abc", "...bc"},
        {"abcdefgh", "...gh"},
        {"abcdefghijkl", "...kl"},
        {"abcdefghijklm", "abcdef...jklm"},
        {forty, "pk_012...xyzA"},
        // Characters beyond ASCII count as one each and are never split.
        {"\xC3\xA9\xC3\xA9\xC3\xA9", "...\xC3\xA9\xC3\xA9"},
        {"\xF0\x9F\x94\x91" "bcdefghijklm", "\xF0\x9F\x94\x91" "bcdef...jklm"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortenTokenForDisplay(c.token), c.shown) << c.token;
}

// Last-import times are kept as local text. Around a clock change an hour repeats, so a new
// text carries its offset; older texts without one still read as local time.
TEST(IntegrationStatus, LastImportTimesKeepTheirOffsetAcrossAClockChange) {
    tambrel::testing::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        int64_t nowMs;
        const char* text;
    };
    const Case cases[] = {
        // 2024-10-27 02:30 local, once in summer time and once an hour later in winter time.
        {1'729'989'000'000, "2024-10-27T02:30:00.000+02:00"},
        {1'729'992'600'000, "2024-10-27T02:30:00.000+01:00"},
        {1'714'557'600'123, "2024-05-01T12:00:00.123+02:00"},
    };
    for (const Case& c : cases) {
        tambrel::testing::FakeClock clock(c.nowMs);
        EXPECT_EQ(localNowText(clock), c.text);
        EXPECT_EQ(exporting::parseIsoTime(localNowText(clock)), c.nowMs);
    }
    EXPECT_EQ(exporting::parseIsoTime("2024-05-01T12:00:00.123"), 1'714'557'600'123);
    tambrel::testing::ScopedTimeZone west("America/St_Johns");  // a half-hour offset
    EXPECT_EQ(localNowText(tambrel::testing::FakeClock(1'714'557'600'000)),
              "2024-05-01T07:30:00.000-02:30");
    tambrel::testing::ScopedTimeZone utc("UTC");
    EXPECT_EQ(localNowText(tambrel::testing::FakeClock(1'714'557'600'000)),
              "2024-05-01T10:00:00.000+00:00");
}

}  // namespace
}  // namespace tambrel::importing
