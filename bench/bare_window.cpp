// The anchor of the start benchmark: the smallest Qt Widgets program that opens a window as
// tambrel's runner does (titled, at (10, 10), 1280 × 720) holding one line of text, with the same
// paint probe. Built by the same tree, so both start against the same Qt and compiler flags.
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "paint_probe.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tambrel::runner::PaintProbe::installFromEnvironment();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.move(10, 10);
    window.resize(1280, 720);
    auto* text = new QLabel(QStringLiteral("A bare Qt Widgets window"), &window);
    text->setObjectName(QStringLiteral("bareWindowText"));
    text->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(text);
    window.show();
    return QApplication::exec() == 0 ? 0 : 1;
}
