/*
 * Checks the ways of reading a front event from a graph node against each other. The full read,
 * frontEventFromNode, is pinned to literal results first; the span reader is then held to the full
 * read, and the two text readers to the span reader over a decoded map. Tables of JSON property
 * texts drive these comparisons, with errors compared by their message. Whether a node's map is
 * decoded is state that a read can change, so the order of reads and isDecoded checks matters. The
 * last tests cover writing an event back to a node, custom front defaults and id forms.
 */
#include "graph/front_event.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/errors.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"

namespace tambrel::graph {
namespace {

using graph::testing::node;

// Lets whatever the reader throws pass through, which the EXPECT_THROW lines at the end of
// ReadingTable rely on.
FrontEvent read(std::string_view props) {
    return frontEventFromNode(node("fe", NodeType::FrontEvent, props));
}

TEST(FrontEventRecordTest, ReadingTable) {
    const struct {
        const char* name;
        const char* props;
        std::function<void(const FrontEvent&)> check;
    } cases[] = {
        {"custom front not in the list goes first", R"({"memberIds":["a"],"customFrontId":"cf"})",
         [](const FrontEvent& e) {
             // The custom front counts as a member: "cf" is put before the stored "a".
             EXPECT_EQ(e.memberIds, (std::vector<std::string>{"cf", "a"}));
         }},
        {"custom front already in the list stays",
         R"({"memberIds":["a","cf"],"customFrontId":"cf"})",
         [](const FrontEvent& e) {
             // An id already listed keeps its place and gets no second entry, so "cf" stays behind
             // "a".
             EXPECT_EQ(e.memberIds, (std::vector<std::string>{"a", "cf"}));
         }},
        {"missing start reads as the epoch", R"({})",
         [](const FrontEvent& e) {
             EXPECT_EQ(epochMsOf(e.start), 0);
             // The two times differ when missing: the start falls back to 0, while the end stays
             // empty and so can be told from an end at the epoch.
             EXPECT_FALSE(e.end);
             EXPECT_FALSE(e.isLive);
             EXPECT_TRUE(e.memberIds.empty());
         }},
        {"one member is no co-front, whatever is stored", R"({"memberIds":["a"],"isCoFront":true})",
         [](const FrontEvent& e) { EXPECT_FALSE(e.isCoFront()); }},
        {"two members are a co-front", R"({"memberIds":["a","b"],"isCoFront":false})",
         [](const FrontEvent& e) {
             // isCoFront follows the number of members, here two, and not the stored false.
             EXPECT_TRUE(e.isCoFront());
             EXPECT_EQ(e.toString(), "FrontEvent(co-front, 2 member(s), live=false)");
         }},
        {"member ids that are not a list", R"({"memberIds":"a","sourceAtomIds":{}})",
         [](const FrontEvent& e) {
             // A value that is no list reads as an empty list, while a wrong element inside a real
             // list is an error, as [1] shows below.
             EXPECT_TRUE(e.memberIds.empty());
             EXPECT_TRUE(e.sourceAtomIds.empty());
         }},
        {"times", R"({"startTime":1000,"endTime":2000,"isLive":true})",
         [](const FrontEvent& e) {
             EXPECT_EQ(epochMsOf(e.start), 1000);
             EXPECT_EQ(epochMsOf(*e.end), 2000);
             EXPECT_EQ(e.toString(), "FrontEvent(front, 0 member(s), live=true)");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read(c.props));
    }
    // The text "5" is not converted to the number 5.
    EXPECT_THROW((void)read(R"({"startTime":"5"})"), GraphTypeError);
    EXPECT_THROW((void)read(R"({"memberIds":[1]})"), GraphTypeError);
    // The type is right here but the value is one past the largest accepted time, hence
    // ArgumentError and not GraphTypeError. The bounds themselves are accepted, as the next line
    // checks at the lower end.
    EXPECT_THROW((void)read(R"({"startTime":8640000000000001})"), ArgumentError);
    EXPECT_NO_THROW((void)read(R"({"startTime":-8640000000000000})"));
}

// The span reader is what the member list counts fronting time with: it must fail exactly where
// the full read fails and name the same members at the same times.
TEST(FrontEventRecordTest, SpanAgreesWithTheFullRead) {
    // Rows hold no expected result: whatever the full read gives or throws is the expectation, so
    // a row for a new case needs just its JSON.
    const struct {
        const char* name;
        const char* props;
    } cases[] = {
        {"plain", R"({"memberIds":["a","b"],"startTime":1000,"endTime":2000,"isLive":false})"},
        {"stamps between the fields",
         R"({"__hlc.memberIds":"x","memberIds":["a"],"__hlc.startTime":"x","startTime":7,"isLive":true})"},
        {"repeated member kept twice", R"({"memberIds":["a","a"]})"},
        {"custom front put first", R"({"memberIds":["a"],"customFrontId":"cf"})"},
        {"custom front already listed", R"({"memberIds":["cf","a"],"customFrontId":"cf"})"},
        {"empty custom front ignored", R"({"memberIds":["a"],"customFrontId":""})"},
        {"custom front without a list", R"({"memberIds":"a","customFrontId":"cf"})"},
        {"text start", R"({"startTime":"5"})"},
        {"real end", R"({"endTime":1.5})"},
        {"end out of range", R"({"endTime":-8640000000000001})"},
        {"member id not a text", R"({"memberIds":["a",1]})"},
        {"live not a boolean", R"({"isLive":"yes"})"},
        {"status not a text", R"({"customStatus":1})"},
        {"custom front not a text", R"({"customFrontId":["cf"]})"},
        {"source atom not a text", R"({"sourceAtomIds":["x",2]})"},
        {"lookalike keys are not read", R"({"memberId":["a"],"startTimes":"5","isLiv":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One node serves both readers, so a difference can come from the readers alone.
        const GraphNode n = node("fe", NodeType::FrontEvent, c.props);
        // Stays empty when the read throws, as fullError stays empty when it succeeds; the pair
        // tells the two outcomes apart afterwards.
        std::optional<FrontEvent> full;
        std::string fullError;
        try {
            full = frontEventFromNode(n);
        } catch (const Error& e) {
            // Catching the base class takes in GraphTypeError; the message is kept for comparison,
            // but not which class was thrown.
            fullError = e.what();
        }
        std::optional<FrontEventSpan> span;
        std::string spanError;
        try {
            span = frontEventSpanFromNode(n);
        } catch (const Error& e) {
            spanError = e.what();
        }
        // Fatal on purpose: the lines below dereference both optionals after testing just full. A
        // mismatch ends the whole test, so later rows do not run.
        ASSERT_EQ(full.has_value(), span.has_value());
        // On rows where both reads succeed this compares two empty strings.
        EXPECT_EQ(fullError, spanError);
        if (!full) continue;
        std::vector<std::string> ids;
        // The callback receives a view, so the id is copied into a string that lasts beyond the
        // call.
        span->forEachMemberId([&ids](std::string_view id) { ids.emplace_back(id); });
        // Vector equality checks order and repeats as well: ["a","a"] must give two entries, and a
        // custom front must come at the same position.
        EXPECT_EQ(ids, full->memberIds);
        EXPECT_EQ(span->start, full->start);
        EXPECT_EQ(span->end, full->end);
        EXPECT_EQ(span->isLive, full->isLive);
    }
}

// The deck reads front events from their stored text, without building the map: it must give the
// same times and member ids as the span reader of the decoded map, fail exactly where it fails
// (with its words), and leave the map undecoded when it did read the text.
TEST(FrontEventRecordTest, TextReaderAgreesWithTheSpanReader) {
    // Several rows aim at reading numbers and keys straight from text. With
    // {"startTime":"x","startTime":3} the wrong first value must not fail the read, since the last
    // one counts. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and
    // 18446744073709551616 is 2^64, which would wrap to 0 and pass for the epoch if overflow went
    // unnoticed. A "startTime" nested inside "note" must not be taken for the event's own.
    const struct {
        const char* name;
        const char* props;
        bool readsText;  // whether the text alone answers (otherwise the map is decoded)
    } cases[] = {
        {"plain", R"({"memberIds":["a","b"],"startTime":1000,"endTime":2000,"isLive":false})",
         true},
        {"empty map", R"({})", true},
        {"nulls everywhere",
         R"({"memberIds":null,"startTime":null,"endTime":null,"isLive":null,"customStatus":null,)"
         R"("customFrontId":null,"sourceAtomIds":null})",
         true},
        {"stamps and other fields between",
         R"({"__hlc.memberIds":"x","memberIds":["a"],"note":{"k":[1,{"startTime":"no"}]},)"
         R"("startTime":7,"isLive":true,"isCoFront":false})",
         true},
        {"a repeated key: the last value counts",
         R"({"startTime":1,"memberIds":["a"],"startTime":9,"memberIds":["b","c"]})", true},
        {"a repeated key whose first value is wrong", R"({"startTime":"x","startTime":3})", true},
        {"a repeated key whose last value is wrong", R"({"startTime":3,"startTime":"x"})", false},
        {"escaped ids",
         R"({"memberIds":["a\"b","\u00e9t\u00e9","tab\there"],)"
         R"("customFrontId":"c\/f"})",
         true},
        {"non-ASCII ids", R"({"memberIds":["été","名前"],"customFrontId":"名前"})", true},
        {"repeated member kept twice", R"({"memberIds":["a","a"]})", true},
        {"custom front put first", R"({"memberIds":["a"],"customFrontId":"cf"})", true},
        {"custom front already listed", R"({"memberIds":["cf","a"],"customFrontId":"cf"})", true},
        {"empty custom front ignored", R"({"memberIds":["a"],"customFrontId":""})", true},
        {"custom front without a list", R"({"memberIds":"a","customFrontId":"cf"})", true},
        {"lists that are not lists", R"({"memberIds":{"a":1},"sourceAtomIds":5})", true},
        {"status and sources", R"({"customStatus":"s","sourceAtomIds":["x","y"]})", true},
        {"negative start", R"({"startTime":-5,"endTime":0})", true},
        {"negative zero start", R"({"startTime":-0})", true},
        {"largest times", R"({"startTime":-8640000000000000,"endTime":8640000000000000})", true},
        {"end out of range", R"({"endTime":-8640000000000001})", false},
        {"start out of range", R"({"startTime":8640000000000001})", false},
        {"start past 63 bits", R"({"startTime":9223372036854775808})", false},
        {"start past 64 bits", R"({"startTime":18446744073709551616})", false},
        {"text start", R"({"startTime":"5"})", false},
        {"real end", R"({"endTime":1.5})", false},
        {"exponent start", R"({"startTime":1e3})", false},
        {"member id not a text", R"({"memberIds":["a",1]})", false},
        {"live not a boolean", R"({"isLive":"yes"})", false},
        {"live a number", R"({"isLive":1})", false},
        {"status not a text", R"({"customStatus":1})", false},
        {"custom front not a text", R"({"customFrontId":["cf"]})", false},
        {"source atom not a text", R"({"sourceAtomIds":["x",2]})", false},
        {"lookalike keys are not read", R"({"memberId":["a"],"startTimes":"5","isLiv":1})", true},
    };
    // Outcome of one read by either reader: times is set on success, error on failure.
    struct Read {
        std::vector<std::string> ids;
        std::optional<FrontEventTimes> times;
        std::string error;
    };
    // Brings both readers to the same shape, so that the comparison below need not know which one
    // ran.
    const auto readWith = [](const GraphNode& n, bool spanReader) {
        Read out;
        try {
            if (spanReader) {
                // A wrong value makes this call throw before any id is collected, so ids stays
                // empty on a failing row.
                const FrontEventSpan s = frontEventSpanFromNode(n);
                s.forEachMemberId([&](std::string_view id) { out.ids.emplace_back(id); });
                out.times = FrontEventTimes{s.start, s.end, s.isLive};
            } else {
                // Ids arrive through the callback while the call is still running, but times is
                // assigned only once it returns, so a throw leaves times empty.
                out.times = readFrontEventMembers(
                    n, [&](std::string_view id) { out.ids.emplace_back(id); });
            }
        } catch (const Error& e) {
            out.error = e.what();
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.props;
        const GraphNode decoded = node("fe", NodeType::FrontEvent, c.props);
        // Read from a node of its own, so that working out the expectation does not decode the
        // text-backed nodes built next.
        const Read expected = readWith(decoded, true);
        // The map as a load holds it: its own text, or a stretch of a block of many texts.
        const std::string block = "[" + text + "]";
        // The block puts one bracket on either side, so the map starts at offset 1 and has the
        // length of the text: "{}" becomes "[{}]", read from 1 for 2 characters. A reader that
        // ignored the offset or the length would meet a bracket. The decoded node is in the list
        // because the reader must accept that form as well.
        const GraphNode held[] = {
            GraphNode("fe", NodeType::FrontEvent,
                      PropertyMap::fromText(text, 0, text.size(), false)),
            GraphNode("fe", NodeType::FrontEvent,
                      PropertyMap::fromSharedText(std::make_shared<const std::string>(block), 1,
                                                  text.size(), false)),
            decoded,
        };
        for (const GraphNode& n : held) {
            // Has to be noted before the read, which may itself decode the map.
            const bool wasText = !n.properties.isDecoded();
            const Read got = readWith(n, false);
            EXPECT_EQ(got.error, expected.error);
            // Also compared on failing rows, where the expected list is empty. For ["a",1] the
            // reader must therefore not hand out "a" before it has found the wrong element.
            EXPECT_EQ(got.ids, expected.ids);
            // Fatal, because expected.times is dereferenced below once got.times is known to be
            // set.
            ASSERT_EQ(got.times.has_value(), expected.times.has_value());
            if (got.times) {
                EXPECT_EQ(got.times->start, expected.times->start);
                EXPECT_EQ(got.times->end, expected.times->end);
                EXPECT_EQ(got.times->isLive, expected.times->isLive);
            }
            // The node that was decoded from the start has no undecoded state to keep, so it is
            // left out of this check.
            if (wasText) {
                EXPECT_EQ(!n.properties.isDecoded(), c.readsText);
            }
        }
    }
}

// Front histories are read event by event from their stored text: the whole event must come out
// as the span reader reads the decoded map (every field, the custom front's place among the
// members), fail exactly where it fails with its words, and leave the map undecoded whenever the
// text alone answered.
TEST(FrontEventRecordTest, WholeEventFromTextAgreesWithTheSpanReader) {
    // In this table readsText also says whether the read succeeds at all: the rows that the text
    // cannot answer are those that the span reader rejects. The "note" row hides a sourceAtomIds
    // of [1] one level down, which would fail the read if nested keys were taken for the event's
    // own.
    const struct {
        const char* name;
        const char* props;
        bool readsText;  // whether the text alone answers (otherwise the map is decoded)
    } cases[] = {
        {"ended", R"({"memberIds":["a"],"startTime":1000,"endTime":2000,"isLive":false})", true},
        {"no end", R"({"memberIds":["a","b"],"startTime":1000,"endTime":null,"isLive":false})",
         true},
        {"live", R"({"memberIds":["a"],"startTime":5,"isLive":true,"isCoFront":false})", true},
        {"custom front put first", R"({"memberIds":["a"],"customFrontId":"cf","isLive":true})",
         true},
        {"custom front already listed", R"({"memberIds":["a","cf"],"customFrontId":"cf"})", true},
        {"empty custom front kept as set", R"({"memberIds":["a"],"customFrontId":""})", true},
        {"custom front only", R"({"customFrontId":"cf","startTime":3})", true},
        {"custom status", R"({"memberIds":["a"],"customStatus":"tired \u2014 \"ok\""})", true},
        {"empty custom status", R"({"customStatus":""})", true},
        {"source atoms", R"({"memberIds":["a"],"sourceAtomIds":["tb_atom_1","pk_atom_2"]})",
         true},
        {"source atoms not a list", R"({"sourceAtomIds":"tb_atom_1"})", true},
        {"nulls everywhere",
         R"({"memberIds":null,"startTime":null,"endTime":null,"isLive":null,"customStatus":null,)"
         R"("customFrontId":null,"sourceAtomIds":null})",
         true},
        {"a repeated key: the last value counts",
         R"({"customStatus":"x","sourceAtomIds":["s"],"customStatus":"y","sourceAtomIds":[]})",
         true},
        {"stamps and other fields between",
         R"({"__hlc.customStatus":"x","customStatus":"s","note":{"sourceAtomIds":[1]},)"
         R"("sourceAtomIds":["t"],"startTime":7})",
         true},
        {"empty map", R"({})", true},
        {"status not a text", R"({"customStatus":1})", false},
        {"status a list", R"({"customStatus":["s"]})", false},
        {"source atom not a text", R"({"sourceAtomIds":["x",2]})", false},
        {"custom front not a text", R"({"customFrontId":{"id":"cf"}})", false},
        {"member id not a text", R"({"memberIds":["a",null]})", false},
        {"text start", R"({"startTime":"5"})", false},
        {"real end", R"({"endTime":2.5})", false},
        {"end out of range", R"({"endTime":8640000000000001})", false},
        {"live not a boolean", R"({"isLive":0})", false},
    };
    // Holds either the event or the error message, depending on how the read ended.
    struct Read {
        std::optional<FrontEvent> event;
        std::string error;
    };
    // The event as the span reader gives it, over the decoded map.
    const auto spanRead = [](const GraphNode& n) {
        Read out;
        try {
            const FrontEventSpan s = frontEventSpanFromNode(n);
            // Created only after the span read has succeeded, so a rejected map leaves the event
            // empty and has_value tells success from failure.
            FrontEvent& e = out.event.emplace();
            // The id comes from the node, as the properties do not carry it.
            e.id = n.id;
            s.forEachMemberId([&e](std::string_view id) { e.memberIds.emplace_back(id); });
            e.start = s.start;
            e.end = s.end;
            e.isLive = s.isLive;
            if (s.customStatus) e.customStatus = std::string(*s.customStatus);
            if (s.customFrontId) e.customFrontId = std::string(*s.customFrontId);
            // A null pointer means that the span has no list to offer, and the event's list then
            // stays empty.
            if (s.storedSourceAtomIds != nullptr) {
                for (const Json& id : *s.storedSourceAtomIds) {
                    e.sourceAtomIds.push_back(id.get<std::string>());
                }
            }
        } catch (const Error& e) {
            out.error = e.what();
        }
        return out;
    };
    // Comparing field by field makes a failure name the field that differs. A field added to
    // FrontEvent needs a line here, and one in spanRead, to be covered.
    const auto expectSame = [](const FrontEvent& got, const FrontEvent& want) {
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.memberIds, want.memberIds);
        EXPECT_EQ(got.start, want.start);
        EXPECT_EQ(got.end, want.end);
        EXPECT_EQ(got.isLive, want.isLive);
        EXPECT_EQ(got.customStatus, want.customStatus);
        EXPECT_EQ(got.customFrontId, want.customFrontId);
        EXPECT_EQ(got.sourceAtomIds, want.sourceAtomIds);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.props;
        const Read expected = spanRead(node("fe", NodeType::FrontEvent, c.props));
        // Checks the table itself: a row marked true must be one that the span reader accepts.
        EXPECT_EQ(expected.event.has_value(), c.readsText);
        const std::string block = "[" + text + "]";
        // Just the two text-backed forms, with the same offset of 1 into the bracketed block as in
        // the test above; the decoded form has its own check at the end of the loop.
        const GraphNode held[] = {
            GraphNode("fe", NodeType::FrontEvent,
                      PropertyMap::fromText(text, 0, text.size(), false)),
            GraphNode("fe", NodeType::FrontEvent,
                      PropertyMap::fromSharedText(std::make_shared<const std::string>(block), 1,
                                                  text.size(), false)),
        };
        for (const GraphNode& n : held) {
            // Reports a text it cannot answer by an empty result, where frontEventFromNode throws.
            const std::optional<FrontEvent> fromText = frontEventFromText(n);
            EXPECT_EQ(fromText.has_value(), c.readsText);
            // Must hold on failing rows too, and must be checked before frontEventFromNode runs
            // below, since that call decodes the map on those rows.
            EXPECT_FALSE(n.properties.isDecoded());
            // The checks above do not stop the test, so both sides are tested before they are
            // dereferenced.
            if (fromText && expected.event) expectSame(*fromText, *expected.event);
            Read whole;
            try {
                whole.event = frontEventFromNode(n);
            } catch (const Error& e) {
                whole.error = e.what();
            }
            // Traced for {"customStatus":1}: frontEventFromText gave nothing and left the text
            // alone, then frontEventFromNode decoded the map and threw, so isDecoded is now true.
            // For a readable row the map is still text after both calls.
            EXPECT_EQ(n.properties.isDecoded(), !c.readsText);
            EXPECT_EQ(whole.error, expected.error);
            // Fatal, since the next line tests one of the two events and dereferences both.
            ASSERT_EQ(whole.event.has_value(), expected.event.has_value());
            if (whole.event) expectSame(*whole.event, *expected.event);
        }
        // A decoded map is the span reader's to read.
        EXPECT_FALSE(frontEventFromText(node("fe", NodeType::FrontEvent, c.props)).has_value());
    }
}

// Writes an event to a node and reads it back. The end and isLive are left at their defaults, so
// the trip also covers fields that were never set.
TEST(FrontEventRecordTest, NodeRoundTrip) {
    FrontEvent e;
    e.id = "fe_1";
    e.memberIds = {"a", "b"};
    e.start = instantFromEpochMs(5);
    e.customStatus = "s";
    e.sourceAtomIds = {"tb_atom_fe_1"};
    const FrontEvent back = frontEventFromNode(frontEventToNode(e));
    EXPECT_EQ(back.memberIds, e.memberIds);
    EXPECT_EQ(back.start, e.start);
    EXPECT_EQ(back.customStatus, "s");
    EXPECT_EQ(back.sourceAtomIds, e.sourceAtomIds);
    // Compares the events as a whole after the single checks, which do not look at the id, the end
    // or isLive.
    EXPECT_EQ(back, e);
}

// A missing name reads as an empty text and an empty "desc" as no description. leavesFront is true
// unless stored as false; the second node shows that, and also that a map without "kind" is still
// read.
TEST(CustomFrontRecordTest, Defaults) {
    const CustomFront c =
        customFrontFromNode(node("cf", NodeType::Member, R"({"kind":"customFront","desc":""})"));
    EXPECT_EQ(c.name, "");
    EXPECT_TRUE(c.leavesFront);
    EXPECT_EQ(c.description, std::nullopt);
    EXPECT_FALSE(
        customFrontFromNode(node("cf", NodeType::Member, R"({"leavesFront":false})")).leavesFront);
}

TEST(FrontIdsTest, Forms) {
    // The id ends in a random part, so its form is matched instead of its value. regex_match must
    // cover the whole text: the given time, then a version 4 UUID, whose third group starts with 4
    // and whose fourth starts with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(frontEventIdFor(1700000000000),
                                 std::regex("fe_local_1700000000000_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-"
                                            "f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // From here on the ids depend on their arguments alone, so exact texts can be compared. Ids
    // already stored would no longer match if one of these forms changed.
    EXPECT_EQ(lateFrontEventId(42), "fe_late_42");
    EXPECT_EQ(atomIdFor("fe_1"), "tb_atom_fe_1");
    EXPECT_EQ(frontedByEdgeId("fe_1", "m1"), "edge_fb_fe_1_m1");
    EXPECT_EQ(editedFrontEventId("fe_1", 99), "fe_1_edit_99");
    EXPECT_EQ(pkAtomIdFor("sw"), "pk_atom_sw");
    EXPECT_EQ(toText(FrontGraphKind::Extend), "FrontGraphKind.extend");
}

}  // namespace
}  // namespace tambrel::graph
