#pragma once

#include <memory>
#include <string>
#include <vector>

class QMainWindow;

namespace tambrel::shell {

class ShellHooks;

// The application inside the runner's window: the runner creates one after opening the window,
// hands it the links that reach the running instance, and destroys it before the window.
//
// Requires: `window` outlives the Application.
class Application {
public:
    virtual ~Application() = default;

    // A "tambrel://" link from this start's command line or from a later start.
    virtual void openLink(const std::string& link) = 0;
    // A file a later start hands over for import (an absolute path): opens the same import as a
    // file on this start's command line. False when the file was not taken: start-up failed
    // (the window shows why), or another import is running (a snack bar says so).
    [[nodiscard]] virtual bool openFile(const std::string& path) = 0;
};

// Builds the application's views inside `window`. The arguments are the command line after the
// program path, read by readCommandLine: a "tambrel://" link is followed, and the file named is
// imported once start-up is done (a file that cannot be opened says so). `hostSteps` are added to
// the application's own steps (a test's, say; a clash with one of them fails start-up). Returns
// null when the views could not be set up (the runner then says so in a box and exits with
// 1).
std::unique_ptr<Application> startApplication(QMainWindow& window,
                                              const std::vector<std::string>& arguments,
                                              const ShellHooks& hostSteps);
std::unique_ptr<Application> startApplication(QMainWindow& window,
                                              const std::vector<std::string>& arguments);

}  // namespace tambrel::shell
