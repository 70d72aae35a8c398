// What the review and the list after an import say: the file named as what it is, its sections
// counted in the user's words, the lists nothing brings in, and what arrived changed kept apart
// from what was left out.

#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>

#include "core/json.h"
#include "import/import_document.h"
#include "import/import_fixtures_test_support.h"
#include "import/import_sections.h"
#include "import/ui/import_from_file_card.h"
#include "import/ui/import_skips_dialog.h"
#include "pluralkit/ui/staged_review_sheet.h"

namespace tambrel::importing::ui {
namespace {

ImportSource sourceOf(std::string_view text) {
    return importSourceOf(unwrapImportDocument(parseJson(std::string(text))));
}

TEST(ImportReviewTextsTest, TheFileIsNamedAsWhatItIs) {
    const struct {
        std::string_view file;
        const char* named;
    } cases[] = {
        {testing::kMessyPluralKitExport, "PluralKit export"},
        {testing::kMessySimplyPluralExport, "Simply Plural export"},
        {testing::kMessyPortableDocument, "portable document from Test App"},
        {testing::kMessyAmpersandBackup, "Ampersand backup"},
        {testing::kMessyTambrelExport, "Tambrel export"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(importSourceText(sourceOf(c.file)).toStdString(), c.named);
    }
    // What the API syncs hand the shared importer: laid out the same, without an owner list.
    EXPECT_EQ(importSourceText(importSourceOf(parseJson(R"({"members": []})"))).toStdString(),
              "file laid out like a Simply Plural export");
}

TEST(ImportReviewTextsTest, TheLeadCountsWhatTheFileHoldsInTheUsersWords) {
    const Json document =
        unwrapImportDocument(parseJson(std::string(testing::kMessySimplyPluralExport)));
    Terminology words;
    const QString lead =
        importReviewSubtitle(countImportSections(document), importSourceOf(document), words);
    EXPECT_EQ(lead.toStdString(),
              "This Simply Plural export holds 4 members, 4 entries, 3 groups, 1 field, 1 custom "
              "front, 1 note. Tambrel has no place for polls (1) yet: those records are listed "
              "as left out once the import is done. Nothing is imported until you apply.");
    EXPECT_FALSE(lead.contains(QStringLiteral("data card")));

    const Json pk = unwrapImportDocument(parseJson(std::string(testing::kMessyPluralKitExport)));
    EXPECT_EQ(importSectionCountText("frontHistory", 3, importSourceOf(pk), words).toStdString(),
              "3 switches");
    EXPECT_EQ(importSectionCountText("members", 1, importSourceOf(pk), words).toStdString(),
              "1 " + words.memberWordLower(false));
}

// Each row of the review reads as its title and what the file holds of it, in one wording: the
// custom fronts row named "Custom fronts" and counted as custom fronts.
TEST(ImportReviewTextsTest, EachReviewRowCountsItsRecordsInTheWordsOfItsTitle) {
    const Json document =
        unwrapImportDocument(parseJson(std::string(testing::kMessySimplyPluralExport)));
    const ImportSource source = importSourceOf(document);
    Terminology words;
    const struct {
        int64_t count;
        const char* row;
    } cases[] = {{1, "Custom fronts — 1 custom front"}, {2, "Custom fronts — 2 custom fronts"}};
    for (const auto& c : cases) {
        pluralkit::ui::StagedReviewSummary summary;
        summary.counts = {{"members", 4}, {"customFronts", c.count}, {"notes", 1}};
        for (const auto& [section, count] : summary.counts) {
            summary.countTexts[section] =
                importSectionCountText(section, count, source, words).toStdString();
        }
        pluralkit::ui::StagedReviewSheet sheet(summary, QString(), QString(), words);
        ASSERT_NE(sheet.sectionRow("customFronts"), nullptr);
        EXPECT_EQ(sheet.sectionRow("customFronts")->text().toStdString(), c.row);
        EXPECT_EQ(sheet.sectionRow("notes")->text().toStdString(), "Notes — 1 note");
    }
}

TEST(ImportSkipsDialogTest, ChangedRecordsAreListedApartFromThoseLeftOut) {
    const ImportSkips listed = {
        {"members", 2, "myriad", SkipReason::Unnamed, "Unnamed (myriad)"},
        {"groups", 1, "g1", SkipReason::UnknownMember, "ghost", "membership of ghost"},
        {"frontHistory", 3, "fh3", SkipReason::EndsBeforeStart, ""},
    };
    ImportSkipsDialog dialog(listed);
    // The group arrived, without its link to a member nobody has: it is listed as changed.
    ASSERT_EQ(dialog.records()->count(), 1);
    EXPECT_EQ(dialog.records()->item(0)->text().toStdString(),
              "Front history #3 (fh3): ends before it starts");
    ASSERT_EQ(dialog.changedRecords()->count(), 2);
    EXPECT_EQ(dialog.changedRecords()->item(0)->text().toStdString(),
              "Members #2 (myriad): had no name, now Unnamed (myriad)");
    EXPECT_EQ(dialog.changedRecords()->item(1)->text().toStdString(),
              "Groups #1 (g1) membership of ghost: names no member ghost");
    const QString summary = dialog.summary()->text();
    EXPECT_TRUE(summary.contains(
        QStringLiteral("Groups: 1 arrived without a link to a record the file does not hold")));
    EXPECT_TRUE(summary.contains(QStringLiteral("Front history: 1 left out")));
    EXPECT_TRUE(summary.contains(QStringLiteral("1 record was left out")));
    EXPECT_TRUE(summary.contains(QStringLiteral("2 records arrived changed")));

    // Only changes: the dialog says so and shows no empty left-out list.
    ImportSkipsDialog changedOnly({listed.front()});
    EXPECT_EQ(changedOnly.windowTitle().toStdString(), "Changed on the way in");
    EXPECT_TRUE(changedOnly.records()->isHidden());
}

// Five records named, two of which arrived without a part of them: the dialog counts the three
// left out and the two that arrived apart, in two sentences and two lists, and counts none twice.
TEST(ImportSkipsDialogTest, RecordsThatArrivedWithoutAPartAreNotCountedAsLeftOut) {
    const ImportSkips listed = {
        {"members", 1, "", SkipReason::MissingId, ""},
        {"switches", 2, "s2", SkipReason::UnknownMember, "zzzzz", "member zzzzz"},
        {"switches", 3, "", SkipReason::UnreadableTime, "timestamp"},
        {"members", 4, "ash", SkipReason::UnknownField, "fGone", "value of field fGone"},
        {"groups", 5, "g5", SkipReason::NotARecord, ""},
    };
    ImportSkipsDialog dialog(listed);
    const QStringList lines = dialog.summary()->text().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), "3 records were left out: they are listed under “Left out”.");
    EXPECT_EQ(lines[1].toStdString(),
              "2 records arrived changed: they are listed under “Changed on the way in”, and "
              "you can edit them as usual.");
    EXPECT_FALSE(dialog.summary()->text().contains(QStringLiteral("5 records")));
    EXPECT_TRUE(dialog.summary()->text().contains(QStringLiteral(
        "Switches: 1 left out, 1 arrived without a link to a record the file does not hold")));
    EXPECT_TRUE(dialog.summary()->text().contains(
        QStringLiteral("Members: 1 left out, 1 arrived without one of its values")));
    EXPECT_EQ(dialog.records()->count(), 3);
    EXPECT_EQ(dialog.changedRecords()->count(), 2);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Records left out");
}

}  // namespace
}  // namespace tambrel::importing::ui
