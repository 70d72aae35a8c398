/*
 * Checks the texts of the import states, the throttled progress reports, how avatar reports and a
 * reset change the state, and the tests on archive entry names. Both notifier tests build a
 * container of their own and read the result back through the provider, so nothing carries over
 * between them. Expected texts and counts are written out literally, so a changed wording or
 * throttle step must be changed here too.
 */
#include "import/import_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using tambrel::testing::runTask;

TEST(ImportStateTest, RunningStatesHaveTheirTextsAndTheOthersNone) {
    // The two ImportProgress rows differ in their total: 0 leaves the counts out of the text, 60
    // shows them.
    const struct {
        ImportState state;
        std::optional<std::string> text;
    } cases[] = {
        {ImportIdle{}, std::nullopt},
        {ImportReading{}, "Reading the spread…"},
        {ImportProgress{0, 0}, "Dealing the deck…"},
        {ImportProgress{25, 60}, "Dealing the deck… 25 / 60"},
        {AvatarBackfillProgress{3, 9}, "Fetching faces… 3 / 9"},
        {ImportApplying{}, "Shuffling into the deck…"},
        {ImportDone{}, std::nullopt},
        {FileImportFailed{"nope"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto text = importStateText(c.state);
        // Asserted, not just expected: going on after a mismatch could dereference an empty c.text
        // below.
        ASSERT_EQ(text.has_value(), c.text.has_value()) << c.state.index();
        if (text) {
            EXPECT_EQ(text->toStdString(), *c.text);
        }
    }
}

TEST(ImportStateTest, ProgressIsPassedOnEveryTwentyFifthRecordAndAtTheEnd) {
    state::Container container;
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    std::vector<int> seen;
    auto sub = container.listen(importNotifierProvider, [&](const ImportState& s) {
        // Other states are passed over, so an ImportIdle would add no entry.
        if (const auto* p = std::get_if<ImportProgress>(&s)) seen.push_back(p->done);
    });
    const ImportProgressCallback report = notifier.progressCallback();
    // Each report is run to its end before the next. 0, 25 and 50 pass as multiples of 25; 60
    // passes only as the last.
    for (int done = 0; done <= 60; ++done) runTask(report(done, 60));
    EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 60}));
    EXPECT_EQ(container.read(importNotifierProvider), ImportState(ImportProgress{60, 60}));
}

TEST(ImportStateTest, AnAvatarFetchWithNothingToFetchLeavesTheStateAlone) {
    state::Container container;
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    // Starting from a state other than idle tells an ignored report from one that resets.
    notifier.set(ImportApplying{});
    notifier.reportAvatarBackfillProgress(0, 0);
    EXPECT_EQ(container.read(importNotifierProvider), ImportState(ImportApplying{}));
    notifier.reportAvatarBackfillProgress(1, 4);
    EXPECT_EQ(container.read(importNotifierProvider), ImportState(AvatarBackfillProgress{1, 4}));
    notifier.set(FileImportFailed{"bad"});
    notifier.reset();
    EXPECT_EQ(container.read(importNotifierProvider), ImportState(ImportIdle{}));
}

TEST(ImportStateTest, ArchiveEntryTests) {
    EXPECT_TRUE(isRootJsonEntry("export.json"));
    EXPECT_FALSE(isRootJsonEntry("data/export.json"));
    EXPECT_FALSE(isRootJsonEntry("export.json.bak"));
    EXPECT_TRUE(isAvatarArchiveEntry("avatars/a.png", true));
    EXPECT_FALSE(isAvatarArchiveEntry("avatars/sub/", false));
    EXPECT_FALSE(isAvatarArchiveEntry("other/a.png", true));
    for (const char* unsafe : {"", ".", "..", "a/b", "a\\b"}) {
        EXPECT_TRUE(isUnsafeArchivePathSegment(unsafe)) << unsafe;
    }
    // "..a" is allowed because the whole segment is compared with "..", not its beginning.
    for (const char* safe : {"a.png", "..a", "x"}) EXPECT_FALSE(isUnsafeArchivePathSegment(safe));
    try {
        rootJsonMissing();
    } catch (const FormatError& e) {
        EXPECT_EQ(e.reason().toStdString(), "ZIP contains no JSON file at the root");
    }
}

}  // namespace
}  // namespace tambrel::importing
