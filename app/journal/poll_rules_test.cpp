/*
 * Checks poll building and status texts against a fixed current time, so ids, closing times and
 * remaining minutes can be written out exactly. The building tests start from a default dialog
 * state and change just the fields they are about; the closing-time and status tests run tables of
 * cases.
 */
#include "journal/poll_rules.h"

#include <gtest/gtest.h>

namespace tambrel::journal {
namespace {

// Appears in the expected option ids and is the base for every closing time below.
inline constexpr int64_t kNowMs = 1'700'000'000'000;

// Sets no display name, so the option labels expected below are the plain names.
graph::Member member(std::string id, std::string name) {
    graph::Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

TEST(NewPolls, FreeTextOptionsAreTheTrimmedNonEmptyLines) {
    NewPollDialogState state;
    state.fronterPicker = false;
    state.prompt = "  Lunch?  ";
    // Splits into "a", "", three blanks, " b " with a carriage return, and a last empty line. Two
    // survive trimming and are numbered 0 and 1.
    state.options = "a\n\n   \n b \r\n";
    const auto poll = buildPollFromDialog(state, {}, kNowMs);
    ASSERT_TRUE(poll.has_value());
    EXPECT_EQ(poll->question, "Lunch?");
    EXPECT_EQ(poll->kind, PollKind::Generic);
    EXPECT_EQ(poll->options, (std::vector<PollOption>{{"opt_1700000000000_0", "a", std::nullopt},
                                                      {"opt_1700000000000_1", "b", std::nullopt}}));
    // Text made of blank lines counts as no options at all, so no poll is made.
    state.options = " \n\n";
    EXPECT_FALSE(buildPollFromDialog(state, {}, kNowMs).has_value());
}

TEST(NewPolls, PickerOptionsFollowTheMemberListOrder) {
    NewPollDialogState state;
    // "gone" belongs to no member and is dropped. Bo is not picked, so Cy gets position 1, not 2.
    state.pickedMemberIds = {"c", "a", "gone"};
    state.allowCoFront = true;
    const auto poll = buildPollFromDialog(
        state, {member("a", "Ann"), member("b", "Bo"), member("c", "Cy")}, kNowMs);
    ASSERT_TRUE(poll.has_value());
    EXPECT_EQ(poll->question, "Who should front?");
    EXPECT_EQ(poll->kind, PollKind::FronterPicker);
    EXPECT_TRUE(poll->multiSelect);
    EXPECT_EQ(poll->options,
              (std::vector<PollOption>{{"opt_1700000000000_0", "Ann", std::string("a")},
                                       {"opt_1700000000000_1", "Cy", std::string("c")}}));
    // The default free-text options are still in the state here, but they do not stand in for
    // missing picks while the picker is on.
    state.pickedMemberIds.clear();
    EXPECT_FALSE(buildPollFromDialog(state, {member("a", "Ann")}, kNowMs).has_value());
}

// "0" and "-5" parse but fall below one minute; "soon", "2.5" and the empty text do not parse; the
// long row of nines parses but lies past the last allowed instant. A poll is still made in each of
// these cases, just without a closing time.
TEST(NewPolls, OnlyAWholeNumberOfAtLeastOneMinuteSetsAClosingTime) {
    struct Case {
        const char* minutes;
        std::optional<int64_t> closesAtMs;
    } const cases[] = {
        {"30", kNowMs + 30 * 60'000}, {" 1 ", kNowMs + 60'000},
        {"", std::nullopt},           {"0", std::nullopt},
        {"-5", std::nullopt},         {"soon", std::nullopt},
        {"2.5", std::nullopt},        {"999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        NewPollDialogState state;
        // With the picker off the two default options are used, so the poll exists whatever the
        // minutes say.
        state.fronterPicker = false;
        state.closingMinutes = c.minutes;
        const auto poll = buildPollFromDialog(state, {}, kNowMs);
        ASSERT_TRUE(poll.has_value());
        EXPECT_EQ(poll->closesAt ? std::optional(graph::epochMsOf(*poll->closesAt)) : std::nullopt,
                  c.closesAtMs)
            << c.minutes;
    }
}

TEST(PollStatus, TextsAroundTheClosingTime) {
    // closesInMs is an offset from the fixed time, negative once it has passed. The first row is
    // closed and also past its time, which shows that being closed takes precedence over
    // "Closing".
    struct Case {
        bool closed;
        std::optional<int64_t> closesInMs;
        const char* text;
    } const cases[] = {
        {true, -10'000, "Closed"},
        {false, std::nullopt, "Open"},
        {false, -10'000, "Closing"},
        {false, 0, "Closes in under a minute"},
        {false, 30'000, "Closes in under a minute"},
        {false, 90'000, "Closes in 1m"},
        {false, 5 * 60'000, "Closes in 5m"},
    };
    for (const auto& c : cases) {
        Poll poll;
        poll.closed = c.closed;
        // A row without an offset leaves closesAt unset, which is the "Open" case.
        if (c.closesInMs) poll.closesAt = graph::instantFromEpochMs(kNowMs + *c.closesInMs);
        EXPECT_EQ(pollStatusText(poll, kNowMs).toStdString(), c.text) << c.text;
    }
}

}  // namespace
}  // namespace tambrel::journal
