// Every importer over a messy export of its own, through the real file-import entry: each record
// of the file either arrives (checked field by field) or is listed with its reason, and nothing
// else is listed; the review names every list the file holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "import/file_import.h"
#include "import/import_apply_test_support.h"
#include "import/import_document.h"
#include "import/import_fixtures_test_support.h"
#include "import/import_sections.h"
#include "import/import_test_support.h"
#include "import/portable_importer.h"

namespace tambrel::importing {
namespace {

using tambrel::testing::runTask;
using testing::MessyExport;
using testing::messyExports;

class MessyExportImportTest : public testing::ImportApplyFixture,
                              public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override {
        ImportApplyFixture::SetUp();
        load(created, systems::testing::storeWith());
        registry().setActive(created);
    }
    // Imports through the file-import entry into a system made for the file, as the card does.
    ImportSkips importFile(const MessyExport& file) {
        ImportSkips listed;
        FileImportRequest request;
        request.newSystem = true;
        request.createdAddress = created;
        request.onApplied = [&listed](const AppliedImport& applied) { listed = applied.skipped; };
        runTask(importFileBytes(*container, std::string(file.text), std::string(file.fileName),
                                request));
        return listed;
    }
    systems::WillowAddress created = systems::testing::address(41);
};

TEST_P(MessyExportImportTest, EveryRecordArrivesOrIsListedWithItsReason) {
    const MessyExport file = messyExports().at(GetParam());
    SCOPED_TRACE(std::string(file.name));

    // The review names every list the file holds, those nothing brings in included.
    const ImportPayload review =
        countImportSections(unwrapImportDocument(parseJson(std::string(file.text))));
    EXPECT_EQ(review.counts, file.counts);
    EXPECT_EQ(review.notImported, file.notImported);

    const ImportSkips listed = importFile(file);
    const ImportState outcome = importState();
    ASSERT_TRUE(std::holds_alternative<ImportDone>(outcome))
        << (std::holds_alternative<FileImportFailed>(outcome)
                ? std::get<FileImportFailed>(outcome).message
                : std::string("not done"));
    std::vector<std::string> lines = testing::describeAll(listed);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, file.listed);

    const systems::StoreRef store = activeStore();
    ASSERT_NE(store, nullptr);
    testing::expectImportedAsListed(*store, file);
}

INSTANTIATE_TEST_SUITE_P(EachImporter, MessyExportImportTest,
                         ::testing::Range(size_t{0}, messyExports().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(messyExports().at(param.param).name);
                         });

TEST_F(MessyExportImportTest, UnnamedMembersCanBeToldApart) {
    const MessyExport file = messyExports().front();
    (void)importFile(file);
    std::set<std::string> names;
    for (const graph::GraphNode& member : activeStore()->nodesOfType(graph::NodeType::Member)) {
        // The custom front is a member record of its own kind, not a member.
        if (member.properties.json().value("kind", std::string()) == "customFront") continue;
        names.insert(member.properties.json().value("name", std::string()));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Ash", "Unnamed (blank)", "Unnamed (myriad)"}));
}

}  // namespace
}  // namespace tambrel::importing
