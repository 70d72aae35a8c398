// The integrations page's data summary of one source over a large system: 5,000 members and
// 200,000 front events imported from PluralKit and Simply Plural, with the field atoms the
// importers leave per member field. Its goal: counting one source's data costs at most twice a
// plain walk over the same field and switch atoms that only reads their provenance (a rate of
// at least 0.5 of the walk's). Rates count atoms as bytes.

#include <benchmark/benchmark.h>

#include <string>

#include "ratio_report.h"
#include "graph/in_memory_graph_store.h"
#include "import/import_sources.h"
#include "import/integration_data_summary.h"

namespace {

using tambrel::Json;
using tambrel::graph::GraphNode;
using tambrel::graph::InMemoryGraphStore;
using tambrel::graph::NodeType;

constexpr int kMembers = 5'000;
constexpr int kFrontEvents = 200'000;
constexpr int kFieldsPerMember = 6;

void fill(InMemoryGraphStore& s) {
    for (int m = 0; m < kMembers; ++m) {
        const std::string member = "member_" + std::to_string(m);
        s.upsertNode(GraphNode(member, NodeType::Member, Json{{"name", member}}));
        // Half the members came from each source; every member has a few fields of it.
        const char* provenance = m % 2 == 0 ? "pkApi" : "spExport";
        for (int f = 0; f < kFieldsPerMember; ++f) {
            s.upsertNode(GraphNode("field_atom_" + member + "_" + std::to_string(f),
                                   NodeType::FieldAtom,
                                   Json{{"provenance", provenance},
                                        {"targetType", f == 0 && m % 10 == 0 ? "tag" : "member"},
                                        {"targetNodeId", member}}));
        }
    }
    for (int e = 0; e < kFrontEvents; ++e) {
        const bool pk = e % 2 == 0;
        s.upsertNode(GraphNode((pk ? "pk_atom_" : "sp_atom_") + std::to_string(e),
                               pk ? NodeType::PkSwitchAtom : NodeType::SpFrontAtom,
                               Json{{"provenance", pk ? "pkApi" : "spExport"}}));
    }
}

constexpr int64_t kAtoms = int64_t{kMembers} * kFieldsPerMember + kFrontEvents;

void summary(benchmark::State& state, const InMemoryGraphStore& s) {
    const auto names = tambrel::importing::sourceProvenanceNames(
        tambrel::importing::IntegrationSource::PluralKit);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tambrel::importing::countIntegrationData(s, names));
    }
    state.SetBytesProcessed(state.iterations() * kAtoms);
}

// The yardstick: the same atoms, each one's provenance read and compared, nothing collected.
void plainWalk(benchmark::State& state, const InMemoryGraphStore& s) {
    for (auto _ : state) {
        int64_t matched = 0;
        for (NodeType type : {NodeType::FieldAtom, NodeType::PkSwitchAtom, NodeType::SpFrontAtom,
                              NodeType::TambrelSwitchAtom, NodeType::AmpersandSwitchAtom}) {
            s.forEachNodeOfType(type, [&](const GraphNode& n) {
                const Json* p = n.properties.find("provenance");
                if (p != nullptr && p->is_string() && p->get_ref<const std::string&>() == "pkApi") {
                    ++matched;
                }
            });
        }
        benchmark::DoNotOptimize(matched);
    }
    state.SetBytesProcessed(state.iterations() * kAtoms);
}

}  // namespace

// The store belongs to main: built once before the runs, gone after them.
int main(int argc, char** argv) {
    InMemoryGraphStore s;
    fill(s);
    benchmark::RegisterBenchmark("BM_PluralKitSummary",
                                 [&s](benchmark::State& state) { summary(state, s); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PlainAtomWalk",
                                 [&s](benchmark::State& state) { plainWalk(state, s); })
        ->Unit(benchmark::kMillisecond);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"summary / plain walk", "BM_PluralKitSummary", "BM_PlainAtomWalk", 1.0, 0.5}});
}
