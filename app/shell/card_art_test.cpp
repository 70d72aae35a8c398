/*
 * Checks the path from a reference to its art, then the pieces below it: the packs' name lookups,
 * the base-32 reader and the hash. Most cases sit in tables whose loops print the input on
 * failure. The touhou lookup is tried in three forms: a local function with known answers, an
 * empty function, and the default catalogue.
 */
#include "shell/card_art.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "devmode/synth/catalogue.h"

namespace tambrel::shell {
namespace {

// The distance between two neighbouring tarot cards in the 32-bit value, so 12 * kTop is the card
// with index 12, variant 0.
constexpr uint32_t kTop = 16777216u;

CardArt ref(const char* kind, uint32_t value) { return CardArtRef{kind, value}; }
CardArt asset(const char* path) { return CardArtAsset{path}; }

// A stand-in for the character catalogue: one named character, plus one that would smuggle a
// path.
std::optional<std::string> namedSlug(std::string_view id) {
    if (id == "touhou:reimu_hakurei") return std::string("reimu_hakurei");
    // Contains dots and slashes, which byName must refuse; the "touhou:sneaky" case then expects
    // the hash of the id and not a path.
    if (id == "touhou:sneaky") return std::string("../../etc/passwd");
    return std::nullopt;
}

// Expected numbers are literals where they can be worked out by hand, such as "10" giving 32.
// Where the text holds a character outside 0-9 and a-v, like the underscore in "wheel_of_fortune"
// or the w in "wolf", the hash function supplies the expectation. "KAITO" misses the
// case-sensitive slug list, yet all its letters are base-32 digits, so it becomes a number and not
// a hash.
TEST(CardArt, ReferencesResolveByNameThenByNumber) {
    struct Case {
        const char* reference;
        CardArt art;
    } cases[] = {
        {"tarot:fool", ref("tarot", 0)},
        {"tarot:hanged_man", ref("tarot", 12 * kTop)},
        {"tarot:HangedMan", ref("tarot", 12 * kTop)},
        {"tarot:High_Priestess", ref("tarot", 2 * kTop)},
        {"tarot:highpriestess", ref("tarot", 2 * kTop)},
        {"tarot:priestess", ref("tarot", 2 * kTop)},
        {"tarot:JUDGMENT", ref("tarot", 20 * kTop)},
        {"tarot:judgement", ref("tarot", 20 * kTop)},
        {"tarot:wheel", ref("tarot", 10 * kTop)},
        {"tarot:world", ref("tarot", 21 * kTop)},
        // Not a card name: the base-32 number, else the hash.
        {"tarot:10", ref("tarot", 32)},
        {"tarot:wheel_of_fortune", ref("tarot", fnv1a32Utf16("wheel_of_fortune"))},
        {"tarot:", ref("tarot", 0)},
        // The host pack has no names at all.
        {"host:fool", ref("host", 516885)},  // "fool" reads as a base-32 number
        {"host:wolf", ref("host", fnv1a32Utf16("wolf"))},
        {"host:v", ref("host", 31)},
        {"vocaloid:kaito", asset("assets/vocaloid/kaito.png")},
        {"vocaloid:hatsune_miku", asset("assets/vocaloid/hatsune_miku.png")},
        {"vocaloid:KAITO", ref("vocaloid", artNumberFromText("KAITO"))},
        {"vocaloid:kaito_x", ref("vocaloid", fnv1a32Utf16("kaito_x"))},
        {"touhou:reimu_hakurei", asset("assets/touhou/reimu_hakurei.png")},
        {"touhou:1", ref("touhou", 1)},
        {"touhou:sneaky", ref("touhou", fnv1a32Utf16("sneaky"))},
        // An unknown pack reads as tarot; no colon is the fool, variant 0.
        {"fumo2:lovers", ref("tarot", 6 * kTop)},
        {"lovers", ref("tarot", 0)},
        {"", ref("tarot", 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveCardArtReference(c.reference, namedSlug), c.art) << c.reference;
    }
}

// An empty function must lead to the numbered fallback instead of an exception from calling it.
TEST(CardArt, TouhouPackWithoutCatalogueOnlyNumbers) {
    EXPECT_EQ(resolveCardArtReference("touhou:reimu_hakurei", NamedCollectibleSlug{}),
              ref("touhou", fnv1a32Utf16("reimu_hakurei")));
}

TEST(CardArt, TouhouPackNamesTheCatalogueCharactersByDefault) {
    // Must be a character the real catalogue knows; if the catalogue stops listing it, this test
    // fails although the pack code is unchanged.
    const std::string slug = "aster_ashgrove";
    EXPECT_EQ(resolveCardArtReference("touhou:" + slug),
              CardArt(CardArtAsset{"assets/touhou/" + slug + ".png"}));
    EXPECT_EQ(CardArtPack(CardArtPackKind::Touhou).byName(slug),
              std::optional<CardArt>(CardArtAsset{"assets/touhou/" + slug + ".png"}));
    // A name outside the catalogue, and a slug in another letter case, are numbers.
    EXPECT_EQ(resolveCardArtReference("touhou:reimu_hakurei"),
              ref("touhou", fnv1a32Utf16("reimu_hakurei")));
    // Only the letters change and the underscore stays, so the mismatch comes from letter case
    // alone.
    std::string upper = slug;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(CardArtPack(CardArtPackKind::Touhou).byName(upper), std::nullopt);
}

TEST(CardArt, VocaloidPackHasElevenDistinctSlugsWithPictures) {
    const CardArtPack pack(CardArtPackKind::Vocaloid);
    // Repeated here instead of shared with the implementation, so that a slug changed or dropped
    // there is noticed.
    constexpr std::string_view kSlugs[] = {
        "hatsune_miku", "kagamine_rin", "kagamine_len", "megurine_luka", "kaito",         "meiko",
        "gumi",         "kamui_gakupo", "ia",           "kasane_teto",   "yuzuki_yukari",
    };
    std::set<std::string_view> seen;
    for (const std::string_view slug : kSlugs) {
        // insert() reports false in second for a slug already seen, which catches a duplicate in
        // this list.
        EXPECT_TRUE(seen.insert(slug).second) << slug;
        EXPECT_EQ(pack.byName(slug),
                  std::optional<CardArt>(
                      asset(("assets/vocaloid/" + std::string(slug) + ".png").c_str())));
    }
    // Any other name, and a slug in other letters, is numbered art.
    for (const std::string_view other : {"miku", "Hatsune_Miku", "", "assets/vocaloid/ia"}) {
        EXPECT_EQ(pack.byName(other), std::nullopt) << other;
    }
}

// The long cases sit on the limits: 7 followed by twelve v is 63 one bits, the largest value, and
// 8 followed by twelve zeros is 2 to the 63rd, which fits only with a minus sign. One more below
// that must fail.
TEST(CardArt, Base32IntegersReadWithinSixtyFourBits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"0", 0},
        {"10", 32},
        {"V", 31},
        {"  -v  ", -31},
        {"+1f", 47},
        {"7vvvvvvvvvvvv", kMax},
        {"8000000000000", std::nullopt},
        {"-8000000000000", kMin},
        {"-8000000000001", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"a_b", std::nullopt},
        {"w", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseBase32Integer(c.text), c.value) << c.text;
    }
}

// The inputs are UTF-8 bytes. The two-byte é takes one hash round and the four-byte emoji two,
// which a hash over bytes would not reproduce.
TEST(CardArt, HashIsFnv1aOverUtf16Units) {
    struct Case {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {"", 0x811C9DC5u},
        {"a", 0xE40C292Cu},
        {"\xC3\xA9", 0x6C0B6C44u},          // one unit, U+00E9
        {"\xF0\x9F\x98\x80", 0xCB31C4B8u},  // a surrogate pair, two units
    };
    for (const auto& c : cases) EXPECT_EQ(fnv1a32Utf16(c.text), c.hash) << c.text;
    // The empty text hashes to the start value 0x811C9DC5, but its art number is 0, as it is
    // handled before hashing.
    EXPECT_EQ(artNumberFromText(""), 0u);
}

}  // namespace
}  // namespace tambrel::shell
