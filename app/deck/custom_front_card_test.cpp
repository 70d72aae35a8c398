/*
 * Covers the pure helpers behind custom front cards: the suggested name, the save sheet's
 * proposal, the borrowed face with its badge count, and the front after a dissolve. The coroutines
 * that change a store are not run here. Names and dissolves are table driven through parameterised
 * tests; the rest are plain checks.
 */
#include "deck/custom_front_card.h"

#include <gtest/gtest.h>

#include "testing/case_name.h"

namespace tambrel::deck {
namespace {

using Ids = std::vector<std::string>;

// Derives each id from the name, "Ash" giving "id_Ash", so a test can write down the expected ids
// directly.
std::vector<graph::Member> named(const std::vector<std::string>& names) {
    std::vector<graph::Member> out;
    for (const auto& name : names) {
        graph::Member m;
        m.id = "id_" + name;
        m.name = name;
        out.push_back(m);
    }
    return out;
}

graph::CustomFront customFront(const std::string& id, Ids memberIds,
                               std::optional<std::string> primary = std::nullopt) {
    graph::CustomFront cf;
    cf.id = id;
    cf.memberIds = std::move(memberIds);
    cf.primaryMemberId = std::move(primary);
    return cf;
}

// `name` labels the case, while `members` holds the names handed to named().
struct NameCase {
    const char* name;
    std::vector<std::string> members;
    std::string expected;
};

const NameCase kNameCases[] = {
    {"no members", {}, "New custom front"},
    {"one member", {"Ash"}, "Ash"},
    {"two members", {"Ash", "Bo"}, "Ash & Bo"},
    {"five members", {"Ash", "Bo", "Cy", "Di", "Ed"}, "Ash & Bo & 3 more"},
};

class DefaultCustomFrontNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DefaultCustomFrontNameTest, Suggests) {
    EXPECT_EQ(defaultCustomFrontName(named(GetParam().members)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultCustomFrontNameTest, ::testing::ValuesIn(kNameCases),
                         tambrel::testing::ByCaseName());

TEST(CustomFrontProposalTest, BlankNameKeepsTheSheetOpen) {
    const auto members = named({"Ash", "Bo"});
    // The name trims to nothing, which rejects the whole proposal although the members and the
    // description are usable.
    EXPECT_EQ(proposalFrom(" \t ", "x", members, "id_Ash"), std::nullopt);
    const auto proposal = proposalFrom("  Duo ", "  ", members, "id_Bo");
    ASSERT_TRUE(proposal);
    EXPECT_EQ(proposal->name, "Duo");
    EXPECT_EQ(proposal->memberIds, (Ids{"id_Ash", "id_Bo"}));
    EXPECT_EQ(proposal->primaryMemberId, "id_Bo");
    EXPECT_EQ(proposal->description, std::nullopt);
    EXPECT_EQ(proposalFrom("Duo", " notes ", members, "id_Ash")->description, "notes");
}

TEST(CustomFrontFaceTest, RepresentativeAndBadgeCount) {
    EXPECT_EQ(representativeMemberId(customFront("x", {"a", "b"}, "b")), "b");
    EXPECT_EQ(otherMemberCount(customFront("x", {"a", "b"}, "b")), 1);
    // An empty primary id behaves like a missing one, so the first member is the face.
    EXPECT_EQ(representativeMemberId(customFront("x", {"a", "b"}, "")), "a");
    EXPECT_EQ(representativeMemberId(customFront("x", {})), std::nullopt);
    EXPECT_EQ(otherMemberCount(customFront("x", {})), 0);
    // "z" is not in the list, so no member is left out of the count.
    EXPECT_EQ(otherMemberCount(customFront("x", {"a", "b"}, "z")), 2);
}

struct DissolveCase {
    const char* name;
    Ids current;
    Ids expected;
};

// Each row dissolves "cf" with the members a and b. The order is compared too: those who stay keep
// their places and new ones follow in the custom front's own order, so {b, cf, z} has to become
// {b, z, a}.
const DissolveCase kDissolveCases[] = {
    {"custom front alone becomes its members", {"cf"}, {"a", "b"}},
    {"a member already fronting is not added twice", {"b", "cf", "z"}, {"b", "z", "a"}},
    {"custom front not fronting still adds its members", {"z"}, {"z", "a", "b"}},
};

class DissolvedFrontTest : public ::testing::TestWithParam<DissolveCase> {};

TEST_P(DissolvedFrontTest, Gives) {
    EXPECT_EQ(dissolvedFrontIds(GetParam().current, customFront("cf", {"a", "b"})),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DissolvedFrontTest, ::testing::ValuesIn(kDissolveCases),
                         tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::deck
