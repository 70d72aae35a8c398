#pragma once

#include "shell/shell_hooks.h"

namespace tambrel::shell {

// Runs the root view's first-frame steps of a hook list, in order, each guarded as its slot
// says: a failure never stops the next step. Steps that are only started run on by themselves;
// the others end before the next begins. The launch-file step, the update checks and the first
// four services are skipped once the root view is gone; the snapshot scheduler's failure is
// written as "[app] snapshot scheduler failed to start: <error>".
//
// Requires: `hooks` and `ctx` outlive the task. UI thread only. Never throws.
QCoro::Task<void> runFirstFrameSteps(const ShellHooks& hooks, RootContext& ctx);

}  // namespace tambrel::shell
