/*
 * Checks the hub's order and layout, the catalogue's texts, the token lookup, the action state and
 * the companion bot defaults. Most tests walk a table of cases and print the case's name or input
 * on failure. The action state test replays a list of moves on a new object and compares the end
 * result, while the others call functions that depend on their arguments or on constant data.
 */
#include "import/integration_catalogue.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors.h"

namespace tambrel::importing {
namespace {

using S = IntegrationSource;

TEST(IntegrationHubOrder, InstancesTakeTheirPlacesAroundPluralKit) {
    // The fixed sources in their expected order, written out again here so that a change to the
    // order in the code makes the test fail.
    const std::vector<S> tail = {S::PluralSpace, S::Florality, S::PluralStar,  S::Tupperbox,
                                 S::Octocon,     S::Ampersand, S::SimplyPlural};
    // Takes the head by value, so each case gets its own list to extend with the tail.
    const auto with = [&](std::vector<S> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        std::vector<S> instances;
        std::vector<S> order;
    };
    const Case cases[] = {
        {"no instance offered", {}, with({S::PluralKit})},
        {"the bot's own only", {S::TallowQuill}, with({S::PluralKit, S::TallowQuill})},
        {"the image host only", {S::MossVane}, with({S::MossVane, S::PluralKit})},
        // The instances' own order does not move the image host after PluralKit.
        {"both, bot listed first",
         {S::TallowQuill, S::MossVane},
         with({S::MossVane, S::PluralKit, S::TallowQuill})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integrationHubOrder(c.instances), c.order) << c.name;
    }
}

TEST(IntegrationHubLayout, TilesWrapOnlyWhenTooNarrowAndNeverAlone) {
    struct Case {
        size_t count;
        double width;
        bool wraps;
    };
    const Case cases[] = {
        {10, 700, true},                    // (700 − 72) / 10 = 62.8
        {1, 50, false},                     // one tile never wraps, however narrow
        {0, 10, false},   {2, 200, false},  // exactly 96 each
        {2, 199, true},                     // 95.5 each
        {8, 1000, false},                   // 116 each
    };
    // The rows at 200 and 199 sit on either side of the limit: a tile of exactly the minimum width
    // must not wrap.
    for (const Case& c : cases) {
        EXPECT_EQ(hubTilesWrap(c.count, c.width), c.wraps) << c.count << " in " << c.width;
    }
    // 62.8 has no exact binary form, so the comparison allows for rounding in the last digits.
    EXPECT_DOUBLE_EQ(hubTileWidth(10, 700), 62.8);
}

TEST(IntegrationCatalogue, InitialsStandInForEveryLogo) {
    struct Case {
        std::string_view name;
        std::string initials;
    };
    // "Édouard" has no capital from A to Z, as its first letter lies outside ASCII. It takes the
    // path for names with fewer than two capitals, which must copy both bytes of that letter.
    const Case cases[] = {
        {"PluralKit", "PK"}, {"PluralStar", "PS"}, {"PluralSpace", "PS"}, {"Tupperbox", "Tu"},
        {"", "?"},           {"x", "X"},           {"ampersand", "Am"},   {"SimplyPlural", "SP"},
        {"Édouard", "Éd"},
    };
    for (const Case& c : cases) EXPECT_EQ(sourceInitials(c.name), c.initials) << c.name;
    // A row left out at the end of the table would still compile, as an entry with empty texts.
    // The checks for empty texts catch that.
    for (S source : kIntegrationSources) {
        const IntegrationCatalogueEntry& entry = integrationCatalogue(source);
        EXPECT_FALSE(entry.name.empty()) << integrationSourceText(source);
        EXPECT_FALSE(entry.actionLabel.empty()) << integrationSourceText(source);
    }
    // Spot checks on known rows: a table whose rows had slipped against the enum would pass the
    // loop above but fail here.
    EXPECT_EQ(integrationCatalogue(S::PluralKit).actionLabel, "CONNECT PLURALKIT");
    EXPECT_EQ(integrationCatalogue(S::Ampersand).colour, 0x8B8FA3u);
    EXPECT_TRUE(integrationCatalogue(S::Tupperbox).helpPage.empty());
}

TEST(TokenApi, OnlyTheTokenSourcesHaveOne) {
    EXPECT_EQ(tokenApiForSource(S::PluralKit), TokenApi::PluralKit);
    EXPECT_EQ(tokenApiForSource(S::Florality), TokenApi::Floralitys);
    // SimplyPlural belongs in this list even though TokenApi names it, because the lookup gives it
    // none.
    for (S source : {S::SimplyPlural, S::TallowQuill, S::MossVane, S::PluralStar, S::Ampersand}) {
        EXPECT_EQ(tokenApiForSource(source), std::nullopt) << integrationSourceText(source);
    }
}

TEST(SectionActionState, MovesAsEveryActionExpects) {
    using K = SectionActionState::Kind;
    // One value for each call the test can make. The last two both go through markFailed and
    // differ in the type of error handed over.
    enum class Move { Busy, IdleIfBusy, FailedText, FailedState, FailedElsewhere };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        K kind;
        std::string message;
    };
    // Each row gives the moves in order, then the kind and message expected after the last one. A
    // state error keeps its own sentence, while an unknown exception gets the general one.
    const Case cases[] = {
        {"an action that ends well", {Move::Busy, Move::IdleIfBusy}, K::Idle, ""},
        {"a failure stays at the end",
         {Move::Busy, Move::FailedText, Move::IdleIfBusy},
         K::Failed,
         "token refused"},
        {"busy clears the old failure", {Move::FailedText, Move::Busy}, K::Busy, ""},
        {"idle-if-busy leaves idle alone", {Move::IdleIfBusy}, K::Idle, ""},
        {"a state error reads as one",
         {Move::Busy, Move::FailedState},
         K::Failed,
         "Restore this system before connecting."},
        {"another library's text stays out of it",
         {Move::Busy, Move::FailedElsewhere},
         K::Failed,
         "The sync stopped on a problem Tambrel did not expect - try again, and send a report if "
         "it keeps happening."},
    };
    for (const Case& c : cases) {
        // A new state for each case, so that no failure text carries over from the row before.
        SectionActionState state;
        for (Move m : c.moves) {
            switch (m) {
                case Move::Busy:
                    state.markBusy();
                    break;
                case Move::IdleIfBusy:
                    state.markIdleIfBusy();
                    break;
                case Move::FailedText:
                    state.markFailedText("token refused");
                    break;
                case Move::FailedState:
                    // make_exception_ptr gives markFailed the pointer it takes without a throw and
                    // catch here.
                    state.markFailed(std::make_exception_ptr(
                        StateError(QStringLiteral("Restore this system before connecting."))));
                    break;
                case Move::FailedElsewhere:
                    // A text of the kind a library might throw. None of it may reach the message.
                    state.markFailed(std::make_exception_ptr(
                        std::runtime_error("basic_string::_M_create at 0x7ffd")));
                    break;
            }
        }
        EXPECT_EQ(state.kind(), c.kind) << c.name;
        // The kind alone would not show a stale text left behind by markBusy, so the message is
        // compared as well.
        EXPECT_EQ(state.message(), c.message) << c.name;
    }
}

TEST(CompanionBotLink, WithoutTheBotNothingIsOfferedOrReady) {
    // Default-constructed, so its availability function is empty. The lookup must answer without
    // calling it.
    const CompanionBotLink none;
    EXPECT_EQ(companionBotAvailability(none, S::TallowQuill),
              CompanionBotAvailability::NotConfigured);
    CompanionBotLink ready;
    // Only this function is set and instanceSources stays empty: the answer comes from the
    // function alone, not from the list of instances.
    ready.availability = [](S) { return CompanionBotAvailability::Ready; };
    EXPECT_EQ(companionBotAvailability(ready, S::MossVane), CompanionBotAvailability::Ready);
}

}  // namespace
}  // namespace tambrel::importing
