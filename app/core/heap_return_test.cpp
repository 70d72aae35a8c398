#include "core/heap_return.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/run_task.h"

namespace tambrel {
namespace {

using namespace std::chrono_literals;
using tambrel::testing::waitIdleUntil;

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

// The worker that freed a large value says so; the memory goes back once the loop waits for
// events, on a thread other than the UI thread, and once.
TEST(HeapReturnTest, ANoticeEndsInOneReturnOffTheUiThreadOnceTheLoopWaits) {
    TrimCounter counter;
    HeapReturn heap(counter.trim(), 100ms);
    EXPECT_FALSE(heap.due());
    noticeFromAnotherThread(heap.releaseNotice());
    ASSERT_TRUE(waitIdleUntil([&] { return counter.calls.load() == 1; }));
    EXPECT_FALSE(heap.due());
    EXPECT_NE(counter.lastThread(), std::this_thread::get_id());
}

// A loop that keeps working (it never waits for events) is never held by a return: the memory
// stays due until the loop is quiet.
TEST(HeapReturnTest, ABusyLoopKeepsTheReturnWaiting) {
    TrimCounter counter;
    HeapReturn heap(counter.trim(), 100ms);
    noticeFromAnotherThread(heap.releaseNotice());
    const QDeadlineTimer deadline(10s);
    while (heap.busyWindows() < 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    ASSERT_GE(heap.busyWindows(), 3);
    EXPECT_TRUE(heap.due());
    EXPECT_EQ(counter.calls.load(), 0);
    ASSERT_TRUE(waitIdleUntil([&] { return counter.calls.load() == 1; }));
}

// Once the window is gone nothing waits on the heaps: a notice returns the memory at once, on
// the thread that sends it.
TEST(HeapReturnTest, AfterTheOwnerIsGoneANoticeReturnsMemoryOnItsOwnThread) {
    TrimCounter counter;
    std::function<void()> notice;
    {
        HeapReturn heap(counter.trim(), 100ms);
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
        HeapReturn heap(
            [&] {
                if (calls++ == 0) {
                    entered.set_value();
                    released.wait();
                }
            },
            20ms);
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
