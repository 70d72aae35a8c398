#pragma once

// The longest stretch in which this thread's event loop did not turn while a task ran, counted
// from the call that made it (its first steps run there) to its end: in this thread's CPU time
// (what the task itself keeps the thread busy with) and on the wall clock (which also counts the
// moments the system gave the thread's core to other work). A benchmark marks each turn of the
// loop (a 1 ms timer) and the task's end.

#include <algorithm>
#include <chrono>
#include <ctime>

namespace tambrel::bench {

struct Held {
    using Steady = std::chrono::steady_clock;
    static double cpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    Steady::time_point last = Steady::now();
    double lastCpu = cpuMs();
    double longestMs = 0;
    double longestWallMs = 0;
    bool done = false;
    void start() {
        last = Steady::now();
        lastCpu = cpuMs();
    }
    void mark() {
        const Steady::time_point now = Steady::now();
        const double cpu = cpuMs();
        longestWallMs =
            std::max(longestWallMs, std::chrono::duration<double, std::milli>(now - last).count());
        longestMs = std::max(longestMs, cpu - lastCpu);
        last = now;
        lastCpu = cpu;
    }
};

}  // namespace tambrel::bench
