#pragma once

// What this process holds in memory, for the benchmarks that report it beside their steps.

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace tambrel::bench {

// This process's resident memory, in MiB.
inline long residentMib() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// What the program holds of malloc's memory, in MiB: beside the resident size, it tells memory
// kept from memory the allocator keeps after it was freed.
inline long mallocInUseMib() {
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / (1024 * 1024));
}

// Starts this process's peak resident size over from its resident size now (Linux keeps the
// peak per process; writing "5" to clear_refs resets it), so that a step's own peak can be read.
inline void resetPeakResident() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// The peak resident size since the process started or since resetPeakResident, in MiB.
inline long peakResidentMib() {
    long kib = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        }
        std::fclose(status);
    }
    return kib / 1024;
}

}  // namespace tambrel::bench
