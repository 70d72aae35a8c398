// The file import asks where a file goes and which of its sections to keep in dialogs over the
// onboarding screen, which the route audit never opens. Here each is opened over a window in
// each look and checked like a route. Pictures go to <build>/screenshots/audit/import-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/terminology.h"
#include "core/state/state_container.h"
#include "export/ui/storage_problem_notice.h"
#include "import/import_document.h"
#include "import/import_fixtures_test_support.h"
#include "import/import_sections.h"
#include "import/ui/import_from_file_card.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/import_status_lines.h"
#include "import/ui/merge_or_new_dialog.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "shell/theme_data.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

// Opens the dialogs and status lines of a file import with prepared data and checks each of them
// in every look. The review sheet is fed twice, once with counts written by hand and once with
// counts taken from a parsed export, so the second run also covers the path from document to row
// text. A failed import and a running sync are published into a container for the status lines to
// show. Each look gets its own window, while the data is built once per test and reused.
class ImportDialogsAudit : public WindowAudit<::testing::Test> {
protected:
    ImportDialogsAudit() : WindowAudit(QStringLiteral("import")) {}
};

TEST_F(ImportDialogsAudit, TheMergeQuestionAndTheReviewInEveryLook) {
    pluralkit::ui::StagedReviewSummary summary;
    // The counts range from a single system to 4,318 front history entries, so the rows are
    // checked with both short and long numbers.
    summary.counts = {{"members", 12},     {"system", 1},      {"frontHistory", 4'318},
                      {"currentFront", 2}, {"tags", 7},        {"customFields", 3},
                      {"journal", 25},     {"customFronts", 4}};
    // The key must be one that counts also holds, as it picks out one of those sections.
    summary.startUnchecked = {"frontHistory"};
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        themeWindow(top, look);
        top.resize(900, 700);
        top.show();

        auto* question =
            new importing::ui::MergeOrNewDialog(QStringLiteral("Garden Household"), &top);
        question->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return question->isVisible(); }));
        check(*question, QStringLiteral("merge-or-new"), look);
        question->close();

        // The same dialog class with its other question: the call above leaves the last argument
        // at its default, this one passes AlreadyOnDevice. Each variant gets its own picture name.
        auto* duplicate = new importing::ui::MergeOrNewDialog(
            QStringLiteral("Garden Household"), &top,
            importing::ui::MergeOrNewDialog::Question::AlreadyOnDevice);
        duplicate->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return duplicate->isVisible(); }));
        check(*duplicate, QStringLiteral("already-on-device"), look);
        duplicate->close();

        // No countTexts are set in this summary, unlike in the next test, so the sheet has only
        // the bare numbers to work from.
        auto* review = new pluralkit::ui::StagedReviewSheet(
            summary, QStringLiteral("garden-export.json"), QStringLiteral("Review the import"),
            Terminology{}, &top);
        review->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return review->isVisible(); }));
        check(*review, QStringLiteral("review"), look);
        review->close();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ImportDialogsAudit, TheReviewOfAFileNamesItAndCountsItsRecords) {
    // The review as the file import opens it over a messy Simply Plural export: the file named,
    // its lists counted in the user's words, and the list nothing brings in.
    const Json document = importing::unwrapImportDocument(
        parseJson(std::string(importing::testing::kMessySimplyPluralExport)));
    // The payload and the source are both read from the unwrapped document, so the counts, the
    // subtitle and the title below describe the same file.
    const importing::ImportPayload payload = importing::countImportSections(document);
    const importing::ImportSource source = importing::importSourceOf(document);
    const Terminology words;
    pluralkit::ui::StagedReviewSummary summary;
    summary.counts = payload.counts;
    // Each text is stored under the same section key as its count. For the one record under notes
    // this leads to the row text checked below, "Notes — 1 note", with the noun in the singular.
    for (const auto& [section, count] : payload.counts) {
        summary.countTexts[section] =
            importing::ui::importSectionCountText(section, count, source, words).toStdString();
    }
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        themeWindow(top, look);
        top.resize(900, 700);
        top.show();
        // Subtitle and title are derived from the document here, and the same words object serves
        // the subtitle, the count texts and the sheet, so the terms agree.
        auto* review = new pluralkit::ui::StagedReviewSheet(
            summary, importing::ui::importReviewSubtitle(payload, source, words),
            QStringLiteral("Review ") + importing::ui::importSourceText(source), words, &top);
        review->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return review->isVisible(); }));
        // Has to come before the text is read: sectionRow gives a pointer, and a missing row would
        // otherwise be dereferenced on the next line.
        ASSERT_NE(review->sectionRow("notes"), nullptr);
        EXPECT_EQ(review->sectionRow("notes")->text().toStdString(), "Notes — 1 note");
        check(*review, QStringLiteral("file-review"), look);
        review->close();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ImportDialogsAudit, TheSkippedRecordsAndTheStatusLinesInEveryLook) {
    // One entry for each kind of line the list has to lay out. The MissingId entry has an empty
    // record id, frontHistory appears twice with different reasons, and the group entry alone
    // fills the sixth field.
    const importing::ImportSkips skipped = {
        {"members", 2, "", importing::SkipReason::MissingId, ""},
        {"frontHistory", 3, "row_9", importing::SkipReason::UnknownMember, "m7"},
        {"frontHistory", 41, "row_112", importing::SkipReason::UnreadableTime, "startTime"},
        {"groups", 1, "g1", importing::SkipReason::UnknownMember, "ghost", "membership of ghost"},
        {"members", 4, "myriad", importing::SkipReason::Unnamed, "Unnamed (myriad)"},
    };
    // The preferences and the clock are declared before the container that is given pointers to
    // them, so they are destroyed after it.
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    state::Container container(std::vector<state::Override>{
        tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    // Sets the failed state directly, without reading a file. It holds two texts, a plain message
    // and a technical detail, and stays in the container for every look.
    container.notifier(importing::importNotifierProvider)
        .set(importing::FileImportFailed{
            "This file is not an export Tambrel can read: its text is damaged or cut short.",
            "Invalid JSON - unexpected end of the file at byte 2,048"});
    // Progress stands at 1,200 of 5,000, which is 24 percent. No sync runs, so the numbers cannot
    // move between the looks.
    systems::SyncJobState sync;
    sync.kind = systems::SyncJobKind::SyncImportProgress;
    sync.done = 1'200;
    sync.total = 5'000;
    container.notifier(systems::syncNotifierProvider).publishJobState(sync);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        themeWindow(top, look);
        top.resize(900, 700);
        auto* column = new QWidget(&top);
        auto* layout = new QVBoxLayout(column);
        layout->addWidget(new importing::ui::ImportStatusLine(container, column));
        layout->addWidget(new importing::ui::ServiceSyncStatusLine(container, column));
        // The notice a start shows when two systems of one identity met.
        layout->addWidget(new exporting::ui::StorageProblemNotice(
            persistence::GraphLoadFailure(persistence::GraphLoadFailureKind::IdentityCollision,
                                          std::string(64, 'a'), "collision", 1, "Garden Household"),
            [] {}, column));
        // Takes up the spare height, so the lines stay at the top at their natural size instead of
        // being spread over the window.
        layout->addStretch(1);
        // The window takes ownership of the column and destroys it with the lines inside. The
        // container is declared outside the loop and so outlives the lines that refer to it.
        top.setCentralWidget(column);
        top.show();
        // A child widget counts as visible only once its window is shown too, so this covers both.
        ASSERT_TRUE(QTest::qWaitFor([&] { return column->isVisible(); }));
        // The lines are part of the window, so the window itself is checked, and this happens
        // before the dialog below opens over it.
        check(top, QStringLiteral("status-lines"), look);

        auto* list = new importing::ui::ImportSkipsDialog(skipped, &top);
        list->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
        check(*list, QStringLiteral("skipped-records"), look);
        list->close();
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
