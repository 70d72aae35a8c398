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

using graph::NodeType;
using tambrel::testing::runTask;
using testing::MessyExport;
using testing::messyExports;

// One record the store must hold after the import, with the fields it must carry.
struct Arrives {
    std::string id;
    NodeType type;
    Json fields;  // an object: each key must hold exactly this value
};

struct Expected {
    std::string_view name;
    std::vector<Arrives> arrive;
    std::vector<std::string> absent;  // ids of records that were left out
    std::vector<std::pair<std::string, int64_t>> counts;
    std::vector<std::pair<std::string, int64_t>> notImported;
    std::vector<std::string> edges = {};  // ids of links that must arrive
};

std::string ps(std::string_view app, std::string_view system, std::string_view kind,
               std::string_view record) {
    return portableNodeId(app, system, kind, record);
}

std::vector<Expected> expectations() {
    const std::string amp = "ampersand:systems:sys1";
    return {
        {"SimplyPlural",
         {{"usr1", NodeType::System, Json{{"username", "Lantern"}}},
          {"ash", NodeType::Member,
           Json{{"name", "Ash"},
                {"pronouns", "they/them"},
                {"color", "#ff0000"},
                {"customFields", Json{{"cf_sp_fLikes", "tea"}}}}},
          {"myriad", NodeType::Member, Json{{"name", "Unnamed (myriad)"}}},
          {"blank", NodeType::Member, Json{{"name", "Unnamed (blank)"}}},
          {"cf_sp_fLikes", NodeType::CustomField, Json{{"label", "Likes"}}},
          {"tag_group_g1", NodeType::Tag, Json{{"label", "Friends"}, {"parentId", "tag_group_g2"}}},
          {"tag_group_g2", NodeType::Tag, Json{{"label", "Circle"}, {"parentId", "tag_group_g1"}}},
          {"cf1", NodeType::CustomFront,
           Json{{"name", "Sleepy"}, {"description", "zz"}, {"colorHex", "#123456"}}},
          {"sp_atom_fh1", NodeType::SpFrontAtom, Json::object()},
          {"sp_atom_fh2", NodeType::SpFrontAtom, Json::object()},
          // The note, moved into the journal as its own space with one message.
          {"spc_n1", NodeType::Space,
           Json{{"legacyTitle", "First day"}, {"memberIds", "ash"}, {"kind", "journalLike"}}},
          {"smsg_n1_0", NodeType::SpaceMessage,
           Json{{"body", R"({"kind":"text","markdown":"We moved in."})"}}}},
         {"sp_atom_fh3", "sp_atom_fh4", "usr2", "p1"},
         {{"members", 4},
          {"frontHistory", 4},
          {"tags", 3},
          {"customFields", 1},
          {"customFronts", 1},
          {"notes", 1}},
         {{"polls", 1}},
         // g3 is g1 again: its member arrives in g1.
         {"edge_tag_blank_tag_group_g1", "edge_tag_ash_tag_group_g1"}},
        {"PluralKit",
         {{"pk_system_exmpl", NodeType::System,
           Json{{"username", "Example System"},
                {"desc", "We are an example."},
                {"tag", "| Example System"},
                {"pronouns", "they/them (plural)"},
                {"avatarUrl", "https://x.test/system.png"},
                {"bannerUrl", "https://x.test/system-banner.png"},
                {"color", "ff8800"},
                {"pkSystemId", "exmpl"},
                {"pkSystemPrivacy", Json{{"description_privacy", "private"},
                                         {"member_list_privacy", "public"},
                                         {"front_privacy", "private"}}}}},
          {"pk_abcde", NodeType::Member,
           Json{{"name", "Ash"},
                {"displayName", "Ashley"},
                {"pronouns", "she/her"},
                {"desc", "Likes tea."},
                {"avatarUrl", "https://x.test/ash.png"},
                {"color", "00ff00"},
                {"birthday", "2000-01-01"},
                {"pkId", "abcde"},
                {"pkUuid", "5f0e4d9a-0000-4000-8000-0000000000a1"},
                {"bannerUrl", "https://x.test/ash-b.png"},
                {"webhookAvatarUrl", "https://x.test/ash-hook.png"},
                {"proxyTags", Json::array({Json{{"prefix", "a:"}}})},
                {"keepProxy", true},
                {"tts", true},
                {"autoproxyEnabled", false},
                {"pkPrivacy", Json{{"visibility", "private"},
                                   {"name_privacy", "public"},
                                   {"birthday_privacy", "private"}}}}},
          {"pk_fghij", NodeType::Member, Json{{"name", "Unnamed (fghij)"}}},
          {"pk_klmno", NodeType::Member, Json{{"name", "Unnamed (klmno)"}}},
          {"pk_atom_2024-01-01T10:00:00.000Z", NodeType::PkSwitchAtom, Json::object()},
          {"pk_atom_2024-01-02T10:00:00.000Z", NodeType::PkSwitchAtom, Json::object()}},
         {"grpaa"},
         {{"members", 3}, {"frontHistory", 3}},
         {{"accounts", 1}, {"groups", 1}}},
        {"Portable",
         {{ps("testapp", "s1", "members", "m1"), NodeType::Member,
           Json{{"name", "Ash"}, {"pronouns", "they/them"}}},
          {ps("testapp", "s1", "members", "m2"), NodeType::Member,
           Json{{"name", "Unnamed (orig-2)"}}},
          {ps("testapp", "s1", "members", "m3"), NodeType::Member, Json{{"name", "Unnamed (m3)"}}},
          {ps("testapp", "s1", "groups", "g1"), NodeType::Tag, Json{{"label", "Friends"}}},
          {"spc_" + ps("testapp", "s1", "notes", "n1"), NodeType::Space,
           Json{{"legacyTitle", "Hello"}, {"memberIds", ps("testapp", "s1", "members", "m1")}}},
          {"amp_atom_" + ps("testapp", "s1", "periods", "p1/m1"), NodeType::AmpersandSwitchAtom,
           Json::object()}},
         {"amp_atom_" + ps("testapp", "s1", "periods", "p2/m1")},
         {{"members", 3}, {"frontHistory", 2}, {"tags", 1}, {"journal", 1}},
         {{"custom_fields", 1}}},
        {"Ampersand",
         {{ps("ampersand", amp, "members", "ampersand:members:mA"), NodeType::Member,
           Json{{"name", "Ash"}}},
          {ps("ampersand", amp, "members", "ampersand:members:mB"), NodeType::Member,
           Json{{"name", "Unnamed (mB)"}}},
          {ps("ampersand", amp, "groups", "ampersand:groups:t1"), NodeType::Tag,
           Json{{"label", "Friends"}}},
          {"spc_" + ps("ampersand", amp, "notes", "ampersand:notes:j1"), NodeType::Space,
           Json{{"legacyTitle", "Hi"}}}},
         {"poll1"},
         {{"members", 2}, {"frontHistory", 1}, {"tags", 1}, {"journal", 1}},
         {{"polls", 1}}},
        {"Tambrel",
         {{"sysT", NodeType::System, Json{{"username", "Tambrel Home"}}},
          {"t1", NodeType::Member, Json{{"name", "Ash"}, {"pronouns", "she/her"}}},
          {"t2", NodeType::Member, Json{{"name", "Unnamed (t2)"}}},
          {"tagA", NodeType::Tag, Json{{"label", "Crew"}}}},
         {},
         {{"members", 5}, {"tags", 1}},
         {}},
        {"TambrelGraph",
         {{"g1", NodeType::Member, Json{{"name", "Ash"}}},
          {"g2", NodeType::Member, Json{{"name", "Unnamed (g2)"}}},
          {"cfG", NodeType::CustomFront, Json{{"name", "Static"}}}},
         {"gone"},
         {{"members", 2}, {"customFronts", 1}},
         {},
         {"edge_hm_sysG_g1"}},
    };
}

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
    const std::vector<Expected> wanted = expectations();
    {
        const MessyExport file = messyExports().at(GetParam());
        SCOPED_TRACE(std::string(file.name));
        const auto expected = std::find_if(wanted.begin(), wanted.end(),
                                           [&](const Expected& e) { return e.name == file.name; });
        ASSERT_NE(expected, wanted.end());

        // The review names every list the file holds, those nothing brings in included.
        const ImportPayload review =
            countImportSections(unwrapImportDocument(parseJson(std::string(file.text))));
        EXPECT_EQ(review.counts, expected->counts);
        EXPECT_EQ(review.notImported, expected->notImported);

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
        for (const Arrives& record : expected->arrive) {
            SCOPED_TRACE(record.id);
            const std::optional<graph::GraphNode> node = store->nodeById(record.id);
            ASSERT_TRUE(node.has_value());
            EXPECT_FALSE(node->isTombstoned());
            EXPECT_EQ(node->type, record.type);
            const Json& props = node->properties.json();
            for (const auto& [key, value] : record.fields.items()) {
                ASSERT_TRUE(props.contains(key)) << key;
                EXPECT_EQ(props.at(key), value) << key;
            }
        }
        for (const std::string& id : expected->edges) {
            const graph::GraphEdge* edge = store->findEdge(id);
            EXPECT_TRUE(edge != nullptr && !edge->isTombstoned()) << id;
        }
        for (const std::string& id : expected->absent) {
            EXPECT_FALSE(store->nodeById(id).has_value()) << id;
        }
    }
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
    for (const graph::GraphNode& member : activeStore()->nodesOfType(NodeType::Member)) {
        names.insert(member.properties.json().value("name", std::string()));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Ash", "Unnamed (blank)", "Unnamed (myriad)"}));
}

}  // namespace
}  // namespace tambrel::importing
