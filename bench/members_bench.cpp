// Loading and ordering the member list of a large system (the body of membersProvider) in each
// deck sort mode. Goal: under 4 ms for 5,000 members.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/front_event.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "members/member_order.h"

namespace {

using namespace tambrel;

// The application belongs to main: made before any benchmark runs and gone before Qt's own
// globals are.
QCoreApplication& app() { return *QCoreApplication::instance(); }

constexpr int kMembers = 5000;
constexpr int kEventsPerMember = 4;

// 5,000 members with mixed-case numbered names, a quarter with display names, a tenth
// archived, half with deck ranks, and 20,000 front events (the newest 3 live).
const graph::InMemoryGraphStore& largeStore() {
    static const graph::InMemoryGraphStore store = [] {
        graph::InMemoryGraphStore s;
        std::mt19937 random(7);
        for (int i = 0; i < kMembers; ++i) {
            Json props = Json::object();
            props["name"] = (i % 2 == 0 ? "Member " : "member ") + std::to_string(random() % 10000);
            if (i % 4 == 0) props["displayName"] = "Shown " + std::to_string(random() % 500);
            if (i % 10 == 0) props["archived"] = true;
            if (i % 2 == 0) props["deckRank"] = "a" + std::to_string(random() % 100000 + 1);
            s.upsertNode(graph::GraphNode("member_" + std::to_string(i), graph::NodeType::Member,
                                          std::move(props)));
        }
        const int events = kMembers * kEventsPerMember;
        for (int e = 0; e < events; ++e) {
            Json props = Json::object();
            const int64_t start = 1'600'000'000'000 + int64_t(e) * 60'000;
            props["memberIds"] = Json::array({"member_" + std::to_string(random() % kMembers)});
            props["startTime"] = start;
            const bool live = e >= events - 3;
            props["endTime"] = live ? Json() : Json(start + 30'000);
            props["isLive"] = live;
            s.upsertNode(graph::GraphNode("fe_" + std::to_string(e), graph::NodeType::FrontEvent,
                                          std::move(props)));
        }
        return s;
    }();
    return store;
}

members::MemberListOptions optionsFor(const benchmark::State& state) {
    members::MemberListOptions options;
    options.mode = static_cast<DeckSortMode>(state.range(0));
    options.generated = state.range(1) != 0;
    options.nowMs = 1'700'000'000'000;
    for (int i = 0; i < kMembers; i += 3) options.customOrder.push_back("member_" + std::to_string(i));
    return options;
}

std::string labelOf(const members::MemberListOptions& options) {
    return std::string(enumName(options.mode)) + (options.generated ? " generated" : "");
}

// The list loaded again from the same store (another sort mode, a change elsewhere): what the
// store keeps beside it from the last load is current.
void BM_MembersForView(benchmark::State& state) {
    app();
    const auto& store = largeStore();
    const members::MemberListOptions options = optionsFor(state);
    (void)members::loadMembersForView(store, options);
    for (auto _ : state) {
        auto members = members::loadMembersForView(store, options);
        benchmark::DoNotOptimize(members.data());
    }
    state.SetLabel(labelOf(options));
}
BENCHMARK(BM_MembersForView)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// The same list as the table's shared records, as the list provider hands them out: no copy of
// a member is made.
void BM_MemberRecordsForView(benchmark::State& state) {
    app();
    const auto& store = largeStore();
    const members::MemberListOptions options = optionsFor(state);
    (void)members::loadMemberRecordsForView(store, options);
    for (auto _ : state) {
        auto members = members::loadMemberRecordsForView(store, options);
        benchmark::DoNotOptimize(members.data());
    }
    state.SetLabel(labelOf(options) + " shared records");
}
BENCHMARK(BM_MemberRecordsForView)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// The first load from a store (just loaded, or another system viewed): every record is read.
void BM_MembersForViewFirstLoad(benchmark::State& state) {
    app();
    const members::MemberListOptions options = optionsFor(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<graph::InMemoryGraphStore>(largeStore());
        state.ResumeTiming();
        auto members = members::loadMembersForView(*fresh, options);
        benchmark::DoNotOptimize(members.data());
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    state.SetLabel(labelOf(options) + " first load");
}
BENCHMARK(BM_MembersForViewFirstLoad)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// The large store as a loaded file holds it: each record's map still its stored text, in one
// block of texts shared by all the maps.
std::unique_ptr<graph::InMemoryGraphStore> storeAsLoaded() {
    std::vector<graph::GraphNode> nodes;
    std::string block;
    std::vector<std::pair<size_t, size_t>> spans;
    largeStore().forEachNode([&](const graph::GraphNode& node) {
        const std::string text = node.properties.json().dump();
        spans.emplace_back(block.size(), text.size());
        block += text;
        nodes.emplace_back(node.id, node.type);
    });
    const auto shared = std::make_shared<const std::string>(std::move(block));
    auto store = std::make_unique<graph::InMemoryGraphStore>();
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].properties =
            graph::PropertyMap::fromSharedText(shared, spans[i].first, spans[i].second, false);
        // As the loader stores them: the map stays text (its stamps are not read).
        store->applyNodeOp(graph::NodeOp{std::move(nodes[i]), std::nullopt});
    }
    return store;
}

// The first load from a store just loaded from its file: every map is read from its text.
void BM_MembersForViewFirstLoadAsLoaded(benchmark::State& state) {
    app();
    const members::MemberListOptions options = optionsFor(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = storeAsLoaded();
        state.ResumeTiming();
        auto members = members::loadMembersForView(*fresh, options);
        benchmark::DoNotOptimize(members.data());
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
    state.SetLabel(labelOf(options) + " first load as loaded");
}
BENCHMARK(BM_MembersForViewFirstLoadAsLoaded)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

// After a save that changed one member and one front event, as the list reloads after an edit.
void BM_MembersForViewAfterOneEdit(benchmark::State& state) {
    app();
    graph::InMemoryGraphStore store(largeStore());
    const members::MemberListOptions options = optionsFor(state);
    (void)members::loadMembersForView(store, options);
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++edit;
        Json member = Json::object();
        member["name"] = "Member edited " + std::to_string(edit);
        store.upsertNode(graph::GraphNode("member_17", graph::NodeType::Member, std::move(member)));
        Json event = Json::object();
        event["memberIds"] = Json::array({"member_" + std::to_string(edit % kMembers)});
        event["startTime"] = int64_t(1'650'000'000'000) + edit;
        event["endTime"] = int64_t(1'650'000'030'000) + edit;
        event["isLive"] = false;
        store.upsertNode(graph::GraphNode("fe_99", graph::NodeType::FrontEvent, std::move(event)));
        state.ResumeTiming();
        auto members = members::loadMembersForView(store, options);
        benchmark::DoNotOptimize(members.data());
    }
    state.SetLabel(labelOf(options) + " after one edit");
}
BENCHMARK(BM_MembersForViewAfterOneEdit)
    ->Args({0, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

// The list loaded again after a front switch: the live event ended and a new one started, no
// member written. Only the two events are read again.
void BM_MembersForViewAfterASwitch(benchmark::State& state) {
    app();
    graph::InMemoryGraphStore store(largeStore());
    const members::MemberListOptions options = optionsFor(state);
    (void)members::loadMembersForView(store, options);
    int next = kMembers * kEventsPerMember;
    for (auto _ : state) {
        state.PauseTiming();
        const int64_t at = 1'700'000'000'000 + int64_t(next) * 60'000;
        Json ended = Json::object();
        ended["memberIds"] = Json::array({"member_" + std::to_string(next % kMembers)});
        ended["startTime"] = at - 60'000;
        ended["endTime"] = at;
        ended["isLive"] = false;
        store.upsertNode(graph::GraphNode("fe_" + std::to_string(next - 1),
                                          graph::NodeType::FrontEvent, std::move(ended)));
        Json live = Json::object();
        live["memberIds"] = Json::array({"member_" + std::to_string((next + 1) % kMembers)});
        live["startTime"] = at;
        live["endTime"] = Json();
        live["isLive"] = true;
        store.upsertNode(graph::GraphNode("fe_" + std::to_string(next),
                                          graph::NodeType::FrontEvent, std::move(live)));
        ++next;
        state.ResumeTiming();
        auto records = members::loadMemberRecordsForView(store, options);
        benchmark::DoNotOptimize(records.data());
    }
    state.SetLabel(labelOf(options) + " after a switch");
}
BENCHMARK(BM_MembersForViewAfterASwitch)
    ->Args({0, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

// The front events as a loaded file holds them: each map still its stored text, in a block of
// texts shared by many maps.
std::vector<graph::GraphNode> eventsAsLoaded() {
    std::vector<graph::GraphNode> events;
    std::string block;
    std::vector<std::pair<size_t, size_t>> spans;
    largeStore().forEachNode([&](const graph::GraphNode& node) {
        if (node.type != graph::NodeType::FrontEvent) return;
        const std::string text = node.properties.json().dump();
        spans.emplace_back(block.size(), text.size());
        block += text;
        events.emplace_back(node.id, node.type);
    });
    const auto shared = std::make_shared<const std::string>(std::move(block));
    for (size_t i = 0; i < events.size(); ++i) {
        events[i].properties =
            graph::PropertyMap::fromSharedText(shared, spans[i].first, spans[i].second, false);
    }
    return events;
}

// Reading the 20,000 front events of a loaded file as the deck does: /0 decodes each map and
// reads it (the span reader), /1 reads the stored text without building JSON values.
void BM_FrontEventsAsLoaded(benchmark::State& state) {
    const bool fromText = state.range(0) != 0;
    size_t ids = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto events = std::make_unique<std::vector<graph::GraphNode>>(eventsAsLoaded());
        state.ResumeTiming();
        for (const graph::GraphNode& node : *events) {
            if (fromText) {
                const auto times = graph::readFrontEventMembers(
                    node, [&ids](std::string_view id) { ids += id.size(); });
                ids += times.isLive;
            } else {
                const graph::FrontEventSpan span = graph::frontEventSpanFromNode(node);
                span.forEachMemberId([&ids](std::string_view id) { ids += id.size(); });
                ids += span.isLive;
            }
        }
        state.PauseTiming();
        events.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(ids);
    state.SetLabel(fromText ? "stored text" : "decoded maps");
}
BENCHMARK(BM_FrontEventsAsLoaded)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
