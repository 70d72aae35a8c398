// The program `tambrel`: hands its link and file to a running instance, or opens the window and
// runs the event loop until it is closed. No command-line options are read; the arguments go to
// the application unchanged.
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

int main(int argc, char** argv) {
    tambrel::prepareProcessEnd();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tambrel"));
    QApplication::setOrganizationName(QString());
    // A crash leaves a marker the next start sends as an error report (with consent only).
    tambrel::shell::installCrashMarker(tambrel::shell::defaultCrashMarkerPath());
    // Only for the start-up benchmark: reports the first painted frames when asked to.
    tambrel::runner::PaintProbe::installFromEnvironment();

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const tambrel::shell::CommandLineRequest request =
        tambrel::shell::readCommandLine(arguments, QDir::currentPath().toStdString());

    tambrel::runner::SingleInstance instance;
    const tambrel::runner::HandOver handOver{QString::fromStdString(request.link),
                                             QString::fromStdString(request.file)};
    switch (instance.handOver(handOver)) {
        case tambrel::runner::HandOverResult::Taken:
            return 0;
        case tambrel::runner::HandOverResult::Refused:
            // A second window would open the same data twice; the file stays where it is.
            if (!handOver.file.isEmpty()) {
                std::unique_ptr<QMessageBox> box(
                    tambrel::runner::refusedHandOverBox(handOver.file));
                box->exec();
                return 1;
            }
            break;
        case tambrel::runner::HandOverResult::NoInstance:
            break;
    }

    int result = 0;
    {
        tambrel::runner::HostWindow window;
        if (!window.open(arguments)) return 1;
        // Without the socket this start still works; later starts just open windows of their
        // own.
        if (instance.listen()) {
            QObject::connect(&instance, &tambrel::runner::SingleInstance::linkReceived, &window,
                             &tambrel::runner::HostWindow::receiveLink);
            instance.setFileReceiver(
                [&window](const QString& path) { return window.receiveFile(path); });
        }
        window.show();
        result = QApplication::exec() == 0 ? 0 : 1;
        // Work the quit caught half-way (a start-up step, a preference save) ends while the
        // application it belongs to is still there; what the application's end leaves pending
        // runs after it (see pending_work.h).
        tambrel::settlePendingWork();
    }
    tambrel::settlePendingWork();
    // No job of the native library may still be running while the process takes itself apart.
    tambrel::bridge::awaitNativeCallsAtExit();
    return result;
}
