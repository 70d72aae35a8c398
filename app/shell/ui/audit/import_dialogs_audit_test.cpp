// The file import asks where a file goes and which of its sections to keep in dialogs over the
// onboarding screen, which the route audit never opens. Here each is opened over a window in
// each look and checked like a route. Pictures go to <build>/screenshots/audit/import-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>

#include "core/preferences/terminology.h"
#include "import/ui/merge_or_new_dialog.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "shell/theme_data.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

class ImportDialogsAudit : public WindowAudit<::testing::Test> {
protected:
    ImportDialogsAudit() : WindowAudit(QStringLiteral("import")) {}
};

TEST_F(ImportDialogsAudit, TheMergeQuestionAndTheReviewInEveryLook) {
    pluralkit::ui::StagedReviewSummary summary;
    summary.counts = {{"members", 12},     {"system", 1},      {"frontHistory", 4'318},
                      {"currentFront", 2}, {"tags", 7},        {"customFields", 3},
                      {"journal", 25},     {"customFronts", 4}};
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

}  // namespace
}  // namespace tambrel::shell::audit
