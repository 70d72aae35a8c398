#include "host_window.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtWidgets/QMessageBox>

#include "shell/shell_hooks.h"
#include "shell/ui/application.h"

namespace tambrel::runner {

QMessageBox* refusedHandOverBox(const QString& file) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("tambrel"),
                        QCoreApplication::translate("HostWindow",
                                                    "Tambrel is already running but did not take "
                                                    "“%1”. Its window says why; open the file "
                                                    "there once it is ready.")
                            .arg(QFileInfo(file).fileName()),
                        QMessageBox::Ok);
    box->setObjectName(QStringLiteral("refusedHandOver"));
    return box;
}

HostWindow::HostWindow() {
    setWindowTitle(QStringLiteral("tambrel"));
    move(kWindowX, kWindowY);
    resize(kWindowWidth, kWindowHeight);
}

// The application goes before the widgets it put into the window.
HostWindow::~HostWindow() { m_app.reset(); }

bool HostWindow::open(const std::vector<std::string>& arguments) {
    return open(arguments, shell::ShellHooks());
}

bool HostWindow::open(const std::vector<std::string>& arguments,
                      const shell::ShellHooks& hostSteps) {
    try {
        m_app = shell::startApplication(*this, arguments, hostSteps);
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

bool HostWindow::receiveFile(const QString& path) {
    if (!m_app) return false;
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    return m_app->openFile(path.toStdString());
}

}  // namespace tambrel::runner
