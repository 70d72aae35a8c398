/*
 * Drives ExportCardState the way a run does and compares the label, the bar mode and the fill
 * after each report. Further tests cover which calls are ignored in which state, the translated
 * stage words and the suggested file name.
 */
#include "export/export_card_state.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTranslator>
#include <map>
#include <string>
#include <vector>

#include "testing/word_translator.h"

namespace tambrel::exporting {
namespace {

using Stage = ExportStage;

// What a user would see for one state, gathered so that a step can be compared as a whole.
struct Shown {
    std::string label;
    bool indeterminate;
    double fill;  // of a determinate bar
};

// Dereferences the report only when there is one; before the first report the fill is a plain 0.
Shown shown(const ExportCardState& state) {
    const auto& p = state.progress();
    return {exportStageLabel(p), exportProgressIndeterminate(p),
            p ? exportProgressFraction(*p) : 0.0};
}

// One run of 1,200 nodes with 3 stored images and 10 avatar candidates, report by report.
TEST(ExportCardState, ARunShowsEachReportOfTheWriterInTurn) {
    // One state object goes through all the steps, so each report also has to replace the one
    // before it.
    ExportCardState state;
    state.markExportStarted();
    struct Step {
        std::optional<ExportProgress> report;  // none: before the first
        Shown expected;
    };
    // The expected fills are exact quotients, while the labels carry the rounded percentage: 1 /
    // 13 is 7.69 and reads 8%. The total of 13 is the 3 images plus the 10 candidates.
    std::vector<Step> steps = {
        {std::nullopt, {"Preparing export…", true, 0}},
        {ExportProgress{Stage::Serializing, 500, 1200},
         {"Gathering data (42%)", false, 500.0 / 1200}},
        {ExportProgress{Stage::Serializing, 1000, 1200},
         {"Gathering data (83%)", false, 1000.0 / 1200}},
        {ExportProgress{Stage::Serializing, 1200, 1200}, {"Gathering data (100%)", false, 1}},
        {ExportProgress{Stage::BundlingImages, 1, 13}, {"Bundling images (8%)", false, 1.0 / 13}},
        // 12.5 % is rounded away from zero.
        {ExportProgress{Stage::BundlingImages, 1, 8}, {"Bundling images (13%)", false, 0.125}},
        {ExportProgress{Stage::BundlingImages, 13, 13}, {"Bundling images (100%)", false, 1}},
        {ExportProgress{Stage::Compressing, 0, 0}, {"Compressing…", true, 0}},
        {ExportProgress{Stage::Compressing, 1, 1}, {"Compressing…", false, 1}},
        // Nothing to count, and counts a writer got wrong, never overfill or go negative.
        {ExportProgress{Stage::Serializing, 0, 0}, {"Gathering data", true, 0}},
        {ExportProgress{Stage::Serializing, 7, 5}, {"Gathering data (100%)", false, 1}},
        {ExportProgress{Stage::Serializing, -2, 5}, {"Gathering data (0%)", false, 0}},
    };
    for (const Step& step : steps) {
        // The first step sends nothing, which leaves the state as markExportStarted made it.
        if (step.report) state.reportProgress(*step.report);
        const Shown now = shown(state);
        EXPECT_EQ(now.label, step.expected.label);
        EXPECT_EQ(now.indeterminate, step.expected.indeterminate) << now.label;
        // The fill is compared only for a determinate bar, as an indeterminate one does not use
        // it.
        if (!now.indeterminate) {
            EXPECT_DOUBLE_EQ(now.fill, step.expected.fill) << now.label;
        }
        // Not even a report of 1 of 1 ends the run; only markExportFinished does.
        EXPECT_TRUE(state.busy());
    }
    // Finishing must also drop the last report, or an idle card would still show progress.
    state.markExportFinished();
    EXPECT_FALSE(state.busy());
    EXPECT_EQ(state.progress(), std::nullopt);
}

TEST(ExportCardState, TheSwitchActsOnlyWhileIdleAndReportsOnlyWhileRunning) {
    ExportCardState state;
    EXPECT_TRUE(state.includeImages());  // a new card includes images
    state.reportProgress({Stage::Serializing, 1, 2});
    EXPECT_EQ(state.progress(), std::nullopt);  // a late report after the run
    // Set while idle, so it holds; the opposite call during the run below must not undo it.
    state.setIncludeImages(false);
    state.markExportStarted();
    state.setIncludeImages(true);
    EXPECT_FALSE(state.includeImages());
    state.reportProgress({Stage::Compressing, 0, 0});
    // Called without a finish in between, to show that starting alone clears the report.
    state.markExportStarted();  // a new run starts without the old report
    EXPECT_EQ(state.progress(), std::nullopt);
    state.markExportFinished();
    state.setIncludeImages(true);
    // The switch works again as soon as the run has ended.
    EXPECT_TRUE(state.includeImages());
}

// The stage words shown under the bar come from the application's translation.
TEST(ExportCardState, TheStageWordsAreTranslated) {
    // The pattern "%1 (%2 %)" is translated too, with a space before the percent sign, so the
    // label must take its layout from the translation and not only its words.
    const tambrel::testing::WordTranslator german({
        {"Preparing export…", QStringLiteral("Export wird vorbereitet…")},
        {"Gathering data", QStringLiteral("Daten werden gesammelt")},
        {"%1 (%2%)", QStringLiteral("%1 (%2 %)")},
        {"Compressing…", QStringLiteral("Wird komprimiert…")},
    });
    EXPECT_EQ(exportStageLabel(std::nullopt), "Export wird vorbereitet…");
    EXPECT_EQ(exportStageLabel(ExportProgress{Stage::Serializing, 1, 2}),
              "Daten werden gesammelt (50 %)");
    EXPECT_EQ(exportStageLabel(ExportProgress{Stage::Compressing, 0, 0}), "Wird komprimiert…");
}

TEST(ExportCardState, TheSuggestedNameCarriesTheEpochMilliseconds) {
    // The apostrophes only group the digits in the source and do not reach the name.
    EXPECT_EQ(suggestedExportFileName(1'714'555'812'345), "tambrel_export_1714555812345.tbr.zip");
}

}  // namespace
}  // namespace tambrel::exporting
