#pragma once

// Fixtures shared by the deck tests (header only): a root container over a temporary home with
// two loaded systems (a active), undo, an open preferences file, and the active address key.

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/preferences/preference_notifier.h"
#include "deck/deck_state.h"
#include "graph/graph_test_util.h"
#include "graph/system_address.h"
#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::deck::testing {

using graph::NodeType;
using graph::testing::node;
using systems::StoreRef;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// The deck's searches held until the test answers them, in any order: every deck, however
// small, is searched through it.
class HeldDeckSearches {
public:
    struct Job {
        DeckSearchRunner::Search search;
        std::shared_ptr<QPromise<std::vector<uint32_t>>> answer;
    };

    // Overrides the runner in a scope with this one.
    [[nodiscard]] state::Override runnerOverride() {
        return deckSearchRunnerProvider.overrideWithValue(runner());
    }
    [[nodiscard]] DeckSearchRunner runner() {
        DeckSearchRunner out;
        out.inlineBelow = 0;
        std::shared_ptr<std::vector<Job>> jobs = m_jobs;
        out.run = [jobs](DeckSearchRunner::Search search) -> QCoro::Task<std::vector<uint32_t>> {
            auto answer = std::make_shared<QPromise<std::vector<uint32_t>>>();
            answer->start();
            QFuture<std::vector<uint32_t>> future = answer->future();
            jobs->push_back({std::move(search), answer});
            co_return co_await std::move(future);
        };
        return out;
    }
    [[nodiscard]] size_t size() const { return m_jobs->size(); }
    // Runs the search of job `i` (in the order they started) and hands its answer back.
    void answer(size_t i) {
        Job& job = m_jobs->at(i);
        job.answer->addResult(job.search());
        job.answer->finish();
        drainEvents();
    }
    // Answers the searches still held, oldest first.
    void answerAll() {
        for (size_t i = 0; i < m_jobs->size(); ++i) {
            if (!m_jobs->at(i).answer->future().isFinished()) answer(i);
        }
    }

private:
    std::shared_ptr<std::vector<Job>> m_jobs = std::make_shared<std::vector<Job>>();
};

class DeckFixture : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        // The history fixture's container, with the preferences and the active key added.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            activeAddressKeyProvider.overrideWith([](state::Ref& ref) {
                const auto active = ref.watch(systems::activeAddressProvider);
                return active ? std::optional<std::string>(active->address.key()) : std::nullopt;
            })});
        (void)container->read(history::historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
        storeA = load(a);
        storeB = load(b);
        registry().setActive(a);
    }
    void TearDown() override {
        runTask(stack()->archiveSettled());
        container.reset();
        drainEvents();
        prefs.flush();
        HistoryFixture::TearDown();
    }

    std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }
    void member(const std::string& id, const std::string& props = R"({"name":"x"})") {
        storeA->upsertNode(node(id, NodeType::Member, props));
    }
    std::optional<std::string> rankOf(const std::string& id) {
        const auto n = storeA->nodeById(id);
        if (!n) return std::nullopt;
        const auto rank = graph::textAt(n->properties.json(), "deckRank");
        return rank ? std::optional<std::string>(*rank) : std::nullopt;
    }

    graph::WillowAddress a = history::testing::address(0x10), b = history::testing::address(0x20);
    StoreRef storeA, storeB;
    tambrel::testing::MemoryPreferences prefs;
};

}  // namespace tambrel::deck::testing
