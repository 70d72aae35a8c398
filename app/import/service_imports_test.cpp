#include "import/service_imports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "export/zip_archive.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "import/file_import_failure.h"
#include "import/import_apply_test_support.h"
#include "import/import_archive.h"
#include "import/import_sources.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"

namespace tambrel::importing {
namespace {

using graph::GraphNode;
using graph::NodeType;
using systems::SyncJobKind;
using systems::SyncJobState;
using systems::WillowAddress;
using systems::testing::address;
using tambrel::testing::runTask;
using testing::memberNames;
using testing::spExport;

class SpExportImportTest : public testing::ImportApplyFixture {
protected:
    void SetUp() override {
        ImportApplyFixture::SetUp();
        watch = std::make_unique<state::Subscription>(container->listen(
            systems::syncNotifierProvider, [this](const SyncJobState& s) { seen.push_back(s); }));
    }
    void TearDown() override {
        watch.reset();
        ImportApplyFixture::TearDown();
    }
    void openSystem() {
        live = load(home, systems::testing::storeWith(R"({"username":"Ours"})"));
        live->upsertNode(GraphNode("member_ash", NodeType::Member, Json{{"name", "Ash"}}));
        live->upsertNode(GraphNode("member_solo", NodeType::Member, Json{{"name", "Solo"}}));
        registry().setActive(home);
    }
    std::vector<SyncJobKind> kinds() const {
        std::vector<SyncJobKind> out;
        for (const SyncJobState& s : seen) out.push_back(s.kind);
        return out;
    }
    std::optional<int64_t> lastSync() { return runTask(container->future(lastSyncTimeProvider)); }

    WillowAddress home = address(0x10);
    StoreRef live;
    std::vector<SyncJobState> seen;
    std::unique_ptr<state::Subscription> watch;
};

TEST_F(SpExportImportTest, MergesIntoTheOpenSystemAsOneStepAndKeepsTheTime) {
    openSystem();
    const auto stack = container->read(history::historyStackProvider);
    const size_t steps = stack->undoView().size();
    int backfills = 0;
    runTask(
        importSimplyPluralExport(*container, spExport().dump(), [&](StoreRef) -> QCoro::Task<void> {
            ++backfills;
            co_return;
        }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().kind, SyncJobKind::SyncStarted);
    EXPECT_EQ(seen.back().kind, SyncJobKind::SyncCompleted) << seen.back().message;
    const auto progress = std::find_if(seen.begin(), seen.end(), [](const SyncJobState& s) {
        return s.kind == SyncJobKind::SyncImportProgress;
    });
    ASSERT_NE(progress, seen.end());
    EXPECT_EQ(progress->message, "Importing members…");

    // Ash matched by name; Solo stays; Birch came in.
    EXPECT_EQ(memberNames(*registry().storeFor(home)),
              (std::set<std::string>{"Ash", "Birch", "Solo"}));
    EXPECT_EQ(activeStore(), registry().storeFor(home));
    EXPECT_FALSE(files.saves.empty());
    EXPECT_EQ(lastSync(), clock.nowMs());
    EXPECT_EQ(backfills, 1);

    ASSERT_EQ(stack->undoView().size(), steps + 1);
    (void)container->read(history::historyApplierBootstrapProvider);
    ASSERT_TRUE(runTask(stack->undo()));
    EXPECT_EQ(memberNames(*registry().storeFor(home)), (std::set<std::string>{"Ash", "Solo"}));
}

TEST_F(SpExportImportTest, WithNoSystemLoadedTheExportBecomesTheActiveStore) {
    runTask(importSimplyPluralExport(*container, spExport().dump()));
    EXPECT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    ASSERT_TRUE(activeStore());
    EXPECT_EQ(memberNames(*activeStore()), (std::set<std::string>{"Ash", "Birch"}));
}

TEST_F(SpExportImportTest, AnUnreadableExportFailsAndLeavesTheSystemAsItWas) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1, 2]", "The server sent something unexpected - try again shortly."},
        {"{\"members\": [", "The server sent something unexpected - try again shortly."},
    };
    openSystem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const uint64_t version = live->version();
        runTask(importSimplyPluralExport(*container, c.text));
        ASSERT_EQ(kinds().back(), SyncJobKind::SyncFailed);
        EXPECT_EQ(seen.back().message, c.message);
        EXPECT_EQ(activeStore(), live);
        EXPECT_EQ(live->version(), version);
        EXPECT_FALSE(lastSync());
    }
}

std::string zipOf(const std::vector<std::pair<std::string, std::string>>& files) {
    exporting::Archive archive;
    for (const auto& [name, bytes] : files) archive.add(name, bytes);
    return exporting::encodeZip(archive, 0);
}

TEST_F(SpExportImportTest, AForeignExportFileImportsItsOneSystemAndKeepsTheTime) {
    const std::string tupperbox =
        R"({"tuppers": [{"id": 1, "name": "Ash"}, {"id": 2, "name": "Birch"}]})";
    const auto lastImport = [&] {
        return runTask(container->future(portableLastImportTimeProvider("tupperbox")));
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* message;  // none: the import goes through
    } cases[] = {
        {"not JSON", "tuppers: Ash", kImportTextDamaged},
        {"two systems in one archive",
         zipOf({{"a/tupperbox.json", tupperbox}, {"b/tupperbox.json", tupperbox}}),
         "That file holds more than one system. Open it in the portable reader and import one "
         "at a time."},
        {"an archive of no export", zipOf({{"readme.txt", "hi"}, {"__MACOSX/x.json", tupperbox}}),
         "No supported system export in this archive."},
        {"one system in an archive", zipOf({{"export/tupperbox.json", tupperbox}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(importForeignExportFile(*container, c.bytes, "tupperbox"));
        if (c.message) {
            ASSERT_EQ(kinds().back(), SyncJobKind::SyncFailed);
            EXPECT_TRUE(seen.back().message.starts_with(c.message)) << seen.back().message;
            const FileImportFailure* why = fileImportFailureOf(seen.back());
            ASSERT_NE(why, nullptr);
            EXPECT_EQ(fileImportFailureText(*why), seen.back().message);
            EXPECT_FALSE(lastImport());
            EXPECT_FALSE(activeStore());
        } else {
            ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
            EXPECT_EQ(lastImport(), clock.nowMs());
            ASSERT_TRUE(activeStore());
            EXPECT_EQ(memberNames(*activeStore()), (std::set<std::string>{"Ash", "Birch"}));
        }
    }
}

}  // namespace
}  // namespace tambrel::importing
