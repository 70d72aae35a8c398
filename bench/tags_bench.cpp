// What a graph change costs the tag providers on a large system: the tag list, a subtree's
// members, every member's tag list, the tree walks and a tag search. Each runs after every saved
// edit, so each must stay well inside a frame.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <random>
#include <string>

#include "fronts/member_queries.h"
#include "fronts/tag_providers.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "tags/tag_search.h"
#include "tags/tag_tree.h"

namespace {

using namespace tambrel;
using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

constexpr int kTags = 2000;
constexpr int kMembers = 10000;
constexpr int kTagsPerMember = 3;

// 2,000 tags: 20 roots, every other tag under a random earlier one (so depths vary), and 10,000
// members with three tags each and a primary tag; a few parent links form cycles.
const graph::InMemoryGraphStore& bigStore() {
    static const graph::InMemoryGraphStore store = [] {
        graph::InMemoryGraphStore s;
        std::mt19937 rng(7);
        for (int i = 0; i < kTags; ++i) {
            Json props = Json::object();
            props["label"] = "tag " + std::to_string(i);
            props["order"] = i % 50;
            if (i >= 20) props["parentId"] = "t" + std::to_string(rng() % i);
            if (i % 500 == 499) props["parentId"] = "t" + std::to_string(i + 1 - 500 + 20);
            s.upsertNode(GraphNode("t" + std::to_string(i), NodeType::Tag, std::move(props)));
        }
        for (int m = 0; m < kMembers; ++m) {
            const std::string id = "m" + std::to_string(m);
            Json props = Json::object();
            props["name"] = "Member " + std::to_string(m);
            props["archived"] = m % 10 == 0;
            s.upsertNode(GraphNode(id, NodeType::Member, std::move(props)));
            for (int k = 0; k < kTagsPerMember; ++k) {
                const std::string tag = "t" + std::to_string(rng() % kTags);
                s.upsertEdge(GraphEdge("edge_tagged_" + id + "_" + tag, id, tag,
                                       EdgeType::TaggedWith, Json::object()));
                if (k == 0) {
                    s.upsertEdge(GraphEdge("edge_primary_" + id + "_" + tag, id, tag,
                                           EdgeType::PrimaryTag, Json::object()));
                }
            }
        }
        return s;
    }();
    return store;
}

void BM_AllTags(benchmark::State& state) {
    const auto& store = bigStore();
    for (auto _ : state) benchmark::DoNotOptimize(fronts::sortedTags(store));
}
BENCHMARK(BM_AllTags)->Unit(benchmark::kMillisecond);

void BM_SubtreeMembersOfARoot(benchmark::State& state) {
    const auto& store = bigStore();
    const auto tags = fronts::sortedTags(store);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fronts::tagDescendantMembers(store, tags, "t0", {}, fronts::ArchivedMembers::Leave));
    }
}
BENCHMARK(BM_SubtreeMembersOfARoot)->Unit(benchmark::kMillisecond);

void BM_SubtreeCountsOfARoot(benchmark::State& state) {
    const auto& store = bigStore();
    const auto tags = fronts::sortedTags(store);
    for (auto _ : state) benchmark::DoNotOptimize(fronts::tagSubtreeCounts(store, tags, "t0"));
}
BENCHMARK(BM_SubtreeCountsOfARoot)->Unit(benchmark::kMillisecond);

void BM_MemberTagsOfEveryMember(benchmark::State& state) {
    const auto& store = bigStore();
    for (auto _ : state) benchmark::DoNotOptimize(fronts::memberTagsMap(store));
}
BENCHMARK(BM_MemberTagsOfEveryMember)->Unit(benchmark::kMillisecond);

// What of those lists the member-tag map provider still takes on the UI thread in a large system:
// the store's records and the tag edges' ends, handed to a worker that builds the lists (the
// whole of BM_MemberTagsOfEveryMember ran on the UI thread before).
void BM_MemberTagsOnTheUiThread(benchmark::State& state) {
    const auto& store = bigStore();
    for (auto _ : state) benchmark::DoNotOptimize(fronts::memberTagLinks(store));
}
BENCHMARK(BM_MemberTagsOnTheUiThread)->Unit(benchmark::kMillisecond);

// The same lists as the member-tag providers now build them: each tag read and copied once.
void BM_MemberTagListsOfEveryMember(benchmark::State& state) {
    const auto& store = bigStore();
    for (auto _ : state) benchmark::DoNotOptimize(tags::memberTagLists(store));
}
BENCHMARK(BM_MemberTagListsOfEveryMember)->Unit(benchmark::kMillisecond);

void BM_DescendantsOfEveryRoot(benchmark::State& state) {
    const auto tags = fronts::sortedTags(bigStore());
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& t : tags) {
            if (!t.parentId) total += tags::descendantTagsOf(t, tags).size();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DescendantsOfEveryRoot)->Unit(benchmark::kMillisecond);

// Every tag's path over one index of the tag set, the index made inside the loop (once per
// version of the set, as a caller holds it).
void BM_AncestorPathOfEveryTag(benchmark::State& state) {
    const auto tags = fronts::sortedTags(bigStore());
    for (auto _ : state) {
        const tags::TagIndex index(tags);
        size_t total = 0;
        for (const auto& t : tags) total += tags::ancestorPathOf(t, index).size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_AncestorPathOfEveryTag)->Unit(benchmark::kMillisecond);

// The same with the list form, which indexes the whole set for each tag (square in the tags).
void BM_AncestorPathOfEveryTagUnindexed(benchmark::State& state) {
    const auto tags = fronts::sortedTags(bigStore());
    for (auto _ : state) {
        size_t total = 0;
        for (const auto& t : tags) total += tags::ancestorPathOf(t, tags).size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_AncestorPathOfEveryTagUnindexed)->Unit(benchmark::kMillisecond);

void BM_TagSearch(benchmark::State& state) {
    const auto tags = fronts::sortedTags(bigStore());
    for (auto _ : state) benchmark::DoNotOptimize(tags::filterTagsByQuery(tags, " tag 19"));
}
BENCHMARK(BM_TagSearch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    (void)app();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
