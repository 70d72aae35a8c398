#pragma once

#include <QtCore/QString>

#include "graph/instant.h"

namespace tambrel::deck::ui {

// How long ago `then` was, seen from `now`: "now" (also for a time ahead of now and under a
// minute), then whole minutes, hours, days, weeks (under 30 days), 30-day months (under 365
// days) and 365-day years with "m ago", "h ago", "d ago", "w ago", "mo ago", "y ago".
[[nodiscard]] QString formatRelativeAge(graph::Instant then, graph::Instant now);

}  // namespace tambrel::deck::ui
