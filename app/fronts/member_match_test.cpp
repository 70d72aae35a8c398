/*
 * Checks the order rank() gives for a whole list, then score() alone on single members. The list
 * mixes plain, archived, accented and display-name members, so that one set of queries covers
 * trimming, letter case and ties.
 */
#include "fronts/member_match.h"

#include <gtest/gtest.h>

namespace tambrel::fronts {
namespace {

// A null pronouns or displayName leaves that field unset, which differs from setting it to an
// empty text.
graph::Member member(const char* id, const char* name, const char* pronouns = nullptr,
                     bool archived = false, const char* displayName = nullptr) {
    graph::Member m;
    m.id = id;
    m.name = name;
    if (pronouns) m.pronouns = pronouns;
    if (displayName) m.displayName = displayName;
    m.archived = archived;
    return m;
}

TEST(MemberMatch, RanksByScoreThenGivenOrder) {
    const std::vector<graph::Member> members = {
        member("sal", "Sal"),
        member("bo", "Bo", "she/her"),
        member("alex", "Alex"),
        member("al", "Al"),
        member("arch", "Archived Al", nullptr, true),
        member("kit", "Kit", nullptr, false, "ALEXANDRA"),
        member("eo", "Éowyn"),
    };
    struct Case {
        const char* query;
        // Ids in the expected order. For "al", Al is equal, Alex and Kit (by display name) start
        // with it, and Sal and Archived Al contain it; the archived one is last there by its place
        // in the list, not by its flag.
        std::vector<std::string> shown;
    } cases[] = {
        {"al", {"al", "alex", "kit", "sal", "arch"}},
        {"  AL ", {"al", "alex", "kit", "sal", "arch"}},
        {"her", {"bo"}},
        {"", {"sal", "bo", "alex", "al", "kit", "eo", "arch"}},
        {"   ", {"sal", "bo", "alex", "al", "kit", "eo", "arch"}},
        {"alexandra", {"kit"}},
        {"éow", {"eo"}},
        {"ÉOWYN", {"eo"}},
        {"zz", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> shown;
        // The index lives only for this expression; the positions come back by value and outlast
        // it.
        for (size_t i : MemberSearchIndex(members).rank(c.query)) shown.push_back(members[i].id);
        EXPECT_EQ(shown, c.shown) << c.query;
    }
}

TEST(MemberMatch, Scores) {
    struct Case {
        graph::Member m;
        // Given already trimmed and in lower case, since score() compares it as it stands.
        const char* query;
        int score;
    } cases[] = {
        {member("a", "Al"), "al", 4},
        {member("a", "Alex"), "al", 3},
        {member("a", "Sal"), "al", 2},
        {member("a", "Bo", "she/her"), "her", 1},
        {member("a", "Bo", "she/her"), "al", 0},
        {member("a", "Bo", nullptr, false, "Alba"), "alba", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemberSearchIndex::score(MemberSearchIndex::fold(c.m), c.query), c.score)
            << c.query;
    }
}

}  // namespace
}  // namespace tambrel::fronts
