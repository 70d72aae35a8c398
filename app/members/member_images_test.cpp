#include "members/member_images.h"

#include <gtest/gtest.h>

namespace tambrel::members {
namespace {

using images::ImageAsset;
using images::ImageRole;

ImageAsset asset(const char* id, const char* owner, ImageRole role, bool primary) {
    ImageAsset a;
    a.id = id;
    a.ownerType = "member";
    a.ownerId = owner;
    a.role = role;
    a.isPrimary = primary;
    return a;
}

// The slot's primary picture wins wherever it stands; without one the first of the slot; a
// picture of another member or another role never fills it.
TEST(MemberImageOf, ThePrimaryPictureElseTheFirstOfTheSlot) {
    struct Case {
        const char* name;
        std::vector<ImageAsset> assets;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"primary after another",
         {asset("a1", "m1", ImageRole::Avatar, false), asset("a2", "m1", ImageRole::Avatar, true)},
         "a2"},
        {"no primary",
         {asset("a1", "m1", ImageRole::Avatar, false), asset("a2", "m1", ImageRole::Avatar, false)},
         "a1"},
        {"other member and role",
         {asset("x", "m2", ImageRole::Avatar, true), asset("b", "m1", ImageRole::Banner, true)},
         std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ImageAsset> got = memberImageOf(c.assets, "m1", ImageRole::Avatar);
        EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.shown) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::members
