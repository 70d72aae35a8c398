#include "program.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <memory>
#include <string>
#include <vector>

#include "bridge/native_exit.h"
#include "core/async/pending_work.h"
#include "host_window.h"
#include "paint_probe.h"
#include "shell/command_line.h"
#include "shell/crash_marker.h"
#include "single_instance.h"

namespace tambrel::runner {

int runProgram(int argc, char** argv, const ProgramOptions& options) {
    QApplication::setApplicationName(QStringLiteral("tambrel"));
    QApplication::setOrganizationName(QString());
    // A crash leaves a marker the next start sends as an error report (with consent only).
    shell::installCrashMarker(shell::defaultCrashMarkerPath());
    // Only for the start-up benchmark: reports the first painted frames when asked to.
    PaintProbe::installFromEnvironment();

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const shell::CommandLineRequest request =
        shell::readCommandLine(arguments, QDir::currentPath().toStdString());

    SingleInstance instance;
    const HandOver handOver{QString::fromStdString(request.link),
                            QString::fromStdString(request.file)};
    switch (instance.handOver(handOver)) {
        case HandOverResult::Taken:
            return 0;
        case HandOverResult::Refused:
            // A second window would open the same data twice; the file stays where it is.
            if (!handOver.file.isEmpty()) {
                std::unique_ptr<QMessageBox> box(refusedHandOverBox(handOver.file));
                box->exec();
                return 1;
            }
            break;
        case HandOverResult::NoInstance:
            break;
    }

    int result = 0;
    {
        HostWindow window;
        if (!window.open(arguments, options.hostSteps, options.application)) {
            // The window never showed: without the box the program would just be gone.
            std::unique_ptr<QMessageBox> box(startFailedBox());
            box->exec();
            return 1;
        }
        // Without the socket this start still works; later starts just open windows of their
        // own.
        if (instance.listen()) {
            QObject::connect(&instance, &SingleInstance::linkReceived, &window,
                             &HostWindow::receiveLink);
            instance.setFileReceiver(
                [&window](const QString& path) { return window.receiveFile(path); });
        }
        window.show();
        if (options.shown) options.shown(window);
        result = QApplication::exec() == 0 ? 0 : 1;
        // Work the quit caught half-way (a start-up step, a preference save) ends while the
        // application it belongs to is still there; what the application's end leaves pending
        // runs after it (see pending_work.h).
        settlePendingWork();
    }
    settlePendingWork();
    // No job of the native library may still be running while the process takes itself apart.
    bridge::awaitNativeCallsAtExit();
    return result;
}

}  // namespace tambrel::runner
