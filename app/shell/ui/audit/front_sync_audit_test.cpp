// The questions PluralKit front sync asks open as dialogs over whatever screen is showing, so
// the route audit never meets them. Here each is opened over a window in each look and checked
// like a route. Pictures go to <build>/screenshots/audit/front-sync-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>

#include "graph/graph_node.h"
#include "members/ui/members_ui_test_support.h"
#include "pluralkit/ui/front_sync_dialogs.h"
#include "shell/theme_data.h"
#include "shell/ui/audit/window_audit.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

// Seeds three members, then opens the two front sync dialogs one after the other over a fresh
// window for each look, checking each while it is visible. The members, the conflict and the
// pending overwrite are built once and reused, so the looks differ only in styling. Findings
// gather across the looks and are asserted at the end, so one run reports them together.
class FrontSyncAudit : public WindowAudit<members::ui::testing::MembersUiFixture> {
protected:
    FrontSyncAudit() : WindowAudit(QStringLiteral("front-sync")) {}
};

TEST_F(FrontSyncAudit, BothQuestionsInEveryLook) {
    const struct {
        const char* id;
        const char* name;
        const char* pkId;
    } members[] = {{"m_ash", "Ash", "aaaaa"},
                   {"m_bea", "Beatrix of the Long Afternoon", "bbbbb"},
                   {"m_cal", "Cal", "ccccc"}};
    // The pkId values match the ids in the conflict below: aaaaa and bbbbb are Ash and Beatrix on
    // the local side, ccccc is Cal on the PluralKit side.
    for (const auto& m : members) {
        Json p = Json::object();
        p["name"] = m.name;
        p["pkId"] = m.pkId;
        storeA->upsertNode(graph::GraphNode(m.id, graph::NodeType::Member, std::move(p)));
    }
    fronts::PendingFrontConflict conflict;
    conflict.localPkIds = {"aaaaa", "bbbbb"};
    conflict.pkFronterIds = {"ccccc"};
    // The two times are 100,000 ms apart, so the local front starts 1 minute 40 seconds before the
    // PluralKit switch.
    conflict.localFrontStartMs = 1'772'877'900'000;
    conflict.pkSwitchTimeMs = 1'772'878'000'000;
    pluralkit::PendingPkOverwrite pending;
    pending.address = a;
    pending.steps.resize(3);
    for (auto& step : pending.steps) step.kind = pluralkit::FrontSyncStepKind::NeedsConfirmation;

    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(900, 700);
        top.show();

        auto* asked = new pluralkit::ui::FrontSyncConflictDialog(*container, conflict, &top);
        asked->show();
        // A failed ASSERT leaves the whole test, skipping the later looks and the final report.
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked->isVisible(); }));
        check(*asked, QStringLiteral("conflict"), look);
        asked->close();

        auto* confirm = new pluralkit::ui::PendingPkOverwriteDialog(*container, pending, &top);
        confirm->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isVisible(); }));
        check(*confirm, QStringLiteral("overwrite"), look);
        confirm->close();
        // Handles what the closed dialogs left queued before the window is destroyed.
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
