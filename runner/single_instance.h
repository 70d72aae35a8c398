#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace tambrel::runner {

// One running instance per user. The first start listens on a local socket in the user's
// runtime folder; a later start connects, hands over its link and exits. The socket is made
// readable by the user only.
//
// Thread-safety: UI thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The longest link accepted from another start.
    static constexpr qint64 kMaxLinkBytes = 64 * 1024;

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/tambrel/instance.sock, or a per-user folder under the temporary folder.
    static QString defaultSocketPath();

    // Hands `link` (possibly empty) to a running instance. True when one took it.
    [[nodiscard]] bool forwardToRunning(const QString& link, int timeoutMs = 2000);

    // Becomes the running instance. False when the socket could not be opened.
    [[nodiscard]] bool listen();

    [[nodiscard]] const QString& socketPath() const { return m_path; }

signals:
    // A later start reached this instance; `link` is empty when it carried none.
    void linkReceived(const QString& link);

private:
    void acceptConnections();

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

}  // namespace tambrel::runner
