/*
 * Runs the synthesiser against a clock pinned to one instant and checks the finished document, the
 * progress events and the run on a worker. The golden cases compare whole documents as text, so a
 * changed draw from a stream, a reordered key or a different number format shows up there; the
 * tests after them pin single rules, so that a failure tells which one broke. Every run here gets
 * a new engine, because the seeded streams live in the engine and it is meant for one run.
 */
#include "devmode/synth/synth_engine.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QThread>
#include <algorithm>
#include <fstream>

#include "devmode/synth/synth_content.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::synth {
namespace {

// The 123 milliseconds show in exportedAt, so a time cut to whole seconds would be noticed. The
// golden files hold times laid out from this instant; moving it means writing them again.
constexpr int64_t kPinnedMs = 1'767'225'600'123;  // 2026-01-01T00:00:00.123Z

struct GoldenCase {
    const char* file;
    SynthesiserOptions options;
};

// An option not set here keeps its default from SynthesiserOptions, so a changed default can
// change a golden document too. OnlyTimesMoveWithTheClock takes the first case by index and would
// run on other options if the order changed.
std::vector<GoldenCase> goldenCases() {
    SynthesiserOptions forge;
    forge.memberCount = 24;
    forge.frontCap = 50;
    forge.journalCount = 12;

    SynthesiserOptions voices;
    voices.seed = 0x00FF00;
    voices.theme = GenerationTheme::VocaloidFields;
    voices.memberCount = 15;
    voices.coFrontRate = 1.0;
    voices.customStatusShare = 0.5;
    voices.frontCap = 100;
    voices.journalCount = 8;
    voices.journalLength = JournalLength::Short;

    SynthesiserOptions orchard;
    orchard.seed = 0x123456;
    orchard.theme = GenerationTheme::Orchard;
    orchard.memberCount = 10;
    orchard.archivedShare = 0.9;
    orchard.archetypeSlots = false;
    orchard.coverageEnforcement = false;
    orchard.frontCap = 250;
    orchard.journalCount = 5;
    orchard.journalLength = JournalLength::Long;
    return {{"forge_cda84c.json", forge},
            {"voices_00ff00.json", voices},
            {"orchard_123456.json", orchard}};
}

// Binary mode keeps the bytes as they are on disk, with no translated line ends. A file that can't
// be opened gives an empty string, which then fails as a mismatch.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The checked-in documents are compared byte for byte. TAMBREL_UPDATE_GOLDEN=1 rewrites them;
// a mismatch leaves the new text beside the test program for a diff.
TEST(SynthesiserGolden, DocumentsMatchTheCheckedInText) {
    for (const GoldenCase& c : goldenCases()) {
        SCOPED_TRACE(c.file);
        testing::FakeClock clock(kPinnedMs);
        SynthesiserEngine engine(c.options);
        const std::string text = engine.generate(clock, {}).jsonText() + "\n";
        const std::string path = std::string(TAMBREL_SYNTH_TESTDATA) + "/" + c.file;
        // Only the presence of the variable counts, so even the value 0 rewrites the files. In
        // that mode nothing is compared.
        if (qEnvironmentVariableIsSet("TAMBREL_UPDATE_GOLDEN")) {
            std::ofstream(path, std::ios::binary) << text;
            continue;
        }
        const std::string expected = readFile(path);
        if (text != expected) {
            std::ofstream(std::string(c.file) + ".actual", std::ios::binary) << text;
            ADD_FAILURE() << "the document differs from " << path << "; the new text is in "
                          << c.file << ".actual";
        }
    }
}

TEST(SynthesiserGolden, OnlyTimesMoveWithTheClock) {
    const SynthesiserOptions options = goldenCases()[0].options;
    testing::FakeClock early(kPinnedMs), late(kPinnedMs + 86'400'000);
    const Json a = SynthesiserEngine(options).generate(early, {}).document;
    const Json b = SynthesiserEngine(options).generate(late, {}).document;
    for (const char* key : {"system", "members", "tags", "customFields"}) EXPECT_EQ(a[key], b[key]);
    ASSERT_EQ(a["frontHistory"].size(), b["frontHistory"].size());
    for (size_t i = 0; i < a["frontHistory"].size(); ++i) {
        const Json& x = a["frontHistory"][i];
        const Json& y = b["frontHistory"][i];
        // Start times are in milliseconds, so the one day between the clocks appears as it is: a
        // front at T in the first document stands at T + 86,400,000 in the second.
        EXPECT_EQ(y["startTime"].get<int64_t>() - x["startTime"].get<int64_t>(), 86'400'000);
        EXPECT_EQ(x["memberIds"], y["memberIds"]);
    }
    EXPECT_EQ(a["journalEntries"][0]["content"], b["journalEntries"][0]["content"]);
    EXPECT_EQ(a["exportedAt"], "2026-01-01T00:00:00.123Z");
    EXPECT_NE(a["exportedAt"], b["exportedAt"]);
}

TEST(SynthesiserRun, DocumentKeysAndCounts) {
    testing::FakeClock clock(kPinnedMs);
    SynthesiserOptions options;
    options.memberCount = 20;
    const SynthesisResult result = SynthesiserEngine(options).generate(clock, {});
    std::vector<std::string> keys;
    // The iterator gives the keys in the order the document holds them, so the comparison below
    // fixes their order too; sorted, customFields would come first.
    for (auto it = result.document.begin(); it != result.document.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"format", "version", "exportedAt", "system", "members",
                                        "frontHistory", "tags", "customFields", "journalEntries"}));
    EXPECT_EQ(result.document["format"], "tambrel");
    EXPECT_EQ(result.document["version"], 2);
    EXPECT_EQ(result.document["members"].size(), 20u);
    // With the counts left at their defaults, 20 members give 40 journal entries, two a member,
    // and ask for 60 front events, three a member.
    EXPECT_EQ(result.document["journalEntries"].size(), 40u);
    EXPECT_EQ(frontCountFor(options), 60);
    EXPECT_EQ(result.coverage.archetypeNotes.size(), 12u);
    // Every base a member was drawn from is remembered: a member's name is its base and a form
    // suffix (the archetype slots rename some of the first twelve).
    const Json& members = result.document["members"];
    // The first twelve are left out because a slot may have renamed them. The space after the base
    // makes the match end at a whole base, not in the middle of a longer word.
    for (size_t i = 12; i < members.size(); ++i) {
        const std::string name = members[i]["name"].get<std::string>();
        const bool fromBase = std::any_of(
            result.drawnBases.begin(), result.drawnBases.end(),
            [&](const std::string& base) { return name.starts_with(base + " "); });
        EXPECT_TRUE(fromBase) << name;
    }
}

TEST(SynthesiserRun, EmptyHistoriesWhenCappedOrAllArchived) {
    // The last two fields say whether the list must have entries. Archiving all members empties
    // only the front history; journal entries are still written.
    const struct {
        const char* name;
        int frontCap;
        int journalCount;
        double archivedShare;
        bool fronts;
        bool journals;
    } cases[] = {
        {"front cap 0", 0, 10, 0.0, false, true},
        {"journal count 0", 50, 0, 0.0, true, false},
        {"all archived", 50, 10, 1.0, false, true},
    };
    for (const auto& c : cases) {
        SynthesiserOptions options;
        options.memberCount = 12;
        options.frontCap = c.frontCap;
        options.journalCount = c.journalCount;
        options.archivedShare = c.archivedShare;
        options.archetypeSlots = false;  // the bare slot would unarchive member 0
        testing::FakeClock clock(kPinnedMs);
        const Json doc = SynthesiserEngine(options).generate(clock, {}).document;
        EXPECT_EQ(!doc["frontHistory"].empty(), c.fronts) << c.name;
        EXPECT_EQ(!doc["journalEntries"].empty(), c.journals) << c.name;
    }
}

TEST(SynthesiserRun, ProgressEventsInOrder) {
    const struct {
        int members;
        // The counts fit a step of 1 for 10 and 199 members, 2 for 250 and 500 for 50000, starting
        // at the first member. For 250 that gives members 1, 3 and so on to 249, which is 125
        // events, and the 250th as the last makes 126.
        int64_t memberEvents;
    } cases[] = {{10, 10}, {199, 199}, {250, 126}, {50000, 101}};  // every k-th and the last
    for (const auto& c : cases) {
        SynthesiserOptions options;
        options.memberCount = c.members;
        options.frontCap = 50;
        options.journalCount = 10;
        options.archetypeSlots = false;
        options.coverageEnforcement = false;
        std::vector<SynthProgress> events;
        std::vector<double> paced;
        testing::FakeClock clock(kPinnedMs);
        SynthesiserEngine(options).generate(
            clock, [&](const SynthProgress& p) { events.push_back(p); },
            [&](double f) { paced.push_back(f); });
        std::vector<SynthProgress> members;
        for (const auto& e : events) {
            if (e.phase == FuzzPhase::Members) members.push_back(e);
        }
        ASSERT_EQ(int64_t(members.size()), c.memberEvents) << c.members;
        // The member phase covers the share from 0.07 to 0.72, so one member is worth 0.65 / n.
        // With 10 members the first event stands at 0.135 and the tenth at 0.72.
        EXPECT_NEAR(members.front().fraction, 0.07 + 0.65 / c.members, 1e-12);
        EXPECT_DOUBLE_EQ(members.back().fraction, 0.72);
        EXPECT_EQ(members.back().done, c.members);
        for (const auto& m : members) EXPECT_TRUE(m.point.has_value());
        // Three events are cut from the head and five from the tail below, so the ranges need
        // eight.
        ASSERT_GE(events.size(), 8u);
        const std::vector<SynthProgress> head(events.begin(), events.begin() + 3);
        EXPECT_EQ(head, (std::vector<SynthProgress>{{FuzzPhase::Tags, 0, 0, 1, {}},
                                                    {FuzzPhase::Tags, 0.05, 1, 1, {}},
                                                    {FuzzPhase::System, 0.07, 1, 1, {}}}));
        const std::vector<SynthProgress> tail(events.end() - 5, events.end());
        // Taken from the event itself so that the tail can be compared in one piece; the value is
        // checked after it, as 30 for 10 members and the cap of 50 for the others.
        const int64_t fronts = tail[1].total;
        EXPECT_EQ(tail, (std::vector<SynthProgress>{{FuzzPhase::Archetypes, 0.75, 0, 0, {}},
                                                    {FuzzPhase::Fronts, 0.85, fronts, fronts, {}},
                                                    {FuzzPhase::Journals, 0.93, 10, 10, {}},
                                                    {FuzzPhase::Coverage, 1.0, 0, 0, {}},
                                                    {FuzzPhase::Done, 1.0, 1, 1, {}}}));
        EXPECT_EQ(fronts, std::min(50, 3 * c.members));
        // One pace after every report but the first.
        EXPECT_EQ(paced.size(), events.size() - 1);
    }
}

TEST(SynthesiserRun, OnAWorkerWithEventsOnTheCallingThread) {
    SynthesiserOptions options;
    options.memberCount = 300;
    options.frontCap = 100;
    options.journalCount = 40;
    testing::FakeClock clock(kPinnedMs);
    // The reference run on the calling thread: same options and same instant, so the worker's
    // document has to be equal down to the times.
    const SynthesisResult direct = SynthesiserEngine(options).generate(clock, {});

    SynthesiserEngine engine(options);
    std::vector<SynthProgress> events;
    bool offThread = false;
    QThread* const ui = QThread::currentThread();
    const SynthesisResult result = testing::runTask(engine.run(clock, [&](const SynthProgress& p) {
        offThread = offThread || QThread::currentThread() != ui;
        events.push_back(p);
    }));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(result.document, direct.document);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().phase, FuzzPhase::Done);
    // Equal neighbours are allowed, since Coverage and Done both stand at 1.0.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i].fraction, events[i - 1].fraction);
    EXPECT_EQ(testing::runTask(result.encode()), result.jsonText());
}

}  // namespace
}  // namespace tambrel::synth
