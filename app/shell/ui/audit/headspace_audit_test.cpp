// The headspace map with content: the audit's profile has no map, so the route audit sees only
// the empty scene. Here a map with zones, layers and tiles of every kind is shown in the canvas,
// in arrange mode and as the list, with its fields dialog, in each look. Pictures go to
// <build>/screenshots/audit/headspace-*.png.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QDialog>
#include <QtWidgets/QToolButton>

#include "core/async/task_helpers.h"
#include "core/ui/container_lookup.h"
#include "headspace/ui/headspace_scene.h"
#include "history/history_test_support.h"
#include "images/image_store_providers.h"
#include "shell/ui/audit/window_audit.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::drainEvents;

class HeadspaceBase : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            images::imageStoreRegistryProvider.overrideWithValue(images)});
        (void)load(a, systems::testing::storeWith(kMap));
        registry().setActive(a);
    }
    void TearDown() override {
        window.reset();
        tambrel::testing::runTask(stack()->archiveSettled());
        container.reset();
        drainEvents();
        HistoryFixture::TearDown();
    }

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

    systems::WillowAddress a = history::testing::address(0x10);
    QTemporaryDir imageDir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images =
        std::make_shared<images::ImageAssetStoreRegistry>(imageDir.path());
    std::unique_ptr<QWidget> window;
};

class HeadspaceAudit : public WindowAudit<HeadspaceBase> {
protected:
    HeadspaceAudit() : WindowAudit(QStringLiteral("headspace")) {}
};

TEST_F(HeadspaceAudit, TheMapInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        useLook(look);
        window = std::make_unique<QWidget>();
        window->resize(1000, 720);
        tambrel::ui::setContainerOf(window.get(), container.get());
        new widgets::SnackBarHost(window.get(), clock);
        auto* scene = new headspace::ui::HeadspaceScene(*container, std::nullopt, window.get());
        scene->resize(1000, 720);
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
