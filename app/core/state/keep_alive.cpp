/*
 * Holds a provider by a keep-alive link until a timer, started when its listeners are gone, closes
 * it; resuming or disposal cancels the timer.
 */
#include "core/state/keep_alive.h"

#include <memory>
#include <optional>

namespace tambrel::state {

void keepProviderAliveFor5Minutes(state::Ref& ref, Clock& clock) {
    struct Hold {
        state::KeepAliveLink link;
        std::optional<Clock::TimerId> timer;
    };
    auto hold = std::make_shared<Hold>();
    hold->link = ref.keepAlive();
    auto stopTimer = [&clock, hold] {
        if (hold->timer) clock.cancelTimer(*hold->timer);
        hold->timer.reset();
    };
    ref.onCancel([&clock, hold, stopTimer] {
        stopTimer();
        hold->timer = clock.startTimer(kKeepAliveAfterLastListenerMs, [hold] {
            // Cleared first, so a stopTimer() run during close() finds nothing to cancel.
            hold->timer.reset();
            hold->link.close();
        });
    });
    ref.onResume(stopTimer);
    ref.onDispose(stopTimer);
}

}  // namespace tambrel::state
