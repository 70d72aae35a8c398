/*
 * Checks the conversion of the application's own export in both shapes, and the table of import
 * sources. The graph test runs one shared fixture through convertOwnExport, compares the records
 * and then feeds the result to PortableDocumentReader, so the writing and reading sides are held
 * together. The structured test covers the older shape, inputs that give no document and inputs
 * that throw. The last test pins names, order and numbers of the import sources.
 */
#include "import/own_export_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/errors.h"
#include "export/portable_document.h"
#include "graph/graph_test_util.h"
#include "import/import_sources.h"

namespace tambrel::importing {
namespace {

using graph::testing::J;

// Each entry covers one branch: the outer "members" must lose to the graph, m2 has no properties,
// t1 has an empty label and must fall back to its symbol, f2 has a start that is not a whole
// number, and j2 names no author. Node x and edge e2 are of types the conversion leaves out. There
// is no system node, so the default one is used.
const Json kGraphExport = J(R"({"format":"tambrel","members":[{"id":"ignored"}],"graph":{
  "nodes":[
    {"id":"m1","type":"member","properties":{"name":"Ash","displayName":"A","desc":"d",
      "pronouns":"she","color":"#ff0000","archived":"yes"}},
    {"id":"m2","type":"member"},
    {"id":"t1","type":"tag","properties":{"label":"","symbol":"★","parentId":"t0"}},
    {"id":"f1","type":"frontEvent","properties":{"memberIds":["m1"],"coFrontIds":["m2"],
      "coConsciousIds":[7],"startTime":0,"endTime":"not a time"}},
    {"id":"f2","type":"frontEvent","properties":{"startTime":1.5,"endTime":"2024-01-02T03:04:05.123456+01:00"}},
    {"id":"j1","type":"journalEntry","properties":{"title":"T","content":"C","memberIds":"m1||m2",
      "createdAt":1700000000000}},
    {"id":"j2","type":"journalEntry","properties":{"memberIds":""}},
    {"id":"x","type":"fieldAtom"}],
  "edges":[{"id":"e1","type":"taggedWith","from":"m1","to":"missing"},
           {"id":"e2","type":"frontedBy","from":"f1","to":"m1"}]}})");

TEST(OwnExportConversionTest, GraphShapeKeepsIdsAndReadsItsNodes) {
    const auto converted = convertOwnExport(kGraphExport);
    ASSERT_TRUE(converted);
    const Json& doc = *converted;
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    // The comparison is by position, so it checks the order in which the keys are written as well
    // as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"ferrywick_version", "producer", "systems", "members",
                                              "groups", "group_memberships", "front_periods",
                                              "notes", "assets", "source_document", "warnings"}));
    EXPECT_EQ(doc["source_document"], kGraphExport);
    // No system node: one default system, which every record belongs to.
    EXPECT_EQ(doc["systems"], J(R"([{"id":"system","name":"Tambrel system","privacy":{"level":"private"}}])"));
    ASSERT_EQ(doc["members"].size(), 2u);  // from the graph only
    const Json& ash = doc["members"][0];
    EXPECT_EQ(ash["id"], "m1");
    EXPECT_EQ(ash["system_id"], "system");
    // The fixture has the text "yes", which must not be read as true.
    EXPECT_EQ(ash["archived"], false);
    EXPECT_EQ(ash["source_refs"], J(R"([{"app":"com.tambrel.app","collection":"member","id":"m1"}])"));
    EXPECT_EQ(ash["extensions"]["com.tambrel.app"]["properties"]["pronouns"], "she");
    // m2 has no properties at all and still becomes a member, with an empty name instead of null.
    EXPECT_EQ(doc["members"][1]["name"], "");
    EXPECT_EQ(doc["groups"][0]["name"], "★");
    EXPECT_EQ(doc["groups"][0]["parent_group_id"], "t0");
    // Edge e1 points at a tag that does not exist and is kept; e2 has another type and is dropped.
    EXPECT_EQ(doc["group_memberships"], J(R"([{"id":"e1","member_id":"m1","group_id":"missing"}])"));
    const Json& f1 = doc["front_periods"][0];
    // The order follows the roles, and the numeric id 7 comes out as the text "7".
    EXPECT_EQ(f1["assignments"], J(R"([{"member_id":"m1","front_role":"primary"},
        {"member_id":"m2","front_role":"co_front"},{"member_id":"7","front_role":"co_conscious"}])"));
    EXPECT_EQ(f1["started_at"], "1970-01-01T00:00:00.000Z");
    // An unreadable end gives null, as does a fractional number of milliseconds for the start of
    // f2 below.
    EXPECT_EQ(f1["ended_at"], Json());
    EXPECT_EQ(doc["front_periods"][1]["started_at"], Json());
    // The offset +01:00 is taken off, so 03:04 becomes 02:04 in UTC, and all six decimals of the
    // seconds survive.
    EXPECT_EQ(doc["front_periods"][1]["ended_at"], "2024-01-02T02:04:05.123456Z");
    EXPECT_EQ(doc["notes"][0]["author_member_id"], "m1");
    EXPECT_EQ(doc["notes"][0]["created_at"], "2023-11-14T22:13:20.000Z");
    // An empty memberIds text leaves the key out instead of writing an empty author.
    EXPECT_FALSE(doc["notes"][1].contains("author_member_id"));
    // The portable reader takes what came out.
    const auto reader = exporting::PortableDocumentReader::create(doc);
    EXPECT_EQ(reader.envelope().members.size(), 2u);
    // The period without a start is the reader's to drop, with a warning.
    EXPECT_EQ(reader.envelope().frontPeriods.size(), 1u);
}

TEST(OwnExportConversionTest, StructuredShapeAndWhatGivesNone) {
    // The text "skip" among the members is there to show that entries which are not objects are
    // passed over without an error.
    const Json exported = J(R"({"format":"tambrel","system":{"id":"s1","name":"Meadow","desc":"x"},
        "members":[{"id":"m1","name":"Ash","tagIds":["t1","t2"],"archived":true},"skip"],
        "tags":[{"id":"t1","label":"Den","color":"#00f"}],
        "frontHistory":[{"id":"f1","memberIds":["m1"],"startTime":"2024-01-01T00:00:00Z"}],
        "journalEntries":[{"id":"j1","memberIds":["m1","m2"],"content":"c"}]})");
    const auto converted = convertOwnExport(exported);
    ASSERT_TRUE(converted);
    EXPECT_EQ((*converted)["systems"][0]["id"], "s1");
    EXPECT_EQ((*converted)["systems"][0]["name"], "Meadow");
    EXPECT_EQ((*converted)["systems"][0]["source_refs"][0]["collection"], "system");
    EXPECT_EQ((*converted)["members"].size(), 1u);
    EXPECT_EQ((*converted)["members"][0]["archived"], true);
    // Index 1 is the second of m1's tagIds. Tag t2 is not in "tags", yet its membership is still
    // written.
    EXPECT_EQ((*converted)["group_memberships"][1]["id"], "membership:m1:t2");
    EXPECT_EQ((*converted)["front_periods"][0]["started_at"], "2024-01-01T00:00:00.000Z");
    EXPECT_EQ((*converted)["notes"][0]["author_member_id"], "m1");

    // A "members" that is not a list does not mark the export as the structured shape, so this
    // gives no document instead of an error.
    EXPECT_FALSE(convertOwnExport(J(R"({"format":"tambrel","members":{}})")));
    EXPECT_FALSE(convertOwnExport(J(R"({"format":"tambrel"})")));
    // In turn: a system id that is a number, a system that is a text, a tag label that is a
    // number, and a graph journal entry whose member ids are a list instead of a joined text.
    for (const char* bad : {R"({"format":"tambrel","system":{"id":5}})",
                            R"({"format":"tambrel","members":[],"system":"s"})",
                            R"({"format":"tambrel","members":[],"tags":[{"label":3}]})",
                            R"({"format":"tambrel","graph":{"nodes":[{"id":"j","type":"journalEntry",)"
                            R"("properties":{"memberIds":["m1"]}}]}})"}) {
        // The cast drops the result of a [[nodiscard]] function, and the streamed text shows which
        // input failed to throw.
        EXPECT_THROW((void)convertOwnExport(J(bad)), FormatError) << bad;
    }
}

TEST(ImportSourcesTest, OrderPortableRowsAndProvenanceNames) {
    EXPECT_EQ(static_cast<int>(IntegrationSource::Ampersand), 9);
    EXPECT_EQ(integrationSourceText(IntegrationSource::PluralStar), "IntegrationSource.pluralStar");
    std::vector<std::string> portable;
    for (IntegrationSource s : kIntegrationSources) {
        // Collected in the order of kIntegrationSources, so moving a portable source within that
        // list fails the comparison below.
        if (isPortableSource(s)) portable.emplace_back(importSourceInfo(s)->key);
    }
    EXPECT_EQ(portable, (std::vector<std::string>{"pluralstar", "tupperbox", "octocon"}));
    EXPECT_EQ(importSourceInfo(IntegrationSource::PluralStar)->extensions,
              (std::vector<std::string_view>{"json", "zip"}));
    EXPECT_EQ(portableLastImportKey("octocon"), "portable_last_import_octocon");
    using Names = std::set<std::string, std::less<>>;
    EXPECT_EQ(sourceProvenanceNames(IntegrationSource::PluralSpace),
              (Names{"pluralSpaceApi", "pluralSpaceExport"}));
    EXPECT_EQ(sourceProvenanceNames(IntegrationSource::Tupperbox), Names{"tupperboxExport"});
    // A source may have no provenance names; the empty set is the expected answer here.
    EXPECT_TRUE(sourceProvenanceNames(IntegrationSource::MossVane).empty());
    EXPECT_EQ(sourceProvenanceNames(IntegrationSource::SimplyPlural), (Names{"spApi", "spExport"}));
}

}  // namespace
}  // namespace tambrel::importing
