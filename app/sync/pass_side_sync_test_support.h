#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/shared_result.h"
#include "sync/pass_side_sync.h"

// Test support: what travels beside the graph in a pass (pictures, secrets) as the pass sees
// it. Included by tests only.

namespace tambrel::sync::testpeer {

// Counts the pulls and pushes it is asked for; a pull moves nothing, a push answers
// `pushAnswer` (or never ends while `hang` is set), and the local entries are `entries`.
class CountingSideSync : public PassSideSync {
public:
    QCoro::Task<int64_t> pull(willow::WillowAddress) override {
        ++pulls;
        co_return 0;
    }
    QCoro::Task<int64_t> push(willow::WillowAddress) override {
        ++pushes;
        if (onPush) onPush();
        if (hang) co_await *m_never;
        co_return pushAnswer;
    }
    // Ends a hung push: the push answers after all.
    void release() { m_never->resolve(true); }
    QCoro::Task<std::vector<willow::WillowEntry>> localEntries(willow::WillowAddress) override {
        std::vector<willow::WillowEntry> copy = entries;
        co_return copy;
    }

    int pulls = 0;
    int pushes = 0;
    int64_t pushAnswer = 2;
    bool hang = false;
    std::function<void()> onPush;
    std::vector<willow::WillowEntry> entries;

private:
    std::shared_ptr<SharedResult<bool>> m_never = std::make_shared<SharedResult<bool>>();
};

}  // namespace tambrel::sync::testpeer
