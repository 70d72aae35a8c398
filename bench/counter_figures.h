#pragma once

// A console reporter that keeps every run's counters (the median when the run was repeated), so
// that a benchmark's main can print goals from figures of one run after the usual table.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tambrel::bench {

class CounterFigures : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            if (!median && m_fromMedian[name]) continue;
            if (median) m_fromMedian[name] = true;
            for (const auto& [counter, value] : run.counters) m_figures[name][counter] = value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The counter of the run (by function name), none when it did not run or has no such counter.
    [[nodiscard]] std::optional<double> figure(const std::string& run,
                                               const std::string& counter) const {
        const auto r = m_figures.find(run);
        if (r == m_figures.end()) return std::nullopt;
        const auto c = r->second.find(counter);
        if (c == r->second.end()) return std::nullopt;
        return c->second.value;
    }

private:
    std::map<std::string, std::map<std::string, benchmark::Counter>> m_figures;
    std::map<std::string, bool> m_fromMedian;
};

}  // namespace tambrel::bench
