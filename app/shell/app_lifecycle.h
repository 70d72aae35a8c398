#pragma once

#include "shell/shell_hooks.h"

namespace tambrel::shell {

// The window's lifecycle states, as the root view reports them.
enum class LifecycleState { Resumed, Inactive, Hidden, Paused, Detached };

// Pauses background work when the window goes to the background and resumes it when it comes
// back. Inactive changes nothing; every other state but resumed is the background; only a
// change between foreground and background does anything, so inactive-then-resumed runs no step
// and two pauses in a row pause once. Each step's failure is dropped or logged as its slot
// says, and never stops the next.
//
// Requires: `hooks` and `ctx` outlive the handler. UI thread only. Never throws.
class AppLifecycleHandler {
public:
    AppLifecycleHandler(const ShellHooks& hooks, RootContext& ctx) : m_hooks(hooks), m_ctx(ctx) {}

    void handle(LifecycleState state);
    [[nodiscard]] bool inBackground() const { return m_background; }

private:
    void runSteps(bool pause);

    const ShellHooks& m_hooks;
    RootContext& m_ctx;
    bool m_background = false;
};

}  // namespace tambrel::shell
