#include "graph/member_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tambrel::graph {
namespace {

Member named(std::string id, std::string name) {
    Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

std::vector<std::string> namesOf(MemberRange members) {
    std::vector<std::string> out;
    for (const Member& m : members) out.push_back(m.name);
    return out;
}

TEST(SharedMembers, CopiesShareTheRecordsAndCompareByThem) {
    const SharedMembers list{named("a", "Ash"), named("b", "Bea")};
    const SharedMembers copy = list;  // NOLINT: the copy is what is checked
    EXPECT_EQ(&copy[1], &list[1]);
    EXPECT_EQ(copy, list);
    // The same members in records of their own are another list.
    EXPECT_NE(SharedMembers(list.toVector()), list);
    EXPECT_EQ(list.toVector()[1].name, "Bea");
    EXPECT_TRUE(SharedMembers{}.empty());
}

// A copy shares the list of records itself: handing a list of thousands on walks none of it.
TEST(SharedMembers, ACopySharesTheListOfRecords) {
    const SharedMembers list{named("a", "Ash"), named("b", "Bea")};
    const SharedMembers copy = list;  // NOLINT: the copy is what is checked
    EXPECT_EQ(&copy.records(), &list.records());
    // Records gathered again are the same list.
    EXPECT_EQ(SharedMembers(list.records()), list);
    SharedMembers moved = list;
    const SharedMembers taken = std::move(moved);
    EXPECT_EQ(taken, list);
    EXPECT_TRUE(moved.empty());  // NOLINT: a moved-from list reads as empty
    EXPECT_EQ(moved.begin(), moved.end());
    EXPECT_EQ(moved, SharedMembers{});
}

// A range reads either list the same way, also through the algorithms.
TEST(MemberRange, ReadsAVectorAndSharedRecordsAlike) {
    const std::vector<Member> plain{named("a", "Ash"), named("b", "Bea"), named("c", "Cy")};
    const SharedMembers shared(plain);
    for (const MemberRange range : {MemberRange(plain), MemberRange(shared)}) {
        ASSERT_EQ(range.size(), 3u);
        EXPECT_EQ(namesOf(range), (std::vector<std::string>{"Ash", "Bea", "Cy"}));
        EXPECT_EQ(range.front().id, "a");
        EXPECT_EQ(range.back().id, "c");
        const auto found = std::find_if(range.begin(), range.end(),
                                        [](const Member& m) { return m.id == "b"; });
        ASSERT_NE(found, range.end());
        EXPECT_EQ(found - range.begin(), 1);
        EXPECT_EQ(found->name, "Bea");
        EXPECT_EQ((range.end() - 1)->name, "Cy");
    }
    EXPECT_EQ(&MemberRange(shared)[2], &shared[2]);
    EXPECT_EQ(&MemberRange(plain)[2], &plain[2]);
    EXPECT_TRUE(MemberRange(std::vector<Member>{}).empty());
    EXPECT_TRUE(namesOf(SharedMembers{}).empty());
}

}  // namespace
}  // namespace tambrel::graph
