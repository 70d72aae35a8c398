// The headspace map with content: the audit's profile has no map, so the route audit sees only
// the empty scene. Here a map with zones, layers and tiles of every kind is shown in the canvas,
// in arrange mode and as the list, with its fields dialog, in each look. Pictures go to
// <build>/screenshots/audit/headspace-*.png.

#include <gtest/gtest.h>

#include <QtWidgets/QDialog>
#include <QtWidgets/QToolButton>

#include "core/async/task_helpers.h"
#include "headspace/ui/headspace_ui_test_support.h"
#include "shell/ui/audit/window_audit.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::drainEvents;

class HeadspaceBase : public headspace::ui::testing::HeadspaceUiFixture {
protected:
    static constexpr const char* kMap = R"({"username":"Home","headspace":{"version":1,"zones":[
        {"id":"z1","name":"Meadow","layers":[
            {"id":"l1","name":"Ground","tiles":[
                {"id":"n1","kind":"note","title":"The old well","text":"Deep and quiet","x":48,"y":48},
                {"id":"p1","kind":"portal","target":"z2","title":"To the lake","x":240,"y":48},
                {"id":"j1","kind":"journal","target":"e1","title":"First night","x":432,"y":48},
                {"id":"m1","kind":"member","memberId":"gone","x":624,"y":48}]},
            {"id":"l2","name":"Sky","tiles":[
                {"id":"n2","kind":"note","title":"A rather long title for a cloud that drifts by slowly","x":48,"y":312}]}]},
        {"id":"z2","name":"Lake","layers":[{"id":"l3","name":"Shore","tiles":[]}]}]}})";
};

class HeadspaceAudit : public WindowAudit<HeadspaceBase> {
protected:
    HeadspaceAudit() : WindowAudit(QStringLiteral("headspace")) {}
};

TEST_F(HeadspaceAudit, TheMapInEveryLook) {
    store = load(a, systems::testing::storeWith(kMap));
    registry().setActive(a);
    for (const AuditLook& look : kAuditLooks) {
        useLook(look);
        showScene(std::nullopt, 1000, 720);
        themeWindow(*window, look);
        window->show();
        drainEvents();
        scene->findChild<QAbstractButton*>(QStringLiteral("layerChip:l2"))->click();
        drainEvents();
        check(*window, QStringLiteral("canvas"), look);

        scene->findChild<QAbstractButton*>(QStringLiteral("arrangeSwitch"))->click();
        drainEvents();
        check(*window, QStringLiteral("arranging"), look);

        scene->findChild<QAbstractButton*>(QStringLiteral("viewSwitch"))->click();
        drainEvents();
        check(*window, QStringLiteral("list"), look);

        auto placing = scene->tileAction("l1", "n1", "edit");
        startDetached(std::move(placing), "audit", "edit placement");
        drainEvents();
        auto* dialog = scene->findChild<QDialog*>(QStringLiteral("headspaceFieldsDialog"));
        ASSERT_NE(dialog, nullptr);
        check(*dialog, QStringLiteral("edit-placement"), look);
        dialog->reject();
        drainEvents();
        window.reset();
        drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
