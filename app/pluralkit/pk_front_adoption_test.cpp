#include "pluralkit/pk_front_adoption.h"

#include <gtest/gtest.h>

#include <memory>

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

constexpr int64_t kNow = 20'000;

GraphNode atomNode(AtomKind kind, const std::string& sourceId, int64_t rev,
                   std::string_view payload, bool superseded = false) {
    SwitchAtom a;
    a.kind = kind;
    a.id = std::string(graph::switchAtomIdPrefix(kind)) + sourceId;
    a.sourceId = sourceId;
    a.sourceRev = rev;
    a.payload = J(payload);
    if (superseded) a.supersededBy = "tb_atom_later";
    return a.toNode();
}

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
        store.upsertNode(GraphNode("system_1", NodeType::System, J(R"({"username":"S"})")));
        store.upsertNode(GraphNode("member_a", NodeType::Member, J(R"({"pkId":"aaaaa"})")));
        store.upsertNode(GraphNode("member_b", NodeType::Member, J(R"({"pkUuid":"uuid-b"})")));
        const auto own = [&](const char* id, int64_t start, std::string_view rest,
                             bool superseded = false) {
            store.upsertNode(atomNode(AtomKind::TambrelSwitch, id, start,
                                      R"({"memberIds":["member_a"],"startTime":)" +
                                          std::to_string(start) + std::string(rest) + "}",
                                      superseded));
        };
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
        store.upsertNode(
            atomNode(AtomKind::PkSwitch, "older", 100, R"({"memberIds":["member_a"]})"));
        store.upsertNode(
            atomNode(AtomKind::PkSwitch, "newer", 200, R"({"memberIds":["member_b"]})"));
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
    adopt.pkFronterIds = {"aaaaa", "uuid-b", "zzzzz"};
    adopt.pkSwitchAt = 19'000;
    adopt.switchId = "sw1";
    adopt.pkMembers = {zed};
    adopt.endLocalFirst = true;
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
    EXPECT_EQ(graph::valueOrNull(atom.payload, "members"), J(R"(["aaaaa","zzzzz"])"));
    EXPECT_EQ(f.store.version(), version + 1);
    EXPECT_EQ(graph::valueOrNull(payloadOf(f.store, "tb_atom_live1"), "isLive"), Json(true));
}

}  // namespace
}  // namespace tambrel::pluralkit
