#pragma once

// The fixture of the member page and side deck tile tests (header only; used by *_test.cpp
// files): two loaded systems, A active, with a history stack, image stores and a front service.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_notifier.h"
#include "core/ui/container_lookup.h"
#include "fronts/sync_scope_front_target.h"
#include "history/history_test_support.h"
#include "images/image_store_providers.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::members::ui::testing {

// Runs the event loop until the test holds: first a bounded number of turns without waiting, then
// (for work a worker thread finishes, such as a merge) turns with a short pause between them, for
// at most ten seconds.
inline bool spinUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10'000) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(2);
    }
    return done();
}

class MembersUiFixture : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        std::vector<state::Override> overrides{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            images::imageStoreRegistryProvider.overrideWithValue(images),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            fronts::frontServiceFactoryOverride()};
        for (state::Override& extra : extraOverrides()) overrides.push_back(std::move(extra));
        container = std::make_unique<state::Container>(std::move(overrides));
        (void)container->read(history::historyApplierBootstrapProvider);
        storeA = load(a, systems::testing::storeWith(R"({"username":"Home"})"));
        storeB = load(b, systems::testing::storeWith(R"({"username":"Other"})"),
                      systems::SystemRegistryEntry{.name = "Other"});
        registry().setActive(a);
        window = std::make_unique<QWidget>();
        window->resize(900, 900);
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->show();
    }
    void TearDown() override {
        window.reset();
        runTask(stack()->archiveSettled());
        container.reset();
        tambrel::testing::drainEvents();
        prefs.flush();
        HistoryFixture::TearDown();
    }
    // What a fixture built on this one adds to the container (read in SetUp, after prefs open).
    virtual std::vector<state::Override> extraOverrides() { return {}; }
    static void runTask(QCoro::Task<void> task) { tambrel::testing::runTask(std::move(task)); }
    std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }

    systems::WillowAddress a = history::testing::address(0x10);
    systems::WillowAddress b = history::testing::address(0x20);
    systems::StoreRef storeA, storeB;
    tambrel::testing::MemoryPreferences prefs;
    QTemporaryDir imageDir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images =
        std::make_shared<images::ImageAssetStoreRegistry>(imageDir.path());
    std::unique_ptr<QWidget> window;
};

}  // namespace tambrel::members::ui::testing
