/*
 * Runs the adoption of PluralKit's front, and the ending of the device's own, against an in-memory
 * store and compares what was written. LocalFront supplies a store with live, open and closed
 * records at fixed times, and a fake clock. Two tests adopt a switch with and without ending the
 * local front first. The others call endAllLiveFronts directly: one compares a store that was
 * ended before with a fresh copy of it, the other puts a malformed event beside a live one.
 */
#include "pluralkit/pk_front_adoption.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/provenance_atoms.h"
#include "testing/fake_clock.h"

namespace tambrel::pluralkit {
namespace {

using graph::AtomKind;
using graph::GraphNode;
using graph::NodeType;
using graph::SwitchAtom;
using graph::testing::J;

// The clock's time in the fixture. Most records start before it; the own atom at 50'000 lies after
// it and so can never be the end of a live one.
constexpr int64_t kNow = 20'000;

// The node id is the kind's prefix plus sourceId, so "live1" becomes "tb_atom_live1". Building an
// atom again with the same kind and sourceId therefore replaces the earlier one on upsert.
GraphNode atomNode(AtomKind kind, const std::string& sourceId, int64_t rev,
                   std::string_view payload, bool superseded = false) {
    SwitchAtom a;
    a.kind = kind;
    a.id = std::string(graph::switchAtomIdPrefix(kind)) + sourceId;
    a.sourceId = sourceId;
    a.sourceRev = rev;
    a.payload = J(payload);
    // isSuperseded only asks whether this field is non-null, so the atom it names need not exist
    // in the store.
    if (superseded) a.supersededBy = "tb_atom_later";
    return a.toNode();
}

// A missing node gives a null value, which is unequal to every expected payload object.
Json payloadOf(const graph::InMemoryGraphStore& store, const std::string& id) {
    const auto node = store.nodeById(id);
    if (!node) return Json();
    return graph::valueOrNull(node->properties.json(), "payload");
}

// A device whose local front is live in every way it can be: live events, live own atoms, an
// open PluralKit switch and Simply Plural rows still open; beside them history that stays.
struct LocalFront {
    LocalFront() {
        clock.setNowMs(kNow);
        // New members are joined to the first system node that is not tombstoned; without one, no
        // edge would be written for them.
        store.upsertNode(GraphNode("system_1", NodeType::System, J(R"({"username":"S"})")));
        // One member is found by "pkId". The other holds only "pkUuid", so it is reached through
        // the second lookup.
        store.upsertNode(GraphNode("member_a", NodeType::Member, J(R"({"pkId":"aaaaa"})")));
        store.upsertNode(GraphNode("member_b", NodeType::Member, J(R"({"pkUuid":"uuid-b"})")));
        // `rest` is spliced in before the closing brace and must begin with a comma.
        const auto own = [&](const char* id, int64_t start, std::string_view rest,
                             bool superseded = false) {
            store.upsertNode(atomNode(AtomKind::TambrelSwitch, id, start,
                                      R"({"memberIds":["member_a"],"startTime":)" +
                                          std::to_string(start) + std::string(rest) + "}",
                                      superseded));
        };
        // With the front ended at 20'000, the search for live1 begins at 1001 and finds 3000. For
        // live2 it begins at 5001, passes the superseded 9000 and stops at 50'000, which is not
        // before the end, so live2 ends at 20'000.
        own("live1", 1000, R"(,"isLive":true)");
        own("live2", 5000, R"(,"isLive":true)");
        own("closed", 3000, R"(,"endTime":4000)");
        own("superseded", 9000, R"(,"endTime":9500)", true);
        own("later", 50'000, R"(,"endTime":60000)");
        store.upsertNode(
            GraphNode("fe_live", NodeType::FrontEvent,
                      J(R"({"memberIds":["member_a"],"startTime":5000,"isLive":true})")));
        store.upsertNode(GraphNode("fe_past", NodeType::FrontEvent,
                                   J(R"({"memberIds":["member_a"],"startTime":1,"endTime":2})")));
        // The atom with the highest sourceRev counts as newest, here 200. Neither has an endTime;
        // had the newest one carried it, nothing would be written.
        store.upsertNode(
            atomNode(AtomKind::PkSwitch, "older", 100, R"({"memberIds":["member_a"]})"));
        store.upsertNode(
            atomNode(AtomKind::PkSwitch, "newer", 200, R"({"memberIds":["member_b"]})"));
        // The newest start among these rows is 2000. sp_live closes because it says live; sp_open
        // has no such flag and closes because it has no end and starts within 30'000 ms of the
        // newest. sp_done starts near it too, but its positive endTime keeps it out.
        store.upsertNode(atomNode(AtomKind::SpFront, "sp_live", 1000,
                                  R"({"member":"member_a","startTime":1000,"live":true})"));
        store.upsertNode(atomNode(AtomKind::SpFront, "sp_open", 2000,
                                  R"({"member":"member_b","startTime":2000})"));
        store.upsertNode(atomNode(AtomKind::SpFront, "sp_done", 500,
                                  R"({"member":"member_b","startTime":500,"endTime":1500})"));
    }

    tambrel::testing::FakeClock clock;
    graph::InMemoryGraphStore store;
};

TEST(AdoptPkFronters, EndsTheLocalFrontFirstAndLeavesTheHistoryAsItWas) {
    LocalFront f;
    PkMember zed;
    zed.id = graph::PkId("zzzzz");
    zed.uuid = "uuid-z";
    zed.name = "Zed";
    AdoptPkFront adopt;
    // The first lookup finds two of the three ids. As that is fewer than asked for and a record
    // came along, the missing member is created and the lookup runs again, giving three members in
    // this order.
    adopt.pkFronterIds = {"aaaaa", "uuid-b", "zzzzz"};
    // Earlier than the clock, so the switch's own time can be told apart from the 20'000 at which
    // the local front ends.
    adopt.pkSwitchAt = 19'000;
    adopt.switchId = "sw1";
    adopt.pkMembers = {zed};
    adopt.endLocalFirst = true;
    // The local front must end before the switch is recorded. The other way round, the new atom
    // with sourceRev 19'000 would be the newest PluralKit atom and would take the endTime meant
    // for "newer".
    const SwitchAtom atom = adoptPkFronters(f.store, AtomStamp{&f.clock, "dev"}, adopt);

    // PluralKit's switch, its fronter without a member created first.
    EXPECT_EQ(atom.id, "pk_atom_sw1");
    EXPECT_EQ(atom.sourceRev, 19'000);
    EXPECT_EQ(graph::valueOrNull(payloadOf(f.store, "pk_atom_sw1"), "memberIds"),
              J(R"(["member_a","member_b","member_pk_uuid-z"])"));
    ASSERT_TRUE(f.store.nodeById("member_pk_uuid-z"));
    EXPECT_TRUE(f.store.findEdge("edge_hm_system_1_member_pk_uuid-z"));

    // Live own atoms end at the next own start before now (a superseded one does not count),
    // else now; the others stay.
    EXPECT_EQ(payloadOf(f.store, "tb_atom_live1"),
              J(R"({"memberIds":["member_a"],"startTime":1000,"isLive":false,"endTime":3000})"));
    EXPECT_EQ(payloadOf(f.store, "tb_atom_live2"),
              J(R"({"memberIds":["member_a"],"startTime":5000,"isLive":false,"endTime":20000})"));
    EXPECT_EQ(payloadOf(f.store, "tb_atom_closed"),
              J(R"({"memberIds":["member_a"],"startTime":3000,"endTime":4000})"));
    EXPECT_EQ(payloadOf(f.store, "tb_atom_later"),
              J(R"({"memberIds":["member_a"],"startTime":50000,"endTime":60000})"));

    // Live events end now.
    const auto live = f.store.nodeById("fe_live");
    ASSERT_TRUE(live);
    EXPECT_EQ(graph::valueOrNull(live->properties.json(), "isLive"), Json(false));
    EXPECT_EQ(graph::valueOrNull(live->properties.json(), "endTime"), Json(kNow));
    const Json& past = f.store.nodeById("fe_past")->properties.json();
    EXPECT_EQ(graph::valueOrNull(past, "endTime"), Json(2));
    EXPECT_FALSE(past.contains("isLive"));

    // The newest PluralKit switch ends now; the older one is left to end at it.
    EXPECT_EQ(graph::valueOrNull(payloadOf(f.store, "pk_atom_newer"), "endTime"), Json(kNow));
    EXPECT_FALSE(payloadOf(f.store, "pk_atom_older").contains("endTime"));

    // Simply Plural rows that are live or open near the newest end now; a closed one stays.
    EXPECT_EQ(payloadOf(f.store, "sp_atom_sp_live"),
              J(R"({"member":"member_a","startTime":1000,"live":false,"endTime":20000})"));
    EXPECT_EQ(payloadOf(f.store, "sp_atom_sp_open"),
              J(R"({"member":"member_b","startTime":2000,"endTime":20000})"));
    EXPECT_EQ(payloadOf(f.store, "sp_atom_sp_done"),
              J(R"({"member":"member_b","startTime":500,"endTime":1500})"));
}

TEST(AdoptPkFronters, WithoutEndingTheLocalFrontWritesOnlyTheSwitch) {
    LocalFront f;
    const uint64_t version = f.store.version();
    AdoptPkFront adopt;
    adopt.pkFronterIds = {"aaaaa", "zzzzz"};
    adopt.pkSwitchAt = 19'000;
    adopt.switchId = "sw2";
    const SwitchAtom atom = adoptPkFronters(f.store, AtomStamp{&f.clock, "dev"}, adopt);
    // No records came along for "zzzzz": it stays out of the member ids.
    EXPECT_EQ(graph::valueOrNull(atom.payload, "memberIds"), J(R"(["member_a"])"));
    // The payload keeps PluralKit's ids as they were given, including the one without a member.
    EXPECT_EQ(graph::valueOrNull(atom.payload, "members"), J(R"(["aaaaa","zzzzz"])"));
    // With no records to create members from and endLocalFirst left false, recording the switch is
    // the single write.
    EXPECT_EQ(f.store.version(), version + 1);
    EXPECT_EQ(graph::valueOrNull(payloadOf(f.store, "tb_atom_live1"), "isLive"), Json(true));
}

// What ending the front wrote: every own atom's and event's payload or times, by id.
std::map<std::string, Json> endedFront(const graph::InMemoryGraphStore& store) {
    std::map<std::string, Json> out;
    for (const GraphNode& n : store.nodesOfType(NodeType::TambrelSwitchAtom)) {
        out[n.id] = graph::valueOrNull(n.properties.json(), "payload");
    }
    for (const GraphNode& n : store.nodesOfType(NodeType::FrontEvent)) {
        const Json& p = n.properties.json();
        // An absent key is read as null, so a past event that gained an isLive or endTime would
        // show up as a difference.
        out[n.id] = Json{{"isLive", graph::valueOrNull(p, "isLive")},
                         {"endTime", graph::valueOrNull(p, "endTime")}};
    }
    return out;
}

// Ending the front keeps what it learnt of the own atoms beside the store; after writes of every
// kind it must end the front exactly as it does on a copy of the store that knows nothing yet.
TEST(EndAllLiveFronts, AfterLaterWritesEndsAsAStoreReadAfresh) {
    using Edit = std::function<void(graph::InMemoryGraphStore&)>;
    const auto own = [](std::string id, int64_t start, std::string rest, bool superseded = false) {
        return atomNode(
            AtomKind::TambrelSwitch, id, start,
            R"({"memberIds":["member_a"],"startTime":)" + std::to_string(start) + rest + "}",
            superseded);
    };
    struct Case {
        const char* name;
        Edit edit;
    };
    // The first ending has already closed live1 and live2, so each edit brings in a live atom for
    // the second ending to work on.
    const Case cases[] = {
        {"a new live atom",
         [&](auto& s) { s.upsertNode(own("new", 21'000, R"(,"isLive":true)")); }},
        {"a new live atom before a closed one",
         [&](auto& s) {
             // The new live atom must end at 2500, the start written after it, and not at the 3000
             // already known.
             s.upsertNode(own("early", 2000, R"(,"isLive":true)"));
             s.upsertNode(own("between", 2500, R"(,"endTime":2600)"));
         }},
        {"a closed atom's start moved",
         [&](auto& s) {
             // The live atom at 100 ends at the moved start, 600. If the move were missed, it
             // would run on to 1000.
             s.upsertNode(own("again", 100, R"(,"isLive":true)"));
             s.upsertNode(own("closed", 600, R"(,"endTime":4000)"));
         }},
        {"a start superseded",
         [&](auto& s) {
             s.upsertNode(own("again", 2000, R"(,"isLive":true)"));
             // The start stays in the kept list, since superseding is looked up only during the
             // search. The live atom passes over 3000 and ends at 5000.
             s.upsertNode(own("closed", 3000, R"(,"endTime":4000)", true));
         }},
        {"a start deleted",
         [&](auto& s) {
             s.upsertNode(own("again", 2000, R"(,"isLive":true)"));
             s.deleteNode("tb_atom_closed");
         }},
        {"a start of another kind now",
         [&](auto& s) {
             s.upsertNode(own("again", 2000, R"(,"isLive":true)"));
             // The position is no longer among the own atoms, so the refresh never visits it. Four
             // of the five earlier positions are found again, and that mismatch forces the list of
             // starts to be rebuilt; a stale 3000 would otherwise end the live atom too early.
             s.upsertNode(GraphNode("tb_atom_closed", NodeType::Member, J(R"({"name":"x"})")));
         }},
        {"a live atom made live again",
         [&](auto& s) { s.upsertNode(own("live1", 1000, R"(,"isLive":true)")); }},
        {"many starts moved at once",
         [&](auto& s) {
             s.upsertNode(own("again", 0, R"(,"isLive":true)"));
             // 400 new starts exceed kOwnAtomStartMoves (256), so the list is sorted whole instead
             // of being patched entry by entry. They run downwards from 30'000 to 10'050, against
             // the order the list needs.
             for (int i = 0; i < 400; ++i) {
                 s.upsertNode(own("many" + std::to_string(i), 30'000 - 50 * i, R"(,"endTime":1)"));
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalFront f;
        // Fills the index kept beside the store. Without this call both stores would start unread
        // and the comparison would show nothing.
        endAllLiveFronts(f.store, 18'000);
        c.edit(f.store);
        // Copied after the edit and before the second ending, so both stores hold the same records
        // and differ only in what is remembered about them.
        graph::InMemoryGraphStore fresh(f.store);
        endAllLiveFronts(f.store, 22'000);
        endAllLiveFronts(fresh, 22'000);
        EXPECT_EQ(endedFront(f.store), endedFront(fresh));
        // Equal versions also rule out an extra write that leaves the payloads the same.
        EXPECT_EQ(f.store.version(), fresh.version());
    }
}

// A damaged front event cannot stop the front from ending: it is left as it is.
TEST(EndAllLiveFronts, EndsTheLiveEventsBesideADamagedOne) {
    LocalFront f;
    // The text startTime is what makes the kept answer of who fronts fail, so every event is
    // looked at instead. There isTrue accepts only a JSON boolean, so the number 1 does not count
    // as live and the event is passed over.
    f.store.upsertNode(GraphNode("fe_damaged", NodeType::FrontEvent,
                                 J(R"({"memberIds":["member_a"],"startTime":"soon","isLive":1})")));
    endAllLiveFronts(f.store, kNow);
    const Json& live = f.store.nodeById("fe_live")->properties.json();
    EXPECT_EQ(graph::valueOrNull(live, "isLive"), Json(false));
    EXPECT_EQ(graph::valueOrNull(live, "endTime"), Json(kNow));
    const Json& damaged = f.store.nodeById("fe_damaged")->properties.json();
    EXPECT_EQ(graph::valueOrNull(damaged, "isLive"), Json(1));
    EXPECT_FALSE(damaged.contains("endTime"));
}

}  // namespace
}  // namespace tambrel::pluralkit
