#pragma once

#include <functional>

#include "host_window.h"
#include "shell/shell_hooks.h"

namespace tambrel::runner {

// What a program built on the runner adds to the application's own start: steps for its hook
// list (see startApplication), and a call once the window is shown and its event loop is about
// to run; and what builds the application (empty: the application's own). `tambrel` adds
// nothing; the runner's test programs drive the window through them.
struct ProgramOptions {
    shell::ShellHooks hostSteps;
    std::function<void(HostWindow&)> shown;
    ApplicationFactory application;
};

// The whole program after its first line: hands the link or file to a running instance, or
// opens the window and runs the event loop until it is closed, then ends the application and
// its pending work. Returns the process's exit status: 0 for every way a person ends it (the
// window's close button, Ctrl+Q, a link handed over), 1 when the window could not be set up (once
// the person has closed startFailedBox) or a file was not taken. Requires: the QApplication
// exists. UI thread only.
[[nodiscard]] int runProgram(int argc, char** argv, const ProgramOptions& options = {});

}  // namespace tambrel::runner
