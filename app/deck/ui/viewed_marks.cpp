/*
 * Adds ids to the viewed marks of the active system. markCardsViewed passes its ids one by one
 * through withViewedMark, keeps the latest map, and hands only the final one to the notifier in a
 * detached write.
 */
#include "deck/ui/viewed_marks.h"

#include "core/async/task_helpers.h"
#include "core/state/state_container.h"

namespace tambrel::deck::ui {

std::optional<ObservationMap> withViewedMark(const ObservationMap& marks,
                                             const std::string& systemKey, const std::string& id) {
    const auto it = marks.find(systemKey);
    if (it != marks.end() && it->second.contains(id)) return std::nullopt;
    ObservationMap next = marks;
    next[systemKey].insert(id);
    return next;
}

void markCardsViewed(state::Container& container, const std::vector<std::string>& ids) {
    const std::optional<std::string> key = container.read(activeAddressKeyProvider);
    if (!key) return;
    std::optional<ObservationMap> next;
    for (const std::string& id : ids) {
        // The first new id is added to the stored marks, later ones to the map built so far: new
        // ids a, a, b end as one map holding both.
        if (auto marked =
                withViewedMark(next ? *next : container.read(systemObservationProvider), *key, id))
            next = std::move(marked);
    }
    if (!next) return;
    startDetached(
        [](QCoro::Task<bool> write) -> QCoro::Task<void> {
            co_await std::move(write);
        }(container.notifier(systemObservationProvider).set(std::move(*next))),
        "deck", "mark cards viewed");
}

}  // namespace tambrel::deck::ui
