/*
 * Checks the orphan scan and the rows built from it against files that the fixture writes with
 * chosen names, contents and modification times. Each test fills the folder, scans it, then passes
 * the scan's own results to the row builder.
 */
#include "persistence/orphaned_graphs.h"

#include <gtest/gtest.h>

#include "graph/graph_test_util.h"
#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "testing/run_task.h"

namespace tambrel::persistence {
namespace {

using graph::NodeType;
using graph::testing::node;
using tambrel::testing::runTask;

using OrphanedGraphsTest = testing::SystemFolderFixture;

TEST_F(OrphanedGraphsTest, OnlyNonEmptyOlderOrSetAsideFilesAreListed) {
    // Three files fail one rule each: the first lacks the "corrupt-" part, the second is empty,
    // the third has an unrelated name. The 2048 blanks of "graph.json" pass the size check but are
    // not JSON.
    write("graph.willowdrop", "W25D\x04", 1000);
    write("graph.willowdrop.corrupt-1", "", 2000);
    write("notes.txt", "x", 3000);
    const QString legacy = write("graph.json", QByteArray(2048, ' '), 4000);
    const auto found = scanOrphanedGraphs(*persistence, address);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (OrphanedGraphFile{legacy, OrphanedGraphKind::LegacyV2, 4000, 2048}));
    const SnapshotRecord row = runTask(orphanSnapshotRow(*persistence, found[0], address));
    EXPECT_EQ(row.title, "Older format copy");
    EXPECT_EQ(row.id, "orphan:" + legacy.toStdString());
    EXPECT_EQ(row.memberCount, 0) << "does not decode";
}

TEST_F(OrphanedGraphsTest, SetAsideCopiesNewestFirstWithTheirCounts) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    store->upsertNode(node("m2", NodeType::Member, R"({"name":"B"})"));
    store->upsertNode(node("t1", NodeType::Tag, R"({"label":"T"})"));
    // Deleting m2 leaves m1 as the one live member, so the good row below must count 1, not 2.
    store->deleteNode("m2");
    const base::Bytes bytes = *runTask(persistence->encodeDrop(store, address));
    const QByteArray drop(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    // The names sort a before b while the times run the other way, 5000 before 9000, so a listing
    // left in name order would fail the checks below.
    const QString older = write("graph.willowdrop.corrupt-a", drop, 5000);
    const QString newer = write("graph.willowdrop.corrupt-b", "W25E", 9000);
    const auto found = scanOrphanedGraphs(*persistence, address);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, newer);
    EXPECT_EQ(found[1].path, older);
    EXPECT_EQ(toText(found[1].kind), "OrphanedGraphKind.quarantinedDrop");

    // Capture starts before the damaged file is decoded, and the count is taken before the good
    // one is, so the single line belongs to the damaged copy.
    testing::LogLines logs;
    const SnapshotRecord damaged = runTask(orphanSnapshotRow(*persistence, found[0], address));
    EXPECT_EQ(damaged.title, "Set-aside copy");
    EXPECT_EQ(damaged.memberCount, 0);
    EXPECT_EQ(logs.count(" would not decode: "), 1);
    const SnapshotRecord good = runTask(orphanSnapshotRow(*persistence, found[1], address));
    EXPECT_EQ(good.memberCount, 1);
    EXPECT_EQ(good.groupCount, 1);
    EXPECT_EQ(good.savedAtMillis, 5000);
    // The size is that of the file as scanned, not a figure worked out from the decoded store.
    EXPECT_EQ(good.sizeBytes, drop.size());
    EXPECT_EQ(good.appId, "tambrel");
    EXPECT_EQ(good.origin, SnapshotOrigin::Kept);
    EXPECT_EQ(good.digest, "");
    EXPECT_EQ(good.frontPeriodCount + good.noteCount, 0);
}

TEST_F(OrphanedGraphsTest, NoFolderGivesNothing) {
    // Nothing is written for this second system, so the scan has no folder to list and must return
    // empty instead of throwing.
    const willow::WillowAddress other = m_keystore->addSystem(0x50);
    EXPECT_TRUE(scanOrphanedGraphs(*persistence, other).empty());
}

}  // namespace
}  // namespace tambrel::persistence
