/*
 * These tests build small documents as Json values or raw text, read them through
 * PortableDocumentReader and compare the envelope, the warnings, the asset bytes and the text
 * written back. The expectations pin exact order, both for kept records and for warnings, so a
 * change to the order in which the reader walks a document shows up here. Coroutine results are
 * obtained through runTask, and the large-list cases compare threaded work with a plain dump or a
 * fixed list. The last tests cover the ISO time functions that sit beside the reader.
 */
#include "export/portable_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include "export/portable_time.h"
#include "testing/run_task.h"
#include "testing/time_zone.h"

namespace tambrel::exporting {
namespace {

using tambrel::testing::runTask;

// Starts from both version keys and lays the entries of `extra` on top, so a test names just what
// it is about. An entry with the same key as a version key would replace it.
Json doc(Json extra = Json::object()) {
    Json d = {{"ferrywick_version", "0.1"}, {"gathermere_version", "0.1"}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
}

// Flattens each warning to "code@pointer", with "-" for a warning that has no pointer, so that one
// vector comparison checks codes, places and order together.
std::vector<std::string> codesAt(const GmEnvelope& e) {
    std::vector<std::string> out;
    for (const GmWarning& w : e.warnings) out.push_back(w.code + "@" + w.pointer.value_or("-"));
    return out;
}

// One good key is enough, but a key that is present must hold the text "0.1": a null or "0.2"
// under one key spoils a good other key, and the number 0.1 does not count as the text.
TEST(PortableDocumentVersion, OnlyA01DocumentUnderOneOrBothKeysReads) {
    struct Case {
        const char* text;
        bool reads;
    };
    const Case cases[] = {
        {R"({"ferrywick_version": "0.1", "gathermere_version": "0.1"})", true},
        {R"({"gathermere_version": "0.1"})", true},
        {R"({"ferrywick_version": "0.1"})", true},
        {R"({"ferrywick_version": "0.1", "gathermere_version": "0.2"})", false},
        {R"({"ferrywick_version": null, "gathermere_version": "0.1"})", false},
        {R"({"ferrywick_version": 0.1})", false},
        {R"({"ferrywick_version": "0.2"})", false},
        {R"({})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.reads) {
            EXPECT_NO_THROW((void)PortableDocumentReader::fromText(c.text));
        } else {
            // The catch is by type: another exception leaves the test body and fails it.
            // ADD_FAILURE records a failure without throwing here, so a document that reads by
            // mistake is reported and the loop goes on to the next case.
            try {
                (void)PortableDocumentReader::fromText(c.text);
                ADD_FAILURE() << "read";
            } catch (const FormatError& e) {
                EXPECT_STREQ(e.what(), "Expected a Ferrywick or Gathermere 0.1 document.");
            }
        }
    }
}

TEST(PortableDocumentVersion, TextThatIsNotAJsonObjectIsRefused) {
    for (const char* text : {"not json", "[1, 2]", "\"0.1\"", ""}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)PortableDocumentReader::fromText(text), FormatError);
    }
    // Nested past the cap: refused before anything walks it.
    const std::string deep = "{\"a\":" + std::string(2000, '[') + std::string(2000, ']') + "}";
    // The brackets are balanced, 2000 each way, so depth is the only ground for refusal and not
    // broken syntax.
    EXPECT_THROW((void)PortableDocumentReader::fromText(deep), FormatError);
}

// Bad records inside a good document are dropped one by one, each with its place.
TEST(PortableDocumentReader, DropsAndDoubtsAreReportedWithTheirPlace) {
    // Each record carries its own defect. The assignment in p1 has no member_id, p2 has no
    // started_at, and p3 has a "privacy" key that a front period does not map. "chat" and "safety"
    // are there to show that they are not reported as unmapped, while "foo" is.
    const Json d = doc({
        {"exported_at", "yesterday"},
        {"chat", Json::array()},
        {"safety", Json::object()},
        {"foo", 1},
        {"members",
         {{{"id", "m1"}, {"name", "Ash"}, {"archived", "yes"}},
          {{"id", ""}, {"name", "No id"}},
          {{"id", "m3"}, {"archived", true}, {"nickname", "x"}, {"mood", "y"}}}},
        {"group_memberships", {{{"group_id", "g1"}, {"member_id", "m1"}}}},
        {"front_periods",
         {{{"id", "p1"},
           {"started_at", "2024-01-02T03:04:05Z"},
           {"assignments", {{{"front_role", "x"}}}}},
          {{"id", "p2"}, {"assignments", {{{"member_id", "m1"}}}}},
          {{"id", "p3"},
           {"started_at", "2024-01-02"},
           {"privacy", {{"level", "private"}}},
           {"assignments", {{{"member_id", "m1"}, {"confidence", "0.5"}}}}}}},
        {"front_events", {{{"id", "e1"}}, {{"id", "e2"}, {"at", "2024-01-01T00:00:00Z"}}}},
        {"taxonomy_terms", {{{"name", "no id"}}}},
        {"warnings", {{{"level", "error"}, {"code", "x"}}, {{"message", "m"}}}},
    });
    const auto reader = PortableDocumentReader::create(d);
    const GmEnvelope& e = reader.envelope();
    // The document's own warnings come first, then the reader's findings in its own section order
    // rather than the document's key order: taxonomy_terms stands last among the record arrays
    // above, yet is reported before front_periods. Pointers use the index in the document's array,
    // which is not the index in the envelope once a record has been dropped.
    EXPECT_EQ(codesAt(e), (std::vector<std::string>{
                              "x@-",
                              "producer_warning@-",
                              "bad_timestamp@/exported_at",
                              "unmapped_keys@/",
                              "unparseable_record@/members/1",
                              "unmapped_keys@/members/2",
                              "unparseable_record@/taxonomy_terms/0",
                              "empty_front_period@/front_periods/0",
                              "bad_front_period@/front_periods/1",
                              "unmapped_keys@/front_periods/2",
                              "bad_front_event@/front_events/0",
                          }));
    // A producer's level "error" becomes Dropped. The second warning has neither level nor code,
    // so it falls back to Degraded and "producer_warning".
    EXPECT_EQ(e.warnings[0].severity, GmWarningSeverity::Dropped);
    EXPECT_EQ(e.warnings[1].severity, GmWarningSeverity::Degraded);
    EXPECT_EQ(e.warnings[3].message,
              "Keys not recognized by this Gathermere reader, preserved under `unmapped`: foo");
    EXPECT_EQ(e.warnings[5].message,
              "Keys not recognized by this Gathermere reader, preserved under `unmapped`: "
              "nickname, mood");
    ASSERT_EQ(e.members.size(), 2u);
    // The text "yes" is not a boolean: it reads as false, and no warning is raised for it.
    EXPECT_FALSE(e.members[0].archived);
    EXPECT_TRUE(e.members[1].archived);
    ASSERT_EQ(e.groupMemberships.size(), 1u);
    // A membership without an id is not dropped; its id is made from the group id and the member
    // id, joined by a colon.
    EXPECT_EQ(e.groupMemberships[0].id, "g1:m1");
    // p1 stays although it lost its only assignment, while p2 is dropped for lack of a start.
    // Index 1 is therefore p3, the third record of the document.
    ASSERT_EQ(e.frontPeriods.size(), 2u);
    EXPECT_TRUE(e.frontPeriods[0].assignments.empty());
    ASSERT_EQ(e.frontPeriods[1].assignments.size(), 1u);
    EXPECT_EQ(e.frontPeriods[1].assignments[0].frontRole, "unknown");
    // The document gives confidence as the text "0.5"; it is read as a number.
    EXPECT_EQ(e.frontPeriods[1].assignments[0].confidence, 0.5);
    ASSERT_EQ(e.frontEvents.size(), 1u);
    // An event without assignments is kept and prints as a switch-out, unlike e1, which is dropped
    // for having no "at".
    EXPECT_EQ(e.frontEvents[0].toString(), "GmFrontEvent(2024-01-01 00:00:00.000Z, switch-out)");
    // Nothing is lost from the document itself.
    EXPECT_EQ(reader.document(), parseJson(d.dump()));
}

TEST(PortableDocumentReader, AnElementOfTheWrongKindStopsTheRead) {
    // nlohmann turns a brace list into an object when every element is a pair starting with a
    // string, and into an array otherwise: {1} is the array [1], and {{"modules", {1}}} is an
    // object. The event has a valid "at", so the number among its assignments is its only defect.
    const Json cases[] = {
        doc({{"members", {1}}}),
        doc({{"warnings", {"text"}}}),
        doc({{"members", {{{"id", "m"}, {"source_refs", {"x"}}}}}}),
        doc({{"front_events", {{{"id", "e"}, {"at", "2024-01-01"}, {"assignments", {2}}}}}}),
        doc({{"capabilities", {{"modules", {1}}}}}),
    };
    for (const Json& d : cases) {
        SCOPED_TRACE(d.dump());
        EXPECT_THROW((void)PortableDocumentReader::create(d), PortableTypeError);
    }
    // Arrays that are not arrays read as empty.
    EXPECT_TRUE(PortableDocumentReader::create(doc({{"members", 5}})).envelope().members.empty());
}

TEST(PortableDocumentReader, AssetBytesFromDataOrFilesBesideTheDocument) {
    const Json d = doc({{"assets",
                         {{{"id", "plain"}, {"data", "aGVsbG8="}},
                          {{"id", "uri"}, {"data", "data:image/png;base64,d29ybGQ="}},
                          {{"id", "bad"}, {"data", "***"}},
                          {{"id", "remote"}, {"uri", "https://example.invalid/a.png"}},
                          {{"id", "file"}, {"filename", "a.png"}},
                          {{"id", "bare"}, {"uri", "b.png"}},
                          {{"id", "missing"}, {"filename", "c.png"}}}}});
    // The base path is tried first: "a.png" finds "assets/a.png" and gives "A", not the bare entry
    // of the same name. "b.png" has no entry under "assets", so the bare name is used and gives
    // "B".
    const auto reader = PortableDocumentReader::create(
        d, AssetOverrides{{"assets/a.png", "A"}, {"a.png", "not this"}, {"b.png", "B"}}, "assets");
    EXPECT_EQ(reader.assetBytes("plain"), "hello");
    EXPECT_EQ(reader.assetBytes("uri"), "world");
    EXPECT_EQ(reader.assetBytes("bad"), std::nullopt);
    EXPECT_EQ(reader.assetBytes("remote"), std::nullopt);
    EXPECT_EQ(reader.assetBytes("file"), "A");
    EXPECT_EQ(reader.assetBytes("bare"), "B");
    EXPECT_EQ(reader.assetBytes("missing"), std::nullopt);
    EXPECT_EQ(reader.assetBytes("unknown"), std::nullopt);

    // Encoding with the files beside embeds them as plain base64; the reader's document stays.
    const Json encoded = parseJson(runTask(reader.encode()));
    // The data URI is replaced by its bare base64 part, so the prefix up to the comma is gone.
    EXPECT_EQ(encoded["assets"][1]["data"], "d29ybGQ=");
    // The single byte "A" from the overrides encodes to "QQ==".
    EXPECT_EQ(encoded["assets"][4]["data"], "QQ==");
    // An asset whose file is not found gets no "data" key at all, rather than an empty one.
    EXPECT_FALSE(encoded["assets"][6].contains("data"));
    EXPECT_FALSE(reader.document()["assets"][4].contains("data"));
}

TEST(PortableDocumentReader, DisplayName) {
    const auto name = [](Json extra) {
        return PortableDocumentReader::create(doc(std::move(extra))).displayName();
    };
    EXPECT_EQ(name({{"systems", {{{"id", "s"}, {"name", "Choir"}}}}}), "Choir");
    // A single system decides the name even when that name is empty; the producer's app is not
    // used to fill it in.
    EXPECT_EQ(name({{"systems", {{{"id", "s"}, {"name", ""}}}}, {"producer", {{"app", "X"}}}}), "");
    // With two systems there is no single name to take, so the producer's app is used.
    EXPECT_EQ(name({{"systems", {{{"id", "a"}}, {{"id", "b"}}}}, {"producer", {{"app", "X"}}}}),
              "X");
    EXPECT_EQ(name({}), "Portable system");
}

TEST(PortableDocumentReader, EncodesWithTwoSpacesInTheDocumentsOwnKeyOrder) {
    // The keys are deliberately out of alphabetical order, "zeta" before "alpha" and "b" before
    // "a", so a Json type that sorts its keys would fail the comparison.
    const auto reader = PortableDocumentReader::fromText(
        R"({"gathermere_version":"0.1","zeta":[],"alpha":{"b":1,"a":2.5,"c":null},"ferrywick_version":"0.1"})");
    EXPECT_EQ(runTask(reader.encode()),
              "{\n"
              "  \"gathermere_version\": \"0.1\",\n"
              "  \"zeta\": [],\n"
              "  \"alpha\": {\n"
              "    \"b\": 1,\n"
              "    \"a\": 2.5,\n"
              "    \"c\": null\n"
              "  },\n"
              "  \"ferrywick_version\": \"0.1\"\n"
              "}");
    // Without asset overrides the plain text and the encoded one are the same.
    EXPECT_EQ(reader.jsonText(), runTask(reader.encode()));
}

// Large lists are written by several threads: the text must be nlohmann's dump(2) of the same
// document to the byte, at every depth, and a value that cannot be written fails the encoding.
TEST(PortableDocumentReader, LargeListsEncodeExactlyAsOneDumpWrites) {
    Json periods = Json::array();
    Json nodes = Json::array();
    // An odd count cannot be cut into an even number of equal parts, so the joins between unequal
    // parts are covered too. The fields vary by index to mix escapes, non-ASCII text, nulls, empty
    // containers and doubles; n is 1.0 for i = 2 and must keep its ".0".
    for (int i = 0; i < 9001; ++i) {
        periods.push_back({{"id", "f" + std::to_string(i)},
                           {"assignments", Json::array({{{"member_id", "m" + std::to_string(i % 7)}}})},
                           {"note", i % 3 == 0 ? Json("two\nlines \"quoted\" \u00e9\u2603") : Json()},
                           {"empty", i % 2 == 0 ? Json::object() : Json::array()},
                           {"n", i * 0.5}});
        // The nodes sit deeper than the periods, under extensions, the app key and graph. With two
        // spaces a level, a period's brace is indented by 4 and a node's by 10, so a part written
        // with the wrong starting depth shows up.
        nodes.push_back({{"id", "n" + std::to_string(i)}, {"properties", {{"k", {1, 2, {{"x", i}}}}}}});
    }
    Json d = doc({{"front_periods", periods},
                  {"members", Json::array({{{"id", "m1"}, {"name", "Ash"}}})},
                  {"notes", Json::array()},
                  {"extensions",
                   {{std::string(kTambrelExtensionKey), {{"graph", {{"nodes", nodes}, {"edges", Json::array()}}}}}}}});
    const std::string expected = d.dump(2);
    // `d` is an lvalue and is copied into the parameter, so the edit further down does not reach
    // this reader.
    const PortableDocumentReader reader = PortableDocumentReader::fromMap(d);
    EXPECT_EQ(reader.jsonText(), expected);
    EXPECT_EQ(runTask(reader.encode()), expected);

    // A text that is not UTF-8 deep in a large list.
    d["front_periods"][6000]["note"] = std::string("bad \xff byte");
    // fromMap() has to be used here: it takes the value without writing it out, so the bad byte
    // first matters when the text is made. create() writes the document out at once and would
    // throw before there was a reader to test.
    const PortableDocumentReader broken = PortableDocumentReader::fromMap(d);
    EXPECT_THROW(broken.jsonText(), FormatError);
    EXPECT_THROW(runTask(broken.encode()), FormatError);
}

// The front periods of a document built here are read by several threads, those of a text read
// on one: both come out in record order with their warnings, and a part of the wrong kind stops
// either read.
TEST(PortableDocumentReader, ManyFrontPeriodsReadInRecordOrder) {
    Json periods = Json::array();
    for (int i = 0; i < 9000; ++i) {
        Json p = {{"id", "f" + std::to_string(i)},
                  {"started_at", "2024-01-01T00:00:00Z"},
                  {"assignments", Json::array({{{"member_id", "m1"}}})}};
        // Three kinds of defect at known places: records 500, 1500 and so on up to 8500 lose their
        // id and are dropped, 700 to 8700 have no assignments but are kept, and the very last
        // record has an unknown key.
        if (i % 1000 == 500) p.erase("id");
        if (i % 1000 == 700) p["assignments"] = Json::array();
        if (i == 8999) p["odd_key"] = true;
        periods.push_back(std::move(p));
    }
    std::vector<std::string> expected;
    // The two codes alternate, 500, 700, 1500, 1700 and so on, so warnings grouped by kind or by
    // finishing thread would not match.
    for (int k = 0; k < 9; ++k) {
        expected.push_back("bad_front_period@/front_periods/" + std::to_string(k * 1000 + 500));
        expected.push_back("empty_front_period@/front_periods/" + std::to_string(k * 1000 + 700));
    }
    expected.push_back("unmapped_keys@/front_periods/8999");
    const Json d = doc({{"front_periods", periods}});
    for (const PortableDocumentReader& reader :
         {PortableDocumentReader::fromMap(d), PortableDocumentReader::create(d)}) {
        const GmEnvelope& e = reader.envelope();
        // Just the nine records without an id are missing; the nine empty ones still count. Since
        // f500 is gone, index 500 holds f501.
        ASSERT_EQ(e.frontPeriods.size(), 9000u - 9u);
        EXPECT_EQ(e.frontPeriods[0].id, "f0");
        EXPECT_EQ(e.frontPeriods[500].id, "f501");
        EXPECT_EQ(e.frontPeriods.back().id, "f8999");
        std::vector<std::string> codes = codesAt(e);
        // Warnings about other parts of the document are removed, so the comparison covers front
        // periods alone.
        codes.erase(std::remove_if(codes.begin(), codes.end(),
                                   [](const std::string& c) {
                                       return c.find("/front_periods/") == std::string::npos;
                                   }),
                    codes.end());
        EXPECT_EQ(codes, expected);
    }

    // The defect lies well inside the list, so the exception has to reach the caller with its type
    // intact even when another thread meets it.
    periods[6000]["assignments"] = Json::array({2});
    const Json bad = doc({{"front_periods", periods}});
    EXPECT_THROW((void)PortableDocumentReader::fromMap(bad), PortableTypeError);
    EXPECT_THROW((void)PortableDocumentReader::create(bad), PortableTypeError);
}

TEST(PortableDocumentReader, TaxonomyTermsAndCustomFieldsAreKeptWithTheirDefaults) {
    const auto reader = PortableDocumentReader::fromText(R"({"ferrywick_version":"0.1",
        "taxonomy_terms":[{"id":"t1","name":"Den","kind":"role"},{"id":"t2"},{"name":"no id"}],
        "custom_fields":[{"id":"f1","name":"Food","field_type":"markdown"},{"id":"f2"}]})");
    const GmEnvelope& e = reader.envelope();
    ASSERT_EQ(e.taxonomyTerms.size(), 2u);  // the one without an id is dropped and reported
    // The first entry of each kind gives every value and the second just an id, which shows the
    // defaults: kind "tag", field type "text" and an empty name.
    EXPECT_EQ(e.taxonomyTerms[0].toString(), "GmTaxonomyTerm(role:Den)");
    EXPECT_EQ(e.taxonomyTerms[1].toString(), "GmTaxonomyTerm(tag:)");
    ASSERT_EQ(e.customFields.size(), 2u);
    EXPECT_EQ(e.customFields[0].toString(), "GmCustomField(Food:markdown)");
    EXPECT_EQ(e.customFields[1].toString(), "GmCustomField(:text)");
}

class PortableTimeTest : public ::testing::Test {
protected:

private:
    // Times without a zone are read as local, so their expected values hold only in a fixed zone.
    // gtest builds a new fixture for each test, so this member is in place before the body runs
    // and lives until it ends.
    tambrel::testing::ScopedTimeZone m_zone{"Europe/Berlin"};
};

TEST_F(PortableTimeTest, ReadsTheIsoFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    // Offsets are subtracted to reach UTC: 01:30+01:30 is midnight, 0, and 00:00-0100 is one hour
    // later, 3'600'000. Digits past the milliseconds are cut, so .123456 gives 123. A bare date
    // means local midnight: 2024-07-15 in Berlin is 22:00 UTC the day before. Mixed separators
    // ("2024-0101"), hour 24 and trailing text are refused, and so is year 999999, although its
    // milliseconds would fit in int64_t.
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"19700101T000000Z", 0},
        {"1970-01-01T00:00:00.123456Z", 123},
        {"1970-01-01T00:00:00,5Z", 500},
        {"1970-01-01 01:30+01:30", 0},
        {"1970-01-01T00:00:00-0100", 3'600'000},
        {"2024-02-29T12Z", 1'709'208'000'000},
        {"+010000-01-01T00:00:00Z", 253'402'300'800'000},
        {"-000001-01-01T00:00:00Z", -62'198'755'200'000},
        // No zone: local time (Berlin: UTC+1 in winter, +2 in summer).
        {"2024-01-15T12:00:00", 1'705'316'400'000},
        {"2024-07-15T12:00:00", 1'721'037'600'000},
        {"2024-07-15", 1'720'994'400'000},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-01-01T24:00Z", std::nullopt},
        {"2024-01-01T10:61Z", std::nullopt},
        {"2024-01-01T10:00Zjunk", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        {"2024-0101", std::nullopt},
        {"+999999-01-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIsoTime(c.text), c.ms);
    }
}

TEST(PortableTime, WritesUtcWithMillisecondsAndMicrosecondsWhenThere) {
    EXPECT_EQ(formatIsoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(formatIsoTime(1'709'208'000'123), "2024-02-29T12:00:00.123Z");
    // The second argument holds the microseconds below the millisecond: 123 and 456 are written
    // together as .123456.
    EXPECT_EQ(formatIsoTime(1'709'208'000'123, 456), "2024-02-29T12:00:00.123456Z");
    // Times before 1970 must round down to the earlier second: -1 is .999 of the last second of
    // 1969, not a negative fraction of the first second of 1970.
    EXPECT_EQ(formatIsoTime(-1), "1969-12-31T23:59:59.999Z");
    // Years past 9999 take a sign and six digits, the form that the parser's test reads back to
    // the same number.
    EXPECT_EQ(formatIsoTime(253'402'300'800'000), "+010000-01-01T00:00:00.000Z");
    // The value fits in int64_t, but it is refused with ArgumentError rather than written.
    EXPECT_THROW((void)formatIsoTime(int64_t{9'000'000'000'000'000'000}), ArgumentError);
}

}  // namespace
}  // namespace tambrel::exporting
