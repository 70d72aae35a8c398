#pragma once

#include <QtWidgets/QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tambrel::shell {
class Application;
class ShellHooks;
}  // namespace tambrel::shell

class QMessageBox;

namespace tambrel::runner {

// Tells the person who named a file on the command line that the running Tambrel did not take
// it; the box is not shown yet (the program runs it, tests look at it).
[[nodiscard]] QMessageBox* refusedHandOverBox(const QString& file);

// Tells the person that the window could not be set up and the program ends; not shown yet,
// as above.
[[nodiscard]] QMessageBox* startFailedBox();

// Builds the application inside the window (shell::startApplication's shape); throws or returns
// null when it could not.
using ApplicationFactory = std::function<std::unique_ptr<shell::Application>(
    QMainWindow& window, const std::vector<std::string>& arguments,
    const shell::ShellHooks& hostSteps)>;

inline constexpr int kWindowX = 10;
inline constexpr int kWindowY = 10;
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 720;

// The runner's one window: titled "tambrel", at (10, 10), 1280 × 720 logical pixels (Qt scales
// them for the screen), holding the application's views.
class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    HostWindow();
    ~HostWindow() override;

    // Builds the application inside the window, with `hostSteps` added to its own (see
    // startApplication), through `build` when one is given. False when it could not be set up;
    // the cause is logged.
    [[nodiscard]] bool open(const std::vector<std::string>& arguments);
    [[nodiscard]] bool open(const std::vector<std::string>& arguments,
                            const shell::ShellHooks& hostSteps,
                            const ApplicationFactory& build = nullptr);

    // Brings the window forward and hands the application a link (empty: none).
    void receiveLink(const QString& link);
    // Hands the application a file a later start named for import; false when it did not take
    // it (or there is no application).
    [[nodiscard]] bool receiveFile(const QString& path);

private:
    std::unique_ptr<shell::Application> m_app;
};

}  // namespace tambrel::runner
