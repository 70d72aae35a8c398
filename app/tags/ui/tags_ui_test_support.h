#pragma once

// The fixture of the tag screen tests (header only; used by *_test.cpp files): the tags
// fixture's two systems with undo, a shown window that carries the container, and helpers that
// let writes reach the providers.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "core/preferences/preference_notifier.h"
#include "core/ui/container_lookup.h"
#include "fronts/tag_providers.h"
#include "tags/tags_test_support.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/english_plurals.h"

namespace tambrel::tags::ui::testing {

using namespace tambrel::tags::testing;

// Runs the event loop until `done` holds, for at most five seconds.
inline bool spinUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5'000) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    return done();
}

class TagsUiFixture : public TagsFixture {
protected:
    void SetUp() override {
        TagsFixture::SetUp();
        widgets::EnglishPlurals::install();  // as the application does at start
        // The screens read the terminology, which lives in the preferences: the container is
        // made again with them, over the same home, and the two systems are loaded into it.
        runTask(stack()->archiveSettled());
        prefs.open();
        std::vector<state::Override> overrides{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            preferenceStoreProvider.overrideWithValue(prefs.get())};
        for (auto& more : moreOverrides()) overrides.push_back(std::move(more));
        container = std::make_unique<state::Container>(std::move(overrides));
        (void)container->read(history::historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
        storeA = load(a);
        storeB = load(b);
        registry().setActive(a);
        window = std::make_unique<QWidget>();
        window->resize(900, 900);
        tambrel::ui::setContainerOf(window.get(), container.get());
        window->show();
    }
    void TearDown() override {
        window.reset();
        tambrel::testing::drainEvents();
        TagsFixture::TearDown();
        prefs.flush();
    }
    // What a fixture adds to the container (a PluralKit connection, say).
    virtual std::vector<state::Override> moreOverrides() { return {}; }
    // Lets what was written reach the providers: the history settles and the graph version
    // bumps at once.
    void settle() {
        runTask(stack()->archiveSettled());
        notifier().flushNow();
        QCoreApplication::processEvents();
    }
    // Loads the tags now (the providers answer on the event loop).
    std::vector<graph::TagRecord> allTags() {
        return runTask(container->future(fronts::allTagsProvider));
    }

    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<QWidget> window;
};

}  // namespace tambrel::tags::ui::testing
