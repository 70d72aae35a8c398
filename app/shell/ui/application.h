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
};

// Builds the application's views inside `window`. The arguments are the command line after the
// program path; none are read as options: a "tambrel://" link is followed, and an existing file
// is imported once start-up is done (the last such file). `hostSteps` are added to the
// application's own steps (a test's, say; a clash with one of them fails start-up). Returns null when the views could not
// be set up (the runner then exits with 1).
std::unique_ptr<Application> startApplication(QMainWindow& window,
                                              const std::vector<std::string>& arguments,
                                              const ShellHooks& hostSteps);
std::unique_ptr<Application> startApplication(QMainWindow& window,
                                              const std::vector<std::string>& arguments);

}  // namespace tambrel::shell
