// A generated document is a backup of the application's own form: its own importer takes it
// whole, and every generated field reads back through the member, tag and field records the
// deck shows.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "devmode/synth/synth_engine.h"
#include "export/app_json_import.h"
#include "export/legacy_json_import.h"
#include "fronts/custom_field_defs.h"
#include "fronts/member_queries.h"
#include "graph/color_hex.h"
#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "graph/pk_id.h"
#include "graph/tag_record.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::synth {
namespace {

constexpr int64_t kPinnedMs = 1'767'225'600'123;

// Answers the same device id on every read and drops writes, so the imports in this test share one
// device identity.
class FixedDeviceIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("d0d0d0d0d0d0");
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An absent key, a null and a value of another type all give the empty string, the form in which a
// record's missing optional is compared.
std::string textOr(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Imports the text as a file's would be read, then compares record by record.
void expectImportsWhole(const std::string& text, const std::string& what) {
    // A failed ASSERT below returns from this function only, so the caller goes on with its next
    // document; the trace names the one that failed.
    SCOPED_TRACE(what);
    const Json document = exporting::parseAppJsonText(text);
    FixedDeviceIds deviceStore;
    graph::DeviceIdentity deviceIds(deviceStore);
    testing::FakeClock clock(kPinnedMs);
    graph::InMemoryGraphStore store;
    exporting::LegacyJsonImporter importer(store, deviceIds, clock);
    const fronts::MemberViews views =
        testing::runTask(importer.importDocument(document, /*skipDefaultMemberTags=*/true));

    const auto tagsOf = fronts::memberTagsMap(store);
    // The pointers lead into views.members, which must stay alive and unchanged until the
    // comparisons are done.
    std::map<std::string, const graph::Member*> byId;
    for (const graph::Member& m : views.members) byId[m.id] = &m;
    // Equal counts together with the lookup by id below show that no member is lost and none is
    // added, given distinct ids.
    ASSERT_EQ(views.members.size(), document["members"].size());
    for (const Json& d : document["members"]) {
        const std::string id = d["id"].get<std::string>();
        ASSERT_TRUE(byId.contains(id)) << id;
        const graph::Member& m = *byId.at(id);
        SCOPED_TRACE(id);
        EXPECT_EQ(m.name, d["name"]);
        // displayName may be absent from the document. Here and in the other optional fields,
        // value_or folds a missing value and an empty one into the same text.
        if (d.contains("displayName")) {
            EXPECT_EQ(m.displayName.value_or(""), d["displayName"]);
        } else {
            EXPECT_EQ(m.displayName.value_or(""), "");
        }
        EXPECT_EQ(m.showOnlyDisplayName, d["showOnlyDisplayName"]);
        EXPECT_EQ(m.pronouns.value_or(""), d["pronouns"]);
        EXPECT_EQ(m.desc.value_or(""), d["desc"]);
        EXPECT_EQ(m.avatarUrl.value_or(""), d["avatarUrl"]);
        EXPECT_EQ(m.archived, d["archived"]);
        EXPECT_EQ(m.supportDescMarkdown, d["supportDescMarkdown"]);
        EXPECT_EQ(graph::nameOf(m.scale), d["scale"].get<std::string>());
        // An empty colour means that the member has none: hasColor must then be false and m.color
        // isn't looked at. Otherwise the parsed colours are compared, not their spelling.
        const std::string colour = d["color"];
        EXPECT_EQ(m.hasColor, !colour.empty());
        if (!colour.empty()) {
            EXPECT_EQ(m.color, graph::colorFromHex(colour));
        }
        // PluralKit ids read back in their canonical form.
        EXPECT_EQ(m.pkId.value_or(""),
                  d.contains("pkId") ? graph::normalizePkIdString(textOr(d, "pkId")).value_or("?")
                                     : "");
        std::map<std::string, std::string> fields;
        for (const auto& [key, value] : fronts::memberCustomFields(store, id)) fields[key] = value;
        using TextMap = std::map<std::string, std::string>;
        // The whole maps are compared, so a field the importer adds fails the test as much as one
        // it drops.
        EXPECT_EQ(fields, d["customFields"].get<TextMap>());
        // The deck's tag lists: the primary tag first.
        const auto found = tagsOf.find(id);
        // A member may have no entry in the map, which counts as an empty tag list.
        const std::vector<graph::TagRecord> tags =
            found != tagsOf.end() ? found->second : std::vector<graph::TagRecord>();
        // The ids are compared as sets, without regard to order; only the primary tag's place in
        // front is checked, next.
        std::set<std::string> tagIds;
        for (const graph::TagRecord& t : tags) tagIds.insert(t.id);
        EXPECT_EQ(tagIds, d["tagIds"].get<std::set<std::string>>());
        if (d.contains("primaryTagId")) {
            ASSERT_FALSE(tags.empty());
            EXPECT_EQ(tags.front().id, d["primaryTagId"]);
        }
    }

    for (const Json& d : document["tags"]) {
        // The tag's node must keep the id from the document, as it is looked up by that id.
        const graph::GraphNode* node = store.findNode(d["id"].get<std::string>());
        ASSERT_NE(node, nullptr) << d.dump();
        const graph::TagRecord tag = graph::tagRecordFromNode(*node);
        EXPECT_EQ(tag.label, d["label"]);
        EXPECT_EQ(tag.symbol.value_or(""), d["symbol"]);
        EXPECT_EQ(tag.parentId.value_or(""), d["parentId"].is_null() ? "" : textOr(d, "parentId"));
        EXPECT_EQ(tag.order, d["order"].get<int64_t>());
        EXPECT_EQ(tag.color, graph::colorFromHex(textOr(d, "color")));
    }

    std::map<std::string, fronts::CustomFieldDef> defs;
    // Keying by id folds doubles together, so two definitions under one id would fail the count
    // that follows. An id that isn't found makes at() throw, which fails the test.
    for (const fronts::CustomFieldDef& def : fronts::customFieldDefs(store)) defs[def.id] = def;
    ASSERT_EQ(defs.size(), document["customFields"].size());
    for (const Json& d : document["customFields"]) {
        const fronts::CustomFieldDef& def = defs.at(d["id"].get<std::string>());
        EXPECT_EQ(def.label, d["label"]);
        EXPECT_EQ(def.order, d["order"].get<int64_t>());
        EXPECT_EQ(def.symbol.value_or(""), d["symbol"]);
        EXPECT_EQ(fronts::nameOf(def.type), d["type"].get<std::string>());
    }

    const Json& system = document["system"];
    const graph::GraphNode* systemNode = store.findNode(system["id"].get<std::string>());
    ASSERT_NE(systemNode, nullptr);
    const Json& props = systemNode->properties.json();
    // The importer keeps the system's name under username, while desc, color and avatarUrl stay
    // under their own keys.
    EXPECT_EQ(props.at("username"), system["name"]);
    for (const char* key : {"desc", "color", "avatarUrl"}) EXPECT_EQ(props.at(key), system[key]);
    // Front events and journal entries are compared by number only, not field by field.
    EXPECT_EQ(store.nodesOfType(graph::NodeType::FrontEvent).size(),
              document["frontHistory"].size());
    EXPECT_EQ(store.nodesOfType(graph::NodeType::JournalEntry).size(),
              document["journalEntries"].size());
}

TEST(SynthImport, GoldenDocumentsImportWhole) {
    for (const char* file : {"forge_cda84c.json", "voices_00ff00.json", "orchard_123456.json"}) {
        const std::string text = readFile(std::string(TAMBREL_SYNTH_TESTDATA) + "/" + file);
        // readFile gives an empty string for a missing file, so this names the file before the
        // parser sees the text.
        ASSERT_FALSE(text.empty()) << file;
        expectImportsWhole(text, file);
    }
}

TEST(SynthImport, EveryIdFormAndThemeImportsWhole) {
    // Each theme is paired with a different form of PluralKit ids, so both choices vary in three
    // runs.
    const struct {
        GenerationTheme theme;
        PkMix pkMix;
        int members;
    } cases[] = {{GenerationTheme::GensokyoForge, PkMix::Mixed, 80},
                 {GenerationTheme::VocaloidFields, PkMix::UuidOnly, 60},
                 {GenerationTheme::Orchard, PkMix::Short, 300}};
    for (const auto& c : cases) {
        SynthesiserOptions options;
        options.theme = c.theme;
        options.pkMix = c.pkMix;
        options.pkPresence = 1;
        options.memberCount = c.members;
        options.frontCap = 100;
        options.journalCount = 30;
        testing::FakeClock clock(kPinnedMs);
        const SynthesisResult result = SynthesiserEngine(options).generate(clock, {});
        // Going through jsonText instead of the document puts the writing and the parsing of the
        // JSON into the trip as well.
        expectImportsWhole(result.jsonText(), std::string(nameOf(c.theme)));
    }
}

}  // namespace
}  // namespace tambrel::synth
