#include "shell/ui/application.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "core/log.h"

namespace tambrel::shell {

namespace {

class DesktopApplication final : public Application {
public:
    explicit DesktopApplication(QMainWindow& window) : m_window(window) {
        auto* root = new QLabel(QStringLiteral("Tambrel"), &m_window);
        root->setAlignment(Qt::AlignCenter);
        root->setObjectName(QStringLiteral("rootView"));
        m_window.setCentralWidget(root);
    }

    void openLink(const std::string& link) override {
        // Links can carry sign-in codes: the line names the scheme only.
        const auto scheme = link.substr(0, link.find(':'));
        log("AppLinks", "link received (" + scheme + ")");
        m_pending.push_back(link);
    }

private:
    QMainWindow& m_window;
    std::vector<std::string> m_pending;
};

}  // namespace

std::unique_ptr<Application> startApplication(QMainWindow& window,
                                              const std::vector<std::string>& arguments) {
    auto app = std::make_unique<DesktopApplication>(window);
    for (const auto& argument : arguments) {
        if (argument.rfind("tambrel://", 0) == 0) app->openLink(argument);
    }
    return app;
}

}  // namespace tambrel::shell
