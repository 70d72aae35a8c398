// The PluralKit review opens over the onboarding screen (or the integrations panel), which the
// route audit never opens with a pull waiting. Here the sheet with member cards and a member's
// details are opened over a window in each look and checked like a route. Pictures go to
// <build>/screenshots/audit/pluralkit-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include "core/preferences/terminology.h"
#include "pluralkit/ui/review_member_detail_page.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "shell/theme_data.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

// Opens the review of a waiting pull over a window in each look, from a plan built by hand, and
// audits the sheet, the picker for linking a local member and the member details page. The parts
// of the plan are tied together by id: matches and the suggestion name local candidates, and the
// test finds a card by its PluralKit id. The picker is opened from the review and closed before
// it, and the details page follows once both are closed.
pluralkit::PkMemberResolutionPlan reviewPlan() {
    pluralkit::PkMemberResolutionPlan plan;
    auto local = [](std::string id, std::string name, std::string pronouns) {
        pluralkit::MemberCandidate c;
        c.id = std::move(id);
        c.name = std::move(name);
        c.pronouns = std::move(pronouns);
        c.color = "7ac0a0";
        return c;
    };
    plan.candidates = {local("m_ash", "Ash", "they/them"), local("m_ashgrey", "Ash Grey", ""),
                       local("m_rowan", "Rowan", "she/her")};
    // Ash has two possible matches and no suggested one, so the plan leaves its choice open; Rowan
    // below has a single match that is also the suggestion. Together they put both cases into one
    // picture.
    pluralkit::PkMemberResolution ash;
    ash.pkId = "aaaaa";
    ash.pkUuid = "11111111-1111-4111-8111-111111111111";
    ash.name = "Ash";
    ash.displayName = "Ash of the Meadow";
    ash.pronouns = "they/them";
    ash.color = "e07a5f";
    ash.matches = {{"m_ash", "Ash", "same name"}, {"m_ashgrey", "Ash Grey", "shares a word"}};
    pluralkit::PkMemberResolution rowan;
    rowan.pkId = "rrrrr";
    rowan.pkUuid = "22222222-2222-4222-8222-222222222222";
    rowan.name = "Rowan";
    rowan.matches = {{"m_rowan", "Rowan", "same name"}};
    rowan.suggestedLocalId = "m_rowan";
    plan.resolutions = {ash, rowan};
    plan.pkSystemId = "sysaa";
    return plan;
}

class PkReviewAudit : public ::testing::Test {
protected:
    // The test ends on the last look, so the first is put back for tests that run later in the
    // same process.
    void TearDown() override { useLook(kAuditLooks[0]); }
    QStringList findings;
};

TEST_F(PkReviewAudit, TheReviewWithMemberCardsAndTheDetailsInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        widgets::applyThemeData(top, themeDataForLook(basePaletteFor(look.slot)));
        top.resize(900, 900);
        top.show();

        // The 2 given to the summary is the number of resolutions in reviewPlan, Ash and Rowan,
        // and has to change along with them.
        auto* review = new pluralkit::ui::StagedReviewSheet(
            reviewPlan(), pluralkit::pkStagedReviewSummary(2, PkImportOptions{}),
            QStringLiteral("Nothing merges until you apply."),
            QStringLiteral("Review PluralKit sync"), Terminology{}, &top);
        review->resize(top.size());
        review->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return review->isVisible(); }));
        auditWindow(*review, QStringLiteral("pluralkit"), QStringLiteral("review"), look, findings);
        // "Link to local member" with its avatar rows.
        QTest::mouseClick(review->memberCard("aaaaa")->searchButton(), Qt::LeftButton);
        // The click hands back no pointer, so the picker is looked for by object name among the
        // top-level windows, again on each turn of the wait until it is visible.
        QWidget* picker = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QStringLiteral("localMemberPicker") && w->isVisible()) {
                    picker = w;
                }
            }
            return picker != nullptr;
        }));
        picker->resize(420, 420);
        auditWindow(*picker, QStringLiteral("pluralkit"), QStringLiteral("link-local"), look,
                    findings);
        picker->close();
        review->close();

        // Filled by hand rather than taken from the plan, so a change in reviewPlan does not reach
        // this page.
        pluralkit::ui::ReviewMemberDetails details;
        details.local = true;
        details.label = "Ash Grey";
        details.pronouns = "they/them";
        details.description = "Keeps the **garden** and the bees.";
        details.color = "7ac0a0";
        details.pkId = "aaaaa";
        auto* page = new pluralkit::ui::ReviewMemberDetailPage(details, &top);
        page->resize(top.size());
        page->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible(); }));
        auditWindow(*page, QStringLiteral("pluralkit"), QStringLiteral("member-details"), look,
                    findings);
        page->close();
        tambrel::testing::drainEvents();
    }
    // Reached only when no assertion above has failed; problems from the different looks are then
    // reported together, one per line.
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
