#include "members/linked_snapshots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/graph_test_util.h"

namespace tambrel::members {
namespace {

using graph::AtomProvenance;
using graph::FieldAtom;
using graph::testing::J;
using P = AtomProvenance;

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

TEST(LatestFieldValues, TheWinnerOfEachFieldByRevisionThenSourceThenDeviceThenId) {
    struct Case {
        const char* name;
        std::vector<FieldAtom> atoms;
        const char* expected;  // the "name" field's value, or null when it is not listed
    };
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
            EXPECT_TRUE(values.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(values.size(), 1u) << c.name;
        EXPECT_EQ(values[0].first, "name") << c.name;
        EXPECT_EQ(values[0].second, J(c.expected)) << c.name;
    }
}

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
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "PluralKit");
    ASSERT_EQ(groups[0].entries.size(), 2u);
    EXPECT_EQ(groups[0].entries[0], (std::pair<std::string, Json>("Linked ID", "abcde")));
    // A reported value replaces the entry of the same key in place.
    EXPECT_EQ(groups[0].entries[1], (std::pair<std::string, Json>("description", "reported")));
    EXPECT_EQ(groups[1].name, "Simply Plural");

    // A PluralKit link without any reported value still gets its page; no link, no pages.
    graph::InMemoryGraphStore empty;
    member.pkDesc.reset();
    const auto linked = linkedSnapshotGroups(empty, member);
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].entries.size(), 1u);
    member.pkId.reset();
    member.tqAlterId = "alter1";
    const auto bot = linkedSnapshotGroups(empty, member);
    ASSERT_EQ(bot.size(), 1u);
    EXPECT_EQ(bot[0].name, "Mossvane");
    member.tqAlterId.reset();
    EXPECT_TRUE(linkedSnapshotGroups(empty, member).empty());
}

}  // namespace
}  // namespace tambrel::members
