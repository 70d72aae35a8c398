// Cost of the table arrangement's stored form. The workspace reads its own arrangement back
// through the parser every time the host rebuilds the table, so the no-change reconcile is
// work every rebuild of the home screen pays.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "table/table_arrangement.h"
#include "table/table_workspace_state.h"

namespace {

using tambrel::table::kHomeTableSources;
using tambrel::table::TableArrangement;
using tambrel::table::TableContainerDef;
using tambrel::table::TableWorkspaceState;

std::vector<std::string> homeSources() {
    std::vector<std::string> keys;
    for (const auto& s : kHomeTableSources) keys.emplace_back(s.key);
    return keys;
}

// The home table with `extra` further linked member views.
TableArrangement homeArrangement(int extra) {
    TableArrangement arrangement = TableArrangement::fromIds(homeSources());
    for (int i = 0; i < extra; ++i) arrangement = arrangement.addSource("members");
    return arrangement;
}

void BM_ParseStoredArrangement(benchmark::State& state) {
    const std::string text = homeArrangement(static_cast<int>(state.range(0))).toJson();
    const auto sources = homeSources();
    const std::set<std::string> duplicable = {"front", "members"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(TableArrangement::parse(text, sources, duplicable));
    }
    state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_ParseStoredArrangement)->Arg(0)->Arg(24)->Arg(200);

void BM_ArrangementToJson(benchmark::State& state) {
    const TableArrangement arrangement = homeArrangement(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(arrangement.toJson());
}
BENCHMARK(BM_ArrangementToJson)->Arg(0)->Arg(24)->Arg(200);

void BM_ReconcileUnchangedDefs(benchmark::State& state) {
    std::vector<TableContainerDef> defs;
    for (const auto& s : kHomeTableSources) {
        TableContainerDef def;
        def.sourceKey = std::string(s.key);
        def.duplicable = s.duplicable;
        defs.push_back(std::move(def));
    }
    TableWorkspaceState::Options options;
    options.defs = defs;
    TableWorkspaceState workspace(std::move(options));
    for (auto _ : state) workspace.updateDefs(defs);
}
BENCHMARK(BM_ReconcileUnchangedDefs);

}  // namespace

BENCHMARK_MAIN();
