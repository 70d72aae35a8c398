#pragma once

#include "shell/shell_hooks.h"

namespace tambrel::shell {

// The error reporter's start-up step (made over the preferences, started when the user opted
// in; the state container then shares it), the update check after the first frame, and the
// checks that are due on coming back to the foreground.
void addReportAndUpdateSteps(ShellHooks& hooks);

}  // namespace tambrel::shell
