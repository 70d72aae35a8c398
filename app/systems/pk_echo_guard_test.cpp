/*
 * Checks the echo guard's keys, window and capacity on a clock moved by hand, so no test waits for
 * real time.
 */
#include "systems/pk_echo_guard.h"

#include <gtest/gtest.h>

namespace tambrel::systems {
namespace {

// A missing id and an empty one must give the same key, and capitals in an id must not split one
// object into two.
TEST(PkEchoGuardTest, KeysByKindAndLowerCaseId) {
    const struct {
        PkWriteKind kind;
        std::optional<std::string> id;
        const char* key;
    } cases[] = {
        {PkWriteKind::Member, "0A1B2C3D-AAAA-BBBB-CCCC-0123456789AB",
         "member:0a1b2c3d-aaaa-bbbb-cccc-0123456789ab"},
        {PkWriteKind::Group, "Abcde", "group:abcde"},
        {PkWriteKind::System, std::nullopt, "system:@me"},
        {PkWriteKind::System, "", "system:@me"},
    };
    for (const auto& c : cases) EXPECT_EQ(PkEchoGuard::keyOf(c.kind, c.id), c.key) << c.key;
}

TEST(PkEchoGuardTest, RemembersTheSentFieldsWithinTheWindow) {
    int64_t now = 1'000;
    // The guard reads now by reference, so adding to the variable moves its clock; the window is
    // the default 120000 ms.
    PkEchoGuard guard([&now] { return now; });
    guard.noteWriteWithFields(PkWriteKind::Member, "U1", Json{{"name", "Ash"}, {"color", "ff0000"}});
    guard.noteWrite(PkWriteKind::Group, "G1");
    const auto member = guard.recentWrite(PkWriteKind::Member, "u1");
    ASSERT_TRUE(member);
    EXPECT_EQ(member->atMs, 1'000);
    EXPECT_EQ(member->fields, (std::vector<std::string>{"name", "color"}));  // as sent
    // Kinds do not mix: the same id as a group is another object.
    EXPECT_FALSE(guard.recentWrite(PkWriteKind::Group, "u1"));
    // A second write of the object replaces the first and restarts its window.
    now += 100'000;
    guard.noteWrite(PkWriteKind::Member, "U1");
    now += 100'000;
    // The clock stands at 201000. The member's second write, made at 101000, is 100000 ms old and
    // kept; the group's, made at 1000, is 200000 ms old and dropped.
    ASSERT_TRUE(guard.recentWrite(PkWriteKind::Member, "u1"));
    EXPECT_TRUE(guard.recentWrite(PkWriteKind::Member, "u1")->fields.empty());
    EXPECT_FALSE(guard.recentWrite(PkWriteKind::Group, "g1"));
    EXPECT_EQ(guard.size(), 1u);
}

TEST(PkEchoGuardTest, DropsTheOldestBeyondItsCapacity) {
    int64_t now = 0;
    PkEchoGuard guard([&now] { return now; });
    // The bound is inclusive, so 257 writes go in at times 1 to 257. That is one over the capacity
    // of 256, and m0, the oldest, goes. The times lie far inside the window, so age plays no part.
    for (size_t i = 0; i <= PkEchoGuard::kCapacity; ++i) {
        ++now;
        guard.noteWrite(PkWriteKind::Member, "m" + std::to_string(i));
    }
    EXPECT_EQ(guard.size(), PkEchoGuard::kCapacity);
    EXPECT_FALSE(guard.recentWrite(PkWriteKind::Member, "m0"));
    EXPECT_TRUE(guard.recentWrite(PkWriteKind::Member, "m1"));
    EXPECT_TRUE(guard.recentWrite(PkWriteKind::Member, "m" + std::to_string(PkEchoGuard::kCapacity)));
}

}  // namespace
}  // namespace tambrel::systems
