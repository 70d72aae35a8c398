// The member picker's ranked search and a member's front totals on the large system: 10,000
// members, and 20,000 front events of one member read from the large system's event nodes.
//
// Goals, each against its anchor in the same run (see ratio_report.h):
//  - one ranked search (a keystroke) at most 3x the time of a plain case-folded substring
//    filter of the same names;
//  - a member's totals over 20,000 of its events at most 2x one pass over those events.
// The absolute goal of the search, 2 ms a keystroke, is read from the table's time column.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "fronts/front_totals.h"
#include "fronts/member_match.h"
#include "fronts/member_queries.h"
#include "graph/member.h"
#include "large_system.h"
#include "ratio_report.h"

namespace tambrel::bench {
namespace {

constexpr int kMemberEvents = 20'000;

const std::vector<graph::Member>& members() {
    static const std::vector<graph::Member> all = [] {
        std::vector<graph::Member> out;
        out.reserve(kMembers);
        for (int i = 0; i < kMembers; ++i) {
            graph::Member m;
            m.id = memberId(i);
            m.name = "Member " + std::to_string(i);
            m.pronouns = i % 3 == 0 ? "she/her" : "they/them";
            if (i % 7 == 0) m.displayName = "Shown " + std::to_string(i);
            out.push_back(std::move(m));
        }
        return out;
    }();
    return all;
}

const std::vector<graph::FrontEvent>& memberEvents() {
    static const std::vector<graph::FrontEvent> all = [] {
        std::vector<graph::FrontEvent> out;
        out.reserve(kMemberEvents);
        for (int i = 0; i < kMemberEvents; ++i) {
            graph::FrontEvent e = graph::frontEventFromNode(eventNode(i * (kEvents / kMemberEvents)));
            e.memberIds = {memberId(0)};
            out.push_back(std::move(e));
        }
        out.front().end.reset();
        out.front().isLive = true;
        return out;
    }();
    return all;
}

// What a user types, one keystroke at a time.
const std::vector<std::string> kKeystrokes = {"m", "me", "mem", "memb", "membe", "member",
                                              "member ", "member 4", "member 42", "her"};

void BM_RankedPickerSearch(benchmark::State& state) {
    const fronts::MemberSearchIndex index(members());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(index.rank(kKeystrokes[i++ % kKeystrokes.size()]));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMembers);
}
BENCHMARK(BM_RankedPickerSearch)->Unit(benchmark::kMicrosecond);

void BM_PlainSubstringFilter(benchmark::State& state) {
    std::vector<std::string> folded;
    for (const auto& m : members()) folded.push_back(fronts::lowerCased(m.name));
    size_t i = 0;
    for (auto _ : state) {
        const std::string q = fronts::lowerCased(kKeystrokes[i++ % kKeystrokes.size()]);
        std::vector<size_t> hits;
        for (size_t k = 0; k < folded.size(); ++k) {
            if (folded[k].find(q) != std::string::npos) hits.push_back(k);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMembers);
}
BENCHMARK(BM_PlainSubstringFilter)->Unit(benchmark::kMicrosecond);

void BM_MemberFrontTotals(benchmark::State& state) {
    const auto& events = memberEvents();
    const auto now = graph::instantFromEpochMs(kStart + int64_t{kEvents} * 60'000);
    for (auto _ : state) benchmark::DoNotOptimize(fronts::memberFrontTotals(events, now));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberEvents);
}
BENCHMARK(BM_MemberFrontTotals)->Unit(benchmark::kMicrosecond);

// The anchor: one pass that adds up every event's span.
void BM_OnePassOverEvents(benchmark::State& state) {
    const auto& events = memberEvents();
    const auto now = graph::instantFromEpochMs(kStart + int64_t{kEvents} * 60'000);
    for (auto _ : state) {
        std::chrono::microseconds total{0};
        for (const auto& e : events) total += (e.end ? *e.end : now) - e.start;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberEvents);
}
BENCHMARK(BM_OnePassOverEvents)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"ranked search vs plain filter (>= 1/3)", "BM_RankedPickerSearch",
          "BM_PlainSubstringFilter", 1.0, 1.0 / 3.0},
         {"member totals vs one pass (>= 1/2)", "BM_MemberFrontTotals", "BM_OnePassOverEvents",
          1.0, 0.5}});
}
