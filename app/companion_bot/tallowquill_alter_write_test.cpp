/*
 * Checks the planning functions as plain calls and the writer against a fake server. The planning
 * tests run one chain: member changes and instance values go into a copy of the alter, the copy is
 * compared with the original, and the clamped difference must equal an expected body. The writer
 * tests share a fixture that holds a fake clock, the fake server and a client pointed at it; they
 * judge a write by its status, its field set and the requests the server recorded. Queued answers
 * are used up one per request in order, so a test has to queue one for each request that comes
 * before the answer it is about.
 */
#include "companion_bot/tallowquill_alter_write.h"

#include <gtest/gtest.h>

#include "companion_bot/tallowquill_api.h"
#include "core/log.h"
#include "core/testing/fake_tallowquill_server.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::companion_bot {
namespace {

using testing::runTask;
using Id = TallowquillInstanceId;
using S = AlterWriteStatus;

// Times 1000 this gives 1700000000000000, the first fresh proxy tag id the tests expect. The
// fixture's clock is set to the same value.
constexpr int64_t kNow = 1'700'000'000'000;

// Uses the reader that updateAlter() uses for its answers, so a key left out of the JSON takes
// that reader's default.
TallowquillAlter alterOf(const char* json) { return readTallowquillAlter(Json::parse(json)); }

// The body a member's changes (and an instance's own values) plan against an alter.
Json plan(const TallowquillAlter& alter, const Json& changes,
          const Json& hostOnly = Json::object()) {
    // The instance's values are laid over the member's, so they win where both set the same key,
    // and the difference is taken against the untouched alter. An empty object as result means
    // there is nothing to send.
    return clampAlterEditBody(diffAlterEditMaps(
        alter, applyHostOnlyFields(applyMemberChangesToAlter(changes, alter, kNow), hostOnly)));
}

TEST(AlterTextLimits, CutsCountUtf16UnitsAndUsernamesLoseBlanksAndSlashes) {
    EXPECT_EQ(cutToUtf16("abcdef", 3), "abc");
    EXPECT_EQ(cutToUtf16("ééé", 2), "éé");  // one unit each
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the "b" would become part of the last byte. The text counts 1 + 2 + 1 units, so a cut
    // at 2 lands inside the emoji and gives only "a".
    EXPECT_EQ(cutToUtf16("a\xF0\x9F\x98\x80"
                         "b",
                         2),
              "a");  // the emoji's two units never split
    // Three units end exactly behind the emoji, so it stays whole and only the "b" goes.
    EXPECT_EQ(cutToUtf16("a\xF0\x9F\x98\x80"
                         "b",
                         3),
              "a\xF0\x9F\x98\x80");
    EXPECT_EQ(cutToUtf16("", 0), "");

    EXPECT_EQ(clampTallowquillUsername("Ana Bell"), "AnaBell");
    // The tab and the no-break space (U+00A0) count as white space just like the plain blank.
    EXPECT_EQ(clampTallowquillUsername("@a\\b/c d\te\u00a0f"), "abcdef");
    EXPECT_EQ(clampTallowquillUsername(std::string(150, 'x')), std::string(100, 'x'));

    // Blanks and "@" around a usable name do no harm. The two sentences tell a blank name from one
    // that has characters of which none may stay in a username.
    const struct {
        const char* name;
        std::optional<std::string> problem;
    } checks[] = {
        {"Ana", std::nullopt},
        {"  @Ana  ", std::nullopt},
        {"   ", "A name is needed before this can be linked."},
        {"", "A name is needed before this can be linked."},
        {" @ / \\ ",
         "This name is only spaces, @, \\ or / \u2014 Tallowquill needs at least one other "
         "character "
         "for the username."},
    };
    for (const auto& c : checks) EXPECT_EQ(checkAlterUsername(c.name), c.problem) << c.name;
}

TEST(AlterWritePlanning, EachChangedFieldPlansItsBody) {
    // The fields that the cases clear hold a value here; clearing a field that is already empty
    // would show no difference and prove nothing.
    const TallowquillAlter alter = alterOf(
        R"({"alterId":"1","username":"ana","displayName":"Ana","pronouns":"she/her",
            "color":"#aabbcc","description":"old","avatarUrl":"https://a/1.png"})");
    const std::string longDesc(1200, 'd');
    // The body holds only what differs from the alter. The cases also show the change of key on
    // the way: "name" arrives as "username", "desc" as "description" and "bannerUrl" as "banner".
    const struct {
        const char* name;
        Json changes;
        Json body;
    } cases[] = {
        {"clearing pronouns sends an empty text", {{"pronouns", ""}}, {{"pronouns", ""}}},
        {"clearing the colour leaves it out", {{"color", " "}}, Json::object()},
        {"a colour that is not six hex digits is left out", {{"color", "#abcd"}}, Json::object()},
        {"six upper-case digits without #", {{"color", "A1B2C3"}}, {{"color", "#a1b2c3"}}},
        {"two words become one username", {{"name", "Ana Bell"}}, {{"username", "AnaBell"}}},
        {"a null name leaves the username", {{"name", nullptr}}, Json::object()},
        {"a long description is cut to 1000 units",
         {{"desc", longDesc}},
         {{"description", std::string(1000, 'd')}}},
        {"a display name is trimmed", {{"displayName", "  Bo  "}}, {{"displayName", "Bo"}}},
        {"a display name of another kind is empty", {{"displayName", 5}}, {{"displayName", ""}}},
        {"a blank avatar clears it", {{"avatarUrl", "  "}}, {{"avatarUrl", ""}}},
        {"the banner goes under its alter key",
         {{"bannerUrl", "https://b/2.png"}},
         {{"banner", "https://b/2.png"}}},
        {"the same values send nothing",
         {{"displayName", "Ana"}, {"pronouns", "she/her"}},
         Json::object()},
        {"keys outside the field table act on nothing",
         {{"pkDesc", "x"}, {"birthday", "y"}},
         Json::object()},
    };
    for (const auto& c : cases) EXPECT_EQ(plan(alter, c.changes), c.body) << c.name;
    // A value of the wrong kind is treated by field: a number as display name counts as empty (a
    // case above), while a number as name or as a proxy prefix throws, so no body is planned at
    // all.
    EXPECT_THROW((void)plan(alter, {{"name", 7}}), FormatError);
    EXPECT_THROW((void)plan(alter, {{"proxyTags", Json::parse(R"([{"prefix":1}])")}}), FormatError);
}

// The place in the list decides which id a tag keeps, not its text: a changed "b:" still keeps
// "t2", and a "b:" that moves to the front takes over "t1".
TEST(AlterWritePlanning, ProxyTagsKeepTheBotsIdsByPosition) {
    const TallowquillAlter alter = alterOf(
        R"({"alterId":"1","proxyTags":[{"prefix":"a:","suffix":"","id":"t1"},
                                      {"prefix":"b:","suffix":"","id":"t2"}]})");
    // None of the ids "t1" and "t2" is in the way, so the first offset, 0, is free and the fresh
    // id is the time times 1000.
    const std::string fresh = std::to_string(kNow * 1000);
    // Two kinds of dropped row differ in their effect on position. An empty row uses up its place,
    // so the "x:" behind it gets "t2"; an item that is no object uses up none, so the "z:" behind
    // it gets "t1".
    const struct {
        const char* name;
        const char* tags;
        std::vector<TallowquillProxyTag> expected;
    } cases[] = {
        {"two to three: the third gets a fresh id",
         R"([{"prefix":"a:"},{"prefix":"B:"},{"suffix":"-c"}])",
         {{"a:", "", "t1"}, {"B:", "", "t2"}, {"", "-c", fresh}}},
        {"an empty row is dropped and keeps its position",
         R"([{"prefix":"","suffix":null},{"prefix":"x:"}])",
         {{"x:", "", "t2"}}},
        {"removing the first gives the rest the first id",
         R"([{"prefix":"b:"}])",
         {{"b:", "", "t1"}}},
        {"items that are no objects are dropped", R"(["a:", {"prefix":"z:"}])", {{"z:", "", "t1"}}},
        {"not a list is none", R"({"prefix":"a:"})", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildAlterProxyTags(Json::parse(c.tags), alter.proxyTags, kNow), c.expected)
            << c.name;
    }
    // An id that repeats one already given is replaced, and a long affix is cut.
    const TallowquillAlter twice =
        alterOf(R"({"alterId":"1","proxyTags":[{"prefix":"a","id":"t"},{"prefix":"b","id":"t"}]})");
    // The first row takes "t". The second finds "t" at its own position too, but it is given away
    // already, so the row gets the fresh id.
    const auto tags = buildAlterProxyTags(
        Json::parse(R"([{"prefix":"a"},{"prefix":")" + std::string(120, 'p') + R"("}])"),
        twice.proxyTags, kNow);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1].id, fresh);
    EXPECT_EQ(tags[1].prefix, std::string(100, 'p'));

    // Offsets 0 and 1 are taken, so the search stops at 2.
    std::set<std::string> used = {fresh, std::to_string(kNow * 1000 + 1)};
    EXPECT_EQ(newAlterProxyTagId(used, kNow), std::to_string(kNow * 1000 + 2));
    // With offsets 0 to 999 all taken the search gives up and "1000" is appended to the text, not
    // added to the number: the result is 17000000000000001000.
    for (int i = 0; i < 1000; ++i) used.insert(std::to_string(kNow * 1000 + i));
    EXPECT_EQ(newAlterProxyTagId(used, kNow), fresh + "1000");
}

TEST(AlterWritePlanning, InstanceValuesAndTheBotsCaps) {
    // The description "d" is there to show that a blank one from the instance does not clear it:
    // the expected body has no "description".
    const TallowquillAlter alter = alterOf(R"({"alterId":"1","username":"ana","description":"d"})");
    std::vector<std::string> lines;
    // The sink's lambda refers to the local vector, so the earlier sink is put back as soon as the
    // plan is made.
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    // Limits act in two ways here. The 25-character server id is cut to 20, and the value of
    // "Likes" from 200 to 150, but the field whose key has 25 characters is dropped whole. The
    // name row without server and name goes too, and the empty avatar equals what the alter has.
    const Json body = plan(alter, Json::object(),
                           Json::parse(R"({"fields":{")" + std::string(25, 'k') +
                                       R"(":"v","Likes":")" + std::string(200, 'l') + R"("},
            "nameMap":[{"server":")" + std::string(25, '1') +
                                       R"(","name":"Ana at Home"},
                       {"server":"","name":""}],
            "tagIds":["7","8"],"public":3,"alterMode":"both","avatarUrl":"",
            "description":"   ","username":" Ana Bell ","colour":"red","webhookAvatarUrl":5})"));
    setConsoleSink(previous);
    EXPECT_EQ(body, Json::parse(R"({"username":"AnaBell",
        "nameMap":[{"server":")" +
                                std::string(20, '1') + R"(","name":"Ana at Home"}],
        "alterMode":"both","tagIds":["7","8"],"public":3,
        "fields":{"Likes":")" + std::string(150, 'l') +
                                R"("}})"));
    // The whole list is compared, so this must be the only line: the number given as
    // "webhookAvatarUrl" is skipped silently.
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[TallowquillAlterWriter] ignoring unknown host-only field \"colour\"; "
                         "sending it would fail the whole patch."});
    // Values of the wrong kind are skipped without a word.
    EXPECT_EQ(
        plan(alter, Json::object(),
             Json::parse(R"({"tagIds":[1],"public":"3","alterMode":"loud","fields":{"a":1}})")),
        Json::object());
}

TEST(AlterWritePlanning, FillModeSendsOnlyTheMembersNonEmptyValues) {
    const TallowquillAlter blank = alterOf(R"({"alterId":"1","username":"ana","displayName":" "})");
    // A proxy tag list whose rows are all empty counts as an empty value, as do blanks and null.
    const Json member = Json::parse(R"({"name":" Ana ","displayName":"","pronouns":"  ",
        "desc":"hi","proxyTags":[{"prefix":"","suffix":""}],"color":"","avatarUrl":null})");
    // The name itself passes through untrimmed, while the display name borrowed from it is
    // trimmed.
    EXPECT_EQ(nonEmptyMemberFields(member, blank),
              Json::parse(R"({"name":" Ana ","desc":"hi","displayName":"Ana"})"));
    // "Ann" is not blank, so the name is not lent and the display name stays out of the map.
    const TallowquillAlter named = alterOf(R"({"alterId":"1","displayName":"Ann"})");
    EXPECT_EQ(nonEmptyMemberFields(member, named), Json::parse(R"({"name":" Ana ","desc":"hi"})"));

    // Values the alter lacks come out as empty texts. The proxy tag loses the bot's id, and its
    // empty suffix is left out.
    EXPECT_EQ(
        alterAsMemberFields(alterOf(
            R"({"alterId":"1","username":"ana","banner":"b","proxyTags":[{"prefix":"a:","id":"9"}]})")),
        Json::parse(R"({"name":"ana","displayName":"","pronouns":"","desc":"","color":"",
                  "avatarUrl":"","bannerUrl":"b","webhookAvatarUrl":"","proxyTags":[{"prefix":"a:"}]})"));
}

// The writer of one instance against the fake bot.
class AlterWriterTest : public ::testing::Test {
public:
    AlterWriterTest() {
        server.putAlter(Json::parse(
            R"({"alterId":"42","username":"ana","displayName":"Ana","pronouns":"she/her","public":1})"));
        TallowquillApiParts parts;
        parts.id = Id::MossVane;
        const std::string base = server.baseUrl();
        // The client asks for this row again whenever it needs the host, so the override has to be
        // set on every call. The address is captured by value.
        parts.instance = [base] {
            TallowquillInstance row = tallowquillInstanceFor(Id::MossVane);
            row.baseUrlOverride = base;
            return row;
        };
        parts.http = std::make_unique<PlatformHttpClient>();
        parts.clock = &clock;
        // One token serves the whole test, and no renewToken is set, so a 401 would come straight
        // back to the caller without a second attempt.
        const std::string token = server.issueAccessToken();
        parts.accessToken = [token]() -> QCoro::Task<std::string> { co_return token; };
        api = TallowquillApi::create(std::move(parts));
    }

    AlterWriteResult write(const Json& changes, const Json& hostOnly = Json::object(),
                           bool canWrite = true, std::optional<std::string> alterId = "42",
                           bool fill = false) {
        // Each call builds its own writer, so nothing is carried from one write to the next except
        // what the client and the server hold. The writer is a local object; its task has to
        // finish inside runTask().
        TallowquillAlterWriter writer(api, tallowquillInstanceFor(Id::MossVane), canWrite, clock);
        return runTask(writer.write(alterId, changes, fill, hostOnly));
    }
    // Counts from the start of the fixture, so callers compare a number taken before the write
    // with one taken after it.
    size_t sent(const std::string& method) const {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.method == method ? 1 : 0;
        return n;
    }

    // Declared before the client and so destroyed after it, because the client keeps a pointer to
    // the clock.
    testing::FakeClock clock{kNow};
    testing::FakeTallowquillServer server{"client-1"};
    std::shared_ptr<TallowquillApi> api;
};

TEST_F(AlterWriterTest, EachWriteEndsWithTheVerdictItsAlterGives) {
    // `arrange` prepares the server for one case and may be empty; `posts` is the number of edits
    // that must reach the server during the write.
    struct Case {
        const char* name;
        std::function<void(AlterWriterTest&)> arrange;
        Json changes;
        Json hostOnly;
        bool canWrite;
        std::optional<std::string> alterId;
        S status;
        std::set<std::string> fields;
        size_t posts;
    };
    const Json none = Json::object();
    // The scope case queues a single 403, which meets the first request, the fetch of the alter;
    // that is why it expects no edit.
    const std::vector<Case> cases = {
        {"a change the bot keeps",
         {},
         {{"pronouns", "they/them"}},
         none,
         true,
         "42",
         S::pushed,
         {"pronouns"},
         1},
        {"nothing differs", {}, {{"displayName", "Ana"}}, none, true, "42", S::unchanged, {}, 0},
        {"no alter id", {}, {{"pronouns", "x"}}, none, true, std::nullopt, S::unlinked, {}, 0},
        {"the link may not edit",
         {},
         {{"pronouns", "x"}},
         none,
         false,
         "42",
         S::notPermitted,
         {},
         0},
        {"the alter is gone",
         [](auto& t) { t.server.removeAlter("42"); },
         {{"pronouns", "x"}},
         none,
         true,
         "42",
         S::missing,
         {},
         0},
        {"public accepted but not kept",
         [](auto& t) { t.server.setNotKept({"public"}); },
         none,
         {{"public", 3}},
         true,
         "42",
         S::notKept,
         {"public"},
         1},
        {"public kept", {}, none, {{"public", 3}}, true, "42", S::pushed, {"public"}, 1},
        {"the bot refuses for scope",
         [](auto& t) { t.server.queueApiAnswer(403, R"({"errors":[{"type":"invalid-scopes"}]})"); },
         {{"pronouns", "x"}},
         none,
         true,
         "42",
         S::notPermitted,
         {},
         0},
        {"the bot fails the edit",
         [](auto& t) {
             // This answer lets the fetch through, so that the 500 queued next meets the edit.
             t.server.queueApiAnswer(
                 [&t](const testing::FakeHttpRequest& r) { return t.server.answerAsTheBot(r); });
             t.server.queueApiAnswer(500, R"({"errors":[{"type":"boom","friendly":"Broke."}]})");
         },
         {{"pronouns", "x"}},
         none,
         true,
         "42",
         S::failed,
         {},
         1},
        {"the read-back fails",
         [](auto& t) {
             // The fetch and the edit are both answered normally and the 502 meets the read-back.
             // By then the bot has accepted the edit, so the verdict is unverified and not failed.
             for (int i = 0; i < 2; ++i) {
                 t.server.queueApiAnswer([&t](const testing::FakeHttpRequest& r) {
                     return t.server.answerAsTheBot(r);
                 });
             }
             t.server.queueApiAnswer(502, "<html>");
         },
         none,
         Json::parse(R"({"tagIds":["7"]})"),
         true,
         "42",
         S::unverified,
         {"tagIds"},
         1},
        {"a name of only blanks and slashes",
         {},
         {{"name", " @ / "}},
         none,
         true,
         "42",
         S::invalidLocalValue,
         {},
         0},
        {"the instance's username wins over the name",
         {},
         {{"name", "   "}},
         {{"username", "Bo"}},
         true,
         "42",
         S::pushed,
         {"username"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server lives through the whole loop, so each case first gets the same state back: no
        // dropped keys, and alter 42 as it was, also after the case that removed it.
        server.setNotKept({});
        server.putAlter(Json::parse(
            R"({"alterId":"42","username":"ana","displayName":"Ana","pronouns":"she/her","public":1})"));
        const size_t postsBefore = sent("POST");
        const size_t getsBefore = sent("GET");
        if (c.arrange) c.arrange(*this);
        const AlterWriteResult result = write(c.changes, c.hostOnly, c.canWrite, c.alterId);
        EXPECT_EQ(result.instance, Id::MossVane);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.fields, c.fields);
        EXPECT_EQ(sent("POST") - postsBefore, c.posts);
        // Both verdicts follow from the arguments alone, before the bot is asked.
        if (c.status == S::invalidLocalValue || c.status == S::unlinked) {
            EXPECT_EQ(sent("GET"), getsBefore);  // nothing fetched
        }
        if (c.status == S::failed) {
            EXPECT_EQ(pluralkit::alterWriteMessage(result), "Mossvane: Broke.");
            EXPECT_EQ(result.alterId, std::optional<std::string>("42"));
        }
        if (c.status == S::notKept) {
            EXPECT_EQ(pluralkit::alterWriteMessage(result),
                      "Mossvane errored out while saving. Save again to retry?");
        }
    }
}

TEST_F(AlterWriterTest, OnlyTheFieldsTheBotMayDropAreReadBack) {
    const size_t gets = sent("GET");
    EXPECT_EQ(write({{"pronouns", "they/them"}}).status, S::pushed);
    // Since "pronouns" is not among kReadBackKeys, the edit's success is enough for the verdict.
    EXPECT_EQ(sent("GET") - gets, 1u);  // the fetch, no read-back
    EXPECT_EQ(server.alter("42")->at("pronouns"), "they/them");

    // Read back only when one of them is sent; a vanished alter keeps none of them.
    server.queueApiAnswer(
        [this](const testing::FakeHttpRequest& r) { return server.answerAsTheBot(r); });
    server.queueApiAnswer(
        [this](const testing::FakeHttpRequest& r) { return server.answerAsTheBot(r); });
    // This answer meets the read-back, after the fetch and the edit. A 404 there is a clear
    // answer, unlike the 502 of the earlier test, so the verdict is notKept with both keys and not
    // unverified.
    server.queueApiAnswer(404, R"({"errors":[{"type":"alter-not-found"}]})");
    const AlterWriteResult gone = write(Json::object(), {{"alterMode", "nickname"}, {"public", 0}});
    EXPECT_EQ(gone.status, S::notKept);
    EXPECT_EQ(gone.fields, (std::set<std::string>{"alterMode", "public"}));
}

TEST_F(AlterWriterTest, FillModeOnABlankDisplayNameLendsTheName) {
    server.putAlter(Json::parse(R"({"alterId":"42","username":"Ana","displayName":" "})"));
    // The trimmed name equals the username "Ana", so no username is sent; the same name still
    // fills the blank display name.
    const AlterWriteResult result =
        write(Json::parse(R"({"name":" Ana ","displayName":"","desc":"hi","pronouns":""})"),
              Json::object(), true, "42", true);
    EXPECT_EQ(result.status, S::pushed);
    EXPECT_EQ(result.fields, (std::set<std::string>{"displayName", "description"}));
    // Comparing the raw text fixes the order of the keys as well, and that the edit is the last
    // request shows that no read-back followed.
    EXPECT_EQ(server.requests().back().body.toStdString(),
              R"({"displayName":"Ana","description":"hi"})");
}

}  // namespace
}  // namespace tambrel::companion_bot
