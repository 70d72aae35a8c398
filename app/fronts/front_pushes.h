#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "fronts/front_derivation.h"
#include "graph/system_address.h"

namespace tambrel::fronts {

// The companion-bot instances a fronter is pushed to, in push order.
enum class TallowquillInstanceId { MossVane, Upstream };
// "mossVane", "upstream"; the watch target words "mossvane" and "tallowquill".
[[nodiscard]] std::string_view nameOf(TallowquillInstanceId id);
[[nodiscard]] std::string_view watchTargetWord(TallowquillInstanceId id);

// The outside services a switch is pushed to. Each push logs its own failure (or throws, and the
// front service logs it); none of them ever undoes the switch. The integrations implement this
// when they land; until then the front service runs with NoOpFrontPushes.
//
// UI thread only. The front service keeps a reference: the pushes must outlive it.
class FrontPushes {
public:
    virtual ~FrontPushes() = default;

    // PluralKit background sync.
    [[nodiscard]] virtual bool pkBackgroundSyncEnabled() = 0;
    virtual void kickPkBackgroundSync() = 0;
    // The PluralKit switch paired with a deleted event, when background sync, write-back and a
    // token allow it; a failure is logged and shown to the user, never swallowed.
    virtual QCoro::Task<void> deletePairedPkSwitch(std::optional<graph::WillowAddress> address,
                                                   std::string switchId) = 0;
    // PluralSync.
    virtual QCoro::Task<void> pushPluralSyncFront(StoreRef store,
                                                  std::vector<std::string> memberIds) = 0;
    // The companion bot: pushes the fronters that have an alter id for the instance.
    virtual QCoro::Task<void> pushAiApFronter(StoreRef store, std::vector<std::string> memberIds,
                                              TallowquillInstanceId instance) = 0;
    // The wearable already pushed to the instance: its resolver forgets the last pushed alter.
    virtual void forgetLastPushedAlter(TallowquillInstanceId instance) = 0;
    // The wearable: no effect on this platform.
    virtual QCoro::Task<void> pushWatchFront(StoreRef store) = 0;
};

// Every push does nothing.
class NoOpFrontPushes : public FrontPushes {
public:
    bool pkBackgroundSyncEnabled() override { return false; }
    void kickPkBackgroundSync() override {}
    QCoro::Task<void> deletePairedPkSwitch(std::optional<graph::WillowAddress>,
                                           std::string) override {
        co_return;
    }
    QCoro::Task<void> pushPluralSyncFront(StoreRef, std::vector<std::string>) override {
        co_return;
    }
    QCoro::Task<void> pushAiApFronter(StoreRef, std::vector<std::string>,
                                      TallowquillInstanceId) override {
        co_return;
    }
    void forgetLastPushedAlter(TallowquillInstanceId) override {}
    QCoro::Task<void> pushWatchFront(StoreRef) override { co_return; }
};

}  // namespace tambrel::fronts
