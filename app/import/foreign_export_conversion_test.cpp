/*
 * Feeds small exports in the shapes of several plural-tracking apps through the import entry
 * points and compares the portable result field by field. A fixed local time zone holds during
 * each test, since timestamps without a zone depend on it. A helper turns an unrecognised shape
 * into an exception, and another recomputes the fallback system id from the export itself. Tables
 * of cases, written as JSON text, then drive the conversions, the timestamp rules, the error
 * messages and the list of dropped links. The last test goes through the general import functions
 * instead of the conversion alone.
 */
#include "import/foreign_export_conversion.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "import/import_document.h"
#include "testing/time_zone.h"

namespace tambrel::importing {
namespace {

using graph::testing::J;

// Local times are read in a zone an hour or two east of UTC, so that a text read as UTC shows.
class ForeignExportTest : public ::testing::Test {
protected:
private:
    // Held as a member because the test framework builds a new fixture for each test, so the zone
    // is in force before the test body starts. Expected values depend on it: "2024-07-02 03:04"
    // becomes 01:04 UTC with the summer offset of two hours, while "2024-01-02T03:04:05.000007"
    // becomes 02:04:05.000007 with the winter offset of one.
    tambrel::testing::ScopedTimeZone m_zone{"Europe/Berlin"};
};

// Converted through the recognition, as an import file would be.
Json convert(const Json& document) {
    // An empty result means that no known app shape matched, which is different from a matched
    // export with a broken record: that one throws FormatError from inside the call.
    auto converted = convertForeignExport(document);
    // This is not a FormatError, so in the test of broken exports it passes the catch there and
    // fails the test, instead of being compared with an expected message.
    if (!converted) throw std::runtime_error("not recognised");
    // The explicit move is needed because the returned value is the content of a local wrapper,
    // not the local itself, and would otherwise be copied.
    return std::move(*converted);
}

// Computes the id a system gets when the export gives none: the source key, ":systems:" and the
// SHA-256 of the whole export in lowercase hex. The hash is taken over dump() without arguments,
// which is compact and leaves non-ASCII letters as UTF-8, so spacing in the JSON literal does not
// matter, but any change to a value in the export gives another id.
std::string digestId(const char* key, const Json& document) {
    return std::string(key) + ":systems:" +
           QCryptographicHash::hash(QByteArray::fromStdString(document.dump()),
                                    QCryptographicHash::Sha256)
               .toHex()
               .toStdString();
}

// The smallest export with one system and one member, compared as whole records. Fields the source
// lacks, such as pronouns or birthday, must be present as null and not left out, and an extra
// field would fail the comparison too.
TEST_F(ForeignExportTest, SimplyPluralMemberBecomesACompleteRecord) {
    const Json document = J(R"({"users":[{"_id":"u1","username":"Meadow"}],
        "members":[{"_id":"m1","name":"Blue Moon","color":"#aabbcc"}],"frontHistory":[]})");
    const Json out = convert(document);
    EXPECT_EQ(out["members"],
              J(R"([{"id":"simplyplural:members:m1","system_id":"simplyplural:systems:u1",
        "source_refs":[{"app":"simplyplural","collection":"members","id":"m1"}],
        "privacy":{"level":"private","source":{"privacy":null,"private":null}},
        "extensions":{"simplyplural":{"_id":"m1","name":"Blue Moon","color":"#aabbcc"}},
        "name":"Blue Moon","display_name":null,"description":null,"pronouns":null,"color":"#aabbcc",
        "birthday":null,"archived":false,"avatar_asset_id":null,"banner_asset_id":null}])"));
    // The middle part of an id is the portable collection, not the export's list: the record comes
    // from "users" but its id says "systems".
    EXPECT_EQ(out["systems"][0]["id"], "simplyplural:systems:u1");
    // The user record has no "name", so the username takes its place.
    EXPECT_EQ(out["systems"][0]["name"], "Meadow");
    EXPECT_EQ(out["systems"][0]["extensions"],
              J(R"({"simplyplural":{"_id":"u1","username":"Meadow"}})"));
    // The keys are collected in iteration order, so the next check covers the order of the
    // document's top-level fields as well as their presence. That order is not alphabetical, so it
    // holds only while the JSON type keeps insertion order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : out.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ferrywick_version", "producer", "systems", "members",
                                              "groups", "group_memberships", "front_periods",
                                              "notes", "assets", "source_document", "warnings"}));
    // "app_id" is the source key used as the prefix of ids, "app" the label shown to people. The
    // same label forms the default system name, "SimplyPlural system", when the export names no
    // system.
    EXPECT_EQ(out["producer"], J(R"({"app_id":"simplyplural","app":"SimplyPlural"})"));
    EXPECT_EQ(out["source_document"], document);
    // With nothing dropped the list is present and empty, not null or absent.
    EXPECT_EQ(out["warnings"], Json::array());
}

// Each export in the shape a real one has, and what its conversion must hold: JSON pointers into
// the converted document and the value there.
struct ShapeCase {
    // Printed with each failure, as the cases share one test and a pointer such as "/members/0/id"
    // alone would not tell which export it belongs to.
    const char* name;
    const char* json;
    // Both halves are text: a JSON pointer and the expected value as JSON, so an expected string
    // carries its own quotes inside the raw literal. An expected "null" also matches a place that
    // does not exist, which is how a case states that a list ends, as "/groups/2" does for
    // Ampersand.
    std::vector<std::pair<const char*, const char*>> expect;
};

// Made-up ids need care. Switches are numbered after sorting by time: the March switch stands
// first in the file but becomes "row-2". Ampersand tags keep their place in the export: the tag
// without an id is the second group, yet is "row-2" because the custom tag before it was passed
// over. A switch ends where the next begins, so January's ends at 12:00+01:00 on 1 February,
// written as 11:00 UTC, and the newest stays open. Tupperbox brackets are read in twos: "<", ">",
// "[", null give two proxy tags, the second without a suffix.
const ShapeCase kShapes[] = {
    {"Simply Plural with custom fronts, co-fronting and notes",
     R"({"users":[{"_id":"u1","username":"Meadow","avatarUrl":"https://a/u.png"}],
        "members":[{"_id":"m1","name":"Ash","desc":"tall","archived":true,"pkAvatarUrl":"data:image/png;base64,AA"}],
        "customFronts":[{"_id":"c1","name":"Tired"}],
        "groups":[{"_id":"g1","name":"Core","parent":"root","members":["m1","gone"]}],
        "frontHistory":[{"_id":"f1","member":"m1","startTime":0,"endTime":"1970-01-01T01:00:01","isMainFronter":false,
                         "customStatus":"tired"},
                        {"_id":"f2","member":"c1","startTime":"2024-01-02T03:04:05.123456Z"}],
        "notes":[{"_id":"n1","title":"Hi","note":"text","member":"m1","date":1700000000000}]})",
     {{"/systems/0/avatar_asset_id", R"("simplyplural:systems:u1:avatar")"},
      {"/assets/0",
       R"({"id":"simplyplural:systems:u1:avatar","system_id":"simplyplural:systems:u1","uri":"https://a/u.png"})"},
      {"/assets/1", R"({"id":"simplyplural:members:m1:avatar","system_id":"simplyplural:systems:u1",
                       "mime_type":"image/png","data":"data:image/png;base64,AA"})"},
      {"/members/0/description", R"("tall")"},
      {"/members/0/archived", "true"},
      {"/members/1/id", R"("simplyplural:members:c1")"},
      {"/members/1/extensions/simplyplural/isCustomFront", "true"},
      {"/groups/0/parent_group_id", "null"},
      {"/group_memberships",
       R"([{"id":"simplyplural:memberships:g1/m1","group_id":"simplyplural:groups:g1",
                                 "member_id":"simplyplural:members:m1"}])"},
      {"/warnings/0/code", R"("unresolved_source_reference")"},
      {"/front_periods/0/started_at", R"("1970-01-01T00:00:00.000Z")"},
      {"/front_periods/0/ended_at", R"("1970-01-01T00:00:01.000Z")"},
      {"/front_periods/0/assignments",
       R"([{"member_id":"simplyplural:members:m1","front_role":"co_front"}])"},
      {"/front_periods/0/status", R"("tired")"},
      {"/front_periods/0/source_kind", R"("simplyplural")"},
      {"/front_periods/1/started_at", R"("2024-01-02T03:04:05.123456Z")"},
      {"/front_periods/1/ended_at", "null"},
      {"/front_periods/1/assignments/0/front_role", R"("primary")"},
      {"/notes/0", R"({"id":"simplyplural:notes:n1","system_id":"simplyplural:systems:u1",
         "source_refs":[{"app":"simplyplural","collection":"notes","id":"n1"}],
         "privacy":{"level":"private","source":{"privacy":null,"private":null}},
         "extensions":{"simplyplural":{"_id":"n1","title":"Hi","note":"text","member":"m1","date":1700000000000}},
         "title":"Hi","body":"text","created_at":"2023-11-14T22:13:20.000Z","updated_at":null,
         "author_member_id":"simplyplural:members:m1"})"}}},
    {"Tupperbox: no ids, brackets, groups by id",
     R"({"tuppers":[{"name":"Sam","brackets":["<",">","[",null],"show_brackets":true,"group_id":3,
                     "avatar_url":"https://t/s.png","nick":"   "},
                    {"name":"Kit","brackets":null}],
        "groups":[{"id":3,"name":"Pack"}]})",
     {{"/members/0/id", R"("tupperbox:members:row-0")"},
      {"/members/1/id", R"("tupperbox:members:row-1")"},
      {"/members/0/display_name", "null"},
      {"/members/0/extensions/tupperbox/proxy_tags",
       R"([{"prefix":"<","suffix":">"},{"prefix":"[","suffix":null}])"},
      {"/members/0/extensions/tupperbox/keep_proxy", "true"},
      {"/members/1/extensions/tupperbox/proxy_tags", "[]"},
      {"/members/0/avatar_asset_id", R"("tupperbox:members:row-0:avatar")"},
      {"/groups/0/id", R"("tupperbox:groups:3")"},
      {"/group_memberships/0/id", R"("tupperbox:memberships:3/row-0")"},
      {"/systems/0/name", R"("Tupperbox system")"},
      {"/warnings", "[]"}}},
    {"Tupperbox export with its own id and name",
     R"({"id":77,"name":"Den","tuppers":[]})",
     {{"/systems/0/id", R"("tupperbox:systems:77")"},
      {"/systems/0/name", R"("Den")"},
      {"/systems/0/extensions/tupperbox", R"({"id":77,"name":"Den"})"}}},
    {"PluralKit-compatible: switches newest first",
     R"({"version":2,"id":"sysid","name":"PK","members":[{"id":"aaaaa","name":"A","display_name":"Ay"},
          {"id":"bbbbb","name":"B"}],
        "groups":[{"id":"ggggg","name":"G","members":["aaaaa"]}],
        "switches":[{"timestamp":"2024-03-01T12:00:00Z","members":["bbbbb"]},
                    {"timestamp":"2024-01-01T12:00:00Z","members":["aaaaa","bbbbb"]},
                    {"timestamp":"2024-02-01T12:00:00+01:00","members":[]}]})",
     {{"/systems/0/id", R"("pluralkit:systems:sysid")"},
      {"/members/0/display_name", R"("Ay")"},
      {"/front_periods/0/started_at", R"("2024-01-01T12:00:00.000Z")"},
      {"/front_periods/0/ended_at", R"("2024-02-01T11:00:00.000Z")"},
      {"/front_periods/0/assignments",
       R"([{"member_id":"pluralkit:members:aaaaa","front_role":"primary"},
                                           {"member_id":"pluralkit:members:bbbbb","front_role":"primary"}])"},
      {"/front_periods/1/ended_at", R"("2024-03-01T12:00:00.000Z")"},
      {"/front_periods/2/started_at", R"("2024-03-01T12:00:00.000Z")"},
      {"/front_periods/2/ended_at", "null"},
      {"/front_periods/2/id", R"("pluralkit:front_periods:row-2")"},
      {"/group_memberships/0/member_id", R"("pluralkit:members:aaaaa")"}}},
    {"Plural Star with the current front and journal",
     R"({"_meta":{"app":"Plural Star"},"system":{"id":"ps","name":"Star","banner":"https://b"},
        "members":[{"id":"a","name":"A","groupIds":["g"]},{"id":"b","name":"B"}],
        "groups":[{"id":"g","name":"G","members":[{"id":"b"},null]}],
        "frontHistory":[{"id":"h1","startTime":1000,"endTime":2000,"memberIds":["a"]}],
        "front":{"startTime":3000,"primary":{"memberIds":["a"],"note":"hello"},"coFront":{"memberIds":["b"]},
                 "coConscious":{"memberIds":[null,"b"]}},
        "journal":[{"id":"j","content":"body","authorIds":["b"],"created_at":"2024-06-01 10:00"}]})",
     {{"/systems/0/banner_asset_id", R"("pluralstar:systems:ps:banner")"},
      {"/group_memberships",
       R"([{"id":"pluralstar:memberships:g/a","group_id":"pluralstar:groups:g",
                                 "member_id":"pluralstar:members:a"},
                                {"id":"pluralstar:memberships:g/b","group_id":"pluralstar:groups:g",
                                 "member_id":"pluralstar:members:b"}])"},
      {"/front_periods/1/id", R"("pluralstar:front_periods:current")"},
      {"/front_periods/1/started_at", R"("1970-01-01T00:00:03.000Z")"},
      {"/front_periods/1/status", R"("hello")"},
      {"/front_periods/1/assignments",
       R"([{"member_id":"pluralstar:members:a","front_role":"primary"},
                                           {"member_id":"pluralstar:members:b","front_role":"co_front"},
                                           {"member_id":"pluralstar:members:b","front_role":"co_conscious"}])"},
      {"/notes/0/author_member_id", R"("pluralstar:members:b")"},
      {"/notes/0/created_at", R"("2024-06-01T08:00:00.000Z")"}}},
    {"Plural Star with an open front entry gets no current front",
     R"({"_meta":{"app":"Plural Star"},"members":[],"frontHistory":[{"id":"h","startTime":1}],
        "front":{"startTime":5}})",
     {{"/front_periods/1", "null"}, {"/front_periods/0/ended_at", "null"}}},
    {"Octocon: user, alters, tags of alters, fronts",
     R"({"user":{"id":"oc","username":"octo","avatar_url":"https://o"},
        "alters":[{"id":1,"name":"One","pronouns":"she/her"},{"id":2,"name":"Two"}],
        "tags":[{"id":"t","name":"Tag","alters":[1,2,3],"parent_tag_id":"p"}],
        "fronts":[{"id":9,"alter_id":2,"time_start":"2024-01-01T00:00:00Z","time_end":"2024-01-01T01:00:00Z",
                   "comment":"c"}]})",
     {{"/systems/0/name", R"("octo")"},
      {"/members/0/id", R"("octocon:members:1")"},
      {"/members/0/pronouns", R"("she/her")"},
      {"/groups/0/parent_group_id", R"("octocon:groups:p")"},
      {"/group_memberships/1/member_id", R"("octocon:members:2")"},
      {"/group_memberships/2", "null"},
      {"/front_periods/0/assignments/0/member_id", R"("octocon:members:2")"},
      {"/front_periods/0/status", R"("c")"},
      {"/warnings/0/level", R"("degraded")"}}},
    {"PluralSpace: slug system, member groups, journal entries",
     R"({"system":{"id":"sp","slug":"meadow","description":"d"},
        "members":[{"id":"m","name":"M","is_archived":true,"avatar_media_path":"media/m.png"}],
        "member_groups":[{"id":"g","name":"G","members":["m"]}],
        "fronts":[{"id":"f","member_id":"m","started_at":"2024-01-01T00:00:00Z","ended_at":null}],
        "journal_entries":[{"id":"j","title":"T","body":"B","updated_at":"2024-01-02T00:00:00Z"}]})",
     {{"/systems/0/name", R"("PluralSpace system")"},
      {"/systems/0/description", R"("d")"},
      {"/members/0/archived", "true"},
      {"/assets/0/uri", R"("media/m.png")"},
      {"/group_memberships/0/id", R"("pluralspace:memberships:g/m")"},
      {"/front_periods/0/assignments",
       R"([{"member_id":"pluralspace:members:m","front_role":"primary"}])"},
      {"/notes/0/updated_at", R"("2024-01-02T00:00:00.000Z")"},
      {"/notes/0/author_member_id", "null"}}},
    {"Ampersand database with file pictures, tags and several systems",
     R"({"database":{"systems":[{"uuid":"s1","name":"One","image":{"_meta":{"type":"file"},"value":"data:image/webp;base64,UA=="}},
                                {"uuid":"s2","name":"Two","parent":"s1","isArchived":true}],
        "members":[{"uuid":"a","name":"A","system":"s2","tags":["t1","t2"]},{"uuid":"b","name":"B"}],
        "tags":[{"uuid":"t1","type":"member","name":"Kind"},{"uuid":"t2","type":"custom","name":"Other"},
                {"type":"member","name":"No id","members":["b"]}],
        "frontingEntries":[{"uuid":"fe","member":"a","startTime":"2024-05-05T05:05:05Z","endTime":null}],
        "journalPosts":[{"uuid":"p","title":"T","body":"x","member":{"id":"a"}}]}})",
     {{"/systems/0/avatar_asset_id", R"("ampersand:systems:s1:avatar")"},
      {"/assets/0/mime_type", R"("image/webp")"},
      {"/systems/0/extensions/ampersand", R"({"uuid":"s1","name":"One"})"},
      {"/systems/1/parent_system_id", R"("ampersand:systems:s1")"},
      {"/systems/1/archived", "true"},
      {"/members/0/system_id", R"("ampersand:systems:s2")"},
      {"/members/1/system_id", R"("ampersand:systems:s1")"},
      {"/groups/1/id", R"("ampersand:groups:row-2")"},
      {"/groups/2", "null"},
      {"/group_memberships",
       R"([{"id":"ampersand:memberships:t1/a","group_id":"ampersand:groups:t1",
                                 "member_id":"ampersand:members:a"},
                                {"id":"ampersand:memberships:row-2/b","group_id":"ampersand:groups:row-2",
                                 "member_id":"ampersand:members:b"}])"},
      {"/warnings/0/code", R"("unresolved_source_reference")"},
      {"/warnings/1", "null"},
      {"/front_periods/0/system_id", R"("ampersand:systems:s2")"},
      {"/notes/0/author_member_id", R"("ampersand:members:a")"}}},
};

// Besides plain field mapping, the table covers choices that depend on other records. Plural
// Star's "front" becomes a period with the id "current" when the history entry is closed (1000 to
// 2000), but is left out when an entry without an end already stands for it. An Ampersand front
// takes system s2 from its member a, and a member without a system gets the first one, s1.
TEST_F(ForeignExportTest, EveryShapeConvertsWithItsVariants) {
    for (const ShapeCase& c : kShapes) {
        const Json document = J(c.json);
        // A copy taken before the conversion, to show afterwards that the export passed in was
        // left unchanged.
        const Json before = document;
        // Declared outside the try block so that the checks below can read it.
        Json out;
        try {
            out = convert(document);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
            // Leaves this shape after reporting it, as there is no document to check, and goes on
            // so that one failing shape does not hide the others.
            continue;
        }
        EXPECT_EQ(document, before) << c.name;
        for (const auto& [pointer, expected] : c.expect) {
            const Json::json_pointer at(pointer);
            // The lookup is guarded because at() throws for a path that does not exist, which
            // would end the whole test. A missing path is read as null instead and then compared
            // like any other value.
            const Json actual = out.contains(at) ? out.at(at) : Json();
            EXPECT_EQ(actual, J(expected)) << c.name << " at " << pointer;
        }
        // What the conversion writes, the portable reader takes.
        EXPECT_NO_THROW((void)portableReaderFor(document)) << c.name;
    }
}

// Covers exports that identify no system. The id must come from the content and not from a counter
// or a random value, so that importing the same file again gives the same ids.
TEST_F(ForeignExportTest, SystemIdFallsBackToTheDigestOfTheExport) {
    // The user list is present but empty, so the conversion has to make up one system for the
    // member to belong to.
    const Json empty = J(R"({"users":[],"members":[{"_id":"m","name":"M"}]})");
    const Json out = convert(empty);
    // The made-up system has an id, a name and a privacy level and nothing else: no source
    // references and no extension, as there is no source record behind it.
    EXPECT_EQ(out["systems"],
              J(R"([{"id":")" + digestId("simplyplural", empty) +
                R"(","name":"SimplyPlural system","privacy":{"level":"private"}}])"));
    EXPECT_EQ(out["members"][0]["system_id"], out["systems"][0]["id"]);
    EXPECT_EQ(convert(empty), out);  // the same export, the same ids

    // Here the export has a username but no id, so the name is taken from it while the id still
    // falls back to the digest. The accented letter makes the digest depend on how non-ASCII text
    // is written out.
    const Json tupperbox = J(R"({"username":"tb","tuppers":[{"name":"é"}]})");
    const Json tb = convert(tupperbox);
    EXPECT_EQ(tb["systems"][0]["id"], digestId("tupperbox", tupperbox));
    EXPECT_EQ(tb["systems"][0]["name"], "tb");
    // The member must refer to the same made-up id as the system record, or it would point at a
    // system the document does not hold.
    EXPECT_EQ(tb["members"][0]["system_id"], digestId("tupperbox", tupperbox));
}

// Numbers count milliseconds from the epoch: -1 gives the last millisecond of 1969, and the
// fraction in 1700000000123.9 is dropped, not rounded up. Text with an offset is moved to UTC, so
// 03:04:05.5+02:00 becomes 01:04:05.500. Three decimals are written unless there are microseconds,
// as with .000007, which gives six.
TEST_F(ForeignExportTest, TimestampsNormaliseToUtcText) {
    struct Case {
        const char* json;
        const char* text;  // nullptr: no timestamp
    } cases[] = {
        {"0", "1970-01-01T00:00:00.000Z"},
        {"1700000000123", "2023-11-14T22:13:20.123Z"},
        {"1700000000123.9", "2023-11-14T22:13:20.123Z"},
        {"-1", "1969-12-31T23:59:59.999Z"},
        {R"("2024-01-02T03:04:05Z")", "2024-01-02T03:04:05.000Z"},
        {R"("2024-01-02T03:04:05.5+02:00")", "2024-01-02T01:04:05.500Z"},
        {R"("2024-07-02 03:04")", "2024-07-02T01:04:00.000Z"},
        {R"("2024-01-02T03:04:05.000007")", "2024-01-02T02:04:05.000007Z"},
        {"null", nullptr},
        {R"("")", nullptr},
    };
    for (const Case& c : cases) {
        const auto text = normaliseExportTimestamp(J(c.json));
        // Null and the empty text mean "no time" and are not errors. Callers rely on the
        // difference: a front without an end stays open, and one with an empty start is reported
        // as missing its start time, not as having an invalid timestamp.
        if (c.text == nullptr) {
            EXPECT_FALSE(text.has_value()) << c.json;
        } else {
            // The fallback text makes a missing result show up as a failed comparison with the
            // case's input, where reading an empty optional with value() would throw and end the
            // test.
            EXPECT_EQ(text.value_or("none"), c.text) << c.json;
        }
    }
    // Values that must be refused and not read as "no time": words, a well-formed date that does
    // not exist (30 February), a boolean, which does not count as a number, containers, and a
    // number far beyond any date that can be written.
    for (const char* bad :
         {R"("yesterday")", R"("2024-02-30T00:00:00Z")", "true", "[1]", "{}", "1e300"}) {
        EXPECT_THROW((void)normaliseExportTimestamp(J(bad)), FormatError) << bad;
    }
}

TEST_F(ForeignExportTest, BrokenExportsFailWithOneMessageAndNoDocument) {
    // Several cases turn on how ids are read. "_id" and "id" both count for Simply Plural, so
    // {"_id":"a"} and {"id":"a"} collide. Numbers become text, so the groups 1 and "1" collide.
    // Two users without ids get the same fallback id and collide as well. Ampersand members need
    // more than "id", so {"id":"a"} counts as having none.
    struct Case {
        const char* name;
        const char* json;
        const char* message;
    } cases[] = {
        {"member list not a list", R"({"users":[],"members":[],"customFronts":{"a":1}})",
         "Expected a list of records in the export."},
        {"member list with a text item", R"({"tuppers":["x"]})",
         "Expected a list of records in the export."},
        {"groups with a null item", R"({"tuppers":[],"groups":[null]})",
         "Expected a list of records in the export."},
        {"member without an id", R"({"users":[],"members":[{"name":"x"}]})",
         "An exported member is missing its ID."},
        {"Ampersand member with only an id",
         R"({"database":{"systems":[],"members":[{"id":"a"}]}})",
         "An exported member is missing its ID."},
        {"odd brackets", R"({"tuppers":[{"brackets":["<"]}]})",
         "Tupperbox brackets must be prefix/suffix pairs."},
        {"bracket not a text", R"({"tuppers":[{"brackets":["<",5]}]})",
         "Tupperbox brackets must be prefix/suffix pairs."},
        {"front without a start", R"({"users":[],"members":[],"frontHistory":[{"member":"m"}]})",
         "A front record is missing its start time."},
        {"front with an empty start",
         R"({"users":[],"members":[],"frontHistory":[{"startTime":""}]})",
         "A front record is missing its start time."},
        {"front ending early",
         R"({"users":[],"members":[],"frontHistory":[{"startTime":2000,"endTime":1000}]})",
         "A front record ends before it starts."},
        {"unreadable time", R"({"user":{"id":"u"},"alters":[],"fronts":[{"time_start":"soon"}]})",
         "Invalid export timestamp."},
        {"note time of the wrong kind", R"({"tuppers":[],"journal":[{"timestamp":true}]})",
         "Invalid export timestamp."},
        {"repeated member ids", R"({"users":[],"members":[{"_id":"a"},{"id":"a"}]})",
         "Duplicate export record IDs."},
        {"repeated group ids", R"({"tuppers":[],"groups":[{"id":1},{"id":"1"}]})",
         "Duplicate export record IDs."},
        {"two systems without ids", R"({"users":[{},{}],"members":[]})",
         "Duplicate export record IDs."},
    };
    // Each case must stop the whole conversion. One bad record is enough, and no partly converted
    // document comes back.
    for (const Case& c : cases) {
        try {
            (void)convert(J(c.json));
            // Reached only when the conversion returned a document; the case is then reported by
            // name and the loop continues.
            ADD_FAILURE() << c.name << ": converted";
        } catch (const FormatError& e) {
            // The full text is compared, so rewording a message in the conversion means changing
            // it here too. Another kind of exception is not caught and fails the test at once.
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

// Three links name absent members: x and y from the group and ghost from the first front. They
// lead to a single warning, while the links to m are kept.
TEST_F(ForeignExportTest, ManyUnresolvedReferencesGiveOneWarning) {
    const Json out = convert(J(R"({"users":[{"_id":"u"}],"members":[{"_id":"m"}],
        "groups":[{"_id":"g","members":["m","x","y"]}],
        "frontHistory":[{"startTime":1,"member":"ghost"},{"startTime":2,"member":"m"}]})"));
    // This check must stop the test when it fails, because the next line reads element 0 of a
    // constant array, which is undefined if the array is empty.
    ASSERT_EQ(out["warnings"].size(), 1u);
    EXPECT_EQ(out["warnings"][0], J(R"({"code":"unresolved_source_reference","level":"degraded",
        "message":"Some source references could not be resolved and were dropped. The original data is preserved; inspect it before importing."})"));
    EXPECT_EQ(out["group_memberships"].size(), 1u);
    // The front period itself survives when its only member cannot be resolved; it keeps its times
    // and has an empty list of assignments.
    EXPECT_EQ(out["front_periods"][0]["assignments"], Json::array());
    // With no member left to take a system from, the period falls back to the export's system.
    EXPECT_EQ(out["front_periods"][0]["system_id"], "simplyplural:systems:u");
    EXPECT_EQ(out["front_periods"][1]["assignments"].size(), 1u);
}

// Each link dropped for naming what the export lacks is named at the record that made it, at
// its place in the export's own list; the warning stays one for all of them.
TEST_F(ForeignExportTest, EveryDroppedReferenceIsNamedAtItsRecord) {
    struct Case {
        const char* name;
        const char* exportJson;
        // One line per dropped link, in the form the user reads, with the portable list in front.
        // An empty list means that everything resolves and that no warning is expected either.
        std::vector<std::string> lines;
    };
    // Places count from 1 in the export's list, while made-up row ids count from 0 after sorting.
    // The switch with timestamp 5 is first in the file but second in time, so its line reads
    // "switches #1 (row-1)". The current front is a single object and not a list item, so its line
    // has no number. A membership is reported where it was written: at the group that lists the
    // member, or at the member that lists the group.
    const Case cases[] = {
        {"a group names a member nobody has",
         R"({"users":[{"_id":"u"}],"members":[{"_id":"m"}],
             "groups":[{"_id":"g0"},{"_id":"g","members":["m","x"]}]})",
         {"groups: groups #2 (g) membership of x: names no member x"}},
        {"a member names a group nobody has",
         R"({"_meta":{"app":"Plural Star"},"members":[{"id":"m","groupIds":["ghost"]}]})",
         {"groups: members #1 (m) membership of ghost: names no record ghost"}},
        {"a front names a member nobody has",
         R"({"users":[{"_id":"u"}],"members":[{"_id":"m"}],
             "frontHistory":[{"_id":"f1","startTime":1,"member":"m"},
                             {"_id":"f2","startTime":2,"member":"ghost"}]})",
         {"front_periods: frontHistory #2 (f2) member ghost: names no member ghost"}},
        // Switches are sorted by time; the line keeps the switch's place in the file.
        {"a switch names a member nobody has",
         R"({"version":2,"members":[{"id":"m"}],
             "switches":[{"timestamp":5,"members":["m","gone"]},{"timestamp":1,"members":["m"]}]})",
         {"front_periods: switches #1 (row-1) member gone: names no member gone"}},
        {"the current front kept apart",
         R"({"_meta":{"app":"Plural Star"},"members":[{"id":"m"}],
             "front":{"startTime":1,"primary":{"memberIds":["m","nobody"]}}})",
         {"front_periods: front (current) member nobody: names no member nobody"}},
        {"everything resolves",
         R"({"users":[],"members":[{"_id":"m"}],
             "groups":[{"_id":"g","members":["m"]}],"frontHistory":[{"startTime":1,"member":"m"}]})",
         {}},
    };
    for (const Case& c : cases) {
        // A new list for each case, since the conversion adds to the list it is given and lines
        // from an earlier case would otherwise remain.
        DroppedReferences dropped;
        // Calls the conversion directly because the convert() helper does not pass on a list for
        // dropped links.
        const auto out = convertForeignExport(J(c.exportJson), &dropped);
        // Ends the test on an unrecognised export, as the result is dereferenced below.
        ASSERT_TRUE(out) << c.name;
        std::vector<std::string> lines;
        for (const DroppedReference& d : dropped)
            lines.push_back(d.portableList + ": " + describeSkip(d.skip));
        // Compares whole lists, so an extra line, a missing one or a different order fails, not
        // just different wording.
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ((*out)["warnings"].size(), c.lines.empty() ? 0u : 1u) << c.name;
    }
}

// Goes through the functions an import uses, which accept a foreign export directly, so that
// callers need not convert it first.
TEST_F(ForeignExportTest, ImportDocumentsOfForeignShapesNowUnwrapToPortableDocuments) {
    const Json tupperbox = J(R"({"tuppers":[{"name":"t"}]})");
    const Json unwrapped = unwrapImportDocument(tupperbox);
    EXPECT_EQ(unwrapped["producer"]["app"], "Tupperbox");
    // The unwrapped result must itself be recognised as a portable document, not just resemble
    // one.
    EXPECT_TRUE(isPortableDocument(unwrapped));
    // The reader is given the original export, not the unwrapped one, so it has to do the
    // conversion on its own.
    const auto reader = portableReaderFor(tupperbox);
    // Must stop the test on a wrong count, since the next line reads the first member.
    ASSERT_EQ(reader.envelope().members.size(), 1u);
    EXPECT_EQ(reader.envelope().members[0].name, "t");
}

}  // namespace
}  // namespace tambrel::importing
