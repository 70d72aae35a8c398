/*
 * Checks how the default save and retireMoved operations keep out of each other's way when they
 * overlap on one namespace. The fixture counts encodings and can hold a chosen one, which stops a
 * save midway while a retirement and further saves are started. A QCoro task runs at once up to
 * its first suspension, so the order of the calls in a test is the order in which the operations
 * reach the gates. The results are then read back from the memory file system and the index.
 */
#include "systems/graph_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/async/shared_result.h"
#include "graph/graph_test_util.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "persistence/persistence_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using persistence::GraphEncodeJob;
using persistence::GraphEncodeResult;
using persistence::GraphPersistence;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// The default graph file operations over a real GraphPersistence on a memory file system, whose
// encoder can be held: encodings whose number is in `heldEncodings` wait until release().
class GraphFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        keystore = std::make_shared<persistence::testing::TestKeystore>();
        from = keystore->addSystem(0x10);
        to = keystore->addSystem(0x30);
        persistence::GraphPersistenceOptions options;
        options.supportDirectory = "/support";
        options.fileSystem = &fs;
        options.clock = &clock;
        options.keystore = [ks = keystore] { return ks; };
        options.encoder = [this](GraphEncodeJob job) -> QCoro::Task<GraphEncodeResult> {
            // Counting starts at 1 for each test, so with one finished save behind it,
            // `heldEncodings = {2}` holds the second save.
            const int call = ++encodings;
            if (heldEncodings.count(call) != 0) {
                // The local copy of the pointer keeps the result alive for as long as this
                // encoding waits on it.
                auto held = gate;
                (void)co_await *held;
            }
            auto encoder = persistence::backgroundDropEncoder();
            auto task = encoder(std::move(job));
            co_return co_await std::move(task);
        };
        files = std::make_shared<GraphPersistence>(std::move(options));
        // Only the persistence is overridden. graphFileOpsProvider still builds its default, so
        // the real gates are under test, and a new container per test starts them with no retired
        // address.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            persistence::graphPersistenceProvider.overrideWithValue(files)});
        ops = container->read(graphFileOpsProvider);
    }

    // The node id is fixed as "m1" because nameIn looks it up again. The name is pasted into the
    // JSON text unescaped ("first" gives {"name":"first"}), so it must hold no quotes or
    // backslashes.
    static StoreRef storeNamed(const std::string& name) {
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        store->upsertNode(
            graph::testing::node("m1", graph::NodeType::Member, R"({"name":")" + name + "\"}"));
        return store;
    }
    std::string dropOf(const WillowAddress& a) { return files->dropFileFor(a).toStdString(); }
    // Must match the suffix renameAside builds. It uses `to` whatever `a` is, so it fits only
    // retirements that end at `to`.
    std::string asideOf(const WillowAddress& a) {
        return dropOf(a) + ".rekeyed-" + to.namespace_hex();
    }
    bool indexed(const WillowAddress& a) {
        for (const auto& entry : files->readIndex()) {
            if (entry.addressHex == a.namespace_hex()) return true;
        }
        return false;
    }
    // The member name in the graph file at `path`.
    std::string nameIn(const std::string& path, const WillowAddress& a) {
        auto bytes = fs.read_file(path);
        if (!bytes.ok()) return "<no file>";
        // `a` is the address the bytes were written under, not the place where the file lies now:
        // a file set aside is still read with `from`.
        auto store = runTask(files->readDrop(*bytes, a));
        auto member = store->nodeById("m1");
        return member ? member->properties.json().value("name", "") : "<no member>";
    }
    void release() { gate->resolve(true); }

    // `files` holds raw pointers to these two, so they are declared ahead of it and destroyed
    // after it.
    tambrel::testing::MemoryFileSystem fs;
    tambrel::testing::FakeClock clock;
    std::shared_ptr<persistence::testing::TestKeystore> keystore;
    WillowAddress from, to;
    std::shared_ptr<GraphPersistence> files;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<const GraphFileOps> ops;
    int encodings = 0;
    std::set<int> heldEncodings;
    std::shared_ptr<SharedResult<bool>> gate = std::make_shared<SharedResult<bool>>();
};

TEST_F(GraphFilesTest, ASaveRunningWhenTheRetirementStartsIsWrittenBeforeTheFilesAreSetAside) {
    runTask(ops->save(storeNamed("first"), from));
    heldEncodings = {2};
    // This save is already counted in the gate when it stops in the encoder, so the retirement
    // started next finds one running save and waits.
    auto saving = ops->save(storeNamed("second"), from);
    auto retiring = ops->retireMoved(from, to);
    // Gives the retirement the chance to go ahead too early; without it the next check could pass
    // merely because nothing had run yet.
    drainEvents();
    EXPECT_FALSE(fs.exists(asideOf(from)));  // the retirement waits for the save

    release();
    runTask(std::move(saving));
    runTask(std::move(retiring));
    EXPECT_FALSE(fs.exists(dropOf(from)));
    // "first" here would mean that the file was renamed before the running save had written it.
    EXPECT_EQ(nameIn(asideOf(from), from), "second");
    EXPECT_FALSE(indexed(from));
}

TEST_F(GraphFilesTest, ASaveArrivingDuringTheRetirementGoesToTheNewAddress) {
    runTask(ops->save(storeNamed("first"), from));
    heldEncodings = {2};
    auto running = ops->save(storeNamed("second"), from);
    auto retiring = ops->retireMoved(from, to);
    // The gate is already marked as retiring, so this save waits for the retirement, then finds
    // the address it moved to and writes there.
    auto late = ops->save(storeNamed("third"), from);

    release();
    runTask(std::move(running));
    runTask(std::move(retiring));
    runTask(std::move(late));
    EXPECT_FALSE(fs.exists(dropOf(from)));
    EXPECT_EQ(nameIn(asideOf(from), from), "second");
    EXPECT_EQ(nameIn(dropOf(to), to), "third");
    EXPECT_FALSE(indexed(from));
    EXPECT_TRUE(indexed(to));

    // Later saves of the old address follow the system too.
    runTask(ops->save(storeNamed("fourth"), from));
    // No retirement is running any more; the save is redirected by the remembered move alone.
    EXPECT_FALSE(fs.exists(dropOf(from)));
    EXPECT_EQ(nameIn(dropOf(to), to), "fourth");
}

TEST_F(GraphFilesTest, AFailedSaveDoesNotHoldTheRetirementBack) {
    runTask(ops->save(storeNamed("first"), from));
    keystore->locked = true;
    EXPECT_ANY_THROW(runTask(ops->save(storeNamed("second"), from)));
    keystore->locked = false;
    // The failed save still counts itself out before it rethrows. If it did not, the retirement
    // would wait for a running save that no longer exists, and this call would not return.
    runTask(ops->retireMoved(from, to));
    EXPECT_FALSE(fs.exists(dropOf(from)));
    EXPECT_EQ(nameIn(asideOf(from), from), "first");
}

}  // namespace
}  // namespace tambrel::systems
