/*
 * Checks the counts of a coverage report and the patches that fill its gaps. uniformDocument
 * supplies records that are alike, so the values it lacks are known before enforceCoverage patches
 * it in place. Enforcement returns its notes as text; parseNote takes them apart, and
 * expectNotesHold finds the record a note names and counts it alone. The last test runs the whole
 * generator and compares its stored report, summary and notes with the final document.
 */
#include "devmode/synth/synth_coverage.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "core/errors.h"
#include "devmode/synth/synth_content.h"
#include "testing/fake_clock.h"

namespace tambrel::synth {
namespace {

constexpr int64_t kPinnedMs = 1'767'225'600'123;

// A document whose records all look alike: medium, unarchived members with a colour and an
// avatar, no display name, PluralKit id, field value or tag; solo live fronts without a status;
// journal entries with a member and a tag. Three tags in a chain and one field of each type.
Json uniformDocument(size_t members, size_t fronts, size_t journals) {
    Json doc = Json::object();
    doc["members"] = Json::array();
    for (size_t i = 0; i < members; ++i) {
        doc["members"].push_back({{"id", "m" + std::to_string(i)},
                                  {"name", "Member " + std::to_string(i)},
                                  {"showOnlyDisplayName", true},
                                  {"color", "#112233"},
                                  {"avatarUrl", "touhou:1"},
                                  {"archived", false},
                                  {"scale", "medium"},
                                  {"supportDescMarkdown", true},
                                  {"customFields", Json::object()},
                                  {"tagIds", Json::array()}});
    }
    doc["frontHistory"] = Json::array();
    for (size_t i = 0; i < fronts; ++i) {
        doc["frontHistory"].push_back({{"id", "f" + std::to_string(i)},
                                       {"memberIds", Json::array({"m0"})},
                                       {"startTime", int64_t(1000 * (i + 1))},
                                       {"isLive", true}});
    }
    // Depth counts from 1 at the root: t0 is 1, t1 is 2 and t2 is 3. No member carries a tag, so
    // the tree by itself adds nothing to the report.
    doc["tags"] = Json::array({{{"id", "t0"}, {"label", "A"}, {"parentId", nullptr}},
                               {{"id", "t1"}, {"label", "B"}, {"parentId", "t0"}},
                               {{"id", "t2"}, {"label", "C"}, {"parentId", "t1"}}});
    doc["customFields"] = Json::array();
    for (const char* type : {"memberConnection", "hyperlink", "color", "text"}) {
        doc["customFields"].push_back({{"id", std::string("cf_") + type}, {"type", type}});
    }
    doc["journalEntries"] = Json::array();
    for (size_t i = 0; i < journals; ++i) {
        doc["journalEntries"].push_back({{"id", "j" + std::to_string(i)},
                                         {"memberIds", Json::array({"m0"})},
                                         {"tagIds", Json::array({"t0"})}});
    }
    return doc;
}

struct Note {
    std::string dimension;
    std::string value;
    std::string list;
    size_t at = 0;
};

// "frontSize=trio+ via front[4]" gives {"frontSize", "trio+", "front", 4}. A text of another form
// fails the test but does not end it, so an empty match returns a blank note before the index is
// read.
Note parseNote(const std::string& text) {
    static const std::regex kNote(R"(([A-Za-z]+)=(\S+) via (member|front|journal)\[(\d+)\])");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, kNote)) << text;
    if (m.empty()) return {};
    return {m[1], m[2], m[3], size_t(std::stoul(m[4]))};
}

// A value that does not occur is missing from its dimension, hence the contains before at.
bool counted(const Json& report, const std::string& dimension, const std::string& value) {
    return report.at(dimension).contains(value) && report.at(dimension).at(value).get<int>() > 0;
}

// Whether the run's summary counts every dimension with listed values as covered.
bool allListedCovered(const Json& report) {
    SynthCoverage coverage;
    coverage.report = report;
    // The match results point into this string, so it must be a named variable that outlives them.
    // A total of 0 is refused below, since 0/0 would otherwise pass as complete.
    const std::string summary = coverageSummary(coverage);
    std::smatch m;
    const std::regex covered(R"(^covered=(\d+)/(\d+) )");
    return std::regex_search(summary, m, covered) && m[1] == m[2] && m[2] != "0";
}

// There are two ways to have no records: no lists at all, or empty lists beside three tags and
// four field definitions. Both leave the dimensions empty, so definitions alone count for nothing.
TEST(SynthCoverage, EmptyDocumentListsEveryDimension) {
    for (const Json& doc : {Json::object(), uniformDocument(0, 0, 0)}) {
        const Json report = buildCoverageReport(doc);
        std::vector<std::string> keys;
        for (auto it = report.begin(); it != report.end(); ++it) {
            keys.push_back(it.key());
            EXPECT_TRUE(it->empty()) << it.key();
        }
        // Sorted keys would start with "archived", so the first and last key also show that the
        // report keeps its own order.
        EXPECT_EQ(keys.size(), 15u);
        EXPECT_EQ(keys.front(), "scale");
        EXPECT_EQ(keys.back(), "tagDepthHit");
        Json patched = doc;
        // The braces matter: with SynthesiserOptions() this line would declare a function instead
        // of an engine.
        SynthesiserEngine engine(SynthesiserOptions{});
        EXPECT_TRUE(enforceCoverage(engine, patched).empty());
        EXPECT_EQ(patched, doc);
    }
}

TEST(SynthCoverage, CountsEachRecordByItsShape) {
    Json doc = uniformDocument(1, 0, 0);
    Json& m = doc["members"][0];
    // An empty display name still counts as present.
    m["displayName"] = "";
    m["showOnlyDisplayName"] = false;
    m["pkId"] = "0123456789abcdef0123456789abcdef";
    m["customFields"] = {{"a", "member:m0"},
                         {"b", "#fff"},
                         {"c", "https://x.test"},
                         {"d", "hi"},
                         {"e", "http://plain"}};
    // t2 lies at depth 3 and t0 at depth 1. "gone" names no tag and is ignored, and t1 is not
    // counted although it is the parent of t2, so depth 2 stays absent.
    m["tagIds"] = {"t2", "t0", "gone"};
    // An event without members counts as solo, and four members fall under "trio+". A customStatus
    // that is null still counts as a status, because the key is there.
    doc["frontHistory"] =
        Json::array({{{"memberIds", Json::array()}, {"isLive", false}},
                     {{"memberIds", {"a", "b"}}, {"isLive", true}, {"customStatus", nullptr}},
                     {{"memberIds", {"a", "b", "c", "d"}}, {"isLive", false}}});
    const Json report = buildCoverageReport(doc);
    EXPECT_EQ(report["displayName"], Json({{"present", 1}}));
    EXPECT_EQ(report["showOnlyDisplayName"], Json({{"false", 1}}));
    EXPECT_EQ(report["pkIdClass"], Json({{"bareUuid", 1}}));
    EXPECT_EQ(report["customFieldType"],
              Json({{"memberConnection", 1}, {"color", 1}, {"hyperlink", 1}, {"text", 2}}));
    EXPECT_EQ(report["tagDepthHit"], Json({{"3", 1}, {"1", 1}}));
    EXPECT_EQ(report["frontSize"], Json({{"solo", 1}, {"duo", 1}, {"trio+", 1}}));
    EXPECT_EQ(report["frontHasCustomStatus"], Json({{"false", 2}, {"true", 1}}));
    EXPECT_EQ(report["frontIsLive"], Json({{"false", 2}, {"true", 1}}));

    // A bare id needs lowercase digits: the same length in capitals is taken as short. With dashes
    // it is a uuid, and an empty text counts as none.
    const struct {
        const char* pkId;
        const char* expected;
    } pkCases[] = {{"", "none"},
                   {"abcde", "short"},
                   {"ABCDEF0123456789ABCDEF0123456789", "short"},
                   {"01234567-89ab-cdef-0123-456789abcdef", "uuid"}};
    for (const auto& c : pkCases) {
        Json one = uniformDocument(1, 0, 0);
        one["members"][0]["pkId"] = c.pkId;
        EXPECT_EQ(buildCoverageReport(one)["pkIdClass"], Json({{c.expected, 1}})) << c.pkId;
    }
}

// Each case breaks one record, and both the report and the enforcement must refuse the document
// instead of skipping the record or patching over it.
TEST(SynthCoverage, MalformedRecordsFailTheReport) {
    const struct {
        const char* name;
        std::function<void(Json&)> spoil;
    } cases[] = {
        {"member without scale", [](Json& d) { d["members"][0].erase("scale"); }},
        {"archived as text", [](Json& d) { d["members"][0]["archived"] = "yes"; }},
        {"display name without its flag",
         [](Json& d) {
             // The flag is counted just for members with a display name, so this case adds one
             // before it takes the flag away.
             d["members"][0]["displayName"] = "x";
             d["members"][0].erase("showOnlyDisplayName");
         }},
        {"field values not a map", [](Json& d) { d["members"][0]["customFields"] = "none"; }},
        {"member not an object", [](Json& d) { d["members"][0] = 3; }},
        {"front without isLive", [](Json& d) { d["frontHistory"][0].erase("isLive"); }},
        {"journal tag ids not a list", [](Json& d) { d["journalEntries"][0]["tagIds"] = "t0"; }},
    };
    for (const auto& c : cases) {
        Json doc = uniformDocument(2, 1, 1);
        c.spoil(doc);
        EXPECT_THROW((void)buildCoverageReport(doc), FormatError) << c.name;
        SynthesiserEngine engine(SynthesiserOptions{});
        EXPECT_THROW(enforceCoverage(engine, doc), FormatError) << c.name;
    }
}

// Each note names a record that shows the value on its own.
void expectNotesHold(const Json& doc, const std::vector<std::string>& notes) {
    // Patches share one document, so a later one could overwrite what an earlier note claims.
    // Counting the named record on its own reveals that, where the whole document could hide it
    // behind another record with the same value.
    for (const std::string& text : notes) {
        const Note note = parseNote(text);
        Json one = Json::object();
        // The tags come along because a depth is found by following parents.
        one["tags"] = doc["tags"];
        if (note.list == "member") one["members"] = Json::array({doc["members"].at(note.at)});
        if (note.list == "front")
            one["frontHistory"] = Json::array({doc["frontHistory"].at(note.at)});
        if (note.list == "journal")
            one["journalEntries"] = Json::array({doc["journalEntries"].at(note.at)});
        EXPECT_TRUE(counted(buildCoverageReport(one), note.dimension, note.value)) << text;
    }
}

TEST(SynthCoverage, EnforcementCoversEveryDimension) {
    for (const uint32_t seed : {1u, 0xCDA84Cu, 0xFFFFFFu}) {
        SynthesiserOptions options;
        options.seed = seed;
        SynthesiserEngine engine(options);
        Json doc = uniformDocument(40, 6, 4);
        const std::vector<std::string> notes = enforceCoverage(engine, doc);
        const Json report = buildCoverageReport(doc);
        EXPECT_TRUE(allListedCovered(report)) << report.dump();
        EXPECT_EQ(report["tagDepthHit"].size(), 3u);
        expectNotesHold(doc, notes);
        // What the uniform document lacked, in check order; field values leave no note.
        std::vector<std::string> patched;
        // The index depends on the seed, so it is dropped; dimensions and values must be the same
        // for each seed.
        for (const std::string& n : notes) {
            const Note note = parseNote(n);
            patched.push_back(note.dimension + "=" + note.value);
        }
        // Values the uniform records already show, such as scale=medium, pkIdClass=none or
        // frontSize=solo, need no patch and have no entry. showOnlyDisplayName=true has none
        // either: the members carry that flag, and it counts as soon as one of them gets a display
        // name.
        EXPECT_EQ(patched, (std::vector<std::string>{"scale=large",
                                                     "scale=small",
                                                     "archived=true",
                                                     "supportDescMarkdown=false",
                                                     "pkIdClass=short",
                                                     "pkIdClass=uuid",
                                                     "pkIdClass=bareUuid",
                                                     "colorEmpty=true",
                                                     "avatarEmpty=true",
                                                     "displayName=present",
                                                     "showOnlyDisplayName=false",
                                                     "tagDepthHit=1",
                                                     "tagDepthHit=2",
                                                     "tagDepthHit=3",
                                                     "frontSize=duo",
                                                     "frontSize=trio+",
                                                     "frontHasCustomStatus=true",
                                                     "frontIsLive=false",
                                                     "journalHasMembers=false",
                                                     "journalHasTags=false"}))
            << seed;
        // Nothing is removed.
        EXPECT_EQ(doc["members"].size(), 40u);
        EXPECT_EQ(doc["frontHistory"].size(), 6u);
        EXPECT_EQ(doc["journalEntries"].size(), 4u);
    }
}

// The table brackets the thresholds from both sides: scale is patched with three members but not
// with two, PluralKit ids with four but not with three. Two events are enough for the status
// check, but not for the sizes.
TEST(SynthCoverage, ChecksWaitForEnoughRecords) {
    const struct {
        size_t members;
        size_t fronts;
        const char* never;  // no note begins so
        const char* some;   // some note begins so
    } cases[] = {
        {2, 0, "scale=", "archived="},
        {3, 0, "pkIdClass=", "scale="},
        {4, 0, "frontSize=", "pkIdClass="},
        {6, 1, "front", "scale="},  // one event: no front check
        {6, 2, "frontSize=", "frontHasCustomStatus="},
        {2, 3, "frontSize=", "frontIsLive="},  // sizes want three members as well
    };
    for (const auto& c : cases) {
        SynthesiserEngine engine(SynthesiserOptions{});
        Json doc = uniformDocument(c.members, c.fronts, 0);
        // Without this, the absence of the unwanted notes would also hold when nothing was patched
        // at all.
        bool some = false;
        for (const std::string& n : enforceCoverage(engine, doc)) {
            EXPECT_FALSE(n.starts_with(c.never)) << n;
            some = some || n.starts_with(c.some);
        }
        EXPECT_TRUE(some) << c.members << " members, " << c.fronts << " fronts: " << c.some;
    }
}

TEST(SynthCoverage, EachCheckSeesTheEarlierPatches) {
    // Only member 0 is medium: when the large patch takes it, medium needs a patch of its own.
    int tookTheOnlyMedium = 0;
    int tookAnother = 0;
    // The member that gets the patch depends on the seed. The counters at the end make sure that
    // these 24 seeds met both outcomes.
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SynthesiserOptions options;
        options.seed = seed;
        SynthesiserEngine engine(options);
        Json doc = uniformDocument(3, 0, 0);
        doc["members"][1]["scale"] = "small";
        doc["members"][2]["scale"] = "small";
        std::vector<Note> scale;
        for (const std::string& n : enforceCoverage(engine, doc)) {
            if (n.starts_with("scale=")) scale.push_back(parseNote(n));
        }
        ASSERT_FALSE(scale.empty());
        EXPECT_EQ(scale[0].value, "large");
        const bool hitMedium = scale[0].at == 0;
        (hitMedium ? tookTheOnlyMedium : tookAnother)++;
        // From medium, small, small, a hit on member 0 gives large, small, small and needs a
        // second note for medium. A hit on member 1 gives medium, large, small, which is complete
        // with one note.
        EXPECT_EQ(scale.size(), hitMedium ? 2u : 1u) << seed;
        if (hitMedium) {
            EXPECT_EQ(scale[1].value, "medium");
        }
        // The patch for medium must leave one of the two small members as it is, or small would be
        // lost in turn.
        EXPECT_EQ(buildCoverageReport(doc)["scale"].size(), 3u) << seed;
    }
    EXPECT_GT(tookTheOnlyMedium, 0);
    EXPECT_GT(tookAnother, 0);
}

// Uniform events have no end, so closing one has to add it. The first starts at 1000 and would end
// at 3,601,000, the second at 2000 and 3,602,000.
TEST(SynthCoverage, ClosedLiveFrontEndsAnHourLater) {
    SynthesiserEngine engine(SynthesiserOptions{});
    Json doc = uniformDocument(1, 2, 0);
    doc["frontHistory"][0]["isLive"] = true;
    doc["frontHistory"][1]["isLive"] = true;
    const std::vector<std::string> notes = enforceCoverage(engine, doc);
    // No valid index: if no note closes an event, the assertion stops the test before the list is
    // read.
    size_t closed = 99;
    for (const std::string& n : notes) {
        if (n.starts_with("frontIsLive=false")) closed = parseNote(n).at;
    }
    ASSERT_LT(closed, 2u);
    const Json& event = doc["frontHistory"][closed];
    EXPECT_EQ(event["isLive"], false);
    EXPECT_EQ(event["endTime"].get<int64_t>(), event["startTime"].get<int64_t>() + 3'600'000);
}

TEST(SynthCoverage, RunsReportAndSummarise) {
    // The total is 14, one less than the 15 dimensions of a report, as the depths have a figure of
    // their own. In the last case displayName, showOnlyDisplayName, supportDescMarkdown and
    // pkIdClass stay uncovered, which leaves 10.
    const struct {
        GenerationTheme theme;
        bool enforcement;
        double displayNameShare;
        const char* summaryStart;
    } cases[] = {
        {GenerationTheme::GensokyoForge, true, 0.45, "covered=14/14 depths="},
        {GenerationTheme::VocaloidFields, true, 0.0, "covered=14/14 depths="},
        {GenerationTheme::Orchard, true, 1.0, "covered=14/14 depths="},
        // Without a display name nobody shows "showOnlyDisplayName"; nothing turns markdown
        // off and no PluralKit ids are drawn.
        {GenerationTheme::GensokyoForge, false, 0.0, "covered=10/14 depths="},
    };
    for (const auto& c : cases) {
        SynthesiserOptions options;
        options.theme = c.theme;
        options.memberCount = 60;
        options.frontCap = 50;
        options.journalCount = 20;
        options.coverageEnforcement = c.enforcement;
        options.displayNameShare = c.displayNameShare;
        options.archetypeSlots = c.enforcement;  // the slots add display names
        testing::FakeClock clock(kPinnedMs);
        const SynthesisResult result = SynthesiserEngine(options).generate(clock, {});
        // Counting again here shows that the stored report was taken after the last patch.
        EXPECT_EQ(result.coverage.report, buildCoverageReport(result.document));
        const std::string summary = coverageSummary(result.coverage);
        EXPECT_TRUE(summary.starts_with(c.summaryStart)) << summary;
        EXPECT_TRUE(
            summary.ends_with(" patches=" + std::to_string(result.coverage.patchNotes.size()) +
                              " arch=" + std::to_string(result.coverage.archetypeNotes.size())))
            << summary;
        EXPECT_EQ(coverageDepthCount(result.coverage),
                  int(result.coverage.report["tagDepthHit"].size()));
        if (c.enforcement) {
            // Each level of the tag tree must be carried by some member, so the depths found equal
            // the depth asked for.
            EXPECT_EQ(coverageDepthCount(result.coverage), options.tagDepth);
        }
        expectNotesHold(result.document, result.coverage.patchNotes);
    }
}

}  // namespace
}  // namespace tambrel::synth
