/*
 * Switches a tag's subsystem flag off, then clears the deck's scope if it names that tag.
 */
#include "tags/subsystem_removal.h"

#include <optional>
#include <utility>

#include "core/state/state_container.h"
#include "fronts/front_queries.h"

namespace tambrel::tags {

QCoro::Task<void> removeSubsystem(state::Container& container, TagService tags,
                                  std::string tagId) {
    QCoro::Task<void> updating = tags.updateTag(tagId, TagUpdate{.subsystem = false});
    co_await std::move(updating);
    // Read after the await, so a scope changed while the update ran is judged by its present
    // value.
    if (container.read(fronts::subsystemScopeProvider) == std::optional<std::string>(tagId)) {
        container.notifier(fronts::subsystemScopeProvider).set(std::nullopt);
    }
}

}  // namespace tambrel::tags
