// Test helper: opens one system's folder as start-up does, then saves its graph again and again,
// each time with one member more, and prints "saved <round>" after each save. The crash test kills
// it at random points of a save and checks that the files it leaves are whole. Not part of the
// application.

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <memory>
#include <string>

#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"

namespace {

using namespace tambrel;

// Members per round; every member carries a payload of two chunks.
constexpr int kBaseMembers = 3000;

persistence::StorePtr storeForRound(int round) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    Json system = Json::object();
    system["username"] = "Crash test";
    store->putNodeOp(graph::GraphNode("system_crash", graph::NodeType::System, system));
    for (int i = 0; i < kBaseMembers + round; ++i) {
        Json props = Json::object();
        props["name"] = "member " + std::to_string(i);
        props["desc"] = std::string(1500, static_cast<char>('a' + i % 26));
        store->putNodeOp(
            graph::GraphNode("member_" + std::to_string(i), graph::NodeType::Member, props));
    }
    return store;
}

QCoro::Task<void> saveForever(persistence::GraphPersistence& persistence,
                              willow::WillowAddress address) {
    // As start-up does: the index and the system's folder are opened first.
    (void)persistence.readIndex();
    auto load = persistence.load(address);
    (void)co_await std::move(load);
    for (int round = 1;; ++round) {
        auto save = persistence.saveGraph(storeForRound(round), address);
        co_await std::move(save);
        std::printf("saved %d\n", round);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: persistence_crash_writer <support folder>\n");
        return 2;
    }
    auto keystore = std::make_shared<persistence::testing::TestKeystore>();
    const willow::WillowAddress address = keystore->addSystem(0x42);
    persistence::GraphPersistenceOptions options;
    options.supportDirectory = QString::fromLocal8Bit(argv[1]);
    options.keystore = [keystore] { return keystore; };
    persistence::GraphPersistence graphs(std::move(options));
    std::optional<QCoro::Task<void>> running;
    QTimer::singleShot(0, [&] { running.emplace(saveForever(graphs, address)); });
    return app.exec();
}
