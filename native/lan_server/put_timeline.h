#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tambrel::lan_server {

// Where the puts served over HTTP spent their time between the server's hand-offs, summed over
// every put since it was made (nanoseconds on the steady clock). A put's stretches, in order:
//   toChecks    its request read on the connection's strand, to its checks starting on the
//               blocking pool
//   toAnswer    its checks starting, to its answer being handed over (the checks, the store's
//               wait and its durable write)
//   toStrand    the answer handed over, to its connection's strand taking it
//   toWritten   the strand taking it, to the response written to the socket
// The store's share of toAnswer is in its own figures (FileStore::put_waits). Optional: the
// server stamps only when its options name one. Thread-safe.
struct PutTimeline {
    using Clock = std::chrono::steady_clock;

    std::atomic<uint64_t> puts{0};
    std::atomic<uint64_t> toChecksNs{0};
    std::atomic<uint64_t> toAnswerNs{0};
    std::atomic<uint64_t> toStrandNs{0};
    std::atomic<uint64_t> toWrittenNs{0};

    [[nodiscard]] static uint64_t now_ns() {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                .count());
    }
    // Adds `to - from` to `sum` (nothing when the clock reads backwards, which it never does).
    static void add(std::atomic<uint64_t>& sum, uint64_t from, uint64_t to) {
        if (to > from) sum.fetch_add(to - from, std::memory_order_relaxed);
    }
};

// One put's stamps as it passes the hand-offs (see PutTimeline), 0 while not reached.
struct PutStamps {
    uint64_t read = 0;
    uint64_t checks = 0;
    uint64_t answered = 0;
    uint64_t onStrand = 0;
};

}  // namespace tambrel::lan_server
