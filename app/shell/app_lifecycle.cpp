/*
 * Turns window state reports into pause or resume steps, run in table order when the window
 * crosses between foreground and background.
 */
#include "shell/app_lifecycle.h"

#include "core/async/task_helpers.h"
#include "core/log.h"

namespace tambrel::shell {

void AppLifecycleHandler::handle(LifecycleState state) {
    if (state == LifecycleState::Inactive) return;
    const bool background = state != LifecycleState::Resumed;
    if (background == m_background) return;
    // Stored before the steps run, so the same report arriving from inside a step changes nothing.
    m_background = background;
    runSteps(background);
}

void AppLifecycleHandler::runSteps(bool pause) {
    for (const LifecycleStepInfo& info : lifecycleStepInfos()) {
        if (info.pause != pause) continue;
        const LifecycleStepBody* body = m_hooks.lifecycleStep(info.step);
        // A step without a body is skipped.
        if (body == nullptr) continue;
        try {
            (*body)(m_ctx);
        } catch (...) {
            if (!info.guarded) {
                logError("app", std::string(info.name) +
                                    " failed: " + describeException(std::current_exception()));
            }
        }
    }
}

}  // namespace tambrel::shell
