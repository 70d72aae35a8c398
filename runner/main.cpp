// The program `tambrel`: hands its link and file to a running instance, or opens the window and
// runs the event loop until it is closed. No command-line options are read; the arguments go to
// the application unchanged.
#include <QtWidgets/QApplication>

#include "core/async/pending_work.h"
#include "program.h"

int main(int argc, char** argv) {
    tambrel::prepareProcessEnd();
    QApplication app(argc, argv);
    return tambrel::runner::runProgram(argc, argv);
}
