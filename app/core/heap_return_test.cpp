#include "core/heap_return.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::waitUntil;

// Counts the returns and tells which threads made them.
struct TrimCounter {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::thread::id> threads;

    HeapReturn::Trim trim() {
        return [this] {
            {
                const std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
            }
            ++calls;
        };
    }
    std::thread::id lastThread() {
        const std::lock_guard lock(mutex);
        return threads.empty() ? std::thread::id() : threads.back();
    }
};

void noticeFromAnotherThread(const std::function<void()>& notice) {
    std::thread sender(notice);
    sender.join();
}

// A HeapReturn on the fake clock, whose UI thread has spent `cpuNs` of processor time (or, with
// `ownCpu`, the processor time the test's thread really spends).
struct Rig {
    explicit Rig(bool ownCpu = false)
        : heap(counter.trim(), clock, HeapReturn::kQuietWindow,
               ownCpu ? HeapReturn::ThreadCpu() : HeapReturn::ThreadCpu([this] { return cpuNs.load(); })) {}

    TrimCounter counter;
    tambrel::testing::FakeClock clock;
    std::atomic<int64_t> cpuNs{0};
    HeapReturn heap;

    // A worker's notice, once the UI thread has taken it (it is posted before the worker ends).
    [[nodiscard]] bool noticed() {
        noticeFromAnotherThread(heap.releaseNotice());
        drainEvents();
        return heap.due();
    }
};

constexpr int64_t kWindowNs = 1'000'000'000;

// The worker that freed a large value says so; the memory goes back once the UI thread has
// spent a whole window all but idle, on a thread other than the UI thread, and once.
TEST(HeapReturnTest, ANoticeEndsInOneReturnOffTheUiThreadAfterAQuietWindow) {
    Rig rig(true);
    EXPECT_FALSE(rig.heap.due());
    ASSERT_TRUE(rig.noticed());
    rig.clock.advance(999);
    EXPECT_TRUE(rig.heap.due());
    rig.clock.advance(1);
    EXPECT_FALSE(rig.heap.due());
    ASSERT_TRUE(waitUntil([&] { return rig.heap.returnsMade() == 1; }));
    EXPECT_EQ(rig.counter.calls.load(), 1);
    EXPECT_NE(rig.counter.lastThread(), std::this_thread::get_id());
    EXPECT_EQ(rig.clock.pendingTimers(), 0u) << "nothing is due any more";
}

// A window is judged by the share of it the UI thread spent working: up to 5 % is quiet.
TEST(HeapReturnTest, AWindowIsBusyWhenTheUiThreadWorkedMoreThanItsShare) {
    struct Case {
        const char* name;
        int64_t cpuNs;
        bool quiet;
    };
    const Case cases[] = {
        {"idle", 0, true},
        {"at the share", kWindowNs / 20, true},
        {"just over the share", kWindowNs / 20 + 1, false},
        {"working throughout", kWindowNs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.cpuNs = 7'000'000;  // spent before the notice: not the window's
        ASSERT_TRUE(rig.noticed());
        rig.cpuNs += c.cpuNs;
        rig.clock.advance(1000);
        EXPECT_EQ(rig.heap.due(), !c.quiet);
        EXPECT_EQ(rig.heap.busyWindows(), c.quiet ? 0 : 1);
        if (c.quiet) {
            ASSERT_TRUE(waitUntil([&] { return rig.heap.returnsMade() == 1; }));
        } else {
            EXPECT_EQ(rig.clock.pendingTimers(), 1u) << "a new window runs";
        }
    }
}

// A UI thread that keeps working holds the return back window after window; the first quiet
// window after them ends it. A later notice counts busy windows from none again.
TEST(HeapReturnTest, ABusyUiThreadKeepsTheReturnWaiting) {
    Rig rig;
    ASSERT_TRUE(rig.noticed());
    for (int i = 1; i <= 3; ++i) {
        rig.cpuNs += kWindowNs / 2;
        rig.clock.advance(1000);
        EXPECT_EQ(rig.heap.busyWindows(), i);
    }
    EXPECT_TRUE(rig.heap.due());
    EXPECT_EQ(rig.counter.calls.load(), 0);
    rig.clock.advance(1000);
    EXPECT_FALSE(rig.heap.due());
    ASSERT_TRUE(waitUntil([&] { return rig.heap.returnsMade() == 1; }));

    ASSERT_TRUE(rig.noticed());
    EXPECT_EQ(rig.heap.busyWindows(), 0);
}

// Notices that arrive while memory is due join the window already running: it is not begun
// again, and they end in the one return.
TEST(HeapReturnTest, LaterNoticesJoinTheRunningWindow) {
    Rig rig;
    ASSERT_TRUE(rig.noticed());
    rig.clock.advance(600);
    ASSERT_TRUE(rig.noticed());
    EXPECT_EQ(rig.clock.pendingTimers(), 1u);
    rig.clock.advance(400);
    EXPECT_FALSE(rig.heap.due());
    ASSERT_TRUE(waitUntil([&] { return rig.heap.returnsMade() == 1; }));
    EXPECT_EQ(rig.clock.pendingTimers(), 0u);
    EXPECT_EQ(rig.counter.calls.load(), 1);
}

// The object's window ends with it: nothing of it is left on the clock to fire.
TEST(HeapReturnTest, TheWindowEndsWithTheObject) {
    TrimCounter counter;
    tambrel::testing::FakeClock clock;
    {
        HeapReturn heap(counter.trim(), clock, HeapReturn::kQuietWindow, [] { return 0; });
        noticeFromAnotherThread(heap.releaseNotice());
        ASSERT_TRUE(waitUntil([&] { return heap.due(); }));
        EXPECT_EQ(clock.pendingTimers(), 1u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1000);
    EXPECT_EQ(counter.calls.load(), 0);
}

// Once the window is gone nothing waits on the heaps: a notice returns the memory at once, on
// the thread that sends it.
TEST(HeapReturnTest, AfterTheOwnerIsGoneANoticeReturnsMemoryOnItsOwnThread) {
    TrimCounter counter;
    std::function<void()> notice;
    {
        tambrel::testing::FakeClock clock;
        HeapReturn heap(counter.trim(), clock);
        notice = heap.releaseNotice();
    }
    std::thread::id sentFrom;
    std::thread sender([&] {
        sentFrom = std::this_thread::get_id();
        notice();
    });
    sender.join();
    EXPECT_EQ(counter.calls.load(), 1);
    EXPECT_EQ(counter.lastThread(), sentFrom);
}

// Notices that arrive while a return walks the heaps end in one more return after it (what was
// freed meanwhile goes too), not in one each.
TEST(HeapReturnTest, NoticesDuringAReturnEndInOneMore) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::function<void()> notice;
    {
        tambrel::testing::FakeClock clock;
        HeapReturn heap(
            [&] {
                if (calls++ == 0) {
                    entered.set_value();
                    released.wait();
                }
            },
            clock);
        notice = heap.releaseNotice();
    }
    std::thread first(notice);
    entered.get_future().wait();
    for (int i = 0; i < 3; ++i) notice();
    EXPECT_EQ(calls.load(), 1);
    release.set_value();
    first.join();
    EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace tambrel
