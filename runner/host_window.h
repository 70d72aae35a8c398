#pragma once

#include <QtWidgets/QMainWindow>

#include <memory>
#include <string>
#include <vector>

namespace tambrel::shell {
class Application;
}

namespace tambrel::runner {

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

    // Builds the application inside the window. False when it could not be set up.
    [[nodiscard]] bool open(const std::vector<std::string>& arguments);

    // Brings the window forward and hands the application a link (empty: none).
    void receiveLink(const QString& link);

private:
    std::unique_ptr<shell::Application> m_app;
};

}  // namespace tambrel::runner
