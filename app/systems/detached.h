#pragma once

#include <qcoro/qcorotask.h>

#include <string>

namespace tambrel::systems {

// Lets a task run on by itself (QCoro keeps a started coroutine alive until it ends). The task
// must catch its own failures; one that escapes anyway is written to the log under `scope`
// rather than dropped unseen.
void detached(QCoro::Task<void> task, std::string scope = "systems");

}  // namespace tambrel::systems
