/*
 * Checks the catalogues of generated systems by their visible results: entry counts, roll
 * thresholds, the draws a pick makes, slugs and collectible ids. Game characters come straight
 * from their list, while drawnSingers rebuilds the singer cards by name from the pools. The
 * numbers hang together across tests: 17 and 14 legendary entries in the era table return as the
 * bound 31 of a scripted pick. Picks run on ScriptedSource, which makes the draws themselves
 * observable.
 */
#include "devmode/synth/catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>

namespace tambrel::synth {
namespace {

using R = Rarity;

// The special entry every theme's mythic tier ends with.
constexpr std::string_view kSpecialName = "Lantern Warden";

// The singers a singer-themed system draws from, in catalogue order, as the draws find them.
std::vector<SingerCard> drawnSingers() {
    std::vector<SingerCard> out;
    // The special entry is among these names but has no singer card, so the lookup drops it: 35
    // names give 34 cards. allNames returns by value, which keeps the vector alive for the loop
    // after the temporary pools are gone.
    for (const std::string& name : buildRarityPools(GenerationTheme::VocaloidFields).allNames()) {
        if (const SingerCard* card = lookupSingerCard(name)) out.push_back(*card);
    }
    return out;
}

// Callers name Key, since it cannot be deduced from the arguments. Only pairs that occur get an
// entry, so comparing with an expected table also fails on a pair the table does not list.
template <typename Key>
std::map<std::pair<Key, R>, int> countBy(auto cards, auto key) {
    std::map<std::pair<Key, R>, int> out;
    for (const auto& card : cards) ++out[{key(card), card.rarity}];
    return out;
}

TEST(Catalogues, GameCharactersHaveTheirShapeByEraAndRole) {
    const auto& cards = gameCharacterCards();
    ASSERT_EQ(cards.size(), 143u);
    const auto byEra = countBy<TouhouEra>(cards, [](const auto& c) { return c.era; });
    using E = TouhouEra;
    // By era the rows add up to 23, 26, 29, 24, 17, 14 and 10, together the 143 entries.
    const std::map<std::pair<E, R>, int> eras = {
        {{E::WindowsEra1, R::Common}, 2},   {{E::WindowsEra1, R::Uncommon}, 12},
        {{E::WindowsEra1, R::Rare}, 9},     {{E::WindowsEra2, R::Uncommon}, 11},
        {{E::WindowsEra2, R::Rare}, 14},    {{E::WindowsEra2, R::Epic}, 1},
        {{E::WindowsEra3, R::Uncommon}, 5}, {{E::WindowsEra3, R::Rare}, 19},
        {{E::WindowsEra3, R::Epic}, 5},     {{E::Print, R::Rare}, 1},
        {{E::Print, R::Epic}, 6},           {{E::Print, R::Legendary}, 17},
        {{E::Modern, R::Uncommon}, 3},      {{E::Modern, R::Rare}, 4},
        {{E::Modern, R::Epic}, 9},          {{E::Modern, R::Mythic}, 1},
        {{E::Pc98, R::Legendary}, 14},      {{E::Fighting, R::Uncommon}, 4},
        {{E::Fighting, R::Epic}, 5},        {{E::Fighting, R::Mythic}, 1},
    };
    EXPECT_EQ(byEra, eras);
    using T = TouhouRole;
    const auto byRole = countBy<TouhouRole>(cards, [](const auto& c) { return c.role; });
    // The same entries along the other column, so tier totals must agree with the era table:
    // legendary is 4 + 7 + 18 + 2 = 31 here and 17 + 14 = 31 there.
    const std::map<std::pair<T, R>, int> roles = {
        {{T::PlayableLead, R::Common}, 2}, {{T::PlayableLead, R::Uncommon}, 1},
        {{T::StageBoss, R::Uncommon}, 20}, {{T::StageBoss, R::Rare}, 34},
        {{T::StageBoss, R::Epic}, 10},     {{T::StageBoss, R::Mythic}, 2},
        {{T::Midboss, R::Uncommon}, 3},    {{T::Midboss, R::Rare}, 9},
        {{T::Midboss, R::Epic}, 2},        {{T::Midboss, R::Legendary}, 4},
        {{T::ExtraBoss, R::Uncommon}, 10}, {{T::ExtraBoss, R::Rare}, 1},
        {{T::ExtraBoss, R::Epic}, 5},      {{T::ExtraBoss, R::Legendary}, 7},
        {{T::Phantasm, R::Uncommon}, 1},   {{T::Supporting, R::Rare}, 3},
        {{T::Supporting, R::Epic}, 6},     {{T::Supporting, R::Legendary}, 18},
        {{T::PrintOnly, R::Epic}, 3},      {{T::PrintOnly, R::Legendary}, 2},
    };
    EXPECT_EQ(byRole, roles);
}

TEST(Catalogues, SingersHaveTheirShapeByVendor) {
    const auto cards = drawnSingers();
    ASSERT_EQ(cards.size(), 34u);
    using V = VocaloidVendor;
    const auto byVendor = countBy<V>(cards, [](const auto& c) { return c.vendor; });
    // No row is mythic, which is why the singers' mythic pool holds just the special entry. The
    // legendary rows, 2 and 5, give the bound 7 in the pick test.
    const std::map<std::pair<V, R>, int> vendors = {
        {{V::Brightwave, R::Common}, 1},      {{V::Brightwave, R::Uncommon}, 3},
        {{V::Brightwave, R::Rare}, 2},        {{V::LumenTone, R::Rare}, 2},
        {{V::LumenTone, R::Epic}, 3},         {{V::CinderVox, R::Epic}, 3},
        {{V::CinderVox, R::Legendary}, 2},    {{V::HarborSound, R::Uncommon}, 2},
        {{V::HarborSound, R::Rare}, 2},       {{V::QuillVoice, R::Rare}, 1},
        {{V::QuillVoice, R::Epic}, 1},        {{V::ProducerArchetype, R::Rare}, 3},
        {{V::ProducerArchetype, R::Epic}, 4}, {{V::ProducerArchetype, R::Legendary}, 5},
    };
    EXPECT_EQ(byVendor, vendors);
    // Comparing two booleans checks both directions: a producer has the archetype vendor, and an
    // entry of that vendor is a producer.
    for (const SingerCard& card : cards) {
        EXPECT_EQ(card.role == VocaloidRole::Producer, card.vendor == V::ProducerArchetype)
            << card.name;
    }
}

TEST(Catalogues, NamesAreUniqueAndLookupsExact) {
    // One set spans the three catalogues because rarityOfCharacter goes by name alone: a name
    // shared by two of them would hide the rarity of one.
    std::set<std::string_view> names;
    for (const auto& c : gameCharacterCards()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
    const auto singers = drawnSingers();
    for (const auto& c : singers) EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_TRUE(names.insert(kSpecialName).second);
    ASSERT_NE(lookupSpecialCard(kSpecialName), nullptr);
    EXPECT_EQ(lookupSpecialCard(kSpecialName)->rarity, R::Mythic);

    const auto& first = gameCharacterCards().front();
    ASSERT_NE(lookupGameCharacterCard(first.name), nullptr);
    EXPECT_EQ(lookupGameCharacterCard(first.name)->name, first.name);
    // The capitals differ from the stored name only by case, so finding nothing shows that the
    // lookup does not fold case.
    std::string upper(first.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lookupGameCharacterCard(upper), nullptr);
    EXPECT_EQ(lookupSingerCard(first.name), nullptr);
    EXPECT_NE(lookupSingerCard("Lira Sol"), nullptr);
    EXPECT_EQ(lookupSpecialCard("lantern warden"), nullptr);

    EXPECT_EQ(rarityOfCharacter(kSpecialName), R::Mythic);
    EXPECT_EQ(rarityOfCharacter(first.name), first.rarity);
    EXPECT_EQ(rarityOfCharacter(singers.front().name), singers.front().rarity);
    EXPECT_EQ(rarityOfCharacter("Member"), R::Epic);
}

TEST(RarityForRoll, ThresholdsAreStrictUpperBounds) {
    // A bound belongs to the tier above it: 0.5999999 is still common, 0.6 already uncommon.
    // nextafter gives the largest double below 1, the highest roll a draw from [0, 1) can make.
    const struct {
        double roll;
        R tier;
    } cases[] = {
        {0.0, R::Common},      {0.5999999, R::Common},
        {0.6, R::Uncommon},    {0.85, R::Rare},
        {0.95, R::Epic},       {0.99, R::Legendary},
        {0.9999, R::Ultra},    {0.9999989, R::Ultra},
        {0.999999, R::Mythic}, {std::nextafter(1.0, 0.0), R::Mythic},
        {1.0, R::Mythic},      {std::numeric_limits<double>::quiet_NaN(), R::Mythic},
    };
    for (const auto& c : cases) EXPECT_EQ(rarityForRoll(c.roll), c.tier) << c.roll;
}

// A source that hands out fixed draws and counts them.
struct ScriptedSource {
    // Handed out front first. A test must script at least as many draws as the code takes, since
    // front() on an empty deque is undefined.
    std::deque<double> doubles;
    std::deque<uint32_t> ints;
    // The bound of every nextInt call, in call order; it shows which pool size was used, or that
    // no call was made.
    std::vector<uint64_t> bounds;
    double nextDouble() {
        const double d = doubles.front();
        doubles.pop_front();
        return d;
    }
    uint32_t nextInt(uint64_t bound) {
        bounds.push_back(bound);
        const uint32_t i = ints.front();
        ints.pop_front();
        return i;
    }
};

TEST(RarityPools, PickStepsDownPastEmptyTiers) {
    const RarityPools game = buildRarityPools(GenerationTheme::GensokyoForge);
    EXPECT_EQ(game.pool(R::Common).size(), 2u);
    EXPECT_EQ(game.pool(R::Ultra).size(), 0u);
    // Two game characters are mythic, one modern and one fighting, and the special entry follows
    // them; it also makes the total 144 rather than 143.
    ASSERT_EQ(game.pool(R::Mythic).size(), 3u);
    EXPECT_EQ(game.pool(R::Mythic).back(), kSpecialName);
    EXPECT_EQ(game.allNames().size(), 144u);
    EXPECT_EQ(buildRarityPools(GenerationTheme::Orchard).allNames(), game.allNames());
    const RarityPools singers = buildRarityPools(GenerationTheme::VocaloidFields);
    EXPECT_EQ(singers.allNames().size(), 35u);
    EXPECT_EQ(singers.pool(R::Mythic), std::vector<std::string>{std::string(kSpecialName)});

    {
        // An ultra roll lands on legendary, with the legendary pool's size as bound.
        ScriptedSource source{{0.99995}, {2}, {}};
        // 0.99995 lies between 0.9999, where ultra starts, and 0.999999, where mythic does. The
        // empty ultra pool costs one step down, and the scripted 2 selects the third legendary
        // name.
        EXPECT_EQ(game.pickCharacter(source), game.pool(R::Legendary)[2]);
        EXPECT_EQ(source.bounds, std::vector<uint64_t>{31});
    }
    {
        // Singers have no ultra either.
        ScriptedSource source{{0.99995}, {0}, {}};
        EXPECT_EQ(singers.pickCharacter(source), singers.pool(R::Legendary)[0]);
        EXPECT_EQ(source.bounds, std::vector<uint64_t>{7});
    }
    {
        // Only a rare name: a common roll has nothing below it and gives none after one draw.
        RarityPools sparse;
        sparse.append(R::Rare, "Only");
        ScriptedSource common{{0.1}, {}, {}};
        // The search never goes up to a higher tier: the pick returns before nextInt, so the empty
        // int script is enough.
        EXPECT_EQ(sparse.pickCharacter(common), std::nullopt);
        EXPECT_TRUE(common.doubles.empty());
        EXPECT_TRUE(common.bounds.empty());
        // 0.96 rolls epic, and one step down reaches the rare name.
        ScriptedSource epic{{0.96}, {0}, {}};
        EXPECT_EQ(sparse.pickCharacter(epic), "Only");
    }
    {
        RarityPools empty;
        ScriptedSource untouched{{0.5}, {0}, {}};
        EXPECT_EQ(empty.pickCharacter(untouched), std::nullopt);
        EXPECT_EQ(untouched.doubles.size(), 1u);  // nothing drawn
    }
}

TEST(Slugify, OneRuleForNamesAndPaths) {
    // The rows cover separators in a row, at both ends and alone. The accented letter and the
    // blank after it form one run, hence a single underscore.
    const struct {
        const char* text;
        const char* slug;
    } cases[] = {
        {"Snack hunter!", "snack_hunter"},
        {"   Leading blanks", "leading_blanks"},
        {"--Aster  Ashgrove--", "aster_ashgrove"},
        {"Mixed CASE 42", "mixed_case_42"},
        {"caf\u00E9 au lait", "caf_au_lait"},  // é is not a to z
        {"\u212Aelvin", "kelvin"},             // the Kelvin sign lower-cases to k
        {"\U0001F3A4 mic", "mic"},
        {"!!!", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.slug) << c.text;
}

TEST(CollectibleIds, ParseTable) {
    const std::string named = "aster_ashgrove";
    // Numbers are in base 32, with the letters up to v as digits: 10 is 1 * 32 + 0 = 32 and -V is
    // -31. Blanks around a number are ignored, and an empty rest is 0. A rest that is neither a
    // known slug nor a number, such as zz with its z outside the digits, is numbered by its hash.
    const struct {
        std::string text;
        std::optional<CollectibleId> id;
    } cases[] = {
        {"touhou:", NumberedCollectibleId{0}},
        {"touhou:10", NumberedCollectibleId{32}},
        {"touhou:-V", NumberedCollectibleId{-31}},
        {"touhou: 7 ", NumberedCollectibleId{7}},
        {"touhou:" + named, NamedCollectibleId{named}},
        {"touhou:under_score", NumberedCollectibleId{synthHash("under_score")}},
        {"touhou:zz", NumberedCollectibleId{synthHash("zz")}},
        // Beyond the signed 64-bit range: read as text.
        {"touhou:vvvvvvvvvvvvvvvvvvvvvvvvvv",
         NumberedCollectibleId{synthHash("vvvvvvvvvvvvvvvvvvvvvvvvvv")}},
        {"vocaloid:10", std::nullopt},
        {"Touhou:10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCollectibleId(c.text), c.id) << c.text;

    EXPECT_EQ(collectibleNumber("touhou:" + named), int64_t(synthHash(named)));
    EXPECT_EQ(collectibleNumber("touhou:10"), 32);
    EXPECT_EQ(collectibleNumber("elsewhere:10"), std::nullopt);
    EXPECT_EQ(namedCollectibleSlug("touhou:" + named), named);
    EXPECT_EQ(namedCollectibleSlug("touhou:10"), std::nullopt);
}

TEST(CollectibleIds, SlugSetsFollowTheCatalogue) {
    std::set<std::string> gameSlugs;
    for (const auto& c : gameCharacterCards()) gameSlugs.insert(slugify(c.name));
    // As many slugs as characters means that no two names collapse into one, which ids rely on
    // because they name a character by slug alone.
    ASSERT_EQ(gameSlugs.size(), 143u);
    int named = 0;
    int plushOfGame = 0;
    for (const std::string& slug : gameSlugs) {
        // Adding a bool counts the slugs that pass. The 24 plush slugs found here and the 3 names
        // checked below make up the 27 of the plush set.
        named += isNamedCollectibleSlug(slug);
        plushOfGame += isPlushSlug(slug);
    }
    EXPECT_EQ(named, 137);
    EXPECT_EQ(plushOfGame, 24);
    // The plush art outside the game characters: two singers and the special entry.
    for (const std::string_view name : {"Lira Sol", "Coro Lumen", "Lantern Warden"}) {
        EXPECT_TRUE(isPlushSlug(slugify(name))) << name;
        EXPECT_FALSE(isNamedCollectibleSlug(slugify(name))) << name;
    }
    EXPECT_FALSE(isPlushSlug("hollis_lanternfield"));
    EXPECT_FALSE(isNamedCollectibleSlug("under_score"));
}

TEST(CollectibleIds, PlushSlugOfANameInAnyCase) {
    const std::string_view slug = "aster_ashgrove";
    const GameCharacterCard* card = nullptr;
    for (const auto& c : gameCharacterCards()) {
        if (slugify(c.name) == slug) card = &c;
    }
    ASSERT_NE(card, nullptr);
    std::string shouted(card->name);
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(namedCharacterSlugFor(card->name), std::string(slug));
    EXPECT_EQ(namedCharacterSlugFor(shouted), std::string(slug));
    EXPECT_EQ(namedCharacterSlugFor("  " + shouted + "!"), std::string(slug));
    // A named character without plush art has no named picture.
    for (const auto& c : gameCharacterCards()) {
        // The first character without plush art is enough, hence the break; 143 - 24 = 119 of them
        // exist, so the loop does find one.
        const std::string s = slugify(c.name);
        if (!isPlushSlug(s)) {
            EXPECT_EQ(namedCharacterSlugFor(c.name), std::nullopt) << c.name;
            break;
        }
    }
}

}  // namespace
}  // namespace tambrel::synth
