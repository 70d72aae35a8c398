/*
 * Pins how an alter is read from the bot's JSON, how a reply is judged to hold an alter, and how
 * the edit map and changed copies are built. Reading is lenient about missing members, numbers
 * given as text and lists of the wrong kind, but a text of the wrong type makes the whole read
 * fail. The tables run one input per row through the same parse and read path, so a new rule is
 * best added as a row.
 */
#include "companion_bot/tallowquill_alter.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tambrel::companion_bot {
namespace {

// Starts from text rather than a built value, so number and string forms reach the reader as the
// parser delivers them.
TallowquillAlter read(const std::string& text) { return readTallowquillAlter(parseJson(text)); }

TEST(TallowquillAlter, ReadsMissingAndMistypedMembers) {
    struct Case {
        const char* name;
        const char* json;
        std::function<void(const TallowquillAlter&)> check;
    } cases[] = {
        {"numeric ids become their digits", R"({"alterId": 12, "systemId": 7})",
         [](const TallowquillAlter& a) {
             EXPECT_EQ(a.alterId, "12");
             EXPECT_EQ(a.systemId, "7");
         }},
        {"null texts are empty", R"({"username": null, "displayName": null})",
         [](const TallowquillAlter& a) { EXPECT_EQ(a.username, ""); }},
        {"empty optional text is none, empty username stays", R"({"color": "", "username": ""})",
         [](const TallowquillAlter& a) {
             EXPECT_FALSE(a.color);
             // An optional field turns an empty text into none, while the username is a plain text
             // and has no such state.
             EXPECT_EQ(a.username, "");
         }},
        {"mode words", R"({"alterMode": "both"})",
         [](const TallowquillAlter& a) { EXPECT_EQ(a.alterMode, TallowquillAlterMode::Both); }},
        {"capitalised mode is webhook", R"({"alterMode": "Nickname"})",
         [](const TallowquillAlter& a) { EXPECT_EQ(a.alterMode, TallowquillAlterMode::Webhook); }},
        {"public as decimal text", R"({"public": "7"})",
         [](const TallowquillAlter& a) {
             EXPECT_EQ(a.publicFlags, 7);
             // 7 sets the three lowest bits; the description flag lies within them and the banner
             // flag does not.
             EXPECT_TRUE(hasFlag(a.publicFlags, AlterProtectionFlag::Description));
             EXPECT_FALSE(hasFlag(a.publicFlags, AlterProtectionFlag::Banner));
         }},
        {"public as true is 0", R"({"public": true, "messageCount": "x1"})",
         [](const TallowquillAlter& a) {
             EXPECT_EQ(a.publicFlags, 0);
             // A count that cannot be read becomes 0 and does not fail the read, unlike a mistyped
             // text.
             EXPECT_EQ(a.messageCount, 0);
         }},
        {"a fraction is truncated", R"({"messageCount": 41.9})",
         [](const TallowquillAlter& a) { EXPECT_EQ(a.messageCount, 41); }},
        {"maps keep only non-empty texts",
         R"({"avatarUrlMap": {"1": "", "2": "https://a/p.png", "3": 4}, "fields": [1]})",
         [](const TallowquillAlter& a) {
             // The empty text under "1" and the number under "3" are dropped entry by entry, so
             // the rest of the map survives.
             EXPECT_EQ(a.avatarUrlMap,
                       (std::map<std::string, std::string>{{"2", "https://a/p.png"}}));
             EXPECT_TRUE(a.fields.empty());
         }},
        {"lists skip what is not an object",
         R"({"nameMap": [{"server": 99, "name": "Ash"}, "x", null],
             "proxyTags": [{"prefix": "a:", "id": 3}, 5], "tagIds": [1, null, "t"]})",
         [](const TallowquillAlter& a) {
             EXPECT_EQ(a.nameMap, (std::vector<TallowquillServerProfile>{{"99", "Ash"}}));
             // The tag has no suffix, which reads as the empty text, and its numeric id becomes
             // "3".
             EXPECT_EQ(a.proxyTags, (std::vector<TallowquillProxyTag>{{"a:", "", "3"}}));
             // The number becomes text and null is left out, so positions in the result can differ
             // from those in the input.
             EXPECT_EQ(a.tagIds, (std::vector<std::string>{"1", "t"}));
         }},
        {"a list of the wrong kind is empty", R"({"nameMap": {"server": "1"}, "tagIds": "t"})",
         [](const TallowquillAlter& a) {
             EXPECT_TRUE(a.nameMap.empty());
             EXPECT_TRUE(a.tagIds.empty());
         }},
        {"times: milliseconds in UTC, text that is no date is none",
         R"({"created": 86400000, "lastMessageTimestamp": "yesterday"})",
         [](const TallowquillAlter& a) {
             // 86 400 000 milliseconds are exactly one day after the start of 1970 in UTC.
             EXPECT_EQ(a.createdMs, 86'400'000);
             EXPECT_FALSE(a.lastMessageTimestampMs);
         }},
        {"time as ISO text", R"({"created": "2024-05-01T10:00:00.250Z"})",
         [](const TallowquillAlter& a) { EXPECT_EQ(a.createdMs, 1'714'557'600'250); }},
    };
    for (const Case& c : cases) {
        // Names the row in the failure output, since the checks inside the lambdas would otherwise
        // not tell which input they belong to.
        SCOPED_TRACE(c.name);
        c.check(read(c.json));
    }
}

TEST(TallowquillAlter, AWronglyTypedTextFailsTheRead) {
    for (const char* json :
         {R"({"username": 5})", R"({"color": true})", R"({"nameMap": [{"name": 3}]})",
          R"({"created": 8640000000000001})", R"({"tambrelMemberId": {}})"}) {
        // The numeric time in this list fails the read, whereas a text that is no date, such as
        // "yesterday" above, merely reads as none.
        EXPECT_THROW(read(json), FormatError) << json;
    }
}

TEST(TallowquillAlter, RepliesAndNumericIds) {
    // An id of 22 digits does not fit a 64-bit integer and would lose digits as a floating-point
    // number, so it has to be quoted in the raw text before parsing. The systemId stays a number
    // here.
    const std::string body = R"({"data": {"alterId" :  1234567890123456789012, "systemId": 5}})";
    const std::string quoted = quoteNumericAlterIds(body);
    EXPECT_EQ(quoted, R"({"data": {"alterId" :  "1234567890123456789012", "systemId": 5}})");
    EXPECT_EQ(parseTallowquillAlterReply(parseJson(quoted))->alterId, "1234567890123456789012");
    // An id that is already quoted is left alone, and so is the longer key "alterIds", which
    // merely begins with the same letters.
    EXPECT_EQ(quoteNumericAlterIds(R"({"alterId":"77","alterIds":[1]})"),
              R"({"alterId":"77","alterIds":[1]})");

    struct Case {
        const char* reply;
        bool found;
    } cases[] = {
        {R"({"data": {"alterId": "1"}})", true},
        {R"({"data": {"alterId": "1", "redacted": true}})", false},
        {R"({"data": {"alterId": null}})", false},
        {R"({"data": {"username": "a"}})", false},
        {R"({"data": []})", false},
        {R"([])", false},
    };
    for (const Case& c : cases) {
        // An alter is found when "data" is an object with an alterId that is not null and is not
        // marked redacted; other shapes answer none instead of throwing.
        EXPECT_EQ(parseTallowquillAlterReply(parseJson(c.reply)).has_value(), c.found) << c.reply;
    }
}

TEST(TallowquillAlter, EditMapAndCopy) {
    const TallowquillAlter bare = read(R"({"alterId": "9", "messageCount": 3})");
    // Comparing the dumped text pins the order of the keys as well as the values. The alterId and
    // messageCount were read but do not appear, so they cannot end up in an edit.
    EXPECT_EQ(bare.toEditMap().dump(),
              R"({"username":"","displayName":"","nameMap":[],"color":null,"description":null,)"
              R"("pronouns":null,"avatarUrl":null,"avatarUrlMap":{},"webhookAvatarUrl":null,)"
              R"("banner":null,"alterMode":"webhook","proxyTags":[],"tagIds":[],"public":0,)"
              R"("fields":{}})");
    const TallowquillAlter coloured =
        read(R"({"alterId": "9", "color": "#ff0000", "pronouns": "she"})");
    TallowquillAlterChanges changes;
    // The outer optional says that the colour is given and the empty inner one that it is to be
    // cleared; leaving the outer one unset keeps the old value.
    changes.color = std::optional<std::string>();  // cleared
    changes.username = "ash";
    const TallowquillAlter next = coloured.copyWith(changes);
    EXPECT_FALSE(next.color);
    EXPECT_EQ(next.pronouns, "she");  // not given: kept
    EXPECT_EQ(next.username, "ash");
    EXPECT_EQ(next.alterId, "9");
}

}  // namespace
}  // namespace tambrel::companion_bot
