/*
 * Builds small Ampersand backups in memory, sends them through the reader, the importer and the
 * value conversions, and checks what lands in the graph store. The import tests start from one
 * JSON document, which the packing helpers also turn into the binary forms, so that every form
 * meets the same expectations. Most tests change a copy of that document at the place in question,
 * run the coroutine through runTask and read nodes and edges back by id. The odd records in the
 * document are deliberate: expected counts, orders and missing ids rest on them.
 */
#include "import/ampersand_importer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "graph/device_id.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using graph::EdgeType;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// Gives the same device id on each read and discards writes, so what an import takes from the
// device does not vary between runs.
class FixedDeviceIds final : public graph::DeviceIdStore {
public:
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        co_return std::optional<std::string>("a1b2c3d4e5f6");
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }
};

Json J(const char* text) { return parseJson(text); }

// --- MessagePack and gzip for the binary forms ---------------------------------------------
std::string be(uint64_t v, int bytes) {
    std::string out;
    // Highest byte first, as MessagePack wants its numbers: be(258, 2) gives 01 then 02. Bytes
    // above the asked width are dropped.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}
// Built by count and character, so byte(0) is a string of one zero byte; a plain "\0" literal
// would give an empty one.
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

// Packs recursively, using the widest MessagePack form of each kind whatever the size, so one
// branch per kind is enough: "a" becomes DB 00 00 00 01 61. Requires a value without reals, since
// the last branch takes whatever is left as an object.
std::string pack(const Json& v) {
    if (v.is_null()) return byte(0xC0);
    if (v.is_boolean()) return byte(v.get<bool>() ? 0xC3 : 0xC2);
    // The cast to unsigned keeps the two's complement bits, so -1 is written as eight FF bytes.
    if (v.is_number_integer()) return byte(0xD3) + be(static_cast<uint64_t>(v.get<int64_t>()), 8);
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        // MessagePack counts a text's length in bytes, which is what size() gives for UTF-8, not
        // in characters.
        return byte(0xDB) + be(s.size(), 4) + s;
    }
    std::string out;
    if (v.is_array()) {
        out = byte(0xDD) + be(v.size(), 4);
        for (const Json& e : v) out += pack(e);
        return out;
    }
    out = byte(0xDF) + be(v.size(), 4);
    // The key is wrapped as a Json text so that it goes through the string branch and gets its own
    // length prefix.
    for (auto it = v.begin(); it != v.end(); ++it) out += pack(Json(it.key())) + pack(it.value());
    return out;
}

std::string gzip(const std::string& content) {
    z_stream s{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    EXPECT_EQ(deflateInit2(&s, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Sized after deflateInit2, so the bound covers the gzip wrapper too; the single deflate call
    // with Z_FINISH then has room to reach Z_STREAM_END.
    std::string out(deflateBound(&s, content.size()), '\0');
    // next_in may be declared non-const, hence the cast; deflate only reads the input.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    s.avail_in = static_cast<uInt>(content.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // The bound is usually larger than the result; without the cut, zero bytes would trail the
    // stream.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::string databaseFile(const Json& document) {
    // The length 5 is needed because the literal starts with a zero byte: read as a C string it
    // would be empty and the header would come out short.
    return std::string("AMPDB") + std::string("\0\0\x02\0\0", 5) + pack(document);
}

// The archive form: one record per table row.
std::string archiveFile(const Json& database) {
    std::string out = std::string("AMPAR") + std::string("\0\0", 2) + byte(2) +
                      std::string("\0\0", 2) + pack(Json{{"table", "__revision"}, {"data", 1}});
    // Takes the "database" object alone, so the "config" block has no place in this form. Records
    // follow each other with nothing between them, and a table without rows leaves no record.
    for (auto table = database.begin(); table != database.end(); ++table) {
        for (const Json& row : table.value()) {
            out += pack(Json{{"table", table.key()}, {"data", row}});
        }
    }
    return out;
}

// A backup with one system, a custom field, a member tag tree, a member, a custom front and
// fronting entries.
Json backup() {
    // Parsed anew on each call, so a test may change its copy. The irregular parts each drive an
    // expectation: a priority given as text, a parent that is no member tag, a value under the
    // undefined field "nope", records without a uuid and an entry without a start. 1704070800000
    // is one hour after the ISO start of fe1.
    return J(R"({
      "config": {"appConfig": {}},
      "database": {
        "systems": [{"uuid": "s1", "name": " Lantern ", "description": "d", "color": "#112233"}],
        "customFields": [{"uuid": "f2", "name": "Zeta", "priority": 1},
                         {"uuid": "f1", "name": "alpha", "priority": "1"},
                         {"name": "no id"}],
        "tags": [{"uuid": "t-root", "type": "member", "name": "Roots"},
                 {"uuid": "t-kid", "type": "member", "name": "abcdefghijklmnopqrstuvwxyz0123",
                  "parent": "t-root"},
                 {"uuid": "t-odd", "type": "member", "name": "Odd", "parent": "t-custom"},
                 {"uuid": "t-custom", "type": "custom", "name": "Custom"}],
        "members": [
          {"uuid": "a", "name": "  Rowan   Ash  ", "pronouns": "he", "dateCreated": 5000,
           "tags": ["t-kid", "t-custom", "t-root"],
           "customFields": {"f1": "line\r\nnext", "f2": "", "nope": "x"}},
          {"uuid": "c", "name": "Blur", "isCustomFront": true, "color": " #445566 "},
          {"name": "no uuid"}
        ],
        "frontingEntries": [
          {"uuid": "fe1", "member": "a", "startTime": "2024-01-01T00:00:00Z", "endTime": 1704070800000,
           "isMainFronter": true, "customStatus": "ok", "influencing": "c"},
          {"uuid": "fe2", "member": "a"},
          {"uuid": "fe3", "member": "c", "startTime": 1704070800000}
        ]
      }
    })");
}

class AmpersandImporterTest : public ::testing::Test {
protected:
    // Uses a new importer on the shared store. An import clears the store first, so a test can
    // call this repeatedly and see only the last result.
    fronts::MemberViews import(Json document, bool importTags = true, bool skipDefaults = false) {
        AmpersandImporter importer(store, deviceIds, clock);
        return runTask(importer.importBackup(std::move(document), importTags, {}, skipDefaults));
    }
    // A node that does not exist gives null, and indexing null gives null again, so comparing with
    // an expected text fails as an ordinary check instead of crashing.
    [[nodiscard]] Json props(const std::string& id) const {
        const auto node = store->nodeById(id);
        return node ? node->properties.copy() : Json();
    }
    [[nodiscard]] std::vector<std::string> targets(const std::string& from, EdgeType type) const {
        std::vector<std::string> out;
        for (const auto& e : store->liveEdgesFrom(from, type)) out.push_back(e.to);
        // Sorted so that expectations do not depend on the order in which the store lists its
        // edges.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Held by pointer so that a test of importAmpersandFile can put that call's own store here and
    // still use props and targets.
    std::shared_ptr<InMemoryGraphStore> store = std::make_shared<InMemoryGraphStore>();
    // Must stay declared before deviceIds, which is constructed from it; members are initialised
    // in declaration order.
    FixedDeviceIds deviceStore;
    graph::DeviceIdentity deviceIds{deviceStore};
    // Far from the 5000 used as a creation time in the backup, so an atom id found under 5000
    // shows that the member's own time was taken and not the clock's.
    FakeClock clock{1'700'000'000'000};
};

TEST_F(AmpersandImporterTest, EveryFileFormReadsToTheSameImport) {
    const Json doc = backup();
    // The first three forms carry the whole document, the archive only its tables. The backup
    // names no default system, so all four still arrive at s1.
    const std::pair<const char*, std::string> forms[] = {
        {"JSON", doc.dump()},
        {"gzip", gzip(pack(doc))},
        {"database", databaseFile(doc)},
        {"archive", archiveFile(doc["database"])},
    };
    for (const auto& [name, bytes] : forms) {
        SCOPED_TRACE(name);
        const AmpersandFileImport file =
            runTask(importAmpersandFile(bytes, true, false, deviceIds, clock));
        // From here props reads the store this file was imported into.
        store = file.store;
        ASSERT_EQ(file.members.members.size(), 2u);  // the member and the custom front
        // Only the blanks at the ends go; the run inside the name stays.
        EXPECT_EQ(props("amp_a")["name"], "Rowan   Ash");
        EXPECT_EQ(props("s1")["username"], "Lantern");
        // Two of the three fronting entries: fe2 has no start and is left out.
        EXPECT_EQ(store->nodesOfType(NodeType::AmpersandSwitchAtom).size(), 2u);
    }
}

TEST_F(AmpersandImporterTest, MembersTagsFieldsAndFrontsAreWritten) {
    std::vector<std::pair<size_t, size_t>> progress;
    AmpersandImporter importer(store, deviceIds, clock);
    runTask(importer.importBackup(
        backup(), true, [&](size_t done, size_t total) { progress.emplace_back(done, total); }));
    // Told before every member record, the one without a uuid included.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 3}, {2, 3}, {3, 3}}));
    // Members: trimmed texts, the system link, the default tag with its first word.
    EXPECT_EQ(props("amp_a")["ampMemberId"], "a");
    // One of three values remains: f1 with its line break normalised, while the empty f2 and the
    // undefined "nope" are left out.
    EXPECT_EQ(props("amp_a")["customFields"], J(R"({"cf_amp_f1":"line\nnext"})"));
    // The default tag node exists even though the member is linked to its own tags instead.
    EXPECT_EQ(props("tag_default_amp_a")["label"], "rowan");
    EXPECT_EQ(targets("s1", EdgeType::HasMember), (std::vector<std::string>{"amp_a", "amp_c"}));
    // Only member tags are linked; the first is the primary one; the default link is not made.
    EXPECT_EQ(targets("amp_a", EdgeType::TaggedWith),
              (std::vector<std::string>{"tag_amp_t-kid", "tag_amp_t-root"}));
    EXPECT_EQ(targets("amp_a", EdgeType::PrimaryTag), (std::vector<std::string>{"tag_amp_t-kid"}));
    // The name has 30 characters and the label stops after 24, at "x".
    EXPECT_EQ(props("tag_amp_t-kid")["label"], "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(props("tag_amp_t-kid")["parentId"], "tag_amp_t-root");
    // The parent t-custom is not a member tag and so is not imported; the tag stays, without a
    // parent.
    EXPECT_EQ(props("tag_amp_t-odd")["parentId"], nullptr);
    EXPECT_FALSE(store->nodeById("tag_amp_t-custom"));
    // Custom fronts: member records of the custom-front kind, as those made here are; no
    // default tag.
    EXPECT_EQ(store->nodeById("amp_c")->type, NodeType::Member);
    EXPECT_EQ(props("amp_c")["kind"], "customFront");
    EXPECT_EQ(props("amp_c")["color"], "#445566");
    EXPECT_TRUE(store->nodesOfType(NodeType::CustomFront).empty());
    EXPECT_FALSE(store->nodeById("tag_default_amp_c"));
    // Field definitions by priority, then lower-cased name; the one without id (priority 0,
    // so first) is skipped but keeps its place in the count.
    EXPECT_EQ(props("cf_amp_f1")["order"], 1);
    // Both fields have priority 1, the text "1" counting as the number, so the names decide:
    // "alpha" comes before "zeta".
    EXPECT_EQ(props("cf_amp_f2")["order"], 2);
    EXPECT_EQ(store->nodesOfType(NodeType::CustomField).size(), 2u);
    // Atoms carry the member's creation time; the field value has its own atom.
    const auto nameAtom = store->nodeById(graph::fieldAtomId("amp_a", "name", 5000));
    ASSERT_TRUE(nameAtom);
    EXPECT_EQ(graph::readFieldAtomNode(*nameAtom).provenance,
              graph::AtomProvenance::AmpersandExport);
    EXPECT_TRUE(store->nodeById(graph::fieldAtomId("amp_a", "customFields.cf_amp_f1", 5000)));

    // Fronting: the entry without a start is skipped; ISO text is read as its instant.
    const auto fe1 = store->nodeById("amp_atom_fe1");
    ASSERT_TRUE(fe1);
    const graph::SwitchAtom atom = graph::readAtomNode(*fe1);
    // Compares the whole payload, so an extra key would fail too. Member ids, the influencing one
    // included, get the "amp_" prefix of the imported nodes.
    EXPECT_EQ(atom.payload,
              J(R"({"member":"amp_a","startTime":1704067200000,"endTime":1704070800000,
                                  "isMainFronter":true,"customStatus":"ok","influencing":"amp_c"})"));
    EXPECT_FALSE(store->nodeById("amp_atom_fe2"));
    // Fronting history is written as atoms alone; the import itself makes no front event nodes.
    EXPECT_FALSE(store->nodesOfType(NodeType::FrontEvent).empty());
}

TEST_F(AmpersandImporterTest, TagSettingsDecideTheMemberTagLinks) {
    struct Case {
        const char* name;
        bool importTags;
        bool skipDefaults;
        std::vector<std::string> tagged;
        std::vector<std::string> primary;
    };
    const Case cases[] = {
        {"tags on", true, false, {"tag_amp_t-kid", "tag_amp_t-root"}, {"tag_amp_t-kid"}},
        {"tags off, default tags on", false, false, {"tag_default_amp_a"}, {"tag_default_amp_a"}},
        {"tags and default tags off", false, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        import(backup(), c.importTags, c.skipDefaults);
        EXPECT_EQ(targets("amp_a", EdgeType::TaggedWith), c.tagged);
        EXPECT_EQ(targets("amp_a", EdgeType::PrimaryTag), c.primary);
        // Whether the tag nodes exist follows importTags alone, whatever is chosen for default
        // tags.
        EXPECT_EQ(store->nodeById("tag_amp_t-root").has_value(), c.importTags);
    }
    // The default link has no tag suffix.
    import(backup(), false, false);
    EXPECT_TRUE(store->findEdge("edge_tag_amp_a"));
}

TEST_F(AmpersandImporterTest, TheSystemIsTheDefaultOneElseTheFirst) {
    struct Case {
        const char* name;
        const char* systems;
        const char* appConfig;
        std::optional<std::string> system;
    };
    // The third case shows that one record without an id is enough for the system node to be
    // called "system", even though the first record has an id.
    const Case cases[] = {
        {"default names the second", R"([{"uuid":"s1"},{"uuid":"s2"}])",
         R"({"defaultSystem":"s2"})", "s2"},
        {"no default, all with ids", R"([{"uuid":"s1"},{"uuid":"s2"}])", "{}", "s1"},
        {"no default, one without id", R"([{"uuid":"s1"},{"name":"bare"}])", "{}", "system"},
        {"no systems", "[]", "{}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = backup();
        doc["database"]["systems"] = J(c.systems);
        doc["config"]["appConfig"] = J(c.appConfig);
        import(doc);
        EXPECT_EQ(store->nodesOfType(NodeType::System).size(), c.system ? 1u : 0u);
        if (c.system) {
            EXPECT_EQ(store->nodesOfType(NodeType::System)[0].id, *c.system);
            EXPECT_EQ(targets(*c.system, EdgeType::HasMember).size(), 2u);
        } else {
            // Without a system the members are still imported, only with no membership edge.
            EXPECT_TRUE(store->liveEdgesTo("amp_a", EdgeType::HasMember).empty());
        }
    }
}

TEST_F(AmpersandImporterTest, OldSingleSystemFormIsRead) {
    Json doc = backup();
    // Only the key changes, the value is still the list. The document then goes through
    // readAmpersandBackup, since that is the step that takes "systems" from "system".
    doc["database"]["system"] = doc["database"]["systems"];
    doc["database"].erase("systems");
    import(readAmpersandBackup(base::as_bytes(doc.dump())));
    EXPECT_TRUE(store->nodeById("s1"));
}

TEST_F(AmpersandImporterTest, BadFilesFailWithASentenceAboutTheFile) {
    // Bytes are held as std::string with an explicit length where needed; the last case is gzip's
    // two magic bytes with nothing after them.
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", kAmpersandNotAnObject},
        {R"({"other":{}})", kAmpersandNoDatabase},
        {R"({"database":[]})", kAmpersandNoDatabase},
        // The reader's own words for a damaged binary file.
        {std::string("\x1F\x8B", 2), "The gzip stream is truncated."},
    };
    for (const auto& [bytes, sentence] : cases) {
        SCOPED_TRACE(sentence);
        // Caught by hand instead of with EXPECT_THROW because the sentence itself is compared.
        try {
            (void)readAmpersandBackup(base::as_bytes(bytes));
            ADD_FAILURE() << "read";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.reason().toStdString(), sentence);
        }
    }
    // Only the exception type is checked here, as the rest of the sentence describes the parse
    // error.
    EXPECT_THROW((void)readAmpersandBackup(base::as_bytes(std::string("{not json"))), FormatError);
}

TEST_F(AmpersandImporterTest, WrongKindsFailBeforeTheStoreIsCleared) {
    const std::pair<const char*, const char*> cases[] = {
        {"/database/members", "{}"},
        {"/database/tags", "[1]"},
        {"/config", "[]"},
        {"/config/appConfig/defaultSystem", "3"},
        {"/database/members/0/tags", R"(["t-kid", 4])"},
    };
    // A node from before the import: if it is still there, alone, after the failure, nothing was
    // cleared and nothing written.
    store->upsertNode(GraphNode("keep", NodeType::Member, Json{{"name", "Keep"}}));
    for (const auto& [pointer, value] : cases) {
        SCOPED_TRACE(pointer);
        Json doc = backup();
        // Replaces one place in an otherwise good backup. The last pointer puts a number into a
        // member's tag list, so the check has to look inside records and not only at the tables.
        doc[Json::json_pointer(pointer)] = J(value);
        EXPECT_THROW(import(doc), FormatError);
        EXPECT_TRUE(store->nodeById("keep"));
        EXPECT_EQ(store->nodeCount(), 1u);
    }
}

TEST(AmpersandConversionTest, SmallConversions) {
    EXPECT_EQ(defaultTagLabel("  Two   Words "), "two");
    EXPECT_EQ(defaultTagLabel("   "), "-");
    EXPECT_EQ(defaultTagLabel("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(fieldKeySlug("Fav Colour|2"), "fav_colour_2");
    // Both bytes of each accented letter fall outside ASCII and are left out, so no stray part of
    // a character remains.
    EXPECT_EQ(fieldKeySlug("Ünïcode"), "ncode");
    // Each separator becomes its own underscore; runs are not merged.
    EXPECT_EQ(fieldKeySlug("a--b"), "a__b");
    EXPECT_EQ(fieldValueText(J(R"(["a","b"])"), "text"), "a, b");
    EXPECT_EQ(fieldValueText(J("3"), "text"), "3");
    EXPECT_EQ(fieldValueText(J("null"), "text"), "");
    EXPECT_EQ(fieldValueText(J(R"("x\r\ny")"), "text"), "x\ny");
    EXPECT_EQ(fieldValueText(J(R"("#AABBCC")"), "color"), "#aabbcc");
    EXPECT_EQ(fieldValueText(J(R"("nope")"), "color"), "#9896aa");

    // Reals are cut toward zero, so -7.9 gives -7 and not -8. An exponent is not accepted in a
    // text, and a boolean is not taken as 0 or 1.
    const std::pair<const char*, std::optional<int64_t>> ints[] = {
        {"7", 7},
        {"7.9", 7},
        {"-7.9", -7},
        {R"(" 12 ")", 12},
        {R"("0x1f")", 31},
        {R"("1e3")", std::nullopt},
        {R"("")", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& [text, want] : ints) EXPECT_EQ(coerceJsonInt(J(text)), want) << text;

    // The text "1500" is no date-time, so it falls back to being read as an integer.
    const std::pair<const char*, std::optional<int64_t>> times[] = {
        {"1500", 1500},
        {"1500.7", 1500},
        {R"("2024-01-01T00:00:00Z")", 1704067200000},
        {R"("1500")", 1500},
        {R"("soon")", std::nullopt},
        {R"("")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, want] : times) EXPECT_EQ(coerceEpochMillis(J(text)), want) << text;

    // An empty uuid is left out even when the type is "member".
    EXPECT_EQ(memberTagUuids(J(R"([{"uuid":"a","type":"member"},{"uuid":"b","type":"custom"},
                                   {"uuid":"","type":"member"}])")),
              (std::set<std::string>{"a"}));
}

}  // namespace
}  // namespace tambrel::importing
