#include "core/heap_return.h"

#include <time.h>

#include <QtCore/QMetaObject>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/heap_policy.h"
#include "core/log.h"

namespace tambrel {

namespace {

// The most of a quiet window the UI thread may have spent working (its own processor time): a
// loop that only wakes for short timers (a caret's blink, this object's own window) is quiet.
// Processor time rather than the loop's waits: it reads the same whichever event dispatcher runs
// the loop.
constexpr int64_t kBusySharePercent = 5;

int64_t threadCpuNs() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

namespace detail {

// What the notices share with their HeapReturn: they may outlive it, and run on any thread.
struct HeapReturnShared {
    std::mutex mutex;
    HeapReturn* owner = nullptr;  // cleared by the owner's destructor, under the mutex
    HeapReturn::Trim trim;
    bool trimming = false;
    bool again = false;
    std::atomic<int> made{0};
};

}  // namespace detail

namespace {

// Runs the trim on this thread unless one runs already; that one then runs once more, so that
// memory freed while it walked the heaps goes as well.
void trimFreed(detail::HeapReturnShared& shared) {
    {
        const std::lock_guard lock(shared.mutex);
        if (shared.trimming) {
            shared.again = true;
            return;
        }
        shared.trimming = true;
    }
    for (;;) {
        shared.trim();
        ++shared.made;
        const std::lock_guard lock(shared.mutex);
        if (!shared.again) {
            shared.trimming = false;
            return;
        }
        shared.again = false;
    }
}

}  // namespace

HeapReturn::HeapReturn(Trim trim, Clock& clock, std::chrono::milliseconds quietWindow,
                       ThreadCpu threadCpu)
    : m_shared(std::make_shared<detail::HeapReturnShared>()),
      m_clock(clock),
      m_quietWindow(quietWindow),
      m_threadCpu(threadCpu ? std::move(threadCpu) : ThreadCpu(&threadCpuNs)) {
    m_shared->trim = std::move(trim);
    m_shared->owner = this;
}

HeapReturn::~HeapReturn() {
    if (m_window) m_clock.cancelTimer(*m_window);
    // From here on a notice trims on its own thread; one already posted to this object is
    // dropped with it.
    const std::lock_guard lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

std::function<void()> HeapReturn::releaseNotice() const {
    return [shared = m_shared] {
        {
            const std::lock_guard lock(shared->mutex);
            if (HeapReturn* owner = shared->owner) {
                QMetaObject::invokeMethod(
                    owner, [owner] { owner->noteReleased(); }, Qt::QueuedConnection);
                return;
            }
        }
        trimFreed(*shared);
    };
}

int HeapReturn::returnsMade() const { return m_shared->made.load(); }

void HeapReturn::noteReleased() {
    if (!m_due) m_busyWindows = 0;
    m_due = true;
    if (!m_window) startWindow(m_clock.nowMicros(), m_threadCpu());
}

void HeapReturn::startWindow(int64_t nowMicros, int64_t cpuNs) {
    m_windowStartMicros = nowMicros;
    m_cpuAtWindowStartNs = cpuNs;
    m_window = m_clock.startTimer(m_quietWindow.count(), [this] {
        m_window.reset();
        checkQuiet();
    });
}

void HeapReturn::checkQuiet() {
    const int64_t now = m_clock.nowMicros();
    const int64_t cpu = m_threadCpu();
    const bool quiet = (cpu - m_cpuAtWindowStartNs) * 100 <=
                       (now - m_windowStartMicros) * 1000 * kBusySharePercent;
    if (!quiet) {
        ++m_busyWindows;
        startWindow(now, cpu);
        return;
    }
    m_due = false;
    try {
        std::thread([shared = m_shared] { trimFreed(*shared); }).detach();
    } catch (const std::system_error& e) {
        // No thread to be had: the memory stays with the process until the next notice.
        log(LogLevel::Warning, "HeapReturn",
            std::string("no thread to return memory: ") + e.what());
    }
}

const state::Provider<std::shared_ptr<HeapReturn>> heapReturnProvider{
    "heapReturnProvider",
    [](state::Ref&) { return std::make_shared<HeapReturn>(&returnFreeHeap, systemClock()); }};

}  // namespace tambrel
