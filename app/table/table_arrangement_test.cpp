/*
 * Checks the arrangement as a value: the ids given to new instances, each edit, the stored JSON
 * and the tolerant reading of it. Most checks are tables of named cases whose results describe()
 * flattens to one line, so a failure shows the order, the sources and the parked state together.
 * The case name is streamed into the assertion to tell which row failed.
 */
#include "table/table_arrangement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tambrel::table {
namespace {

// The order matters: the all-parked fallback lists the sources in this order, and allParked in the
// parsing test spells it out.
const std::vector<std::string> kSources = {"front", "members", "tags", "journals", "timeline"};
// "tags" is left out on purpose of the cases: it serves as the source that may appear only once.
const std::set<std::string> kDuplicable = {"front", "members"};

// "id:source:o" for an open entry, "id:source:p" for a parked one, joined by blanks.
std::string describe(const TableArrangement& arrangement) {
    // Entries appear in arrangement order, so comparing the text also checks positions. An
    // arrangement without entries gives an empty text.
    std::string out;
    for (const auto& e : arrangement.entries()) {
        if (!out.empty()) out += ' ';
        out += e.id + ":" + e.source + (e.collapsed ? ":p" : ":o");
    }
    return out;
}

// Passes the list through unchecked, which lets a test set up states that adding sources alone
// would not give, such as "members@1" without "members".
TableArrangement entries(std::vector<TableArrangementEntry> list) {
    return TableArrangement(std::move(list));
}

TEST(TableArrangement, NewInstancesTakeTheFirstFreeCounter) {
    struct Case {
        const char* name;
        std::vector<TableArrangementEntry> before;
        const char* expectedId;
    };
    // The gaps are the interesting rows: with "members" and "members@2" taken, the counter
    // restarts at 1 and finds "members@1" free, and when only "members@1" is left, the plain
    // source is free and comes before any counter.
    const Case cases[] = {
        {"first instance uses the source", {{"tags", "tags", true}}, "members"},
        {"second gets @1", {{"members", "members", false}}, "members@1"},
        {"after members and @1 comes @2",
         {{"members", "members", false}, {"members@1", "members", true}},
         "members@2"},
        {"a freed @1 is taken again",
         {{"members", "members", false}, {"members@2", "members", true}},
         "members@1"},
        {"the plain id freed comes first", {{"members@1", "members", false}}, "members"},
    };
    for (const auto& c : cases) {
        const TableArrangement added = entries(c.before).addSource("members");
        // Asserted rather than expected, so that the test stops before back() if the new entry was
        // not added. A new entry is parked even where the existing instance is open.
        ASSERT_EQ(added.size(), c.before.size() + 1) << c.name;
        EXPECT_EQ(added.entries().back(), (TableArrangementEntry{c.expectedId, "members", true}))
            << c.name;
    }
}

TEST(TableArrangement, OperationsReturnNewArrangementsAndLeaveTheOldOne) {
    // The ids differ from the sources here, so an operation that confused the two would show up in
    // the results.
    const TableArrangement base =
        entries({{"a", "front", false}, {"b", "members", true}, {"c", "tags", false}});
    struct Case {
        const char* name;
        TableArrangement result;
        const char* expected;
    };
    // All rows start from the same base, and their results are computed while this array is built.
    // The move rows count positions after the removal: moving "a" to index 1 leaves b, c and puts
    // it between them.
    const Case cases[] = {
        {"fromIds parks every source in order", TableArrangement::fromIds({"x", "y"}),
         "x:x:p y:y:p"},
        {"insertAfter places after the anchor", base.insertAfter("timeline", "a"),
         "a:front:o timeline:timeline:p b:members:p c:tags:o"},
        {"insertAfter without the anchor appends", base.insertAfter("timeline", "zz"),
         "a:front:o b:members:p c:tags:o timeline:timeline:p"},
        {"withCollapsed changes one entry", base.withCollapsed("b", false),
         "a:front:o b:members:o c:tags:o"},
        {"withCollapsed of a missing id changes nothing", base.withCollapsed("zz", false),
         "a:front:o b:members:p c:tags:o"},
        {"without drops the entry", base.without("b"), "a:front:o c:tags:o"},
        {"moveEntry before the target", base.moveEntry("c", "a", false),
         "c:tags:o a:front:o b:members:p"},
        {"moveEntry after the target", base.moveEntry("a", "b", true),
         "b:members:p a:front:o c:tags:o"},
        {"moveEntry onto itself changes nothing", base.moveEntry("a", "a", true),
         "a:front:o b:members:p c:tags:o"},
        {"moveEntry with a missing target changes nothing", base.moveEntry("a", "zz", false),
         "a:front:o b:members:p c:tags:o"},
        {"moveEntryTo clamps below", base.moveEntryTo("c", -3), "c:tags:o a:front:o b:members:p"},
        {"moveEntryTo clamps above", base.moveEntryTo("a", 99), "b:members:p c:tags:o a:front:o"},
        {"moveEntryTo counts after the removal", base.moveEntryTo("a", 1),
         "b:members:p a:front:o c:tags:o"},
        {"swapEntries exchanges", base.swapEntries("a", "c"), "c:tags:o b:members:p a:front:o"},
        {"swapEntries with a missing id changes nothing", base.swapEntries("a", "zz"),
         "a:front:o b:members:p c:tags:o"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.result), c.expected) << c.name;
    // Checked after all the operations have run, so a change any of them made to the shared base
    // would be seen here.
    EXPECT_EQ(describe(base), "a:front:o b:members:p c:tags:o");
    EXPECT_EQ(base.openIds(), (std::vector<std::string>{"a", "c"}));
}

TEST(TableArrangement, StoredFormIsCompactOrderedJson) {
    const TableArrangement arrangement =
        entries({{"members", "members", false}, {"members@1", "members", true}});
    // The text is compared literally, so key order and the absence of blanks are part of what is
    // tested, not just the values.
    EXPECT_EQ(arrangement.toJson(),
              R"({"version":1,"entries":[{"id":"members","source":"members","collapsed":false},)"
              R"({"id":"members@1","source":"members","collapsed":true}]})");
    EXPECT_EQ(TableArrangement().toJson(), R"({"version":1,"entries":[]})");
    // The round trip keeps both entries only because "members" is duplicable; otherwise the second
    // would be dropped on reading.
    EXPECT_EQ(TableArrangement::parse(arrangement.toJson(), kSources, kDuplicable), arrangement);
    // A difference in the parked flag alone must make two arrangements unequal.
    EXPECT_FALSE(arrangement == arrangement.withCollapsed("members@1", false));
}

TEST(TableArrangement, ParsingIsTolerant) {
    // What fromIds(kSources) looks like through describe(); it must be changed along with
    // kSources.
    const char* allParked =
        "front:front:p members:members:p tags:tags:p journals:journals:p timeline:timeline:p";
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    // Two outcomes need telling apart: allParked means the text as a whole was refused, while an
    // empty expectation means it was accepted and held no entries. In the later rows the text is
    // accepted and entries are dropped one by one. Many of them leave out "collapsed", which is
    // why the kept entries read ":o".
    const Case cases[] = {
        {"not JSON", "{\"version\":1,", allParked},
        {"empty text", "", allParked},
        {"not an object", "[1,2]", allParked},
        {"version 2", R"({"version":2,"entries":[]})", allParked},
        {"version as text", R"({"version":"1","entries":[]})", allParked},
        {"version missing", R"({"entries":[]})", allParked},
        {"entries not an array", R"({"version":1,"entries":{}})", allParked},
        {"version 1 and no entries", R"({"version":1,"entries":[]})", ""},
        {"version written as a real", R"({"version":1.0,"entries":[]})", ""},
        {"bad elements are skipped",
         R"({"version":1,"entries":[3,"x",{"id":"","source":"tags"},{"id":5,"source":"tags"},)"
         R"({"id":"a","source":7},{"id":"b"},{"id":"tags","source":"tags","collapsed":true}]})",
         "tags:tags:p"},
        {"unknown source dropped and its id free for later",
         R"({"version":1,"entries":[{"id":"x","source":"gone"},{"id":"x","source":"tags"}]})",
         "x:tags:o"},
        {"the first of two equal ids wins",
         R"({"version":1,"entries":[{"id":"tags","source":"tags"},)"
         R"({"id":"tags","source":"members"}]})",
         "tags:tags:o"},
        {"a single-instance source is kept once",
         R"({"version":1,"entries":[{"id":"tags","source":"tags"},{"id":"t2","source":"tags"}]})",
         "tags:tags:o"},
        {"a duplicable source is kept twice",
         R"({"version":1,"entries":[{"id":"members","source":"members","collapsed":false},)"
         R"({"id":"members@1","source":"members","collapsed":true}]})",
         "members:members:o members@1:members:p"},
        {"an entry dropped for its source still takes its id",
         R"({"version":1,"entries":[{"id":"tags","source":"tags"},{"id":"x","source":"tags"},)"
         R"({"id":"x","source":"members"}]})",
         "tags:tags:o"},
        {"collapsed only when the boolean true",
         R"({"version":1,"entries":[{"id":"a","source":"front","collapsed":"true"},)"
         R"({"id":"b","source":"members","collapsed":1},{"id":"c","source":"tags"},)"
         R"({"id":"d","source":"journals","collapsed":true}]})",
         "a:front:o b:members:o c:tags:o d:journals:p"},
        {"sources not mentioned are not added",
         R"({"version":1,"entries":[{"id":"timeline","source":"timeline","collapsed":false}]})",
         "timeline:timeline:o"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(TableArrangement::parse(c.text, kSources, kDuplicable)), c.expected)
            << c.name;
    }
}

TEST(TableArrangement, DeeplyNestedTextFallsBackInsteadOfOverflowing) {
    // 100000 nested arrays would exhaust the stack of a reader that recursed without a limit. The
    // fallback is expected whether the parser refuses the depth or returns the array, because the
    // root is not an object.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(TableArrangement::parse(deep, {"tags"}, {}), TableArrangement::fromIds({"tags"}));
}

}  // namespace
}  // namespace tambrel::table
