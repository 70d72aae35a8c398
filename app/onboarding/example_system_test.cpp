/*
 * Tests the example parser and loader: the colour rules, the embedded text with its one parse per
 * container, the defaults for sparse input and the refusal of malformed input. Apart from the
 * embedded text, the cases are literals written next to their expectations.
 */
#include "onboarding/example_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/state/state_container.h"

namespace tambrel::onboarding {
namespace {

TEST(ExampleColor, ReadsHexAfterDroppingHashesAndKeepsTheLowTwentyFourBits) {
    struct Case {
        const char* text;
        std::optional<uint32_t> color;
    };
    // "##12#34" shows that hashes are dropped anywhere and not only in front; "#12 34" fails
    // because the blank interrupts the number.
    const Case cases[] = {
        {"#FF112233", 0x112233u},  // the leading FF is dropped: always opaque
        {"#4f9dde", 0x4F9DDEu},
        {"##12#34", 0x1234u},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"red", std::nullopt},
        {"#12 34", std::nullopt},
        {"#1FFFFFFFFFFFFFFFF", std::nullopt},  // beyond 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(parseExampleColor(c.text), c.color) << c.text;
}

TEST(ExampleSystemAsset, TheShippedAssetLoadsOnceWithItsLiveMembers) {
    state::Container container;
    const auto example = loadExampleSystem(container);
    ASSERT_NE(example, nullptr);
    // Compares addresses, since equal contents would also pass if the text had been parsed twice.
    EXPECT_EQ(loadExampleSystem(container).get(), example.get());
    // Each container parses its own: nothing of it is shared across the process.
    state::Container other;
    // The first example is still held here, so its address cannot have been reused for the second.
    EXPECT_NE(loadExampleSystem(other).get(), example.get());
    EXPECT_FALSE(example->members.empty());
    EXPECT_FALSE(example->liveMemberIds.empty());
    // The parser accepts live ids that no member has, so the embedded text is checked for them
    // here.
    for (const auto& id : example->liveMemberIds) {
        EXPECT_TRUE(std::any_of(example->members.begin(), example->members.end(),
                                [&](const ExampleMember& m) { return m.id == id; }))
            << id;
    }
}

TEST(ExampleSystemAsset, MissingFieldsTakeTheirDefaultsAndTheFirstLiveEntryCounts) {
    const auto example = parseExampleSystem(R"({
        "members": [{"id": "a"}, {"id": "b", "name": "Bee", "color": "#00FF00", "extra": 1}],
        "frontHistory": [{"isLive": false, "memberIds": ["a"]},
                         {"isLive": true, "memberIds": ["b"]},
                         {"isLive": true, "memberIds": ["a"]}]})");
    EXPECT_EQ(example.name, "System");
    ASSERT_EQ(example.members.size(), 2u);
    EXPECT_EQ(example.members[0].name, "?");
    EXPECT_EQ(example.members[0].color, std::nullopt);
    EXPECT_EQ(example.members[1].color, 0x00FF00u);
    // The first entry is not live and the third comes after the live one, so "a" must not appear.
    EXPECT_EQ(example.liveMemberIds, std::set<std::string>{"b"});
    EXPECT_TRUE(parseExampleSystem("{}").members.empty());
}

TEST(ExampleSystemAsset, MalformedAssetsAreRefused) {
    // Each text fails at a different point: an array as root, broken syntax, a missing id, a
    // numeric id and a front entry that is no object.
    for (const char* text : {"[1]", "{broken", R"({"members": [{"name": "no id"}]})",
                             R"({"members": [{"id": 7}]})", R"({"frontHistory": [3]})"}) {
        EXPECT_THROW((void)parseExampleSystem(text), FormatError) << text;
    }
}

}  // namespace
}  // namespace tambrel::onboarding
