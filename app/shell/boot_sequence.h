#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "shell/shell_hooks.h"

namespace tambrel::shell {

// Why start-up stopped: the step, the error text ("<type>: <message>") and a trail of the steps
// as a stack, the failing one first. C++ exceptions carry no stack of their own; the step trail
// is what tells a bug report where start-up was.
struct BootFailure {
    std::optional<BootStep> step;  // none: the hook list itself is faulty
    std::string error;
    std::string stack;
};

// Runs the start-up steps of a hook list in their fixed order over one context.
//
// Awaited steps run one after another; a failure of one ends start-up. Started steps are begun
// and left running (their later failures are logged, not fatal), but a failure before their
// first wait still ends start-up, as for any step that is neither awaited nor guarded. Empty
// slots are skipped.
//
// Requires: `hooks` and `ctx` outlive run(). UI thread only.
class BootSequence {
public:
    BootSequence(const ShellHooks& hooks, BootContext& ctx) : m_hooks(hooks), m_ctx(ctx) {}

    // None when every step ran; the failure otherwise. Never throws.
    [[nodiscard]] QCoro::Task<std::optional<BootFailure>> run();

    // The steps that ran (were begun, for started ones) without failing, in order.
    [[nodiscard]] const std::vector<BootStep>& completed() const { return m_completed; }

private:
    [[nodiscard]] BootFailure failure(BootStep step, const std::exception_ptr& error) const;

    const ShellHooks& m_hooks;
    BootContext& m_ctx;
    std::vector<BootStep> m_completed;
};

}  // namespace tambrel::shell
