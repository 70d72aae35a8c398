/*
 * Pins the generator and the label hash to exact numbers, then checks the rules of the members
 * built on them: repeatability, batch sizes, ids, key order, tags and the plush flag. The fixed
 * numbers matter because a changed draw would give existing seeds other members. allMembers drains
 * a fresh stream into one list and can record the batch sizes, and most of the member tests
 * compare such lists.
 */
#include "devmode/synth/seeded_member_generator.h"

#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"

namespace tambrel::synth {
namespace {

// Outputs worked out with a separate script from the generator's published definition.
TEST(SeededRandom, MatchesFixedOutputs) {
    struct Case {
        const char* name;
        SeededRandom random;
        std::vector<uint32_t> expected;
    };
    // The second output of 0 is correct and no stall: the first step turns the second state word
    // into 2 ^ (3 ^ 1) = 0, and the output is computed from that word alone. Later steps make it
    // nonzero again.
    Case cases[] = {
        {"state 1 2 3 4", SeededRandom(1, 2, 3, 4), {11520, 0, 5927040, 70819200, 2031721883}},
        {"seeded from word 0", seedRandomFromWord(0), {3871117483u, 2823376218u, 2816976531u}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.expected.size(); ++i) got.push_back(c.random.next());
        EXPECT_EQ(got, c.expected);
    }
    // No draw has been made yet, so these are the four label hashes themselves; the first appears
    // again as the "xoshiro-s0" row of the hash test.
    EXPECT_EQ(seedRandomFromWord(0).state(),
              (std::array<uint32_t, 4>{1232235001u, 990900640u, 418224923u, 2988640500u}));
}

TEST(SeededRandom, LabelHashMatchesFixedValues) {
    struct Case {
        uint32_t seed;
        const char* label;
        uint32_t expected;
    };
    const Case cases[] = {{0, "", 2462723854u},
                          {0, "xoshiro-s0", 1232235001u},
                          {0x39c5bb, "streaming-tags", 338015554u},
                          {0xffffff, "streaming-members", 2122820022u}};
    for (const auto& c : cases) EXPECT_EQ(hashSeed32(c.seed, c.label), c.expected) << c.label;
}

TEST(SeededRandom, BoundedDrawsAndDoubles) {
    // The checks down to nextDouble share this one generator, so each expected value depends on
    // the draws before it. Adding or moving a check changes the numbers after it.
    SeededRandom r = seedRandomFromWord(0x39c5bb);
    std::vector<uint32_t> ints;
    for (int i = 0; i < 5; ++i) ints.push_back(r.nextInt(10));
    EXPECT_EQ(ints, (std::vector<uint32_t>{6, 8, 1, 8, 2}));
    EXPECT_EQ(r.nextInt(int64_t(1) << 32), 2116975167u);
    EXPECT_EQ(r.nextInt(int64_t(1) << 32), 789511408u);
    EXPECT_DOUBLE_EQ(r.nextDouble(), 0.9433709319313982);

    // A bound of 1 gives 0 and still takes exactly one draw.
    SeededRandom a = seedRandomFromWord(7);
    SeededRandom b = seedRandomFromWord(7);
    EXPECT_EQ(a.nextInt(1), 0u);
    b.next();
    EXPECT_EQ(a.state(), b.state());

    for (const int64_t bad : {int64_t(0), int64_t(-3)}) {
        try {
            (void)a.nextInt(bad);
            // Reached only if nextInt returned instead of throwing.
            ADD_FAILURE() << "no error for " << bad;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.reason(), QStringLiteral("max must be > 0"));
        }
    }
}

TEST(SeededRandom, ShuffleIsAPermutationAndEmptyListsDrawNothing) {
    SeededRandom r = seedRandomFromWord(42);
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7};
    shuffleInPlace(items, r);
    EXPECT_EQ(std::set<int>(items.begin(), items.end()).size(), 8u);
    // A shuffle may in principle return the original order, but the seed is fixed, so the outcome
    // is the same on every run.
    EXPECT_NE(items, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // The shuffle loop runs only from length 2 up, so lists of length 0 and 1 must leave the state
    // as it was.
    const auto before = r.state();
    std::vector<int> none;
    std::vector<int> one{9};
    shuffleInPlace(none, r);
    shuffleInPlace(one, r);
    EXPECT_EQ(r.state(), before);
}

// Every member of a stream, in order.
std::vector<Json> allMembers(MemberStreamGenerator& generator, std::vector<size_t>* sizes = nullptr) {
    std::vector<Json> out;
    // Each call opens a new stream, so calling this twice on one generator gives the same members
    // from the first one on.
    auto stream = generator.streamMemberBatches();
    while (auto batch = stream.next()) {
        if (sizes) sizes->push_back(batch->size());
        for (auto& m : *batch) out.push_back(std::move(m));
    }
    return out;
}

TEST(MemberStreamGenerator, SameSeedAndThemeGiveTheSameSystem) {
    const uint32_t seeds[] = {0x39c5bb, 0x000000, 0xff8b3d, 0x808080};
    const GenerationTheme themes[] = {GenerationTheme::GensokyoForge,
                                      GenerationTheme::VocaloidFields, GenerationTheme::Orchard};
    for (const uint32_t seed : seeds) {
        for (const GenerationTheme theme : themes) {
            SCOPED_TRACE(std::to_string(seed) + " " + std::string(nameOf(theme)));
            // Both node ids have 8 characters. Cutting 9 from a member id below removes the node
            // id and its dash and leaves seed and index, which must agree. The id is then erased
            // so that the remaining values can be compared as a whole.
            MemberStreamGenerator a(seed, theme, "system_1", 600);
            MemberStreamGenerator b(seed, theme, "system_2", 600);
            ASSERT_EQ(a.systemTags(), b.systemTags());
            EXPECT_EQ(a.systemTags(), a.systemTags());
            const auto first = allMembers(a);
            const auto second = allMembers(b);
            ASSERT_EQ(first.size(), 600u);
            ASSERT_EQ(second.size(), 600u);
            for (size_t i = 0; i < first.size(); ++i) {
                Json x = first[i];
                Json y = second[i];
                EXPECT_EQ(x["id"].get<std::string>().substr(9),
                          y["id"].get<std::string>().substr(9));
                x.erase("id");
                y.erase("id");
                ASSERT_EQ(x, y) << i;
            }
            // The tag list: 12 to 18 distinct words of the theme's vocabulary.
            const auto& tags = a.systemTags();
            EXPECT_GE(tags.size(), 12u);
            EXPECT_LE(tags.size(), 18u);
            // Distinct tags need a vocabulary without repeated words as well as a correct shuffle,
            // so a word entered twice in a list can fail here.
            EXPECT_EQ(std::set<std::string>(tags.begin(), tags.end()).size(), tags.size());
            const auto& vocabulary = themeVocabulary(theme).tags;
            for (const auto& t : tags)
                EXPECT_NE(std::find(vocabulary.begin(), vocabulary.end(), t), vocabulary.end());
        }
    }
}

TEST(MemberStreamGenerator, DifferentSeedsOrThemesDiffer) {
    MemberStreamGenerator a(0x39c5bb, GenerationTheme::VocaloidFields, "s");
    MemberStreamGenerator b(0x39c5bc, GenerationTheme::VocaloidFields, "s");
    MemberStreamGenerator c(0x39c5bb, GenerationTheme::GensokyoForge, "s");
    // The stream and its batch are temporaries that live until the end of this statement, so the
    // member is copied out. Only the first batch of 256 is built, not the default 8192 members.
    const Json ma = *a.streamMemberBatches().next()->begin();
    const Json mb = *b.streamMemberBatches().next()->begin();
    const Json mc = *c.streamMemberBatches().next()->begin();
    EXPECT_NE(ma["name"], mc["name"]);
    EXPECT_TRUE(ma["name"] != mb["name"] || ma["desc"] != mb["desc"] || ma["color"] != mb["color"]);
}

TEST(MemberStreamGenerator, ThirtyTwoFullBatchesEndingAtTheLastIndex) {
    MemberStreamGenerator generator(0x39c5bb, GenerationTheme::VocaloidFields, "system_5");
    std::vector<size_t> sizes;
    const auto members = allMembers(generator, &sizes);
    EXPECT_EQ(sizes, std::vector<size_t>(32, 256));
    EXPECT_EQ(members.front()["id"], "system_5-0039c5bb-0000");
    EXPECT_EQ(members.back()["id"], "system_5-0039c5bb-1fff");

    // Every map carries the keys in the member order; optional flags only when set.
    const std::vector<std::string> keys{"id", "name", "displayName", "showOnlyDisplayName",
                                        "pronouns", "desc", "color", "avatarUrl", "avatarUuid",
                                        "localAvatarPath", "pkId", "archived", "scale",
                                        "supportDescMarkdown", "customFields", "base", "rarity",
                                        "tagSlugs"};
    // 8192 members at 1 in 1024 make about 8, so the limits below are wide. The seed is fixed, and
    // the count does not vary between runs.
    int plush = 0;
    std::set<std::string> tagsSeen;
    for (const auto& m : members) {
        std::vector<std::string> have;
        for (const auto& [k, v] : m.items()) have.push_back(k);
        if (m.contains("fumo")) ++plush;
        while (have.back() == "fumo" || have.back() == "shiny") have.pop_back();
        ASSERT_EQ(have, keys);
        const auto& memberTags = m["tagSlugs"];
        EXPECT_GE(memberTags.size(), 1u);
        EXPECT_LE(memberTags.size(), 3u);
        for (const auto& t : memberTags) tagsSeen.insert(t.get<std::string>());
        const std::string colour = m["color"];
        ASSERT_EQ(colour.size(), 7u);
        EXPECT_EQ(colour[0], '#');
    }
    // About one plush member in 1024, all tags drawn from the system's own list.
    EXPECT_GT(plush, 0);
    EXPECT_LT(plush, 40);
    const auto& tags = generator.systemTags();
    for (const auto& t : tagsSeen) EXPECT_NE(std::find(tags.begin(), tags.end(), t), tags.end());

    // The stream is single-use and a cancelled one gives nothing more.
    auto stream = generator.streamMemberBatches();
    // After this batch 31 more are due, so the empty result below comes from cancel and not from
    // reaching the end.
    ASSERT_TRUE(stream.next());
    stream.cancel();
    EXPECT_FALSE(stream.next());
}

TEST(MemberStreamGenerator, ShortCountsEndWithAPartialBatch) {
    MemberStreamGenerator generator(1, GenerationTheme::Orchard, "s", 300);
    std::vector<size_t> sizes;
    (void)allMembers(generator, &sizes);
    EXPECT_EQ(sizes, (std::vector<size_t>{256, 44}));
}

// The two themes pick from lists of different lengths and contents, so their generators give
// different members. The flags can agree at each index only while the flag is computed without a
// draw from the stream.
TEST(MemberStreamGenerator, PlushIsFixedByIndexAndSeedAlone) {
    MemberStreamGenerator forge(0x123456, GenerationTheme::GensokyoForge, "s", 4096);
    MemberStreamGenerator orchard(0x123456, GenerationTheme::Orchard, "s", 4096);
    const auto a = allMembers(forge);
    const auto b = allMembers(orchard);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].contains("fumo"), b[i].contains("fumo"));
}

TEST(MemberStreamGenerator, MemberWithoutTagsDescribesItsBase) {
    MemberStreamGenerator generator(9, GenerationTheme::Orchard, "s");
    SeededRandom r = seedRandomFromWord(5);
    const RarityPools pools = buildRarityPools(GenerationTheme::Orchard);
    for (int j = 0; j < 8; ++j) {
        // The empty list makes memberAt skip the tag draws and put the lower-cased base name where
        // "{tags}" stands. r runs on from one member to the next, so the eight calls try different
        // templates and names.
        const Json m = generator.memberAt(j, r, pools, pools.allNames(), {});
        EXPECT_TRUE(m["tagSlugs"].empty());
        std::string base = m["base"];
        for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Every orchard template names the tags.
        EXPECT_NE(m["desc"].get<std::string>().find(base), std::string::npos) << m["desc"];
        // A brace left over would mean a template uses a placeholder that memberAt does not
        // replace, for example a misspelt one.
        EXPECT_EQ(m["desc"].get<std::string>().find('{'), std::string::npos);
    }
}

}  // namespace
}  // namespace tambrel::synth
