// The groups pull: 500 PluralKit groups of 10 members each over a system of 5,000 linked
// members, fetched from the loopback fake and written with their mirror tags and memberships,
// against writing the same group nodes, tag nodes and edges straight into the same kind of
// store in the same run (goal: the apply at most twice that).
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/in_memory_graph_store.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_group_pull.h"
#include "pluralkit/pk_records.h"
#include "ratio_report.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;

// Times three loops: fetching groups and writing them, writing groups already fetched, and
// upserting the equivalent nodes and edges by hand. The fake server and the groups used by the
// second loop are made once and shared, while each iteration gets a new store holding just the
// members, so that no groups from an earlier round are present. The goal in main compares the last
// two loops by name. Group ids, names and colors are spelled out both in the fake's data and in
// the direct loop, so the two must change together.
constexpr int kMembers = 5000;
constexpr int kGroups = 500;
// The product of groups and group size equals kMembers, so group g takes members 10g to 10g+9 and
// no member is in two groups; group 499 ends at member 4999. A larger product would name members
// that membersStore does not create.
constexpr int kPerGroup = 10;

// Pads to four digits: 42 gives m0042. The buffer holds the letter, at most six digits and the
// terminator.
std::string memberPkId(int i) {
    char id[8];
    std::snprintf(id, sizeof id, "m%04d", i);
    return id;
}

// Node ids are unpadded while pkId is padded, so member_42 carries m0042. The fake's groups list
// members by the padded form; the direct loop builds its edges from the node ids.
std::unique_ptr<graph::InMemoryGraphStore> membersStore() {
    auto store = std::make_unique<graph::InMemoryGraphStore>();
    for (int i = 0; i < kMembers; ++i) {
        store->upsertNode(graph::GraphNode("member_" + std::to_string(i), graph::NodeType::Member,
                                           Json{{"name", "Member " + std::to_string(i)},
                                                {"pkId", memberPkId(i)}}));
    }
    return store;
}

// The first call builds the server and later calls return the same one. It is held by pointer and
// not deleted, so it lasts until the process ends.
testing::FakePluralKitServer& groupsServer() {
    static testing::FakePluralKitServer* server = [] {
        auto* s = new testing::FakePluralKitServer();
        // fetchGroups presents this same token, and the system added next has the id given here;
        // change them together.
        s->setToken("bench-token", "sysaa");
        s->addSystem(Json{{"id", "sysaa"}, {"uuid", "u"}});
        for (int g = 0; g < kGroups; ++g) {
            char id[8];
            std::snprintf(id, sizeof id, "g%04d", g);
            Json members = Json::array();
            for (int k = 0; k < kPerGroup; ++k) members.push_back(memberPkId(g * kPerGroup + k));
            s->addGroup(Json{{"id", id},
                             {"uuid", std::string("uuid-") + id},
                             {"name", std::string("Group ") + id},
                             {"color", "a1b2c3"},
                             {"privacy", Json{{"visibility", "public"}}},
                             {"members", std::move(members)}});
        }
        return s;
    }();
    return *server;
}

std::vector<pluralkit::PkGroup> fetchGroups() {
    pluralkit::PkApiClient client("bench-token", std::make_unique<PlatformHttpClient>(),
                                  groupsServer().baseUrl());
    // runTask returns the finished list, so the local client outlives the request it serves.
    return tambrel::testing::runTask(client.listGroups());
}

const std::vector<pluralkit::PkGroup>& fetchedGroups() {
    static const std::vector<pluralkit::PkGroup> groups = fetchGroups();
    return groups;
}

// Fetch, decode and write: the whole pull but the save.
void BM_PullPkGroupsFromFake(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = membersStore();
        state.ResumeTiming();
        const std::vector<pluralkit::PkGroup> groups = fetchGroups();
        benchmark::DoNotOptimize(pluralkit::writePkGroups(*store, groups, true));
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
    state.SetBytesProcessed(state.iterations() * kGroups);
}

void BM_ApplyPkGroups(benchmark::State& state) {
    // Taken before the loop, so the one fetch behind it stays out of the measured time.
    const auto& groups = fetchedGroups();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = membersStore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(pluralkit::writePkGroups(*store, groups, true));
    }
    // Counts groups rather than bytes. The direct loop reports the same 500 per iteration, so the
    // two rates differ by time alone.
    state.SetBytesProcessed(state.iterations() * kGroups);
}

// The same nodes and edges, known in advance and written one after another.
void BM_WriteGroupsDirectly(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = membersStore();
        state.ResumeTiming();
        for (int g = 0; g < kGroups; ++g) {
            char id[8];
            std::snprintf(id, sizeof id, "g%04d", g);
            const std::string groupId = std::string("group_") + id;
            const std::string tagId = std::string("tag_group_pk_") + id;
            // Both nodes are written before the edges that name them. With ten members per group,
            // an iteration adds 1,000 nodes and 10,000 edges.
            store->upsertNode(graph::GraphNode(
                groupId, graph::NodeType::Group,
                Json{{"name", std::string("Group ") + id}, {"displayName", ""}, {"desc", ""},
                     {"color", "#a1b2c3"}, {"icon", ""}, {"bannerUrl", ""}, {"pkId", id},
                     {"pkUuid", std::string("uuid-") + id},
                     {"pkPrivacy", Json{{"visibility", "public"}}},
                     {"tambrelId", "00000000-0000-4000-8000-000000000000"}}));
            store->upsertNode(graph::GraphNode(
                tagId, graph::NodeType::Tag,
                Json{{"label", std::string("Group ") + id}, {"color", "#a1b2c3"},
                     {"symbol", nullptr}, {"parentId", nullptr}, {"order", 0},
                     {"importSource", "pluralkit"}, {"linkedGroupId", groupId}}));
            for (int k = 0; k < kPerGroup; ++k) {
                const std::string member = "member_" + std::to_string(g * kPerGroup + k);
                store->upsertEdge(graph::GraphEdge("edge_ig_" + member + "_" + groupId, member,
                                                   groupId, graph::EdgeType::InGroup));
                store->upsertEdge(graph::GraphEdge("edge_tag_" + member + "_" + tagId, member,
                                                   tagId, graph::EdgeType::TaggedWith));
            }
        }
        benchmark::DoNotOptimize(store->edgeCount());
    }
    state.SetBytesProcessed(state.iterations() * kGroups);
}

BENCHMARK(BM_PullPkGroupsFromFake)->Unit(benchmark::kMillisecond);
// The goal in main finds this benchmark by its reported name; fixing the iteration count here
// would add a suffix to that name, and the goal would have to carry it too.
BENCHMARK(BM_ApplyPkGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGroupsDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Created before the benchmarks run because the HTTP work needs a Qt application. As for the
    // goal, a direct write of 10 ms is 50,000 groups per second and an apply of 20 ms is 25,000, a
    // ratio of exactly 0.5.
    QCoreApplication app(argc, argv);
    // Writing the pulled groups may take twice writing the same records directly.
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"groups apply vs writing them directly", "BM_ApplyPkGroups", "BM_WriteGroupsDirectly",
          1.0, 0.5}});
}
