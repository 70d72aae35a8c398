/*
 * Tests front sync in three layers. The decision and the plan are pure, so they run over tables of
 * hand-built atoms. The pass itself runs through a PkApiClient against a fake PluralKit server,
 * with a fixed clock and an in-memory graph. The last tests cover the backfill of member ids and
 * the notifier of pending edits. The atom builders serve both sides: plan tests hand their atoms
 * straight to the planner, while run tests store them as nodes, run a pass, then read back
 * payloads and requests. Several run tests make a second pass over the same store, because only
 * the marks left in the payloads keep it from sending again.
 */
#include "pluralkit/front_sync_plan.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/net/http_client.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "pluralkit/pk_api_client.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::AtomKind;
using graph::AtomProvenance;
using graph::SwitchAtom;
using graph::testing::J;
using tambrel::testing::runTask;
using Kind = FrontSyncStepKind;

// The parsed time is dereferenced unchecked, so the literal must be one that parsePkTime accepts.
int64_t at(const char* iso) { return pkTimeMillis(*parsePkTime(iso)); }

// An own switch atom with local and PluralKit member ids.
SwitchAtom own(std::string id, int64_t startMs, std::vector<std::string> memberIds,
               std::vector<std::string> members, Json extra = Json::object()) {
    SwitchAtom a;
    a.id = std::move(id);
    a.kind = AtomKind::TambrelSwitch;
    a.provenance = AtomProvenance::TambrelPhone;
    a.sourceId = a.id;
    // The revision equals the start time. That is why a case marks an atom as pushed with
    // lastPushedSourceRev = noon, and as pushed at an older revision with noon - 1.
    a.sourceRev = startMs;
    a.payload = Json::object();
    a.payload["memberIds"] = std::move(memberIds);
    a.payload["members"] = std::move(members);
    a.payload["startTime"] = startMs;
    // Extra keys go in last, so they add push or pair marks and would replace a default key of the
    // same name.
    for (const auto& [k, v] : extra.items()) a.payload[k] = v;
    return a;
}

// A PluralKit switch atom. Its payload holds no time, so the times the plan prints for it come
// from rev.
SwitchAtom pk(std::string sourceId, int64_t rev, std::vector<std::string> memberIds,
              std::vector<std::string> members, std::optional<bool> mine = std::nullopt) {
    SwitchAtom a;
    // The id has to be built before sourceId is moved from below.
    a.id = "pk_atom_" + sourceId;
    a.kind = AtomKind::PkSwitch;
    // This asks whether mine was given, not whether it is true: leaving it out makes a switch that
    // came from PluralKit's API.
    a.provenance = mine ? AtomProvenance::TambrelPhone : AtomProvenance::PkApi;
    a.sourceId = std::move(sourceId);
    a.sourceRev = rev;
    a.payload = Json::object();
    a.payload["memberIds"] = std::move(memberIds);
    a.payload["members"] = std::move(members);
    a.mineLocally = mine;
    return a;
}

// Works on a copy and links by id only. The superseding atom must be put into the list or store
// separately, and one case leaves it out on purpose.
SwitchAtom supersededBy(SwitchAtom a, const SwitchAtom& by) {
    a.supersededBy = by.id;
    return a;
}

// ---- The decision ------------------------------------------------------------------------

struct DecisionCase {
    const char* name;
    // Same order as the first three parameters of decideFrontSync. An empty value means that the
    // time is not known or that there is no local front.
    std::optional<int64_t> lastKnown, lastReconciled, localStart;
    std::set<std::string> local, pkIds;
    std::optional<int64_t> pkAt;
    FrontSyncDecision expected;
};

// The rows fix the order of the rules. Equal sets win over any time, and an empty PluralKit side
// means a push. After that, each side counts as changed or not: PluralKit when its switch is later
// than the last known one, the device when its front is later than the last reconciled one. Both
// changed is a conflict, and one changed side wins. With neither changed, PluralKit is adopted if
// there was a reconciliation before; otherwise it is a conflict.
TEST(DecideFrontSyncTest, EveryRuleInOrder) {
    // The names are clock times, not milliseconds: t1005 is five minutes after t1000.
    const int64_t t1000 = at("2026-03-07T10:00:00Z");
    const int64_t t1005 = at("2026-03-07T10:05:00Z");
    const int64_t t1006 = at("2026-03-07T10:06:00Z");
    const std::set<std::string> ab{"aaaaa", "bbbbb"}, c{"ccccc"}, none{};
    using D = FrontSyncDecision;
    // The row "reconciled time wins" shows why the reference time matters. The local front of
    // 10:05 is not after the reconciled 10:05, so only PluralKit (10:06 after 10:00) has changed
    // and is adopted. Measured against the last known 10:00, both sides would have changed, giving
    // a conflict.
    const std::vector<DecisionCase> cases = {
        {"same sets, whatever the times", t1000, t1000, t1006, ab, ab, t1005, D::UpToDate},
        {"same sets without any time", {}, {}, {}, ab, ab, {}, D::UpToDate},
        {"both sides empty", {}, {}, {}, none, none, {}, D::UpToDate},
        {"a subset is not the same set", t1000, t1000, t1000, ab, {"aaaaa"}, t1000, D::AdoptPk},
        {"no PluralKit switch at all", t1000, t1000, t1000, ab, none, {}, D::PushLocal},
        {"nothing changed, reconciled before", t1000, t1000, t1000, ab, c, t1000, D::AdoptPk},
        {"nothing changed, never reconciled", t1000, {}, t1000, ab, c, t1000, D::Conflict},
        {"both changed", t1000, t1000, t1005, ab, c, t1006, D::Conflict},
        {"only PluralKit changed", t1000, t1000, t1000, ab, c, t1006, D::AdoptPk},
        {"only the device changed", t1000, t1000, t1005, ab, c, t1000, D::PushLocal},
        {"no local front, PluralKit changed", t1000, t1000, {}, none, c, t1006, D::AdoptPk},
        {"nothing known yet: both count as changed", {}, {}, t1000, ab, c, t1000, D::Conflict},
        {"unreconciled: local front compared with the last known switch",
         t1000,
         {},
         t1005,
         ab,
         c,
         t1000,
         D::PushLocal},
        {"unreconciled: equal to the last known switch is not after",
         t1005,
         {},
         t1005,
         ab,
         c,
         t1006,
         D::AdoptPk},
        {"reconciled time wins over the last known switch", t1000, t1005, t1005, ab, c, t1006,
         D::AdoptPk},
        {"PluralKit fronters without a switch time never changed",
         t1000,
         t1000,
         t1005,
         ab,
         c,
         {},
         D::PushLocal},
    };
    for (const DecisionCase& k : cases) {
        // A failed row does not stop the loop, and its name is printed to tell it from the others.
        EXPECT_EQ(
            decideFrontSync(k.lastKnown, k.lastReconciled, k.localStart, k.local, k.pkIds, k.pkAt),
            k.expected)
            << k.name;
    }
}

// ---- The plan ----------------------------------------------------------------------------

struct PlanCase {
    // Steps are compared by their text, which leaves some fields out. A confirmation's text has
    // neither members, time nor the two change flags, so those are checked in a test of their own.
    const char* name;
    std::vector<SwitchAtom> atoms;
    std::vector<std::string> expected;  // text forms
};

// Covers pairing first, then the marks that suppress a post, then edits to PluralKit switches. For
// edits, a change of members takes precedence over a change of time, both in the patch that is
// made and in the reason that is given.
TEST(PlanFrontSyncStepsTest, PairsPostsPatchesAndConfirmations) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    const std::vector<std::string> AB{"m_a", "m_b"};
    const std::vector<std::string> pkAB{"aaaaa", "bbbbb"};
    const SwitchAtom local = own("tb_atom_1", noon, AB, pkAB);
    // The pair mark keeps the edit from also being posted as a new switch. Its presence is enough:
    // "x" is not a time.
    const SwitchAtom editMembers =
        own("tb_atom_e", noon + 60'000, {"m_c"}, {"ccccc"}, J(R"({"pairedPkTimestamp":"x"})"));
    // This atom and the next carry no mark, so they would be posted if listed. Rows use them for
    // their ids in supersededBy and list a marked atom with the same id instead.
    const SwitchAtom editTime = own("tb_atom_t", noon + 60'000, AB, pkAB);
    const SwitchAtom sameEdit = own("tb_atom_s", noon, AB, pkAB);

    // Pairing looks for a near switch first, within 5000 ms: 4500 pairs, 6000 does not. A switch
    // lying between the two rules the near one out, as sw2 at -1000 does for sw1 at -2000. Failing
    // that, the last switch at or before the local one pairs if its members match, even an hour
    // back. In the tie at 1000 ms either side, the winner sw2 is later both in time and in the
    // list.
    const std::vector<PlanCase> cases = {
        {"a PluralKit switch 4.5 s later with the same members pairs",
         {local, pk("sw1", noon + 4500, AB, pkAB)},
         {"PairExisting(atom=tb_atom_1, ref=sw1, ts=2026-03-07T12:00:04.500Z)"}},
        {"6 s later is too far, and nothing earlier: posted",
         {local, pk("sw1", noon + 6000, AB, pkAB)},
         {"PostSwitch(atom=tb_atom_1, members=[aaaaa, bbbbb], ts=2026-03-07T12:00:00.000Z)"}},
        {"a switch in between blocks the near one, the last before has other members",
         {local, pk("sw1", noon - 2000, AB, pkAB), pk("sw2", noon - 1000, {"m_c"}, {"ccccc"})},
         {"PostSwitch(atom=tb_atom_1, members=[aaaaa, bbbbb], ts=2026-03-07T12:00:00.000Z)"}},
        {"the last switch at or before, however far, pairs when its members match",
         {local, pk("sw1", noon - 3'600'000, AB, pkAB)},
         {"PairExisting(atom=tb_atom_1, ref=sw1, ts=2026-03-07T11:00:00.000Z)"}},
        {"a later atom at the same distance wins",
         {local, pk("sw1", noon - 1000, AB, pkAB), pk("sw2", noon + 1000, AB, pkAB)},
         {"PairExisting(atom=tb_atom_1, ref=sw2, ts=2026-03-07T12:00:01.000Z)"}},
        {"a PluralKit atom named by its time pairs without a ref",
         {local, pk("2026-03-07T12:00:01.000Z", noon + 1000, AB, pkAB)},
         {"PairExisting(atom=tb_atom_1, ref=, ts=2026-03-07T12:00:01.000Z)"}},
        {"the wearable already sent it to PluralKit",
         {own("tb_atom_1", noon, AB, pkAB, J(R"({"watchUpstreamTargets":["pk"]})"))},
         {}},
        {"already paired",
         {own("tb_atom_1", noon, AB, pkAB, J(R"({"pairedPkTimestamp":"x"})"))},
         {}},
        {"already pushed at its revision",
         {own("tb_atom_1", noon, AB, pkAB, Json{{"lastPushedSourceRev", noon}})},
         {}},
        {"pushed at an older revision: posted again",
         {own("tb_atom_1", noon, AB, pkAB, Json{{"lastPushedSourceRev", noon - 1}})},
         {"PostSwitch(atom=tb_atom_1, members=[aaaaa, bbbbb], ts=2026-03-07T12:00:00.000Z)"}},
        {"no PluralKit ids that parse: nothing to post",
         {own("tb_atom_1", noon, AB, {"not a pk id!", "x"})},
         {}},
        {"a superseded own atom is not posted",
         {
             supersededBy(local, editTime),
         },
         {}},
        {"someone else's switch edited in members and time: asked",
         {supersededBy(pk("sw1", noon, AB, pkAB), editMembers), editMembers},
         {"NeedsConfirmation(atom=pk_atom_sw1, ref=sw1, reason=" + std::string(kEditMembersReason) +
          ")"}},
        {"someone else's switch moved in time only: asked about the time",
         {supersededBy(pk("sw1", noon, AB, pkAB), editTime),
          own("tb_atom_t", noon + 60'000, AB, pkAB, Json{{"lastPushedSourceRev", noon + 60'000}})},
         {"NeedsConfirmation(atom=pk_atom_sw1, ref=sw1, reason=" +
          std::string(kEditTimestampReason) + ")"}},
        {"the app's switch edited in members and time: only the members are patched",
         {supersededBy(pk("sw1", noon, AB, pkAB, true), editMembers), editMembers},
         {"PatchMembers(atom=pk_atom_sw1, ref=sw1, members=[ccccc])"}},
        {"the app's switch moved: the time is patched",
         {supersededBy(pk("sw1", noon, AB, pkAB, true), editTime),
          own("tb_atom_t", noon + 60'000, AB, pkAB, J(R"({"pairedPkTimestamp":"x"})"))},
         {"PatchTimestamp(atom=pk_atom_sw1, ref=sw1, ts=2026-03-07T12:01:00.000Z)"}},
        {"the app's switch without a PluralKit id is never patched",
         {supersededBy(pk("2026-03-07T12:00:00.000Z", noon, AB, pkAB, true), editTime),
          own("tb_atom_t", noon + 60'000, AB, pkAB, J(R"({"pairedPkTimestamp":"x"})"))},
         {}},
        {"an edit already brought to PluralKit",
         {[&] {
              SwitchAtom a = supersededBy(pk("sw1", noon, AB, pkAB, true), editTime);
              // The mark on a superseded PluralKit atom holds the revision of the edit, noon + 60
              // s, not its own revision of noon. As the two match, no patch follows although the
              // times still differ by a minute.
              a.payload["lastPushedSourceRev"] = noon + 60'000;
              return a;
          }(),
          own("tb_atom_t", noon + 60'000, AB, pkAB, J(R"({"pairedPkTimestamp":"x"})"))},
         {}},
        {"an edit that changes neither members nor time",
         {supersededBy(pk("sw1", noon, AB, pkAB, true), sameEdit),
          own("tb_atom_s", noon, AB, pkAB, J(R"({"pairedPkTimestamp":"x"})"))},
         {}},
        {"an edit whose atom is not in the store is skipped",
         {supersededBy(pk("sw1", noon, AB, pkAB, true), editTime)},
         {}},
    };
    for (const PlanCase& k : cases) {
        // The whole list is compared, so an unexpected extra step fails the row, and an empty
        // expectation means that no step may come out.
        std::vector<std::string> texts;
        for (const FrontSyncStep& s : planFrontSyncSteps(k.atoms)) texts.push_back(s.toText());
        EXPECT_EQ(texts, k.expected) << k.name;
    }
}

TEST(PlanFrontSyncStepsTest, OrdersPairsThenPostsThenPatchesThenConfirmations) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    const SwitchAtom e1 =
        own("tb_e1", noon + 120'000, {"m_c"}, {"ccccc"}, J(R"({"pairedPkTimestamp":"x"})"));
    const SwitchAtom e2 =
        own("tb_e2", noon + 180'000, {"m_d"}, {"ddddd"}, J(R"({"pairedPkTimestamp":"x"})"));
    // The list is out of order on purpose. Confirmations come out by the time of the PluralKit
    // switch (30 s before 50 s), not by that of the edit, where "late" with 120 s would precede
    // "early" with 180 s. One edit may supersede several switches: e2 gives a patch for "mine" and
    // a confirmation for "early".
    const std::vector<SwitchAtom> atoms = {
        supersededBy(pk("late", noon + 50'000, {"m_x"}, {"xxxxx"}), e1),
        supersededBy(pk("mine", noon + 40'000, {"m_y"}, {"yyyyy"}, true), e2),
        supersededBy(pk("early", noon + 30'000, {"m_z"}, {"zzzzz"}), e2),
        e1,
        e2,
        own("tb_post_late", noon + 20'000, {"m_q"}, {"qqqqq"}),
        own("tb_post_early", noon - 20'000, {"m_r"}, {"rrrrr"}),
        own("tb_pair", noon + 10, {"m_p"}, {"ppppp"}),
        pk("p1", noon, {"m_p"}, {"ppppp"}),
    };
    // Only kind and atom are kept, since this test is about order alone.
    std::vector<std::pair<Kind, std::string>> got;
    for (const FrontSyncStep& s : planFrontSyncSteps(atoms)) got.emplace_back(s.kind, s.atom);
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::PairExisting, "tb_pair"},
        {Kind::PostSwitch, "tb_post_early"},
        {Kind::PostSwitch, "tb_post_late"},
        {Kind::PatchMembers, "pk_atom_mine"},
        {Kind::NeedsConfirmation, "pk_atom_early"},
        {Kind::NeedsConfirmation, "pk_atom_late"},
    };
    EXPECT_EQ(got, expected);
}

TEST(PlanFrontSyncStepsTest, ConfirmationCarriesBothChangesAndTheNewValues) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    // The upper-case id checks that member ids reach the step in lower case.
    const SwitchAtom edit =
        own("tb_e", noon + 60'000, {"m_c"}, {"CCCCC"}, J(R"({"pairedPkTimestamp":"x"})"));
    const auto plan =
        planFrontSyncSteps({supersededBy(pk("sw1", noon, {"m_a"}, {"aaaaa"}), edit), edit});
    // Stops the test here on a wrong size, because the lines below index the first step.
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].kind, Kind::NeedsConfirmation);
    EXPECT_TRUE(plan[0].membersChanged);
    // The time change is flagged too, although the reason names only the members, so the step
    // tells the user's side about both.
    EXPECT_TRUE(plan[0].timestampChanged);
    EXPECT_EQ(plan[0].members, std::vector<std::string>{"ccccc"});
    EXPECT_EQ(plan[0].ts, noon + 60'000);
    EXPECT_EQ(plan[0].ref, "sw1");
}

// ---- Against the fake PluralKit ------------------------------------------------------------

constexpr const char* kToken = "pk-token";
constexpr const char* kSwitchId = "0b6b9a52-58a4-4c34-a0e5-6a9a3c1f0d11";

// Each test gets its own server, clock and graph. Within a test they last across passes, which is
// what lets a second pass be checked against the marks of the first.
class FrontSyncPlanRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff"})"));
        // One hour after the switches at noon. The clock stands still, so stamps such as
        // lastPushedAt can be compared exactly.
        clock.setNowMs(at("2026-03-07T13:00:00Z"));
        // The last argument finishes at once whatever number it gets, so whatever the client
        // awaits through it costs no real time.
        client = std::make_unique<PkApiClient>(kToken, std::make_unique<PlatformHttpClient>(),
                                               server.baseUrl(),
                                               [](int64_t) -> QCoro::Task<void> { co_return; });
        // Each member exists on both sides: "aaaaa" on the server, and the local node "m_aaaaa"
        // whose pkId ties the two together. An id without such a node, like "zzzzz", has no local
        // counterpart.
        for (const char* id : {"aaaaa", "bbbbb", "ccccc"}) {
            server.addMember(Json{{"id", id}, {"uuid", ""}, {"name", std::string("M ") + id}});
            store->upsertNode(graph::GraphNode(std::string("m_") + id, graph::NodeType::Member,
                                               Json{{"name", id}, {"pkId", id}}));
        }
    }

    FrontSyncPlanOutcome run() { return runTask(runFrontSyncPlan(*client, store, stamp())); }
    AtomStamp stamp() { return AtomStamp{&clock, "dev1"}; }
    // Needs the node to exist. The result is a snapshot, so it has to be read again after another
    // pass.
    Json payloadOf(const std::string& id) {
        return graph::valueOrNull(store->nodeById(id)->properties.json(), "payload");
    }
    // Counts from the start of the test, not from the last pass, so a total of 1 after two passes
    // means that the second sent none.
    int requestsOf(const std::string& method) {
        int n = 0;
        for (const auto& r : server.requests()) n += r.method == method;
        return n;
    }
    void put(const SwitchAtom& a) { store->upsertNode(a.toNode()); }

    // Fields are destroyed in reverse order, so the client goes before the server it talks to.
    testing::FakePluralKitServer server;
    tambrel::testing::FakeClock clock;
    std::unique_ptr<PkApiClient> client;
    std::shared_ptr<graph::InMemoryGraphStore> store =
        std::make_shared<graph::InMemoryGraphStore>();
};

TEST_F(FrontSyncPlanRunTest, PostsANewSwitchOnceAndRecordsItAsTheAppsOwn) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    put(own("tb_atom_1", noon, {"m_aaaaa", "m_bbbbb"}, {"aaaaa", "bbbbb"}));

    const FrontSyncPlanOutcome first = run();
    EXPECT_TRUE(first.changed);
    ASSERT_EQ(server.switches().size(), 1u);
    const std::string id = server.switches()[0]["id"];
    EXPECT_EQ(server.switches()[0]["members"], J(R"(["aaaaa","bbbbb"])"));

    // The pass records the posted switch itself, under the id from the server's answer. The
    // mineLocally mark decides what a later edit leads to: a patch, where a switch from elsewhere
    // would need confirmation.
    const SwitchAtom recorded = graph::readAtomNode(*store->nodeById("pk_atom_" + id));
    EXPECT_EQ(recorded.mineLocally, true);
    EXPECT_EQ(recorded.provenance, AtomProvenance::TambrelPhone);
    EXPECT_EQ(recorded.sourceRev, noon);
    EXPECT_EQ(recorded.payload["memberIds"], J(R"(["m_aaaaa","m_bbbbb"])"));
    const Json local = payloadOf("tb_atom_1");
    EXPECT_EQ(local["pairedPkSwitchId"], id);
    EXPECT_EQ(local["lastPushedSourceRev"], noon);
    EXPECT_EQ(local["lastPushedAt"], "2026-03-07T13:00:00.000Z");

    // The same store again: the local atom is now both paired and pushed at its revision, and
    // either mark alone rules out a post.
    const FrontSyncPlanOutcome second = run();
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(requestsOf("POST"), 1);
}

TEST_F(FrontSyncPlanRunTest, BackfillPairsWithASwitchPluralKitAlreadyHas) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    // The store does not know this switch yet. The backfill looks from 5 s before the earliest
    // unposted switch, 11:59:55, so it finds this one. At 2 s from the local switch it is inside
    // the pairing window, and its upper-case member still matches.
    server.addSwitch(
        J(R"({"id":"sw-known","timestamp":"2026-03-07T12:00:02Z","members":["AAAAA"]})"));
    put(own("tb_atom_1", noon, {"m_aaaaa"}, {"aaaaa"}));

    EXPECT_TRUE(run().changed);
    EXPECT_EQ(requestsOf("POST"), 0);
    const SwitchAtom fetched = graph::readAtomNode(*store->nodeById("pk_atom_sw-known"));
    EXPECT_EQ(fetched.provenance, AtomProvenance::PkApi);
    EXPECT_EQ(fetched.payload["memberIds"], J(R"(["m_aaaaa"])"));
    EXPECT_EQ(payloadOf("tb_atom_1")["pairedPkSwitchId"], "sw-known");
}

TEST_F(FrontSyncPlanRunTest, TakenTimestampCountsAsPairedInAnyLetterCase) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    put(own("tb_atom_1", noon, {"m_aaaaa"}, {"aaaaa"}));
    // Answers are queued in the order of the calls: first the backfill's list, here empty, then
    // the post.
    server.queueAnswer(200, "[]");
    server.queueAnswer(
        400, R"({"message":"Switch with provided TIMESTAMP Already Exists","code":40004})");

    EXPECT_TRUE(run().changed);
    const Json p = payloadOf("tb_atom_1");
    EXPECT_EQ(p["pairedPkTimestamp"], "2026-03-07T12:00:00.000Z");
    // The refusal does not say which switch holds the time, so only the time is recorded, and that
    // alone prevents another post.
    EXPECT_FALSE(p.contains("pairedPkSwitchId"));
    EXPECT_FALSE(p.contains("lastPushError"));
    run();
    EXPECT_EQ(requestsOf("POST"), 1);
}

TEST_F(FrontSyncPlanRunTest, AFailedPostKeepsItsErrorAndIsPostedOnceLater) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    put(own("tb_atom_1", noon, {"m_aaaaa"}, {"aaaaa"}));
    put(own("tb_atom_2", noon + 600'000, {"m_bbbbb"}, {"bbbbb"}));
    // Posts go out in order of time, so the 500 hits tb_atom_1 at 12:00. The queue is then empty,
    // and the server handles tb_atom_2 at 12:10 normally.
    server.queueAnswer(200, "[]");
    server.queueAnswer(500, R"({"message":"Internal error"})");

    EXPECT_TRUE(run().changed);  // the second step went through
    const Json failed = payloadOf("tb_atom_1");
    EXPECT_EQ(failed["lastPushAttempt"], "2026-03-07T13:00:00.000Z");
    EXPECT_NE(failed["lastPushError"].get<std::string>().find("500"), std::string::npos);
    // With no pair mark the atom stays due, and the next pass tries it again.
    EXPECT_FALSE(failed.contains("pairedPkTimestamp"));
    ASSERT_EQ(server.switches().size(), 1u);

    // Only the failed switch is posted now, making two in all rather than three, and its success
    // removes the stored error.
    EXPECT_TRUE(run().changed);
    EXPECT_EQ(server.switches().size(), 2u);
    EXPECT_FALSE(payloadOf("tb_atom_1").contains("lastPushError"));
    run();
    EXPECT_EQ(server.switches().size(), 2u);
}

TEST_F(FrontSyncPlanRunTest, PatchesTheAppsEditedSwitchOnce) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    server.addSwitch(Json{
        {"id", kSwitchId}, {"timestamp", "2026-03-07T12:00:00Z"}, {"members", J(R"(["aaaaa"])")}});
    // The edit changes both members and time, which for the app's own switch results in a patch of
    // the members alone.
    const SwitchAtom edit =
        own("tb_e", noon + 60'000, {"m_ccccc"}, {"ccccc"}, J(R"({"pairedPkTimestamp":"x"})"));
    put(supersededBy(pk(kSwitchId, noon, {"m_aaaaa"}, {"aaaaa"}, true), edit));
    put(edit);

    EXPECT_TRUE(run().changed);
    EXPECT_EQ(server.switches()[0]["members"], J(R"(["ccccc"])"));
    EXPECT_EQ(server.switches()[0]["timestamp"], "2026-03-07T12:00:00Z");  // members only
    // The mark is the edit's revision, and it is what keeps the next pass from patching again.
    EXPECT_EQ(payloadOf(std::string("pk_atom_") + kSwitchId)["lastPushedSourceRev"], noon + 60'000);
    run();
    EXPECT_EQ(requestsOf("PATCH"), 1);
}

TEST_F(FrontSyncPlanRunTest, ConfirmationsAreHandedBackNotSent) {
    const int64_t noon = at("2026-03-07T12:00:00Z");
    const SwitchAtom edit =
        own("tb_e", noon + 60'000, {"m_ccccc"}, {"ccccc"}, J(R"({"pairedPkTimestamp":"x"})"));
    // Without the mine argument the switch counts as made elsewhere, so its edit may not be sent
    // unasked.
    put(supersededBy(pk("sw1", noon, {"m_aaaaa"}, {"aaaaa"}), edit));
    put(edit);

    const FrontSyncPlanOutcome out = run();
    EXPECT_FALSE(out.changed);
    ASSERT_EQ(out.confirmations.size(), 1u);
    EXPECT_EQ(out.confirmations[0].atom, "pk_atom_sw1");
    // Not even a read goes out: the edit is already paired, so no switch is waiting to be posted
    // and no backfill is needed.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FrontSyncPlanRunTest, BackfillSkipsSwitchesWithoutAReadableTime) {
    // This time cannot be parsed, so the switch is skipped and not counted, while the one after it
    // is still recorded.
    server.addSwitch(J(R"({"id":"sw-bad","timestamp":"yesterday","members":["aaaaa"]})"));
    server.addSwitch(
        J(R"({"id":"sw-ok","timestamp":"2026-03-07T12:00:00Z","members":["aaaaa","zzzzz"]})"));
    const int recorded =
        runTask(backfillPkSwitchesSince(*client, at("2026-03-07T11:00:00Z"), *store, stamp()));
    EXPECT_EQ(recorded, 1);
    EXPECT_FALSE(store->nodeById("pk_atom_sw-bad"));
    // An unknown PluralKit member stays in "members" but maps to no local id.
    const Json p = payloadOf("pk_atom_sw-ok");
    EXPECT_EQ(p["members"], J(R"(["aaaaa","zzzzz"])"));
    EXPECT_EQ(p["memberIds"], J(R"(["m_aaaaa"])"));
}

TEST(BackfillAtomPkMembersTest, GivesOnlyUnpushedOwnAtomsTheirPluralKitIds) {
    graph::InMemoryGraphStore store;
    // The padded upper-case id must come out as "aaaaa", and "nope!" below must be dropped as no
    // valid id. With members m1, m2, m1 the result is a single "aaaaa", as the repeat is dropped
    // too.
    store.upsertNode(graph::GraphNode("m1", graph::NodeType::Member, Json{{"pkId", " AAAAA "}}));
    store.upsertNode(graph::GraphNode("m2", graph::NodeType::Member, Json{{"pkId", "nope!"}}));
    auto bare = [](std::string id, Json extra = Json::object()) {
        SwitchAtom a = own(std::move(id), 1000, {"m1", "m2", "m1"}, {});
        // The builder writes an empty list, so the key is removed. An atom that was left alone
        // then reads as null, distinct from one that was given an empty list.
        a.payload.erase("members");
        for (const auto& [k, v] : extra.items()) a.payload[k] = v;
        return a;
    };
    SwitchAtom legacy = bare("tb_legacy");
    // Still an own switch by kind, but its provenance alone keeps it out of the backfill.
    legacy.provenance = AtomProvenance::LegacyImport;
    for (const SwitchAtom& a :
         {bare("tb_fresh"), bare("tb_pushed", Json{{"lastPushedSourceRev", 1}}),
          bare("tb_paired", J(R"({"pairedPkSwitchId":"s"})")), legacy}) {
        store.upsertNode(a.toNode());
    }
    // Just tb_fresh qualifies. The pushed atom carries mark 1 while its revision is 1000, so here
    // an outdated push mark excludes an atom as well. The count also covers tb_paired, which is
    // not looked at below.
    EXPECT_EQ(backfillAtomPkMembers(store), 1);
    auto members = [&](const char* id) {
        return graph::valueOrNull(
            graph::valueOrNull(store.nodeById(id)->properties.json(), "payload"), "members");
    };
    EXPECT_EQ(members("tb_fresh"), J(R"(["aaaaa"])"));
    EXPECT_TRUE(members("tb_pushed").is_null());
    EXPECT_TRUE(members("tb_legacy").is_null());
}

TEST(PendingPkOverwriteTest, OfferKeepsTheHeldRecordForTheSameEdits) {
    state::Container container;
    auto& notifier = container.notifier(pendingPkOverwriteProvider);
    graph::WillowAddress address{};
    FrontSyncStep s1;
    s1.kind = Kind::NeedsConfirmation;
    s1.atom = "pk_atom_1";
    FrontSyncStep s2 = s1;
    s2.atom = "pk_atom_2";
    notifier.offer({address, {s1, s2}});
    // A copy, so it keeps both steps when the notifier's record is replaced later.
    const PendingPkOverwrite held = *container.read(pendingPkOverwriteProvider);
    FrontSyncStep s2Later = s2;
    s2Later.ts = 99;
    // Same address, same number of steps and the same atoms, so the held record stays, despite the
    // other order and the new time. Had it been replaced, the first step would be pk_atom_2.
    notifier.offer({address, {s2Later, s1}});
    EXPECT_EQ(container.read(pendingPkOverwriteProvider)->steps[0].atom, "pk_atom_1");
    // Fewer steps than the held record, so this one replaces it.
    notifier.offer({address, {s1}});
    EXPECT_EQ(container.read(pendingPkOverwriteProvider)->steps.size(), 1u);
    notifier.clearIfHolds(held);  // no longer held: nothing happens
    EXPECT_TRUE(container.read(pendingPkOverwriteProvider).has_value());
}

}  // namespace
}  // namespace tambrel::pluralkit
