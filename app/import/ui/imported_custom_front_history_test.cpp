// A Simply Plural export opened as a document and imported into the open system, then read on
// the front history screen: the custom front's rows name it.

#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QVBoxLayout>
#include <string>
#include <vector>

#include "fronts/ui/fronts_ui_test_support.h"
#include "fronts/ui/timeline_body.h"
#include "fronts/ui/timeline_views.h"
#include "import/import_archive.h"
#include "import/portable_system_import.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "widgets/labeled_tap_surface.h"

namespace tambrel::importing {
namespace {

using fronts::ui::testing::spinUntil;
using tambrel::testing::runTask;

// Holds the export text and the import steps, so that the test body is left with the screen. Time
// comes from the fixture's clock in both helpers: the export's stamps are counted back from it and
// the import is handed the same clock.
class ImportedCustomFrontHistoryTest : public fronts::ui::testing::FrontsUiFixture {
protected:
    // Ash fronted from 90 to 30 minutes ago; the custom front Blurry since then.
    std::string simplyPluralExport() const {
        const int64_t now = clock.nowMs();
        // Birch is in the members but never fronts, so a row naming Birch would mean that an id
        // was resolved to the wrong entry.
        Json doc = parseJson(R"({
          "users": [{"_id": "usr1", "username": "Lantern"}],
          "members": [{"_id": "m1", "name": "Ash"}, {"_id": "m2", "name": "Birch"}],
          "customFronts": [{"_id": "cf1", "name": "Blurry", "color": "#8899aa"}]
        })");
        // Both entries use the field "member", but f2 puts the custom front's id cf1 there, so the
        // import has to look the id up among the custom fronts too. The two spans meet without
        // overlapping: f1 ends at now minus 30 minutes, the moment f2 starts. f2 has "live" and no
        // end time.
        doc["frontHistory"] = Json::array({Json{{"_id", "f1"},
                                                {"member", "m1"},
                                                {"startTime", now - 90 * 60'000},
                                                {"endTime", now - 30 * 60'000}},
                                           Json{{"_id", "f2"},
                                                {"member", "cf1"},
                                                {"startTime", now - 30 * 60'000},
                                                {"live", true}}});
        return doc.dump();
    }
    void importIntoTheOpenSystem(const std::string& bytes) {
        // One export must give exactly one document, since only the front reader is encoded and
        // imported below.
        std::vector<exporting::PortableDocumentReader> readers = readImportDocuments(bytes);
        ASSERT_EQ(readers.size(), 1u);
        const std::string text = runTask(readers.front().encode());
        runTask(importPortableIntoSystem(notifier().scopeFor(a), text, images->defaultStore(),
                                         *container->read(systems::deviceIdentityProvider), clock));
        publish();
    }
};

TEST_F(ImportedCustomFrontHistoryTest, TheHistoryListNamesTheCustomFront) {
    importIntoTheOpenSystem(simplyPluralExport());

    auto* layout = new QVBoxLayout(window.get());
    auto* body = new fronts::ui::TimelineBody(*container, false);
    layout->addWidget(body);
    body->show();
    // Looks the button up afresh on each call, because the body may not have built it yet when the
    // waiting starts.
    const auto listButton = [&] {
        return body->findChild<QAbstractButton*>(QStringLiteral("timelineListView"));
    };
    ASSERT_TRUE(spinUntil([&] { return listButton() != nullptr && listButton()->isVisible(); }));
    listButton()->click();
    ASSERT_TRUE(
        spinUntil([&] { return body->findChild<fronts::ui::FrontHistoryList*>() != nullptr; }));
    std::vector<widgets::LabeledTapSurface*> entries;
    // The list is refilled on each turn of the wait, so the pointers checked below come from the
    // pass that found exactly two rows.
    ASSERT_TRUE(spinUntil([&] {
        const auto found =
            body->findChildren<widgets::LabeledTapSurface*>(QStringLiteral("frontHistoryEntry"));
        entries.assign(found.begin(), found.end());
        return entries.size() == 2;
    }));
    // Newest first: the custom front, then Ash; no fronter is unknown.
    EXPECT_TRUE(entries[0]->accessibleName().startsWith(QStringLiteral("Blurry, ")))
        << entries[0]->accessibleName().toStdString();
    EXPECT_TRUE(entries[1]->accessibleName().startsWith(QStringLiteral("Ash, ")))
        << entries[1]->accessibleName().toStdString();
    // A question mark anywhere in a row's name counts as an unresolved fronter, so the names in
    // the export must not contain one.
    for (const auto* entry : entries) {
        EXPECT_FALSE(entry->accessibleName().contains(QLatin1Char('?')))
            << entry->accessibleName().toStdString();
    }
}

}  // namespace
}  // namespace tambrel::importing
