#include "core/heap_return.h"

#include <time.h>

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
constexpr qint64 kBusySharePercent = 5;

qint64 threadCpuNs() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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

HeapReturn::HeapReturn(Trim trim, std::chrono::milliseconds quietWindow)
    : m_shared(std::make_shared<detail::HeapReturnShared>()) {
    m_shared->trim = std::move(trim);
    m_shared->owner = this;
    m_window.setInterval(quietWindow);
    connect(&m_window, &QTimer::timeout, this, [this] { checkQuiet(); });
    m_clock.start();
}

HeapReturn::~HeapReturn() {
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
    if (!m_window.isActive()) startWindow();
}

void HeapReturn::startWindow() {
    m_windowStartNs = m_clock.nsecsElapsed();
    m_cpuAtWindowStartNs = threadCpuNs();
    m_window.start();
}

void HeapReturn::checkQuiet() {
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 cpu = threadCpuNs();
    const bool quiet =
        (cpu - m_cpuAtWindowStartNs) * 100 <= (now - m_windowStartNs) * kBusySharePercent;
    m_windowStartNs = now;
    m_cpuAtWindowStartNs = cpu;
    if (!quiet) {
        ++m_busyWindows;
        return;
    }
    m_due = false;
    m_window.stop();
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
    [](state::Ref&) { return std::make_shared<HeapReturn>(&returnFreeHeap); }};

}  // namespace tambrel
