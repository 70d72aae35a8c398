#include "single_instance.h"

#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

namespace tambrel::runner {

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty()) {
        base = QDir::tempPath() + QStringLiteral("/tambrel-%1").arg(::getuid());
        return base + QStringLiteral("/instance.sock");
    }
    return base + QStringLiteral("/tambrel/instance.sock");
}

QByteArray HandOver::encode() const {
    QByteArray out = link.toUtf8();
    // A link is one line: a line break in it would be read as the file.
    out.replace('\n', "%0A").replace('\r', "%0D");
    out.append('\n');
    if (!file.isEmpty()) out.append(QUrl::fromLocalFile(file).toEncoded());
    out.append('\n');
    return out;
}

std::optional<HandOver> HandOver::decode(const QByteArray& message) {
    if (!message.endsWith('\n')) return std::nullopt;
    const QList<QByteArray> lines = message.left(message.size() - 1).split('\n');
    if (lines.size() != 2) return std::nullopt;
    HandOver out;
    out.link = QString::fromUtf8(lines[0]).trimmed();
    if (!lines[1].isEmpty()) {
        const QUrl url = QUrl::fromEncoded(lines[1], QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) return std::nullopt;
        out.file = url.toLocalFile();
        if (!QFileInfo(out.file).isAbsolute()) return std::nullopt;
    }
    return out;
}

HandOverResult SingleInstance::handOver(const HandOver& handOver, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs)) return HandOverResult::NoInstance;
    QByteArray message = handOver.encode();
    if (message.size() > kMaxLinkBytes) {
        // Too long to hand over: the window is still brought forward, but the file is not
        // taken.
        if (!handOver.file.isEmpty()) return HandOverResult::Refused;
        message = "\n\n";
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return HandOverResult::Refused;
    // The running instance answers one byte once it has dealt with the hand-over.
    if (!socket.waitForReadyRead(timeoutMs)) return HandOverResult::Refused;
    return socket.read(1) == "1" ? HandOverResult::Taken : HandOverResult::Refused;
}

bool SingleInstance::forwardToRunning(const QString& link, int timeoutMs) {
    return handOver(HandOver{link, {}}, timeoutMs) == HandOverResult::Taken;
}

bool SingleInstance::listen() {
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(dir)) return false;
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Two starts at once: the lock makes "is anyone listening / remove the stale socket / listen"
    // one step, so neither removes the socket the other just opened.
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(5000)) return false;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path)) {
        QLocalServer::removeServer(m_path);
        if (!m_server->listen(m_path)) return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Two lines make a hand-over; a start that sends more than the limit without them is
            // cut off.
            const QByteArray waiting = socket->peek(kMaxLinkBytes + 2);
            const qsizetype first = waiting.indexOf('\n');
            const qsizetype second = first < 0 ? -1 : waiting.indexOf('\n', first + 1);
            if (second < 0) {
                if (socket->bytesAvailable() > kMaxLinkBytes + 1) socket->abort();
                return;
            }
            const QByteArray message = socket->read(second + 1);
            const std::optional<HandOver> handOver = HandOver::decode(message);
            bool taken = handOver.has_value();
            if (handOver && !handOver->file.isEmpty()) {
                taken = m_fileReceiver && m_fileReceiver(handOver->file);
            }
            socket->write(taken ? "1" : "0");
            socket->flush();
            socket->disconnectFromServer();
            if (handOver) emit linkReceived(handOver->link);
        });
    }
}

}  // namespace tambrel::runner
