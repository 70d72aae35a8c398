/*
 * Checks how the reported field values of a member are picked, grouped per service and found again
 * after the store changes. The first tests hand a plain list of atoms to latestFieldValues; the
 * others put atoms into an InMemoryGraphStore as nodes and read the pages through
 * linkedSnapshotGroups. Where the index kept beside the store is at stake, the expected answer
 * comes from a second store with the same atoms, either a copy made after the write or one holding
 * them decoded, so a stale or misfiled index entry shows up as a difference.
 */
#include "members/linked_snapshots.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/graph_test_util.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::AtomProvenance;
using graph::FieldAtom;
using graph::testing::J;
using P = AtomProvenance;

// The value is JSON text that J parses, so a string needs its own quotes inside the raw literal:
// R"("Ash")" gives the string Ash. Device and target default to "d" and "m", which leaves a case
// to spell out just what it varies. Tests that need a stored record call toNode() on the result.
FieldAtom atom(std::string id, std::string field, const char* value, P provenance, int64_t rev,
               std::string device = "d", std::string target = "m") {
    FieldAtom a;
    a.id = std::move(id);
    a.targetNodeId = std::move(target);
    a.field = std::move(field);
    a.value = J(value);
    a.provenance = provenance;
    a.sourceRev = rev;
    a.deviceId = std::move(device);
    return a;
}

// Each case asks for member "m" with PkApi and PkExport as the admitted sources. The cases take
// the ordering rules one at a time, keeping the earlier criteria equal so that the next one has to
// decide.
TEST(LatestFieldValues, TheWinnerOfEachFieldByRevisionThenSourceThenDeviceThenId) {
    struct Case {
        const char* name;
        std::vector<FieldAtom> atoms;
        const char* expected;  // the "name" field's value, or null when it is not listed
    };
    // Revision 9 would beat the revision 2 of the atom it is paired with below, so "kept" can win
    // only if superseded atoms are left out before revisions are compared. In the device case
    // further down, the atom with the smaller id a1 wins through device "z", which shows that the
    // device is compared before the id.
    FieldAtom superseded = atom("a9", "name", R"("newest")", P::PkApi, 9);
    superseded.supersededBy = "a10";
    const Case cases[] = {
        {"same revision: the live API beats the export",
         {atom("a1", "name", R"("export")", P::PkExport, 3),
          atom("a2", "name", R"("api")", P::PkApi, 3)},
         R"("api")"},
        {"a newer revision beats a better source",
         {atom("a1", "name", R"("new")", P::PkExport, 4),
          atom("a2", "name", R"("old")", P::PkApi, 3)},
         R"("new")"},
        {"a superseded atom is never shown, even when newest",
         {atom("a1", "name", R"("kept")", P::PkApi, 2), superseded},
         R"("kept")"},
        {"ties fall to the device id",
         {atom("a1", "name", R"("z")", P::PkApi, 1, "z"),
          atom("a2", "name", R"("a")", P::PkApi, 1, "a")},
         R"("z")"},
        {"other sources do not count", {atom("a1", "name", R"("sp")", P::SpApi, 9)}, nullptr},
        {"another member's atom does not count",
         {atom("a1", "name", R"("other")", P::PkApi, 1, "d", "m2")},
         nullptr},
    };
    for (const Case& c : cases) {
        const FieldValueList values = latestFieldValues(c.atoms, "m", {P::PkApi, P::PkExport});
        if (c.expected == nullptr) {
            // A null expectation means that the field is missing from the list altogether, not
            // that it is listed with a null value.
            EXPECT_TRUE(values.empty()) << c.name;
            continue;
        }
        // An ASSERT leaves the test at once, which keeps the reads of values[0] below from
        // touching an empty list; it also means that the cases after a failed one do not run.
        ASSERT_EQ(values.size(), 1u) << c.name;
        EXPECT_EQ(values[0].first, "name") << c.name;
        EXPECT_EQ(values[0].second, J(c.expected)) << c.name;
    }
}

// The later "she" (revision 2) replaces "they" (revision 1), but pronouns keeps the first place it
// got from a1. Were the position taken from the winning atom a3, name would come first.
TEST(LatestFieldValues, FieldsKeepTheOrderTheyFirstCameUpIn) {
    const FieldValueList values =
        latestFieldValues({atom("a1", "pronouns", R"("they")", P::PkApi, 1),
                           atom("a2", "name", R"("Ash")", P::PkApi, 1),
                           atom("a3", "pronouns", R"("she")", P::PkApi, 2)},
                          "m", {P::PkApi});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<std::string, Json>("pronouns", "she")));
    EXPECT_EQ(values[1].first, "name");
}

// The member has an id and a stored description for PluralKit, while for Simply Plural there is
// just a reported name. The store is filled in another order than the pages are expected in, and
// one atom belongs to "m2".
TEST(LinkedSnapshotGroups, LinkedServicesShowTheirIdsAndReportedValuesInTheirOrder) {
    graph::InMemoryGraphStore store;
    store.upsertNode(atom("f1", "name", R"("Ash from SP")", P::SpExport, 1).toNode());
    store.upsertNode(atom("f2", "description", R"("reported")", P::PkApi, 1).toNode());
    store.upsertNode(atom("f3", "name", R"("elsewhere")", P::FlorApi, 1, "d", "m2").toNode());
    graph::Member member;
    member.id = "m";
    member.pkId = "abcde";
    member.pkDesc = "stored";
    member.tqAlterIds = {};
    const auto groups = linkedSnapshotGroups(store, member);
    // Two pages and not three: the FlorApi atom targets "m2", so it must not open a page for "m".
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "PluralKit");
    // The stored pkDesc and the reported description share one key, so together with the link id
    // there are two entries and not three.
    ASSERT_EQ(groups[0].entries.size(), 2u);
    EXPECT_EQ(groups[0].entries[0], (std::pair<std::string, Json>("Linked ID", "abcde")));
    // A reported value replaces the entry of the same key in place.
    EXPECT_EQ(groups[0].entries[1], (std::pair<std::string, Json>("description", "reported")));
    // The Simply Plural atom f1 was written before the PluralKit one, yet its page comes second:
    // the order of the pages does not follow the order of the writes.
    EXPECT_EQ(groups[1].name, "Simply Plural");

    // A PluralKit link without any reported value still gets its page; no link, no pages.
    graph::InMemoryGraphStore empty;
    // With pkDesc gone and no atoms in the empty store, the link id is the one entry left on the
    // page.
    member.pkDesc.reset();
    const auto linked = linkedSnapshotGroups(empty, member);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].entries.size(), 1u);
    // The PluralKit id has to go first, or its page would be counted beside the one that the alter
    // id alone brings up.
    member.pkId.reset();
    member.tqAlterId = "alter1";
    const auto bot = linkedSnapshotGroups(empty, member);
    ASSERT_EQ(bot.size(), 1u);
    EXPECT_EQ(bot[0].name, "Mossvane");
    member.tqAlterId.reset();
    EXPECT_TRUE(linkedSnapshotGroups(empty, member).empty());
}

// The atoms of a member are found through an index kept beside the store: after every kind of
// write the groups are those a fresh copy of the store gives.
TEST(LinkedSnapshotGroups, FollowEveryWriteOfTheAtoms) {
    graph::InMemoryGraphStore store;
    store.upsertNode(atom("f1", "name", R"("one")", P::SpExport, 1).toNode());
    store.upsertNode(atom("f2", "name", R"("other")", P::SpExport, 1, "d", "m2").toNode());
    graph::Member member;
    member.id = "m";
    // The writes build on each other, so their order matters: f1 is rewritten, then deleted, then
    // written again with another field. The step that does nothing comes first so that the store
    // has already answered once before the first real write, and the later steps then test an
    // index that exists.
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"nothing", [] {}},
        {"an atom added", [&] {
             store.upsertNode(atom("f3", "description", R"("new")", P::SpExport, 2).toNode());
         }},
        {"an atom of another member added", [&] {
             store.upsertNode(atom("f4", "name", R"("x")", P::SpExport, 3, "d", "m2").toNode());
         }},
        {"an atom moved to the member", [&] {
             store.upsertNode(atom("f2", "name", R"("moved")", P::SpExport, 5).toNode());
         }},
        {"an atom rewritten", [&] {
             store.upsertNode(atom("f1", "name", R"("rewritten")", P::SpExport, 9).toNode());
         }},
        {"an atom deleted", [&] { store.deleteNode("f1"); }},
        {"a deleted atom written again", [&] {
             store.upsertNode(atom("f1", "pronouns", R"("they")", P::SpExport, 1).toNode());
         }},
        {"a member written", [&] {
             store.upsertNode(graph::testing::node("m", graph::NodeType::Member, R"({"name":"M"})"));
         }},
        {"another record turned into an atom", [&] {
             store.upsertNode(atom("m3", "color", R"("#fff")", P::SpExport, 1).toNode());
         }},
    };
    for (const auto& [what, write] : writes) {
        write();
        // The copy is made after the write, and both stores are then asked for the same member.
        // Comparing with it saves spelling out the expected groups for every step.
        const graph::InMemoryGraphStore fresh(store);
        const auto groups = linkedSnapshotGroups(store, member);
        const auto expected = linkedSnapshotGroups(fresh, member);
        // The sizes have to match before the loop indexes expected with the positions of groups.
        ASSERT_EQ(groups.size(), expected.size()) << what;
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].name, expected[i].name) << what;
            EXPECT_EQ(groups[i].entries, expected[i].entries) << what;
        }
    }
    ASSERT_EQ(linkedSnapshotGroups(store, member).size(), 1u);
    // Four fields are left for "m" after all the writes: name from f2, description from f3,
    // pronouns from the rewritten f1 and color from m3. This guards against both stores agreeing
    // on a wrong or empty answer.
    EXPECT_EQ(linkedSnapshotGroups(store, member)[0].entries.size(), 4u);

    // A store given other contents wholesale.
    graph::InMemoryGraphStore other;
    other.upsertNode(atom("g1", "name", R"("elsewhere")", P::SpExport, 1).toNode());
    // The store object stays the same while its contents change under it, so an index tied to the
    // object alone would still list the four old fields. The single entry expected below rules
    // that out.
    store = other;
    const auto replaced = linkedSnapshotGroups(store, member);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].entries,
              (FieldValueList{{"name", Json("elsewhere")}}));
}

// Groups as a list of names and entries, to compare two answers.
std::vector<std::pair<std::string, FieldValueList>> shown(
    const std::vector<LinkedSnapshotGroup>& groups) {
    // LinkedSnapshotGroup declares no equality operator, whereas a vector of pairs can be compared
    // whole, including the order of pages and entries.
    std::vector<std::pair<std::string, FieldValueList>> out;
    for (const auto& g : groups) out.emplace_back(g.name, g.entries);
    return out;
}

// An atom held as its stored text (as a loaded system holds its records) is found under the same
// member as the same atom decoded, whatever its text says of its target.
TEST(LinkedSnapshotGroups, AtomsHeldAsTextAreFoundAsWhenDecoded) {
    const Json base = atom("f", "name", R"("Ash")", P::SpExport, 1).toNode().properties.json();
    // Takes the target out of the properties and puts the given raw text right behind the opening
    // brace. Working on text allows what a Json object cannot hold, such as one key given twice:
    // the argument "m2","targetNodeId":"m" yields {"targetNodeId":"m2","targetNodeId":"m",...}. A
    // null target leaves the key out.
    const auto withTarget = [&](const char* target) {
        Json props = base;
        props.erase("targetNodeId");
        std::string text = props.dump();
        if (target != nullptr) {
            text.insert(1, std::string(R"("targetNodeId":)") + target + (props.empty() ? "" : ","));
        }
        return text;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a target", withTarget(R"("m")")},
        {"another member's", withTarget(R"("m2")")},
        {"no target", withTarget(nullptr)},
        {"a number", withTarget("7")},
        {"given twice, the last counts", withTarget(R"("m2","targetNodeId":"m")")},
        {"given twice, the last elsewhere", withTarget(R"("m","targetNodeId":"m2")")},
    };
    graph::Member member;
    member.id = "m";
    graph::Member other;
    other.id = "m2";
    for (const auto& [what, text] : cases) {
        graph::InMemoryGraphStore stored;
        stored.upsertNode(
            graph::GraphNode("f", graph::NodeType::FieldAtom,
                             graph::PropertyMap::fromText(text, 0, text.size(), false)));
        graph::InMemoryGraphStore decoded;
        decoded.upsertNode(graph::GraphNode("f", graph::NodeType::FieldAtom, J(text)));
        // Asking for both members catches an atom filed under the wrong one twice: it is missing
        // from one answer and extra in the other.
        for (const graph::Member* m : {&member, &other}) {
            EXPECT_EQ(shown(linkedSnapshotGroups(stored, *m)),
                      shown(linkedSnapshotGroups(decoded, *m)))
                << what << ", " << m->id;
        }
    }
}

// A large system's index read on a worker gives what a read at once gives, with the atoms
// written while the worker read.
TEST(LinkedSnapshotGroups, AnIndexPreparedOnAWorkerHasTheAtomsWrittenMeanwhile) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    // Every seventh atom goes to "m", 300 of the 2,100; of those, the 100 whose number also
    // divides by three carry a name and the other 200 pronouns.
    for (int i = 0; i < 2'100; ++i) {
        store->upsertNode(atom("f" + std::to_string(i), i % 3 == 0 ? "name" : "pronouns", R"("x")",
                               P::SpExport, i, "d", i % 7 == 0 ? "m" : "m2")
                              .toNode());
    }
    graph::Member member;
    member.id = "m";
    // A QCoro::Task starts running when it is called, up to its first suspension. The atom "late"
    // is therefore written after the preparation has begun and before runTask waits for its end.
    auto preparing = prepareLinkedSnapshots(store);
    store->upsertNode(atom("late", "description", R"("late")", P::SpExport, 9'999).toNode());
    tambrel::testing::runTask(std::move(preparing));
    const graph::InMemoryGraphStore fresh(*store);
    const auto groups = linkedSnapshotGroups(*store, member);
    EXPECT_EQ(shown(groups), shown(linkedSnapshotGroups(fresh, member)));
    ASSERT_EQ(groups.size(), 1u);
    // No earlier atom carries a description, so the field comes up last and its entry stands at
    // the end. If the late write were lost, the last entry would be a name or pronouns.
    EXPECT_EQ(groups[0].entries.back(), (std::pair<std::string, Json>("description", "late")));
    tambrel::testing::runTask(prepareLinkedSnapshots(nullptr));  // nothing to read
}

}  // namespace
}  // namespace tambrel::members
