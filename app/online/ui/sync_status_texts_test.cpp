/*
 * Checks the status wording and the summary behind it as plain functions, with no widgets and a
 * fixed time passed in as now. Statuses are built by hand, gathered into a registry state and run
 * through summarize() where a test needs a summary. No translator is installed here, so the
 * English source strings come back and can be compared letter by letter.
 */
#include "online/ui/sync_status_texts.h"

#include <gtest/gtest.h>

namespace tambrel::online::ui {
namespace {

using H = SyncProviderHealth;
// The tests go by differences from this value, so the machine's clock plays no part.
constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

SyncProviderStatus status(SyncProviderId id, H health, std::optional<int64_t> lastMs = {},
                          std::optional<SyncActivity> activity = {}) {
    SyncProviderStatus s;
    s.provider = id;
    s.health = health;
    s.lastMs = lastMs;
    s.activity = activity;
    return s;
}

// Files each status under its provider, so a second one for the same provider would replace the
// first.
SyncStatusState stateOf(std::initializer_list<SyncProviderStatus> statuses) {
    SyncStatusState state;
    for (const auto& s : statuses) state.statuses[s.provider] = s;
    return state;
}

TEST(SyncStatusTexts, Sentences) {
    struct Case {
        H health;
        int errors;
        std::optional<SyncActivity> activity;
        const char* sentence;
    };
    // The busy rows cover each part that can be absent: no fraction drops the percentage, and no
    // activity drops the direction too. 0.426 is 42.6 %, which shows rounding to 43 where cutting
    // off would give 42.
    const Case cases[] = {
        {H::offline, 0, {}, "Nothing is syncing yet"},
        {H::idle, 0, {}, "Everything's up to date"},
        {H::pending, 0, {}, "Changes queued"},
        {H::busy, 0, SyncActivity{SyncDirection::down, 0.426}, "Downloading, 43%"},
        {H::busy, 0, SyncActivity{SyncDirection::down, std::nullopt}, "Downloading"},
        {H::busy, 0, SyncActivity{SyncDirection::up, 1.0}, "Uploading, 100%"},
        {H::busy, 0, SyncActivity{SyncDirection::up, std::nullopt}, "Uploading"},
        {H::busy, 0, {}, "Syncing now"},
        {H::error, 1, {}, "1 thing needs attention"},
        {H::error, 3, {}, "3 things need attention"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncStatusSentence(c.health, c.errors, c.activity).toStdString(), c.sentence);
    }
}

TEST(SyncStatusTexts, RelativeTimes) {
    struct Case {
        int64_t agoMs;
        const char* text;
    };
    // The values sit at the edges of the steps: 59'999 ms is the last moment of "just now" and
    // 60'000 the first of "1m ago". The negative one is a time five minutes ahead of now. 90
    // minutes and 49 hours show that the rest is dropped.
    const Case cases[] = {
        {-5 * kMinute, "just now"},    {59'999, "just now"},     {kMinute, "1m ago"},
        {59 * kMinute, "59m ago"},     {90 * kMinute, "1h ago"}, {25 * 60 * kMinute, "yesterday"},
        {49 * 60 * kMinute, "2d ago"},
    };
    for (const Case& c : cases) {
        // Prints the age with a failure, since the loop's line number is the same for each case.
        EXPECT_EQ(relativeTimeText(kNow - c.agoMs, kNow).toStdString(), c.text) << c.agoMs;
    }
}

TEST(SyncStatusTexts, TheSummaryTakesTheWorstHealthAndTheOnlineActivity) {
    const SyncActivity pk{SyncDirection::up, 0.2};
    const SyncActivity online{SyncDirection::down, 0.6};
    // Three go in and two are listed, because icloud is offline. Both others are busy, so the
    // online activity has to win over the pluralkit one.
    const SyncStatusSummary busy =
        summarize(stateOf({status(SyncProviderId::pluralkit, H::busy, {}, pk),
                           status(SyncProviderId::online, H::busy, {}, online),
                           status(SyncProviderId::icloud, H::offline)}));
    EXPECT_EQ(busy.listed.size(), 2u);
    EXPECT_EQ(busy.overall, H::busy);
    EXPECT_EQ(busy.busyActivity, online);

    // One error outweighs an idle provider, and the subtitle then gives up its count of places.
    const SyncStatusSummary mixed = summarize(stateOf(
        {status(SyncProviderId::online, H::idle), status(SyncProviderId::pluralkit, H::error)}));
    EXPECT_EQ(mixed.overall, H::error);
    EXPECT_EQ(mixed.errorCount, 1);
    EXPECT_EQ(sheetSubtitle(mixed, kNow).toStdString(),
              "Everything else is fine. Only the flagged rows need you.");
    EXPECT_EQ(sheetOrder(mixed.listed).front().provider, SyncProviderId::pluralkit);

    EXPECT_EQ(summarize({}).overall, H::offline);
    EXPECT_EQ(sheetSubtitle(summarize({}), kNow).toStdString(),
              "Nothing is wired up on this device yet.");
}

TEST(SyncStatusTexts, SubtitleCountsPlacesAndTheLatestChange) {
    // The two ages tell which time was picked: 90 minutes read "1h ago", while 200 would read "3h
    // ago".
    const SyncStatusSummary two =
        summarize(stateOf({status(SyncProviderId::online, H::idle, kNow - 90 * kMinute),
                           status(SyncProviderId::pluralkit, H::idle, kNow - 200 * kMinute)}));
    EXPECT_EQ(sheetSubtitle(two, kNow).toStdString(), "2 places connected · last change 1h ago");
    // Covers the singular and a summary without a time; pending counts as connected.
    const SyncStatusSummary one = summarize(stateOf({status(SyncProviderId::online, H::pending)}));
    EXPECT_EQ(sheetSubtitle(one, kNow).toStdString(), "1 place connected");
}

TEST(SyncStatusTexts, ProviderLines) {
    // The same health with and without a message: the message is shown first, then the fallback
    // words.
    SyncProviderStatus withMessage = status(SyncProviderId::online, H::error);
    withMessage.message = "Will retry automatically";
    EXPECT_EQ(providerStatusLine(withMessage, kNow).toStdString(), "Will retry automatically");
    EXPECT_EQ(providerStatusLine(status(SyncProviderId::online, H::error), kNow).toStdString(),
              "Needs attention");
    EXPECT_EQ(providerStatusLine(status(SyncProviderId::online, H::idle, kNow - 5 * kMinute), kNow)
                  .toStdString(),
              "Up to date · 5m ago");
    EXPECT_EQ(providerStatusLine(status(SyncProviderId::online, H::busy), kNow).toStdString(),
              "Working…");
}

TEST(SyncStatusTexts, ConnectionsStorageLine) {
    // Compares whole sentences, so a space lost where the source splits its literals would show.
    EXPECT_EQ(connectionsStorageText(true),
              QStringLiteral("Connections sync to your other devices through Tambrel Online, "
                             "end-to-end encrypted."));
    EXPECT_EQ(connectionsStorageText(false),
              QStringLiteral("Connections stay on this device until Tambrel Online is set up."));
}

}  // namespace
}  // namespace tambrel::online::ui
