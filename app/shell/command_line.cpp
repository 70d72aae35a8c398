#include "shell/command_line.h"

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace tambrel::shell {

CommandLineRequest readCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& workingFolder) {
    CommandLineRequest out;
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.starts_with('-')) continue;
        if (argument.starts_with("tambrel://")) {
            if (out.link.empty()) out.link = argument;
            continue;
        }
        QString path = QString::fromStdString(argument);
        if (argument.starts_with("file:")) {
            const QUrl url(path);
            // A file on another machine is nothing this start can open.
            if (!url.isLocalFile() ||
                !(url.host().isEmpty() || url.host() == QStringLiteral("localhost"))) {
                continue;
            }
            path = url.toLocalFile();
        }
        const QString absolute =
            QDir::cleanPath(QDir(QString::fromStdString(workingFolder)).absoluteFilePath(path));
        out.file = absolute.toStdString();
    }
    return out;
}

}  // namespace tambrel::shell
