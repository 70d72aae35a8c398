/*
 * Holds the application in m_app, which open() fills and the two receive methods test before they
 * pass anything on. A build that throws and one that returns null end alike: the cause is logged,
 * m_app is null and open() returns false. The two message boxes are only built here; running and
 * deleting them is left to the caller.
 */
#include "host_window.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtWidgets/QMessageBox>
#include <exception>
#include <string>

#include "core/log.h"
#include "shell/shell_hooks.h"
#include "shell/ui/application.h"

namespace tambrel::runner {

// Only the last part of the path is shown: "/tmp/a/crew.json" appears as “crew.json”.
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

QMessageBox* startFailedBox() {
    auto* box = new QMessageBox(
        QMessageBox::Critical, QStringLiteral("tambrel"),
        QCoreApplication::translate("HostWindow",
                                    "Tambrel couldn't open its window, so it will close now. "
                                    "Nothing was changed; start Tambrel again, and if this "
                                    "keeps happening, reinstall it."),
        QMessageBox::Ok);
    // The driven program's cannot-build script finds the box by this name to press its OK; under
    // another name it would wait on the box without end.
    box->setObjectName(QStringLiteral("startFailed"));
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

bool HostWindow::open(const std::vector<std::string>& arguments, const shell::ShellHooks& hostSteps,
                      const ApplicationFactory& build) {
    try {
        // An empty std::function, the default, tests false and selects the regular start.
        if (build) {
            m_app = build(*this, arguments, hostSteps);
        } else {
            m_app = shell::startApplication(*this, arguments, hostSteps);
        }
        if (!m_app) logError("startup", "the application's views could not be built");
    } catch (const std::exception& e) {
        // A throw skips the assignment, so an application from an earlier open() would otherwise
        // stay and make the result true.
        m_app.reset();
        logError("startup", std::string("the application's views could not be built: ") + e.what());
    } catch (...) {
        m_app.reset();
        logError("startup", "the application's views could not be built: unknown failure");
    }
    return m_app != nullptr;
}

void HostWindow::receiveLink(const QString& link) {
    // raise() only changes the stacking order, so a minimized window is restored first.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    if (!link.isEmpty() && m_app) m_app->openLink(link.toStdString());
}

bool HostWindow::receiveFile(const QString& path) {
    // Tested before the window is touched: a refused file does not bring it forward, whereas
    // receiveLink() does so even without an application.
    if (!m_app) return false;
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    return m_app->openFile(path.toStdString());
}

}  // namespace tambrel::runner
