/*
 * Stands in for the device and the sync service in scheduler tests. A test sets FakeDriver's
 * fields to choose answers, waits and failures; the scheduler calls it through OnlinePassDriver,
 * and the passes are logged in order for the test to compare. A held pass waits on the clock given
 * to the constructor, so it ends when the test advances that clock.
 */
#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "online/sync_scheduler.h"

namespace tambrel::online::testing_support {

// Addresses differ in the namespace alone, filled with ns. fullPass reads its first byte back for
// the log, so a full pass for addressOf(2) shows as "full:2".
inline willow::WillowAddress addressOf(uint8_t ns) {
    willow::WillowAddress address;
    address.namespaceId.fill(ns);
    address.subspaceId.fill(0x5a);
    return address;
}

// A device whose passes answer as the test says; a held pass waits on the fake clock.
class FakeDriver final : public OnlinePassDriver {
public:
    explicit FakeDriver(Clock& clock) : m_clock(clock) {}

    std::optional<willow::WillowAddress> active;
    std::vector<SyncCandidate> systems;
    std::map<std::string, int64_t> revisions;
    bool pullAnswer = false;
    bool pushAnswer = true;
    int64_t holdMs = 0;
    std::set<std::string> failing;     // namespace hex: the full pass throws
    std::set<std::string> incomplete;  // namespace hex: the full pass is incomplete
    std::vector<std::pair<int64_t, int64_t>> progress;  // reported by each full pass
    bool graphOffered = true;

    std::vector<std::string> calls;  // "pull", "push", "full:<ns byte>"
    std::vector<willow::WillowAddress> synced;

    // The first system added becomes the active one. Its store starts at revision 1, so a test
    // makes an edit by setting a higher number in revisions.
    void add(uint8_t ns, bool cloudSync = true) {
        systems.push_back({addressOf(ns), true, true, cloudSync});
        revisions[addressOf(ns).key()] = 1;
        if (!active) active = addressOf(ns);
    }

    std::optional<willow::WillowAddress> activeAddress() const override { return active; }
    std::vector<SyncCandidate> candidates() const override { return systems; }
    std::string endpointUrl() const override { return "wss://sync.example/wtp"; }
    std::optional<int64_t> storeRevision(const willow::WillowAddress& a) const override {
        const auto it = revisions.find(a.key());
        if (it == revisions.end()) return std::nullopt;
        return it->second;
    }
    QCoro::Task<bool> quickPull(willow::WillowAddress, std::string) override {
        calls.push_back("pull");
        co_return pullAnswer;
    }
    QCoro::Task<bool> quickPush(willow::WillowAddress, std::string) override {
        calls.push_back("push");
        co_return pushAnswer;
    }
    // The call is logged and progress reported before the hold, so a test can see both while the
    // pass waits; a failing pass throws after it. The address is taken by value because it is used
    // again after the suspension.
    QCoro::Task<FullPassOutcome> fullPass(willow::WillowAddress a, std::string,
                                          FullPassCallbacks callbacks) override {
        calls.push_back("full:" + std::to_string(a.namespaceId[0]));
        for (const auto& [done, total] : progress) callbacks.progress(done, total);
        if (holdMs > 0) co_await m_clock.delay(holdMs);
        if (failing.contains(a.namespace_hex())) throw std::runtime_error("server said no");
        FullPassOutcome outcome;
        outcome.graphSyncOffered = graphOffered;
        if (incomplete.contains(a.namespace_hex())) outcome.incomplete = "listing truncated";
        co_return outcome;
    }
    void recordSynced(const willow::WillowAddress& a, int64_t) override { synced.push_back(a); }
    void serviceAnswered(const willow::WillowAddress& a) override { answered.push_back(a); }
    std::vector<willow::WillowAddress> answered;

private:
    // Kept by reference, so the clock must outlive the driver.
    Clock& m_clock;
};

}  // namespace tambrel::online::testing_support
