/*
 * Runs PluralKit exports given as text through the importer and checks what ends up in the store
 * and in the outcome. Each import builds a new importer on the store, identity and clock of the
 * fixture, so two imports in one test meet in the same store. One large export covers members,
 * tags, switches and the derived fronts together, and smaller ones cover a blank system id and
 * values of the wrong kind. The repeat test moves the clock between two runs to show that atom ids
 * depend on the file, not on the time of import.
 */
#include "import/pluralkit_file_importer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graph/graph_test_util.h"
#include "import/import_test_support.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using graph::EdgeType;
using graph::NodeType;
using graph::testing::J;
using tambrel::testing::runTask;
using namespace importing::testing;

// 2023-01-01T10:00:00Z and two hours later.
constexpr int64_t kTen = 1672567200000;
// Two hours are 7200000 ms, which gives 1672574400000.
constexpr int64_t kTwelve = kTen + 2 * 3600000;

// An export as PluralKit writes it: ids in any case, nulls for unset values, switches naming
// short ids, one of a member the file does not hold, one without a readable time, and two at
// the same time.
const char* const kExport = R"({
  "version": 2, "id": "EXMPL", "uuid": "5f0e4d9a-0000-4000-8000-000000000001",
  "name": "Example", "description": "We are", "tag": null, "pronouns": null,
  "avatar_url": "https://cdn.example/av.png", "banner": null, "color": "ff00ff",
  "created": "2020-01-01T00:00:00.000000Z", "privacy": {"description_privacy": "public"},
  "config": {"timezone": "UTC"}, "accounts": [1234],
  "members": [
    {"id": "ABCDE", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a1", "name": "Ash Grey",
     "display_name": null, "color": "00ff00", "birthday": "2000-01-01", "pronouns": "they",
     "avatar_url": null, "banner": null, "description": "hi", "created": "2020-01-02T00:00:00Z",
     "keep_proxy": false, "tts": false, "autoproxy_enabled": true, "message_count": 3,
     "last_message_timestamp": null, "webhook_avatar_url": null,
     "proxy_tags": [{"prefix": "a:", "suffix": null}],
     "privacy": {"visibility": "private", "name_privacy": "public", "birthday_privacy": null}},
    {"id": "fghij", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a2", "name": "", "color": null,
     "proxy_tags": [], "privacy": null},
    {"id": "", "name": "Nobody"}
  ],
  "groups": [],
  "switches": [
    {"timestamp": "2023-01-01T10:00:00.000000Z", "members": ["ABCDE"]},
    {"timestamp": "2023-01-01T12:00:00Z", "members": ["abcde", "zzzzz"]},
    {"timestamp": "sometime", "members": ["abcde"]},
    {"timestamp": "2023-01-01T10:00:00Z", "members": ["fghij"]}
  ]
})";

// The store outlives each importer made here, so what an import wrote can be read after its
// importer is gone.
class PluralKitFileImporterTest : public ::testing::Test, protected ImporterFixture {
protected:
    ImportOutcome import(const char* document, bool skipDefaultTags = false,
                         ImportProgressCallback progress = {}) {
        PluralKitFileImporter importer(store, identity, clock);
        return runTask(importer.importDocument(J(document), skipDefaultTags, std::move(progress)));
    }
    // A copy of the node's properties, or a null value when the store holds no node with that id.
    [[nodiscard]] Json props(const std::string& id) const {
        const auto node = store->nodeById(id);
        return node ? node->properties.copy() : Json();
    }
};

TEST_F(PluralKitFileImporterTest, ExportFillsTheStore) {
    std::vector<std::pair<int, int>> calls;
    const ImportOutcome outcome =
        import(kExport, false, [&calls](int done, int total) -> QCoro::Task<void> {
            calls.emplace_back(done, total);
            co_return;
        });

    // Positions count from 1 in the file's own order, so the blank id at index 2 is #3. Members
    // come first, then switches, then the sections the import does not read. The empty "groups"
    // list adds no line, because only entries of such a list are listed.
    EXPECT_EQ(describeAll(outcome.skipped),
              (std::vector<std::string>{
                  "members #2 (fghij): had no name, now Unnamed (fghij)", "members #3: blank id",
                  "switches #2 (2023-01-01T12:00:00.000Z) member zzzzz: names no member zzzzz",
                  "switches #3: unreadable time timestamp", "config: not imported (timezone)",
                  "accounts #1 (1234): not imported"}));
    // The total is the three member records of the file, the one without an id included. The four
    // switches do not count towards it.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(outcome.members.members.size(), 2u);

    const Json system = props("pk_system_exmpl");
    EXPECT_EQ(system["username"], "Example");
    EXPECT_EQ(system["avatarUrl"], "https://cdn.example/av.png");
    EXPECT_EQ(system["pkSystemId"], "exmpl");
    EXPECT_EQ(linksOf(*store, EdgeType::HasMember),
              (std::vector<std::string>{"pk_system_exmpl>pk_abcde", "pk_system_exmpl>pk_fghij"}));

    const Json ash = props("pk_abcde");
    EXPECT_EQ(ash["pkId"], "abcde");
    // A null in the export is stored as an empty text here, not as null.
    EXPECT_EQ(ash["displayName"], "");
    EXPECT_EQ(ash["color"], "00ff00");
    // The null suffix is left out of the stored proxy tag, and so is the null birthday_privacy
    // below.
    EXPECT_EQ(ash["proxyTags"], J(R"([{"prefix":"a:"}])"));
    EXPECT_EQ(ash["autoproxyEnabled"], true);
    EXPECT_EQ(ash["pkPrivacy"], J(R"({"visibility":"private","name_privacy":"public"})"));
    // The second member's record has no such key, and the import adds no default for it.
    EXPECT_FALSE(props("pk_fghij").contains("autoproxyEnabled"));

    // The label comes from "Ash Grey". The member without a name gets "-" below, not a label made
    // from "Unnamed (fghij)".
    EXPECT_EQ(props("tag_default_pk_abcde")["label"], "ash");
    EXPECT_EQ(props("tag_default_pk_abcde")["symbol"], "♣");
    EXPECT_EQ(props("tag_default_pk_abcde")["importSource"], "pluralkit");
    EXPECT_EQ(props("tag_default_pk_fghij")["label"], "-");
    EXPECT_EQ(linksOf(*store, EdgeType::PrimaryTag),
              (std::vector<std::string>{"pk_abcde>tag_default_pk_abcde",
                                        "pk_fghij>tag_default_pk_fghij"}));

    // Revision: the system's creation time.
    const auto atom = store->nodeById("field_atom_pk_abcde_name_1577836800000");
    // Stops the test when the atom is missing, since the next line dereferences it. The number in
    // its id is 2020-01-01T00:00:00Z in milliseconds, the "created" value of the system.
    ASSERT_TRUE(atom);
    EXPECT_EQ(atom->properties.at("provenance"), "pkExport");

    // One atom per switch time (the later of two wins); the unknown reference stays in it.
    EXPECT_EQ(idsOf(*store, NodeType::PkSwitchAtom),
              (std::vector<std::string>{"pk_atom_2023-01-01T10:00:00.000Z",
                                        "pk_atom_2023-01-01T12:00:00.000Z"}));
    // The atom keeps the references in canonical form, the unknown one included, while memberIds
    // holds only those that resolve to a member of the file.
    const Json payload = props("pk_atom_2023-01-01T12:00:00.000Z")["payload"];
    EXPECT_EQ(payload["members"], J(R"(["abcde","zzzzz"])"));
    EXPECT_EQ(payload["memberIds"], J(R"(["pk_abcde"])"));
    // The switch to fghij stands last in the file but shares its time with the first one, so it
    // replaces ABCDE at ten. It ends when the switch at twelve begins, and that one stays live
    // because no later switch follows.
    EXPECT_EQ(frontsOf(*store),
              (std::vector<std::string>{
                  "pk_fghij@" + std::to_string(kTen) + "-" + std::to_string(kTwelve),
                  "pk_abcde@" + std::to_string(kTwelve) + "-live"}));
}

// Without a system id there is no system node for the members to hang on, but the members
// themselves are still imported.
TEST_F(PluralKitFileImporterTest, NoSystemIdAndNoDefaultTags) {
    const ImportOutcome outcome = import(R"({
      "id": "", "members": [{"id": "abcde", "name": "Ash"}], "switches": []
    })",
                                         true);
    EXPECT_EQ(describeAll(outcome.skipped), (std::vector<std::string>{"system: no id"}));
    EXPECT_TRUE(idsOf(*store, NodeType::System).empty());
    EXPECT_TRUE(linksOf(*store, EdgeType::HasMember).empty());
    EXPECT_TRUE(idsOf(*store, NodeType::Tag).empty());
    EXPECT_TRUE(linksOf(*store, EdgeType::TaggedWith).empty());
    EXPECT_EQ(idsOf(*store, NodeType::Member), (std::vector<std::string>{"pk_abcde"}));
    EXPECT_TRUE(store->nodesOfType(NodeType::FrontEvent).empty());
}

// Wrong kinds fall back to the value for a missing field: an empty text, false, an empty list or
// object, or no key at all.
TEST_F(PluralKitFileImporterTest, ValuesOfTheWrongKindReadAsMissing) {
    const ImportOutcome outcome = import(R"({
      "id": "exmpl", "name": 5, "created": 7,
      "members": [{"id": "abcde", "name": ["x"], "keep_proxy": "yes", "proxy_tags": "a:",
                   "privacy": {"visibility": "hidden", "name_privacy": 1},
                   "autoproxy_enabled": "on"}],
      "switches": [{"timestamp": "2023-01-01T10:00:00Z", "members": "abcde"}]
    })");
    // A name that is not a text reads as none: the member is given one and listed as changed.
    EXPECT_EQ(describeAll(outcome.skipped),
              (std::vector<std::string>{"members #1 (abcde): had no name, now Unnamed (abcde)"}));
    EXPECT_EQ(props("pk_system_exmpl")["username"], "");
    const Json ash = props("pk_abcde");
    EXPECT_EQ(ash["name"], "Unnamed (abcde)");
    EXPECT_EQ(ash["keepProxy"], false);
    EXPECT_EQ(ash["proxyTags"], Json::array());
    EXPECT_EQ(ash["pkPrivacy"], Json::object());
    EXPECT_FALSE(ash.contains("autoproxyEnabled"));
    // Without a creation time the revision is 0, whenever the file is imported.
    EXPECT_TRUE(store->nodeById("field_atom_pk_abcde_name_0"));
    // A switch whose "members" is a text still gives an atom, with an empty list, and is not
    // listed as skipped.
    EXPECT_EQ(props("pk_atom_2023-01-01T10:00:00.000Z")["payload"]["members"], Json::array());
}

TEST_F(PluralKitFileImporterTest, TwoImportsGiveTheSameAtomIds) {
    import(kExport);
    const std::set<std::string> first = atomIds(*store);
    // A day passes between the runs, so an id built from the current time would differ in the
    // second set.
    clock.advance(24 * 3600000);
    import(kExport);
    EXPECT_EQ(atomIds(*store), first);
    // Two empty sets would also be equal, so this makes sure that there were atoms to compare.
    EXPECT_FALSE(first.empty());
}

// Covers a short id with spaces and capitals, a 32-digit id without dashes, and a text that is
// neither.
TEST(NormalizeSwitchMemberRefTest, PluralKitIdsCanonicalOthersKept) {
    EXPECT_EQ(normalizeSwitchMemberRef(" ABCDE "), "abcde");
    EXPECT_EQ(normalizeSwitchMemberRef("5F0E4D9A00004000800000000000A1A1"),
              "5f0e4d9a-0000-4000-8000-00000000a1a1");
    EXPECT_EQ(normalizeSwitchMemberRef("not an id"), "not an id");
}

}  // namespace
}  // namespace tambrel::importing
