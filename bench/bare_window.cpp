// The anchor of the start benchmark: the smallest Qt Widgets program that opens a window as
// tambrel's runner does (titled, at (10, 10), 1280 × 720) holding one line of text, with the same
// paint probe. Built by the same tree, so both start against the same Qt and compiler flags.
//
// With TAMBREL_BARE_WINDOW_FONTS set it is the font floor instead: beside the line, one line of
// text for each font stack it names (stacks separated by ';', a stack's families by ','), at the
// regular and the semi-bold weight, so it loads and draws the fonts the program's first screen
// draws and nothing else.
#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "paint_probe.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tambrel::runner::PaintProbe::installFromEnvironment();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.move(10, 10);
    window.resize(1280, 720);
    const QString stacks = QString::fromUtf8(qgetenv("TAMBREL_BARE_WINDOW_FONTS"));
    if (stacks.isEmpty()) {
        auto* text = new QLabel(QStringLiteral("A bare Qt Widgets window"), &window);
        text->setObjectName(QStringLiteral("bareWindowText"));
        text->setAlignment(Qt::AlignCenter);
        window.setCentralWidget(text);
        window.show();
        return QApplication::exec() == 0 ? 0 : 1;
    }
    auto* page = new QWidget(&window);
    auto* layout = new QVBoxLayout(page);
    for (const QString& stack : stacks.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
            auto* line = new QLabel(QStringLiteral("Tambrel \u2014 Drawing the cards\u2026"), page);
            QFont font = line->font();
            font.setFamilies(stack.split(QLatin1Char(','), Qt::SkipEmptyParts));
            font.setPixelSize(16);
            font.setWeight(weight);
            line->setFont(font);
            line->setAlignment(Qt::AlignCenter);
            layout->addWidget(line);
        }
    }
    auto* text = new QLabel(QStringLiteral("A bare Qt Widgets window"), page);
    text->setObjectName(QStringLiteral("bareWindowText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    window.setCentralWidget(page);
    window.show();
    return QApplication::exec() == 0 ? 0 : 1;
}
