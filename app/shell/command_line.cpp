/*
 * Sorts the arguments of a start into a link, a file to import or something to skip, in one pass.
 * The link test comes before the file test, so the address of a share page is not taken for a
 * relative path.
 */
#include "shell/command_line.h"

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace tambrel::shell {

namespace {

// "tambrel://…", or an address on the share web host: "https://<share host>…".
bool isAppLink(const std::string& argument) {
    if (argument.starts_with("tambrel://")) return true;
    if (!argument.starts_with("https://")) return false;
    // The host is compared after parsing, so a longer host name that merely begins with the share
    // host does not match.
    const QUrl url(QString::fromStdString(argument), QUrl::StrictMode);
    return url.isValid() &&
           url.host() == QString::fromUtf8(kShareWebHost.data(),
                                           static_cast<qsizetype>(kShareWebHost.size()));
}

}  // namespace

CommandLineRequest readCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& workingFolder) {
    CommandLineRequest out;
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.starts_with('-')) continue;
        if (isAppLink(argument)) {
            // The first link wins, while out.file below is overwritten: a.json b.json gives
            // b.json.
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
        // With the working folder /home/u, ../x.json becomes /home/x.json.
        const QString absolute =
            QDir::cleanPath(QDir(QString::fromStdString(workingFolder)).absoluteFilePath(path));
        out.file = absolute.toStdString();
    }
    return out;
}

}  // namespace tambrel::shell
