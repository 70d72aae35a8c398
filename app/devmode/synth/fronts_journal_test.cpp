/*
 * Checks generated fronts, journal entries and placeholder filling through properties such as
 * order, ranges, shares and key order. Each test that draws numbers builds its own SynthStream
 * from a fixed seed, so no test depends on what another has drawn. Inputs and the kMicrosPer
 * constants are in microseconds while the events and entries carry milliseconds, which is why
 * expected times are divided by 1000. Share checks allow a tolerance, so a change in the order of
 * draws may move single values without failing them.
 */
#include "devmode/synth/fronts_journal.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tambrel::synth {
namespace {

constexpr int64_t kNow = 1'767'000'000'000'000;  // micros

// Gives n distinct ids, so ids(3) is m0, m1, m2. The check for repeated members in a front relies
// on their being distinct.
std::vector<std::string> ids(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("m" + std::to_string(i));
    return out;
}

TEST(FrontHistory, ChainOfCountEndsLive) {
    SynthStream fronts(1);
    const Json events = generateFrontHistory(fronts, {}, ids(10), 5, kNow);
    ASSERT_EQ(events.size(), 5u);
    const int64_t first = events[0]["startTime"].get<int64_t>();
    // The first front starts exactly 1095 days back with no random offset: 1,672,392,000,000 ms
    // for this kNow.
    EXPECT_EQ(first, (kNow - 1095 * kMicrosPerDay) / 1000);
    for (size_t j = 0; j < events.size(); ++j) {
        const Json& e = events[j];
        const bool last = j + 1 == events.size();
        EXPECT_EQ(e["isLive"], last) << j;
        EXPECT_EQ(e["endTime"].is_null(), last) << j;
        // The id is derived from the index and the start in milliseconds, so changing either
        // changes the id.
        EXPECT_EQ(e["id"], synthId("front", {int64_t(j), e["startTime"].get<int64_t>()}));
        if (j > 0) {
            const int64_t gapMinutes =
                (e["startTime"].get<int64_t>() - events[j - 1]["endTime"].get<int64_t>()) / 60000;
            // The pause between two fronts is 0 to 4 hours. A negative value would mean that
            // fronts overlap.
            EXPECT_GE(gapMinutes, 0);
            EXPECT_LE(gapMinutes, 240);
        }
        const std::vector<std::string> keys = [&] {
            std::vector<std::string> k;
            for (auto it = e.begin(); it != e.end(); ++it) k.push_back(it.key());
            return k;
        }();
        const std::vector<std::string> expected = {"id", "memberIds", "startTime", "endTime",
                                                   "isLive"};
        // Key order matters here as well as presence. Only the first five keys are compared
        // because customStatus may follow them, and the range needs at least five keys to exist.
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5), expected);
    }
}

TEST(FrontHistory, ALongChainStopsAtThePresent) {
    SynthStream fronts(2);
    // The weighted mean duration is 20910 / 33, about 634 minutes, so roughly 2,500 fronts fill
    // three years even without pauses. A count of 100000 therefore makes the present, not the
    // count, end the chain.
    const Json events = generateFrontHistory(fronts, {}, ids(10), 100000, kNow);
    ASSERT_GT(events.size(), 100u);
    ASSERT_LT(events.size(), 100000u);
    const Json& last = events.back();
    EXPECT_TRUE(last["isLive"].get<bool>());
    EXPECT_TRUE(last["endTime"].is_null());
    EXPECT_LE(last["startTime"].get<int64_t>(), kNow / 1000);
    for (size_t j = 0; j + 1 < events.size(); ++j) ASSERT_FALSE(events[j]["isLive"].get<bool>());
}

TEST(FrontHistory, CoFrontSizesFollowTheRateAndTheMembers) {
    // Rate 0 gives solo fronts only and rate 1 gives at least two members. The upper size is 6 or
    // the number of members, whichever is smaller.
    const struct {
        double rate;
        size_t members;
        std::set<size_t> sizes;
    } cases[] = {
        {0.0, 10, {1}},
        {1.0, 10, {2, 3, 4, 5, 6}},
        {1.0, 4, {2, 3, 4}},
        {1.0, 2, {2}},
    };
    for (const auto& c : cases) {
        SynthesiserOptions options;
        options.coFrontRate = c.rate;
        SynthStream fronts(3);
        const Json events = generateFrontHistory(fronts, options, ids(c.members), 1500, kNow);
        std::map<size_t, int> seen;
        for (const Json& e : events) {
            const auto& members = e["memberIds"];
            ++seen[members.size()];
            std::set<std::string> unique;
            for (const Json& id : members) unique.insert(id.get<std::string>());
            EXPECT_EQ(unique.size(), members.size());
        }
        std::set<size_t> sizes;
        for (const auto& [size, n] : seen) sizes.insert(size);
        // The sets must be equal, so the rare sizes have to turn up within the 1500 events too,
        // not merely stay in range.
        EXPECT_EQ(sizes, c.sizes) << c.rate << " " << c.members;
        // With ten members no size is cut down, so the raw weights show: 70% pairs, 22% triples
        // and the remaining 8% for four to six.
        if (c.rate == 1.0 && c.members == 10) {
            const double n = double(events.size());
            EXPECT_NEAR(seen[2] / n, 0.7, 0.05);
            EXPECT_NEAR(seen[3] / n, 0.22, 0.05);
        }
    }
}

TEST(FrontHistory, CustomStatusesAndEmptyInput) {
    SynthesiserOptions options;
    options.customStatusShare = 1.0;
    SynthStream fronts(4);
    const Json events = generateFrontHistory(fronts, options, ids(3), 50, kNow);
    const std::set<std::string> statuses = {
        "co-conscious", "blurry",     "tuning",           "front lock",
        "rehearsal",    "soft front", "passive observer", "fronting-but-quiet"};
    std::set<std::string> seen;
    for (const Json& e : events) {
        ASSERT_TRUE(e.contains("customStatus"));
        const std::string status = e["customStatus"].get<std::string>();
        EXPECT_TRUE(statuses.contains(status)) << status;
        seen.insert(status);
    }
    // Fifty draws from eight reach more than one of them.
    EXPECT_GT(seen.size(), 1u);
    options.customStatusShare = 0;
    SynthStream quiet(4);
    for (const Json& e : generateFrontHistory(quiet, options, ids(3), 50, kNow))
        EXPECT_FALSE(e.contains("customStatus"));
    // Empty input must return before the first draw. The stream's state is compared with that of a
    // fresh stream of the same seed, so an empty call cannot shift what later calls generate.
    SynthStream untouched(4);
    EXPECT_TRUE(generateFrontHistory(untouched, options, {}, 50, kNow).empty());
    EXPECT_TRUE(generateFrontHistory(untouched, options, ids(3), 0, kNow).empty());
    EXPECT_EQ(untouched.state(), SynthStream(4).state());
}

TEST(FrontHistory, DurationsFollowTheWeights) {
    SynthStream fronts(5);
    std::map<int, int> counts;
    // The weights add up to 33, so 33000 draws give about 1000 for each unit of weight: 15 minutes
    // is expected 2000 times, 4320 minutes 1000 times.
    for (int i = 0; i < 33000; ++i) ++counts[pickFrontMinutes(fronts)];
    const std::map<int, int> weights = {{15, 2},  {45, 4},   {90, 6},   {180, 6}, {360, 5},
                                        {720, 4}, {1440, 3}, {2880, 2}, {4320, 1}};
    // Equal sizes rule out a duration that is not in the table. This has to come before the loop,
    // since counts[minutes] would insert a missing key.
    ASSERT_EQ(counts.size(), weights.size());
    for (const auto& [minutes, weight] : weights)
        EXPECT_NEAR(counts[minutes], weight * 1000, 250) << minutes;
}

TEST(Placeholders, KnownWordsAreFilled) {
    const std::map<std::string, std::string> values = {{"name", "Ada"}, {"producer_note", "hush"}};
    // Empty, spaced and unclosed braces are left as they are. In the doubled braces only the inner
    // pair is a placeholder, so the outer pair survives.
    const struct {
        const char* text;
        const char* filled;
    } cases[] = {
        {"{name} and {name}", "Ada and Ada"},
        {"> {producer_note}", "> hush"},
        {"{unknown} stays", "{unknown} stays"},
        {"{} {na me} {name", "{} {na me} {name"},
        {"{{name}}", "{Ada}"},
        {"no braces", "no braces"},
    };
    for (const auto& c : cases) EXPECT_EQ(fillPlaceholders(c.text, values), c.filled) << c.text;
}

TEST(JournalEntries, ShapeTimesAndIds) {
    SynthesiserOptions options;
    options.journalLength = JournalLength::Long;
    SynthStream journals(6);
    const std::vector<std::string> tagIds = {"t0", "t1"};
    const Json entries =
        generateJournalEntries(journals, options, ids(4), {"A", "B", "C", "D"}, tagIds, 2000, kNow);
    ASSERT_EQ(entries.size(), 2000u);
    size_t withoutUpdate = 0;
    for (size_t l = 0; l < entries.size(); ++l) {
        const Json& e = entries[l];
        const int64_t created = e["createdAt"].get<int64_t>();
        EXPECT_EQ(e["id"], synthId("journal", {int64_t(l), created}));
        EXPECT_LE(created, kNow / 1000);
        EXPECT_GE(created, (kNow - 721 * kMicrosPerDay) / 1000);
        // The entry date may differ from the creation time by up to 12 hours either way.
        EXPECT_LE(std::abs(e["entryDate"].get<int64_t>() - created), 12 * 3600 * 1000);
        if (e["updatedAt"].is_null()) {
            ++withoutUpdate;
        } else {
            const int64_t later = e["updatedAt"].get<int64_t>() - created;
            EXPECT_GE(later, 86400 * 1000);
            // The LL suffix is needed: 60 days are 5,184,000,000 ms, which does not fit in a
            // 32-bit int.
            EXPECT_LE(later, 60 * 86400 * 1000LL);
        }
        EXPECT_LE(e["memberIds"].size(), 4u);
        EXPECT_LE(e["tagIds"].size(), 2u);
        // Long entries have 6 to 11 paragraphs.
        const std::string content = e["content"].get<std::string>();
        size_t breaks = 0;
        // Stepping on by 2 skips the pair just found, so no newline is counted twice.
        for (size_t at = content.find("\n\n"); at != std::string::npos;
             at = content.find("\n\n", at + 2))
            ++breaks;
        // Six paragraphs have five breaks between them. There is no upper check because a template
        // may hold a blank line of its own.
        EXPECT_GE(breaks, 5u);
        // fillPlaceholders leaves unknown words in their braces, so a remaining brace would reveal
        // a template word without a value.
        EXPECT_EQ(content.find('{'), std::string::npos) << content;
    }
    // About 60% of the entries were never updated, which allows 1120 to 1280 of the 2000.
    EXPECT_NEAR(double(withoutUpdate) / 2000, 0.6, 0.04);
}

TEST(JournalEntries, ShortEntriesHaveOneParagraph) {
    SynthesiserOptions shortOptions;
    shortOptions.journalLength = JournalLength::Short;
    SynthStream journals(7);
    const Json entries =
        generateJournalEntries(journals, shortOptions, ids(1), {"Solo"}, {}, 300, kNow);
    for (const Json& e : entries) {
        const std::string content = e["content"].get<std::string>();
        // Only the quoted-note template has a blank line of its own.
        if (!content.starts_with("> ")) {
            EXPECT_EQ(content.find("\n\n"), std::string::npos) << content;
        }
        if (content.starts_with("Co-front lineup tonight:")) {
            // A lone member fills all three places of the lineup, so names may repeat when there
            // are too few.
            EXPECT_EQ(content, "Co-front lineup tonight:\n- Solo\n- Solo\n- Solo");
        }
    }
    EXPECT_TRUE(generateJournalEntries(journals, shortOptions, {}, {}, {}, 10, kNow).empty());
    EXPECT_TRUE(generateJournalEntries(journals, shortOptions, ids(1), {"x"}, {}, 0, kNow).empty());
}

}  // namespace
}  // namespace tambrel::synth
