#include "host_window.h"

#include "shell/ui/application.h"

namespace tambrel::runner {

HostWindow::HostWindow() {
    setWindowTitle(QStringLiteral("tambrel"));
    move(kWindowX, kWindowY);
    resize(kWindowWidth, kWindowHeight);
}

// The application goes before the widgets it put into the window.
HostWindow::~HostWindow() { m_app.reset(); }

bool HostWindow::open(const std::vector<std::string>& arguments) {
    try {
        m_app = shell::startApplication(*this, arguments);
    } catch (const std::exception&) {
        m_app.reset();
    }
    return m_app != nullptr;
}

void HostWindow::receiveLink(const QString& link) {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    if (!link.isEmpty() && m_app) m_app->openLink(link.toStdString());
}

}  // namespace tambrel::runner
