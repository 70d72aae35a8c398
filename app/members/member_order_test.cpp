/*
 * Checks the member order at three levels: the natural compare and the id hash by themselves, the
 * list loaded straight from a store, and the list the provider serves through a container. The
 * small roster store has orders that can be worked out by hand; its edits build on one another,
 * and after each the list of a store loaded before is held against that of a fresh copy, so a
 * stale kept key, time or order shows up as a difference. A large generated roster does the same
 * for reading everything at once against reading in steps. The provider tests register a store,
 * write to it directly and bump the graph version before they read again.
 */
#include "members/member_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/preference_store.h"
#include "graph/graph_test_util.h"
#include "members/natural_order.h"
#include "systems/systems_test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::members {
namespace {

using graph::NodeType;
using graph::testing::node;
using tambrel::testing::runTask;

// Takes a range, so it serves both the copied vector and the shared list of the provider. The ids
// are copied out, so the result outlives a temporary list passed in.
std::vector<std::string> idsOf(graph::MemberRange members) {
    std::vector<std::string> ids;
    for (const Member& m : members) ids.push_back(m.id);
    return ids;
}

// ---- Natural order and the id hash ---------------------------------------------------------

// Two keys split and compared as the member order does.
int naturalKeyCompare(std::string_view a, std::string_view b) {
    // The runs are compared together with the text they were cut from, so each run list has to
    // stay paired with its own key. Nothing is lower-cased here: the cases go in exactly as
    // written.
    std::vector<NaturalRun> aRuns;
    std::vector<NaturalRun> bRuns;
    appendNaturalRuns(a, aRuns);
    appendNaturalRuns(b, bRuns);
    return compareNaturalRuns(a, aRuns, b, bRuns);
}

struct CompareCase {
    const char* name;
    const char* a;
    const char* b;
    int expected;  // sign
};

class NaturalKeyCompareTest : public ::testing::TestWithParam<CompareCase> {};

// Each pair is compared both ways round and reduced to its sign, since the size of the result
// means nothing. The second half catches a compare that is not antisymmetric, such as one that
// answers -1 for both directions; for equal keys both signs must be 0.
TEST_P(NaturalKeyCompareTest, OrdersAsPeopleRead) {
    const CompareCase& c = GetParam();
    const int got = naturalKeyCompare(c.a, c.b);
    EXPECT_EQ(got < 0 ? -1 : (got > 0 ? 1 : 0), c.expected);
    const int back = naturalKeyCompare(c.b, c.a);
    EXPECT_EQ(back < 0 ? -1 : (back > 0 ? 1 : 0), -c.expected);
}

// The long runs are chosen around the 64-bit limit of about 1.8e19: 99999999999999999999 is
// already past it and has one digit fewer than 100000000000000000000, so comparing as text would
// put the larger value first ("1" before "9"). In the last case the runs of 23 digits tie, and the
// letters after them must still decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, NaturalKeyCompareTest,
    ::testing::Values(CompareCase{"2 before 10", "member 2", "member 10", -1},
                      CompareCase{"1 before 2", "member 1", "member 2", -1},
                      CompareCase{"prefix first", "a", "a1", -1},
                      CompareCase{"empty first", "", "a", -1},
                      CompareCase{"leading zeros are the same value", "a01", "a1", 0},
                      CompareCase{"text by code units", "ab", "b", -1},
                      CompareCase{"digits before letters", "9", "a", -1},
                      CompareCase{"digits after blanks", " x", "1x", -1},
                      CompareCase{"runs past 64 bits by value", "x99999999999999999999",
                                  "x100000000000000000000", -1},
                      CompareCase{"huge run against a small one", "x100000000000000000000", "x19",
                                  1},
                      CompareCase{"equal huge runs then the rest", "12345678901234567890123a",
                                  "12345678901234567890123b", -1}),
    tambrel::testing::ByCaseName());

// A digit run too long for 64 bits must still order transitively against the others, or the
// sort would be handed an order it cannot work with.
TEST(NaturalKeyCompare, IsTransitiveAcrossHugeRuns) {
    // Mixing compare rules would make a cycle here: 3 < 19 by value, 19 < 20000000000000000000000
    // as text, and that run < 3 as text. By value the keys stand as "", 2, 3, 007, 19, 25, the two
    // huge runs, then "a".
    const std::vector<std::string> keys = {"3", "19",  "20000000000000000000000", "25", "2", "a",
                                           "",  "007", "10000000000000000000000"};
    // All 9 x 9 x 9 triples are tried, repeated keys included. A triple counts only when both
    // steps are strictly less, so the check says nothing about keys that tie.
    for (const auto& a : keys) {
        for (const auto& b : keys) {
            for (const auto& c : keys) {
                if (naturalKeyCompare(a, b) < 0 && naturalKeyCompare(b, c) < 0) {
                    EXPECT_LT(naturalKeyCompare(a, c), 0) << a << " < " << b << " < " << c;
                }
            }
        }
    }
}

// The empty text must give the offset basis itself, as no unit is folded in. The texts outside
// ASCII tell the hash over UTF-16 units apart from one over UTF-8 bytes, which would give other
// values and so another shuffle and other tie-breaks.
TEST(Fnv1a32Utf16, HashesWholeUtf16Units) {
    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case cases[] = {
        {"", 0x811C9DC5u},
        {"a", 0xE40C292Cu},
        {"foobar", 0xBF9CF968u},
        {"\xC3\xA9", 0x6C0B6C44u},          // U+00E9: one unit, not its two UTF-8 bytes
        {"\xF0\x9F\x98\x80", 0xCB31C4B8u},  // U+1F600: two surrogate units
        {"member_\xC3\xA9", 0xFA05BCC7u},
    };
    for (const Case& c : cases) EXPECT_EQ(fnv1a32Utf16(c.text), c.hash) << c.text;
}

// ---- The order of one store ----------------------------------------------------------------

// Six members: one archived (and fronting), one fronting since 100, one who fronted 500..1500,
// and three who never fronted, one of them shown under a display name.
graph::InMemoryGraphStore rosterStore() {
    graph::InMemoryGraphStore store;
    // Aaron would sort first by name and is also in the live event below, yet has to end up last:
    // the archived flag is compared before any other key.
    store.upsertNode(node("m_arch", NodeType::Member, R"({"name":"Aaron","archived":true})"));
    store.upsertNode(node("m_live", NodeType::Member, R"({"name":"Zed"})"));
    store.upsertNode(node("m_recent", NodeType::Member, R"({"name":"Bob"})"));
    store.upsertNode(node("m_never1", NodeType::Member, R"({"name":"Member 10","deckRank":"b"})"));
    // The empty display name must count as none, so this member sorts as "member 2". Taken as a
    // real name it would come before "Alpha". The small m beside "Member 10" also shows that case
    // is ignored, as 2 must come before 10.
    store.upsertNode(node("m_never2", NodeType::Member, R"({"name":"member 2","displayName":""})"));
    // Shown as Alpha but named Zulu, so the legal-name switch moves this member from the front of
    // the alphabetical list to its end, just before the archived one.
    store.upsertNode(node("m_disp", NodeType::Member,
                          R"({"name":"Zulu","displayName":"Alpha","deckRank":"a"})"));
    // One open event for two members: m_live must lead the list because of it, while m_arch gets
    // the same front time and gains nothing by it.
    store.upsertNode(node("fe_live", NodeType::FrontEvent,
                          R"({"memberIds":["m_live","m_arch"],"startTime":100,"endTime":null,)"
                          R"("isLive":true})"));
    store.upsertNode(node("fe_old", NodeType::FrontEvent,
                          R"({"memberIds":["m_recent"],"startTime":500,"endTime":1500,)"
                          R"("isLive":false})"));
    return store;
}

struct OrderCase {
    const char* name;
    DeckSortMode mode;
    bool generated;
    bool legalName;
    std::vector<std::string> customOrder;
    // All six ids in full order. The archived m_arch comes last in each case, whatever the mode.
    std::vector<std::string> expected;
};

class MemberOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MemberOrderTest, OrdersTheRoster) {
    const OrderCase& c = GetParam();
    MemberListOptions options;
    options.mode = c.mode;
    options.generated = c.generated;
    options.organizeByLegalName = c.legalName;
    options.customOrder = c.customOrder;
    // The open event started at 100, so at 10000 it counts 9900 ms for m_live, against the 1000 ms
    // of m_recent (500 to 1500). With the default of 0 the open event would have no time to count.
    options.nowMs = 10'000;
    EXPECT_EQ(idsOf(loadMembersForView(rosterStore(), options)), c.expected);
}

// In lastFront mode m_live leads although its start, 100, is earlier than the 500 of m_recent,
// because fronting now is compared first. In the custom case the ranks "a" and "b" put m_disp and
// m_never1 in front; m_recent is listed at positions 0 and 3 and the last one holds, so m_live at
// 1 comes before it. On the generated system with longestTime the three members without any time
// tie at 0 and fall back to the hash.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberOrderTest,
    ::testing::Values(OrderCase{"last front puts the fronting member first",
                                DeckSortMode::LastFront,
                                false,
                                false,
                                {},
                                {"m_live", "m_recent", "m_disp", "m_never2", "m_never1", "m_arch"}},
                      OrderCase{"alphabetical uses display names and numbers",
                                DeckSortMode::Alphabetical,
                                false,
                                false,
                                {},
                                {"m_disp", "m_recent", "m_never2", "m_never1", "m_live", "m_arch"}},
                      OrderCase{"legal name sorts Zulu under z",
                                DeckSortMode::Alphabetical,
                                false,
                                true,
                                {},
                                {"m_recent", "m_never2", "m_never1", "m_live", "m_disp", "m_arch"}},
                      OrderCase{"longest time counts the open event up to now",
                                DeckSortMode::LongestTime,
                                false,
                                false,
                                {},
                                {"m_live", "m_recent", "m_disp", "m_never2", "m_never1", "m_arch"}},
                      OrderCase{"custom order ranks then the last position in the list",
                                DeckSortMode::CustomOrder,
                                false,
                                false,
                                {"m_recent", "m_live", "m_arch", "m_recent"},
                                {"m_disp", "m_never1", "m_live", "m_recent", "m_never2", "m_arch"}},
                      OrderCase{"generated last front is the id hash order",
                                DeckSortMode::LastFront,
                                true,
                                false,
                                {},
                                {"m_never1", "m_never2", "m_recent", "m_live", "m_disp", "m_arch"}},
                      OrderCase{"generated alphabetical is the id hash order",
                                DeckSortMode::Alphabetical,
                                true,
                                false,
                                {},
                                {"m_never1", "m_never2", "m_recent", "m_live", "m_disp", "m_arch"}},
                      OrderCase{
                          "generated longest time breaks ties by hash",
                          DeckSortMode::LongestTime,
                          true,
                          false,
                          {},
                          {"m_live", "m_recent", "m_never1", "m_never2", "m_disp", "m_arch"}}),
    tambrel::testing::ByCaseName());

// Both names lower-case to "anna" and so tie in the natural order, which leaves the id hash to
// decide. The ids are picked so that hash order and text order disagree; otherwise a fallback on
// the id text would pass as well.
TEST(MemberOrder, NamesDifferingInCaseAreOrderedByIdHash) {
    graph::InMemoryGraphStore store;
    // By id text x_lower would come first; by hash x_upper does.
    store.upsertNode(node("x_lower", NodeType::Member, R"({"name":"anna"})"));
    store.upsertNode(node("x_upper", NodeType::Member, R"({"name":"Anna"})"));
    MemberListOptions options;
    options.mode = DeckSortMode::Alphabetical;
    EXPECT_EQ(idsOf(loadMembersForView(store, options)),
              (std::vector<std::string>{"x_upper", "x_lower"}));
}

TEST(MemberOrder, ImportedAvatarStandsInForTheStoredOne) {
    graph::InMemoryGraphStore store;
    store.upsertNode(
        node("m1", NodeType::Member, R"({"name":"A","avatarUrl":"https://old/a.png"})"));
    MemberListOptions options;
    options.importedAvatars = {{"m1", "https://new/a.png"}};
    const auto members = loadMembersForView(store, options);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].avatarUrl, std::optional<std::string>("https://new/a.png"));
    // The avatar is replaced in the loaded member alone. The node keeps its stored URL, so a load
    // without the import can show it again.
    EXPECT_EQ(store.nodeById("m1")->properties.at("avatarUrl"), "https://old/a.png");
}

// What a store keeps beside it between loads never shows: after each edit, the list of a store
// loaded before in every mode equals that of a copy of it loaded for the first time.
struct RosterEdit {
    const char* name;
    // A plain function pointer, so an edit is a lambda without captures and can work on nothing
    // but the store it is given. That lets the same list be replayed on several stores with the
    // same outcome.
    void (*apply)(graph::InMemoryGraphStore&);
};

// Edits of the roster store, each applied after the ones before it.
const std::vector<RosterEdit>& rosterEdits() {
    // Built once and handed out by reference. The order of the entries matters: later ones rewrite
    // or delete records that earlier ones made, so moving one changes what the rest test.
    static const std::vector<RosterEdit> edits = {
        {"nothing", [](graph::InMemoryGraphStore&) {}},
        {"rename",
         [](graph::InMemoryGraphStore& s) {
             s.upsertNode(node("m_recent", NodeType::Member, R"({"name":"Aardvark"})"));
         }},
        {"display name",
         [](graph::InMemoryGraphStore& s) {
             s.upsertNode(node("m_never1", NodeType::Member,
                               R"({"name":"Member 10","displayName":"Yak","deckRank":"c"})"));
         }},
        {"archive",
         [](graph::InMemoryGraphStore& s) {
             s.upsertNode(node("m_live", NodeType::Member, R"({"name":"Zed","archived":true})"));
         }},
        {"new member and event",
         [](graph::InMemoryGraphStore& s) {
             // The rank "a0" falls between the "a" of m_disp and the "c" m_never1 has by now, so
             // in custom order the new member must be put into the middle of the ranked ones. The
             // event also gives m_never2 its first front time.
             s.upsertNode(node("m_new", NodeType::Member, R"({"name":"Nia","deckRank":"a0"})"));
             s.upsertNode(node("fe_new", NodeType::FrontEvent,
                               R"({"memberIds":["m_new","m_never2"],"startTime":2000,)"
                               R"("endTime":9000,"isLive":false})"));
         }},
        {"event rewritten",
         [](graph::InMemoryGraphStore& s) {
             // The event changes hands: m_recent loses the front it had and m_disp gains an open
             // one. Times kept per member must be taken back from the old member as well as given
             // to the new.
             s.upsertNode(node("fe_old", NodeType::FrontEvent,
                               R"({"memberIds":["m_disp"],"startTime":700,"endTime":null,)"
                               R"("isLive":true})"));
         }},
        {"member and event deleted",
         [](graph::InMemoryGraphStore& s) {
             // A member and an event go in one edit. With fe_live gone, m_live and m_arch have no
             // front event left and count as never having fronted.
             s.deleteNode("m_recent");
             s.deleteNode("fe_live");
         }},
        {"an event turned into a member",
         [](graph::InMemoryGraphStore& s) {
             // The id stays and the type changes, so the record must leave the event side, where
             // it held the open front of m_disp, and join the list as a member.
             s.upsertNode(node("fe_old", NodeType::Member, R"({"name":"Was an event"})"));
         }},
        {"a member saved after",
         [](graph::InMemoryGraphStore& s) {
             s.upsertNode(node("m_live", NodeType::Member, R"({"name":"Zed"})"));
         }},
        {"a deleted event written again",
         [](graph::InMemoryGraphStore& s) {
             s.upsertNode(node("fe_live", NodeType::FrontEvent,
                               R"({"memberIds":["m_live","m_arch"],"startTime":100,)"
                               R"("endTime":null,"isLive":true})"));
         }},
        {"a switch: the live front ends, another starts",
         [](graph::InMemoryGraphStore& s) {
             // What a usual switch writes: the open front gets an end and a new one starts at the
             // same moment, 3000. m_live stops fronting but keeps 2900 ms, and m_never1 takes over
             // as the one fronting now.
             s.upsertNode(node("fe_live", NodeType::FrontEvent,
                               R"({"memberIds":["m_live","m_arch"],"startTime":100,)"
                               R"("endTime":3000,"isLive":false})"));
             s.upsertNode(node("fe_next", NodeType::FrontEvent,
                               R"({"memberIds":["m_never1"],"startTime":3000,"endTime":null,)"
                               R"("isLive":true})"));
         }},
        {"two fronts at one start",
         [](graph::InMemoryGraphStore& s) {
             // Two events with the same start, each naming m_live twice. Equal starts and repeated
             // ids must come out the same from kept times as from a first read.
             for (const char* id : {"fe_twin1", "fe_twin2"}) {
                 s.upsertNode(node(id, NodeType::FrontEvent,
                                   R"({"memberIds":["m_live","m_live"],"startTime":5000,)"
                                   R"("endTime":5500,"isLive":false})"));
             }
         }},
        {"one of them deleted", [](graph::InMemoryGraphStore& s) { s.deleteNode("fe_twin1"); }},
        {"the other moved earlier",
         [](graph::InMemoryGraphStore& s) {
             // Now the last start of m_live drops from 5000 to 200. A kept maximum that can only
             // grow would go on showing 5000, so the value has to be found again among the events
             // that remain.
             s.upsertNode(node("fe_twin2", NodeType::FrontEvent,
                               R"({"memberIds":["m_live"],"startTime":200,"endTime":250,)"
                               R"("isLive":false})"));
         }},
        {"the newest event damaged, then mended",
         [](graph::InMemoryGraphStore& s) {
             // A start that is a text makes the event unreadable. It is then left out, and what
             // its readable form had given m_never1 must go too.
             s.upsertNode(node("fe_next", NodeType::FrontEvent,
                               R"({"memberIds":["m_never1"],"startTime":"soon","isLive":true})"));
         }},
        {"mended",
         [](graph::InMemoryGraphStore& s) {
             // The event can be read again, but now for another member and with an earlier start,
             // so nothing kept from before the damage may come back.
             s.upsertNode(node("fe_next", NodeType::FrontEvent,
                               R"({"memberIds":["m_never2"],"startTime":2500,"endTime":null,)"
                               R"("isLive":true})"));
         }},
        {"the live front taken back",
         [](graph::InMemoryGraphStore& s) {
             s.deleteNode("fe_next");
             s.upsertNode(node("fe_live", NodeType::FrontEvent,
                               R"({"memberIds":["m_live","m_arch"],"startTime":100,)"
                               R"("endTime":null,"isLive":true})"));
         }},
        {"a tag written",
         [](graph::InMemoryGraphStore& s) {
             // Neither a member nor a front event: the write raises the store's version, yet the
             // list must stay as it was.
             s.upsertNode(node("t_any", NodeType::Tag, R"({"label":"any"})"));
         }},
        {"a member turned into an event",
         [](graph::InMemoryGraphStore& s) {
             // The reverse of the earlier change of type: m_never1 leaves the list and becomes an
             // open front of m_disp from 8000.
             s.upsertNode(node("m_never1", NodeType::FrontEvent,
                               R"({"memberIds":["m_disp"],"startTime":8000,"endTime":null,)"
                               R"("isLive":true})"));
         }},
        {"many events at once",
         [](graph::InMemoryGraphStore& s) {
             // A burst of 300 one-millisecond fronts of m_disp, of which the even ones are deleted
             // again before the next load. The 150 left add 150 ms to the 2000 ms that its open
             // front from 8000 has at 10000, and its last start stays 8000.
             for (int i = 0; i < 300; ++i) {
                 s.upsertNode(node("fe_many" + std::to_string(i), NodeType::FrontEvent,
                                   R"({"memberIds":["m_disp"],"startTime":)" +
                                       std::to_string(6000 + i) + R"(,"endTime":)" +
                                       std::to_string(6001 + i) + R"(,"isLive":false})"));
             }
             for (int i = 0; i < 300; i += 2) s.deleteNode("fe_many" + std::to_string(i));
         }},
    };
    return edits;
}

// The names are compared as well as the ids, since a stale record can sit in the right place and
// still show the old name. The size assertion leaves this function before the loop could index
// past the shorter list; the ids are compared first, so the two orders are printed even then.
void expectSameList(const std::vector<Member>& again, const std::vector<Member>& first) {
    EXPECT_EQ(idsOf(again), idsOf(first));
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].name, first[i].name);
        EXPECT_EQ(again[i].displayName, first[i].displayName);
    }
}

// Every option after every edit, each load with other options than the one before it.
TEST(MemberOrder, ALoadAfterEditsListsAsAFirstLoadDoes) {
    graph::InMemoryGraphStore store = rosterStore();
    for (const RosterEdit& edit : rosterEdits()) {
        edit.apply(store);
        for (const DeckSortMode mode : {DeckSortMode::LastFront, DeckSortMode::Alphabetical,
                                        DeckSortMode::LongestTime, DeckSortMode::CustomOrder}) {
            for (const bool generated : {false, true}) {
                for (const bool legalName : {false, true}) {
                    SCOPED_TRACE(std::string(edit.name) + " / " + std::string(enumName(mode)) +
                                 (generated ? " / generated" : "") +
                                 (legalName ? " / legal name" : ""));
                    MemberListOptions options;
                    options.mode = mode;
                    options.generated = generated;
                    options.organizeByLegalName = legalName;
                    options.nowMs = 10'000;
                    options.customOrder = {"m_never2", "m_live", "m_arch"};
                    // Copied anew for each combination: a copy starts with nothing kept, while a
                    // copy shared by the loops would be carrying kept data from its second load on
                    // and would no longer be a first load.
                    const graph::InMemoryGraphStore fresh(store);
                    expectSameList(loadMembersForView(store, options),
                                   loadMembersForView(fresh, options));
                }
            }
        }
    }
}

// One list kept up to date edit after edit with the same options, as the deck's is: only what
// each edit wrote is read again.
TEST(MemberOrder, AListKeptAcrossEditsListsAsAFirstLoadDoes) {
    for (const DeckSortMode mode :
         {DeckSortMode::LastFront, DeckSortMode::Alphabetical, DeckSortMode::LongestTime}) {
        MemberListOptions options;
        options.mode = mode;
        options.nowMs = 10'000;
        // The load right after this line, before any edit, fills what is kept beside the store, so
        // that the first edit already meets a list to be updated.
        graph::InMemoryGraphStore store = rosterStore();
        (void)loadMembersForView(store, options);
        for (const RosterEdit& edit : rosterEdits()) {
            SCOPED_TRACE(std::string(edit.name) + " / " + std::string(enumName(mode)));
            edit.apply(store);
            const graph::InMemoryGraphStore fresh(store);
            // The options stay the same through all edits, so the order kept from the last load
            // can be carried forward. The test above, which switches mode between loads, does not
            // reach that case.
            expectSameList(loadMembersForView(store, options), loadMembersForView(fresh, options));
        }
    }
}

// The shared records: an unchanged member is the same record from load to load (and in the
// copied list's order), an edited one is read again, an avatar standing in is applied and taken
// back, and a record handed out stays whole after its member changed and the store went.
TEST(MemberOrder, SharedRecordsAreKeptUntilTheirMemberChanges) {
    // Held by pointer so that the store can be destroyed in the middle of the test while records
    // from it are still held.
    auto store = std::make_unique<graph::InMemoryGraphStore>(rosterStore());
    MemberListOptions options;
    options.mode = DeckSortMode::Alphabetical;
    const auto first = loadMemberRecordsForView(*store, options);
    const auto copies = loadMembersForView(*store, options);
    ASSERT_EQ(first.size(), copies.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]->id, copies[i].id);

    // Finds a record by id because its place differs between modes. The shared pointer itself is
    // returned, so comparing two results compares identity and not content; an id not in the list
    // gives a null pointer.
    const auto byId = [](const std::vector<std::shared_ptr<const Member>>& list,
                         const std::string& id) {
        for (const auto& m : list) {
            if (m->id == id) return m;
        }
        return std::shared_ptr<const Member>();
    };
    options.mode = DeckSortMode::LastFront;  // another order of the same records
    const auto again = loadMemberRecordsForView(*store, options);
    for (const auto& m : first) EXPECT_EQ(byId(again, m->id), m) << m->id;

    // Two kinds of change before one load: the record of m_recent is rewritten, while for m_live
    // only the options change and nothing is written. Both must give new records, and m_disp,
    // touched by neither, must keep its own.
    store->upsertNode(node("m_recent", NodeType::Member, R"({"name":"Aardvark"})"));
    options.importedAvatars = {{"m_live", "https://new/z.png"}};
    const auto edited = loadMemberRecordsForView(*store, options);
    // The list in first still holds the old record, so its memory cannot be reused for the new one
    // and different pointers really mean a new record.
    EXPECT_NE(byId(edited, "m_recent"), byId(first, "m_recent"));
    EXPECT_EQ(byId(edited, "m_recent")->name, "Aardvark");
    EXPECT_NE(byId(edited, "m_live"), byId(first, "m_live"));
    EXPECT_EQ(byId(edited, "m_live")->avatarUrl, std::optional<std::string>("https://new/z.png"));
    EXPECT_EQ(byId(edited, "m_disp"), byId(first, "m_disp"));

    options.importedAvatars.clear();
    const auto restored = loadMemberRecordsForView(*store, options);
    // The node of m_live has no avatar of its own, so taking the import back must leave none;
    // keeping the last imported URL would be a stale record.
    EXPECT_EQ(byId(restored, "m_live")->avatarUrl, std::nullopt);

    // Taken from the first load, before the rename, so it must still say "Bob" and not "Aardvark"
    // after both the edit and the end of the store.
    const std::shared_ptr<const Member> held = byId(first, "m_recent");
    store.reset();
    EXPECT_EQ(held->name, "Bob");
}

TEST(MemberOrder, DamagedFrontEventIsLeftOut) {
    graph::InMemoryGraphStore store = rosterStore();
    // Live, and for a member who has no other front, so m_never1 could compete for first place if
    // the event were taken in part. The load must neither throw nor move m_live.
    store.upsertNode(node("fe_bad", NodeType::FrontEvent,
                          R"({"memberIds":["m_never1"],"startTime":"soon","isLive":true})"));
    MemberListOptions options;
    options.mode = DeckSortMode::LastFront;
    EXPECT_EQ(idsOf(loadMembersForView(store, options)).front(), "m_live");
}

// ---- A system just opened: thousands of records read at once ---------------------------------

// The maps of a large roster and history, as texts, in the order a store holds them: every
// member fronts at its own time, some with another, the last few live; one event is damaged.
struct LargeRoster {
    std::vector<std::pair<std::string, std::string>> members;  // id, map text
    std::vector<std::pair<std::string, std::string>> events;
};

// The data comes from fixed arithmetic, so each run gets the same roster. The multipliers 37, 13
// and 7919 share no factor with the counts they are reduced by: the 1500 member numbers are all
// different, the 6000 starts are all different, and the first-named member goes round the whole
// roster four times.
LargeRoster largeRoster() {
    constexpr int kMembers = 1500;
    constexpr int kEvents = 6000;
    LargeRoster r;
    for (int i = 0; i < kMembers; ++i) {
        std::string props = R"({"name":"Member )" + std::to_string((i * 37) % kMembers) + '"';
        // Gives 300 members just eight display names ("Shown 0", "Shown 5" up to "Shown 35"), so
        // there are many ties for the id hash to settle.
        if (i % 5 == 0) props += R"(,"displayName":"Shown )" + std::to_string(i % 40) + '"';
        if (i % 11 == 0) props += R"(,"archived":true)";
        r.members.emplace_back("m_" + std::to_string(i), props + "}");
    }
    for (int e = 0; e < kEvents; ++e) {
        // Starts are spread over 1000000 to 6999000 out of store order. The three live events at
        // the end start at 1243000, 3162000 and 5081000, so fronting now and having the latest
        // start are different things here.
        const int64_t start = 1'000'000 + int64_t((e * 7919) % kEvents) * 1000;
        const bool live = e >= kEvents - 3;
        std::string ids = '"' + std::string("m_") + std::to_string((e * 13) % kMembers) + '"';
        // The second member is never the first again: that would need 16 * e + 1 to be a multiple
        // of 1500, and an odd number cannot be.
        if (e % 9 == 0) ids += R"(,"m_)" + std::to_string((e * 29 + 1) % kMembers) + '"';
        // Ids no member has are named too: they must find no one.
        if (e % 250 == 0) ids += R"(,"m_gone_)" + std::to_string(e) + '"';
        std::string props = R"({"memberIds":[)" + ids + R"(],"startTime":)" +
                            std::to_string(start) + R"(,"endTime":)" +
                            (live ? std::string("null") : std::to_string(start + 400)) +
                            R"(,"isLive":)" + (live ? "true" : "false") + "}";
        // Replaces the whole map of one event in the middle, so the damage sits among thousands of
        // readable events and must cost that event alone.
        if (e == 4000) props = R"({"memberIds":["m_0"],"startTime":"soon","isLive":true})";
        r.events.emplace_back("fe_" + std::to_string(e), props);
    }
    return r;
}

// The records of `roster` from `begin` to `end` (of members, then of events) put into `store`,
// their maps as a loaded file holds them (text until read) or decoded.
void putRecords(graph::InMemoryGraphStore& store,
                const std::vector<std::pair<std::string, std::string>>& records, NodeType type,
                size_t begin, size_t end, bool asText) {
    // Stops at the end of the list as well as at `end`, so a caller stepping in fixed sizes may
    // ask for more than there is.
    for (size_t i = begin; i < end && i < records.size(); ++i) {
        const auto& [id, text] = records[i];
        graph::GraphNode n(id, type);
        // The two forms must read alike: as text the map is decoded when it is first needed, while
        // the other branch puts an already decoded map into the node.
        n.properties = asText ? graph::PropertyMap::fromText(text, 0, text.size(), false)
                              : graph::PropertyMap(graph::testing::J(text));
        store.applyNodeOp(graph::NodeOp{std::move(n), std::nullopt});
    }
}

class MemberOrderAtOnceTest : public ::testing::TestWithParam<DeckSortMode> {};

// A system just opened reads its thousands of members and events at once, on every core; the
// list must come out as it does when the same records arrive a few at a time and are read on
// one thread.
TEST_P(MemberOrderAtOnceTest, ReadsManyRecordsAtOnceAsFewAtATime) {
    const LargeRoster roster = largeRoster();
    MemberListOptions options;
    options.mode = GetParam();
    options.nowMs = 20'000;

    // Everything is in the store before its first load, so that load finds all 1500 members and
    // 6000 events unread.
    graph::InMemoryGraphStore atOnce;
    putRecords(atOnce, roster.members, NodeType::Member, 0, roster.members.size(), true);
    putRecords(atOnce, roster.events, NodeType::FrontEvent, 0, roster.events.size(), true);
    const std::vector<std::string> got = idsOf(loadMembersForView(atOnce, options));

    graph::InMemoryGraphStore inSteps;
    std::vector<std::string> expected;
    // Six steps of 250 members and 1000 events, with a load after each. Events arrive ahead of
    // their members: event 20 names m_260, which comes a step later, so front times read early
    // must still reach a member that turns up afterwards. The last load has the same records as
    // the store filled at once.
    for (size_t step = 0; step < 6; ++step) {
        putRecords(inSteps, roster.members, NodeType::Member, step * 250, (step + 1) * 250, false);
        putRecords(inSteps, roster.events, NodeType::FrontEvent, step * 1000, (step + 1) * 1000,
                   false);
        expected = idsOf(loadMembersForView(inSteps, options));
    }
    ASSERT_EQ(got.size(), roster.members.size());
    EXPECT_EQ(got, expected);
    // And again from the kept table, nothing read anew.
    EXPECT_EQ(idsOf(loadMembersForView(atOnce, options)), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, MemberOrderAtOnceTest,
                         ::testing::Values(DeckSortMode::LastFront, DeckSortMode::LongestTime,
                                           DeckSortMode::Alphabetical),
                         [](const ::testing::TestParamInfo<DeckSortMode>& p) {
                             // The enum name becomes the end of the test's name, so it has to be
                             // unique and made of characters gtest accepts there.
                             return std::string(enumName(p.param));
                         });

// Of several members that cannot be read among thousands read at once, the error names the
// first in the store's order, as when they are read one after another; once mended, the list
// loads.
TEST(MemberOrder, TheFirstUnreadableOfManyMembersIsTheOneReported) {
    // Two members are damaged in different properties, so the message tells them apart: "pronouns"
    // belongs to m_300 and "displayName" to m_1400. When read in parallel the later one may fail
    // first in time, yet m_300 must be reported.
    LargeRoster roster = largeRoster();
    roster.members[300].second = R"({"name":"Bad","pronouns":7})";
    roster.members[1400].second = R"({"name":"Worse","displayName":7})";
    graph::InMemoryGraphStore store;
    putRecords(store, roster.members, NodeType::Member, 0, roster.members.size(), true);
    try {
        (void)loadMembersForView(store, MemberListOptions{});
        FAIL() << "an unreadable member was read";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("pronouns"), std::string::npos) << e.what();
    }
    // Both are mended, as one left would make the load throw again. The same store is used on
    // purpose: the failed load must leave nothing behind that spoils the next one.
    store.upsertNode(node("m_300", NodeType::Member, R"({"name":"Mended"})"));
    store.upsertNode(node("m_1400", NodeType::Member, R"({"name":"Mended too"})"));
    EXPECT_EQ(loadMembersForView(store, MemberListOptions{}).size(), roster.members.size());
}

// Loaded again with nothing written since, the list is what the store keeps beside it; a write,
// or other contents given to the store wholesale at the same write count, reads it again.
TEST(MemberOrder, ALoadAfterNoWriteKeepsTheListAndOtherContentsAreRead) {
    graph::InMemoryGraphStore store = rosterStore();
    MemberListOptions options;
    options.mode = DeckSortMode::LastFront;
    const auto first = loadMemberRecordsForView(store, options);
    const auto again = loadMemberRecordsForView(store, options);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(again.front(), first.front());  // the same shared record

    store.upsertNode(node("fe_new", NodeType::FrontEvent,
                          R"({"memberIds":["m_never1"],"startTime":9000,"isLive":true})"));
    // Two members are fronting now, m_live since 100 and m_never1 since 9000; the later start
    // wins. A list kept past the write would still begin with m_live.
    EXPECT_EQ(idsOf(loadMembersForView(store, options)).front(), "m_never1");

    graph::InMemoryGraphStore other;
    for (int i = 0; i < 3; ++i) {
        other.upsertNode(node("o" + std::to_string(i), NodeType::Member,
                              R"({"name":"Other )" + std::to_string(i) + R"("})"));
    }
    // Fills the other store with events of o2 until both stores have the same write count. The
    // assertion after the loop makes sure the counts really meet, as the test proves nothing
    // otherwise.
    while (other.version() < store.version()) {
        other.upsertNode(node(
            "fe_o" + std::to_string(other.version()), NodeType::FrontEvent,
            R"({"memberIds":["o2"],"startTime":)" + std::to_string(100 + other.version()) + "}"));
    }
    ASSERT_EQ(other.version(), store.version());
    // The store object and its version are the same as before but the contents are not, so a check
    // on those two alone would hand out the old roster. In the new list o2 leads as the one who
    // has fronted, and the others follow by name.
    store = other;
    EXPECT_EQ(idsOf(loadMembersForView(store, options)),
              (std::vector<std::string>{"o2", "o0", "o1"}));
}

// Loads one after another with nothing written between them: each lists as a first load with
// its own options does, whatever the load before it asked (a kept order is not handed out for
// other options).
TEST(MemberOrder, LoadsWithoutAWriteBetweenThemFollowTheirOwnOptions) {
    graph::InMemoryGraphStore store = rosterStore();
    // Copied before any load and not loaded itself. Each step loads a further copy of it, so the
    // expected list is a first load each time.
    const graph::InMemoryGraphStore fresh(store);
    struct Step {
        const char* name;
        DeckSortMode mode;
        bool generated;
        std::vector<std::string> customOrder;
    };
    // Neighbouring steps differ in one option at a time where it counts. The two custom lists
    // differ in content alone: with the first, m_never2 and m_live come before m_recent; with the
    // second, none of these three is listed and the names put m_recent first, so a kept order
    // chosen by mode alone would be wrong.
    const Step steps[] = {
        {"last front", DeckSortMode::LastFront, false, {}},
        {"last front again", DeckSortMode::LastFront, false, {}},
        {"generated", DeckSortMode::LastFront, true, {}},
        {"custom", DeckSortMode::CustomOrder, false, {"m_never2", "m_live", "m_arch"}},
        {"another custom", DeckSortMode::CustomOrder, false, {"m_arch", "m_disp"}},
        {"the first custom again", DeckSortMode::CustomOrder, false, {"m_never2", "m_live"}},
        {"alphabetical", DeckSortMode::Alphabetical, false, {}},
        {"last front at the end", DeckSortMode::LastFront, false, {}},
    };
    for (const Step& step : steps) {
        MemberListOptions options;
        options.mode = step.mode;
        options.generated = step.generated;
        options.customOrder = step.customOrder;
        options.nowMs = 10'000;
        expectSameList(loadMembersForView(store, options),
                       loadMembersForView(graph::InMemoryGraphStore(fresh), options));
        // A failure stays set for the rest of the test, so after a mismatch each later step is
        // named too; the first name printed is the step that went wrong.
        EXPECT_FALSE(HasFailure()) << step.name;
    }
}

TEST(CustomOrder, ParsesOnlyListsOfTexts) {
    EXPECT_EQ(parseCustomOrder(graph::testing::J(R"(["a","b"])")),
              (std::optional<std::vector<std::string>>{{"a", "b"}}));
    // An empty list is a valid stored order and must be told apart from a value that cannot be
    // used, which gives no value at all.
    EXPECT_EQ(parseCustomOrder(graph::testing::J(R"([])")),
              (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
    // One entry that is not a text refuses the whole list; the good ids before it are not kept.
    EXPECT_EQ(parseCustomOrder(graph::testing::J(R"(["a",1])")), std::nullopt);
    EXPECT_EQ(parseCustomOrder(graph::testing::J(R"({"a":"b"})")), std::nullopt);
}

// ---- The provider --------------------------------------------------------------------------

class MembersProviderTest : public tambrel::testing::TempHome {
protected:
    // The base goes first because root() is needed for the preference file. The container is given
    // bare pointers to the preferences, the clock and the file operations and owns none of them,
    // so they have to exist before it and outlive it.
    void SetUp() override {
        TempHome::SetUp();
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops())});
    }
    // Taken down in the reverse order: the container goes while the preference store it points to
    // is still there, and the temporary home goes last.
    void TearDown() override {
        container.reset();
        prefs.reset();
        TempHome::TearDown();
    }

    // Waits for the provider's load to finish, so a test sees the settled list and not a loading
    // state.
    std::vector<std::string> read() { return idsOf(runTask(container->future(membersProvider))); }

    tambrel::testing::FakeClock clock{10'000};
    systems::testing::RecordingFiles files;
    std::unique_ptr<PreferenceStore> prefs;
    // Declared after the things it points to, so it is also destroyed before them when the fixture
    // itself goes.
    std::unique_ptr<state::Container> container;
};

TEST_F(MembersProviderTest, EmptyWithoutAViewedSystem) { EXPECT_TRUE(read().empty()); }

TEST_F(MembersProviderTest, FollowsTheSortModeAndTheSystemKind) {
    const auto a = systems::testing::address(0x10);
    // Shared, because the same store is registered twice below, under two addresses and two kinds.
    // The contents are equal, so a different order can come only from the mode or the kind.
    auto store = std::make_shared<graph::InMemoryGraphStore>(rosterStore());
    container->read(systems::systemRegistryProvider)
        ->load(a, store, systems::SystemRegistryEntry{.address = a});
    EXPECT_EQ(read(), (std::vector<std::string>{"m_live", "m_recent", "m_disp", "m_never2",
                                                "m_never1", "m_arch"}));

    (void)container->notifier(deckSortModeProvider).set(DeckSortMode::Alphabetical);
    EXPECT_EQ(read(), (std::vector<std::string>{"m_disp", "m_recent", "m_never2", "m_never1",
                                                "m_live", "m_arch"}));

    // The same store registered as a generated system shuffles by id hash.
    const auto g = systems::testing::address(0x20);
    container->read(systems::systemRegistryProvider)
        ->load(g, store,
               systems::SystemRegistryEntry{.address = g, .kind = graph::SystemKind::TouhouGen});
    // The sort mode is still alphabetical at this point, so the hash order that follows is due to
    // the generated kind.
    container->read(systems::systemRegistryProvider)->setActive(g);
    EXPECT_EQ(read(), (std::vector<std::string>{"m_never1", "m_never2", "m_recent", "m_live",
                                                "m_disp", "m_arch"}));
}

// The list hands out the store's member records: a reload after a write copies no member, and a
// member edited is the only new record.
TEST_F(MembersProviderTest, AReloadSharesTheRecordsOfMembersNotWritten) {
    const auto a = systems::testing::address(0x10);
    auto store = std::make_shared<graph::InMemoryGraphStore>(rosterStore());
    container->read(systems::systemRegistryProvider)
        ->load(a, store, systems::SystemRegistryEntry{.address = a});
    (void)container->notifier(deckSortModeProvider).set(DeckSortMode::Alphabetical);
    const SharedMembers first = runTask(container->future(membersProvider));
    ASSERT_EQ(first.size(), 6u);

    // The event is written into the store directly; the bump after it is what tells the providers
    // that the graph changed. In alphabetical mode front events have no part in the order, so the
    // list must equal the one before.
    store->upsertNode(node("fe_other", NodeType::FrontEvent,
                           R"({"memberIds":["m_never1"],"startTime":50,"endTime":60})"));
    container->notifier(systems::graphVersionProvider).bump();
    const SharedMembers afterEvent = runTask(container->future(membersProvider));
    EXPECT_EQ(afterEvent, first);

    store->upsertNode(node("m_recent", NodeType::Member, R"({"name":"Bobby"})"));
    container->notifier(systems::graphVersionProvider).bump();
    const SharedMembers afterEdit = runTask(container->future(membersProvider));
    ASSERT_EQ(afterEdit.size(), first.size());
    // Comparing place by place works because "Bobby" still sorts between "Alpha" and "member 2",
    // as "Bob" did. The addresses show that each unedited member is the very same record and the
    // edited one is new.
    for (size_t i = 0; i < first.size(); ++i) {
        const bool edited = first[i].id == "m_recent";
        EXPECT_EQ(&afterEdit[i] == &first[i], !edited) << first[i].id;
        if (edited) {
            EXPECT_EQ(afterEdit[i].name, "Bobby");
        }
    }
}

// A large system's first list is read on a worker as it opens, and gives what a read at once
// gives, with what was written while the worker read.
TEST_F(MembersProviderTest, ALargeSystemIsFirstReadOnAWorkerWithTheWritesMadeMeanwhile) {
    const auto a = systems::testing::address(0x10);
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    // Enough members for the provider to do the first read on a worker, which the loading state
    // below confirms. The 60 events name every seventh member, m0 to m413, so m14 has a front and
    // m5 has none.
    for (int i = 0; i < 2'100; ++i) {
        const std::string n = std::to_string(i);
        store->upsertNode(node("m" + n, NodeType::Member, R"({"name":"Member )" + n + R"("})"));
    }
    for (int i = 0; i < 60; ++i) {
        store->upsertNode(node("fe" + std::to_string(i), NodeType::FrontEvent,
                               R"({"memberIds":["m)" + std::to_string(i * 7) +
                                   R"("],"startTime":)" + std::to_string(1'000 + 10 * i) +
                                   R"(,"endTime":)" + std::to_string(1'005 + 10 * i) + "}"));
    }
    container->read(systems::systemRegistryProvider)
        ->load(a, store, systems::SystemRegistryEntry{.address = a});
    (void)container->notifier(deckSortModeProvider).set(DeckSortMode::LastFront);
    // This read starts the load without waiting for it. The result must still be pending here, or
    // the writes below would come after a finished list and would not test the overlap.
    EXPECT_TRUE(container->read(membersProvider).isLoading());

    // An addition, a new front and a deletion made while the worker has the older state. m14 may
    // already be in what the worker reads, along with its event, and must still be missing from
    // the final list.
    store->upsertNode(node("m_late", NodeType::Member, R"({"name":"Aardvark"})"));
    store->upsertNode(node("fe_live", NodeType::FrontEvent,
                           R"({"memberIds":["m5"],"startTime":9000,"isLive":true})"));
    store->deleteNode("m14");
    container->notifier(systems::graphVersionProvider).bump();
    const std::vector<std::string> read = idsOf(runTask(container->future(membersProvider)));

    const graph::InMemoryGraphStore fresh(*store);  // a copy keeps nothing beside the store
    MemberListOptions options;
    options.mode = DeckSortMode::LastFront;
    // Uses the moment of the container's own clock, so that both lists are built with the same
    // options.
    options.nowMs = clock.nowMs();
    EXPECT_EQ(read, idsOf(loadMembersForView(fresh, options)));
    // 2100 members, one added and one deleted, make 2100 again. The count alone would not notice
    // both writes being lost, so each is checked by itself; m_late must appear exactly once, not
    // once from each of two reads.
    ASSERT_EQ(read.size(), 2'100u);
    EXPECT_EQ(read.front(), "m5");
    EXPECT_EQ(std::count(read.begin(), read.end(), "m_late"), 1);
    EXPECT_EQ(std::count(read.begin(), read.end(), "m14"), 0);
}

}  // namespace
}  // namespace tambrel::members
