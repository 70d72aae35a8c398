#pragma once

// Goals stated as ratios of two benchmarks of one run: a console reporter that keeps every run's
// bytes per second (the median when the run was repeated), and a main that prints, after the
// usual table, one line per goal with both figures, their ratio and the goal. A goal whose runs
// were filtered out or failed says so. On a machine shared with other work, run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true so that each figure and
// its anchor are measured in alternation.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tambrel::bench {

struct RatioGoal {
    std::string name;
    std::string measured;  // run name, as the table prints it
    std::string anchor;    // run name of the reference
    double anchorScale;    // the reference's rate is multiplied by this (N for N threads)
    double goal;           // the ratio measured / (anchor × scale) must reach this
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            // With repetitions the median stands for the run; without, the one iteration run.
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    m_rates[name] = it->second.value;
                    m_fromMedian[name] = true;
                }
            } else if (!m_fromMedian[name]) {
                m_rates[name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_goals(const std::vector<RatioGoal>& goals) const {
        std::printf("\n%-44s %12s %12s %7s %6s\n", "goal (same run)", "MiB/s", "anchor MiB/s",
                    "ratio", "goal");
        for (const RatioGoal& g : goals) {
            const auto m = m_rates.find(g.measured);
            const auto a = m_rates.find(g.anchor);
            if (m == m_rates.end() || a == m_rates.end()) {
                std::printf("%-44s not run\n", g.name.c_str());
                continue;
            }
            const double anchor = a->second * g.anchorScale;
            const double ratio = m->second / anchor;
            std::printf("%-44s %12.1f %12.1f %7.3f %6.2f %s\n", g.name.c_str(),
                        m->second / (1024.0 * 1024.0), anchor / (1024.0 * 1024.0), ratio, g.goal,
                        ratio >= g.goal ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> m_rates;
    std::map<std::string, bool> m_fromMedian;
};

// The body of main() for a benchmark program with ratio goals.
inline int run_with_goals(int argc, char** argv, const std::vector<RatioGoal>& goals) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_goals(goals);
    benchmark::Shutdown();
    return 0;
}

}  // namespace tambrel::bench
