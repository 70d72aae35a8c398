/*
 * Checks how PluralKit members are paired with local ones: the name score, the label, links by id,
 * the ranked matches and the default decisions. Small builders make the input, and plainNameScore
 * works out one pair at a time in the direct way. The table tests run the real plan and compare
 * its reasons and labels with that scorer, so an index that skips or misjudges a pair shows up as
 * a mismatch. A resolution carries no number, so scores are checked on the plain scorer and the
 * plan is checked by presence, reason and order.
 */
#include "pluralkit/pull/pk_member_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambrel::pluralkit {
namespace {

// Builds a candidate from the fields these tests vary; avatar, description and colour stay unset.
// The optional arguments run pkId, pronouns, display name, so a call that sets just a display name
// passes {} twice before it.
MemberCandidate local(std::string id, std::string name, std::optional<std::string> pkId = {},
                      std::optional<std::string> pronouns = {},
                      std::optional<std::string> displayName = {}) {
    MemberCandidate c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.pkId = std::move(pkId);
    c.pronouns = std::move(pronouns);
    c.displayName = std::move(displayName);
    return c;
}

// The id is wrapped in a PkId while the uuid is stored as given. Either may be empty, which is how
// a member known by its uuid alone is made.
PkMember pk(std::string id, std::string uuid, std::string name,
            std::optional<std::string> pronouns = {}) {
    PkMember m;
    m.id = PkId(std::move(id));
    m.uuid = std::move(uuid);
    m.name = std::move(name);
    m.pronouns = std::move(pronouns);
    return m;
}

// The plain form of the name score, one pair at a time, as the reference the plan's index must
// agree with.
std::optional<std::pair<std::string, int>> plainNameScore(const MemberCandidate& candidate,
                                                          std::string_view pkName,
                                                          std::string_view pkPronouns) {
    // Normalised names have no outer spaces and one space between words, so "  ALEX\t Rivers "
    // equals "alex rivers" and splitting at a single ' ' finds the words.
    const std::string a = normalizeMemberName(pkName);
    const std::string b = normalizeMemberName(candidate.name);
    // An empty string is found inside any other, so without this exit a blank name would pass the
    // contains rule below and score 84.
    if (a.empty() || b.empty()) return std::nullopt;
    // A set makes a repeated word count once, both among the shared words and in the size that
    // divides them. "kit kit fox" has two tokens, so against "kit owl" it gives 64 + 18 x 1 / 2 =
    // 73.
    auto tokensOf = [](const std::string& text) {
        std::set<std::string> tokens;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) tokens.insert(text.substr(start, end - start));
            start = end + 1;
        }
        return tokens;
    };
    std::pair<std::string, int> result;
    // The first rule that holds decides. Equal names also contain one another, so equality has to
    // be tested first or they would drop to 84. The contains rule looks at characters and not
    // words, and in both directions, since either name may be the longer: "sam" is found in
    // "samantha".
    if (a == b) {
        result = {"same name", 100};
    } else if (a.find(b) != std::string::npos || b.find(a) != std::string::npos) {
        result = {"one name contains the other", 84};
    } else {
        const auto tokensA = tokensOf(a);
        const auto tokensB = tokensOf(b);
        size_t shared = 0;
        for (const std::string& t : tokensA) shared += tokensB.count(t);
        if (shared == 0) return std::nullopt;
        // Dividing by the larger token count lets extra words on either side lower the score.
        // "river stone blue" against "blue river" shares two of three, 18 x 2 / 3 = 12, hence 76.
        // The top of this rule is 82, for the same words in another order.
        const size_t most = std::max(tokensA.size(), tokensB.size());
        const double t = 18.0 * double(shared) / double(most);
        // The 0.5 rounds to the nearest whole number where a plain cast would cut: 4.5 becomes 5
        // and the score 69, not 68.
        result = {shared == 1 ? "shares a strong name token" : "shares multiple name tokens",
                  64 + int(std::floor(t + 0.5))};
    }
    // Pronouns are compared in normalised form, and the empty check keeps two members without
    // pronouns from earning the bonus. It is added to a score that a name rule has already given,
    // as pairs with nothing in common have returned by now.
    const std::string own = normalizeMemberName(candidate.pronouns.value_or(""));
    if (!own.empty() && own == normalizeMemberName(pkPronouns)) {
        result.second = std::min(100, result.second + 3);
    }
    return result;
}

// One row of the score table: a pair of names with pronouns, and the score and reason it must
// give. With a score of 0 the reason is not looked at.
struct ScoreCase {
    const char* name;
    const char* localName;
    const char* localPronouns;  // nullptr: none
    const char* pkName;
    const char* pkPronouns;
    int score;  // 0: no result
    const char* reason;
};

class NameScores : public ::testing::TestWithParam<ScoreCase> {};

// Sends the pair through the plain scorer and through a plan of one candidate and one member, then
// holds both to the row.
TEST_P(NameScores, ScoreByTheFirstRuleThatHolds) {
    const ScoreCase& c = GetParam();
    MemberCandidate candidate = local("m", c.localName);
    // A std::string must not be built from a null pointer, so such a row leaves the pronouns
    // unset.
    if (c.localPronouns) candidate.pronouns = c.localPronouns;
    const auto result = plainNameScore(candidate, c.pkName, c.pkPronouns);
    // The plan lists the candidate, with the same reason, exactly when the pair scores.
    const auto plan =
        planPkMemberResolution({candidate}, {pk("", "", c.pkName, std::string(c.pkPronouns))}, "");
    ASSERT_EQ(plan.resolutions.size(), 1u);
    const auto& matches = plan.resolutions[0].matches;
    // Zero in a row stands for no result at all; a pair that does score gets 64 or more.
    if (c.score == 0) {
        EXPECT_FALSE(result) << c.name;
        EXPECT_TRUE(matches.empty()) << c.name;
        return;
    }
    // Stops the test here on an empty result, because the lines below dereference it.
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->second, c.score) << c.name;
    EXPECT_EQ(result->first, c.reason) << c.name;
    ASSERT_EQ(matches.size(), 1u) << c.name;
    EXPECT_EQ(matches[0].reason, c.reason) << c.name;
}

// "Mary Ann" against "Ann Lee" shares one word of two, 18 x 1 / 2 = 9, so 73, and equal pronouns
// lift it to 76. The rows with no score cover unrelated names, equal pronouns without a shared
// name, and a blank name on either side.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameScores,
    ::testing::Values(ScoreCase{"same name after normalising", "  ALEX\t Rivers ", nullptr,
                                "alex rivers", "", 100, "same name"},
                      ScoreCase{"same name and pronouns stays at 100", "Alex", "she/her", "alex",
                                "She/Her", 100, "same name"},
                      ScoreCase{"a short name inside a longer one", "Sam", nullptr, "Samantha", "",
                                84, "one name contains the other"},
                      ScoreCase{"the longer name locally", "Samantha", nullptr, "Sam", "", 84,
                                "one name contains the other"},
                      ScoreCase{"one shared token of two each", "Mary Ann", nullptr, "Ann Lee", "",
                                73, "shares a strong name token"},
                      ScoreCase{"equal pronouns add three", "Mary Ann", "they/them", "Ann Lee",
                                " They/Them ", 76, "shares a strong name token"},
                      ScoreCase{"pronouns only on one side add nothing", "Mary Ann", "they/them",
                                "Ann Lee", "", 73, "shares a strong name token"},
                      // 18 x 1 / 4 = 4.5 rounds up to 5.
                      ScoreCase{"a half rounds away from zero", "ann b c d", nullptr, "ann x", "",
                                69, "shares a strong name token"},
                      ScoreCase{"two shared tokens", "river stone blue", nullptr, "blue river", "",
                                76, "shares multiple name tokens"},
                      ScoreCase{"a repeated word counts once", "kit kit fox", nullptr, "kit owl",
                                "", 73, "shares a strong name token"},
                      ScoreCase{"nothing shared", "Alex", nullptr, "Robin", "", 0, ""},
                      ScoreCase{"equal pronouns alone give nothing", "Alex", "he/him", "Robin",
                                "he/him", 0, ""},
                      ScoreCase{"a blank PluralKit name", "Alex", nullptr, "   ", "", 0, ""},
                      ScoreCase{"a blank local name", "", nullptr, "Alex", "", 0, ""},
                      ScoreCase{"case is ignored beyond ASCII", "ÉLODIE", nullptr, "élodie", "",
                                100, "same name"}));

// Both parts are trimmed before they are compared, so a display name " Alex " adds nothing to
// "Alex". A blank or absent display name also leaves the trimmed name alone.
TEST(MemberCandidateLabel, DisplayNameWithTheNameWhenTheyDiffer) {
    EXPECT_EQ(local("a", " Alex ", {}, {}, std::string(" Lex ")).label(), "Lex (Alex)");
    EXPECT_EQ(local("a", "Alex", {}, {}, std::string(" Alex ")).label(), "Alex");
    EXPECT_EQ(local("a", " Alex ", {}, {}, std::string("  ")).label(), "Alex");
    EXPECT_EQ(local("a", "Alex").label(), "Alex");
}

// A property of the wrong type reads as absent and does not spoil the candidate: desc holds the
// number 5, yet the id and pkId come through.
TEST(MemberCandidates, FromANode) {
    const Json props = {{"name", "Alex"},    {"displayName", "Lex"}, {"pronouns", "they"},
                        {"pkId", "abcde"},   {"avatarUrl", "u"},     {"desc", 5},
                        {"color", "#112233"}};
    const MemberCandidate fromNode =
        memberCandidateFromNode(graph::GraphNode("member_1", graph::NodeType::Member, props));
    EXPECT_EQ(fromNode.id, "member_1");
    EXPECT_EQ(fromNode.pkId, "abcde");
    EXPECT_EQ(fromNode.desc, std::nullopt);  // not a text
    EXPECT_EQ(fromNode.localAvatarPath, std::nullopt);
}

// The PluralKit side sends this dashed form, while one candidate holds the same digits in upper
// case without dashes, so a link between them shows that neither difference matters.
constexpr const char* kUuid = "5f4d6e2a-1b3c-4d5e-8f9a-0b1c2d3e4f5a";

// Two candidates carry the first member's short id, and by_short is expected because it comes
// earlier in the list. The short id zzzzz fits nobody, so that member links by its uuid, as does
// the one with no short id. The unlinked candidate also named One is not offered, since an exact
// link leaves the matches and the suggestion empty.
TEST(PkMemberResolution, ExactLinksByShortIdThenByUuid) {
    const std::vector<MemberCandidate> candidates = {
        local("by_short", "One", " ABCDE "),
        local("dashed", "Four", "ABC-DE"),
        local("by_uuid", "Two", "5F4D6E2A1B3C4D5E8F9A0B1C2D3E4F5A"),
        local("second_with_short", "Three", "abcde"),
        local("unlinked", "One"),
    };
    const auto plan = planPkMemberResolution(
        candidates, {pk("abcde", "", "One"), pk("zzzzz", kUuid, "Two"), pk("", kUuid, "Two")},
        "Sys-Ab");
    ASSERT_EQ(plan.resolutions.size(), 3u);
    EXPECT_EQ(plan.pkSystemId, "sysab");
    EXPECT_EQ(plan.resolutions[0].exactLocalId, "by_short");
    EXPECT_TRUE(plan.resolutions[0].matches.empty());
    EXPECT_EQ(plan.resolutions[0].suggestedLocalId, std::nullopt);
    EXPECT_EQ(plan.resolutions[0].pkUuid, "abcde");
    EXPECT_EQ(plan.resolutions[1].exactLocalId, "by_uuid");
    EXPECT_EQ(plan.resolutions[2].exactLocalId, "by_uuid");
    EXPECT_EQ(plan.resolutions[2].pkUuid, kUuid);
    // With an empty short id the decision's key is the uuid as sent, dashes included.
    EXPECT_EQ(defaultPkMemberDecision(plan.resolutions[2]),
              (PkMemberDecision{kUuid, PkMemberResolutionAction::LinkExact, "by_uuid"}));
    EXPECT_EQ(plan.candidates.size(), 5u);
}

struct PlanCase {
    const char* name;
    std::vector<MemberCandidate> candidates;
    std::vector<PkMember> members;
    // Per PluralKit member: the suggestion ("" none) and the match ids in order.
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
};

class ResolutionPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ResolutionPlans, SuggestAndRankUnlinkedMembers) {
    const PlanCase& c = GetParam();
    const auto plan = planPkMemberResolution(c.candidates, c.members, "abcde");
    // Stops on a wrong count, since the loop below indexes the resolutions by the position of the
    // expected entry.
    ASSERT_EQ(plan.resolutions.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const auto& r = plan.resolutions[i];
        EXPECT_EQ(r.suggestedLocalId.value_or(""), c.expected[i].first) << c.name << " #" << i;
        std::vector<std::string> ids;
        for (const auto& m : r.matches) ids.push_back(m.localMemberId);
        EXPECT_EQ(ids, c.expected[i].second) << c.name << " #" << i;
        // Every listed match agrees with the plain scorer and is ordered by it.
        for (size_t k = 0; k < r.matches.size(); ++k) {
            // A match names its candidate by id, so the candidates of a row need distinct ids;
            // with duplicates this loop would keep the last one.
            const MemberCandidate* cand = nullptr;
            for (const auto& x : plan.candidates)
                if (x.id == r.matches[k].localMemberId) cand = &x;
            ASSERT_NE(cand, nullptr);
            const auto s = plainNameScore(*cand, r.name, r.pronouns.value_or(""));
            ASSERT_TRUE(s);
            EXPECT_EQ(s->first, r.matches[k].reason) << c.name;
            EXPECT_EQ(cand->label(), r.matches[k].label) << c.name;
        }
    }
}

// In the first row the earlier member takes the suggestion and the later one still lists the same
// local member, so it is not proposed twice. Equal scores are ordered by label: "alex" comes
// before "zed (Alex)", and of six scores of 100 the label starting with F falls off the end. In
// the pronoun row "Ann Marie" reaches 73 + 3 = 76 and passes "Mary Ann" at 73.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionPlans,
    ::testing::Values(
        PlanCase{"two PluralKit members of one name share one local member",
                 {local("alex", "alex ")},
                 {pk("aaaaa", "", "Alex"), pk("bbbbb", "", "Alex")},
                 {{"alex", {"alex"}}, {"", {"alex"}}}},
        PlanCase{"two local members of the same name: no suggestion, both ranked by label",
                 {local("b", "Alex", {}, {}, std::string("zed")), local("a", "alex")},
                 {pk("aaaaa", "", "Alex")},
                 {{"", {"a", "b"}}}},
        PlanCase{"linked members are never suggested or ranked",
                 {local("linked", "Alex", "qqqqq"), local("near", "Alexandra")},
                 {pk("aaaaa", "", "Alex")},
                 {{"", {"near"}}}},
        PlanCase{"a blank PluralKit name gets nothing",
                 {local("x", "Alex")},
                 {pk("aaaaa", "", "  ")},
                 {{"", {}}}},
        PlanCase{"a near name is ranked but not suggested; equal pronouns rank first",
                 {local("ann", "Mary Ann"), local("ann2", "Ann Marie", {}, "she/her"),
                  local("far", "Robin")},
                 {pk("aaaaa", "", "Ann Lee", "she/her")},
                 {{"", {"ann2", "ann"}}}},
        PlanCase{"six equal scores keep the first five labels",
                 {local("f", "Kit", {}, {}, std::string("F")),
                  local("b", "kit", {}, {}, std::string("B")),
                  local("e", "Kit", {}, {}, std::string("E")),
                  local("a", "KIT", {}, {}, std::string("A")),
                  local("d", "Kit", {}, {}, std::string("D")),
                  local("c", " kit", {}, {}, std::string("C"))},
                 {pk("aaaaa", "", "Kit")},
                 {{"", {"a", "b", "c", "d", "e"}}}},
        PlanCase{"a name that contains a long local name",
                 {local("long", std::string(60, 'x')), local("short", "xx")},
                 {pk("aaaaa", "", std::string(61, 'x'))},
                 {{"", {"short", "long"}}}},
        PlanCase{"a long name that contains the PluralKit name",
                 {local("long", "the " + std::string(60, 'y') + " one")},
                 {pk("aaaaa", "", "yyy")},
                 {{"", {"long"}}}},
        PlanCase{"names that share no substring get no suggestion and no match",
                 {local("bob", "Bob")},
                 {pk("aaaaa", "", "Al"), pk("bbbbb", "", "Kim"), pk("ccccc", "", "Zed"),
                  pk("ddddd", "", "Ash"), pk("eeeee", "", "Sky"), pk("fffff", "", "Io")},
                 {{"", {}}, {"", {}}, {"", {}}, {"", {}}, {"", {}}, {"", {}}}}));

// One member for each default action: an id already linked, a single local member of the same
// name, and a blank name. The decisions are keyed by the compact id, so "AAA-AA" is found under
// "aaaaa".
TEST(PkMemberDecisions, DefaultsFollowTheResolution) {
    const std::vector<MemberCandidate> candidates = {local("linked", "Zed", "ccccc"),
                                                     local("alex", "Alex")};
    const auto plan = planPkMemberResolution(
        candidates, {pk("ccccc", kUuid, "Zed"), pk("AAA-AA", "", "Alex"), pk("bbbbb", "", "")},
        "abcde");
    const auto decisions = defaultPkMemberDecisions(plan);
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_EQ(decisions.at("ccccc").action, PkMemberResolutionAction::LinkExact);
    EXPECT_EQ(decisions.at("aaaaa"),
              (PkMemberDecision{"aaaaa", PkMemberResolutionAction::LinkExisting, "alex"}));
    EXPECT_EQ(decisions.at("bbbbb"),
              (PkMemberDecision{"bbbbb", PkMemberResolutionAction::CreateLocal, std::nullopt}));
    // An exact link leaves no matches and a blank name finds none, so neither asks for a review. A
    // lone suggestion still does, although its default action is already to link.
    EXPECT_FALSE(pkMemberNeedsReview(plan.resolutions[0]));
    EXPECT_TRUE(pkMemberNeedsReview(plan.resolutions[1]));
    EXPECT_FALSE(pkMemberNeedsReview(plan.resolutions[2]));
    EXPECT_EQ(pkMemberKey("", "u-1"), "u-1");
}

}  // namespace
}  // namespace tambrel::pluralkit
