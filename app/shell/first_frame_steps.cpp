/*
 * Walks the root-step table in its own order, looks up each step's body in the hooks, and awaits
 * it or hands it to startDetached; what a step throws is logged or silently dropped, depending on
 * its guard.
 */
#include "shell/first_frame_steps.h"

#include "core/async/task_helpers.h"
#include "core/log.h"

namespace tambrel::shell {

namespace {

bool needsView(RootStep step) {
    return step == RootStep::LaunchFile || step == RootStep::UpdateChecks ||
           infoOf(step).guard == RootStepGuard::NeedsView;
}

}  // namespace

QCoro::Task<void> runFirstFrameSteps(const ShellHooks& hooks, RootContext& ctx) {
    for (const RootStepInfo& info : rootStepInfos()) {
        const RootStepBody* body = hooks.rootStep(info.step);
        if (body == nullptr) continue;
        // The view is tested again for each step, not once before the loop, because an awaited
        // step can suspend and the view may go in the meantime.
        if (needsView(info.step) && !ctx.mounted()) continue;
        std::exception_ptr error;
        try {
            QCoro::Task<void> task = (*body)(ctx);
            if (info.guard == RootStepGuard::Started) {
                startDetached(std::move(task), "app", std::string(info.name));
            } else {
                co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) continue;
        if (info.step == RootStep::SnapshotScheduler) {
            log("app", "snapshot scheduler failed to start: " + describeException(error));
        } else if (info.guard == RootStepGuard::Logged || info.guard == RootStepGuard::Started) {
            logError("app", std::string(info.name) + " failed: " + describeException(error));
        }
    }
}

}  // namespace tambrel::shell
