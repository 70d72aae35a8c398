/*
 * Checks how import documents are recognised, decoded, converted and cut down to the chosen
 * sections. One table of small documents drives the recognition, the section counts and both forms
 * of unwrapping, so a new shape is mostly a new row there. The later tests cover the limits of
 * decoding, the Ampersand working copy, the portable reader and the removal of unticked sections,
 * from flat documents as well as from graphs. The tests share only constant tables and helpers,
 * and can run in any order.
 */
#include "import/import_document.h"

#include <gtest/gtest.h>

#include <utility>

#include "graph/graph_test_util.h"
#include "import/import_sections.h"

namespace tambrel::importing {
namespace {

using graph::testing::J;

// The order matters to kindName, which uses the value as an index into its names.
enum class Kind { Own, PluralKit, Portable, SimplyPlural, Foreign, Refused };

// Comparing names instead of enum values makes a failed check print words. A new Kind needs its
// name at the same position, or the lookup reads the wrong entry or runs past the end.
std::string kindName(Kind k) {
    static const char* names[] = {"own", "pluralkit", "portable", "simplyplural", "foreign", "refused"};
    return names[static_cast<int>(k)];
}

// Tests in the same order as unwrapImportDocument, so a document that fits several forms gets the
// kind that decides its handling: with "format" set to "tambrel" and all the PluralKit keys it is
// Own.
Kind classify(const Json& document) {
    if (isTambrelExport(document)) return Kind::Own;
    if (isPluralKitExport(document)) return Kind::PluralKit;
    if (isPortableDocument(document)) return Kind::Portable;
    if (isSimplyPluralExport(document)) return Kind::SimplyPlural;
    if (recogniseForeignExport(document)) return Kind::Foreign;
    return Kind::Refused;
}

// `kind` and `foreign` are separate answers and may disagree: the own export with PluralKit keys
// is Own, yet its raw shape is PluralKit. A row of kind Foreign must name its shape, because the
// test dereferences it.
struct DocumentCase {
    const char* name;
    const char* json;
    Kind kind;
    std::optional<ForeignShape> foreign;
    // The foreign shape the raw test sees (a shape read as it stands is tested first).
    // The sections the review sheet lists, "key=count" joined by ",".
    const char* sections;
};

// Keeps the order in which the payload yields its counts, so the table pins that order too. An
// empty payload gives an empty text.
std::string sectionsText(const ImportPayload& payload) {
    std::string out;
    for (const auto& [key, count] : payload.counts) {
        if (!out.empty()) out += ",";
        out += key + "=" + std::to_string(count);
    }
    return out;
}

// The first row shows the counting in a graph: two member nodes give members=2, one front event
// gives frontHistory=1, and the journal entry and the space together give journal=2. The number 7
// and the field atom are counted nowhere. In the structured row an empty list is reported as
// journal=0, while a "frontHistory" that is not a list is not reported at all.
const DocumentCase kDocuments[] = {
    {"own graph export", R"({"format":"tambrel","version":3,"graph":{"nodes":[
        {"id":"m1","type":"member"},{"id":"m2","type":"member"},{"id":"f1","type":"frontEvent"},
        {"id":"j1","type":"journalEntry"},{"id":"s1","type":"space"},7,{"id":"x","type":"fieldAtom"}],
        "edges":[]}})",
     Kind::Own, std::nullopt, "members=2,frontHistory=1,journal=2"},
    {"own graph export without front events", R"({"format":"tambrel","graph":{"nodes":[]}})",
     Kind::Own, std::nullopt, "members=0"},
    {"own structured export", R"({"format":"tambrel","system":{"id":"s"},"members":[{},{}],
        "tags":[{}],"frontHistory":"not a list","journalEntries":[]})",
     Kind::Own, std::nullopt, "members=2,tags=1,journal=0"},
    {"own export wins over PluralKit keys",
     R"({"format":"tambrel","switches":[],"members":[],"version":1,"uuid":"u"})", Kind::Own,
     ForeignShape::PluralKit, "members=0"},
    {"PluralKit export with nulls", R"({"switches":null,"members":null,"version":null,"uuid":null})",
     Kind::PluralKit, std::nullopt, "members=0,frontHistory=0"},
    {"PluralKit export", R"({"version":2,"id":"abcde","uuid":"u","name":"S",
        "members":[{"id":"aaaaa"}],"groups":[],"switches":[{"timestamp":"t","members":[]},{}]})",
     Kind::PluralKit, ForeignShape::PluralKit, "members=1,frontHistory=2"},
    {"portable with only one version key", R"({"gathermere_version":"9","members":[{}],
        "groups":[{},{}],"notes":[{}]})",
     Kind::Portable, std::nullopt, "members=1,tags=2,journal=1"},
    {"Simply Plural, empty", R"({"users":[],"members":[]})", Kind::SimplyPlural,
     ForeignShape::SimplyPlural,
     "members=0"},
    {"Simply Plural with chat, no groups", R"({"users":[{}],"members":[{},{}],"chatMessages":[{}],
        "frontHistory":{"not":"a list"},"customFronts":[{}]})",
     Kind::SimplyPlural, ForeignShape::SimplyPlural, "members=2,customFronts=1,journal=1"},
    {"Plural Star whatever else", R"({"_meta":{"app":"Plural Star"},"users":[],"members":[]})",
     Kind::SimplyPlural, ForeignShape::PluralStar, "members=0"},
    {"Plural Star", R"({"_meta":{"app":"Plural Star","version":"2"},"alters":[]})", Kind::Foreign,
     ForeignShape::PluralStar, "members=0"},
    {"Ampersand with system list", R"({"database":{"members":[{"uuid":"a"}],"system":[{}]}})", Kind::Foreign,
     ForeignShape::Ampersand, "members=0"},
    {"Ampersand without systems", R"({"database":{"members":[]}})", Kind::Refused, std::nullopt,
     "members=0"},
    {"Tupperbox", R"({"tuppers":[{"name":"t"}],"groups":[]})", Kind::Foreign,
     ForeignShape::Tupperbox, "members=0,tags=0"},
    {"Octocon", R"({"user":{"id":"u"},"alters":[{"id":1}]})", Kind::Foreign, ForeignShape::Octocon,
     "members=0"},
    {"PluralKit-compatible version 2", R"({"members":[],"version":2,"groups":[]})", Kind::Foreign,
     ForeignShape::PluralKit, "members=0,tags=0"},
    {"PluralKit-compatible version 3", R"({"members":[],"version":3,"groups":[]})", Kind::Refused,
     std::nullopt, "members=0,tags=0"},
    {"version as text", R"({"members":[],"version":"2","switches":[]})", Kind::Refused,
     std::nullopt, "members=0"},
    {"PluralSpace", R"({"system":{"slug":"meadow"},"members":[{"id":"m"}],"fronts":[]})", Kind::Foreign,
     ForeignShape::PluralSpace, "members=1"},
    {"PluralSpace slug not a text", R"({"system":{"slug":5},"members":[],"fronts":[]})",
     Kind::Refused, std::nullopt, "members=0"},
    {"nothing known", R"({"hello":"world"})", Kind::Refused, std::nullopt, "members=0"},
};

TEST(ImportDocumentTest, EveryShapeIsClassifiedAndCounted) {
    for (const DocumentCase& c : kDocuments) {
        const Json document = J(c.json);
        EXPECT_EQ(kindName(classify(document)), kindName(c.kind)) << c.name;
        EXPECT_EQ(recogniseForeignExport(document), c.foreign) << c.name;
        // The counts come from the raw document, not from its conversion. That is why the
        // Tupperbox row with one tupper expects members=0.
        EXPECT_EQ(sectionsText(countImportSections(document)), c.sections) << c.name;
        // What an importer reads as it stands comes back unchanged; a foreign shape comes back
        // as its portable document; the rest reads as unrecognised.
        if (c.kind == Kind::Foreign) {
            // A const document can only bind to the copying overload; the moving one is exercised
            // further down.
            const Json unwrapped = unwrapImportDocument(document);
            EXPECT_TRUE(isPortableDocument(unwrapped)) << c.name;
            EXPECT_EQ(unwrapped["producer"]["app_id"], std::string(foreignSource(*c.foreign).key)) << c.name;
            // The whole input must be found again inside the result, entries that the conversion
            // did not use included.
            EXPECT_EQ(unwrapped["source_document"], document) << c.name;
        } else if (c.kind != Kind::Refused) {
            EXPECT_EQ(unwrapImportDocument(document), document) << c.name;
        } else {
            EXPECT_THROW((void)unwrapImportDocument(document), UnrecognisedExportError) << c.name;
        }
        // Handing the document over gives the same, a foreign one converted from its contents.
        Json taken = document;
        // The move selects the overload that takes the document. `document` itself stays intact,
        // so it can serve as the yardstick for the result.
        if (c.kind == Kind::Refused) {
            EXPECT_THROW((void)unwrapImportDocument(std::move(taken)), UnrecognisedExportError)
                << c.name;
        } else {
            EXPECT_EQ(unwrapImportDocument(std::move(taken)), unwrapImportDocument(document))
                << c.name;
        }
    }
}

// The byte-order mark is accepted once and refused twice. A list at the top is valid JSON of the
// wrong type and gives ImportTypeError, while broken or empty text gives FormatError.
TEST(ImportDocumentTest, DecodingRefusesWhatIsNoObjectAndDropsOneByteOrderMark) {
    EXPECT_EQ(decodeImportJson("\xEF\xBB\xBF{\"a\":1}"), J(R"({"a":1})"));
    EXPECT_THROW((void)decodeImportJson("\xEF\xBB\xBF\xEF\xBB\xBF{}"), FormatError);
    EXPECT_THROW((void)decodeImportJson("[1,2]"), ImportTypeError);
    EXPECT_THROW((void)decodeImportJson("{\"a\":"), FormatError);
    EXPECT_THROW((void)decodeImportJson(""), FormatError);
    // The brackets are balanced, so the text is well formed and only its depth, 600 lists inside
    // an object, can be the reason for refusing it.
    std::string deep(600, '[');
    deep = "{\"a\":" + deep + std::string(600, ']') + "}";
    EXPECT_THROW((void)decodeImportJson(deep), FormatError);
    // Valid JSON again: the wrapping adds 8 bytes to a string of kMaxImportBytes, so the size
    // alone is at fault.
    std::string big = "{\"a\":\"" + std::string(kMaxImportBytes, 'x') + "\"}";
    EXPECT_THROW((void)decodeImportJson(big), FormatError);
    EXPECT_EQ(stripByteOrderMark(""), "");
    EXPECT_EQ(std::string(UnrecognisedExportError().what()),
              "Tambrel can't read this file as a system export.");
}

TEST(ImportDocumentTest, AmpersandWorkingDocumentTakesSystemsFromSystem) {
    // "extra" lies outside "database" and must not reach the working copy. "system" stays beside
    // the "systems" made from it.
    const Json document = J(R"({"database":{"members":[{"id":"a"}],"system":[{"id":"s"}]},"extra":1})");
    EXPECT_EQ(ampersandWorkingDocument(document),
              J(R"({"members":[{"id":"a"}],"system":[{"id":"s"}],"systems":[{"id":"s"}]})"));
    // An existing "systems" list wins, even though "system" is there as well.
    const Json kept = J(R"({"database":{"members":[],"systems":[{"id":"t"}],"system":[]}})");
    EXPECT_EQ(ampersandWorkingDocument(kept)["systems"], J(R"([{"id":"t"}])"));
    // With neither key the entry is null rather than an empty list.
    EXPECT_EQ(ampersandWorkingDocument(J(R"({"database":{"members":[]}})"))["systems"], Json());
}

TEST(ImportDocumentTest, PortableReaderForPortableOwnAndOtherDocuments) {
    const auto reader = portableReaderFor(J(R"({"gathermere_version":"0.1"})"));
    EXPECT_TRUE(reader.envelope().members.empty());
    // The version key alone makes this a portable document, so it goes straight to the reader, and
    // the error for 0.2 is the reader's own.
    EXPECT_THROW((void)portableReaderFor(J(R"({"gathermere_version":"0.2"})")), FormatError);
    const auto own = portableReaderFor(
        J(R"({"format":"tambrel","members":[{"id":"m1","name":"Ash"}]})"));
    ASSERT_EQ(own.envelope().members.size(), 1u);
    // The one tupper arrives as one member, which shows that a foreign shape is converted before
    // it is read.
    EXPECT_EQ(portableReaderFor(J(R"({"tuppers":[{"name":"t"}]})")).envelope().members.size(), 1u);
    // Returns the reason of the FormatError, or "read" when nothing was thrown, so a missing error
    // shows up as a plain text difference. An exception of another type passes through and fails
    // the test.
    const auto failure = [](const char* json) {
        try {
            (void)portableReaderFor(J(json));
        } catch (const FormatError& e) {
            return e.reason().toStdString();
        }
        return std::string("read");
    };
    EXPECT_EQ(failure(R"({"hello":"world"})"), "Unsupported system export format.");
    // A foreign shape's conversion error passes on as it is.
    EXPECT_EQ(failure(R"({"tuppers":[{"brackets":["<"]}]})"), "Tupperbox brackets must be prefix/suffix pairs.");
}

// Unticked lists are emptied in portable and PluralKit documents but removed with their key from
// structured and Simply Plural ones. For PluralKit the key has to stay: isPluralKitExport asks for
// "switches", and without it the filtered document would no longer be recognised.
TEST(ImportSectionsTest, UntickedSectionsLeaveTheDocument) {
    const SectionSet membersOnly{"members"};
    // With these sections ticked, the documents below must come back unchanged, including keys
    // such as "group_memberships" and "channels" that are no section names themselves.
    const SectionSet all{"members", "frontHistory", "tags", "customFields", "customFronts", "journal"};
    struct Case {
        const char* name;
        const char* json;
        const char* kept;  // with members only
    } cases[] = {
        {"portable", R"({"ferrywick_version":"0.1","members":[1],"front_periods":[1],"groups":[1],
            "group_memberships":[1],"notes":[1]})",
         R"({"ferrywick_version":"0.1","members":[1],"front_periods":[],"groups":[],
            "group_memberships":[],"notes":[]})"},
        {"PluralKit", R"({"switches":[1],"members":[1],"version":2,"uuid":"u"})",
         R"({"switches":[],"members":[1],"version":2,"uuid":"u"})"},
        {"structured", R"({"format":"tambrel","members":[1],"frontHistory":[1],"tags":[1],
            "customFields":[1],"journalEntries":[1],"system":{}})",
         R"({"format":"tambrel","members":[1],"system":{}})"},
        {"Simply Plural", R"({"users":[],"members":[1],"frontHistory":[1],"groups":[1],
            "customFields":[1],"customFronts":[1],"channels":[1],"chatMessages":[1],
            "channelCategories":[1]})",
         R"({"users":[],"members":[1]})"},
    };
    for (const Case& c : cases) {
        const Json document = J(c.json);
        // This copy proves that filtering leaves its input alone and returns a new document.
        const Json before = document;
        EXPECT_EQ(keepChosenSections(document, membersOnly), J(c.kept)) << c.name;
        EXPECT_EQ(keepChosenSections(document, all), document) << c.name;
        EXPECT_EQ(document, before) << c.name;
    }
}

TEST(ImportSectionsTest, GraphFilteringTakesAtomsAndEdgesWithTheirNodes) {
    // The atoms hang on other nodes: "fa1" belongs to the journal entry, "fa2" to the member, and
    // "ea1" joins the member to the front event. "odd" and the edge 3 are not objects and test
    // that unknown entries are carried along.
    const Json graph = J(R"({"nodes":[
        {"id":"m1","type":"member"},
        {"id":"f1","type":"frontEvent"},
        {"id":"a1","type":"pkSwitchAtom"},{"id":"a2","type":"spFrontAtom"},
        {"id":"a3","type":"tambrelSwitchAtom"},{"id":"a4","type":"ampersandSwitchAtom"},
        {"id":"j1","type":"journalEntry"},
        {"id":"fa1","type":"fieldAtom","properties":{"targetNodeId":"j1"}},
        {"id":"fa2","type":"fieldAtom","properties":{"targetNodeId":"m1"}},
        {"id":"ea1","type":"edgeAtom","properties":{"fromNodeId":"m1","toNodeId":"f1"}},
        "odd"],
      "edges":[{"id":"e1","from":"m1","to":"f1"},{"id":"e2","from":"m1","to":"m1"},3],
      "other":true})");
    // Without fronts "f1" goes, and with it the four switch and front atoms and "ea1", whose
    // "toNodeId" is "f1". Edge "e1" ends there and goes too; "e2" stays.
    const Json noFronts = filterGraphSections(graph, {"members", "journal", "tags", "customFields"});
    std::vector<std::string> ids;
    // dump writes a text with its quotes, so the stray entry appears as "odd" in quotation marks
    // and cannot be mistaken for an id.
    for (const Json& n : noFronts["nodes"]) ids.push_back(n.is_object() ? n["id"].get<std::string>() : n.dump());
    EXPECT_EQ(ids, (std::vector<std::string>{"m1", "j1", "fa1", "fa2", "\"odd\""}));
    EXPECT_EQ(noFronts["edges"], J(R"([{"id":"e2","from":"m1","to":"m1"},3])"));
    EXPECT_EQ(noFronts["other"], true);

    // Now only "j1" and its field atom "fa1" go. "ea1" stays, because both nodes it names are
    // still there.
    const Json noJournal = filterGraphSections(graph, {"members", "frontHistory", "tags", "customFields"});
    ids.clear();
    for (const Json& n : noJournal["nodes"]) ids.push_back(n.is_object() ? n["id"].get<std::string>() : n.dump());
    EXPECT_EQ(ids, (std::vector<std::string>{"m1", "f1", "a1", "a2", "a3", "a4", "fa2", "ea1", "\"odd\""}));

    // Wrapped in an own export, the graph must be filtered exactly as when filterGraphSections is
    // called on it directly.
    const Json own = Json{{"format", "tambrel"}, {"graph", graph}};
    EXPECT_EQ(keepChosenSections(own, {"members", "journal", "tags", "customFields"})["graph"], noFronts);
}

}  // namespace
}  // namespace tambrel::importing
