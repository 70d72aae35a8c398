/*
 * Adds error reporting to start-up and the update checks to the root and lifecycle steps. The boot
 * step puts the report controller into the boot context and starts it detached, so start-up does
 * not wait for it. The update steps go through the container's notifiers and do nothing without a
 * container.
 */
#include "shell/report_update_steps.h"

#include "core/async/task_helpers.h"
#include "core/state/state_container.h"
#include "shell/crash_marker.h"
#include "shell/error_reporter.h"
#include "shell/shell_boot_steps.h"
#include "shell/update_state.h"

namespace tambrel::shell {

void addReportAndUpdateSteps(ShellHooks& hooks) {
    hooks.setBootStep(BootStep::StartErrorReporting, [](BootContext& ctx) -> QCoro::Task<void> {
        PreferenceStore* preferences = co_await ensurePreferences(ctx);
        // A controller already in the context is kept. The clock is replaced only when the context
        // has one, otherwise the default in the deps stays.
        if (!ctx.errorReports) {
            ErrorReportDeps deps;
            deps.preferences = preferences;
            deps.endpoints = configuredReportEndpoints();
            if (ctx.clock != nullptr) deps.clock = ctx.clock;
            ctx.errorReports = std::make_shared<ErrorReportController>(std::move(deps));
        }
        installDetachedFailureReports(ctx.errorReports);
        // Reporting never fails start-up: a failure here only leaves it off. A crash marker the
        // last run left is sent once reporting runs, or removed unsent without consent.
        startDetached(
            [](std::shared_ptr<ErrorReportController> reports) -> QCoro::Task<void> {
                // The controller comes in as a parameter, not a capture: parameters are copied
                // into the coroutine's frame, while captures would go with the temporary lambda
                // before the work ends.
                QCoro::Task<void> starting = reports->startIfOptedIn();
                co_await std::move(starting);
                if (const std::optional<int> signal = takeCrashMarker(defaultCrashMarkerPath())) {
                    reports->reportCrash(*signal);
                }
            }(ctx.errorReports),
            "error-reports", "start");
    });

    hooks.setRootStep(RootStep::UpdateChecks, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container == nullptr) co_return;
        QCoro::Task<void> checking = ctx.container->notifier(updateCheckProvider).checkForUpdate();
        co_await std::move(checking);
    });
    hooks.setLifecycleStep(LifecycleStep::MaybeCheckForUpdate, [](RootContext& ctx) {
        if (ctx.container != nullptr)
            ctx.container->notifier(updateCheckProvider).maybeCheckForUpdate();
    });
    hooks.setLifecycleStep(LifecycleStep::StoreUpdateCheck, [](RootContext& ctx) {
        if (ctx.container != nullptr) ctx.container->notifier(storeUpdateProvider).recheck();
    });
}

}  // namespace tambrel::shell
