/*
 * Checks the three mention functions on plain values, with no editor or store. The trigger cases
 * share one parameterized test that compares the whole optional, so start, end and query must all
 * agree. The insertion test writes its trigger by hand and so does not depend on the search.
 */
#include "members/member_mentions.h"

#include <gtest/gtest.h>

#include <optional>

#include "testing/case_name.h"

namespace tambrel::members {
namespace {

struct TriggerCase {
    const char* name;
    const char* text;
    int caret;  // -1: the end of the text
    std::optional<MentionTrigger> expected;
};

class FindMentionTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(FindMentionTrigger, Finds) {
    const TriggerCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    // A negative caret becomes the length of the converted QString, so it counts UTF-16 units and
    // not the bytes of the UTF-8 literal.
    EXPECT_EQ(findMentionTrigger(text, c.caret < 0 ? int(text.size()) : c.caret), c.expected);
}

// In "hi @as" the "@" is unit 3 and the text has 6 units, hence {3, 6}. With the caret at 2 in
// "@ash" the query is only "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, FindMentionTrigger,
    ::testing::Values(
        TriggerCase{"at the very start", "@", -1, MentionTrigger{0, 1, ""}},
        TriggerCase{"with a fragment", "hi @as", -1, MentionTrigger{3, 6, QStringLiteral("as")}},
        TriggerCase{"after a letter", "mail@as", -1, std::nullopt},
        TriggerCase{"after a parenthesis", "(@b", -1, MentionTrigger{1, 3, QStringLiteral("b")}},
        TriggerCase{"after a double quote", "\"@", -1, MentionTrigger{1, 2, ""}},
        TriggerCase{"a blank after the fragment", "@ash ", -1, std::nullopt},
        TriggerCase{"a line feed between", "@a\nb", -1, std::nullopt},
        TriggerCase{"caret inside the fragment", "@ash", 2, MentionTrigger{0, 2, "a"}},
        TriggerCase{"caret at zero", "@ash", 0, std::nullopt},
        TriggerCase{"caret past the end", "@a", 5, std::nullopt},
        TriggerCase{"no at sign", "plain", -1, std::nullopt}),
    tambrel::testing::ByCaseName());

graph::Member named(const char* id, const char* name) {
    graph::Member m;
    m.id = id;
    m.name = name;
    return m;
}

TEST(MentionCandidates, MatchingNamesElseEveryone) {
    const std::vector<graph::Member> members = {named("a", "Ash"), named("b", "bea"),
                                                named("c", "Cash")};
    const auto ids = [](const std::vector<graph::Member>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.id);
        return out;
    };
    EXPECT_EQ(ids(mentionCandidates(members, QStringLiteral("ASH"))),
              (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ids(mentionCandidates(members, QStringLiteral("zz"))),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ids(mentionCandidates(members, {})), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(InsertMemberMention, ReplacesTheTriggerWithTheCardLinkAndABlank) {
    const QString text = QStringLiteral("Hi @as and more");
    const auto edit = insertMemberMention(text, {3, 6, QStringLiteral("as")}, "m1");
    ASSERT_TRUE(edit);
    // The blank that stood after "@as" stays and the mention adds its own, hence two blanks before
    // "and".
    EXPECT_EQ(edit->text, QStringLiteral("Hi tambrel:///members/m1  and more"));
    // The link and its blank are 22 units long, so the caret is 3 + 22 = 25, between the two
    // blanks.
    EXPECT_EQ(edit->caret, 3 + int(QStringLiteral("tambrel:///members/m1 ").size()));
    // The fragment changed meanwhile, or the text got shorter: nothing is inserted.
    EXPECT_FALSE(insertMemberMention(QStringLiteral("Hi @bs"), {3, 6, QStringLiteral("as")}, "m1"));
    // The trigger ends at 6 while the text has 2 units: the range no longer exists.
    EXPECT_FALSE(insertMemberMention(QStringLiteral("Hi"), {3, 6, QStringLiteral("as")}, "m1"));
}

}  // namespace
}  // namespace tambrel::members
