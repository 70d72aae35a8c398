/*
 * Checks the texts and images that a set of fronters gives on a Discord profile. Each test builds
 * plain members with the helpers below, passes them through buildFrontPresence, and then reads the
 * presence itself or goes on to the activity, its JSON or the summary. One table covers how names,
 * counts and pronouns turn into details and state; the other tests take the shown name, cutting,
 * image addresses and key order one by one. The tests share only a constant and the helpers, so
 * their order does not matter.
 */
#include "services/discord/front_presence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/case_name.h"

namespace tambrel::services {
namespace {

using graph::CustomFront;
using graph::Member;

constexpr const char* kDefaultImage = "https://cdn.test/busts.png";

// The id is built before the name is moved away; the other order would read a moved-from string.
// The display name flag is set to false so that `name` is what gets shown unless a test changes
// it.
Member member(std::string name, std::optional<std::string> pronouns = std::nullopt,
              std::optional<std::string> avatar = std::nullopt) {
    Member m;
    m.id = "member_" + name;
    m.name = std::move(name);
    m.showOnlyDisplayName = false;
    m.pronouns = std::move(pronouns);
    m.avatarUrl = std::move(avatar);
    return m;
}

CustomFront customFront(std::string name) {
    CustomFront cf;
    cf.id = "cf_local_1";
    cf.name = std::move(name);
    return cf;
}

// One row of the table. `largeImage` starts as the default picture, so only a row whose fronter
// has an avatar needs to give it.
struct Case {
    const char* name;
    std::vector<Member> fronters;
    std::vector<CustomFront> custom;
    std::optional<std::string> details;  // none: no activity
    std::optional<std::string> state;
    std::string largeImage = kDefaultImage;
};

class PresenceTexts : public ::testing::TestWithParam<Case> {};

// The system gets a name but no avatar here, so the small image and its text must both stay empty
// in every row. Rows without details stop after the presence check, because there is no activity
// to read.
TEST_P(PresenceTexts, GiveTheActivityDiscordShows) {
    const Case& c = GetParam();
    const FrontPresence presence = buildFrontPresence(c.custom, c.fronters, std::nullopt, "Sys");
    const auto activity = buildDiscordActivity(presence, kDefaultImage);
    ASSERT_EQ(activity.has_value(), c.details.has_value());
    if (!activity) return;
    EXPECT_EQ(activity->details, *c.details);
    EXPECT_EQ(activity->largeText, *c.details);
    EXPECT_EQ(activity->state, c.state);
    EXPECT_EQ(activity->largeImage, c.largeImage);
    EXPECT_EQ(activity->smallImage, std::nullopt);
    EXPECT_EQ(activity->smallText, std::nullopt);  // a name without an avatar is not shown
}

// Clearing the name alone is not enough, because an empty name falls back to the display name.
// Both must be missing for a fronter to count as nameless.
Member unnamed() {
    Member m = member("");
    m.displayName.reset();
    return m;
}

// The "+N" counts everyone but the fronter in the headline, named or not: a nameless one and Bo
// give "Bo +1", with no state because no other name is left. A custom front takes the headline, so
// all named fronters move to the state, as in "Ash, Bo". A state of a single letter, from pronouns
// or from a name, is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, PresenceTexts,
    ::testing::Values(
        Case{"one fronter with pronouns", {member("Ash", "they/them", "https://a.test/ash.png")},
             {}, "Ash", "they/them", "https://a.test/ash.png"},
        Case{"one letter pronouns give no state", {member("Ash", "x")}, {}, "Ash", std::nullopt},
        Case{"three fronters", {member("Ash"), member("Bo"), member("Cy")}, {}, "Ash +2",
             "Bo, Cy"},
        Case{"only the second one named", {unnamed(), member("Bo")}, {}, "Bo +1", std::nullopt},
        Case{"a custom front with fronters", {member("Ash"), member("Bo")},
             {customFront("Blurry")}, "Blurry", "Ash, Bo"},
        Case{"a custom front alone", {}, {customFront("Blurry")}, "Blurry", std::nullopt},
        Case{"two unnamed fronters", {unnamed(), unnamed()}, {}, "2 people", std::nullopt},
        Case{"one unnamed fronter", {unnamed()}, {}, "Someone", std::nullopt},
        Case{"nobody", {}, {}, std::nullopt, std::nullopt},
        Case{"a one letter second name gives no state", {member("Ash"), member("B")}, {},
             "Ash +1", std::nullopt}),
    testing::ByCaseName());

// Covers both fallbacks: with the flag on, a missing display name gives way to the name; with the
// flag off, an empty name gives way to the display name.
TEST(FrontPresence, ShownNameFollowsTheDisplayNameFlag) {
    Member flagOnNoDisplay = member("Ash");
    flagOnNoDisplay.showOnlyDisplayName = true;
    Member flagOnWithDisplay = member("Ash");
    flagOnWithDisplay.showOnlyDisplayName = true;
    flagOnWithDisplay.displayName = "Ashling";
    Member flagOffEmptyName = member("");
    flagOffEmptyName.displayName = "Bo";
    const FrontPresence p =
        buildFrontPresence({}, {flagOnNoDisplay, flagOnWithDisplay, flagOffEmptyName}, {}, {});
    ASSERT_EQ(p.members.size(), 3u);
    EXPECT_EQ(p.members[0].name, "Ash");
    EXPECT_EQ(p.members[1].name, "Ashling");
    EXPECT_EQ(p.members[2].name, "Bo");
}

TEST(FrontPresence, LongTextsAreCutInCodeUnitsWithoutSplittingAPair) {
    const std::string longName(300, 'n');
    const FrontPresence p =
        buildFrontPresence({}, {member(longName, std::string(300, 'p'))}, {}, {});
    const auto activity = buildDiscordActivity(p, kDefaultImage);
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->details, std::string(128, 'n'));
    EXPECT_EQ(activity->state, std::string(128, 'p'));
    // 127 letters then an emoji (two code units): the pair straddles the limit and goes whole.
    const std::string emoji = "\xF0\x9F\x91\xA5";
    EXPECT_EQ(shortenText(std::string(127, 'a') + emoji, 128), std::string(127, 'a'));
    // 126 letters and the pair make exactly 128 code units, so nothing is cut. The emoji takes
    // four bytes in UTF-8, so a count in bytes would reach 130 and fail here.
    EXPECT_EQ(shortenText(std::string(126, 'a') + emoji, 128), std::string(126, 'a') + emoji);
    EXPECT_EQ(shortenText(std::string(""), 128), std::nullopt);
}

TEST(FrontPresence, ImageAddressesAreCleanedOrReplacedByTheDefault) {
    struct Row {
        std::optional<std::string> avatar;
        std::string large;
    };
    // The prefix has 15 characters, so 241 more give exactly 256, the longest address still sent.
    // The row with one more character has 257 and falls back to the default picture.
    const std::string at256 = "https://a.test/" + std::string(256 - 15, 'x');
    const Row rows[] = {{"https://a.test/ash.png?x=1&&", "https://a.test/ash.png?x=1"},
                        {at256, at256},
                        {at256 + "y", kDefaultImage},
                        {"&&&", kDefaultImage},
                        {std::nullopt, kDefaultImage}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.large);
        const FrontPresence p = buildFrontPresence({}, {member("Ash", {}, row.avatar)}, {}, {});
        EXPECT_EQ(buildDiscordActivity(p, kDefaultImage)->largeImage, row.large);
    }
}

// The member has two avatars, and the profile one must win. The system address ends in "&" to show
// that small images are cleaned in the same way as large ones.
TEST(FrontPresence, ProfileAvatarWinsAndTheSystemGivesTheSmallImage) {
    Member ash = member("Ash", {}, "https://a.test/plain.png");
    ash.profileAvatarUrl = "https://a.test/profile.png";
    const FrontPresence p =
        buildFrontPresence({}, {ash}, std::string("https://a.test/sys.png&"), "Sys");
    const auto activity = buildDiscordActivity(p, kDefaultImage);
    EXPECT_EQ(activity->largeImage, "https://a.test/profile.png");
    EXPECT_EQ(activity->smallImage, "https://a.test/sys.png");
    EXPECT_EQ(activity->smallText, "Sys");
}

TEST(DiscordActivity, JsonKeepsItsKeyOrderAndFloorsTheStartToMilliseconds) {
    FrontPresence p = buildFrontPresence({}, {member("Ash", "they/them"), member("Bo")},
                                         std::string("https://a.test/sys.png"), "Sys");
    // 999 microseconds past the millisecond would round up to 124; the expected start ends in 123,
    // so the value has to be floored.
    p.startedAt = graph::Instant(std::chrono::microseconds(1'700'000'000'123'999));
    EXPECT_EQ(buildDiscordActivity(p, kDefaultImage)->toJson().dump(),
              R"({"type":0,"details":"Ash +1","state":"Bo","timestamps":{"start":1700000000123},)"
              R"("assets":{"large_image":"https://cdn.test/busts.png","large_text":"Ash +1",)"
              R"("small_image":"https://a.test/sys.png","small_text":"Sys"}})");
    // The same presence is stripped of its start, its second member and the pronouns. "state" and
    // "timestamps" must then vanish from the JSON instead of appearing as null, and the headline
    // loses its "+1".
    p.startedAt.reset();
    p.members.pop_back();
    p.members[0].pronouns.reset();
    EXPECT_EQ(buildDiscordActivity(p, kDefaultImage)->toJson().dump(),
              R"({"type":0,"details":"Ash","assets":{"large_image":"https://cdn.test/busts.png",)"
              R"("large_text":"Ash","small_image":"https://a.test/sys.png","small_text":"Sys"}})");
}

TEST(FrontPresence, SummaryAndTextForm) {
    const FrontPresence p = buildFrontPresence({}, {member("Ash"), member("Bo")}, {}, {});
    EXPECT_EQ(presenceSummary(p), "Ash +1 (Bo)");
    EXPECT_EQ(p.toString(), "FrontPresence(Ash +1 (Bo))");
    EXPECT_EQ(FrontPresence{}.toString(), "FrontPresence(empty)");
    EXPECT_TRUE(FrontPresence{}.isEmpty());
}

}  // namespace
}  // namespace tambrel::services
