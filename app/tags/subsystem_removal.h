#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "tags/tag_service.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::tags {

// Takes a tag off the subsystems: the tag is updated with its subsystem flag false (one undoable
// step, through `tags`), and when the tag is then the subsystem scope of the deck and the lists
// the scope goes back to none. Another tag's scope is left alone. A failing update reaches the
// caller with the scope unchanged.
//
// Requires: `container` outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<void> removeSubsystem(state::Container& container, TagService tags,
                                                std::string tagId);

}  // namespace tambrel::tags
