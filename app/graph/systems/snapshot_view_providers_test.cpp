/*
 * Checks the lists of orphaned graphs and snapshots for the viewed system against files in a
 * temporary directory. The fixture sets up a persistence service for one system, and the test
 * reads the lists through containers that view either nothing or that system. The steps build on
 * each other: one file, then a second that goes unnoticed, then a version bump that brings it in.
 */
#include "graph/systems/snapshot_view_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using tambrel::testing::runTask;

class SnapshotViewProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_keystore = std::make_shared<persistence::testing::TestKeystore>();
        address = m_keystore->addSystem(0x10);
        persistence::GraphPersistenceOptions options;
        options.supportDirectory = m_dir.path();
        options.keystore = [ks = m_keystore]() -> graph::WillowKeystore& { return *ks; };
        persistence = std::make_unique<persistence::GraphPersistence>(std::move(options));
        // Made up front because write() opens files in this directory, and QFile does not create
        // missing directories.
        ASSERT_TRUE(QDir().mkpath(persistence->systemDirectory(address)));
    }

    QString write(const QString& name, const QByteArray& bytes, int64_t modifiedMs) {
        const QString path = persistence->systemDirectory(address) + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The time is set after the first close, so that flushing the bytes cannot move it again.
        // setFileTime needs an open file, and ReadWrite keeps the content where WriteOnly would
        // truncate it.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs),
                                     QFileDevice::FileModificationTime));
        return path;
    }

    // Declared first and so destroyed last: the directory is removed only after the persistence
    // service is gone.
    QTemporaryDir m_dir;
    std::shared_ptr<persistence::testing::TestKeystore> m_keystore;
    willow::WillowAddress address;
    std::unique_ptr<persistence::GraphPersistence> persistence;
};

TEST_F(SnapshotViewProvidersTest, ViewListsFollowTheViewedSystemAndTheSnapshotVersion) {
    // The fixture owns the service; the provider gets a handle that does not.
    const std::shared_ptr<persistence::GraphPersistence> shared(
        persistence.get(), [](persistence::GraphPersistence*) {});
    auto containerViewing = [&](std::optional<graph::SystemId> viewed) {
        return std::make_unique<state::Container>(std::vector<state::Override>{
            persistence::graphPersistenceProvider.overrideWithValue(shared),
            viewAddressProvider.overrideWithValue(viewed)});
    };
    // Written before any list is read, so the empty lists below come from having no viewed system,
    // not from a lack of files.
    const QString first = write("graph.willowdrop.corrupt-1", "x", 1000);

    auto nothingViewed = containerViewing(std::nullopt);
    EXPECT_TRUE(runTask(nothingViewed->future(viewOrphanedGraphsProvider)).empty());
    EXPECT_TRUE(runTask(nothingViewed->future(viewSnapshotsProvider)).empty());

    auto viewing = containerViewing(graph::SystemId{address});
    auto rows = runTask(viewing->future(viewOrphanedGraphsProvider));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file.path, first);
    EXPECT_EQ(rows[0].row.id, "orphan:" + first.toStdString());
    // A set-aside file is not listed as a snapshot.
    EXPECT_TRUE(runTask(viewing->future(viewSnapshotsProvider)).empty());

    const QString second = write("graph.willowdrop.corrupt-2", "y", 2000);
    EXPECT_EQ(runTask(viewing->future(viewOrphanedGraphsProvider)).size(), 1u)
        << "kept until the snapshot version moves";
    // The bump makes the provider read the directory again within the same container.
    viewing->notifier(snapshotVersionProvider).bump();
    rows = runTask(viewing->future(viewOrphanedGraphsProvider));
    ASSERT_EQ(rows.size(), 2u);
    // The newer file comes first: the one stamped 2000 ms stands before the one stamped 1000 ms.
    EXPECT_EQ(rows[0].file.path, second);
    EXPECT_EQ(rows[1].row.title, "Set-aside copy");
}

}  // namespace
}  // namespace tambrel::systems
