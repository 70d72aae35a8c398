/*
 * Checks that both snapshot view lists are empty when nothing is viewed, and that the orphan list
 * is kept until the snapshot version is bumped, using files the fixture writes.
 */
#include "systems/snapshot_view_providers.h"

#include <gtest/gtest.h>

#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using tambrel::testing::runTask;

using SnapshotViewProvidersTest = persistence::testing::SystemFolderFixture;

TEST_F(SnapshotViewProvidersTest, ViewListsFollowTheViewedSystemAndTheSnapshotVersion) {
    // The fixture owns the service; the provider gets a handle that does not.
    const std::shared_ptr<persistence::GraphPersistence> shared(
        persistence.get(), [](persistence::GraphPersistence*) {});
    // The viewed system is a fixed override, so a container keeps it for life and each case builds
    // its own container.
    auto containerViewing = [&](std::optional<graph::SystemId> viewed) {
        return std::make_unique<state::Container>(std::vector<state::Override>{
            persistence::graphPersistenceProvider.overrideWithValue(shared),
            viewAddressProvider.overrideWithValue(viewed)});
    };
    const QString first = write("graph.willowdrop.corrupt-1", "x", 1000);

    auto nothingViewed = containerViewing(std::nullopt);
    EXPECT_TRUE(runTask(nothingViewed->future(viewOrphanedGraphsProvider)).empty());
    EXPECT_TRUE(runTask(nothingViewed->future(viewSnapshotsProvider)).empty());

    auto viewing = containerViewing(graph::SystemId{address});
    auto rows = runTask(viewing->future(viewOrphanedGraphsProvider));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file.path, first);
    // The row id is the file's path behind a prefix, which ties the row to that one file.
    EXPECT_EQ(rows[0].row.id, "orphan:" + first.toStdString());
    EXPECT_TRUE(runTask(viewing->future(viewSnapshotsProvider)).empty());

    const QString second = write("graph.willowdrop.corrupt-2", "y", 2000);
    // The second file has been written, but neither value the provider watches has changed, so it
    // still answers with its first result.
    EXPECT_EQ(runTask(viewing->future(viewOrphanedGraphsProvider)).size(), 1u)
        << "kept until the snapshot version moves";
    viewing->notifier(snapshotVersionProvider).bump();
    rows = runTask(viewing->future(viewOrphanedGraphsProvider));
    ASSERT_EQ(rows.size(), 2u);
    // After the bump both files are listed, the later one first.
    EXPECT_EQ(rows[0].file.path, second);
    EXPECT_EQ(rows[1].row.title, "Set-aside copy");
}

}  // namespace
}  // namespace tambrel::systems
