/*
 * Runs the preference-backed storage against a real PreferenceStore whose file lives in memory,
 * behind a layer that can make file access fail. A test that needs the store calls open() with the
 * file's JSON first, and runTask drives each asynchronous call to its result.
 */
#include "table/table_arrangement_storage.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/preferences/preference_store.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::table {
namespace {

using tambrel::testing::runTask;

const QString kPath = "/support/preferences.json";

class ArrangementStorage : public ::testing::Test {
public:
    void open(const std::string& json) {
        m_memory.set_contents(kPath.toStdString(), base::to_bytes(json));
        m_store = runTask(PreferenceStore::open(kPath, &m_faults));
    }
    // Access is switched on again before the flush, since a test may have left it off. The store
    // is null in a test that never called open().
    void TearDown() override {
        m_faults.set_active(true);
        if (m_store) (void)runTask(m_store->flush());
    }
    PreferenceStore& store() { return *m_store; }
    tambrel::testing::FaultInjectionFileSystem& faults() { return m_faults; }

private:
    // Declaration order matters: the fault layer wraps the memory file system, and the store,
    // declared last, is destroyed before both.
    tambrel::testing::MemoryFileSystem m_memory;
    tambrel::testing::FaultInjectionFileSystem m_faults{m_memory};
    std::unique_ptr<PreferenceStore> m_store;
};

TEST_F(ArrangementStorage, KeysArePerSystemOrLocal) {
    EXPECT_EQ(homeTableStorageKey(std::nullopt), "card_table_v1_local");
    EXPECT_EQ(homeTableStorageKey(std::string("ab:cd:o")), "card_table_v1_ab:cd:o");
}

TEST_F(ArrangementStorage, SavesTheStoredFormAndReadsItBack) {
    // The number under this key provokes the type error that read turns into a text.
    open(R"({"card_table_v1_other":7})");
    const auto arrangement = TableArrangement::fromIds({"tags"}).withCollapsed("tags", false);
    const TableArrangementStorage storage = preferenceArrangementStorage(store());
    runTask(storage.write("card_table_v1_local", arrangement.toJson()));
    EXPECT_EQ(store().getString("card_table_v1_local"), arrangement.toJson());

    EXPECT_EQ(runTask(storage.read("card_table_v1_local")), arrangement.toJson());
    EXPECT_EQ(runTask(storage.read("card_table_v1_absent")), std::nullopt);
    // A value of another type reads as an unreadable text, so the table parks everything.
    EXPECT_EQ(runTask(storage.read("card_table_v1_other")), std::string());
}

TEST_F(ArrangementStorage, AWriteTheStoreRefusesFailsWithTheStateError) {
    open("{}");
    // Switched off only after open(), so that loading succeeds and the write is what fails.
    faults().set_active(false);
    try {
        runTask(preferenceArrangementStorage(store()).write("card_table_v1_local",
                                                            TableArrangement().toJson()));
        FAIL() << "the save should have failed";
    } catch (const StateError& e) {
        EXPECT_TRUE(e.reason().endsWith("Table layout was not saved")) << e.what();
    }
}

}  // namespace
}  // namespace tambrel::table
