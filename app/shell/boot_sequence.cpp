/*
 * Walks the fixed step table, calls each hook body found with the shared context, and turns the
 * first error into a report. Steps that got past their start are collected in m_completed, which
 * failure() reads backwards to build the trail, so the order of the pushes is the order of the
 * report.
 */
#include "shell/boot_sequence.h"

#include "core/async/task_helpers.h"

namespace tambrel::shell {

namespace {

std::string stepLine(size_t depth, BootStep step) {
    return "#" + std::to_string(depth) + " start-up step " +
           std::to_string(static_cast<int>(step) + 1) + " (" + std::string(infoOf(step).name) + ")";
}

}  // namespace

BootFailure BootSequence::failure(BootStep step, const std::exception_ptr& error) const {
    BootFailure out;
    out.step = step;
    out.error = describeException(error);
    size_t depth = 0;
    // With steps A and B done and C failing, the lines read #0 C failed, #1 B, #2 A.
    out.stack = stepLine(depth++, step) + " failed";
    for (auto it = m_completed.rbegin(); it != m_completed.rend(); ++it) {
        out.stack += "\n" + stepLine(depth++, *it);
    }
    return out;
}

QCoro::Task<std::optional<BootFailure>> BootSequence::run() {
    if (!m_hooks.faults().empty()) {
        BootFailure out;
        for (const auto& fault : m_hooks.faults()) {
            out.error += (out.error.empty() ? "" : "\n") + fault;
        }
        out.stack = "#0 start-up hook list";
        co_return out;
    }
    for (const BootStepInfo& info : bootStepInfos()) {
        // Cancelling yields the same empty result as finishing; completed() shows how far it got.
        if (m_ctx.cancelled && m_ctx.cancelled()) co_return std::nullopt;
        const BootStepBody* body = m_hooks.bootStep(info.step);
        if (body == nullptr) continue;
        std::exception_ptr error;
        try {
            QCoro::Task<void> task = (*body)(m_ctx);
            if (info.mode == BootStepMode::Awaited || task.isReady()) {
                // A started step that already ended may have ended by throwing: that fails
                // start-up like any unguarded step.
                co_await std::move(task);
            } else {
                startDetached(std::move(task), "startup", std::string(info.name));
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (error) co_return failure(info.step, error);
        // Recorded only after the error check, so a failing step is not listed twice.
        m_completed.push_back(info.step);
    }
    co_return std::nullopt;
}

}  // namespace tambrel::shell
