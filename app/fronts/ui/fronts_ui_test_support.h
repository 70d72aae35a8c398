#pragma once

// The fixture of the fronts screens' tests (header only): one loaded system with a history
// stack and a front service, members and front events written into its store, and a window
// that holds the container.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/preferences/preference_notifier.h"
#include "core/ui/container_lookup.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/front_event.h"
#include "history/history_test_support.h"
#include "images/image_store_providers.h"
#include "systems/graph_version.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/date_picker_dialog.h"

namespace tambrel::fronts::ui::testing {

// Runs the event loop until the condition holds, bounded by time (10 s): a number of turns runs
// out at once on a busy machine, before a worker or the keyring has answered.
inline bool spinUntil(const std::function<bool()>& done) {
    return ::tambrel::testing::waitUntil(done);
}

// The application's date picker once one is on screen (null when none showed in time).
inline QPointer<widgets::DatePickerDialog> shownDatePicker() {
    QPointer<widgets::DatePickerDialog> shown;
    (void)spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* picker = qobject_cast<widgets::DatePickerDialog*>(w);
            if (picker != nullptr && picker->isVisible()) shown = picker;
        }
        return shown != nullptr;
    });
    return shown;
}

// A few turns of the event loop with no condition: for a check that something does not happen.
inline void drainTurns() {
    for (int i = 0; i < 400; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the event loop until the condition holds or `limit` has passed, resting a millisecond
// between turns: for what ends on another thread (a worker's result comes whenever it is done,
// later on a loaded machine).
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    return true;
}

// Holds every thread of the global pool until released (at the latest when it goes), so that
// work started meanwhile waits: a test can act while a worker's result is surely still to come.
// Nothing may paint meanwhile: the raster engine fills on the same pool and waits for it.
class HeldPool {
public:
    HeldPool() = default;
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    ~HeldPool() { release(); }
    void hold() {
        m_holding = true;
        for (int i = 0; i < m_pool.maxThreadCount(); ++i) {
            m_pool.start([this] { m_held.acquire(); });
        }
    }
    void release() {
        if (std::exchange(m_holding, false)) m_held.release(m_pool.maxThreadCount());
    }

private:
    QThreadPool& m_pool = *QThreadPool::globalInstance();
    QSemaphore m_held;
    bool m_holding = false;
};

class FrontsUiFixture : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            images::imageStoreRegistryProvider.overrideWithValue(images),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            fronts::frontServiceFactoryOverride()});
        (void)container->read(history::historyApplierBootstrapProvider);
        store = load(a, systems::testing::storeWith(R"({"username":"Home"})"));
        registry().setActive(a);
        window = std::make_unique<QWidget>();
        window->resize(900, 900);
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->show();
    }
    void TearDown() override {
        window.reset();
        tambrel::testing::runTask(stack()->archiveSettled());
        container.reset();
        tambrel::testing::drainEvents();
        prefs.flush();
        HistoryFixture::TearDown();
    }

    void addMember(const std::string& id, const std::string& name) {
        store->upsertNode(graph::GraphNode(id, graph::NodeType::Member,
                                           Json{{"name", name}, {"color", "#7fb3d5"}}));
    }
    // A past event of `minutes` minutes ending `endAgoMin` minutes before now; live when
    // `endAgoMin` is negative.
    graph::FrontEvent addEvent(const std::string& id, std::vector<std::string> members,
                               int startAgoMin, int endAgoMin, std::string status = {}) {
        graph::FrontEvent e;
        e.id = id;
        e.memberIds = std::move(members);
        e.start = graph::instantFromEpochMs(clock.nowMs() - startAgoMin * 60'000LL);
        if (endAgoMin >= 0) {
            e.end = graph::instantFromEpochMs(clock.nowMs() - endAgoMin * 60'000LL);
        } else {
            e.isLive = true;
        }
        if (!status.empty()) e.customStatus = status;
        store->upsertNode(graph::frontEventToNode(e));
        return e;
    }
    void publish() { systems::bumpGraphPersistenceVersion(*container); }
    std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }

    systems::WillowAddress a = history::testing::address(0x10);
    systems::StoreRef store;
    tambrel::testing::MemoryPreferences prefs;
    QTemporaryDir imageDir;
    std::shared_ptr<images::ImageAssetStoreRegistry> images =
        std::make_shared<images::ImageAssetStoreRegistry>(imageDir.path());
    std::unique_ptr<QWidget> window;
};

}  // namespace tambrel::fronts::ui::testing
