/*
 * Table-driven checks of the space composer's pure rules: which member's proxy tag wraps a draft,
 * when that match is hidden, who speaks by default, which members a search keeps and how a message
 * is quoted. Members are built in memory and passed as plain lists, so no store or clock takes
 * part. List order is part of the input, because it settles ties, the fallback speaker and the
 * order of results.
 */
#include "journal/space_composer_rules.h"

#include <gtest/gtest.h>

namespace tambrel::journal {
namespace {

// The id doubles as the name, so a test that cares about name matching has to set its own name
// afterwards, as the speaker filter test does.
graph::Member member(const std::string& id, std::vector<graph::ProxyTag> tags = {}) {
    graph::Member m;
    m.id = id;
    m.name = id;
    m.proxyTags = std::move(tags);
    return m;
}

// A missing side and an empty side are different inputs, and both are needed: the "empty" member
// below carries one tag of each kind, and neither may match.
graph::ProxyTag tag(std::optional<std::string> prefix, std::optional<std::string> suffix) {
    return graph::ProxyTag{std::move(prefix), std::move(suffix)};
}

TEST(MatchProxyTags, FindsTheLongestTagThatWrapsTheText) {
    // The order matters for ties. "ab:x" is wrapped by "a" with one character and by "ab:" with
    // three, the latter on both "ab" and "same"; "ab" is expected because it stands earlier.
    const std::vector<graph::Member> members{
        member("brackets", {tag("[", "]")}),
        member("a", {tag("a:", std::nullopt)}),
        member("a1", {tag("a", std::nullopt)}),
        member("ab", {tag("ab:", std::nullopt)}),
        member("tail", {tag(std::nullopt, "-t")}),
        member("same", {tag("ab:", std::nullopt)}),
        member("empty", {tag("", ""), tag(std::nullopt, std::nullopt)}),
        member("long", {tag(std::nullopt, "-long-suffix-that-is-longer")}),
        member("emoji", {tag("🌱", std::nullopt)}),
    };
    struct Case {
        const char* text;
        const char* memberId;  // null: no match
        const char* inner;
    };
    const Case cases[] = {
        {"[hi] ", "brackets", "hi"},   // trailing blanks go before matching
        {" [hi]", nullptr, ""},        // a leading blank: the tag does not start the text
        {"[ hi ]", "brackets", "hi"},  // the inner text is trimmed
        {"[]", "brackets", ""},        // only the tags: an empty inner text
        {"[", nullptr, ""},            // shorter than prefix and suffix together
        {"ab:x", "ab", "x"},           // the longer tag wins; "same" ties and comes later
        {"a:x", "a", "x"},
        {"ab:", "ab", ""},             // only a prefix
        {"hello-t", "tail", "hello"},  // suffix only
        {"-long", nullptr, ""},        // a suffix longer than the text
        {"🌱 grow", "emoji", "grow"},   // lengths in UTF-16 units, text kept whole
        {"   ", nullptr, ""},
        {"", nullptr, ""},
        {"plain text", nullptr, ""},
    };
    // The texts go into the failure messages because the rows have no other label. The ASSERT ends
    // the whole test at a missing match, since the lines after it dereference the optional; a
    // failed EXPECT lets later rows run.
    for (const Case& c : cases) {
        const auto match = matchProxyTags(c.text, members);
        if (c.memberId == nullptr) {
            EXPECT_FALSE(match.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(match.has_value()) << c.text;
        EXPECT_EQ(match->member.id, c.memberId) << c.text;
        EXPECT_EQ(match->text, c.inner) << c.text;
    }
}

TEST(MatchProxyTags, EqualScoresGoToTheFirstMemberMet) {
    const std::vector<graph::Member> members{member("one", {tag("x", std::nullopt)}),
                                             member("two", {tag(std::nullopt, "y")})};
    // Both wrap "xay" with a score of 1: the first member's tag stays.
    const auto match = matchProxyTags("xay", members);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->member.id, "one");
    EXPECT_EQ(match->prefix, "x");
    // The tag has no suffix at all, yet the match reports it as empty text, so callers can read
    // both sides without testing for absence.
    EXPECT_EQ(match->suffix, "");
    EXPECT_EQ(match->text, "ay");
}

TEST(ComposerProxyMatch, IsOffWithAuthoringOffAndHidesOnlyTheDismissedMatch) {
    const std::vector<graph::Member> members{member("ann", {tag("[", "]")}),
                                             member("bo", {tag("{", "}")})};
    EXPECT_FALSE(composerProxyMatch(false, "[hi]", members, std::nullopt).has_value());
    EXPECT_TRUE(composerProxyMatch(true, "[hi]", members, std::nullopt).has_value());
    // A dismissal records the tag and the member but not the text. That is why "[other text]"
    // stays hidden after "[hi]" was dismissed, while "{hi}" still matches through another member.
    const DismissedProxyMatch dismissed{"[", "]", "ann"};
    EXPECT_FALSE(composerProxyMatch(true, "[other text]", members, dismissed).has_value());
    const auto bo = composerProxyMatch(true, "{hi}", members, dismissed);
    ASSERT_TRUE(bo.has_value());
    EXPECT_EQ(bo->member.id, "bo");
}

TEST(CurrentSpeaker, ChosenThenFirstFronterThenFirstMember) {
    const std::vector<graph::Member> members{member("m1"), member("m2")};
    const std::vector<graph::Member> fronters{member("m2")};
    // "m9" is in neither list: an explicit choice is returned as given, without a check against
    // members or fronters.
    EXPECT_EQ(currentSpeakerId(std::string("m9"), fronters, members), "m9");
    EXPECT_EQ(currentSpeakerId(std::nullopt, fronters, members), "m2");
    EXPECT_EQ(currentSpeakerId(std::nullopt, {}, members), "m1");
    EXPECT_FALSE(currentSpeakerId(std::nullopt, {}, {}).has_value());
}

TEST(FilterSpeakers, MatchesNameDisplayNameAndPronounsIgnoringCase) {
    graph::Member ash = member("ash");
    ash.name = "Ash";
    ash.pronouns = "she/her";
    graph::Member rowan = member("rowan");
    rowan.name = "Rowan";
    rowan.displayName = "Ro the Gardener";
    rowan.pronouns = "they/them";
    graph::Member sheila = member("sheila");
    sheila.name = "Sheila";
    const std::vector<graph::Member> all{ash, rowan, sheila};
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"", {"ash", "rowan", "sheila"}},
        {"   ", {"ash", "rowan", "sheila"}},
        {"SHE", {"ash", "sheila"}},  // pronouns of one, the name of the other, in list order
        {" gardener ", {"rowan"}},
        {"they", {"rowan"}},
        {"zz", {}},
    };
    for (const Case& c : cases) {
        // Ids are collected in result order and compared as a whole vector, so a reordered,
        // repeated or extra member fails the row as well as a missing one.
        std::vector<std::string> ids;
        for (const graph::Member& m : filterSpeakers(all, c.query)) ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids) << c.query;
    }
}

TEST(MessageQuoteText, TrimsAndJoinsLinesOrTakesThePollQuestion) {
    SpaceMessage text;
    // The outer blanks vanish, and "\r\n" yields one space just as "\n" does, not two.
    text.body = MessageBody::ofText("  first\nsecond\r\nthird  ");
    EXPECT_EQ(messageQuoteText(text), "first second third");
    SpaceMessage blank;
    blank.body = MessageBody::ofText(" \n ");
    EXPECT_EQ(messageQuoteText(blank), "");
    Poll poll;
    poll.question = "Lunch?";
    SpaceMessage asked;
    asked.body = MessageBody::ofPoll(poll);
    EXPECT_EQ(messageQuoteText(asked), "Lunch?");
}

}  // namespace
}  // namespace tambrel::journal
