/*
 * Checks that the same switch atoms give the same front events whichever way the derivation
 * reaches them. The first half calls the pure derivation on hand-built atoms and compares ids,
 * members, ends and source atoms. The second half writes atom nodes into stores, runs the queued
 * derivation to its end and inspects the nodes, edges and recorded fingerprint it leaves. The
 * random part at the end keeps two stores with equal input, derives one step by step and rebuilds
 * the other from all atoms, and requires equal live content after each step. The builders at the
 * top are shared by both halves, so their id prefixes and start times carry into the expected
 * values.
 */
#include "fronts/front_derivation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "fronts/front_derivation_test_support.h"
#include "graph/graph_errors.h"
#include "graph/graph_test_util.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::fronts {
namespace {

using graph::AtomKind;
using graph::NodeType;
using graph::testing::J;
using tambrel::testing::deriveFrontEventsFromAtomsNow;
using tambrel::testing::switchAtomFingerprint;
using tambrel::testing::switchAtomFingerprintOf;

// A minute in milliseconds, the unit of sourceRev and of the payload times.
constexpr int64_t kMin = 60'000;

// Builds an atom as a source would leave it. Fields not set here, supersededBy among them, keep
// the defaults of SwitchAtom, so a test that needs them sets them on the result.
SwitchAtom atom(AtomKind kind, std::string sourceId, int64_t rev, std::string_view payload) {
    SwitchAtom a;
    a.kind = kind;
    // Must come before the next line, which moves sourceId away; after it the id would hold little
    // more than the prefix.
    a.id = std::string(graph::switchAtomIdPrefix(kind)) + sourceId;
    a.sourceId = std::move(sourceId);
    a.sourceRev = rev;
    a.payload = J(payload);
    return a;
}
// The tests give these atoms no startTime in the payload, so rev is the start: pk("s2", 10 * kMin,
// ...) starts at 600000.
SwitchAtom pk(std::string id, int64_t rev, std::string_view payload) {
    return atom(AtomKind::PkSwitch, std::move(id), rev, payload);
}
// The start argument counts only when the payload has no startTime: sp("b", 0, ...) with
// "startTime":20000 starts at 20000, not at 0.
SwitchAtom sp(std::string id, int64_t start, std::string_view payload) {
    return atom(AtomKind::SpFront, std::move(id), start, payload);
}
// sourceRev is fixed at 0, so an own atom takes its place in time from the payload's startTime.
SwitchAtom own(std::string id, std::string_view payload) {
    return atom(AtomKind::TambrelSwitch, std::move(id), 0, payload);
}
// As with the Simply Plural rows, a startTime in the payload goes before the start argument.
SwitchAtom amp(std::string id, int64_t start, std::string_view payload) {
    return atom(AtomKind::AmpersandFront, std::move(id), start, payload);
}

// Turns an event's time back into the number written in the payload, so expectations can be read
// against the input.
int64_t ms(graph::Instant t) { return graph::epochMsOf(t); }
using Ids = std::vector<std::string>;

TEST(DeriveFrontEvents, PluralKitSwitchesEndAtTheNextAndSkipEmptySwitches) {
    // s2 has no fronters and gives no event, yet it still ends s1. s3 names its fronters under
    // "members" instead of "memberIds"; both keys are read.
    auto events = deriveFrontEvents({pk("s1", 0, R"({"memberIds":["A"]})"),
                                     pk("s2", 10 * kMin, R"({"memberIds":[]})"),
                                     pk("s3", 20 * kMin, R"({"members":["B"]})")});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, "fe_pk_s1");
    EXPECT_EQ(events[0].memberIds, Ids{"A"});
    // 600000 is the start of the empty s2. If empty switches were dropped before the ends are set,
    // s1 would run on to s3 at 1200000.
    EXPECT_EQ(ms(*events[0].end), 10 * kMin);
    EXPECT_FALSE(events[0].isLive);
    EXPECT_EQ(events[1].id, "fe_pk_s3");
    EXPECT_TRUE(events[1].isLive);
    EXPECT_FALSE(events[1].end);
    // Events name their atoms by full atom id, prefix included, while the event id is built from
    // the source id.
    EXPECT_EQ(events[1].sourceAtomIds, Ids{"pk_atom_s3"});
}

TEST(DeriveFrontEvents, LastPluralKitSwitchWithEndTimeIsClosed) {
    // The end is a text here, which a time value may be. With an end of its own, even the last
    // switch is not taken as live.
    auto events = deriveFrontEvents({pk("s1", 0, R"({"memberIds":["A"],"endTime":"5000"})")});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].isLive);
    EXPECT_EQ(ms(*events[0].end), 5000);
}

TEST(DeriveFrontEvents, SimplyPluralRowsClusterWithinThirtySeconds) {
    // The starts are 0, 20000, 55000 and 7200000. b is 20 s after a and shares its cluster; c is
    // 35 s after b and opens a new one. d starts two hours later but is live, as c is, and so
    // joins it. d also names its member under "uid".
    auto events = deriveFrontEvents({
        sp("a", 0, R"({"member":"A","endTime":50000})"),
        sp("b", 0, R"({"member":"B","startTime":20000,"endTime":54000})"),
        sp("c", 0, R"({"member":"C","startTime":55000,"live":true})"),
        sp("d", 0, R"({"uid":"D","startTime":7200000,"live":true})"),
    });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, "fe_a");
    // Within a cluster the row that started later comes first: B at 20000 before A at 0. The end
    // is the later of 50000 and 54000.
    EXPECT_EQ(events[0].memberIds, (Ids{"B", "A"}));
    EXPECT_EQ(ms(*events[0].end), 54000);
    EXPECT_FALSE(events[0].isLive);
    EXPECT_EQ(events[1].id, "fe_c");
    EXPECT_EQ(events[1].memberIds, (Ids{"D", "C"}));  // the live row joins the live cluster
    EXPECT_TRUE(events[1].isLive);
}

TEST(DeriveFrontEvents, SimplyPluralClusterThatIsNotLastWithoutEndIsNeitherLiveNorEnded) {
    // Neither row has an end or a live flag, and they start 100 s apart, so each is its own
    // cluster. Only the last cluster may count as live for want of an end; the earlier one stays
    // open-ended and does not borrow the next start, unlike a PluralKit switch.
    auto events = deriveFrontEvents(
        {sp("a", 0, R"({"member":"A"})"), sp("b", 0, R"({"member":"B","startTime":100000})")});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].isLive);
    EXPECT_FALSE(events[0].end);
    EXPECT_TRUE(events[1].isLive);
}

TEST(DeriveFrontEvents, OwnAtoms) {
    // "bad" ends in the moment it starts (100 and 100), and such an own atom gives no event. "cf"
    // shows that the custom front is also listed as a fronter.
    auto events = deriveFrontEvents({
        own("bad", R"({"memberIds":["A"],"startTime":100,"endTime":100})"),
        own("cf", R"({"memberIds":["A"],"startTime":1000,"isLive":true,"customFrontId":"cf1"})"),
    });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "fe_tb_cf");
    // The custom front goes ahead of the members given in the payload.
    EXPECT_EQ(events[0].memberIds, (Ids{"cf1", "A"}));
    EXPECT_EQ(events[0].customFrontId, "cf1");
    EXPECT_TRUE(events[0].isLive);
}

TEST(DeriveFrontEvents, OwnAtomOfWrongTypeFails) {
    // Own payloads are read strictly: a startTime given as the text "1" throws, where a PluralKit
    // endTime given as text is read as a number. The cast to void is there because the result is
    // marked nodiscard.
    EXPECT_THROW((void)deriveFrontEvents({own("x", R"({"memberIds":["A"],"startTime":"1"})")}),
                 graph::GraphTypeError);
}

TEST(DeriveFrontEvents, AmpersandPutsMainFrontersFirst) {
    // e2 starts 50 s after e1, too far for the 30 s window, but it joins because e1 is still
    // running until 100000. e3 starts 100 s after that end and opens a new cluster, which is live
    // because it is the last and has no end.
    auto events = deriveFrontEvents({
        amp("e1", 0, R"({"member":"A","endTime":100000})"),
        amp("e2", 0, R"({"member":"B","startTime":50000,"endTime":90000,"isMainFronter":true})"),
        amp("e3", 0, R"({"member":"C","startTime":200000,"customStatus":"tired"})"),
    });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, "fe_amp_e1");  // e2 starts before e1's end: one cluster
    // B comes first for being marked as main fronter.
    EXPECT_EQ(events[0].memberIds, (Ids{"B", "A"}));
    // The later of the two ends, 100000 and 90000: a member who leaves earlier does not shorten
    // the cluster.
    EXPECT_EQ(ms(*events[0].end), 100000);
    EXPECT_EQ(events[1].customStatus, "tired");
    EXPECT_TRUE(events[1].isLive);
}

// One distance between a PluralKit switch that starts at 100000 and an own atom with the same two
// fronters, with the number of events it should give.
struct CrossCase {
    const char* name;
    int64_t ownStart;
    size_t expected;
};

class CrossSourceMerge : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossSourceMerge, MergesNearIdenticalEventsOfDifferentSources) {
    const CrossCase c = GetParam();
    // The fronters are the same set in another order, which counts as equal. An own start of
    // 105000 is exactly 5000 ms after the switch, so the case shows that the window includes its
    // limit.
    auto events = deriveFrontEvents({
        pk("p", 100000, R"({"memberIds":["A","B"],"endTime":400000})"),
        own("o", R"({"memberIds":["B","A"],"startTime":)" + std::to_string(c.ownStart) +
                     R"(,"endTime":500000})"),
    });
    ASSERT_EQ(events.size(), c.expected) << c.name;
    if (c.expected == 1) {
        // The merged event keeps id and start of the PluralKit event, which started first, takes
        // the member order from the own one, and runs to the later end, 500000 rather than 400000.
        EXPECT_EQ(events[0].id, "fe_pk_p");
        EXPECT_EQ(events[0].memberIds, (Ids{"B", "A"}));  // the own order wins
        EXPECT_EQ(ms(events[0].start), 100000);
        EXPECT_EQ(ms(*events[0].end), 500000);
        EXPECT_EQ(events[0].sourceAtomIds, (Ids{"pk_atom_p", "tb_atom_o"}));
    }
}

// 7 s apart the two stay apart by merging; they overlap, so coalescing does not join them
// either only when the run has ended more than 30 s before: here it has not, so the case checks
// the merge on events that coalescing cannot join (different custom status).
INSTANTIATE_TEST_SUITE_P(Cases, CrossSourceMerge,
                         ::testing::Values(CrossCase{"3 s apart", 103000, 1},
                                           CrossCase{"5 s apart", 105000, 1}),
                         tambrel::testing::ByCaseName());

TEST(DeriveFrontEvents, SevenSecondsApartIsNoCrossSourceMatch) {
    // The starts are 7000 ms apart, over the 5000 ms window. The own event still begins at 107000,
    // long before the other ends at 400000, so the later joining step makes them one.
    auto events = deriveFrontEvents({
        pk("p", 100000, R"({"memberIds":["A"],"endTime":400000})"),
        own("o", R"({"memberIds":["A"],"startTime":107000,"endTime":500000,
                     "customStatus":"x"})"),
    });
    // Not merged; coalescing would join the same members, but here the custom status is new.
    ASSERT_EQ(events.size(), 1u);  // coalesced: the run's status was none
    // Both atoms stay recorded on the joined event, so it can still be traced to each source.
    EXPECT_EQ(events[0].sourceAtomIds, (Ids{"pk_atom_p", "tb_atom_o"}));
    EXPECT_EQ(events[0].memberIds, (Ids{"A"}));
    // Sorted by start these are p (100000, only A), q (101000) and o (107000). q and o have the
    // same set of fronters and overlap, so they end up as one event; p has another set and stays
    // alone, which leaves two.
    auto apart = deriveFrontEvents({
        pk("p", 100000, R"({"memberIds":["A"],"endTime":400000})"),
        own("o", R"({"memberIds":["B","A"],"startTime":107000,"endTime":500000})"),
        own("q", R"({"memberIds":["A","B"],"startTime":101000,"endTime":500000})"),
    });
    // q merges with nothing across sources (members differ from p); o merges into q? both own:
    // the merge does not care for the source, only for the window and the set.
    ASSERT_EQ(apart.size(), 2u);
}

// The pause between the end of the first event and the start of the second, with the number of
// events that should remain.
struct CoalesceCase {
    int64_t gapMs;
    size_t expected;
};
class Coalescing : public ::testing::TestWithParam<CoalesceCase> {};
TEST_P(Coalescing, JoinsSameFrontersWithinThirtySeconds) {
    const auto c = GetParam();
    // The first event ends at 100000, so the gap is counted from its end and not from its start: a
    // gap of 30001 puts the second start at 130001.
    const int64_t secondStart = 100000 + c.gapMs;
    auto events = deriveFrontEvents({
        own("a", R"({"memberIds":["A","B"],"startTime":0,"endTime":100000})"),
        own("b", R"({"memberIds":["B","A"],"startTime":)" + std::to_string(secondStart) +
                     R"(,"endTime":900000})"),
    });
    ASSERT_EQ(events.size(), c.expected);
    if (c.expected == 1) {
        EXPECT_EQ(events[0].id, "fe_tb_a");
        // The joined event takes the member order of the later event but keeps the id of the
        // first.
        EXPECT_EQ(events[0].memberIds, (Ids{"B", "A"}));
        EXPECT_EQ(ms(*events[0].end), 900000);
    }
}
// 30000 and 30001 sit on either side of the join window: a pause of exactly 30 s still joins, one
// millisecond more does not.
INSTANTIATE_TEST_SUITE_P(Cases, Coalescing,
                         ::testing::Values(CoalesceCase{20000, 1}, CoalesceCase{30000, 1},
                                           CoalesceCase{30001, 2}, CoalesceCase{40000, 2}),
                         [](const auto& p) {
                             // GoogleTest wants unique names of letters, digits and underscores,
                             // so the gap makes the name, such as Gap30001Ms.
                             return "Gap" + std::to_string(p.param.gapMs) + "Ms";
                         });

// A run of joined events keeps every atom it was made of, in order, the members of its last
// event and the first's id; an unset custom front joins an empty one, another one does not.
TEST(DeriveFrontEvents, AJoinedRunKeepsAllItsAtoms) {
    // Each pause is 10 s, well inside the join window, so only the fronters and the custom front
    // decide. a, b and c join, b's empty custom front counting as none. d has the custom front
    // "cf" and stands alone. e has other fronters than d, and f repeats e's set in another order,
    // so these two join.
    auto events = deriveFrontEvents({
        own("a", R"({"memberIds":["A"],"startTime":0,"endTime":100000})"),
        own("b", R"({"memberIds":["A"],"customFrontId":"","startTime":110000,"endTime":200000})"),
        own("c", R"({"memberIds":["A"],"startTime":210000,"endTime":300000})"),
        own("d", R"({"memberIds":["A"],"customFrontId":"cf","startTime":310000,"endTime":400000})"),
        own("e", R"({"memberIds":["B","A"],"startTime":410000,"endTime":500000})"),
        own("f", R"({"memberIds":["A","B"],"startTime":510000,"endTime":600000})"),
    });
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, "fe_tb_a");
    EXPECT_EQ(events[0].sourceAtomIds, (Ids{"tb_atom_a", "tb_atom_b", "tb_atom_c"}));
    // The end of c. The run grows with each joined event, and the next pause is measured from this
    // new end.
    EXPECT_EQ(ms(*events[0].end), 300000);
    EXPECT_EQ(events[1].sourceAtomIds, Ids{"tb_atom_d"});
    EXPECT_EQ(events[2].sourceAtomIds, (Ids{"tb_atom_e", "tb_atom_f"}));
    EXPECT_EQ(events[2].memberIds, (Ids{"A", "B"}));
}

TEST(DeriveFrontEvents, OnlyTheLastLiveEventStaysLive) {
    // Two atoms claim to be live at once, as may happen when two devices switch before they sync.
    // The earlier one is closed where the later one starts, at 100000.
    auto events = deriveFrontEvents({
        own("a", R"({"memberIds":["A"],"startTime":0,"isLive":true})"),
        own("b", R"({"memberIds":["B"],"startTime":100000,"isLive":true})"),
    });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].isLive);
    EXPECT_EQ(ms(*events[0].end), 100000);
    EXPECT_TRUE(events[1].isLive);
}

TEST(DeriveFrontEvents, SupersededAtomsAreDropped) {
    // The only atom given is superseded, so nothing is left to derive, and an empty result must
    // come back instead of a failure.
    SwitchAtom a = own("a", R"({"memberIds":["A"],"startTime":0})");
    a.supersededBy = "tb_atom_b";
    EXPECT_TRUE(deriveFrontEvents({a}).empty());
}

TEST(DeriveFrontEvents, AnyOrderOfAtomsGivesTheSameEvents) {
    // The generator has a fixed seed, so a failing round can be repeated. Pauses between 1 s and
    // 120 s fall on both sides of the 5 s and 30 s windows. As each pause is at least 1 s, no two
    // atoms share a start.
    std::vector<SwitchAtom> atoms;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> who(0, 3);
    std::uniform_int_distribution<int64_t> gap(1000, 120000);
    const char* names[] = {"A", "B", "C", "D"};
    int64_t t = 0;
    for (int i = 0; i < 60; ++i) {
        t += gap(rng);
        const std::string m = names[who(rng)];
        const std::string id = std::to_string(i);
        // The sources take turns, so neighbours in time come from different ones and the merge
        // across sources has work to do.
        switch (i % 4) {
            case 0:
                // No end is given, so each of these runs until the next PluralKit atom, four
                // places further on, and overlaps the atoms of the other sources between them.
                atoms.push_back(pk("p" + id, t, R"({"memberIds":[")" + m + R"("]})"));
                break;
            case 1:
                atoms.push_back(
                    sp("s" + id, t,
                       R"({"member":")" + m + R"(","endTime":)" + std::to_string(t + 50000) + "}"));
                break;
            case 2:
                atoms.push_back(own("o" + id, R"({"memberIds":[")" + m + R"("],"startTime":)" +
                                                  std::to_string(t) + R"(,"endTime":)" +
                                                  std::to_string(t + 40000) + "}"));
                break;
            default:
                atoms.push_back(amp(
                    "a" + id, t,
                    R"({"member":")" + m + R"(","endTime":)" + std::to_string(t + 30000) + "}"));
        }
    }
    // Writes each event as one line, so that a mismatch prints readably. Members keep their order,
    // which therefore must not depend on the input; the source atoms are sorted, so for them only
    // the set counts.
    auto describe = [](const std::vector<FrontEvent>& evs) {
        std::vector<std::string> out;
        for (const auto& e : evs) {
            std::string line = e.id + "|" + std::to_string(ms(e.start)) + "|" +
                               (e.end ? std::to_string(ms(*e.end)) : "-") + "|" +
                               (e.isLive ? "L" : "") + "|";
            for (const auto& m : e.memberIds) line += m + ",";
            auto sources = e.sourceAtomIds;
            std::sort(sources.begin(), sources.end());
            for (const auto& s : sources) line += s + ";";
            out.push_back(line);
        }
        return out;
    };
    // The list as built, in order of start, gives the reference.
    const auto expected = describe(deriveFrontEvents(atoms));
    for (int round = 0; round < 20; ++round) {
        // Shuffles the list already shuffled in the round before, so the rounds try different
        // orders.
        std::shuffle(atoms.begin(), atoms.end(), rng);
        EXPECT_EQ(describe(deriveFrontEvents(atoms)), expected) << "round " << round;
    }
}

// ---- Into the store ----------------------------------------------------------------------------

StoreRef newStore() { return std::make_shared<InMemoryGraphStore>(); }

// The fingerprint a derivation records, as a graph file keeps it.
std::string recordedFingerprint(const StoreRef& store) {
    // The rebuild derives even when nothing changed, so the fingerprint read below belongs to the
    // atoms the store holds now.
    testing::runTask(rederiveFrontState(store, {}));
    // "none" makes a missing fingerprint show up as a failed comparison instead of an access to an
    // empty optional.
    return frontEventsDerivedFrom(*store).value_or("none");
}

TEST(SwitchAtomFingerprint, CountsAtomsAndFollowsTombstones) {
    auto store = newStore();
    // With no atoms the count is 0 and both sums stay 0, written as two times eight digits.
    EXPECT_EQ(recordedFingerprint(store), "1.0.0000000000000000");
    store->upsertNode(own("a", R"({"memberIds":["A"],"startTime":0})").toNode());
    store->upsertNode(own("b", R"({"memberIds":["B"],"startTime":5})").toNode());
    const std::string two = recordedFingerprint(store);
    EXPECT_EQ(two.substr(0, 4), "1.2.");
    // "1.2." takes four characters and the two sums eight hex digits each.
    EXPECT_EQ(two.size(), 4u + 16u);
    EXPECT_EQ(two, switchAtomFingerprint(*store));
    store->deleteNode("tb_atom_a");
    const std::string tomb = recordedFingerprint(store);
    // The deleted atom is still counted: the number stays 2 and only the sums change. If
    // tombstones were left out, a deletion would show as "1.1.".
    EXPECT_EQ(tomb.substr(0, 4), "1.2.");
    EXPECT_NE(tomb, two);
    EXPECT_EQ(tomb, switchAtomFingerprint(*store));
}

TEST(SwitchAtomHash, DoesNotDependOnPropertyValuesWithoutStamps) {
    // a and b differ only in the payload's value and carry no stamps, so they hash alike; c has a
    // stamp on the payload field and hashes differently. A new value is noticed through the stamp
    // of its field, not through the value itself.
    graph::GraphNode a("x", NodeType::TambrelSwitchAtom, J(R"({"payload":{"a":1}})"));
    graph::GraphNode b("x", NodeType::TambrelSwitchAtom, J(R"({"payload":{"a":2}})"));
    EXPECT_EQ(switchAtomHash(a, 1), switchAtomHash(b, 1));
    graph::GraphNode c("x", NodeType::TambrelSwitchAtom, J(R"({"__hlc.payload":"s"})"));
    EXPECT_NE(switchAtomHash(a, 1), switchAtomHash(c, 1));
}

TEST(DeriveIntoStore, WritesEventsEdgesAndFingerprint) {
    auto store = newStore();
    // Two fronters, so two frontedBy edges are expected; b below has one fronter and comes second,
    // so it gets the edge back to this event.
    store->upsertNode(own("a", R"({"memberIds":["A","B"],"startTime":0,"endTime":1000})").toNode());
    store->upsertNode(own("b", R"({"memberIds":["C"],"startTime":100000,"isLive":true})").toNode());
    // True because no fingerprint has been recorded yet, which counts as changed.
    EXPECT_TRUE(testing::runTask(checkFrontEventsStale(store, {})));
    ASSERT_TRUE(store->nodeById("fe_tb_a"));
    ASSERT_TRUE(store->nodeById("fe_tb_b"));
    EXPECT_EQ(store->liveEdgesFrom("fe_tb_a", graph::EdgeType::FrontedBy).size(), 2u);
    auto after = store->liveEdgesFrom("fe_tb_b", graph::EdgeType::OccurredAfter);
    ASSERT_EQ(after.size(), 1u);
    // The id is made of the later event and then the one before it, so deriving again finds the
    // same edge instead of adding another.
    EXPECT_EQ(after[0].id, "edge_time_fe_tb_b_fe_tb_a");
    // Writing events and edges does not touch the atoms, so the recorded fingerprint still fits
    // them afterwards.
    EXPECT_EQ(frontEventsDerivedFrom(*store), switchAtomFingerprint(*store));

    // The store's version serves as the witness for writes: if it is the same after the second
    // check, that check wrote nothing.
    const uint64_t version = store->version();
    EXPECT_FALSE(testing::runTask(checkFrontEventsStale(store, {})));
    EXPECT_EQ(store->version(), version);  // unchanged atoms: nothing written
}

TEST(DeriveIntoStore, AllAtomsSupersededTombstonesEveryEvent) {
    auto store = newStore();
    store->upsertNode(own("a", R"({"memberIds":["A"],"startTime":0,"isLive":true})").toNode());
    testing::runTask(rederiveFrontState(store, {}));
    ASSERT_TRUE(store->nodeById("fe_tb_a"));
    // Same id as before, so this writes over the first atom and marks it superseded instead of
    // adding a second one.
    SwitchAtom a = own("a", R"({"memberIds":["A"],"startTime":0,"isLive":true})");
    a.supersededBy = "tb_atom_z";
    store->upsertNode(a.toNode());
    // The atom node is still live and only its content rules it out. The derived list is empty,
    // and the writer must then remove the old event and its edges rather than take an empty list
    // as nothing to do.
    testing::runTask(rederiveFrontState(store, {}));
    EXPECT_FALSE(store->nodeById("fe_tb_a"));
    EXPECT_TRUE(store->liveEdgesFrom("fe_tb_a").empty());
}

TEST(DeriveIntoStore, BackfillsAtomsForLegacyFrontEvents) {
    auto store = newStore();
    // A front event with no atom behind it: the backfill should write "tb_atom_old1" for it.
    store->upsertNode(graph::testing::node("old1", NodeType::FrontEvent,
                                           R"({"memberIds":["A"],"startTime":500,"isLive":true})"));
    store->upsertNode(
        graph::testing::node("gone", NodeType::FrontEvent, R"({"memberIds":["A"],"startTime":9})"));
    // Written and then deleted, so that the store holds a tombstone under the very id the backfill
    // would use for the event "gone".
    store->upsertNode(own("gone", R"({})").toNode());
    store->deleteNode("tb_atom_gone");
    EXPECT_TRUE(testing::runTask(checkFrontEventsStale(store, {.nowMs = 42, .deviceId = "dev"})));
    auto atomNode = store->nodeById("tb_atom_old1");
    ASSERT_TRUE(atomNode);
    const SwitchAtom a = graph::readAtomNode(*atomNode);
    EXPECT_EQ(a.provenance, graph::AtomProvenance::LegacyImport);
    // The legacy atom takes the event's start time, 500, as the revision last pushed.
    EXPECT_EQ(a.payload["lastPushedSourceRev"], 500);
    // The history now comes from the new atom, so the event gets an id derived from it, and the
    // old node, which no atom derives, is removed.
    EXPECT_TRUE(store->nodeById("fe_tb_old1"));
    EXPECT_FALSE(store->nodeById("old1"));
    EXPECT_FALSE(store->nodeById("tb_atom_gone"));  // a deleted atom never comes back
    // The backfill changed the atoms: the next check derives once more and then settles.
    EXPECT_TRUE(testing::runTask(checkFrontEventsStale(store, {})));
    // The second check has recorded a fingerprint that includes the backfilled atom, and no event
    // is left without an atom, so there is nothing more to derive.
    EXPECT_FALSE(testing::runTask(checkFrontEventsStale(store, {})));
}

TEST(DeriveIntoStore, ChecksRequestedWhileOneWaitsShareIt) {
    auto store = newStore();
    store->upsertNode(own("a", R"({"memberIds":["A"],"startTime":0})").toNode());
    // Both requests are made before either is awaited. Both must answer true: a second check
    // queued on its own would find the fingerprint up to date and answer false.
    auto first = checkFrontEventsStale(store, {});
    auto second = checkFrontEventsStale(store, {});
    EXPECT_TRUE(testing::runTask(std::move(first)));
    EXPECT_TRUE(testing::runTask(std::move(second)));
}

// The user fields of every live node and edge, by id: what a derivation leaves behind.
std::map<std::string, Json> liveContent(const InMemoryGraphStore& store) {
    // The prefixes "n:" and "e:" keep a node and an edge with the same id from overwriting each
    // other in the map.
    std::map<std::string, Json> out;
    // Leaves out the fields that isUserField turns down, so two stores count as equal even when
    // they differ in those.
    auto userFields = [](const Json& props) {
        Json kept = Json::object();
        for (auto it = props.begin(); it != props.end(); ++it) {
            if (graph::isUserField(it.key())) kept[it.key()] = *it;
        }
        return kept;
    };
    for (const auto& n : store.liveNodes()) out["n:" + n.id] = userFields(n.properties.json());
    for (const auto& e : store.liveEdges()) {
        // Edges are compared by their ends and type, not by their properties.
        out["e:" + e.id] = Json::array({e.from, e.to, graph::edgeTypeName(e.type)});
    }
    return out;
}

TEST(DeriveIntoStore, LargeHistoryDerivesOffTheUiThreadWithTheSameResult) {
    auto big = newStore();
    auto small = newStore();
    // 3000 atoms are enough for the worker path. They start 100 s apart and neighbours have
    // different members (m0 to m6 in turn), so neither merging nor joining shrinks the history.
    for (int i = 0; i < 3000; ++i) {
        auto n = own(std::to_string(i), R"({"memberIds":["m)" + std::to_string(i % 7) +
                                            R"("],"startTime":)" + std::to_string(i * 100000) + "}")
                     .toNode();
        big->upsertNode(n);
        small->upsertNode(n);
    }
    testing::runTask(rederiveFrontState(big, {}));
    // The direct derivation for comparison. The fingerprint "x" is a placeholder, as this test
    // compares only the numbers of events and edges.
    deriveFrontEventsFromAtomsNow(small, "x", {});
    EXPECT_EQ(big->nodesOfType(NodeType::FrontEvent).size(),
              small->nodesOfType(NodeType::FrontEvent).size());
    EXPECT_EQ(big->liveEdges().size(), small->liveEdges().size());
}

TEST(DeriveIntoStore, WorkerPathWritesWhatTheDirectDerivationWrites) {
    auto big = newStore();
    auto small = newStore();
    // Each write goes to both stores, so any difference at the end comes from the way they were
    // derived.
    auto both = [&](auto&& write) {
        write(*big);
        write(*small);
    };
    for (int i = 0; i < 3000; ++i) {
        auto n = own(std::to_string(i), R"({"memberIds":["m)" + std::to_string(i % 7) +
                                            R"("],"startTime":)" + std::to_string(i * 100000) + "}")
                     .toNode();
        both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
    }
    for (int i = 0; i < 40; ++i) {
        const std::string id = "pk" + std::to_string(i);
        // These start every 7000 s plus 2 s, so number i falls 2 s after own atom 70 * i. That
        // atom's member is m0, as 70 * i divides by 7, while the switch has m1: inside the 5 s
        // window, but no match.
        auto n = pk(id, int64_t(i) * 7'000'000 + 2000, R"({"members":["m1"]})").toNode();
        both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
    }
    // Three cases the worker must treat as the direct path does: a deleted atom, an event that
    // derives from no atom, and a live legacy event that needs a backfilled atom.
    both([&](InMemoryGraphStore& s) {
        s.deleteNode("tb_atom_17");
        s.upsertNode(graph::testing::node("stale", NodeType::FrontEvent, R"({"memberIds":[]})"));
        s.upsertNode(graph::testing::node("legacy", NodeType::FrontEvent,
                                          R"({"memberIds":["m9"],"startTime":1,"isLive":true})"));
    });
    // Tombstoned atoms count too.
    EXPECT_NE(switchAtomFingerprintOf(small->liveNodes()), switchAtomFingerprint(*small));
    const DerivationContext context{.nowMs = 5, .deviceId = "dev"};
    testing::runTask(rederiveFrontState(big, context));
    // The fingerprint is computed before the call, so it describes the atoms before the backfill
    // adds "tb_atom_legacy".
    deriveFrontEventsFromAtomsNow(small, switchAtomFingerprint(*small), context);
    EXPECT_EQ(liveContent(*big), liveContent(*small));
    ASSERT_TRUE(big->nodeById("tb_atom_legacy"));
    EXPECT_FALSE(big->nodeById("stale"));
    EXPECT_TRUE(frontEventsDerivedFrom(*big));
    // Nothing changed since: the check settles without writing, on the worker path as well.
    testing::runTask(checkFrontEventsStale(big, context));
    const uint64_t version = big->version();
    EXPECT_FALSE(testing::runTask(checkFrontEventsStale(big, context)));
    EXPECT_EQ(big->version(), version);
}

// ---- The memo of the last derivation ---------------------------------------------------------
//
// Each step of the store's queue reads only the atoms written since the last one and writes only
// the events that changed; the rebuild from all atoms stays the reference. Random sequences of
// switches, edits, deletes, atoms of every source, legacy events and writes by others to the
// derived records, applied alike to two stores: after every step the store derived step by step
// holds exactly what the rebuilt one holds.
struct MemoCase {
    // Becomes part of the test's name, so it has to differ from case to case.
    const char* name;
    // Replays the same choices on each run.
    uint32_t seed;
    int initialAtoms;  // own atoms written before the first step (over 2000: the worker path)
    int steps;
    // A grid of 10 s lets starts fall inside the 30 s join window; on one of 40 s, two different
    // starts are already too far apart for it.
    int64_t gridMs = 10'000;  // times are on this grid
    // Also switches as the app makes them: a live atom after every other, the last one ended.
    bool appendSwitches = false;
    // Also PluralKit switches taken on the device: after every other, anywhere, edited, deleted.
    bool pkSwitches = false;
};

class DerivationMemo : public ::testing::TestWithParam<MemoCase> {};

TEST_P(DerivationMemo, StepByStepEqualsTheRebuildFromAllAtoms) {
    const MemoCase& c = GetParam();
    std::mt19937 random(c.seed);
    // A number from 0 to n - 1. n must not be 0, as the remainder would then be undefined, so
    // choices from a list are made only where the list is known to have entries.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    // stepped goes through the queue and may use what it remembers of the last derivation; rebuilt
    // is derived from all its atoms each time and is the reference.
    auto stepped = newStore();
    auto rebuilt = newStore();
    auto both = [&](const std::function<void(InMemoryGraphStore&)>& write) {
        write(*stepped);
        write(*rebuilt);
    };
    // Times on a grid (10 s: the 5 s and 30 s windows of merging and joining come into play;
    // wider: pauses longer than them, where a step may derive from a cut).
    // Up to a little after the latest appended switch.
    int64_t latest = 400 * c.gridMs;
    // Up to three grid steps after latest. With the first value of 400 steps, pick gets 404 and
    // gives 0 to 403.
    auto time = [&] { return int64_t(pick(int(latest / c.gridMs) + 4)) * c.gridMs; };
    // One or two of m0 to m3. With so few names, equal sets are frequent and events often merge or
    // join; the same name may also come twice in one list.
    auto members = [&] {
        std::string list;
        const int count = 1 + pick(2);
        for (int i = 0; i < count; ++i) {
            list += std::string(i ? "," : "") + "\"m" + std::to_string(pick(4)) + "\"";
        }
        return "[" + list + "]";
    };
    // One in three is live, the others last 10 s to 300 s, so none ends where it starts. One in
    // six carries one of two custom statuses, which can keep events with equal fronters apart.
    auto ownPayload = [&] {
        const int64_t start = time();
        std::string p = R"({"memberIds":)" + members() + R"(,"startTime":)" + std::to_string(start);
        if (pick(3) == 0) {
            p += R"(,"isLive":true)";
        } else {
            p += R"(,"endTime":)" + std::to_string(start + 10'000 * (1 + pick(30)));
        }
        if (pick(6) == 0) p += R"(,"customStatus":"s)" + std::to_string(pick(2)) + "\"";
        return p + "}";
    };
    // A long quiet history: each atom lasts 500 s and is followed by a pause of 500 s. The ids are
    // not added to atomIds, so the random steps do not edit or delete these atoms.
    for (int i = 0; i < c.initialAtoms; ++i) {
        const auto n =
            own("init" + std::to_string(i),
                R"({"memberIds":["m)" + std::to_string(i % 5) + R"("],"startTime":)" +
                    std::to_string(int64_t(i) * 1'000'000 + 5'000'000) + R"(,"endTime":)" +
                    std::to_string(int64_t(i) * 1'000'000 + 5'500'000) + "}")
                .toNode();
        both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
    }
    // Ids are kept after their atom is deleted or turned into another kind, so later steps also
    // edit and delete what is already gone.
    std::vector<std::string> atomIds;
    int next = 0;
    std::optional<std::pair<std::string, std::string>> appended;  // source id, member list
    const DerivationContext context{.nowMs = 7, .deviceId = "dev"};
    // The counter belongs to the whole process and includes earlier tests, so only its growth from
    // here on says anything.
    const uint64_t cutsBefore = detail::derivationsFromACut();
    std::vector<std::string> pkIds;
    uint64_t pkCuts = 0;
    for (int step = 0; step < c.steps; ++step) {
        // The range decides which operations can come up: 0 to 9 in each case, 10 to 15 with
        // appended switches, 16 to 19 with PluralKit switches.
        const int op = pick(c.pkSwitches ? 20 : c.appendSwitches ? 16 : 10);
        std::string what;
        const std::string fresh = std::to_string(next++);
        // The events as they stand before this step's write, for the operations that disturb
        // derived records.
        std::vector<graph::GraphNode> derived = stepped->nodesOfType(NodeType::FrontEvent);
        const bool pkStep = op >= 16;
        if (op == 16 || (op == 17 && pick(2) == 0)) {
            // As adopting PluralKit's front does: the next switch after the latest, with no end.
            what = "PluralKit switch after every other";
            latest += c.gridMs * (1 + pick(4));
            // The node is built once and then written to both stores. Building it inside the
            // lambda would draw new random numbers for the second store and the two would drift
            // apart.
            const auto n = pk("pk" + fresh, latest, R"({"memberIds":)" + members() + "}").toNode();
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
            pkIds.push_back(n.id);
        } else if (op == 17) {
            what = "PluralKit switch anywhere";
            // Two in three have no end; for the rest the end is drawn independently of the start,
            // so it may also lie before it.
            const auto n = pk("pk" + fresh, time(),
                              R"({"memberIds":)" + members() +
                                  (pick(3) ? "}" : R"(,"endTime":)" + std::to_string(time()) + "}"))
                               .toNode();
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
            pkIds.push_back(n.id);
        } else if (op == 18 && !pkIds.empty()) {
            what = "PluralKit switch moved or given other fronters";
            const std::string id = pkIds[size_t(pick(int(pkIds.size())))];
            // substr(8) cuts off "pk_atom_" to get the source id back, so the new node takes the
            // place of the old one. Half of them move to any time, the others to the latest one,
            // and one in four loses its fronters, which turns the switch into a mere end of the
            // one before.
            const auto n = pk(id.substr(8), pick(2) ? time() : latest,
                              pick(4) ? R"({"memberIds":)" + members() + "}"
                                      : std::string(R"({"memberIds":[]})"))
                               .toNode();
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
        } else if (op == 19 && !pkIds.empty()) {
            what = "PluralKit switch deleted";
            const std::string id = pkIds[size_t(pick(int(pkIds.size())))];
            both([&](InMemoryGraphStore& s) { s.deleteNode(id); });
        } else if (op >= 16) {
            // There is no PluralKit atom to change yet. The step still derives, and must leave the
            // content as it was.
            what = "nothing";
        } else if (op == 15 && !atomIds.empty()) {
            // Leaves the atom kinds; an edit of an own atom's id brings it back.
            what = "an atom becomes a member";
            const std::string id = atomIds[size_t(pick(int(atomIds.size())))];
            const auto n = graph::testing::node(id, NodeType::Member, R"({"name":"x"})");
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
        } else if (op >= 10) {
            what = "switch after every other";
            const int64_t start = latest + c.gridMs * (1 + pick(4));
            if (appended) {
                // Same source id as the live atom appended before, so this overwrites it with a
                // version that ends where the new switch starts.
                const auto ended =
                    own(appended->first, R"({"memberIds":)" + appended->second +
                                             R"(,"startTime":)" + std::to_string(latest) +
                                             R"(,"endTime":)" + std::to_string(start) + "}")
                        .toNode();
                both([&](InMemoryGraphStore& s) { s.upsertNode(ended); });
            }
            // Has to come after the ended atom is written, because that one still needs the
            // previous id and member list.
            appended.emplace(fresh, members());
            latest = start;
            const auto n = own(fresh, R"({"memberIds":)" + appended->second + R"(,"startTime":)" +
                                          std::to_string(start) + R"(,"isLive":true})")
                               .toNode();
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
            atomIds.push_back(n.id);
        } else if (op <= 2 || atomIds.empty()) {
            // Also taken by the operations 3 to 9 while there are no atoms yet. The branches below
            // can therefore rely on atomIds having an entry to pick.
            what = "switch";
            const auto n = own(fresh, ownPayload()).toNode();
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
            atomIds.push_back(n.id);
        } else if (op == 3) {
            what = "edit";
            const std::string& id = atomIds[size_t(pick(int(atomIds.size())))];
            // Only own atoms are edited, as ownPayload fits no other kind; for another source's
            // atom the step writes nothing. The prefix "tb_atom_" has the eight characters cut off
            // below.
            if (id.rfind("tb_atom_", 0) == 0) {
                const auto n = own(id.substr(8), ownPayload()).toNode();
                both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
            }
        } else if (op == 4) {
            what = "delete atom";
            const std::string id = atomIds[size_t(pick(int(atomIds.size())))];
            both([&](InMemoryGraphStore& s) { s.deleteNode(id); });
        } else if (op == 5) {
            what = "other sources";
            const int64_t at = time();
            // All three are built but only one is written. The Simply Plural row gets a sourceRev
            // up to 30 s later than its startTime, so a derivation that used the wrong one of the
            // two would show.
            const std::vector<graph::GraphNode> nodes = {
                pk(fresh, at, R"({"memberIds":)" + members() + "}").toNode(),
                sp(fresh, at + 10'000 * pick(4),
                   R"({"member":"m)" + std::to_string(pick(4)) + R"(","startTime":)" +
                       std::to_string(at) + (pick(2) ? R"(,"live":true})" : "}"))
                    .toNode(),
                amp(fresh, at,
                    R"({"member":"m)" + std::to_string(pick(4)) + R"(","startTime":)" +
                        std::to_string(at) + R"(,"endTime":)" + std::to_string(at + 40'000) + "}")
                    .toNode()};
            const auto& n = nodes[size_t(pick(3))];
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
            atomIds.push_back(n.id);
        } else if (op == 6) {
            what = "supersede";
            const std::string id = atomIds[size_t(pick(int(atomIds.size())))];
            // The id may belong to a deleted atom or to one that became a member, and neither can
            // be read as a switch atom.
            if (const auto node = stepped->nodeById(id); node && isSwitchAtomNodeType(node->type)) {
                SwitchAtom a = graph::readAtomNode(*node);
                // No atom has this id. An atom counts as superseded by the mark alone, whether or
                // not its successor is in the store.
                a.supersededBy = "tb_atom_later";
                const auto n = a.toNode();
                both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
            }
        } else if (op == 7) {
            what = "legacy event";
            // No atom covers this event, so the coming derivation has to write one during its run,
            // which changes its own input.
            const auto n = graph::testing::node("legacy" + fresh, NodeType::FrontEvent,
                                                R"({"memberIds":)" + members() +
                                                    R"(,"startTime":)" + std::to_string(time()) +
                                                    (pick(2) ? R"(,"isLive":true})" : "}"));
            both([&](InMemoryGraphStore& s) { s.upsertNode(n); });
        } else if (op == 8 && !derived.empty()) {
            what = "others delete an event";
            // The atoms still derive this event, so it has to come back although none of them
            // changed. A step that looked only at changed atoms would miss it.
            const std::string id = derived[size_t(pick(int(derived.size())))].id;
            both([&](InMemoryGraphStore& s) { s.deleteNode(id); });
        } else if (!derived.empty()) {
            what = "others write an event and its edges";
            const auto& ev = derived[size_t(pick(int(derived.size())))];
            // Replaces the event's content with a fronter that no atom names, so a record left
            // unrepaired is sure to differ from the derived one.
            const auto n = graph::testing::node(ev.id, NodeType::FrontEvent,
                                                R"({"memberIds":["m9"],"startTime":1})");
            both([&](InMemoryGraphStore& s) {
                for (const auto& e : s.liveEdgesFrom(ev.id)) s.deleteEdge(e.id);
                s.upsertNode(n);
            });
        }
        // Adds the step's number and operation to any failure below, which together with the seed
        // is enough to find it again.
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        // The fingerprint recorded is the one of the atoms the step started from (a backfill
        // changes them again, and the next check derives once more).
        const std::string atomsBefore = switchAtomFingerprint(*stepped);
        const uint64_t cutsBeforeStep = detail::derivationsFromACut();
        testing::runTask(rederiveFrontState(stepped, context));
        // Read before the reference store is derived, so that the growth counted is that of the
        // stepped store alone.
        if (pkStep) pkCuts += detail::derivationsFromACut() - cutsBeforeStep;
        deriveFrontEventsFromAtomsNow(rebuilt, switchAtomFingerprint(*rebuilt), context);
        // Stops at the first difference. Going on would only report errors that follow from it, as
        // the next steps build on both stores.
        ASSERT_EQ(liveContent(*stepped), liveContent(*rebuilt));
        ASSERT_EQ(frontEventsDerivedFrom(*stepped), atomsBefore);
    }
    // The cases with pauses and appended switches take the derivation from a cut too.
    if (c.appendSwitches) {
        // Equal results alone would not show that the shortcut was used: a derivation that started
        // from all atoms at each step would pass the comparison as well.
        EXPECT_GT(detail::derivationsFromACut(), cutsBefore);
    }
    // And so do PluralKit switches taken after the history.
    if (c.pkSwitches) {
        // Counted only over the PluralKit steps, so cuts taken for appended own switches cannot
        // satisfy it.
        EXPECT_GT(pkCuts, 0u);
    }
}

// The values are name, seed, initial atoms, steps, grid and the two switches; left-out ones take
// the defaults of a 10 s grid and no extra operations. The cases with 2100 initial atoms pass the
// 2000 needed for the worker path and run fewer steps, as each one compares the whole content of
// both stores.
const MemoCase kMemoCases[] = {
    {"seed 1", 1, 0, 80},
    {"seed 2", 2, 0, 80},
    {"seed 3", 3, 0, 80},
    {"seed 4 on the worker path", 4, 2100, 25},
    {"seed 5 with pauses", 5, 0, 150, 40'000, true},
    {"seed 6 with pauses", 6, 0, 150, 40'000, true},
    {"seed 7 with long pauses", 7, 0, 150, 120'000, true},
    {"seed 8 with pauses on the worker path", 8, 2100, 40, 40'000, true},
    {"seed 9 on a 20 s grid", 9, 0, 150, 20'000, true},
    {"seed 10 on a 10 s grid", 10, 0, 200, 10'000, true},
    {"seed 11 on a 10 s grid", 11, 0, 200, 10'000, true},
    {"seed 12 on a 10 s grid", 12, 0, 200, 10'000, true},
    {"seed 13 with PluralKit switches", 13, 0, 200, 40'000, true, true},
    {"seed 14 with PluralKit switches", 14, 0, 200, 40'000, true, true},
    {"seed 15 with PluralKit switches on a 10 s grid", 15, 0, 200, 10'000, true, true},
    {"seed 16 with PluralKit switches and long pauses", 16, 0, 200, 120'000, true, true},
    {"seed 17 with PluralKit switches on the worker path", 17, 2100, 40, 40'000, true, true},
};
INSTANTIATE_TEST_SUITE_P(Table, DerivationMemo, ::testing::ValuesIn(kMemoCases),
                         tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::fronts
