#pragma once

#include <QtCore/QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/state/state_container.h"

namespace tambrel {

namespace detail {
struct HeapReturnShared;
}

// Gives the memory of large values back to the system once they are freed (a closed or replaced
// system's store: hundreds of megabytes), while the UI thread is idle.
//
// The allocator keeps a freed block's pages: between the blocks still in use they stay resident,
// and a large system's records leave most of the process's resident size behind them. Giving
// them back (returnFreeHeap) takes each heap's lock for as long as its pages take to go, tens of
// milliseconds for the UI thread's own heap after a large system; a UI step that allocates
// meanwhile waits. So a notice only marks the memory due, and the return runs on a thread of
// its own once the UI thread has spent a whole quiet window (kQuietWindow) all but idle: no
// input, no painting, no worker's answer being applied. Notices that arrive while a return runs
// end in one more return after it, not one each.
//
// Once the object is gone (the window's end), a notice gives the memory back at once on the
// thread that sends it: no loop waits on the heaps any more. (A process that opens another window
// after the first one ended, as the tests and benchmarks do, may meet such a return early on.)
//
// The windows are timed by the Clock it is given, and the UI thread's work in them read as that
// thread's own processor time; tests pass the fake clock and a processor time they move.
//
// Owned by heapReturnProvider for the life of its container; made and used on the UI thread,
// except releaseNotice()'s function, which any thread may call at any time, also after the
// object is gone. `trim` runs on other threads; it must be safe there (tests pass a counter).
class HeapReturn : public QObject {
public:
    using Trim = std::function<void()>;
    // The processor time the calling thread has spent so far, in nanoseconds.
    using ThreadCpu = std::function<int64_t()>;

    // How long the UI thread must have been all but idle before memory is given back: long
    // enough that a person's quick next step after a system's close (a click, a key) comes
    // before the return, not during it.
    static constexpr std::chrono::milliseconds kQuietWindow{1000};

    // `clock` must outlive the object. Without `threadCpu`, the thread's own processor time as
    // the system counts it.
    HeapReturn(Trim trim, Clock& clock, std::chrono::milliseconds quietWindow = kQuietWindow,
               ThreadCpu threadCpu = {});
    ~HeapReturn() override;
    HeapReturn(const HeapReturn&) = delete;
    HeapReturn& operator=(const HeapReturn&) = delete;

    // What a thread calls once it has freed a large value.
    [[nodiscard]] std::function<void()> releaseNotice() const;

    // Whether freed memory waits for a quiet window to be given back.
    [[nodiscard]] bool due() const { return m_due; }
    // How many windows have passed, since memory became due, in which the UI thread was busy.
    [[nodiscard]] int busyWindows() const { return m_busyWindows; }
    // How many returns have ended so far, for diagnostics and the benchmarks.
    [[nodiscard]] int returnsMade() const;

private:
    void noteReleased();
    void startWindow(int64_t nowMicros, int64_t cpuNs);
    void checkQuiet();

    std::shared_ptr<detail::HeapReturnShared> m_shared;
    Clock& m_clock;
    std::chrono::milliseconds m_quietWindow;
    ThreadCpu m_threadCpu;
    bool m_due = false;
    int m_busyWindows = 0;
    // The timer that ends the current window, while one runs.
    std::optional<Clock::TimerId> m_window;
    int64_t m_windowStartMicros = 0;
    int64_t m_cpuAtWindowStartNs = 0;
};

// The container's HeapReturn, giving memory back with returnFreeHeap, on the system clock.
extern const state::Provider<std::shared_ptr<HeapReturn>> heapReturnProvider;

}  // namespace tambrel
