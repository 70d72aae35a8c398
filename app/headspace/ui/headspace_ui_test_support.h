#pragma once

// The fixture of the headspace screen tests and the headspace audit (header only; used by
// *_test.cpp files): one system loaded at address 0x10, with a history stack and an image store,
// shown as a scene in a window that has a snack bar host.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "headspace/ui/headspace_scene.h"
#include "history/history_test_support.h"
#include "images/image_store_providers.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/snack_bar.h"

namespace tambrel::headspace::ui::testing {

class HeadspaceUiFixture : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            images::imageStoreRegistryProvider.overrideWithValue(images)});
        (void)container->read(history::historyApplierBootstrapProvider);
    }
    void TearDown() override {
        window.reset();
        tambrel::testing::runTask(stack()->archiveSettled());
        container.reset();
        tambrel::testing::drainEvents();
        prefs.flush();
        HistoryFixture::TearDown();
    }

    // Loads the system with a system node of `props` (once per test) and shows its scene in a
    // new window of `width` × `height`.
    void open(const char* props, systems::SystemRegistryEntry entry = {},
              std::optional<HeadspacePreview> preview = std::nullopt, int width = 900,
              int height = 700) {
        store = load(a, systems::testing::storeWith(props), entry);
        registry().setActive(a);
        showScene(std::move(preview), width, height);
    }
    void showScene(std::optional<HeadspacePreview> preview = std::nullopt, int width = 900,
                   int height = 700) {
        window = std::make_unique<QWidget>();
        window->resize(width, height);
        tambrel::ui::setContainerOf(window.get(), container.get());
        host = new widgets::SnackBarHost(window.get(), clock);
        scene = new HeadspaceScene(*container, std::move(preview), window.get());
        scene->resize(width, height);
    }

    systems::WillowAddress a = history::testing::address(0x10);
    systems::StoreRef store;
    QTemporaryDir imageDir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images =
        std::make_shared<images::ImageAssetStoreRegistry>(imageDir.path());
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* host = nullptr;
    HeadspaceScene* scene = nullptr;
};

}  // namespace tambrel::headspace::ui::testing
