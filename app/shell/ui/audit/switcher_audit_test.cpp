// The system switcher's dropdown, palette and grouping sheet open over a route rather than as
// one. Here each is opened in a window in each look and checked like a route. Pictures go to
// <build>/screenshots/audit/switcher-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>

#include "core/preferences/preference_providers.h"
#include "graph/graph_test_util.h"
#include "keys/keys_providers.h"
#include "members/ui/members_ui_test_support.h"
#include "members/ui/system_grouping.h"
#include "members/ui/system_switcher_chip.h"
#include "members/ui/system_switcher_overlay.h"
#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/audit/window_audit.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

// Opens the switcher's dropdown, its palette and the grouping sheet one after another over a main
// window, and audits the window with each of them open. The two chips share one switcher state in
// the container, which outlives the window, so each surface is closed again before the next one
// opens and before the look changes. Opening and closing take effect through the event loop, which
// is why waits stand between the steps.
class SwitcherAudit : public WindowAudit<members::ui::testing::MembersUiFixture> {
protected:
    SwitcherAudit() : WindowAudit(QStringLiteral("switcher")) {}
};

TEST_F(SwitcherAudit, DropdownPaletteAndSheetInEveryLook) {
    // Stores the system again with a name in its registry entry, so the switcher has a name to
    // show for it.
    registry().replaceStore(a, storeA, systems::SystemRegistryEntry{.address = a, .name = "Home"});
    auto identities = container->read(keys::identityRegistryProvider);
    // One identity with a name and both systems, and one with neither name nor systems, so the
    // unnamed and empty case is drawn too.
    identities->createIdentity("Household", {a, b});
    identities->createIdentity("", {});
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(900, 600);
        auto* column = new QWidget();
        // The chips differ only in their second argument and position. Tapping this one opens the
        // dropdown, tapping the other opens the palette.
        auto* chip = new members::ui::SystemSwitcherChip(*container, 0, {}, column);
        chip->move(12, 12);
        auto* side = new members::ui::SystemSwitcherChip(*container, 1, {}, column);
        side->move(500, 12);
        top.setCentralWidget(column);
        top.show();

        chip->tap();
        // The overlay can exist before its list is filled, so the wait covers the two rows as
        // well.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return chip->overlay() != nullptr && chip->overlay()->list()->rows().size() == 2;
        }));
        check(top, QStringLiteral("dropdown"), look);
        chip->tap();  // collapses
        side->tap();
        ASSERT_TRUE(QTest::qWaitFor([&] { return chip->palette() != nullptr; }));
        check(top, QStringLiteral("palette"), look);
        chip->palette()->finish();
        // The mode is read from the shared controller, not from the chip: a mode left open would
        // carry over into the grouping step and the next look.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return container->read(tambrel::switcherControllerProvider).mode ==
                   tambrel::SwitcherMode::Collapsed;
        }));

        members::ui::runSystemGroupingChoice(&top, *container, b);
        QWidget* sheet = nullptr;
        // The assignment inside the condition keeps the sheet that was found, so the key press
        // below goes to that very widget.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (sheet = top.findChild<QWidget*>("systemGroupSheetLayer")) != nullptr; }));
        check(top, QStringLiteral("grouping"), look);
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Waits for the sheet itself to leave the window's tree, not just for the key to be
        // handled, so it can't still lie over the window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !top.findChild<QWidget*>("systemGroupSheet"); }));
        tambrel::testing::drainEvents();
    }
    // Creating the identities started saves that may still be running; they have to finish before
    // the fixture takes its storage down.
    runTask(identities->savesSettled());
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
