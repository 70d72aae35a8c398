/*
 * Runs sameNameTails over a table of entry lists and compares whole results, so a tail at the
 * wrong position fails as surely as a wrong tail.
 */
#include "systems/same_name_tails.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "systems/systems_test_support.h"

namespace tambrel::systems {
namespace {

// A system of that name whose namespace id starts with the given bytes (the rest 0x00).
SystemRegistryEntry namedAt(std::string name, std::vector<uint8_t> head) {
    SystemRegistryEntry entry;
    entry.address = testing::address(0x00);
    // The id is cleared first so that the expected digits follow from head alone: {0x12, 0x34}
    // gives 1234 and then zeros.
    entry.address.namespaceId.fill(0);
    std::copy(head.begin(), head.end(), entry.address.namespaceId.begin());
    entry.name = std::move(name);
    return entry;
}

TEST(SameNameTails, TellApartOnlyTheSystemsThatShareAName) {
    using Tails = std::vector<std::optional<std::string>>;
    struct Case {
        const char* what;
        std::vector<SystemRegistryEntry> entries;
        Tails expected;
    };
    // The tails of one name share one length. abcde1 and abcde2 are alike in their first 4 and 5
    // digits and differ at 6, so the third Ash shows 990000 although fewer digits would set it
    // apart.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"one", {namedAt("Ash", {0xab, 0xcd})}, {std::nullopt}},
        {"different names",
         {namedAt("Ash", {0xab, 0xcd}), namedAt("Birch", {0xab, 0xcd})},
         {std::nullopt, std::nullopt}},
        {"a copy",
         {namedAt("Ash", {0xab, 0xcd}), namedAt("Birch", {0x11}), namedAt("Ash", {0x12, 0x34})},
         {"abcd", std::nullopt, "1234"}},
        {"letter case and blanks aside",
         {namedAt("Ash", {0xab, 0xcd}), namedAt(" ash ", {0x12, 0x34})},
         {"abcd", "1234"}},
        {"ids alike at the start take more digits",
         {namedAt("Ash", {0xab, 0xcd, 0xe1}), namedAt("Ash", {0xab, 0xcd, 0xe2}),
          namedAt("Ash", {0x99})},
         {"abcde1", "abcde2", "990000"}},
        {"no name twice", {namedAt("", {0x01}), namedAt("", {0x02})}, {"0100", "0200"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameNameTails(c.entries), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tambrel::systems
