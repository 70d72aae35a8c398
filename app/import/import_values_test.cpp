/*
 * Pins down how loosely typed import data becomes usable values: whole numbers, slugs, tag
 * symbols, avatar links, and JSON cleared of bookkeeping keys. The first three tests run tables
 * whose failures print the offending input, and the others check single calls. No test shares
 * state with another, so they can run in any order.
 */
#include "import/import_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "graph/graph_test_util.h"

namespace tambrel::importing {
namespace {

using graph::testing::J;

TEST(CoerceIntTest, ReadsIntegersRealsAndTexts) {
    struct Case {
        const char* json;
        std::optional<int64_t> expected;
    };
    // Reals are cut toward zero, so -12.9 gives -12 and not -13. Text must hold a whole number:
    // outer spaces and one plus sign pass, a fraction does not. The last two rows lie outside
    // int64_t and must give none instead of a wrapped value.
    const Case cases[] = {
        {"1690000000000", 1690000000000},
        {"-5", -5},
        {"12.9", 12},
        {"-12.9", -12},
        {"\"1690000000000\"", 1690000000000},
        {"\" 42 \"", 42},
        {"\"+7\"", 7},
        {"\"+-7\"", std::nullopt},
        {"\"12.5\"", std::nullopt},
        {"\"soon\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"1e300", std::nullopt},
        {"18446744073709551615", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coerceInt(J(c.json)), c.expected) << c.json;
    }
}

TEST(SlugFirstWordTest, FirstWordLowerCasedAndCut) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // Both long rows end at 24 characters: 26 ASCII letters lose two, and 25 accented ones lose
    // one. A blank name gives "-", so the slug is not empty here.
    const Case cases[] = {
        {"  Ash   Grey  ", "ash"},
        {"Ash\tGrey", "ash"},
        {"", "-"},
        {"   ", "-"},
        {"ÄNGEL", "ängel"},
        {"Abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwx"},
        // 25 two-byte letters: cut by characters, never inside one.
        {"ééééééééééééééééééééééééé", "éééééééééééééééééééééééé"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slugFirstWord(c.name), c.expected) << c.name;
    }
}

TEST(DefaultTagSymbolTest, ChosenByHueAndSaturation) {
    struct Case {
        const char* color;
        const char* symbol;
    };
    // #ff0040 has a hue near 345 degrees and still gets red's symbol, so red's range wraps past
    // zero. Grey, empty and three-digit colours share one symbol.
    const Case cases[] = {
        {"#ff0000", "♦"}, {"ff0000", "♦"},  {"#00ff00", "♣"}, {"#0000ff", "♠"},
        {"#808080", "◇"}, {"", "◇"},        {"#abc", "◇"},    {"#ffff00", "★"},
        {"#00ffff", "◆"}, {"#ff00ff", "♥"}, {"#ff0040", "♦"}, {"#ff8000", "★"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaultTagSymbol(c.color), c.symbol) << c.color;
    }
}

TEST(SpFieldDefinitionWantedTest, DropsUnusedBareHexNames) {
    const std::set<std::string, std::less<>> used = {"used"};
    const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
    EXPECT_TRUE(spFieldDefinitionWanted("used", hex32, used));
    EXPECT_TRUE(spFieldDefinitionWanted("used", "", used));
    EXPECT_FALSE(spFieldDefinitionWanted("other", hex32, used));
    // The space does not rescue the name: it still holds 32 hex digits. One digit fewer, as below,
    // and the name is kept.
    EXPECT_FALSE(spFieldDefinitionWanted("other", "0123456789abcdef 0123456789abcdef", used));
    EXPECT_FALSE(spFieldDefinitionWanted("other", "", used));
    EXPECT_TRUE(spFieldDefinitionWanted("other", hex32.substr(0, 31), used));
    EXPECT_TRUE(spFieldDefinitionWanted("other", "Likes", used));
}

TEST(SpAvatarUrlTest, LinkElseUuidElseNothing) {
    EXPECT_EQ(spAvatarUrl(J(R"({"avatarUrl":"https://a/b.png","avatarUuid":"u1"})")),
              "https://a/b.png");
    // An empty link counts as missing, so the uuid is joined to the given base with a slash.
    EXPECT_EQ(spAvatarUrl(J(R"({"avatarUrl":"","avatarUuid":"u1"})"), "https://host/avatars"),
              "https://host/avatars/u1");
    // Values of the wrong type are passed over without an error.
    EXPECT_EQ(spAvatarUrl(J(R"({"avatarUrl":5,"avatarUuid":null})")), "");
}

TEST(WithoutReservedKeysTest, StripsStampsAtEveryDepth) {
    // Stamps sit at the top, in a nested object and in an object inside an array; their parents
    // must survive.
    const Json in = J(R"({"a":1,"__tombstone":true,"__vv":{},"__hlc.a":"x",
        "nested":{"__hlc.b":"y","b":[{"__conflict.c":1,"c":2}]}})");
    EXPECT_EQ(withoutReservedKeys(in), J(R"({"a":1,"nested":{"b":[{"c":2}]}})"));
}

}  // namespace
}  // namespace tambrel::importing
