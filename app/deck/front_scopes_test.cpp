/*
 * Checks the scope filter, the agreement flag and the texts made from them, using members that
 * carry nothing but an id. A table covers the flag through frontScopesOf, and the other tests
 * follow its result into nobodyFronting, frontTitle and frontSubtitle.
 */
#include "deck/front_scopes.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tambrel::deck {
namespace {

// An id may be given twice, which the case on repeats relies on.
std::vector<graph::Member> members(std::initializer_list<const char*> ids) {
    std::vector<graph::Member> out;
    for (const char* id : ids) {
        graph::Member m;
        m.id = id;
        out.push_back(m);
    }
    return out;
}

// One front is enough, since the flag asks only whether the list is empty.
std::vector<graph::CustomFront> customFront() {
    graph::CustomFront front;
    front.id = "cf";
    return {front};
}

struct Case {
    const char* name;
    std::vector<graph::CustomFront> custom;
    std::vector<graph::Member> current, global;
    // Left empty for no limit; a set keeps only the ids in it.
    std::optional<std::set<std::string>> scope;
    bool same;
};

// Order is ignored, but {a, a} against {a, b} fails although both have two entries. Where the
// scope removes everyone, both lists end up empty, and that counts as not agreeing.
TEST(FrontScopes, HereAndEverywhereAgreeOnlyOnTheSameMembersAndNoCustomFront) {
    const Case cases[] = {
        {"same members in another order", {}, members({"a", "b"}), members({"b", "a"}), {}, true},
        {"a live custom front", customFront(), members({"a"}), members({"a"}), {}, false},
        {"nobody fronting here", {}, {}, {}, {}, false},
        {"different length", {}, members({"a"}), members({"a", "b"}), {}, false},
        {"repeats do not make a longer list equal",
         {},
         members({"a", "a"}),
         members({"a", "b"}),
         {},
         false},
        {"the scope leaves the same members",
         {},
         members({"a", "x"}),
         members({"a", "y"}),
         std::set<std::string>{"a"},
         true},
        {"the scope excludes everyone fronting",
         {},
         members({"x"}),
         members({"x"}),
         std::set<std::string>{"a"},
         false},
    };
    for (const Case& c : cases) {
        // The current list also serves as the preview, which the flag does not depend on.
        const auto scopes = frontScopesOf(c.custom, c.current, c.current, c.global, {}, c.scope);
        EXPECT_EQ(scopes.sameLocalAndGlobal, c.same) << c.name;
    }
}

// With scope {a}, x drops out of each member list: the preview and online lists keep one member
// and the global list none. The custom front stays, and it alone would be enough to make
// nobodyFronting false.
TEST(FrontScopes, TheScopeLimitsEveryMemberListButNotTheCustomFronts) {
    const auto scopes =
        frontScopesOf(customFront(), members({"a", "x"}), members({"a"}), members({"x"}),
                      members({"a", "x"}), std::set<std::string>{"a"});
    EXPECT_EQ(scopes.previewFronters.size(), 1u);
    EXPECT_TRUE(scopes.globalFronters.empty());
    EXPECT_EQ(scopes.onlineFronters.size(), 1u);
    EXPECT_EQ(scopes.customFronts.size(), 1u);
    EXPECT_FALSE(nobodyFronting(scopes));
    EXPECT_TRUE(nobodyFronting(
        frontScopesOf({}, members({"x"}), {}, members({"x"}), {}, std::set<std::string>{"a"})));
}

// Expected words are taken from the same Terminology object, so the test does not fix its default
// wording. "Global" and the "local · global" pattern are compared as source text, so no
// translation may be loaded.
TEST(FrontScopes, TitleAndSubtitleFollowTheWords) {
    Terminology words;
    const auto one = frontScopesOf({}, members({"a"}), members({"a"}), members({"a"}), {}, {});
    EXPECT_EQ(frontTitle(one, words), words.frontWord());
    EXPECT_EQ(frontSubtitle(one, words), "1 " + words.frontWordLower(false));
    const auto two =
        frontScopesOf({}, members({"a", "b"}), members({"a", "b"}), members({"a", "b"}), {}, {});
    EXPECT_EQ(frontSubtitle(two, words), "2 " + words.frontWordLower(true));

    // The member lists are equal here; the custom front alone switches both texts to the global
    // form.
    const auto apart =
        frontScopesOf(customFront(), members({"a"}), members({"a"}), members({"a"}), {}, {});
    EXPECT_EQ(frontTitle(apart, words), "Global " + words.frontWordLower());
    EXPECT_EQ(frontSubtitle(apart, words), "1 local · 1 global");
}

}  // namespace
}  // namespace tambrel::deck
