#include "online/online_sync_lock.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QtCore/QTimer>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

willow::WillowAddress addressOf(uint8_t ns, uint8_t ss = 1) {
    willow::WillowAddress address;
    address.namespaceId.fill(ns);
    address.subspaceId.fill(ss);
    return address;
}

QCoro::Task<void> later(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Records when a job starts and ends; fails on request.
struct Journal {
    std::vector<std::string> events;
    QCoro::Task<int> job(std::string name, int ms, bool fail) {
        events.push_back(name + "+");
        auto waiting = later(ms);
        co_await std::move(waiting);
        events.push_back(name + "-");
        if (fail) throw std::runtime_error("failed " + name);
        co_return static_cast<int>(events.size());
    }
};

QCoro::Task<void> all(OnlineSyncLock& lock, Journal& journal, std::vector<std::string>& failures) {
    // Two jobs of one namespace (subspaces differ: the namespace is the key) and one of another.
    auto first = lock.run(addressOf(1, 1), [&] { return journal.job("a1", 20, true); });
    auto second = lock.run(addressOf(1, 2), [&] { return journal.job("a2", 1, false); });
    auto other = lock.run(addressOf(2), [&] { return journal.job("b", 5, false); });
    try {
        co_await std::move(first);
    } catch (const std::exception& e) {
        failures.push_back(e.what());
    }
    co_await std::move(second);
    co_await std::move(other);
}

TEST(OnlineSyncLock, OneNamespaceRunsInLineEvenAfterAFailureOthersSideBySide) {
    OnlineSyncLock lock;
    Journal journal;
    std::vector<std::string> failures;
    runTask(all(lock, journal, failures));
    EXPECT_EQ(failures, std::vector<std::string>{"failed a1"});
    const auto at = [&](const std::string& e) {
        return std::find(journal.events.begin(), journal.events.end(), e) - journal.events.begin();
    };
    EXPECT_LT(at("a1-"), at("a2+"));
    EXPECT_LT(at("b+"), at("a1-"));
    EXPECT_EQ(lock.activeNamespaces(), 0u);
}

// The lock's owner may go while a job still runs (a device's sync stopped mid-pass): the job still
// ends, and its end touches nothing of the lock that went.
TEST(OnlineSyncLock, AJobOutlivesTheLockThatQueuedIt) {
    Journal journal;
    std::optional<QCoro::Task<int>> running;
    {
        auto lock = std::make_unique<OnlineSyncLock>();
        running.emplace(lock->run(addressOf(3), [&] { return journal.job("c", 5, false); }));
        EXPECT_TRUE(lock->hasWork(addressOf(3)));
    }
    EXPECT_EQ(runTask(std::move(*running)), 2);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"c+", "c-"}));
}

}  // namespace
}  // namespace tambrel::online
