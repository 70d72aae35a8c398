/*
 * Each test builds nodes or JSON from literal text, passes them to the parse functions and
 * compares the resulting records, which fixes the defaults, the tolerated inputs and the error
 * type of each refusal. Many cases sit in tables whose input text is printed on failure, so one
 * bad row can be told from the others. Writing is covered by comparing exact stored texts and by
 * parsing one of them back into an equal body. The tests share no state.
 */
#include "journal/journal_records.h"

#include <gtest/gtest.h>

#include "fronts/front_queries_test_support.h"
#include "graph/graph_errors.h"

namespace tambrel::journal {
namespace {

using namespace fronts::testing;
using graph::instantFromEpochMs;

TEST(Spaces, AnEmptyNodeReadsAsALocalChatSpace) {
    const Space s = parseSpace(graph::testing::node("spc_1", NodeType::Space));
    EXPECT_EQ(s.kind, SpaceKind::Chat);
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.createdAt, graph::Instant{});
    EXPECT_EQ(s.updatedAt, graph::Instant{});
    EXPECT_EQ(s.visibility, SpaceVisibility::Local);
    // This default is the exception among the lists: a missing "privacyBucketIds" gives one
    // bucket, while the lists checked below come out empty.
    EXPECT_EQ(s.privacyBucketIds, (Ids{"friends"}));
    EXPECT_TRUE(s.tagIds.empty() && s.memberIds.empty() && s.invitedFriendIds.empty() &&
                s.approvedFriendIds.empty() && s.knockRequests.empty());
}

// A known name beats the flag in both directions. The name "secret" matches no member, so it
// counts as absent and the flag decides: true gives public, false gives local.
TEST(Spaces, VisibilityFollowsTheNameElseTheSharingFlag) {
    struct Case {
        const char* props;
        SpaceVisibility expected;
    } const cases[] = {
        {R"({"sharedWithFriends":true})", SpaceVisibility::Public},
        {R"({"sharedWithFriends":false,"visibility":"hangout"})", SpaceVisibility::Hangout},
        {R"({"sharedWithFriends":true,"visibility":"private"})", SpaceVisibility::Private},
        {R"({"sharedWithFriends":false,"visibility":"secret"})", SpaceVisibility::Local},
        {R"({"sharedWithFriends":true,"visibility":"secret"})", SpaceVisibility::Public},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseSpace(graph::testing::node("s", NodeType::Space, c.props)).visibility,
                  c.expected)
            << c.props;
    }
}

// Only the double bar separates, so "a|b" stays one id. The trailing separator in "a||" yields a
// second, empty id, while the empty text yields no id at all rather than one empty id.
TEST(Spaces, IdListsSplitAtEverySeparator) {
    struct Case {
        const char* text;
        Ids expected;
    } const cases[] = {
        {"", {}}, {"a", {"a"}}, {"a||b", {"a", "b"}}, {"a||", {"a", ""}}, {"a|b", {"a|b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitIdList(c.text), c.expected) << c.text;
}

// Each text holds a single property of the wrong type, and none is coerced: the number 1 is not
// accepted as true, and a plain text is not accepted as a list of one. The "knockRequests" row has
// the right outer type, so it shows that the values inside the map are checked as well.
TEST(Spaces, TypedReadsRefuseWrongTypes) {
    const char* bad[] = {
        R"({"title":3})",
        R"({"createdAt":"today"})",
        R"({"sharedWithFriends":1})",
        R"({"privacyBucketIds":"friends"})",
        R"({"knockRequests":{"f":"soon"}})",
    };
    for (const char* props : bad) {
        EXPECT_THROW((void)parseSpace(graph::testing::node("s", NodeType::Space, props)),
                     graph::GraphTypeError)
            << props;
    }
    // The value is an integer, so the type check passes. It lies beyond the limit of
    // 8,640,000,000,000,000 ms, which is why the error is a different one from those above.
    EXPECT_THROW((void)parseSpace(graph::testing::node("s", NodeType::Space,
                                                       R"({"createdAt":9000000000000000})")),
                 ArgumentError);
}

TEST(SpaceMessages, BodyDefaultsAndRefusals) {
    const SpaceMessage plain =
        parseSpaceMessage(graph::testing::node("smsg_1_0", NodeType::SpaceMessage,
                                               R"({"createdAt":5,"attachments":"x||y"})"),
                          "spc_1");
    EXPECT_EQ(plain.spaceId, "spc_1");
    // A missing body is not an error and reads as empty text; only a body that is present and
    // malformed is refused, as the last two checks show.
    EXPECT_EQ(plain.body, MessageBody::ofText(""));
    // The node has no "updatedAt", so the creation time of 5 ms stands in for it.
    EXPECT_EQ(plain.updatedAt, instantFromEpochMs(5));
    EXPECT_EQ(plain.attachments, (Ids{"x", "y"}));
    EXPECT_THROW(
        (void)parseSpaceMessage(
            graph::testing::node("m", NodeType::SpaceMessage, R"({"body":"not json"})"), "s"),
        FormatError);
    // "[1]" is valid JSON, unlike the text before it, but its top level is an array. Both failures
    // must surface as the same error type.
    EXPECT_THROW((void)parseSpaceMessage(
                     graph::testing::node("m", NodeType::SpaceMessage, R"({"body":"[1]"})"), "s"),
                 FormatError);
}

TEST(MessageBodies, KindsReadAsTextOrPoll) {
    struct Case {
        const char* json;
        std::optional<std::string> markdown;  // none: a poll
    } const cases[] = {
        {R"({})", ""},
        {R"({"markdown":"hi"})", "hi"},
        {R"({"kind":"text","markdown":"hi"})", "hi"},
        {R"({"kind":"poll"})", ""},
        {R"({"kind":"poll","poll":"not a map","markdown":"x"})", ""},
        {R"({"kind":"sticker","markdown":"wave"})", "wave"},
        {R"({"kind":"poll","poll":{"question":"Q"}})", std::nullopt},
    };
    // A poll kind without a usable "poll" object becomes empty text and drops even a "markdown"
    // that is present, so "x" is lost. An unknown kind such as "sticker" keeps its markdown
    // instead.
    for (const auto& c : cases) {
        const MessageBody body = parseMessageBody(parseJson(c.json));
        if (c.markdown) {
            ASSERT_NE(body.text(), nullptr) << c.json;
            EXPECT_EQ(body.text()->markdown, *c.markdown) << c.json;
        } else {
            ASSERT_NE(body.poll(), nullptr) << c.json;
            EXPECT_EQ(body.poll()->question, "Q");
        }
    }
}

// The exact text matters, not just its meaning, because the stored-text tests look at the raw body
// without parsing it. A change in key order or spacing in the encoder has to be matched there.
TEST(MessageBodies, StoredTextsKeepTheKeyOrderWithoutBlanks) {
    EXPECT_EQ(MessageBody::ofText("a \"b\"").toStoredText(),
              R"({"kind":"text","markdown":"a \"b\""})");
    Poll poll;
    poll.question = "Who?";
    poll.options = {{"opt_1_0", "Ann", std::string("m1")}, {"opt_1_1", "Free text", std::nullopt}};
    poll.kind = PollKind::FronterPicker;
    EXPECT_EQ(MessageBody::ofPoll(poll).toStoredText(),
              R"({"kind":"poll","poll":{"question":"Who?","options":[{"id":"opt_1_0",)"
              R"("label":"Ann","memberRef":"m1"},{"id":"opt_1_1","label":"Free text"}],)"
              R"("kind":"fronterPicker","multiSelect":false,"closed":false}})");
    // Both optional members come after "closed" and are written only when set; the text expected
    // above, from the same poll before these assignments, has neither key.
    poll.closesAt = graph::instantFromEpochMs(1000);
    poll.closedReason = "done";
    const std::string stored = MessageBody::ofPoll(poll).toStoredText();
    EXPECT_NE(stored.find(R"("closed":false,"closesAt":1000,"closedReason":"done")"),
              std::string::npos)
        << stored;
    // What is written reads back as itself, and the stored-text tests tell the kinds apart.
    EXPECT_EQ(parseMessageBody(parseJson(stored)), MessageBody::ofPoll(poll));
    EXPECT_TRUE(isStoredPollBody(stored));
    EXPECT_FALSE(isStoredTextBody(stored));
    // One blank after the colon is enough to fail the raw test, although parseMessageBody goes by
    // the parsed members and not by their spacing.
    EXPECT_FALSE(isStoredTextBody(R"({"kind": "text","markdown":""})"));
}

TEST(Polls, ReadingDefaultsClosingTimesAndRefusals) {
    const Poll empty = parsePoll(Json::object());
    EXPECT_EQ(empty, Poll{});

    struct Case {
        const char* json;
        std::optional<int64_t> closesAtMs;
    } const times[] = {
        {R"({"closesAt":1700000000000})", 1700000000000},
        {R"({"closesAt":1.7e12})", std::nullopt},
        {R"({"closesAt":"soon"})", std::nullopt},
    };
    // A closing time counts only when it is a JSON integer. 1.7e12 is a whole number but is
    // written as a floating-point one, so it is ignored, and so is a text; neither throws, unlike
    // a wrongly typed "closed" below.
    for (const auto& c : times) {
        const Poll p = parsePoll(parseJson(c.json));
        EXPECT_EQ(p.closesAt ? std::optional(graph::epochMsOf(*p.closesAt)) : std::nullopt,
                  c.closesAtMs)
            << c.json;
    }
    EXPECT_EQ(parsePoll(parseJson(R"({"kind":"ranked"})")).kind, PollKind::Generic);
    EXPECT_EQ(parsePoll(parseJson(R"({"options":[{"id":"a"}]})")).options,
              (std::vector<PollOption>{{"a", "", std::nullopt}}));

    const char* refused[] = {
        R"({"options":[{"label":"no id"}]})",
        R"({"options":[{"id":7}]})",
    };
    for (const char* json : refused) {
        EXPECT_THROW((void)parsePoll(parseJson(json)), FormatError) << json;
    }
    // An option that is not an object at all is a type error, whereas an object with a missing or
    // non-text id, as in the table above, is a format error.
    EXPECT_THROW((void)parsePoll(parseJson(R"({"options":["a"]})")), graph::GraphTypeError);
    EXPECT_THROW((void)parsePoll(parseJson(R"({"closed":"yes"})")), graph::GraphTypeError);
}

TEST(JournalEntries, LegacyNodesAreDatedByEntryDateElseCreation) {
    struct Case {
        const char* props;
        int64_t dateMs;
    } const cases[] = {
        {R"({"createdAt":10,"entryDate":20})", 20},
        {R"({"createdAt":10})", 10},
        {R"({})", 0},
    };
    for (const auto& c : cases) {
        const JournalEntry e =
            parseJournalEntry(graph::testing::node("jrn_1", NodeType::JournalEntry, c.props));
        EXPECT_EQ(graph::epochMsOf(e.date), c.dateMs) << c.props;
    }
    // The blanks around the content survive, and the empty "memberIds" text means no members.
    const JournalEntry full = parseJournalEntry(graph::testing::node(
        "jrn_2", NodeType::JournalEntry,
        R"({"title":"T","content":" body ","tagIds":"t1||t2","memberIds":""})"));
    EXPECT_EQ(full.title, "T");
    EXPECT_EQ(full.content, " body ");
    EXPECT_EQ(full.tagIds, (Ids{"t1", "t2"}));
    EXPECT_TRUE(full.memberIds.empty());
}

TEST(JournalEntries, FromSpacePrefersTheLegacyTitle) {
    Space space = parseSpace(graph::testing::node(
        "spc_5", NodeType::Space,
        R"({"title":"Journal","legacyTitle":"Old day","kind":"journalLike","createdAt":5})"));
    SpaceMessage text;
    text.body = MessageBody::ofText("  kept as written\n");
    JournalEntry e = JournalEntry::fromSpace(space, text);
    EXPECT_EQ(e.title, "Old day");
    EXPECT_EQ(e.content, "  kept as written\n");
    EXPECT_EQ(graph::epochMsOf(e.date), 5);
    // Without a legacy title the space's own title shows through, and without a message the
    // content is empty instead of the call failing.
    space.legacyTitle.reset();
    EXPECT_EQ(JournalEntry::fromSpace(space, std::nullopt).title, "Journal");
    EXPECT_EQ(JournalEntry::fromSpace(space, std::nullopt).content, "");
}

}  // namespace
}  // namespace tambrel::journal
